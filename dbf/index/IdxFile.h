// SPDX-License-Identifier: MIT
// Single FoxPro indexes (.idx), compact (FoxPro 2) or not (FoxBASE); the tag is named after
// the file.
#pragma once

#include <memory>
#include <string>

#include "dbf/index/FoxIndexFile.h"

namespace dbf::index {

// Opens a .idx; fails as openCdx does.
Result<std::unique_ptr<IndexFile>> openIdx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const KeyTypeOf& keyTypeOf,
                                           const Collation* harbourOrder = nullptr);

} // namespace dbf::index
