// SPDX-License-Identifier: MIT
#include "FoxIndexFile.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "dbf/Bytes.h"
#include "dbf/ErrorCodes.h"
#include "dbf/Messages.h"
#include "dbf/index/PageBatch.h"

namespace dbf::index {

// Layouts, checked on files written by Harbour's DBFCDX and on Visual FoxPro .cdx files.
// Every page is 512 bytes at an offset that is a multiple of 512; 0xFFFFFFFF means "none".
//
// Tag header (a .cdx's file header, each of its tags, a compact .idx), 1024 bytes:
//   0 root page LE32 | 4 free-page list LE32, 0 or 0xFFFFFFFF when empty (file header only)
//   8 change counter BE32 (file header only; raised by one on every change)
//   12 key length LE16 | 14 options: 01 unique, 04 candidate, 08 FOR, 20 compact, 40 compound
//   | 15 signature | 16 header length LE16, 18 page length LE16 and 20 "RCHB" where Harbour
//   wrote the file; Visual FoxPro keeps five LE32 counts of its own at 16..35 instead (16 keys,
//   20 distinct keys, the others unknown), which no other program reads | 24 (Harbour) or 36
//   (others) ..501 zero in machine order; Harbour's 499 = 1 says keys were upper-cased
//   502 LE16 1 = descending (keys are stored ascending all the same)
//   504/506 FOR expression position/length, 508/510 key expression position/length (LE16,
//   into the pool at 512; the lengths count the closing NUL)
// Non-compact .idx header, 512 bytes: 0 root, 4 free list, 8 end of file (LE32), 12 key length,
//   14 options, 15 signature, 16 key expression (220 bytes), 236 FOR expression (NUL-ended).
// Node: 0 attributes LE16 (1 root, 2 leaf) | 2 key count LE16 | 4 left, 8 right sibling LE32
//   compact interior, 12..: key, record BE32, child BE32; the key is its child's last key
//   non-compact, 12..: key, then the child (interior) or the record (leaf) BE32
//   compact leaf: 12 free bytes LE16 | 14 record mask LE32 | 18 duplicate mask | 19 trailing
//     mask | 20 record bits | 21 duplicate bits | 22 trailing bits | 23 bytes per entry;
//     from 24 the entries (record, then duplicate count, then trailing count, packed LE),
//     from the page's end backwards the keys without the bytes shared with the key before
//     and without their trailing blanks (character keys) or zero bytes (all others)
// Free page: 0 next free page LE32, the rest zero.
namespace {

constexpr uint32_t kPage = 512;
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr size_t kTagHeaderSize = 1024;
constexpr size_t kNodeHeader = 12;
constexpr size_t kLeafHeader = 24;
constexpr size_t kLeafPool = kPage - kLeafHeader;
constexpr size_t kMaxKeyLength = 240;
constexpr unsigned kMaxDepth = 32;
constexpr uint16_t kNumberKey = 8;  // a double, its bits turned so that bytes sort
constexpr uint16_t kIntegerKey = 4; // a Visual FoxPro integer, its sign bit turned
constexpr uint16_t kRootFlag = 1;
constexpr uint16_t kLeafFlag = 2;
// Visual FoxPro sets this beside the others on its pages; kept as found.
constexpr uint16_t kFoxFlag = 4;
constexpr uint8_t kUnique = 0x01;
constexpr uint8_t kCandidate = 0x04;
constexpr size_t kHarbourCollationFrom = 24;
constexpr size_t kFoxCollationFrom = 36; // after Visual FoxPro's counts
constexpr size_t kPageLengthOffset = 18;
constexpr size_t kWriterOffset = 20;
constexpr char kHarbourMark[] = "RCHB";
constexpr size_t kCollationTo = 502;
constexpr size_t kDescendingOffset = 502;
constexpr size_t kPlainKeyExpression = 16;
constexpr size_t kPlainForExpression = 236;
constexpr size_t kPlainExpressionLength = 220;
// The index lock of FoxPro's scheme, which Harbour's DBFCDX takes exclusively to update.
constexpr uint64_t kLockOffset = 0x7FFFFFFE;
constexpr auto kLockPatience = std::chrono::milliseconds(1000);

// A page in decoded form. In an interior node entries and children run in parallel: entries[i] is
// the greatest entry below children[i], so what inserts or erases in one vector must do the same
// in the other. In a leaf children stays empty.
struct Node {
    uint32_t page = 0;
    bool root = false;
    bool leaf = false;
    uint16_t otherFlags = 0;
    uint32_t left = kNone;
    uint32_t right = kNone;
    std::vector<KeyEntry> entries;  // interior: the last entry of each child
    std::vector<uint32_t> children; // interior only
};

// What decoding and encoding the nodes of one tag need to know.
struct Shape {
    bool compact = true;
    size_t keyLength = 0;
    char trail = ' ';
    std::string tag;
    // The order of the keys' bytes. None: Harbour's order of a code page the engine does not
    // know, in which keys with bytes from 0x80 on (umlauts) cannot be placed, nor keys beside
    // them.
    const Collation* order = &Collation::machine();
};

Status codePageOrderStatus(const std::string& file, const std::string& tag) {
    return Status::error(ErrorKind::NotSupported, code::IndexNotMaintainable, file,
                         msg::indexCodePageOrder(tag));
}

Status corrupt(const std::string& file, std::string detail) {
    return Status::error(ErrorKind::Corrupt, code::BadIndex, file, std::move(detail));
}

// Cuts at the first NUL before stripping blanks, so padding after the NUL is dropped and blanks
// just before it go too. Leading blanks stay.
std::string trimmed(std::string s) {
    size_t end = s.find('\0');
    if (end != std::string::npos)
        s.resize(end);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

uint64_t mask(unsigned bits) {
    // Shifting a 64-bit value by 64 is undefined in C++, hence the separate case. mask(4) is 0x0F.
    return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

uint64_t word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The zero bits of a word loaded from memory before its first (last) set bit in address order.
int firstInMemory(uint64_t w) {
    return std::endian::native == std::endian::little ? std::countr_zero(w) : std::countl_zero(w);
}
int lastInMemory(uint64_t w) {
    return std::endian::native == std::endian::little ? std::countl_zero(w) : std::countr_zero(w);
}

// Eight bytes at a time: every change measures its leaves' keys several times.
size_t commonPrefix(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (uint64_t x = word(a.data() + i) ^ word(b.data() + i))
            return i + static_cast<size_t>(firstInMemory(x)) / 8;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

size_t trailing(const std::string& key, char trail) {
    const uint64_t trails = 0x0101010101010101ull * static_cast<uint8_t>(trail);
    size_t n = 0;
    for (; n + 8 <= key.size(); n += 8)
        if (uint64_t x = word(key.data() + key.size() - n - 8) ^ trails)
            return n + static_cast<size_t>(lastInMemory(x)) / 8;
    while (n < key.size() && key[key.size() - 1 - n] == trail)
        ++n;
    return n;
}

int compareKeys(std::string_view a, std::string_view b, const Shape& shape) {
    const int c =
        shape.order && !shape.order->isMachine() ? shape.order->compare(a, b) : a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Order of entries: keys, then record number. Non-compact interior entries carry no record,
// so there `withRecord` is false.
int compare(const KeyEntry& a, const KeyEntry& b, const Shape& shape, bool withRecord) {
    const int c = compareKeys(a.key, b.key, shape);
    if (c != 0 || !withRecord)
        return c;
    return a.record < b.record ? -1 : (a.record > b.record ? 1 : 0);
}

// Into `node`, whose entries' buffers are kept: a walk decodes every page of a tag.
Status decodeLeaf(const char* p, Node& node, size_t count, const Shape& shape,
                  const std::function<Status(std::string)>& bad) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    unsigned recBits = u[20], dupBits = u[21], trailBits = u[22], bytes = u[23];
    if (bytes == 0 || bytes > 8 || recBits == 0 || recBits > 32 || dupBits > 8 || trailBits > 8 ||
        recBits + dupBits + trailBits > bytes * 8u || count * bytes > kLeafPool)
        return bad(msg::indexLeafPackingBad());
    size_t keyEnd = kPage;
    size_t stored = 0;
    node.entries.resize(count);
    for (size_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        for (unsigned b = 0; b < bytes; ++b)
            v |= uint64_t{u[kLeafHeader + i * bytes + b]} << (8 * b);
        auto record = static_cast<uint32_t>(v & mask(recBits));
        size_t dup = (v >> recBits) & mask(dupBits);
        size_t trail = (v >> (recBits + dupBits)) & mask(trailBits);
        if (dup + trail > shape.keyLength || (i == 0 && dup != 0))
            return bad(msg::indexLeafPackingBad());
        size_t own = shape.keyLength - dup - trail;
        if (keyEnd < kLeafHeader + count * bytes + own)
            return bad(msg::indexLeafPackingBad());
        keyEnd -= own;
        stored += own;
        std::string& key = node.entries[i].key;
        key.reserve(shape.keyLength);
        if (dup > 0) // the key before is as long as every key
            key.assign(node.entries[i - 1].key, 0, dup);
        else
            key.clear();
        key.append(p + keyEnd, own);
        key.append(trail, shape.trail);
        node.entries[i].record = record;
    }
    unsigned actual = static_cast<unsigned>(kLeafPool - count * bytes - stored);
    unsigned stated = bytes::le16(p + 12);
    if (stated != actual)
        return bad(msg::indexLeafFreeSpaceBad(stated, actual));
    return {};
}

// Decodes the page at `page` into `node`, its buffers kept; fails with Corrupt naming the page.
Status decodeNode(const std::string& file, const char* p, uint32_t page, const Shape& shape,
                  Node& node) {
    auto bad = [&](std::string problem) {
        return corrupt(file, msg::indexPage(shape.tag, page, problem));
    };
    uint16_t attributes = bytes::le16(p);
    if (attributes > (kRootFlag | kLeafFlag | kFoxFlag))
        return bad(msg::indexNodeTypeBad(attributes));
    node.page = page;
    node.root = attributes & kRootFlag;
    node.leaf = attributes & kLeafFlag;
    node.otherFlags = attributes & kFoxFlag;
    node.left = bytes::le32(p + 4);
    node.right = bytes::le32(p + 8);
    size_t count = bytes::le16(p + 2);
    node.children.clear();
    if (node.leaf && shape.compact)
        return decodeLeaf(p, node, count, shape, bad);
    bool withRecord = shape.compact;
    size_t entry = shape.keyLength + (withRecord ? 8 : 4);
    if (count * entry > kPage - kNodeHeader)
        return bad(msg::indexKeyCountBad(static_cast<unsigned>(count)));
    node.entries.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const char* e = p + kNodeHeader + i * entry;
        KeyEntry& k = node.entries[i];
        k.key.assign(e, shape.keyLength);
        k.record = withRecord ? bytes::be32(e + shape.keyLength) : 0;
        uint32_t pointer = bytes::be32(e + entry - 4);
        if (node.leaf) {
            k.record = pointer;
        } else {
            node.children.push_back(pointer);
        }
    }
    return {};
}

void putLe16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

// Entries of fixed width after the node header: interior nodes, and leaves of a non-compact
// .idx. Returns the bytes they take, nothing when they do not fit; without `p`, only measures.
std::optional<size_t> encodePlainEntries(const Node& node, const Shape& shape, char* p) {
    bool withRecord = shape.compact;
    size_t entry = shape.keyLength + (withRecord ? 8 : 4);
    const size_t use = node.entries.size() * entry;
    if (use > kPage - kNodeHeader)
        return std::nullopt;
    if (!p)
        return use;
    for (size_t i = 0; i < node.entries.size(); ++i) {
        char* e = p + kNodeHeader + i * entry;
        std::memcpy(e, node.entries[i].key.data(), shape.keyLength);
        if (withRecord)
            bytes::putBe32(e + shape.keyLength, node.entries[i].record);
        bytes::putBe32(e + entry - 4, node.leaf ? node.entries[i].record : node.children[i]);
    }
    return use;
}

// A compact leaf: bit-packed record numbers with duplicate and trailing counts, the keys'
// own bytes from the page's end. Returns the bytes they take of the page's pool, nothing when
// they do not fit; without `p`, only measures, as each change does for every node it changes.
std::optional<size_t> encodeCompactLeaf(const Node& node, const Shape& shape, char* p) {
    // As the writers seen do: counts wide enough for the key length, the record number
    // taking the rest of whole bytes.
    unsigned countBits = static_cast<unsigned>(std::bit_width(shape.keyLength));
    uint32_t maxRecord = 1;
    for (const KeyEntry& e : node.entries)
        maxRecord = std::max(maxRecord, e.record);
    unsigned bytes = (static_cast<unsigned>(std::bit_width(maxRecord)) + 2 * countBits + 7) / 8;
    unsigned recBits = std::min(32u, bytes * 8 - 2 * countBits);
    size_t keyEnd = kPage;
    const std::string* previous = nullptr;
    for (size_t i = 0; i < node.entries.size(); ++i) {
        const std::string& key = node.entries[i].key;
        size_t trail = trailing(key, shape.trail);
        size_t dup = previous ? std::min(commonPrefix(*previous, key), key.size() - trail) : 0;
        size_t own = key.size() - dup - trail;
        if (keyEnd < kLeafHeader + (i + 1) * bytes + own)
            return std::nullopt;
        keyEnd -= own;
        previous = &key;
        if (!p)
            continue;
        std::memcpy(p + keyEnd, key.data() + dup, own);
        uint64_t v = node.entries[i].record | (uint64_t{dup} << recBits) |
                     (uint64_t{trail} << (recBits + countBits));
        for (unsigned b = 0; b < bytes; ++b)
            p[kLeafHeader + i * bytes + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    const size_t use = kPage - keyEnd + node.entries.size() * bytes;
    if (!p)
        return use;
    putLe16(p + 12, static_cast<uint16_t>(kLeafPool - use));
    bytes::putLe32(p + 14, static_cast<uint32_t>(mask(recBits)));
    p[18] = static_cast<char>(mask(countBits));
    p[19] = static_cast<char>(mask(countBits));
    p[20] = static_cast<char>(recBits);
    p[21] = static_cast<char>(countBits);
    p[22] = static_cast<char>(countBits);
    p[23] = static_cast<char>(bytes);
    return use;
}

// The entries of `node` encoded into page `p` (or only measured, for a null `p`): the bytes
// of the page's room they take; nothing when they need more.
std::optional<size_t> encodeEntries(const Node& node, const Shape& shape, char* p) {
    return node.leaf && shape.compact ? encodeCompactLeaf(node, shape, p)
                                      : encodePlainEntries(node, shape, p);
}

// The bytes of a page's room for entries that `node` takes; nothing when it needs more.
std::optional<size_t> pageUse(const Node& node, const Shape& shape) {
    return encodeEntries(node, shape, nullptr);
}

size_t pageRoom(const Node& node, const Shape& shape) {
    return node.leaf && shape.compact ? kLeafPool : kPage - kNodeHeader;
}

// The page bytes of `node`, or nothing when its entries do not fit into one page.
std::optional<std::string> encodeNode(const Node& node, const Shape& shape) {
    std::string page(kPage, '\0');
    char* p = page.data();
    putLe16(p, static_cast<uint16_t>((node.root ? kRootFlag : 0) | (node.leaf ? kLeafFlag : 0) |
                                     node.otherFlags));
    putLe16(p + 2, static_cast<uint16_t>(node.entries.size()));
    bytes::putLe32(p + 4, node.left);
    bytes::putLe32(p + 8, node.right);
    if (!encodeEntries(node, shape, p))
        return std::nullopt;
    return page;
}

// Only character keys sort by a code page; all others by their bytes.
Shape shapeOf(const FoxIndexFile::Tag& tag, bool compact, const Collation* characterOrder) {
    bool character = tag.info.keyType == KeyType::Character;
    return Shape{compact, tag.info.keyLength, character ? ' ' : '\0', tag.info.name,
                 character ? characterOrder : &Collation::machine()};
}

Result<std::string> readBytes(File& file, uint64_t offset, size_t len) {
    std::string bytes(len, '\0');
    Result<size_t> n = file.readAt(offset, bytes.data(), len);
    if (!n)
        return n.status();
    // A short read counts as corruption, not as an I/O failure. readTags() uses that difference to
    // name the tag header concerned.
    if (*n < len)
        return corrupt(file.path(), msg::indexHeaderTruncated());
    return bytes;
}

// Reads and checks the node at `page` of a tag of `file` through `pages` (a change's batch, or a
// reader of the file as it is) into `node`, the buffers of `bytes` and `node` kept.
Status readNodeInto(const PageBatch& pages, const std::string& file, uint32_t page,
                    const Shape& shape, std::string& bytes, Node& node) {
    auto outside = [&] {
        return corrupt(file, msg::indexPage(shape.tag, page, msg::indexPageOutside()));
    };
    if (page == kNone || page % kPage != 0 || page == 0)
        return outside();
    if (Status s = pages.readInto(page, kPage, bytes); !s.ok())
        return s.kind() == ErrorKind::Corrupt ? outside() : s;
    return decodeNode(file, bytes.data(), page, shape, node);
}

Result<Node> readNode(const PageBatch& pages, const std::string& file, uint32_t page,
                      const Shape& shape) {
    std::string bytes;
    Node node;
    DBF_TRY(readNodeInto(pages, file, page, shape, bytes, node));
    return node;
}

Result<Node> readNode(File& file, uint32_t page, const Shape& shape) {
    return readNode(PageBatch(file), file.path(), page, shape);
}

// Walks a tree in order (or backwards), checking it as it goes.
class TreeWalk {
public:
    TreeWalk(File& file, const Shape& shape, bool backwards,
             const std::function<bool(const KeyEntry&)>& visit)
        : file_(file), shape_(shape), backwards_(backwards), visit_(visit) {}

    Status run(uint32_t root) {
        Result<KeyEntry> last = visitNode(root, 0);
        if (!last)
            return last.status();
        // After an early stop the later nodes of each level were not visited, so the last one seen
        // may rightly have a further sibling.
        if (stopped_)
            return {};
        // What is left here is the final node of each level in walking order. Nothing may follow
        // it, otherwise a sibling chain would reach pages the tree does not.
        for (const auto& [depth, node] : lastAtDepth_) {
            if ((backwards_ ? node.left : node.right) != kNone)
                return bad(node.page, msg::indexSiblingLinkWrong());
        }
        return {};
    }

private:
    struct Seen {
        uint32_t page;
        uint32_t left;
        uint32_t right;
    };

    Status bad(uint32_t page, const std::string& problem) {
        return corrupt(file_.path(), msg::indexPage(shape_.tag, page, problem));
    }
    // Sound, maybe, but in an order this engine cannot keep.
    Status codePageOrder() { return codePageOrderStatus(file_.path(), shape_.tag); }

    // The node's greatest entry, which its parent's entry must repeat. An empty result with
    // success means the walk was stopped.
    Result<KeyEntry> visitNode(uint32_t page, unsigned depth) {
        if (depth > kMaxDepth)
            return bad(page, msg::indexTooDeep());
        if (!seen_.insert(page).second)
            return bad(page, msg::indexPageVisitedTwice());
        // One node per level, decoded into again and again.
        if (levels_.size() <= depth)
            levels_.resize(depth + 1);
        Node& node = levels_[depth];
        DBF_TRY(readNodeInto(reader_, file_.path(), page, shape_, bytes_, node));
        if (node.root != (depth == 0))
            return bad(page, msg::indexNodeTypeBad((node.root ? kRootFlag : 0) |
                                                   (node.leaf ? kLeafFlag : 0)));
        DBF_TRY(checkSiblings(node, depth));
        if (node.leaf)
            return visitLeaf(node, depth);
        if (node.entries.empty())
            return bad(page, msg::indexKeyCountBad(0));
        for (size_t n = 0; n < node.children.size(); ++n) {
            size_t i = backwards_ ? node.children.size() - 1 - n : n;
            Result<KeyEntry> last = visitNode(node.children[i], depth + 1);
            if (!last)
                return last;
            if (stopped_)
                return KeyEntry{};
            if (compare(*last, node.entries[i], shape_, shape_.compact) != 0)
                return bad(page, msg::indexBranchKeyWrong(node.children[i]));
        }
        return node.entries.back();
    }

    // The link towards where the walk came from names the node visited before on this level,
    // and that node's link forward names this one.
    Status checkSiblings(const Node& node, unsigned depth) {
        uint32_t back = backwards_ ? node.right : node.left;
        auto it = lastAtDepth_.find(depth);
        if (it == lastAtDepth_.end()) {
            if (back != kNone)
                return bad(node.page, msg::indexSiblingLinkWrong());
        } else {
            uint32_t forward = backwards_ ? it->second.left : it->second.right;
            if (back != it->second.page || forward != node.page)
                return bad(node.page, msg::indexSiblingLinkWrong());
        }
        lastAtDepth_[depth] = Seen{node.page, node.left, node.right};
        return {};
    }

    Result<KeyEntry> visitLeaf(const Node& node, unsigned depth) {
        if (leafDepth_ && *leafDepth_ != depth)
            return bad(node.page, msg::indexDepthUneven());
        leafDepth_ = depth;
        if (node.entries.empty() && depth != 0)
            return bad(node.page, msg::indexKeyCountBad(0));
        for (size_t n = 0; n < node.entries.size(); ++n) {
            const KeyEntry& e = node.entries[backwards_ ? node.entries.size() - 1 - n : n];
            if (e.record == 0)
                return bad(node.page, msg::indexRecordZero());
            if (!shape_.order && hasNationalByte(e.key))
                return codePageOrder();
            if (previous_) {
                // Compact trees order equal keys by record; non-compact ones do not.
                int c = compare(*previous_, e, shape_, shape_.compact);
                if ((backwards_ ? c < 0 : c > 0) || (c == 0 && shape_.compact))
                    return bad(node.page, msg::indexKeysOutOfOrder(e.record));
            }
            previous_ = e;
            if (!stopped_ && !visit_(e)) {
                stopped_ = true;
                return KeyEntry{};
            }
        }
        return node.entries.empty() ? KeyEntry{} : node.entries.back();
    }

    File& file_;
    PageBatch reader_{file_};
    std::string bytes_;
    std::deque<Node> levels_; // resized as the walk goes down: a deque keeps them in place
    // Held by reference, as is the visitor: both must outlive the walk.
    const Shape& shape_;
    bool backwards_;
    const std::function<bool(const KeyEntry&)>& visit_;
    std::set<uint32_t> seen_;
    std::map<unsigned, Seen> lastAtDepth_;
    std::optional<unsigned> leafDepth_;
    std::optional<KeyEntry> previous_;
    bool stopped_ = false;
};

// The change counter and free list live in the file's first header; a non-compact .idx also
// keeps its end there.
struct FileHeader {
    // counter and end are two readings of the same four bytes at offset 8, big-endian for the one
    // and little-endian for the other. The kind of file decides which of them commit() writes
    // back.
    uint32_t freeList = 0;
    uint32_t counter = 0;
    uint32_t end = 0;
};

// The file header's free list and change counter (a non-compact .idx: its end), as one
// change reads and puts them.
constexpr uint64_t kFileHeadAt = 4;
constexpr size_t kFileHeadSize = 8;

// The root of a tag, from its header as the batch holds it.
Result<uint32_t> rootOf(const PageBatch& pages, uint32_t tagHeader) {
    Result<std::string> root = pages.read(tagHeader, 4);
    if (!root)
        return root.status();
    return bytes::le32(root->data());
}

} // namespace

// The nodes read, changed, allocated and freed by one insert or remove, read through the
// batch of the change (which holds what the edits before wrote) and put into it.
class FoxIndexFile::Pages {
public:
    Pages(const PageBatch& reader, const std::string& file, Kind kind, const Shape& shape)
        : reader_(reader), file_(file), kind_(kind), shape_(shape) {}

    // Reads the file header, before nodes are allocated or freed.
    Status begin() {
        Result<uint64_t> size = reader_.size();
        if (!size)
            return size.status();
        end_ = (*size + kPage - 1) / kPage * kPage;
        Result<std::string> head = reader_.read(kFileHeadAt, kFileHeadSize);
        if (!head)
            return head.status();
        header_.freeList = bytes::le32(head->data());
        header_.counter = bytes::be32(head->data() + 4);
        header_.end = bytes::le32(head->data() + 4);
        return {};
    }

    Result<Node*> node(uint32_t page) {
        auto it = nodes_.find(page);
        if (it != nodes_.end())
            return &it->second;
        Result<Node> read = readNode(reader_, file_, page, shape_);
        if (!read)
            return read.status();
        return &(nodes_[page] = std::move(*read));
    }

    void touch(const Node& n) { dirty_.insert(n.page); }

    Result<Node*> allocate() {
        uint32_t page = 0;
        if (header_.freeList != 0 && header_.freeList != kNone) {
            page = header_.freeList;
            if (page % kPage != 0 || page + uint64_t{kPage} > end_)
                return corrupt(file_, msg::indexFreeListBad(page));
            auto freedNow = freed_.find(page);
            if (freedNow != freed_.end()) {
                header_.freeList = bytes::le32(freedNow->second.data());
            } else {
                Result<std::string> free = reader_.read(page, kPage);
                if (!free)
                    return free.status();
                header_.freeList = bytes::le32(free->data());
            }
        } else {
            page = static_cast<uint32_t>(end_);
            end_ += kPage;
        }
        freed_.erase(page);
        Node& n = nodes_[page];
        n = Node{};
        n.page = page;
        dirty_.insert(page);
        return &n;
    }

    // The freed page points to the former head and becomes the head itself: with the list at 2048,
    // freeing 4096 gives 4096, then 2048. The node leaves the cache, so pointers to it must not be
    // used afterwards.
    void release(uint32_t page) {
        nodes_.erase(page);
        dirty_.erase(page);
        std::string bytes(kPage, '\0');
        bytes::putLe32(bytes.data(), header_.freeList);
        freed_[page] = std::move(bytes);
        header_.freeList = page;
    }

    // Puts every changed page and the file header into `batch`, the reader's own, and the
    // tag's root into its header when it moved.
    Status commit(uint32_t tagHeader, std::optional<uint32_t> movedRoot, PageBatch& batch) {
        for (uint32_t page : dirty_) {
            std::optional<std::string> bytes = encodeNode(nodes_.at(page), shape_);
            if (!bytes)
                return corrupt(file_, msg::indexPage(shape_.tag, page,
                                                     msg::indexKeyCountBad(static_cast<unsigned>(
                                                         nodes_.at(page).entries.size()))));
            batch.put(page, std::move(*bytes));
        }
        for (auto& [page, bytes] : freed_)
            batch.put(page, std::move(bytes));
        if (movedRoot) {
            std::string rootBytes(4, '\0');
            bytes::putLe32(rootBytes.data(), *movedRoot);
            batch.put(tagHeader, std::move(rootBytes));
        }
        std::string head(kFileHeadSize, '\0');
        bytes::putLe32(head.data(), header_.freeList);
        if (kind_ == Kind::PlainSingle)
            bytes::putLe32(head.data() + 4,
                           static_cast<uint32_t>(std::max<uint64_t>(end_, header_.end)));
        else
            bytes::putBe32(head.data() + 4, header_.counter + 1);
        batch.put(kFileHeadAt, std::move(head));
        return {};
    }

    std::optional<size_t> use(const Node& n) const { return pageUse(n, shape_); }
    bool fits(const Node& n) const { return use(n).has_value(); }

private:
    const PageBatch& reader_;
    const std::string& file_;
    Kind kind_;
    const Shape& shape_;
    uint64_t end_ = 0;
    FileHeader header_;
    std::map<uint32_t, Node> nodes_;
    // Pages to be written by commit(). A page is in this set or in freed_, not in both: allocate()
    // and release() move it between them.
    std::set<uint32_t> dirty_;
    std::map<uint32_t, std::string> freed_;
};

namespace {

KeyEntry lastOf(const Node& n) {
    return n.entries.back();
}

// Moves the upper half of `node` into the new, empty `right`, which becomes its right
// neighbour.
void splitInto(Node& node, Node& right) {
    // For an odd count the right node gets the extra entry: of five entries two stay and three
    // move. The node needs at least two entries, or one side would be left empty.
    auto half = static_cast<std::ptrdiff_t>(node.entries.size() / 2);
    right.leaf = node.leaf;
    right.otherFlags = node.otherFlags;
    right.entries.assign(node.entries.begin() + half, node.entries.end());
    node.entries.resize(static_cast<size_t>(half));
    if (!node.leaf) {
        right.children.assign(node.children.begin() + half, node.children.end());
        node.children.resize(static_cast<size_t>(half));
    }
    // The former right neighbour still points back to node afterwards. The caller must correct
    // that link before the call, since node's own right link is overwritten here.
    right.left = node.page;
    right.right = node.right;
    node.right = right.page;
}

size_t leafPosition(const Node& leaf, const KeyEntry& e, const Shape& shape) {
    auto at = std::lower_bound(
        leaf.entries.begin(), leaf.entries.end(), e,
        [&](const KeyEntry& a, const KeyEntry& b) { return compare(a, b, shape, true) < 0; });
    return static_cast<size_t>(at - leaf.entries.begin());
}

template <typename T> void eraseAt(std::vector<T>& v, size_t i) {
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
}

template <typename T> void insertAt(std::vector<T>& v, size_t i, T item) {
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), std::move(item));
}

} // namespace

// One entry put into or taken out of one tag's tree: the path from the root down to the leaf
// that holds (or is to hold) the entry, then the repairs back up that path.
class FoxIndexFile::TreeChange {
public:
    TreeChange(const std::string& file, const Tag& tag, Pages& pages, const Shape& shape,
               uint32_t root)
        : file_(file), tag_(tag), pages_(pages), shape_(shape), root_(root) {}

    uint32_t root() const { return root_; }

    // The record that holds `key` in a tag that holds each key once; nothing when none does.
    Result<std::optional<uint32_t>> holderOf(const std::string& key) {
        const KeyEntry lowest{key, 0};
        DBF_TRY(descend(lowest));
        const Node* holder = &leaf();
        size_t at = leafPosition(*holder, lowest, shape_);
        if (at == holder->entries.size() && holder->right != kNone) {
            Result<Node*> next = pages_.node(holder->right);
            if (!next)
                return next.status();
            holder = *next;
            at = 0;
        }
        if (at < holder->entries.size() && holder->entries[at].key == key)
            return std::optional(holder->entries[at].record);
        return std::optional<uint32_t>();
    }

    // Whether a record other than e's holds e's key.
    Result<bool> heldByAnother(const KeyEntry& e) {
        auto holder = holderOf(e.key);
        if (!holder)
            return holder.status();
        return *holder && **holder != e.record;
    }

    Status add(const KeyEntry& e) {
        DBF_TRY(descend(e));
        insertAt(leaf().entries, leafPosition(leaf(), e, shape_), e);
        pages_.touch(leaf());
        return {};
    }

    Status drop(const KeyEntry& e) {
        DBF_TRY(descend(e));
        size_t at = leafPosition(leaf(), e, shape_);
        // Non-compact trees order equal keys by nothing: look along the leaves that hold them.
        while (at == leaf().entries.size() || compare(leaf().entries[at], e, shape_, true) != 0) {
            const Node& l = leaf();
            at = static_cast<size_t>(
                std::find_if(l.entries.begin(), l.entries.end(),
                             [&](const KeyEntry& x) { return compare(x, e, shape_, true) == 0; }) -
                l.entries.begin());
            if (at < l.entries.size())
                break;
            bool more = !shape_.compact && l.right != kNone && !l.entries.empty() &&
                        l.entries.back().key == e.key;
            if (!more)
                return missing(e.record);
            DBF_TRY(stepRight(e.record));
        }
        eraseAt(leaf().entries, at);
        pages_.touch(leaf());
        return {};
    }

    // Up the path: split what overflows, fold away what emptied, merge what fits beside its
    // left neighbour, and give each parent its child's new last key.
    Status repair(bool adding) {
        for (size_t level = route_.size() - 1; level > 0; --level) {
            if (at(level).entries.empty()) {
                DBF_TRY(foldEmpty(level));
                continue;
            }
            const std::optional<size_t> use = pages_.use(at(level));
            if (!use) {
                DBF_TRY(splitChild(level));
                continue;
            }
            Result<bool> merged = adding ? false : mergeLeft(level, *use);
            if (!merged)
                return merged.status();
            if (!*merged)
                refreshParentKey(level);
        }
        return repairRoot();
    }

private:
    struct Step {
        uint32_t page;
        size_t child; // index of the next step's page among this node's children
    };

    Node& at(size_t level) { return **pages_.node(route_[level].page); }
    Node& leaf() { return at(route_.size() - 1); }
    size_t childIndex(size_t level) const { return route_[level - 1].child; }

    Status bad(uint32_t page, std::string problem) const {
        return corrupt(file_, msg::indexPage(shape_.tag, page, std::move(problem)));
    }
    Status missing(uint32_t record) const {
        return Status::error(ErrorKind::NotFound, code::BadIndex, file_,
                             msg::indexKeyMissing(tag_.info.name, record));
    }

    Status descend(const KeyEntry& to) {
        route_.clear();
        uint32_t page = root_;
        for (unsigned depth = 0;; ++depth) {
            if (depth > kMaxDepth)
                return bad(page, msg::indexTooDeep());
            Result<Node*> n = pages_.node(page);
            if (!n)
                return n.status();
            const Node& node = **n;
            if (!shape_.order &&
                std::any_of(node.entries.begin(), node.entries.end(),
                            [](const KeyEntry& e) { return hasNationalByte(e.key); }))
                return codePageOrderStatus(file_, shape_.tag);
            if (node.leaf) {
                route_.push_back({page, 0});
                return {};
            }
            if (node.entries.empty())
                return bad(page, msg::indexKeyCountBad(0));
            size_t i = 0;
            while (i + 1 < node.entries.size() &&
                   compare(node.entries[i], to, shape_, shape_.compact) < 0)
                ++i;
            route_.push_back({page, i});
            page = node.children[i];
        }
    }

    // Moves the path one leaf to the right.
    Status stepRight(uint32_t record) {
        size_t level = route_.size() - 1;
        while (level > 0 && childIndex(level) + 1 >= at(level - 1).children.size())
            --level;
        if (level == 0)
            return missing(record);
        ++route_[level - 1].child;
        for (size_t l = level; l < route_.size(); ++l) {
            Result<Node*> child = pages_.node(at(l - 1).children[childIndex(l)]);
            if (!child)
                return child.status();
            route_[l] = {(*child)->page, 0};
        }
        return {};
    }

    Status relink(uint32_t neighbour, bool leftLink, uint32_t to) {
        if (neighbour == kNone)
            return {};
        Result<Node*> n = pages_.node(neighbour);
        if (!n)
            return n.status();
        (leftLink ? (*n)->left : (*n)->right) = to;
        pages_.touch(**n);
        return {};
    }

    Status foldEmpty(size_t level) {
        Node& node = at(level);
        DBF_TRY(relink(node.left, false, node.right));
        DBF_TRY(relink(node.right, true, node.left));
        Node& parent = at(level - 1);
        eraseAt(parent.entries, childIndex(level));
        eraseAt(parent.children, childIndex(level));
        pages_.release(node.page);
        pages_.touch(parent);
        return {};
    }

    Status splitChild(size_t level) {
        Result<Node*> right = pages_.allocate();
        if (!right)
            return right.status();
        Node& node = at(level);
        Node& r = **right;
        DBF_TRY(relink(node.right, true, r.page));
        splitInto(node, r);
        Node& parent = at(level - 1);
        const size_t ci = childIndex(level);
        parent.entries[ci] = lastOf(node);
        insertAt(parent.entries, ci + 1, lastOf(r));
        insertAt(parent.children, ci + 1, r.page);
        pages_.touch(node);
        pages_.touch(parent);
        return {};
    }

    // Whether the node, below half full (it takes `use` bytes), went into its left neighbour.
    Result<bool> mergeLeft(size_t level, size_t use) {
        const size_t ci = childIndex(level);
        const size_t room = pageRoom(at(level), shape_);
        if (ci == 0 || 2 * use > room)
            return false;
        Result<Node*> l = pages_.node(at(level - 1).children[ci - 1]);
        if (!l)
            return l.status();
        Node& node = at(level);
        // Joined, the node's first key can share at most its bytes with the neighbour's last.
        const std::optional<size_t> leftUse = pages_.use(**l);
        if (!leftUse || *leftUse + use > room + shape_.keyLength)
            return false;
        Node merged = **l;
        merged.entries.insert(merged.entries.end(), node.entries.begin(), node.entries.end());
        merged.children.insert(merged.children.end(), node.children.begin(), node.children.end());
        merged.right = node.right;
        if (!pages_.fits(merged))
            return false;
        DBF_TRY(relink(node.right, true, merged.page));
        Node& left = ** l = std::move(merged);
        pages_.touch(left);
        pages_.release(node.page);
        Node& parent = at(level - 1);
        eraseAt(parent.entries, ci);
        eraseAt(parent.children, ci);
        parent.entries[ci - 1] = lastOf(left);
        pages_.touch(parent);
        return true;
    }

    void refreshParentKey(size_t level) {
        Node& parent = at(level - 1);
        KeyEntry& above = parent.entries[childIndex(level)];
        if (compare(above, lastOf(at(level)), shape_, shape_.compact) != 0) {
            above = lastOf(at(level));
            pages_.touch(parent);
        }
    }

    // The root splits into a new root above, or gives way to its only child.
    Status repairRoot() {
        if (!pages_.fits(at(0)))
            return growRoot();
        Node& node = at(0);
        if (!node.leaf && node.entries.empty()) {
            node.leaf = true; // the tag is empty now
            pages_.touch(node);
        } else if (!node.leaf && node.children.size() == 1) {
            Result<Node*> child = pages_.node(node.children[0]);
            if (!child)
                return child.status();
            (*child)->root = true;
            pages_.touch(**child);
            root_ = (*child)->page;
            pages_.release(node.page);
        }
        return {};
    }

    Status growRoot() {
        Result<Node*> right = pages_.allocate();
        if (!right)
            return right.status();
        Result<Node*> top = pages_.allocate();
        if (!top)
            return top.status();
        Node& node = at(0);
        Node& r = **right;
        splitInto(node, r);
        node.root = false;
        Node& newRoot = **top;
        newRoot.root = true;
        newRoot.otherFlags = node.otherFlags;
        newRoot.entries = {lastOf(node), lastOf(r)};
        newRoot.children = {node.page, r.page};
        pages_.touch(node);
        root_ = newRoot.page;
        return {};
    }

    const std::string& file_;
    const Tag& tag_;
    Pages& pages_;
    const Shape& shape_;
    uint32_t root_;
    std::vector<Step> route_;
};

FoxIndexFile::FoxIndexFile(std::unique_ptr<File> file, Kind kind, OpenMode mode)
    : BatchedIndexFile(std::move(file), kLockOffset, kLockPatience), kind_(kind), mode_(mode) {}

FoxIndexFile::~FoxIndexFile() = default;

Result<std::unique_ptr<FoxIndexFile>> FoxIndexFile::open(std::unique_ptr<File> file, Kind kind,
                                                         OpenMode mode, const KeyTypeOf& keyTypeOf,
                                                         const Collation* harbourOrder) {
    std::unique_ptr<FoxIndexFile> index(new FoxIndexFile(std::move(file), kind, mode));
    Status s = index->readTags(keyTypeOf, harbourOrder);
    if (!s)
        return s;
    return index;
}

namespace {

// The key and FOR expressions of a compact tag header, from the pool at 512.
Status readPoolExpressions(const std::string& file, const char* p, TagInfo& info) {
    auto expression = [&](size_t at) -> std::optional<std::string> {
        size_t pos = bytes::le16(p + at), len = bytes::le16(p + at + 2);
        if (pos + len > kTagHeaderSize - kPage)
            return std::nullopt;
        return trimmed(std::string(p + kPage + pos, len));
    };
    std::optional<std::string> key = expression(508), filter = expression(504);
    if (!key || !filter)
        return corrupt(file, msg::indexExpressionBad(info.name));
    info.keyExpression = *key;
    info.forExpression = *filter;
    return {};
}

// Keys can be kept only in machine order, which leaves the collation bytes zero.
Status checkCollation(const std::string& file, const char* p, const TagInfo& info, bool harbour) {
    auto from = p + (harbour ? kHarbourCollationFrom : kFoxCollationFrom), to = p + kCollationTo;
    if (std::all_of(from, to, [](char c) { return c == 0; }))
        return {};
    std::string named;
    for (auto c = from; c != to; ++c) {
        if (*c >= 'A' && *c <= 'Z')
            named += *c;
        else if (!named.empty())
            break;
    }
    return Status::error(ErrorKind::NotSupported, code::IndexNotMaintainable, file,
                         msg::indexCollationNotSupported(info.name, named.empty() ? "?" : named));
}

// Numbers and dates take 8 bytes; Visual FoxPro's integers 4; logicals 1.
Status checkKeyLength(const std::string& file, const TagInfo& info) {
    bool integer = info.keyType == KeyType::Numeric && info.keyLength == kIntegerKey;
    bool fixed = info.keyType == KeyType::Numeric || info.keyType == KeyType::Date;
    if ((fixed && !integer && info.keyLength != kNumberKey) ||
        (info.keyType == KeyType::Logical && info.keyLength != 1))
        return corrupt(file, msg::indexKeyTypeBad(info.name));
    return {};
}

// A single index's one tag is named after its file.
std::string singleTagName(const std::string& file) {
    std::string base = file.substr(file.find_last_of('/') + 1);
    base = base.substr(0, base.find_last_of('.'));
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return base;
}

// The tag directory: a tree of tag names whose record numbers are header offsets.
Result<std::vector<KeyEntry>> readDirectory(File& file) {
    Result<std::string> h = readBytes(file, 0, kTagHeaderSize);
    if (!h)
        return h.status();
    Shape directory{true, bytes::le16(h->data() + 12), ' ', msg::tagDirectory};
    if (directory.keyLength == 0 || directory.keyLength > kMaxKeyLength)
        return corrupt(file.path(),
                       msg::indexKeyLengthBad(static_cast<unsigned>(directory.keyLength)));
    std::vector<KeyEntry> names;
    DBF_TRY(TreeWalk(file, directory, false, [&](const KeyEntry& e) {
                names.push_back(e);
                return true;
            }).run(bytes::le32(h->data())));
    return names;
}

} // namespace

Status FoxIndexFile::readTag(uint32_t offset, std::string name, const KeyTypeOf& keyTypeOf) {
    const std::string& file = file_->path();
    Result<std::string> h =
        readBytes(*file_, offset, kind_ == Kind::PlainSingle ? kPage : kTagHeaderSize);
    if (!h)
        return h.status().kind() == ErrorKind::Corrupt
                   ? corrupt(file, msg::indexTagHeaderBad(offset))
                   : h.status();
    const char* p = h->data();
    Tag tag;
    tag.header = offset;
    tag.info.name = std::move(name);
    tag.info.keyLength = bytes::le16(p + 12);
    if (tag.info.keyLength == 0 || tag.info.keyLength > kMaxKeyLength)
        return corrupt(file, msg::indexKeyLengthBad(tag.info.keyLength));
    auto options = static_cast<uint8_t>(p[14]);
    tag.info.unique = options & kUnique;
    tag.candidate = options & kCandidate;
    if (kind_ == Kind::PlainSingle) {
        tag.info.keyExpression =
            trimmed(std::string(p + kPlainKeyExpression, kPlainExpressionLength));
        tag.info.forExpression =
            trimmed(std::string(p + kPlainForExpression, kPlainExpressionLength));
    } else {
        DBF_TRY(readPoolExpressions(file, p, tag.info));
        tag.info.descending = bytes::le16(p + kDescendingOffset) != 0;
        if (mode_ == OpenMode::ReadWrite)
            DBF_TRY(checkCollation(file, p, tag.info, harbour_));
    }
    Result<KeyType> type = keyTypeOf(tag.info);
    if (!type)
        return type.status();
    tag.info.keyType = *type;
    DBF_TRY(checkKeyLength(file, tag.info));
    tags_.push_back(std::move(tag));
    return {};
}

Status FoxIndexFile::readTags(const KeyTypeOf& keyTypeOf, const Collation* harbourOrder) {
    const std::string& file = file_->path();
    if (kind_ != Kind::PlainSingle) {
        Result<std::string> h = readBytes(*file_, 0, kWriterOffset + 4);
        if (!h)
            return h.status();
        harbour_ = h->compare(kWriterOffset, 4, kHarbourMark) == 0;
        if (harbour_)
            characterOrder_ = harbourOrder;
        // Newer Harbour builds can write larger pages; this engine knows 512-byte ones only.
        if (harbour_ && bytes::le16(h->data() + kPageLengthOffset) != kPage)
            return Status::error(
                ErrorKind::NotSupported, code::IndexNotMaintainable, file,
                msg::indexPageSizeNotSupported(bytes::le16(h->data() + kPageLengthOffset)));
    }
    if (kind_ != Kind::Compound) {
        DBF_TRY(readTag(0, singleTagName(file), keyTypeOf));
    } else {
        Result<std::vector<KeyEntry>> names = readDirectory(*file_);
        if (!names)
            return names.status();
        for (const KeyEntry& e : *names)
            DBF_TRY(readTag(e.record, trimmed(e.key), keyTypeOf));
        // Tags come in the order they were created, which is the order of their headers.
        std::sort(tags_.begin(), tags_.end(),
                  [](const Tag& a, const Tag& b) { return a.header < b.header; });
    }
    for (const Tag& t : tags_)
        infos_.push_back(t.info);
    return {};
}

Status FoxIndexFile::walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const {
    assert(tag < tags_.size());
    const Tag& t = tags_[tag];
    Result<std::string> h = readBytes(*file_, t.header, 4);
    if (!h)
        return h.status();
    Shape shape = shapeOf(t, kind_ != Kind::PlainSingle, characterOrder_);
    return TreeWalk(*file_, shape, t.info.descending, visit).run(bytes::le32(h->data()));
}

// The descent a change makes to look for a key taken.
Result<std::optional<uint32_t>> FoxIndexFile::searchUnique(const PageBatch& reader, size_t tag,
                                                           std::string_view key) const {
    const Tag& t = tags_[tag];
    Result<uint32_t> root = rootOf(reader, t.header);
    if (!root)
        return root.status();
    const Shape shape = shapeOf(t, kind_ != Kind::PlainSingle, characterOrder_);
    Pages pages(reader, path(), kind_, shape);
    return TreeChange(path(), t, pages, shape, *root).holderOf(std::string(key));
}

int FoxIndexFile::compareKeys(size_t tag, std::string_view a, std::string_view b) const {
    assert(tag < tags_.size());
    return dbf::index::compareKeys(a, b, shapeOf(tags_[tag], true, characterOrder_));
}

Result<std::string> FoxIndexFile::encodeKey(size_t tag, const KeyValue& value) const {
    assert(tag < tags_.size());
    const TagInfo& info = tags_[tag].info;
    if (value.type != info.keyType)
        return Status::error(ErrorKind::InvalidValue, code::BadValue, path(),
                             msg::indexKeyTypeBad(info.name));
    auto ordered = [](double d) {
        if (d == 0)
            d = 0; // -0 sorts with 0
        uint64_t bits = bytes::bitsOfDouble(d);
        bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
        std::string key(8, '\0');
        bytes::putBe32(key.data(), static_cast<uint32_t>(bits >> 32));
        bytes::putBe32(key.data() + 4, static_cast<uint32_t>(bits));
        return key;
    };
    switch (info.keyType) {
    case KeyType::Character: {
        if (!characterOrder_ && hasNationalByte(value.bytes))
            return codePageOrderStatus(path(), info.name);
        std::string key = value.bytes.substr(0, info.keyLength);
        key.resize(info.keyLength, ' ');
        return key;
    }
    case KeyType::Numeric:
        if (info.keyLength == kIntegerKey) {
            std::string key(4, '\0');
            bytes::putBe32(key.data(),
                           static_cast<uint32_t>(static_cast<int32_t>(value.number)) ^ 0x80000000u);
            return key;
        }
        return ordered(value.number);
    case KeyType::Date:
        return ordered(value.julianDay);
    case KeyType::Logical:
        return std::string(1, value.logical ? 'T' : 'F');
    }
    return std::string();
}

Status FoxIndexFile::checkEdit(const EntryEdit& e) const {
    if (mode_ == OpenMode::ReadOnly)
        return Status::error(ErrorKind::ReadOnly, code::AccessDenied, path(),
                             msg::openedForReadingOnly());
    assert(e.tag < tags_.size());
    if (e.key.size() != tags_[e.tag].info.keyLength || e.record == 0)
        return Status::error(ErrorKind::InvalidValue, code::BadIndex, path(),
                             msg::keyLengthWrong(e.key.size(), tags_[e.tag].info.keyLength));
    return {};
}

Status FoxIndexFile::applyEdit(PageBatch& batch, const EntryEdit& e) {
    const Tag& t = tags_[e.tag];
    Shape shape = shapeOf(t, kind_ != Kind::PlainSingle, characterOrder_);
    Pages pages(batch, path(), kind_, shape);
    DBF_TRY(pages.begin());
    Result<uint32_t> root = rootOf(batch, t.header);
    if (!root)
        return root.status();
    TreeChange edit(path(), t, pages, shape, *root);
    const KeyEntry entry{std::string(e.key), e.record};
    // A unique tag holds each key once, for the first record that had it; FoxPro leaves the
    // others out of the tag. A candidate tag refuses them.
    if (t.info.unique || t.candidate) {
        Result<bool> held = edit.heldByAnother(entry);
        if (!held)
            return held.status();
        if (*held && e.insert && t.candidate)
            return Status::error(ErrorKind::InvalidValue, code::DuplicateKey, path(),
                                 msg::indexDuplicateKey(t.info.name, e.record));
        if (*held)
            return {};
    }
    DBF_TRY(e.insert ? edit.add(entry) : edit.drop(entry));
    DBF_TRY(edit.repair(e.insert));
    return pages.commit(t.header, edit.root() != *root ? std::optional(edit.root()) : std::nullopt,
                        batch);
}

namespace {

// The pages of a compact file that an empty copy keeps as they are: the file header and, in a
// .cdx, the pages of the tag directory and the header of each tag. `pageFlags` takes the
// flags that Visual FoxPro sets on its pages.
Result<std::set<uint32_t>> headerPages(File& file, bool compound,
                                       const std::vector<FoxIndexFile::Tag>& tags,
                                       uint16_t& pageFlags) {
    std::set<uint32_t> kept = {0, kPage};
    if (!compound)
        return kept;
    Result<std::string> h = readBytes(file, 0, 16);
    if (!h)
        return h.status();
    const Shape directory{true, bytes::le16(h->data() + 12), ' ', msg::tagDirectory};
    std::vector<uint32_t> pending = {bytes::le32(h->data())};
    while (!pending.empty()) {
        const uint32_t page = pending.back();
        pending.pop_back();
        if (!kept.insert(page).second)
            return corrupt(file.path(),
                           msg::indexPage(directory.tag, page, msg::indexPageVisitedTwice()));
        Result<Node> node = readNode(file, page, directory);
        if (!node)
            return node.status();
        pageFlags = node->otherFlags;
        pending.insert(pending.end(), node->children.begin(), node->children.end());
    }
    for (const FoxIndexFile::Tag& t : tags) {
        kept.insert(t.header);
        kept.insert(t.header + kPage);
    }
    return kept;
}

// Puts every page of `out` but the `kept` ones on a free list in file order; returns its head.
uint32_t freeAllBut(std::string& out, const std::set<uint32_t>& kept) {
    uint32_t freeList = 0;
    for (auto page = static_cast<uint32_t>(out.size()); page > 0;) {
        page -= kPage;
        if (kept.count(page))
            continue;
        bytes::putLe32(out.data() + page, freeList);
        freeList = page;
    }
    return freeList;
}

// A non-compact .idx without entries: its header, then an empty root leaf.
Result<std::string> emptyPlainIndex(File& file, const Shape& shape) {
    Result<std::string> header = readBytes(file, 0, kPage);
    if (!header)
        return header.status();
    Node root;
    root.root = root.leaf = true;
    std::string out = *header + *encodeNode(root, shape);
    bytes::putLe32(out.data(), kPage);         // the root
    bytes::putLe32(out.data() + 4, kNone);     // no free page
    bytes::putLe32(out.data() + 8, 2 * kPage); // the end of the file
    return out;
}

} // namespace

Result<std::string> FoxIndexFile::emptyCopy() const {
    if (kind_ == Kind::PlainSingle)
        return emptyPlainIndex(*file_, shapeOf(tags_.front(), false, characterOrder_));
    uint16_t pageFlags = 0;
    Result<std::set<uint32_t>> kept =
        headerPages(*file_, kind_ == Kind::Compound, tags_, pageFlags);
    if (!kept)
        return kept.status();
    std::string out(*kept->rbegin() + kPage, '\0');
    for (uint32_t page : *kept) {
        Result<std::string> bytes = readBytes(*file_, page, kPage);
        if (!bytes)
            return bytes.status();
        out.replace(page, kPage, *bytes);
    }
    bytes::putLe32(out.data() + 4, freeAllBut(out, *kept));
    bytes::putBe32(out.data() + 8, bytes::be32(out.data() + 8) + 1);
    for (const Tag& t : tags_) {
        Node root;
        root.root = root.leaf = true;
        root.otherFlags = pageFlags;
        const uint32_t page = static_cast<uint32_t>(out.size());
        out += *encodeNode(root, shapeOf(t, true, characterOrder_));
        bytes::putLe32(out.data() + t.header, page);
    }
    return out;
}

} // namespace dbf::index
