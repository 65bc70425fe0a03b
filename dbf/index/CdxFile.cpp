// SPDX-License-Identifier: MIT
#include "CdxFile.h"

namespace dbf::index {

// Opens the file, hands its ownership to FoxIndexFile as a compound index, and passes either
// step's error on unchanged. The last line only widens the pointer to the IndexFile that callers
// work with.
Result<std::unique_ptr<IndexFile>> openCdx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const KeyTypeOf& keyTypeOf,
                                           const Collation* harbourOrder) {
    Result<std::unique_ptr<File>> file = fs.open(path, mode);
    if (!file)
        return file.status();
    Result<std::unique_ptr<FoxIndexFile>> index = FoxIndexFile::open(
        std::move(*file), FoxIndexFile::Kind::Compound, mode, keyTypeOf, harbourOrder);
    if (!index)
        return index.status();
    return std::unique_ptr<IndexFile>(std::move(*index));
}

} // namespace dbf::index
