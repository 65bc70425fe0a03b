// SPDX-License-Identifier: MIT
#include "NtxFile.h"

#include <algorithm>
#include <cstring>

#include "dbf/Bytes.h"
#include "dbf/ErrorCodes.h"
#include "dbf/Messages.h"
#include "dbf/index/BatchedIndexFile.h"
#include "dbf/index/KeyText.h"
#include "dbf/index/TreeEdit.h"
#include "dbf/index/TreeNode.h"

// Layout (little-endian), every page 1024 bytes, the header the first of them:
//
//   header   0  u16 flags (0x06 plain, |0x01 FOR, 0x03 old Clipper; Harbour's own bits above)
//            2  u16 change counter, raised on every update so other programs drop cached pages
//            4  u32 root page       8  u32 first free page (0: none)
//           12  u16 item size = key size + 8        14 u16 key size      16 u16 decimals
//           18  u16 most items a page holds         20 u16 half of that
//           22  key expression (256, NUL-ended)    278 unique (1)        280 descending (1)
//          282  FOR expression (256)               538 tag name (12)     550 custom (1)
//   page     0  u16 item count n, then n+1 u16 offsets of the page's item slots
//   item     0  u32 left child page (0 in a leaf)   4 u32 record number   8 key bytes
//
// Page numbers are byte offsets, or page numbers with Harbour's large-file flag. The tree is a
// B-tree whose interior items are entries too; item n of a page holds only its rightmost child.
// A free page points at the next free one in the child field of its first slot.

namespace dbf::index {

namespace {

// Reads, walks and updates a B-tree index kept in 1024-byte pages, where interior items are
// entries as well as signposts. readHeader() runs once after opening and fills the sizes, flags
// and single tag that the other methods rely on. What updates alter in the header (root, free
// list, counter) is read afresh into a Head for each walk or edit. insert() and remove() both go
// through change(), which takes the lock, collects pages in a PageBatch and writes them only if
// the edit succeeded. Each edit records its path from the root as Steps, a page and the slot taken
// in it, from which insertAlongWay() or rebalance() repairs the tree.
constexpr size_t PageSize = 1024;
// Bounds recursion and descent, the root counting as level 1. find() and insertEntry() keep no set
// of visited pages, so this limit is what ends a descent through child links that form a loop.
constexpr size_t MaxDepth = 32;
constexpr uint64_t LockByte = 1'000'000'000; // the Clipper scheme's index lock

namespace hdr {
constexpr size_t Flags = 0, Version = 2, Root = 4, NextFree = 8, ItemSize = 12, KeySize = 14,
                 Decimals = 16, MaxItems = 18, HalfPage = 20, KeyExpression = 22, Unique = 278,
                 Descending = 280, ForExpression = 282, TagName = 538, Custom = 550;
constexpr size_t ExpressionSize = 256, TagNameSize = 12, Updated = 12; // bytes an update rewrites
} // namespace hdr

namespace flag {
// A bit outside Known makes readHeader() refuse the file. Partial, Custom, ChangesOnly, Template
// and MultiKey still allow reading but not ReadWrite, and Compound is refused in either mode.
constexpr uint16_t For = 0x0001, Partial = 0x0008, Custom = 0x0020, ChangesOnly = 0x0040,
                   Template = 0x0080, SortRecno = 0x0100, LargeFile = 0x0200, MultiKey = 0x0400,
                   Compound = 0x8000, Known = 0x87FF;
} // namespace flag

using Item = TreeItem;
using Node = TreeNode;
using Step = TreeStep;

class NtxFile final : public BatchedIndexFile {
public:
    NtxFile(std::unique_ptr<File> file, const Collation& collation)
        : BatchedIndexFile(std::move(file), LockByte), collation_(collation) {}

    Status readHeader(OpenMode mode, const KeyTypeOf& keyTypeOf);

    const std::vector<TagInfo>& tags() const override { return tags_; }
    IndexWriter writer() const override { return IndexWriter::Clipper; }
    Status walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const override;
    Result<std::string> encodeKey(size_t tag, const KeyValue& value) const override;
    Status encodeKeyInto(size_t tag, const KeyValue& value, std::string& out) const override;
    // Only characters of an order the collation does not know have no key.
    bool encodesEveryValue(size_t tag) const override {
        return tag == 0 && (tags_[0].keyType != KeyType::Character || collation_.knowsNational());
    }
    // Character keys sort in the collation, not by their bytes.
    int compareKeys(size_t tag, std::string_view a, std::string_view b) const override {
        (void)tag;
        return collation_.compare(a, b);
    }
    Result<std::string> emptyCopy() const override;

private:
    struct Head {
        uint16_t version = 0;
        uint64_t root = 0;
        uint64_t nextFree = 0;
        uint64_t end = 0; // where a new page goes
    };
    Status corrupt(uint64_t page, const std::string& problem) const {
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(),
                             msg::indexPageBad(page, problem));
    }
    Status nationalOrderUnknown() const {
        return Status::error(ErrorKind::NotSupported, code::IndexNotMaintainable, path(),
                             msg::indexCodePageOrder(tags_[0].name));
    }
    uint64_t pageOffset(uint32_t stored) const {
        return largeFile_ ? uint64_t{stored} * PageSize : stored;
    }
    uint32_t storedPage(uint64_t offset) const {
        return static_cast<uint32_t>(largeFile_ ? offset / PageSize : offset);
    }
    // The key of a date, logical or number.
    std::string encodedOther(const KeyValue& value) const;
    int compare(std::string_view a, uint32_t ra, std::string_view b, uint32_t rb) const;
    // The order this engine keeps: equal keys by record number.
    int order(std::string_view a, uint32_t ra, std::string_view b, uint32_t rb) const;
    Status checkTag(size_t tag) const;
    Status readLayout(const char* h);
    Status readTag(const char* h, const KeyTypeOf& keyTypeOf);

    Result<Head> readHead(const PageBatch& batch) const;
    // The checks of a page's layout on its stored bytes, before anything trusts them.
    Status checkPage(const char* page, uint64_t offset) const;
    // The checked bytes of the page at `offset` into `page`.
    Status readPage(const PageBatch& batch, uint64_t offset, std::string& page) const;
    Result<Node> load(const PageBatch& batch, uint64_t offset) const;
    std::string serialize(const Node& node) const;
    Result<uint64_t> allocate(PageBatch& batch, Head& head);
    void release(PageBatch& batch, Head& head, uint64_t offset);
    void putHead(PageBatch& batch, Head& head) const;

    struct Walk;
    Status walkNode(Walk& w, uint64_t offset, size_t depth) const;
    Result<bool> find(const PageBatch& batch, const Head& head, std::string_view key,
                      uint32_t record, std::vector<Step>& way) const;
    Result<bool> descend(const PageBatch& batch, uint64_t offset, std::string_view key,
                         uint32_t record, std::vector<Step>& way) const;
    Result<bool> scan(const PageBatch& batch, uint64_t offset, std::string_view key,
                      uint32_t record, std::vector<Step>& way, size_t depth) const;
    Result<bool> shiftToSibling(PageBatch& batch, std::vector<Step>& way, const Item& entry);
    Status rebalance(PageBatch& batch, Head& head, std::vector<Step>& way);
    Result<bool> refill(PageBatch& batch, Head& head, std::vector<Step>& way, size_t level);
    void merge(PageBatch& batch, Head& head, Node& left, Node& right, Node& parent, size_t sep);
    Status checkEdit(const EntryEdit& edit) const override;
    // On the header as the batch holds it; the header is put last.
    Status applyEdit(PageBatch& batch, const EntryEdit& edit) override;
    Result<std::optional<uint32_t>> searchUnique(const PageBatch& reader, size_t tag,
                                                 std::string_view key) const override;
    const Item* keyBeside(const std::vector<Step>& way, std::string_view key) const;
    Status insertEntry(PageBatch& batch, Head& head, std::string_view key, uint32_t record);
    Status removeEntry(PageBatch& batch, Head& head, std::string_view key, uint32_t record);

    // Held by reference, so the collation must outlive this object.
    const Collation& collation_;
    std::vector<TagInfo> tags_;
    uint16_t flags_ = 0;
    // Fixed once readHeader() has checked them. load() and serialize() compute slot positions from
    // these sizes without checking again that they fit in a page.
    uint16_t itemSize_ = 0, keySize_ = 0, decimals_ = 0, maxItems_ = 0, halfPage_ = 0;
    bool largeFile_ = false;
    bool sortByRecord_ = false;
};

Status NtxFile::readHeader(OpenMode mode, const KeyTypeOf& keyTypeOf) {
    char h[PageSize];
    auto got = file_->readAt(0, h, PageSize);
    if (!got)
        return got.status();
    if (*got < hdr::Custom + 1)
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(), msg::notAnIndex("NTX"));
    flags_ = bytes::le16(h + hdr::Flags);
    const uint16_t base = flags_ & 0x0007;
    if ((flags_ & ~flag::Known) != 0 || (base != 0x0003 && base != 0x0006 && base != 0x0007))
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(), msg::notAnIndex("NTX"));
    if (flags_ & flag::Compound)
        return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, path(),
                             msg::indexFeatureMissing(path(), msg::compoundNtx()));
    DBF_TRY(readLayout(h));
    DBF_TRY(readTag(h, keyTypeOf));
    if (mode == OpenMode::ReadWrite) {
        // Custom and partial indexes are kept by their program, not by every change.
        const uint16_t own =
            flag::Partial | flag::Custom | flag::ChangesOnly | flag::Template | flag::MultiKey;
        if ((flags_ & own) || h[hdr::Custom] != 0)
            return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, path(),
                                 msg::indexFeatureMissing(tags_[0].name, msg::keptByItsProgram()));
    }
    return {};
}

// Key and page sizes.
Status NtxFile::readLayout(const char* h) {
    auto bad = [&](const std::string& problem) {
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(),
                             msg::indexHeaderBad(problem));
    };
    itemSize_ = bytes::le16(h + hdr::ItemSize);
    keySize_ = bytes::le16(h + hdr::KeySize);
    decimals_ = bytes::le16(h + hdr::Decimals);
    maxItems_ = bytes::le16(h + hdr::MaxItems);
    if (keySize_ == 0 || keySize_ > 256 || itemSize_ != keySize_ + 8)
        return bad(msg::indexKeyLength(keySize_));
    // The offsets of maxItems + 1 slots and the slots themselves fill at most one page.
    if (maxItems_ < 2 || 2 + (maxItems_ + 1) * (2 + size_t{itemSize_}) > PageSize)
        return bad(msg::indexItemsPerPage(maxItems_));
    // A page is refilled below half of what it holds; never more than half, or a merge of two
    // pages would not fit in one.
    halfPage_ = std::min<uint16_t>(bytes::le16(h + hdr::HalfPage), maxItems_ / 2);
    largeFile_ = flags_ & flag::LargeFile;
    sortByRecord_ = flags_ & flag::SortRecno;
    return {};
}

Status NtxFile::readTag(const char* h, const KeyTypeOf& keyTypeOf) {
    TagInfo tag;
    tag.keyExpression = storedText(h + hdr::KeyExpression, hdr::ExpressionSize);
    if (flags_ & flag::For)
        tag.forExpression = storedText(h + hdr::ForExpression, hdr::ExpressionSize);
    tag.name = storedText(h + hdr::TagName, hdr::TagNameSize);
    if (tag.name.empty()) {
        // Clipper stores no name: the tag is known by its file's base name.
        std::string base = path().substr(path().find_last_of('/') + 1);
        tag.name = base.substr(0, base.find_last_of('.'));
    }
    tag.keyLength = keySize_;
    tag.unique = h[hdr::Unique] != 0;
    tag.descending = h[hdr::Descending] != 0;
    if (keyTypeOf) {
        auto type = keyTypeOf(tag);
        if (!type)
            return type.status();
        tag.keyType = *type;
    } else {
        tag.keyType = decimals_ > 0 ? KeyType::Numeric : KeyType::Character;
    }
    tags_.push_back(tag);
    return {};
}

// The order of entries in the tree, which load order, searches and the walk's check all have to
// share. Descending flips only the key comparison: the record tie-break comes after the negation,
// so equal keys run by ascending record number in either direction. Without SortRecno, equal keys
// compare as 0 whatever their records.
int NtxFile::compare(std::string_view a, uint32_t ra, std::string_view b, uint32_t rb) const {
    int c = collation_.compare(a, b);
    if (tags_[0].descending)
        c = -c;
    if (c == 0 && sortByRecord_)
        c = ra < rb ? -1 : ra > rb ? 1 : 0;
    return c;
}

int NtxFile::order(std::string_view a, uint32_t ra, std::string_view b, uint32_t rb) const {
    const int c = compare(a, ra, b, rb);
    return c != 0 ? c : ra < rb ? -1 : ra > rb ? 1 : 0;
}

Status NtxFile::checkTag(size_t tag) const {
    if (tag != 0)
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(), msg::noSuchTag(tag));
    return {};
}

Result<NtxFile::Head> NtxFile::readHead(const PageBatch& batch) const {
    auto h = batch.read(0, hdr::Updated);
    if (!h)
        return h.status();
    Head head;
    head.version = bytes::le16(h->data() + hdr::Version);
    head.root = pageOffset(bytes::le32(h->data() + hdr::Root));
    head.nextFree = pageOffset(bytes::le32(h->data() + hdr::NextFree));
    auto size = batch.size();
    if (!size)
        return size.status();
    head.end = (*size + PageSize - 1) / PageSize * PageSize;
    return head;
}

// Where item `i` of a page is stored; item `count` holds only the rightmost child.
size_t slotOf(const char* page, size_t i) {
    return bytes::le16(page + 2 + 2 * i);
}

Status NtxFile::checkPage(const char* p, uint64_t offset) const {
    const uint16_t count = bytes::le16(p);
    if (count > maxItems_)
        return corrupt(offset, msg::pageItemCount(count));
    const size_t firstSlot = 2 + (size_t{maxItems_} + 1) * 2;
    for (size_t i = 0; i <= count; ++i) {
        const size_t at = slotOf(p, i);
        if (at < firstSlot || at + itemSize_ > PageSize)
            return corrupt(offset, msg::pageEntryOutside(i));
    }
    const bool leaf = bytes::le32(p + slotOf(p, count)) == 0;
    for (size_t i = 0; i < count; ++i)
        if ((bytes::le32(p + slotOf(p, i)) == 0) != leaf)
            return corrupt(offset, msg::pageLeafAndBranch());
    for (size_t i = 0; i < count; ++i)
        if (bytes::le32(p + slotOf(p, i) + 4) == 0)
            return corrupt(offset, msg::pageRecordZero());
    if (!collation_.knowsNational() && tags_[0].keyType == KeyType::Character)
        for (size_t i = 0; i < count; ++i)
            if (hasNationalByte(std::string_view(p + slotOf(p, i) + 8, keySize_)))
                return nationalOrderUnknown();
    return {};
}

Status NtxFile::readPage(const PageBatch& batch, uint64_t offset, std::string& page) const {
    if (offset < PageSize || offset % PageSize != 0)
        return corrupt(offset, msg::pageOffBoundary());
    DBF_TRY(batch.readInto(offset, PageSize, page));
    return checkPage(page.data(), offset);
}

Result<Node> NtxFile::load(const PageBatch& batch, uint64_t offset) const {
    std::string page;
    DBF_TRY(readPage(batch, offset, page));
    const char* p = page.data();
    const uint16_t count = bytes::le16(p);
    Node node;
    node.offset = offset;
    node.items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char* item = p + slotOf(p, i);
        node.items.push_back(
            {bytes::le32(item), bytes::le32(item + 4), std::string(item + 8, keySize_)});
    }
    node.last = bytes::le32(p + slotOf(p, count));
    return node;
}

// Lays the items out afresh in key order, whatever slot order the page had before. The node must
// hold at most maxItems_ items, since the slots are written without a check.
std::string NtxFile::serialize(const Node& node) const {
    std::string page(PageSize, '\0');
    char* p = page.data();
    const size_t firstSlot = 2 + (size_t{maxItems_} + 1) * 2;
    p[0] = static_cast<char>(node.items.size() & 0xFF);
    p[1] = static_cast<char>(node.items.size() >> 8);
    // Offsets are written for unused slots too. Even a page with no items needs the first one,
    // because release() keeps the free-list link in that slot and allocate() finds it through the
    // offset.
    for (size_t i = 0; i <= maxItems_; ++i) {
        const size_t at = firstSlot + i * itemSize_;
        p[2 + 2 * i] = static_cast<char>(at & 0xFF);
        p[3 + 2 * i] = static_cast<char>(at >> 8);
    }
    for (size_t i = 0; i < node.items.size(); ++i) {
        char* slot = p + firstSlot + i * itemSize_;
        bytes::putLe32(slot, node.items[i].child);
        bytes::putLe32(slot + 4, node.items[i].record);
        std::memcpy(slot + 8, node.items[i].key.data(), keySize_);
    }
    bytes::putLe32(p + firstSlot + node.items.size() * itemSize_, node.last);
    return page;
}

// Takes the first page of the free list, or else adds one at the end of the file. Only `head`
// records the change, so the list and the end move on for the next call within the same edit. A
// reused page keeps its old contents until the caller puts new ones.
Result<uint64_t> NtxFile::allocate(PageBatch& batch, Head& head) {
    if (head.nextFree != 0) {
        const uint64_t offset = head.nextFree;
        if (offset % PageSize != 0)
            return corrupt(offset, msg::pageOffBoundary());
        auto page = batch.read(offset, PageSize);
        if (!page)
            return page.status();
        const size_t at = bytes::le16(page->data() + 2);
        // The slot offset comes from the file, so it is checked before the 4-byte link is read
        // from there.
        if (at + 4 > PageSize)
            return corrupt(offset, msg::pageNotFree());
        head.nextFree = pageOffset(bytes::le32(page->data() + at));
        return offset;
    }
    const uint64_t end = head.end;
    head.end += PageSize;
    batch.put(end, std::string(PageSize, '\0'));
    return end;
}

// Pushes the page onto the front of the free list. The old front must go into the page before
// head.nextFree is replaced, or the rest of the list would be lost. An empty list gives a link of
// 0, which marks the end.
void NtxFile::release(PageBatch& batch, Head& head, uint64_t offset) {
    Node empty;
    empty.last = storedPage(head.nextFree); // the next free page, in the first slot
    batch.put(offset, serialize(empty));
    head.nextFree = offset;
}

// Puts back only the first 12 bytes, so sizes, expressions and the tag name stay as they are on
// disk. The counter is 16 bits wide and goes from 65535 to 0.
void NtxFile::putHead(PageBatch& batch, Head& head) const {
    auto h = batch.read(0, hdr::Updated);
    std::string bytesOut = h ? *h : std::string(hdr::Updated, '\0');
    ++head.version;
    bytesOut[hdr::Version] = static_cast<char>(head.version & 0xFF);
    bytesOut[hdr::Version + 1] = static_cast<char>(head.version >> 8);
    bytes::putLe32(bytesOut.data() + hdr::Root, storedPage(head.root));
    bytes::putLe32(bytesOut.data() + hdr::NextFree, storedPage(head.nextFree));
    batch.put(0, std::move(bytesOut));
}

// Returns the bytes of a two-page file, header and empty leaf. The root is stored as 1024, or as 1
// with the large-file flag. Expressions, sizes and flags carry over unchanged.
Result<std::string> NtxFile::emptyCopy() const {
    std::string bytesOut(PageSize, '\0');
    auto got = file_->readAt(0, bytesOut.data(), PageSize);
    if (!got)
        return got.status();
    // The header as it is, its root an empty leaf on the next page and no free pages.
    bytes::putLe32(bytesOut.data() + hdr::Root, storedPage(PageSize));
    bytes::putLe32(bytesOut.data() + hdr::NextFree, 0);
    return bytesOut + serialize(Node{});
}

// A walk's state: each level's page stays in its buffer while the pages below it are walked.
struct NtxFile::Walk {
    const PageBatch& reader;
    const std::function<bool(const KeyEntry&)>& visit;
    std::vector<bool> seen{}; // by page number
    std::vector<std::string> pages = std::vector<std::string>(MaxDepth + 1);
    size_t leafDepth = 0;
    bool stop = false, any = false;
    KeyEntry last{}; // the entry visited last
};

Status NtxFile::walkNode(Walk& w, uint64_t offset, size_t depth) const {
    if (depth > MaxDepth)
        return corrupt(offset, msg::treeTooDeep(MaxDepth));
    std::string& page = w.pages[depth];
    DBF_TRY(readPage(w.reader, offset, page));
    // A page that could be read lies within the file, which bounds the flags.
    const size_t number = offset / PageSize;
    if (number >= w.seen.size())
        w.seen.resize(number + 1);
    if (w.seen[number])
        return corrupt(offset, msg::pageTwiceInTree());
    w.seen[number] = true;
    const char* p = page.data();
    const uint16_t count = bytes::le16(p);
    if (bytes::le32(p + slotOf(p, count)) == 0) {
        if (w.leafDepth == 0)
            w.leafDepth = depth;
        else if (w.leafDepth != depth)
            return corrupt(offset, msg::leavesUneven());
    }
    for (size_t i = 0; i <= count && !w.stop; ++i) {
        const char* item = p + slotOf(p, i);
        if (const uint32_t child = bytes::le32(item); child != 0)
            DBF_TRY(walkNode(w, pageOffset(child), depth + 1));
        if (i == count || w.stop)
            break;
        const uint32_t record = bytes::le32(item + 4);
        const std::string_view key(item + 8, keySize_);
        if (w.any) {
            const int c = compare(w.last.key, w.last.record, key, record);
            if (c > 0 || (c == 0 && tags_[0].unique))
                return corrupt(offset, msg::keyOutOfOrder(record));
        }
        w.last.key.assign(key);
        w.last.record = record;
        w.any = true;
        if (!w.visit(w.last))
            w.stop = true;
    }
    return {};
}

Status NtxFile::walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const {
    DBF_TRY(checkTag(tag));
    PageBatch reader(*file_);
    auto head = readHead(reader);
    if (!head)
        return head.status();
    Walk w{.reader = reader, .visit = visit};
    return walkNode(w, head->root, 1);
}

Result<std::string> NtxFile::encodeKey(size_t tag, const KeyValue& value) const {
    std::string out;
    DBF_TRY(encodeKeyInto(tag, value, out));
    return out;
}

Status NtxFile::encodeKeyInto(size_t tag, const KeyValue& value, std::string& out) const {
    DBF_TRY(checkTag(tag));
    if (value.type != KeyType::Character) {
        out = encodedOther(value);
        return {};
    }
    if (!collation_.knowsNational() && hasNationalByte(value.bytes))
        return nationalOrderUnknown();
    out.assign(value.bytes, 0, std::min<size_t>(value.bytes.size(), keySize_));
    out.resize(keySize_, ' ');
    return {};
}

std::string NtxFile::encodedOther(const KeyValue& value) const {
    switch (value.type) {
    case KeyType::Character:
        break;
    case KeyType::Date:
        return fixedWidth(dtos(value.julianDay), keySize_);
    case KeyType::Logical:
        return fixedWidth(value.logical ? "T" : "F", keySize_);
    case KeyType::Numeric: {
        // STR() with leading blanks as zeros; a negative number's digits are turned
        // below '0' ('0' - d - 4) so that it sorts before every positive one.
        std::string text = strNumber(value.number, keySize_, decimals_);
        size_t i = 0;
        while (i < text.size() && text[i] == ' ')
            text[i++] = '0';
        if (i < text.size() && text[i] == '-') {
            text[i] = '0';
            for (char& c : text)
                if (c >= '0' && c <= '9')
                    c = static_cast<char>('0' - (c - '0') - 4);
        }
        return text;
    }
    }
    return std::string(keySize_, ' ');
}

// The way to the entry of `key` and `record`. This engine keeps equal keys by record number,
// as a freshly built index holds them, so one way down finds it; other programs put an edited
// record after its equal keys, so where that way misses, every equal key is looked at.
Result<bool> NtxFile::find(const PageBatch& batch, const Head& head, std::string_view key,
                           uint32_t record, std::vector<Step>& way) const {
    auto found = descend(batch, head.root, key, record, way);
    if (!found || *found || sortByRecord_)
        return found;
    way.clear();
    return scan(batch, head.root, key, record, way, 1);
}

Result<bool> NtxFile::descend(const PageBatch& batch, uint64_t offset, std::string_view key,
                              uint32_t record, std::vector<Step>& way) const {
    while (true) {
        if (way.size() >= MaxDepth)
            return corrupt(offset, msg::treeTooDeep(MaxDepth));
        auto node = load(batch, offset);
        if (!node)
            return node.status();
        // The first entry not before (key, record).
        const std::vector<Item>& items = node->items;
        size_t low = 0, high = items.size();
        while (low < high) {
            const size_t middle = (low + high) / 2;
            if (order(items[middle].key, items[middle].record, key, record) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        const bool hit = low < items.size() && items[low].record == record &&
                         collation_.compare(items[low].key, key) == 0;
        const uint32_t child = low < items.size() ? items[low].child : node->last;
        way.push_back({std::move(*node), low});
        if (hit)
            return true;
        if (child == 0)
            return false;
        offset = pageOffset(child);
    }
}

// Equal keys in any order: every subtree that can hold them.
Result<bool> NtxFile::scan(const PageBatch& batch, uint64_t offset, std::string_view key,
                           uint32_t record, std::vector<Step>& way, size_t depth) const {
    if (depth > MaxDepth)
        return corrupt(offset, msg::treeTooDeep(MaxDepth));
    auto node = load(batch, offset);
    if (!node)
        return node.status();
    way.push_back({std::move(*node), 0});
    const size_t level = way.size() - 1; // `way` grows below: no references into it
    // Equal keys may sit on either side of an equal interior key.
    for (size_t i = 0; i <= way[level].node.items.size(); ++i) {
        const Node& n = way[level].node;
        const int c =
            i < n.items.size() ? compare(key, record, n.items[i].key, n.items[i].record) : -1;
        if (c > 0)
            continue;
        const uint32_t child = i < n.items.size() ? n.items[i].child : n.last;
        way[level].slot = i;
        if (child != 0) {
            auto found = scan(batch, pageOffset(child), key, record, way, depth + 1);
            if (!found || *found)
                return found;
        }
        if (c < 0)
            break;
        if (way[level].node.items[i].record == record)
            return true;
    }
    way.pop_back();
    return false;
}

Status NtxFile::checkEdit(const EntryEdit& edit) const {
    DBF_TRY(checkTag(edit.tag));
    if (edit.insert && (edit.key.size() != keySize_ || edit.record == 0))
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(),
                             msg::keyLengthWrong(edit.key.size(), keySize_));
    return {};
}

Status NtxFile::applyEdit(PageBatch& batch, const EntryEdit& edit) {
    auto head = readHead(batch);
    if (!head)
        return head.status();
    const size_t puts = batch.puts();
    DBF_TRY(edit.insert ? insertEntry(batch, *head, edit.key, edit.record)
                        : removeEntry(batch, *head, edit.key, edit.record));
    if (batch.puts() != puts)
        putHead(batch, *head);
    return {};
}

// The entry beside the place `way` leads to that sorts as `key`, if any: in a tree in order, a
// key equal to one going in sits next to its place, in the leaf or in a page above it.
const Item* NtxFile::keyBeside(const std::vector<Step>& way, std::string_view key) const {
    for (const Step& step : way)
        for (size_t i = step.slot > 0 ? step.slot - 1 : 0;
             i <= step.slot && i < step.node.items.size(); ++i)
            if (collation_.compare(step.node.items[i].key, key) == 0)
                return &step.node.items[i];
    return nullptr;
}

// Down to the place of the key before every record of it.
Result<std::optional<uint32_t>> NtxFile::searchUnique(const PageBatch& reader, size_t,
                                                      std::string_view key) const {
    auto head = readHead(reader);
    if (!head)
        return head.status();
    std::vector<Step> way;
    auto found = descend(reader, head->root, key, 0, way);
    if (!found)
        return found.status();
    const Item* held = keyBeside(way, key);
    return held ? std::optional(held->record) : std::nullopt;
}

Status NtxFile::insertEntry(PageBatch& batch, Head& head, std::string_view key, uint32_t record) {
    // Down to the leaf, to the place of (key, record): equal keys by record number.
    std::vector<Step> way;
    auto found = descend(batch, head.root, key, record, way);
    if (!found)
        return found.status();
    if (*found || (tags_[0].unique && keyBeside(way, key)))
        return {}; // there already; a unique index keeps the first record of a key only

    const Item entry{0, record, std::string(key)};
    auto shifted = shiftToSibling(batch, way, entry);
    if (!shifted || *shifted)
        return shifted.status();
    const TreePages pages{batch,
                          maxItems_,
                          false,
                          [&]() { return allocate(batch, head); },
                          [&](const Node& n) { return serialize(n); },
                          [&](uint64_t offset) { return storedPage(offset); }};
    auto root = insertAlongWay(pages, way, entry);
    if (!root)
        return root.status();
    if (*root != 0)
        head.root = *root;
    return {};
}

// The page right (or left) of child `slot` of `parent`; `slot` has one there.
uint32_t sibling(const Node& parent, size_t slot, bool right) {
    if (!right)
        return parent.items[slot - 1].child;
    return slot + 1 < parent.items.size() ? parent.items[slot + 1].child : parent.last;
}

// Moves one entry from the page right of `separator` to the page left of it, or the other way.
void borrow(Node& left, Node& right, Item& separator, bool fromRight) {
    Item down = separator;
    down.child = left.last;
    Item up;
    if (fromRight) {
        left.items.push_back(down);
        left.last = right.items.front().child;
        up = right.items.front();
        right.items.erase(right.items.begin());
    } else {
        right.items.insert(right.items.begin(), down);
        up = left.items.back();
        left.items.pop_back();
        left.last = up.child;
    }
    up.child = separator.child;
    separator = up;
}

// A full leaf passes one entry through its parent to a sibling leaf with room, as other
// writers of the format balance too: the three pages a split would write, and no two half
// pages that the next removal merges again (an edit that comes back would split and merge the
// same pages on every post).
Result<bool> NtxFile::shiftToSibling(PageBatch& batch, std::vector<Step>& way, const Item& entry) {
    Step& at = way.back();
    if (way.size() < 2 || at.node.items.size() < maxItems_)
        return false;
    Node& parent = way[way.size() - 2].node;
    const size_t slot = way[way.size() - 2].slot;
    for (const bool withRight : {true, false}) {
        if (withRight ? slot >= parent.items.size() : slot == 0)
            continue;
        auto other = load(batch, pageOffset(sibling(parent, slot, withRight)));
        if (!other)
            return other.status();
        if (!other->leaf() || other->items.size() >= maxItems_)
            continue;
        at.node.items.insert(at.node.items.begin() + static_cast<std::ptrdiff_t>(at.slot), entry);
        Node& left = withRight ? at.node : *other;
        Node& right = withRight ? *other : at.node;
        borrow(left, right, parent.items[withRight ? slot : slot - 1], !withRight);
        batch.put(left.offset, serialize(left));
        batch.put(right.offset, serialize(right));
        batch.put(parent.offset, serialize(parent));
        return true;
    }
    return false;
}

Status NtxFile::rebalance(PageBatch& batch, Head& head, std::vector<Step>& way) {
    for (size_t level = way.size() - 1; level > 0; --level) {
        if (way[level].node.items.size() >= halfPage_)
            return {};
        auto merged = refill(batch, head, way, level);
        if (!merged)
            return merged.status();
        if (!*merged)
            return {};
    }
    Node& root = way[0].node;
    if (root.items.empty() && !root.leaf()) {
        head.root = pageOffset(root.last);
        release(batch, head, root.offset);
    }
    return {};
}

// Refills the page at `level` of `way` from a sibling: one entry borrowed through the parent
// when the sibling can spare it (false), else the two merged (true: the parent has one less).
Result<bool> NtxFile::refill(PageBatch& batch, Head& head, std::vector<Step>& way, size_t level) {
    Node& node = way[level].node;
    Node& parent = way[level - 1].node;
    const size_t slot = way[level - 1].slot; // node is child `slot` of parent
    // Prefer the right sibling; the last child has only a left one.
    const bool withRight = slot < parent.items.size();
    const size_t sep = withRight ? slot : slot - 1;
    auto other = load(batch, pageOffset(sibling(parent, slot, withRight)));
    if (!other)
        return other.status();
    Node& left = withRight ? node : *other;
    Node& right = withRight ? *other : node;
    if (other->items.size() <= halfPage_) {
        merge(batch, head, left, right, parent, sep);
        return true;
    }
    borrow(left, right, parent.items[sep], withRight);
    batch.put(left.offset, serialize(left));
    batch.put(right.offset, serialize(right));
    batch.put(parent.offset, serialize(parent));
    return false;
}

// Merges right into left with the separator between them; the right page is freed.
void NtxFile::merge(PageBatch& batch, Head& head, Node& left, Node& right, Node& parent,
                    size_t sep) {
    Item separator = parent.items[sep];
    separator.child = left.last;
    left.items.push_back(separator);
    left.items.insert(left.items.end(), right.items.begin(), right.items.end());
    left.last = right.last;
    batch.put(left.offset, serialize(left));
    release(batch, head, right.offset);
    parent.items.erase(parent.items.begin() + static_cast<std::ptrdiff_t>(sep));
    if (sep < parent.items.size())
        parent.items[sep].child = storedPage(left.offset);
    else
        parent.last = storedPage(left.offset);
    batch.put(parent.offset, serialize(parent));
}

Status NtxFile::removeEntry(PageBatch& batch, Head& head, std::string_view key, uint32_t record) {
    std::vector<Step> way;
    auto found = find(batch, head, key, record, way);
    if (!found)
        return found.status();
    if (!*found) {
        if (tags_[0].unique)
            return {}; // the record shared its key with an earlier one and was never in
        return Status::error(ErrorKind::NotFound, code::KeyNotInIndex, path(),
                             msg::keyNotInIndex(record));
    }
    Step& at = way.back();
    if (at.node.leaf()) {
        at.node.items.erase(at.node.items.begin() + static_cast<std::ptrdiff_t>(at.slot));
        batch.put(at.node.offset, serialize(at.node));
    } else {
        // An interior entry gives way to the greatest entry of its left subtree.
        const size_t holder = way.size() - 1;
        uint64_t offset = pageOffset(at.node.items[at.slot].child);
        while (true) {
            if (way.size() > MaxDepth)
                return corrupt(offset, msg::treeTooDeep(MaxDepth));
            auto node = load(batch, offset);
            if (!node)
                return node.status();
            const bool leaf = node->leaf();
            const size_t slot = node->items.size();
            way.push_back({std::move(*node), slot});
            if (leaf)
                break;
            offset = pageOffset(way.back().node.last);
        }
        Node& leaf = way.back().node;
        if (leaf.items.empty())
            return corrupt(leaf.offset, msg::pageEmptyLeaf());
        Item& target = way[holder].node.items[way[holder].slot];
        target.record = leaf.items.back().record;
        target.key = leaf.items.back().key;
        leaf.items.pop_back();
        way.back().slot = leaf.items.size();
        batch.put(way[holder].node.offset, serialize(way[holder].node));
        batch.put(leaf.offset, serialize(leaf));
    }
    DBF_TRY(rebalance(batch, head, way));
    return {};
}

} // namespace

// Opens the file and hands it to the index object, which owns it from then on. If the header is
// refused, the object and its file are released on return and the caller gets only the status.
Result<std::unique_ptr<IndexFile>> openNtx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const Collation& collation, const KeyTypeOf& keyTypeOf) {
    auto file = fs.open(path, mode);
    if (!file)
        return file.status();
    auto ntx = std::make_unique<NtxFile>(std::move(*file), collation);
    DBF_TRY(ntx->readHeader(mode, keyTypeOf));
    return std::unique_ptr<IndexFile>(std::move(ntx));
}

} // namespace dbf::index
