// SPDX-License-Identifier: MIT
// Clipper's single-tag index (.ntx), as Clipper 5 and Harbour's DBFNTX write it.
#pragma once

#include <memory>
#include <string>

#include "dbf/File.h"
#include "dbf/index/Collation.h"
#include "dbf/index/IndexFile.h"

namespace dbf::index {

// Opens an .ntx. Its character keys sort in `collation`: the file does not say which order
// the program that built it used. Nor does it store the key's type: `keyTypeOf` gives it,
// and without it numeric keys are taken to be those with decimals. Fails with NotFound, Corrupt
// (header) or NotSupported (a multi-tag or custom index, or for ReadWrite one whose keys this
// engine cannot keep in order).
Result<std::unique_ptr<IndexFile>> openNtx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const Collation& collation = Collation::machine(),
                                           const KeyTypeOf& keyTypeOf = {});

} // namespace dbf::index
