// Clipper's single-tag index (.ntx), as Clipper 5 and Harbour's DBFNTX write it.
#pragma once

#include <memory>
#include <string>

#include "dbf/File.h"
#include "dbf/index/Collation.h"
#include "dbf/index/IndexFile.h"

namespace dbf::index {

// Opens an .ntx. Its character keys sort in `collation`: the file does not say which order
// the program that built it used. Fails with NotFound, Corrupt (header) or NotSupported (a
// multi-tag or custom index, or for ReadWrite one whose keys this engine cannot keep in order).
Result<std::unique_ptr<IndexFile>> openNtx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const Collation& collation = Collation::machine());

}  // namespace dbf::index
