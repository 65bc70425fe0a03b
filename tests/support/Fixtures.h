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

}  // namespace dbf::test
