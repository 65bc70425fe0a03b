// SPDX-License-Identifier: MIT
#include "IdxFile.h"

#include "dbf/ErrorCodes.h"
#include "dbf/Messages.h"

namespace dbf::index {
namespace {

// Picks the page layout of an .idx from the one options byte at offset 14, then hands the open
// file to FoxIndexFile::open, which reads the header and tags.
constexpr uint64_t kOptionsOffset = 14;
constexpr uint8_t kCompact = 0x20;

} // namespace

Result<std::unique_ptr<IndexFile>> openIdx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const KeyTypeOf& keyTypeOf,
                                           const Collation* harbourOrder) {
    Result<std::unique_ptr<File>> file = fs.open(path, mode);
    if (!file)
        return file.status();
    unsigned char options = 0;
    Result<size_t> n = (*file)->readAt(kOptionsOffset, &options, 1);
    if (!n)
        return n.status();
    // A short read is no error in itself: without this test, options would stay 0 and the file
    // would pass for a plain index.
    if (*n < 1)
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path, msg::indexHeaderTruncated());
    // Other bits are ignored: 0x60 gives CompactSingle, 0x40 PlainSingle.
    auto kind =
        (options & kCompact) ? FoxIndexFile::Kind::CompactSingle : FoxIndexFile::Kind::PlainSingle;
    Result<std::unique_ptr<FoxIndexFile>> index =
        FoxIndexFile::open(std::move(*file), kind, mode, keyTypeOf, harbourOrder);
    if (!index)
        return index.status();
    return std::unique_ptr<IndexFile>(std::move(*index));
}

} // namespace dbf::index
