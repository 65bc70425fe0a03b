// SPDX-License-Identifier: MIT
// File names beside a table: its folder and base name, a name in that folder, and names
// compared whatever their case (other programs write KUNDEN.DBT beside kunden.dbf).
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace dbf {

inline std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct PathParts {
    std::string folder; // "" for the current folder
    std::string base;   // file name without its last extension
};

inline PathParts partsOf(const std::string& path) {
    size_t slash = path.rfind('/');
    PathParts p;
    std::string name = path;
    if (slash != std::string::npos) {
        p.folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    size_t dot = name.rfind('.');
    p.base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return p;
}

// The path of `name` in `folder` as partsOf gives it.
inline std::string inFolder(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

} // namespace dbf
