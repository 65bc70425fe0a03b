#include "NdxFile.h"

#include <cstring>
#include <set>

#include "dbf/Bytes.h"
#include "dbf/ErrorCodes.h"
#include "dbf/Messages.h"
#include "dbf/index/KeyText.h"
#include "dbf/index/PageBatch.h"
#include "dbf/index/TreeEdit.h"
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
using Step = TreeStep;

constexpr size_t BlockSize = 512;
constexpr size_t MaxDepth = 32;
constexpr uint64_t LockByte = 0xEFFFFFFE;  // the dBASE scheme's index lock

namespace hdr {
constexpr size_t Root = 0, Blocks = 4, KeyLength = 12, KeysPerBlock = 14, KeyType = 16,
                 EntrySize = 18, Counter = 20, Unique = 23, KeyExpression = 24, Updated = 24;
}  // namespace hdr

class NdxFile final : public IndexFile {
public:
    NdxFile(std::unique_ptr<File> file, const Collation& collation)
        : file_(std::move(file)), collation_(collation) {}

    Status readHeader();

    const std::string& path() const override { return file_->path(); }
    const std::vector<TagInfo>& tags() const override { return tags_; }
    Status walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const override;
    Result<std::string> encodeKey(size_t tag, const KeyValue& value) const override;
    Status insert(size_t tag, std::string_view key, uint32_t record) override;
    Status remove(size_t tag, std::string_view key, uint32_t record) override;

private:
    struct Head {
        uint32_t root = 0;
        uint32_t blocks = 0;
    };
    struct Walk;

    Status corrupt(uint64_t block, const std::string& problem) const {
        return Status::error(ErrorKind::Corrupt, code::BadIndex, path(),
                             msg::indexPageBad(block * BlockSize, problem));
    }
    int compare(std::string_view a, std::string_view b) const;
    Status checkTag(size_t tag) const;

    Result<Head> readHead(const PageBatch& batch) const;
    Result<Node> load(const PageBatch& batch, uint32_t block, const Head& head) const;
    std::string serialize(const Node& node) const;
    // Keys of the subtree lie between `lower` and `upper` (the keys its parent holds), where given.
    Status walkNode(Walk& w, uint32_t block, size_t depth, const std::string* lower,
                    const std::string* upper) const;
    // The way to the entry of `key` and `record` (any record for 0); false when it is missing.
    Result<bool> find(const PageBatch& batch, const Head& head, uint32_t block,
                      std::string_view key, uint32_t record, std::vector<Step>& way) const;

    Status change(const std::function<Status(PageBatch&, Head&)>& edit);
    Status insertEntry(PageBatch& batch, Head& head, std::string_view key, uint32_t record);
    Status removeEntry(PageBatch& batch, Head& head, std::string_view key, uint32_t record);

    std::unique_ptr<File> file_;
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
    return Head{bytes::le32(h->data() + hdr::Root), bytes::le32(h->data() + hdr::Blocks)};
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

struct NdxFile::Walk {
    const std::function<bool(const KeyEntry&)>& visit;
    Head head;
    PageBatch reader;
    std::set<uint32_t> seen;
    size_t leafDepth = 0;
    bool stop = false;
    bool any = false;
    KeyEntry previous;
};

Status NdxFile::walkNode(Walk& w, uint32_t block, size_t depth, const std::string* lower,
                         const std::string* upper) const {
    if (depth > MaxDepth)
        return corrupt(block, msg::treeTooDeep(MaxDepth));
    if (!w.seen.insert(block).second)
        return corrupt(block, msg::pageTwiceInTree());
    auto node = load(w.reader, block, w.head);
    if (!node)
        return node.status();
    if (node->leaf()) {
        if (w.leafDepth == 0)
            w.leafDepth = depth;
        else if (w.leafDepth != depth)
            return corrupt(block, msg::leavesUneven());
        for (const Item& item : node->items) {
            // Keys rise, and stay within what the parents hold for this block.
            if ((w.any && (compare(w.previous.key, item.key) > 0 ||
                           (tags_[0].unique && compare(w.previous.key, item.key) == 0))) ||
                (upper && compare(item.key, *upper) > 0) ||
                (lower && compare(item.key, *lower) < 0))
                return corrupt(block, msg::keyOutOfOrder(item.record));
            w.previous = {item.key, item.record};
            w.any = true;
            if (!w.visit(w.previous)) {
                w.stop = true;
                return {};
            }
        }
        return {};
    }
    for (size_t i = 0; i <= node->items.size() && !w.stop; ++i) {
        const bool last = i == node->items.size();
        DBF_TRY(walkNode(w, last ? node->last : node->items[i].child, depth + 1,
                         i == 0 ? lower : &node->items[i - 1].key,
                         last ? upper : &node->items[i].key));
    }
    return {};
}

Status NdxFile::walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const {
    DBF_TRY(checkTag(tag));
    Walk w{visit, {}, PageBatch(*file_), {}, 0, false, false, {}};
    auto head = readHead(w.reader);
    if (!head)
        return head.status();
    w.head = *head;
    return walkNode(w, head->root, 1, nullptr, nullptr);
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

Result<bool> NdxFile::find(const PageBatch& batch, const Head& head, uint32_t block,
                           std::string_view key, uint32_t record, std::vector<Step>& way) const {
    if (way.size() >= MaxDepth)
        return corrupt(block, msg::treeTooDeep(MaxDepth));
    auto node = load(batch, block, head);
    if (!node)
        return node.status();
    way.push_back({std::move(*node), 0});
    const size_t level = way.size() - 1;  // `way` grows below: no references into it
    const size_t count = way[level].node.items.size();
    if (way[level].node.leaf()) {
        for (size_t i = 0; i < count; ++i) {
            const Item& item = way[level].node.items[i];
            const int c = compare(key, item.key);
            if (c < 0)
                break;
            if (c == 0 && (record == 0 || item.record == record)) {
                way[level].slot = i;
                return true;
            }
        }
    } else {
        // Equal keys may run on over several children: every child whose greatest key is not
        // below `key`, up to the first whose greatest key is above it.
        for (size_t i = 0; i <= count; ++i) {
            const int c = i < count ? compare(key, way[level].node.items[i].key) : -1;
            if (c > 0)
                continue;
            way[level].slot = i;
            const uint32_t child =
                i < count ? way[level].node.items[i].child : way[level].node.last;
            auto found = find(batch, head, child, key, record, way);
            if (!found || *found)
                return found;
            if (c < 0)
                break;
        }
    }
    way.pop_back();
    return false;
}

Status NdxFile::change(const std::function<Status(PageBatch&, Head&)>& edit) {
    auto lock = IndexLock::take(*file_, LockByte);
    if (!lock)
        return lock.status();
    PageBatch batch(*file_);
    auto head = readHead(batch);
    if (!head)
        return head.status();
    DBF_TRY(edit(batch, *head));
    if (batch.empty())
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
    return batch.write();
}

Status NdxFile::insert(size_t tag, std::string_view key, uint32_t record) {
    DBF_TRY(checkTag(tag));
    if (key.size() != keyLength_ || record == 0)
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(),
                             msg::keyLengthWrong(key.size(), keyLength_));
    return change(
        [&](PageBatch& batch, Head& head) { return insertEntry(batch, head, key, record); });
}

Status NdxFile::insertEntry(PageBatch& batch, Head& head, std::string_view key, uint32_t record) {
    if (tags_[0].unique) {
        std::vector<Step> other;
        auto found = find(batch, head, head.root, key, 0, other);
        if (!found || *found)
            return found.status();  // a unique index keeps the first record of a key only
    }
    // Down to the leaf, past every equal key: a new duplicate goes after the old ones. The
    // greatest keys in the interior need no change: the way down passes only greater ones.
    std::vector<Step> way;
    uint32_t block = head.root;
    while (true) {
        if (way.size() >= MaxDepth)
            return corrupt(block, msg::treeTooDeep(MaxDepth));
        auto node = load(batch, block, head);
        if (!node)
            return node.status();
        size_t slot = 0;
        while (slot < node->items.size()) {
            if (compare(key, node->items[slot].key) < 0)
                break;
            ++slot;
        }
        const bool leaf = node->leaf();
        const uint32_t child = slot < node->items.size() ? node->items[slot].child : node->last;
        way.push_back({std::move(*node), slot});
        if (leaf)
            break;
        block = child;
    }
    const TreePages pages{
        batch,
        keysPerBlock_,
        true,
        [&]() -> Result<uint64_t> { return uint64_t{head.blocks++} * BlockSize; },
        [&](const Node& n) { return serialize(n); },
        [](uint64_t offset) { return static_cast<uint32_t>(offset / BlockSize); }};
    auto root = insertAlongWay(pages, way, {0, record, std::string(key)});
    if (!root)
        return root.status();
    if (*root != 0)
        head.root = static_cast<uint32_t>(*root / BlockSize);
    return {};
}

Status NdxFile::remove(size_t tag, std::string_view key, uint32_t record) {
    DBF_TRY(checkTag(tag));
    return change(
        [&](PageBatch& batch, Head& head) { return removeEntry(batch, head, key, record); });
}

Status NdxFile::removeEntry(PageBatch& batch, Head& head, std::string_view key, uint32_t record) {
    std::vector<Step> way;
    auto found = find(batch, head, head.root, key, record, way);
    if (!found)
        return found.status();
    if (!*found) {
        if (tags_[0].unique)
            return {};  // the record shared its key with an earlier one and was never in
        return Status::error(ErrorKind::NotFound, code::KeyNotInIndex, path(),
                             msg::keyNotInIndex(record));
    }
    Node& leaf = way.back().node;
    leaf.items.erase(leaf.items.begin() + static_cast<std::ptrdiff_t>(way.back().slot));
    batch.put(leaf.offset, serialize(leaf));
    // An emptied block leaves its parent, and a parent left without children leaves its own.
    for (size_t level = way.size() - 1; level > 0; --level) {
        const Node& node = way[level].node;
        if (!node.items.empty() || node.last != 0)
            break;
        Node& parent = way[level - 1].node;
        const size_t slot = way[level - 1].slot;
        if (slot < parent.items.size()) {
            parent.items.erase(parent.items.begin() + static_cast<std::ptrdiff_t>(slot));
        } else if (!parent.items.empty()) {
            parent.last = parent.items.back().child;
            parent.items.pop_back();
        } else {
            parent.last = 0;
        }
        batch.put(parent.offset, serialize(parent));
    }
    // A root left with one child hands the tree to it.
    Node& root = way[0].node;
    while (root.items.empty() && root.last != 0) {
        head.root = root.last;
        auto next = load(batch, head.root, head);
        if (!next)
            return next.status();
        root = std::move(*next);
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<IndexFile>> openNdx(FileSystem& fs, const std::string& path, OpenMode mode,
                                           const Collation& collation) {
    auto file = fs.open(path, mode);
    if (!file)
        return file.status();
    auto ndx = std::make_unique<NdxFile>(std::move(*file), collation);
    DBF_TRY(ndx->readHeader());
    return std::unique_ptr<IndexFile>(std::move(ndx));
}

}  // namespace dbf::index
