// SPDX-License-Identifier: MIT
// dBASE III's single-tag index (.ndx).
#pragma once

#include <memory>
#include <string>

#include "dbf/File.h"
#include "dbf/index/Collation.h"
#include "dbf/index/IndexFile.h"

namespace dbf::index {

// Opens an .ndx; character keys sort in `collation` (the file does not say). Fails with
// NotFound or Corrupt (header).
Result<std::unique_ptr<IndexFile>> openNdx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const Collation& collation = Collation::machine());

} // namespace dbf::index
