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

inline bool hasIndexDump() { return std::system("command -v index_dump >/dev/null 2>&1") == 0; }

// Perl XBase's reading of `tag` in `path` (index_dump): key text and record number per entry.
// Single-tag files need a tag argument too, or index_dump lists their (empty) tag names.
inline std::vector<std::pair<std::string, uint32_t>> indexDump(const std::string& path,
                                                               const std::string& tag = "-") {
    std::vector<std::pair<std::string, uint32_t>> entries;
    FILE* out = ::popen(("index_dump '" + path + "' '" + tag + "' 2>&1").c_str(), "r");
    if (!out)
        throw std::runtime_error("index_dump did not start");
    std::string line;
    for (int c; (c = std::fgetc(out)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        const size_t space = line.find_last_of(' ');
        if (space == std::string::npos)
            throw std::runtime_error("index_dump: " + line);
        entries.emplace_back(trimmed(line.substr(0, space)), std::stoul(line.substr(space + 1)));
        line.clear();
    }
    ::pclose(out);
    return entries;
}

}  // namespace dbf::index::test
