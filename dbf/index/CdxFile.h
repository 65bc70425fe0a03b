// SPDX-License-Identifier: MIT
// Compound FoxPro indexes (.cdx): the structural one that the table's header names and the
// others beside it.
#pragma once

#include <memory>
#include <string>

#include "dbf/index/FoxIndexFile.h"

namespace dbf::index {

// Opens a .cdx and reads its tags. Fails with NotFound, Corrupt when the header or the tag
// directory contradicts the format, and (ReadWrite only) NotSupported naming the tag whose
// collation the engine does not implement; `keyTypeOf` gives each tag's key type.
// `harbourOrder` as FoxIndexFile::open has it.
Result<std::unique_ptr<IndexFile>> openCdx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const KeyTypeOf& keyTypeOf,
                                           const Collation* harbourOrder = nullptr);

} // namespace dbf::index
