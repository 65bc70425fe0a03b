// SPDX-License-Identifier: MIT
// Tables that other programs wrote, kept in tests/fixtures/<source>/ (the README.md of each
// folder says where they come from and under which licence).
#pragma once

#include <filesystem>
#include <string>

namespace dbf::test {

// tests/fixtures/`relative`, whether it exists or not.
std::filesystem::path fixturePath(const std::string& relative);

// The bytes of tests/fixtures/`relative`. Throws std::runtime_error naming the path when the
// file cannot be opened, so that the test fails there and not later on empty bytes.
std::string fixtureBytes(const std::string& relative);

// Copies `from` to `to` and gives the copy its owner's write bit: fixtures and the shared test
// data may be read-only, and a table without any write bit opens read-only.
void copyWritable(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace dbf::test
