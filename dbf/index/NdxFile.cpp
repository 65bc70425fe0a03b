// SPDX-License-Identifier: MIT
#include "NdxFile.h"

#include <cstring>

#include "dbf/Bytes.h"
#include "dbf/ErrorCodes.h"
#include "dbf/Messages.h"
#include "dbf/index/BatchedIndexFile.h"
#include "dbf/index/KeyText.h"
#include "dbf/index/LeafTree.h"
#include "dbf/index/TreeNode.h"

// Layout (little-endian), blocks of 512 bytes, the header the first of them:
//
//   header   0  u32 root block            4  u32 blocks in the file (where the next one goes)
//           12  u16 key length           14  u16 most keys a block holds
//           16  u16 key type: 0 character, 1 numeric or date (an 8-byte double; dates as
//               Julian day numbers)
//           18  u16 entry size = 8 + key length rounded up to 4
//           20  u8  change counter, 0..127 (Xbase64 raises it on every update)
//           23  u8  unique (non-zero)        24  key expression, NUL-ended
//   block    0  u32 key count n, then n entries and, in an interior block, one more child
//   entry    0  u32 child block (0 in a leaf)   4 u32 record number (0 in the interior)
//            8  key bytes
//
// The tree keeps every record in its leaves; an interior entry holds the greatest key of its
// child. Nothing lists free blocks: a block emptied by a delete stays unused, as other
// dBASE III programs leave it.

namespace dbf::index {

namespace {

using Item = TreeItem;
using Node = TreeNode;

constexpr size_t BlockSize = 512;
constexpr uint64_t LockByte = 0xEFFFFFFE; // the dBASE scheme's index lock

namespace hdr {
constexpr size_t Root = 0, Blocks = 4, KeyLength = 12, KeysPerBlock = 14, KeyType = 16,
                 EntrySize = 18, Counter = 20, Unique = 23, KeyExpression = 24, Updated = 24;
} // namespace hdr

class NdxFile final : public BatchedIndexFile {
public:
    NdxFile(std::unique_ptr<File> file, const Collation& collation)
        : BatchedIndexFile(std::move(file), LockByte), collation_(collation) {}

    Status readHeader();

    const std::vector<TagInfo>& tags() const override { return tags_; }
    IndexWriter writer() const override { return IndexWriter::DBase; }
    Status walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const override;
    Result<std::string> encodeKey(size_t tag, const KeyValue& value) const override;
    // Every value of a key type the file's kind of key stores.
    bool encodesEveryValue(size_t tag) const override {
        const KeyType type = tags_[0].keyType;
        return tag == 0 && type != KeyType::Logical &&
               (type == KeyType::Numeric || type == KeyType::Date) == numeric_;
    }
    int compareKeys(size_t tag, std::string_view a, std::string_view b) const override {
        (void)tag;
        return compare(a, b);
    }
    Result<std::string> emptyCopy() const override;

private:
    struct Head {
        uint32_t root = 0;
        uint32_t blocks = 0;
    };

    Status corrupt(uint64_t block, const std::string& problem) const {
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(),
                             msg::indexPageBad(block * BlockSize, problem));
    }
    int compare(std::string_view a, std::string_view b) const;
    Status checkTag(size_t tag) const;

    Result<Head> readHead(const PageBatch& batch) const;
    Result<Node> load(const PageBatch& batch, uint32_t block, const Head& head) const;
    std::string serialize(const Node& node) const;
    // The tree's pages as this file lays them out; `head` grows as blocks are added.
    LeafTree tree(Head& head) const;

    Status checkEdit(const EntryEdit& edit) const override;
    // On the header as the batch holds it; the header is put last.
    Status applyEdit(PageBatch& batch, const EntryEdit& edit) override;
    Result<std::optional<uint32_t>> searchUnique(const PageBatch& reader, size_t tag,
                                                 std::string_view key) const override;

    const Collation& collation_;
    std::vector<TagInfo> tags_;
    uint16_t keyLength_ = 0, keysPerBlock_ = 0, entrySize_ = 0;
    bool numeric_ = false;
};

Status NdxFile::readHeader() {
    char h[BlockSize];
    auto got = file_->readAt(0, h, BlockSize);
    if (!got)
        return got.status();
    auto bad = [&](const std::string& problem) {
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(),
                             msg::indexHeaderBad(problem));
    };
    if (*got < hdr::KeyExpression + 1)
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(), msg::notAnIndex("NDX"));
    keyLength_ = bytes::le16(h + hdr::KeyLength);
    keysPerBlock_ = bytes::le16(h + hdr::KeysPerBlock);
    entrySize_ = bytes::le16(h + hdr::EntrySize);
    const uint16_t type = bytes::le16(h + hdr::KeyType);
    if (type > 1)
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(), msg::notAnIndex("NDX"));
    numeric_ = type == 1;
    if (keyLength_ == 0 || keyLength_ > 100 || (numeric_ && keyLength_ != 8) ||
        entrySize_ < 8 + keyLength_ || entrySize_ % 4 != 0)
        return bad(msg::indexKeyLength(keyLength_));
    // Entries and the extra child of an interior block fill at most one block.
    if (keysPerBlock_ < 2 || 4 + size_t{keysPerBlock_} * entrySize_ + 4 > BlockSize)
        return bad(msg::indexItemsPerPage(keysPerBlock_));

    TagInfo tag;
    tag.keyExpression = storedText(h + hdr::KeyExpression, BlockSize - hdr::KeyExpression);
    std::string base = path().substr(path().find_last_of('/') + 1);
    tag.name = base.substr(0, base.find_last_of('.'));
    // Numeric keys hold numbers and dates alike; the expression tells them apart.
    tag.keyType = numeric_ ? KeyType::Numeric : KeyType::Character;
    tag.keyLength = keyLength_;
    tag.unique = h[hdr::Unique] != 0;
    tags_.push_back(tag);
    return {};
}

int NdxFile::compare(std::string_view a, std::string_view b) const {
    if (numeric_) {
        const double x = bytes::doubleFromBits(bytes::le64(a.data()));
        const double y = bytes::doubleFromBits(bytes::le64(b.data()));
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Some writers pad keys with NULs, others with blanks: both end the key.
    auto trimmed = [](std::string_view k) {
        while (!k.empty() && (k.back() == ' ' || k.back() == '\0'))
            k.remove_suffix(1);
        return k;
    };
    return collation_.compare(trimmed(a), trimmed(b));
}

Status NdxFile::checkTag(size_t tag) const {
    if (tag != 0)
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(), msg::noSuchTag(tag));
    return {};
}

Result<NdxFile::Head> NdxFile::readHead(const PageBatch& batch) const {
    auto h = batch.read(0, hdr::Updated);
    if (!h)
        return h.status();
    Head head{bytes::le32(h->data() + hdr::Root), bytes::le32(h->data() + hdr::Blocks)};
    // New blocks go where the count says the file ends: a count past the end would write
    // far beyond it.
    auto size = batch.size();
    if (!size)
        return size.status();
    if (uint64_t{head.blocks} * BlockSize > (*size + BlockSize - 1) / BlockSize * BlockSize)
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(),
                             msg::indexHeaderBad(msg::indexSizeMismatch(head.blocks, *size)));
    return head;
}

Result<Node> NdxFile::load(const PageBatch& batch, uint32_t block, const Head& head) const {
    if (block == 0 || block >= head.blocks)
        return corrupt(block, msg::pageOffBoundary());
    auto page = batch.read(uint64_t{block} * BlockSize, BlockSize);
    if (!page)
        return page.status();
    const char* p = page->data();
    const uint32_t count = bytes::le32(p);
    if (count > keysPerBlock_)
        return corrupt(block, msg::pageItemCount(count));
    Node node;
    node.offset = uint64_t{block} * BlockSize;
    for (size_t i = 0; i < count; ++i) {
        const char* e = p + 4 + i * entrySize_;
        node.items.push_back({bytes::le32(e), bytes::le32(e + 4), std::string(e + 8, keyLength_)});
    }
    // A leaf's slot after its entries may hold what a delete shifted out of it.
    const bool leaf = count == 0 ? bytes::le32(p + 4) == 0 : node.items[0].child == 0;
    node.last = leaf ? 0 : bytes::le32(p + 4 + count * entrySize_);
    for (const Item& item : node.items) {
        if ((item.child == 0) != leaf)
            return corrupt(block, msg::pageLeafAndBranch());
        if (leaf && item.record == 0)
            return corrupt(block, msg::pageRecordZero());
    }
    return node;
}

std::string NdxFile::serialize(const Node& node) const {
    std::string page(BlockSize, '\0');
    char* p = page.data();
    bytes::putLe32(p, static_cast<uint32_t>(node.items.size()));
    for (size_t i = 0; i < node.items.size(); ++i) {
        char* e = p + 4 + i * entrySize_;
        bytes::putLe32(e, node.items[i].child);
        bytes::putLe32(e + 4, node.items[i].record);
        std::memcpy(e + 8, node.items[i].key.data(), keyLength_);
    }
    bytes::putLe32(p + 4 + node.items.size() * entrySize_, node.last);
    return page;
}

LeafTree NdxFile::tree(Head& head) const {
    LeafTree t;
    t.load = [this, &head](const PageBatch& batch, uint32_t block) {
        return load(batch, block, head);
    };
    t.serialize = [this](const Node& node) { return serialize(node); };
    t.pointer = [](uint64_t offset) { return static_cast<uint32_t>(offset / BlockSize); };
    t.offset = [](uint32_t block) { return uint64_t{block} * BlockSize; };
    t.allocate = [&head](PageBatch&) -> Result<uint32_t> { return head.blocks++; };
    t.release = [](PageBatch&, uint32_t) {};
    t.corrupt = [this](uint32_t block, const std::string& problem) {
        return corrupt(block, problem);
    };
    t.compare = [this](std::string_view a, std::string_view b) { return compare(a, b); };
    t.maxItems = keysPerBlock_;
    t.unique = tags_[0].unique;
    return t;
}

Status NdxFile::walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const {
    DBF_TRY(checkTag(tag));
    PageBatch reader(*file_);
    auto head = readHead(reader);
    if (!head)
        return head.status();
    return tree(*head).walk(reader, head->root, visit);
}

Result<std::optional<uint32_t>> NdxFile::searchUnique(const PageBatch& reader, size_t,
                                                      std::string_view key) const {
    auto head = readHead(reader);
    if (!head)
        return head.status();
    return tree(*head).holderOf(reader, head->root, key);
}

Result<std::string> NdxFile::encodeKey(size_t tag, const KeyValue& value) const {
    DBF_TRY(checkTag(tag));
    const bool numericValue = value.type == KeyType::Numeric || value.type == KeyType::Date;
    if (numericValue != numeric_ || value.type == KeyType::Logical)
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(),
                             msg::indexFeatureMissing(tags_[0].name, msg::keyKindMismatch()));
    if (!numeric_)
        return fixedWidth(value.bytes, keyLength_);
    std::string key(8, '\0');
    const double number = value.type == KeyType::Date ? double(value.julianDay) : value.number;
    bytes::putLe64(key.data(), bytes::bitsOfDouble(number));
    return key;
}

Result<std::string> NdxFile::emptyCopy() const {
    std::string bytesOut(2 * BlockSize, '\0');
    auto got = file_->readAt(0, bytesOut.data(), BlockSize);
    if (!got)
        return got.status();
    // The header as it is, its root an empty leaf in block 1.
    bytes::putLe32(bytesOut.data() + hdr::Root, 1);
    bytes::putLe32(bytesOut.data() + hdr::Blocks, 2);
    return bytesOut;
}

Status NdxFile::checkEdit(const EntryEdit& edit) const {
    DBF_TRY(checkTag(edit.tag));
    if (edit.insert && (edit.key.size() != keyLength_ || edit.record == 0))
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(),
                             msg::keyLengthWrong(edit.key.size(), keyLength_));
    return {};
}

Status NdxFile::applyEdit(PageBatch& batch, const EntryEdit& edit) {
    auto head = readHead(batch);
    if (!head)
        return head.status();
    const size_t puts = batch.puts();
    if (edit.insert) {
        DBF_TRY(tree(*head).insert(batch, head->root, edit.key, edit.record));
    } else {
        auto removed = tree(*head).remove(batch, head->root, edit.key, edit.record);
        if (!removed)
            return removed.status();
        if (!*removed && !tags_[0].unique) // a unique tag never held a record sharing a key
            return Status::error(ErrorKind::NotFound, code::KeyNotInIndex, path(),
                                 msg::keyNotInIndex(edit.record));
    }
    if (batch.puts() == puts)
        return {};
    auto h = batch.read(0, hdr::Updated);
    if (!h)
        return h.status();
    std::string header = *h;
    bytes::putLe32(header.data() + hdr::Root, head->root);
    bytes::putLe32(header.data() + hdr::Blocks, head->blocks);
    const uint8_t counter = static_cast<uint8_t>(header[hdr::Counter]);
    header[hdr::Counter] = static_cast<char>(counter < 127 ? counter + 1 : 0);
    batch.put(0, std::move(header));
    return {};
}

} // namespace

Result<std::unique_ptr<IndexFile>> openNdx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const Collation& collation) {
    auto file = fs.open(path, mode);
    if (!file)
        return file.status();
    auto ndx = std::make_unique<NdxFile>(std::move(*file), collation);
    DBF_TRY(ndx->readHeader());
    return std::unique_ptr<IndexFile>(std::move(ndx));
}

} // namespace dbf::index
