// What the index tests share: fixture bytes, a whole tag as a list, keys padded to width.
#pragma once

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
} // namespace dbf::index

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

} // namespace dbf::index::test
