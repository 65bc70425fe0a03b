// SPDX-License-Identifier: MIT
// dBASE IV to 7's multi-tag production index (.mdx).
#pragma once

#include <memory>
#include <string>

#include "dbf/File.h"
#include "dbf/index/IndexFile.h"

namespace dbf::index {

// Opens an .mdx with its tags. Fails with NotFound, Corrupt (header or tag table) or, for
// ReadWrite, NotSupported naming the tag and what it uses that the engine cannot keep: the
// sort order of a language driver it does not know (it knows byte order and driver 0x58).
Result<std::unique_ptr<IndexFile>> openMdx(FileSystem& fs, const std::string& path, OpenMode mode);

} // namespace dbf::index
