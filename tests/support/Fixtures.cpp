// SPDX-License-Identifier: MIT
#include "Fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dbf::test {

// Joins names to a root folder fixed at compile time, reads whole files from there as raw bytes,
// and makes copies that a test can open for writing.
std::filesystem::path fixturePath(const std::string& relative) {
    return std::filesystem::path(VELDRIN_FIXTURES_DIR) / relative;
}

std::string fixtureBytes(const std::string& relative) {
    const std::filesystem::path path = fixturePath(relative);
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        throw std::runtime_error("fixture cannot be opened: " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

void copyWritable(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Throws when `to` already exists, so a copy does not silently replace a file.
    std::filesystem::copy_file(from, to);
    std::filesystem::permissions(to, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

} // namespace dbf::test
