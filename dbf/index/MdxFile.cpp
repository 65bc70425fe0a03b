// SPDX-License-Identifier: MIT
#include "MdxFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "dbf/Bytes.h"
#include "dbf/ErrorCodes.h"
#include "dbf/Messages.h"
#include "dbf/index/BatchedIndexFile.h"
#include "dbf/index/Collation.h"
#include "dbf/index/KeyText.h"
#include "dbf/index/LeafTree.h"

// Layout (little-endian). Page numbers count 512-byte pages; a tree block is `block factor`
// pages long.
//
//   file header   0  u8 version (2)      1 date of the last reindex (Y-1900, M, D)
//                 4  data file name (16) 20 u16 block factor   22 u16 block size in bytes
//                24  u8 production flag  25 u8 tag table slots (48)  26 u8 slot size (32)
//                28  u16 tags in use     31 u8 language driver of the key order
//                32  u32 pages in file   36 u32 first free block (page number, 0: none)
//                44  date of the last change (Y-1900, M, D)
//   tag table   544  one slot per tag: 0 u32 tag header page, 4 name (11), 15 key format,
//                    20 key type ('C', 'N', 'D')
//   tag header    0  u32 root page       4 u32 pages the tag uses
//                 8  u8 key format: 0x08 descending, 0x40 unique    9 u8 key type
//                12  u16 key length     14 u16 most keys a block holds   18 u16 entry size
//                20  u8 change counter, raised on every update     23 u8 unique
//                24  key expression (NUL-ended)   245 u8 FOR condition present
//               246  u8 tag holds keys  762 FOR expression (NUL-ended)
//   block         0  u32 key count n    4 u32 next free block while the block is free
//                 8  n entries: u32 record number in a leaf, child page in the interior,
//                    then the key; after them, the rightmost child (0 in a leaf)
//
// Keys: character bytes; numbers in a 12-byte decimal form (below); dates as 8-byte doubles
// of the Julian day number. The tree keeps every record in its leaves (LeafTree).

namespace dbf::index {

namespace {

using Node = TreeNode;

constexpr size_t PageSize = 512;
constexpr uint64_t LockByte = 0xEFFFFFFE; // the dBASE scheme's index lock

namespace hdr {
constexpr size_t BlockFactor = 20, BlockSize = 22, Slots = 25, SlotSize = 26, TagsInUse = 28,
                 LanguageDriver = 31, Pages = 32, FirstFree = 36, Changed = 44, Updated = 48,
                 TagTable = 544;
} // namespace hdr
namespace slot {
constexpr size_t HeaderPage = 0, Name = 4, NameSize = 11;
} // namespace slot
namespace tag {
constexpr size_t Root = 0, Size = 4, Format = 8, Type = 9, KeyLength = 12, KeysPerBlock = 14,
                 EntrySize = 18, Counter = 20, Unique = 23, KeyExpression = 24,
                 ExpressionSize = 221, HasFor = 245, HasKeys = 246, ForExpression = 762,
                 Length = 1024;
constexpr uint8_t Descending = 0x08, UniqueFormat = 0x40;
} // namespace tag

// The order of character keys under a language driver, null for one the engine does not know:
// byte order for none and for the 0x1B that Xbase64 and the Java library xBaseJ write whatever
// the table's.
const Collation* characterOrder(uint8_t driver) {
    switch (driver) {
    case 0x00:
    case 0x1B:
        return &Collation::machine();
    case 0x58:
        return &Collation::westernEurope1252();
    default:
        return nullptr;
    }
}

// The 12-byte number form: byte 0 is 52 plus the count of digits before the decimal point
// (less one for each zero right after the point when there are none), byte 1 the count of
// digits times 4, | 0x01, | 0x80 for a negative number, then the digits, two to a byte,
// the high nibble first. Zero is 0x34 0x01.
std::string bcdKey(double number) {
    std::string key(12, '\0');
    const bool negative = number < 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", 10, std::fabs(number));
    std::string s = text;
    std::string whole = s.substr(0, s.find('.'));
    std::string fraction = s.substr(s.find('.') + 1);
    // About fifteen significant digits, as a double holds them.
    const size_t wholeDigits = whole == "0" ? 0 : whole.size();
    if (wholeDigits + fraction.size() > 15)
        fraction.resize(wholeDigits >= 15 ? 0 : 15 - wholeDigits);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (whole == "0")
        whole.clear();
    int significant = static_cast<int>(whole.size());
    std::string digits = whole + fraction;
    const size_t encoded = std::min<size_t>(digits.size(), 31);
    if (whole.empty()) {
        size_t zeros = 0;
        while (zeros < digits.size() && digits[zeros] == '0')
            ++zeros;
        significant -= static_cast<int>(zeros);
        digits.erase(0, zeros);
    }
    if (digits.empty())
        significant = 0;
    key[0] = static_cast<char>(52 + significant);
    key[1] = static_cast<char>((encoded << 2) | 0x01 | (negative && !digits.empty() ? 0x80 : 0));
    for (size_t i = 0; i < digits.size() && i < 20; ++i) {
        const int d = digits[i] - '0';
        key[2 + i / 2] = static_cast<char>(key[2 + i / 2] | (i % 2 == 0 ? d << 4 : d));
    }
    return key;
}

double bcdValue(std::string_view key) {
    double value = 0;
    const int significant = static_cast<uint8_t>(key[0]) - 52;
    for (size_t i = 0; i < 20; ++i) {
        const uint8_t b = static_cast<uint8_t>(key[2 + i / 2]);
        const int d = i % 2 == 0 ? b >> 4 : b & 0x0F;
        value += d * std::pow(10.0, significant - 1 - static_cast<int>(i));
    }
    return (static_cast<uint8_t>(key[1]) & 0x80) ? -value : value;
}

// Whether a tag of stored type `type` ('C', 'N', 'D') takes keys of type `key`.
bool storesType(char type, KeyType key) {
    return (type == 'C' && key == KeyType::Character) || (type == 'N' && key == KeyType::Numeric) ||
           (type == 'D' && key == KeyType::Date);
}

struct Tag {
    uint32_t headerPage = 0;
    char type = 'C';
    uint16_t keysPerBlock = 0, entrySize = 0;
    bool knownOrder = false;
};

class MdxFile final : public BatchedIndexFile {
public:
    explicit MdxFile(std::unique_ptr<File> file) : BatchedIndexFile(std::move(file), LockByte) {}

    Status readHeader(OpenMode mode);

    const std::vector<TagInfo>& tags() const override { return tags_; }
    IndexWriter writer() const override { return IndexWriter::DBase; }
    Status walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const override;
    Result<std::string> encodeKey(size_t tag, const KeyValue& value) const override;
    // Every value of the key type the tag stores.
    bool encodesEveryValue(size_t tag) const override {
        return tag < tags_.size() && storesType(own_[tag].type, tags_[tag].keyType);
    }
    int compareKeys(size_t tag, std::string_view a, std::string_view b) const override {
        // compare() gives the tag's own order; this asks for the ascending one.
        const int c = compare(tag, a, b);
        return tags_[tag].descending ? -c : c;
    }
    bool knowsOrder(size_t tag) const override { return own_[tag].knownOrder; }
    Result<std::string> emptyCopy() const override;

private:
    struct Head {
        uint32_t root = 0;
        uint32_t pages = 0;
        uint32_t firstFree = 0;
        uint32_t tagPages = 0;
    };

    Status corrupt(uint32_t page, const std::string& problem) const {
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(),
                             msg::indexPageBad(uint64_t{page} * PageSize, problem));
    }
    Status headerBad(const std::string& problem) const {
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(),
                             msg::indexHeaderBad(problem));
    }
    // A tag whose key order the engine does not keep, which it must not change.
    Status orderUnknown(const std::string& tagName) const {
        return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, path(),
                             msg::indexFeatureMissing(tagName, msg::languageDriverOrder(driver_)));
    }
    Status readTag(const char* tagSlot, OpenMode mode);
    Status checkTagLayout(const Tag& own, uint16_t keyLength) const;
    Status checkTag(size_t tag) const;
    int compare(size_t tag, std::string_view a, std::string_view b) const;
    Result<Head> readHead(const PageBatch& batch, size_t tag) const;
    Result<Node> load(const PageBatch& batch, size_t tag, uint32_t page, const Head& head) const;
    std::string serialize(size_t tag, const Node& node) const;
    LeafTree tree(size_t tag, Head& head) const;
    Status checkEdit(const EntryEdit& edit) const override;
    // On the headers as the batch holds them; they are put last.
    Status applyEdit(PageBatch& batch, const EntryEdit& edit) override;
    Result<std::optional<uint32_t>> searchUnique(const PageBatch& reader, size_t tag,
                                                 std::string_view key) const override;
    Status editTree(PageBatch& batch, Head& head, const EntryEdit& edit) const;
    Status putHeaders(PageBatch& batch, size_t tag, const Head& head) const;

    std::vector<TagInfo> tags_;
    std::vector<Tag> own_;
    uint16_t blockFactor_ = 0;
    uint8_t driver_ = 0;
    const Collation* collation_ = nullptr; // character keys; null: an order the engine lacks
    size_t blockSize_ = 0;
};

Status MdxFile::readHeader(OpenMode mode) {
    char h[hdr::TagTable];
    auto got = file_->readAt(0, h, sizeof h);
    if (!got)
        return got.status();
    if (*got < sizeof h || h[0] != 0x02)
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(), msg::notAnIndex("MDX"));
    blockFactor_ = bytes::le16(h + hdr::BlockFactor);
    blockSize_ = bytes::le16(h + hdr::BlockSize);
    if (blockFactor_ == 0 || blockSize_ != size_t{blockFactor_} * PageSize)
        return headerBad(msg::indexBlockSize(blockSize_));
    const size_t slotSize = static_cast<uint8_t>(h[hdr::SlotSize]);
    const size_t inUse = bytes::le16(h + hdr::TagsInUse);
    if (slotSize < 21 || inUse > static_cast<uint8_t>(h[hdr::Slots]) || inUse > 47)
        return headerBad(msg::indexTagCount(inUse));
    driver_ = static_cast<uint8_t>(h[hdr::LanguageDriver]);
    collation_ = characterOrder(driver_);

    std::string table(inUse * slotSize, '\0');
    got = file_->readAt(hdr::TagTable, table.data(), table.size());
    if (!got)
        return got.status();
    if (*got != table.size())
        return headerBad(msg::indexTagCount(inUse));
    for (size_t i = 0; i < inUse; ++i)
        DBF_TRY(readTag(table.data() + i * slotSize, mode));
    return {};
}

Status MdxFile::readTag(const char* tagSlot, OpenMode mode) {
    Tag own;
    own.headerPage = bytes::le32(tagSlot + slot::HeaderPage);
    char t[tag::Length];
    auto got = file_->readAt(uint64_t{own.headerPage} * PageSize, t, sizeof t);
    if (!got)
        return got.status();
    if (own.headerPage == 0 || *got < tag::ForExpression + 1)
        return corrupt(own.headerPage, msg::pageOffBoundary());
    TagInfo info;
    info.name = storedText(tagSlot + slot::Name, slot::NameSize);
    info.name.erase(info.name.find_last_not_of(' ') + 1);
    own.type = t[tag::Type];
    info.keyLength = bytes::le16(t + tag::KeyLength);
    own.keysPerBlock = bytes::le16(t + tag::KeysPerBlock);
    own.entrySize = bytes::le16(t + tag::EntrySize);
    const uint8_t format = static_cast<uint8_t>(t[tag::Format]);
    info.descending = format & tag::Descending;
    info.unique = (format & tag::UniqueFormat) || t[tag::Unique] != 0;
    info.keyExpression = storedText(t + tag::KeyExpression, tag::ExpressionSize);
    if (t[tag::HasFor])
        info.forExpression = storedText(t + tag::ForExpression, tag::Length - tag::ForExpression);
    DBF_TRY(checkTagLayout(own, info.keyLength));
    info.keyType = own.type == 'N'   ? KeyType::Numeric
                   : own.type == 'D' ? KeyType::Date
                                     : KeyType::Character;
    // Numbers and dates sort by value; text in its language driver's order.
    own.knownOrder = own.type != 'C' || collation_;
    if (mode == OpenMode::ReadWrite && !own.knownOrder)
        return orderUnknown(info.name);
    tags_.push_back(std::move(info));
    own_.push_back(own);
    return {};
}

Status MdxFile::checkTagLayout(const Tag& own, uint16_t keyLength) const {
    if (own.type != 'C' && own.type != 'N' && own.type != 'D')
        return corrupt(own.headerPage, msg::indexKeyType(own.type));
    const size_t fixedLength = own.type == 'N' ? 12 : own.type == 'D' ? 8 : 0;
    if (keyLength == 0 || keyLength > 100 || (fixedLength && keyLength != fixedLength) ||
        own.entrySize < 4 + keyLength)
        return corrupt(own.headerPage, msg::indexKeyLength(keyLength));
    if (own.keysPerBlock < 2 || 8 + size_t{own.keysPerBlock} * own.entrySize + 4 > blockSize_)
        return corrupt(own.headerPage, msg::indexItemsPerPage(own.keysPerBlock));
    return {};
}

Status MdxFile::checkTag(size_t tag) const {
    if (tag >= tags_.size())
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(), msg::noSuchTag(tag));
    return {};
}

int MdxFile::compare(size_t tag, std::string_view a, std::string_view b) const {
    int c = 0;
    switch (own_[tag].type) {
    case 'N': {
        const double x = bcdValue(a), y = bcdValue(b);
        c = x < y ? -1 : x > y ? 1 : 0;
        break;
    }
    case 'D': {
        const double x = bytes::doubleFromBits(bytes::le64(a.data()));
        const double y = bytes::doubleFromBits(bytes::le64(b.data()));
        c = x < y ? -1 : x > y ? 1 : 0;
        break;
    }
    default:
        // Without a known order nothing that judges or changes the tag asks; bytes then.
        c = collation_ ? collation_->compare(a, b) : a.compare(b);
        break;
    }
    return tags_[tag].descending ? -c : c;
}

Result<MdxFile::Head> MdxFile::readHead(const PageBatch& batch, size_t tag) const {
    auto h = batch.read(0, hdr::Updated);
    if (!h)
        return h.status();
    auto t = batch.read(uint64_t{own_[tag].headerPage} * PageSize, tag::Length);
    if (!t)
        return t.status();
    Head head{bytes::le32(t->data() + tag::Root), bytes::le32(h->data() + hdr::Pages),
              bytes::le32(h->data() + hdr::FirstFree), bytes::le32(t->data() + tag::Size)};
    // New blocks go where the page count says the file ends: a count past the end would write
    // far beyond it.
    auto size = batch.size();
    if (!size)
        return size.status();
    if (uint64_t{head.pages} * PageSize > (*size + blockSize_ - 1) / blockSize_ * blockSize_)
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(),
                             msg::indexHeaderBad(msg::indexSizeMismatch(head.pages, *size)));
    return head;
}

Result<Node> MdxFile::load(const PageBatch& batch, size_t tag, uint32_t page,
                           const Head& head) const {
    if (page == 0 || page % blockFactor_ != 0 || page >= head.pages)
        return corrupt(page, msg::pageOffBoundary());
    auto block = batch.read(uint64_t{page} * PageSize, blockSize_);
    if (!block)
        return block.status();
    const Tag& own = own_[tag];
    const char* p = block->data();
    const uint32_t count = bytes::le32(p);
    if (count > own.keysPerBlock)
        return corrupt(page, msg::pageItemCount(count));
    Node node;
    node.offset = uint64_t{page} * PageSize;
    node.last = bytes::le32(p + 8 + count * own.entrySize); // 0 in a leaf
    for (size_t i = 0; i < count; ++i) {
        const char* e = p + 8 + i * own.entrySize;
        const uint32_t pointer = bytes::le32(e);
        std::string key(e + 4, tags_[tag].keyLength);
        if (node.leaf()) {
            if (pointer == 0)
                return corrupt(page, msg::pageRecordZero());
            node.items.push_back({0, pointer, std::move(key)});
        } else {
            if (pointer == 0)
                return corrupt(page, msg::pageLeafAndBranch());
            node.items.push_back({pointer, 0, std::move(key)});
        }
    }
    return node;
}

std::string MdxFile::serialize(size_t tag, const Node& node) const {
    const Tag& own = own_[tag];
    std::string block(blockSize_, '\0');
    char* p = block.data();
    bytes::putLe32(p, static_cast<uint32_t>(node.items.size()));
    for (size_t i = 0; i < node.items.size(); ++i) {
        char* e = p + 8 + i * own.entrySize;
        bytes::putLe32(e, node.leaf() ? node.items[i].record : node.items[i].child);
        std::memcpy(e + 4, node.items[i].key.data(), tags_[tag].keyLength);
    }
    bytes::putLe32(p + 8 + node.items.size() * own.entrySize, node.last);
    return block;
}

LeafTree MdxFile::tree(size_t tag, Head& head) const {
    LeafTree t;
    t.load = [this, tag, &head](const PageBatch& batch, uint32_t page) {
        return load(batch, tag, page, head);
    };
    t.serialize = [this, tag](const Node& node) { return serialize(tag, node); };
    t.pointer = [](uint64_t offset) { return static_cast<uint32_t>(offset / PageSize); };
    t.offset = [](uint32_t page) { return uint64_t{page} * PageSize; };
    t.allocate = [this, &head](PageBatch& batch) -> Result<uint32_t> {
        head.tagPages += blockFactor_;
        if (head.firstFree == 0) {
            const uint32_t page = head.pages;
            head.pages += blockFactor_;
            return page;
        }
        const uint32_t page = head.firstFree;
        if (page % blockFactor_ != 0 || page >= head.pages)
            return corrupt(page, msg::pageNotFree());
        auto block = batch.read(uint64_t{page} * PageSize, 8);
        if (!block)
            return block.status();
        head.firstFree = bytes::le32(block->data() + 4);
        return page;
    };
    t.release = [this, &head](PageBatch& batch, uint32_t page) {
        std::string block(blockSize_, '\0');
        bytes::putLe32(block.data() + 4, head.firstFree);
        batch.put(uint64_t{page} * PageSize, std::move(block));
        head.firstFree = page;
        head.tagPages -= std::min<uint32_t>(head.tagPages, blockFactor_);
    };
    t.corrupt = [this](uint32_t page, const std::string& problem) {
        return corrupt(page, problem);
    };
    if (own_[tag].knownOrder)
        t.compare = [this, tag](std::string_view a, std::string_view b) {
            return compare(tag, a, b);
        };
    t.maxItems = own_[tag].keysPerBlock;
    t.unique = tags_[tag].unique;
    return t;
}

Status MdxFile::walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const {
    DBF_TRY(checkTag(tag));
    PageBatch reader(*file_);
    auto head = readHead(reader, tag);
    if (!head)
        return head.status();
    return tree(tag, *head).walk(reader, head->root, visit);
}

Result<std::optional<uint32_t>> MdxFile::searchUnique(const PageBatch& reader, size_t tag,
                                                      std::string_view key) const {
    auto head = readHead(reader, tag);
    if (!head)
        return head.status();
    return tree(tag, *head).holderOf(reader, head->root, key);
}

Result<std::string> MdxFile::encodeKey(size_t tag, const KeyValue& value) const {
    DBF_TRY(checkTag(tag));
    const char type = own_[tag].type;
    if (!storesType(type, value.type))
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(),
                             msg::indexFeatureMissing(tags_[tag].name, msg::keyKindMismatch()));
    if (type == 'N')
        return bcdKey(value.number);
    if (type == 'D') {
        std::string key(8, '\0');
        bytes::putLe64(key.data(), bytes::bitsOfDouble(double(value.julianDay)));
        return key;
    }
    return fixedWidth(value.bytes, tags_[tag].keyLength);
}

Status MdxFile::checkEdit(const EntryEdit& edit) const {
    DBF_TRY(checkTag(edit.tag));
    if (!own_[edit.tag].knownOrder)
        return orderUnknown(tags_[edit.tag].name);
    if (edit.insert && (edit.key.size() != tags_[edit.tag].keyLength || edit.record == 0))
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(),
                             msg::keyLengthWrong(edit.key.size(), tags_[edit.tag].keyLength));
    return {};
}

Status MdxFile::applyEdit(PageBatch& batch, const EntryEdit& edit) {
    auto head = readHead(batch, edit.tag);
    if (!head)
        return head.status();
    const size_t puts = batch.puts();
    DBF_TRY(editTree(batch, *head, edit));
    return batch.puts() == puts ? Status{} : putHeaders(batch, edit.tag, *head);
}

Status MdxFile::editTree(PageBatch& batch, Head& head, const EntryEdit& edit) const {
    if (edit.insert)
        return tree(edit.tag, head).insert(batch, head.root, edit.key, edit.record);
    auto removed = tree(edit.tag, head).remove(batch, head.root, edit.key, edit.record);
    if (!removed)
        return removed.status();
    if (!*removed && !tags_[edit.tag].unique) // a unique tag never held a record sharing a key
        return Status::error(ErrorKind::NotFound, code::KeyNotInIndex, path(),
                             msg::keyNotInIndex(edit.record));
    return {};
}

// Tag header: root, size, change counter and whether it holds keys; file header: pages, free
// list and the date of the change.
Status MdxFile::putHeaders(PageBatch& batch, size_t tag, const Head& head) const {
    const uint64_t at = uint64_t{own_[tag].headerPage} * PageSize;
    auto t = batch.read(at, tag::Length);
    auto h = batch.read(0, hdr::Updated);
    if (!t || !h)
        return !t ? t.status() : h.status();
    std::string tagHeader = *t, fileHeader = *h;
    bytes::putLe32(tagHeader.data() + tag::Root, head.root);
    bytes::putLe32(tagHeader.data() + tag::Size, head.tagPages);
    tagHeader[tag::Counter] = static_cast<char>(static_cast<uint8_t>(tagHeader[tag::Counter]) + 1);
    tagHeader[tag::HasKeys] = 1;
    bytes::putLe32(fileHeader.data() + hdr::Pages, head.pages);
    bytes::putLe32(fileHeader.data() + hdr::FirstFree, head.firstFree);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    fileHeader[hdr::Changed] = static_cast<char>(local.tm_year);
    fileHeader[hdr::Changed + 1] = static_cast<char>(local.tm_mon + 1);
    fileHeader[hdr::Changed + 2] = static_cast<char>(local.tm_mday);
    batch.put(at, std::move(tagHeader));
    batch.put(0, std::move(fileHeader));
    return {};
}

// The file header, tag table and tag headers stay where they are; every tag gets an empty
// root leaf at the end and the other blocks go on the free list.
Result<std::string> MdxFile::emptyCopy() const {
    char h[hdr::TagTable];
    auto got = file_->readAt(0, h, sizeof h);
    if (!got)
        return got.status();
    const auto blocks = [this](size_t bytes) {
        const size_t pages = (bytes + PageSize - 1) / PageSize;
        return static_cast<uint32_t>((pages + blockFactor_ - 1) / blockFactor_ * blockFactor_);
    };
    const uint8_t slots = static_cast<uint8_t>(h[hdr::Slots]);
    const uint8_t slotSize = static_cast<uint8_t>(h[hdr::SlotSize]);
    std::set<uint32_t> kept; // first pages of the blocks kept
    for (uint32_t page = 0; page < blocks(PageSize + size_t{slots} * slotSize);
         page += blockFactor_)
        kept.insert(page);
    const uint32_t headerBlocks = blocks(tag::Length);
    for (const Tag& t : own_)
        for (uint32_t page = t.headerPage; page < t.headerPage + headerBlocks; page += blockFactor_)
            kept.insert(page);
    const uint32_t end = *kept.rbegin() + blockFactor_;
    std::string out(size_t{end} * PageSize, '\0');
    for (uint32_t page : kept) {
        auto read = file_->readAt(uint64_t{page} * PageSize, out.data() + size_t{page} * PageSize,
                                  blockSize_);
        if (!read)
            return read.status();
    }
    uint32_t firstFree = 0;
    for (uint32_t page = end; page >= blockFactor_;) {
        page -= blockFactor_;
        if (kept.count(page))
            continue;
        bytes::putLe32(out.data() + size_t{page} * PageSize + 4, firstFree);
        firstFree = page;
    }
    for (const Tag& t : own_) {
        char* th = out.data() + size_t{t.headerPage} * PageSize;
        bytes::putLe32(th + tag::Root, static_cast<uint32_t>(out.size() / PageSize));
        bytes::putLe32(th + tag::Size, blockFactor_);
        th[tag::HasKeys] = 0;
        out.append(blockSize_, '\0');
    }
    bytes::putLe32(out.data() + hdr::Pages, static_cast<uint32_t>(out.size() / PageSize));
    bytes::putLe32(out.data() + hdr::FirstFree, firstFree);
    return out;
}

} // namespace

Result<std::unique_ptr<IndexFile>> openMdx(FileSystem& fs, const std::string& path, OpenMode mode) {
    auto file = fs.open(path, mode);
    if (!file)
        return file.status();
    auto mdx = std::make_unique<MdxFile>(std::move(*file));
    DBF_TRY(mdx->readHeader(mode));
    return std::unique_ptr<IndexFile>(std::move(mdx));
}

} // namespace dbf::index
