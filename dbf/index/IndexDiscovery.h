// SPDX-License-Identifier: MIT
// Which index files belong to a table: the production (dBASE) or structural (FoxPro) index
// that the header's flag names, and every other index file in the table's folder whose key
// and FOR expressions name only this table's fields.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbf/File.h"
#include "dbf/index/Expression.h"
#include "dbf/index/IndexFile.h"

namespace dbf::index {

struct TableIndexFiles {
    std::vector<std::unique_ptr<IndexFile>> files; // the production index first
    // Empty when every file that belongs could be opened in the mode asked for; else why the
    // table is read-only (German, naming the file): a production index that is missing, a
    // damaged header, a sort order the engine does not keep, a file that cannot be written.
    // What a tag's expressions need beyond that, TableIndexes says.
    std::string readOnlyReason;
};

// Reads only the headers and tag descriptions of the candidates (.cdx, .idx, .ntx, .ndx,
// .mdx, names in any case). `productionFlag` is the table header's byte 28 flag. A damaged
// file that does not say its expressions belongs when it carries the table's name.
// `folderNames`: the names in the table's folder when the caller has listed it already.
TableIndexFiles discoverIndexes(FileSystem& fs, const std::string& tablePath, bool productionFlag,
                                const ExpressionScope& scope, OpenMode mode,
                                const std::vector<std::string>* folderNames = nullptr);

// Opens the one index file `path` as discoverIndexes opens a file that belongs (same key
// types and order), in the format that the extension of `named` says: the file's own name,
// or that of the file a new one is built for. Fails with NotSupported for a name of no
// index format.
Result<std::unique_ptr<IndexFile>> openIndexFile(FileSystem& fs, const std::string& path,
                                                 const std::string& named, OpenMode mode,
                                                 const ExpressionScope& scope);

} // namespace dbf::index
