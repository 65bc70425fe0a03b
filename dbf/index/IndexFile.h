// SPDX-License-Identifier: MIT
// The shape every index format of the engine takes (.cdx, .idx, .mdx, .ntx, .ndx): a file
// of one or more tags, each an ordered tree of keys with record numbers. Key bytes are
// stored as each format stores them, so walking a tag yields them in the tag's order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/ErrorCodes.h"
#include "dbf/File.h"
#include "dbf/Messages.h"
#include "dbf/Status.h"
#include "dbf/index/IndexLock.h"

namespace dbf::index {

// A value of the xBase expression language, as key and FOR expressions compute it.
enum class KeyType { Character, Numeric, Date, Logical };

struct KeyValue {
    KeyType type = KeyType::Character;
    std::string bytes;     // Character: bytes in the table's code page, at their full width
    double number = 0;     // Numeric
    int32_t julianDay = 0; // Date: Julian day number, 0 for an empty date
    bool logical = false;  // Logical
};

// The programs whose functions made an index's keys: UPPER(), LOWER() and SOUNDEX() of one
// key expression give other bytes in each.
enum class IndexWriter {
    Unknown, // no index file: an expression looked at only for its type and its fields
    FoxPro,  // FoxPro and Visual FoxPro (.cdx, .idx)
    Harbour, // Harbour's DBFCDX (.cdx, .idx that it marks as its own)
    Clipper, // .ntx: Clipper, and Harbour's DBFNTX, which makes keys as Clipper does
    DBase,   // .ndx, .mdx
};

struct TagInfo {
    std::string name;
    std::string keyExpression; // as stored, in the table's code page
    std::string forExpression; // empty when the tag has no FOR condition
    KeyType keyType = KeyType::Character;
    uint16_t keyLength = 0; // stored key bytes
    bool unique = false;
    bool descending = false;
};

// The type of a tag's key, for formats that do not store it (FoxPro, Clipper): the table's
// fields decide it (the key expression's type); a failure is what opening returns.
using KeyTypeOf = std::function<Result<KeyType>(const TagInfo&)>;

struct KeyEntry {
    std::string key; // stored key bytes, keyLength of them
    uint32_t record = 0;
};

// One entry to put into or take out of a tag.
struct EntryEdit {
    bool insert = true;
    size_t tag = 0;
    std::string_view key; // stored key bytes
    uint32_t record = 0;
    // The edit that takes this one back.
    EntryEdit undone() const { return {!insert, tag, key, record}; }
};

// A change of one index file made and written but not yet flushed; it holds the file's index
// lock as long as it lives.
class WrittenChange {
public:
    virtual ~WrittenChange() = default;
    // On failure the file is put back as it was.
    virtual Status flush() = 0;
    // The file as it was before the change, whether flushed or not.
    virtual void putBack() = 0;
};

class IndexFile {
public:
    virtual ~IndexFile() = default;
    virtual const std::string& path() const = 0;
    virtual const std::vector<TagInfo>& tags() const = 0;
    virtual IndexWriter writer() const = 0;

    // Visits every entry of `tag` in the tag's order until `visit` returns false. Fails with
    // Corrupt, naming the page, when the tree contradicts the format. Reads the tree as it is:
    // a caller that must not see a change another program is writing holds lockForReading().
    virtual Status walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const = 0;

    // The format's index lock, shared, for walks that must not see a change another program is
    // writing (the check before the first change): readers of other programs share it, a
    // writer is waited for a moment. Fails with Locked when the writer does not finish.
    virtual Result<IndexLock> lockForReading() const { return IndexLock(); }

    // The stored key bytes for `value` in the key form of `tag`.
    virtual Result<std::string> encodeKey(size_t tag, const KeyValue& value) const = 0;
    // Whether encodeKey() has a key for every value of the tag's key type, so that counting
    // the keys of a tag without a FOR condition need not compute them.
    virtual bool encodesEveryValue(size_t tag) const {
        (void)tag;
        return false;
    }
    // encodeKey() into `out`; a format that writes it in place keeps the buffer, for encoding
    // record after record.
    virtual Status encodeKeyInto(size_t tag, const KeyValue& value, std::string& out) const {
        auto key = encodeKey(tag, value);
        if (!key)
            return key.status();
        out = std::move(*key);
        return {};
    }

    // Makes `edits` in order, all or none, in two steps, so that a change of several files
    // reaches the disk together: made and written here under the format's index lock, held
    // once for all of them, then flushed or put back through the result.
    virtual Result<std::unique_ptr<WrittenChange>> write(const std::vector<EntryEdit>& edits) = 0;
    // write() and flush: on failure the file is as before.
    Status change(const std::vector<EntryEdit>& edits) {
        auto written = write(edits);
        if (!written)
            return written.status();
        return (*written)->flush();
    }
    // Adds or removes one entry: change() of that one edit.
    Status insert(size_t tag, std::string_view key, uint32_t record) {
        return change({{true, tag, key, record}});
    }
    Status remove(size_t tag, std::string_view key, uint32_t record) {
        return change({{false, tag, key, record}});
    }

    // The record of the first entry of `tag` whose key is exactly `key`, nothing when there is
    // none: a unique tag holds each key once. This default walks the tag; a format descends
    // its tree instead. Reads the tree as walk() does.
    virtual Result<std::optional<uint32_t>> findKey(size_t tag, std::string_view key) const {
        std::optional<uint32_t> found;
        const Status walked = walk(tag, [&](const KeyEntry& e) {
            if (e.key == key)
                found = e.record;
            return !found;
        });
        if (!walked.ok())
            return walked;
        return found;
    }

    // Orders two stored keys of `tag` ascending (negative, zero, positive), for checking a tag.
    // This default compares bytes, as key forms made to sort bytewise do; a format whose
    // stored keys do not (an .ndx number, an .mdx BCD number) overrides it.
    virtual int compareKeys(size_t tag, std::string_view a, std::string_view b) const {
        (void)tag;
        return a.compare(b);
    }

    // Whether compareKeys knows the order of `tag`: an .mdx's language driver may sort in an
    // order the engine does not implement, and a check then judges no order.
    virtual bool knowsOrder(size_t tag) const {
        (void)tag;
        return true;
    }

    // The bytes of a file of this format with this file's header and tags but no entries,
    // for rebuilding it. Fails with NotSupported where the format cannot make one.
    virtual Result<std::string> emptyCopy() const {
        return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, path(),
                             msg::indexRebuildMissing());
    }
};

} // namespace dbf::index
