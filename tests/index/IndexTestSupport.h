// What the index tests share: fixture bytes, a whole tag as a list, keys padded to width.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/index/IndexFile.h"

namespace dbf::index {
inline bool operator==(const KeyEntry& a, const KeyEntry& b) {
    return a.key == b.key && a.record == b.record;
}
inline std::ostream& operator<<(std::ostream& os, const KeyEntry& e) {
    return os << '"' << e.key << "\" #" << e.record;
}
}  // namespace dbf::index

namespace dbf::index::test {

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

// Every entry of `tag` in order; throws when the walk fails.
inline std::vector<KeyEntry> walkAll(const IndexFile& index, size_t tag = 0) {
    std::vector<KeyEntry> entries;
    Status s = index.walk(tag, [&](const KeyEntry& e) {
        entries.push_back(e);
        return true;
    });
    if (!s.ok())
        throw std::runtime_error(s.message());
    return entries;
}

// The text of a key without the blanks or NULs that pad it.
inline std::string trimmed(std::string key) {
    while (!key.empty() && (key.back() == ' ' || key.back() == '\0'))
        key.pop_back();
    return key;
}

inline bool hasPerlXBase() {
    return std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0;
}

// Perl XBase's reading of `tag` in `path` (its XBase::Index, as index_dump reads): every entry
// as key and record number, keys of binary form (numbers, dates) in hexadecimal, text keys
// without their padding.
inline std::vector<std::pair<std::string, uint32_t>>
perlIndexRead(const std::string& path, const std::string& tag = "", bool hex = false) {
    const std::string script =
        "my $i = XBase::Index->new($ARGV[0], ($ARGV[1] eq \"\" ? () : (tag => $ARGV[1]))) "
        "or die XBase::Index->errstr; $i->prepare_select or die $i->errstr; "
        "while (my ($k, $r) = $i->fetch) { print(($ARGV[2] ? unpack(\"H*\", $k) : $k), "
        "\"\\t$r\\n\") }";
    const std::string cmd = "perl -MXBase::Index -e '" + script + "' '" + path + "' '" + tag +
                            "' " + (hex ? "1" : "0") + " 2>&1";
    std::vector<std::pair<std::string, uint32_t>> entries;
    FILE* out = ::popen(cmd.c_str(), "r");
    if (!out)
        throw std::runtime_error("perl did not start");
    std::string line;
    for (int c; (c = std::fgetc(out)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        const size_t tab = line.find_last_of('\t');
        if (tab == std::string::npos)
            throw std::runtime_error("Perl XBase: " + line);
        entries.emplace_back(trimmed(line.substr(0, tab)), std::stoul(line.substr(tab + 1)));
        line.clear();
    }
    ::pclose(out);
    return entries;
}

inline std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace dbf::index::test
