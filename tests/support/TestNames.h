// SPDX-License-Identifier: MIT
// Readable, stable names for the cases of parameterised tests, so that ctest lists them
// by what they test and -R and --rerun-failed can name them: without a name generator and
// a printer, gtest names a case by its index and prints it as a dump of its bytes, pointers
// included, which change from run to run. The test tests.readable_names fails on such a dump.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace dbf::test {

// `text` as a gtest name: each run of characters other than ASCII letters and digits
// becomes one '_', none at the end.
inline std::string TestName(std::string_view text) {
    std::string name;
    for (unsigned char c : text) {
        if (c < 0x80 && std::isalnum(c))
            name += char(c);
        else if (name.empty() || name.back() != '_')
            name += '_';
    }
    while (name.size() > 1 && name.back() == '_')
        name.pop_back();
    return name.empty() ? "_" : name;
}

// The name of case `index` of a suite whose cases are told apart by their content alone.
inline std::string TestName(size_t index, std::string_view text) {
    return std::to_string(index) + "_" + TestName(text);
}

// `bytes` for a test's description: printable ASCII as it is, other bytes as \xNN.
inline std::string Printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace dbf::test
