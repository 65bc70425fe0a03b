// SPDX-License-Identifier: MIT
// The indexes of one table, seen through their key and FOR expressions: which entries a
// post or an append changes, making those changes so that a failure can be taken back, and
// checking a tag against the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Status.h"
#include "dbf/index/Expression.h"
#include "dbf/index/IndexFile.h"

namespace dbf::index {

// One entry to put into or take out of a tag.
struct KeyChange {
    enum class Kind { Insert, Remove };
    Kind kind = Kind::Insert;
    size_t file = 0; // into the files given to TableIndexes
    size_t tag = 0;
    std::string key; // stored key bytes
    uint32_t record = 0;
    bool operator==(const KeyChange&) const = default;
};

// The table's records by number, for checks and for unique tags: `read` fills `bytes` with the
// stored record (deletion flag first).
struct TableRecords {
    uint32_t count = 0;
    std::function<Status(uint32_t number, std::string& bytes)> read;
};

class TableIndexes {
public:
    // Compiles the key and FOR expression of every tag of `files` (owned by the caller, who
    // keeps them open as long as this object).
    TableIndexes(const ExpressionScope& scope, std::vector<IndexFile*> files);

    // Empty when every tag can be kept current; else why the table is read-only, in German,
    // naming the index file, the tag and what the engine does not understand (the first tag).
    const std::string& readOnlyReason() const { return readOnlyReason_; }

    // The changes a post of record `number` makes, from its bytes `before` and `after`: the old
    // entry out and the new one in, only in tags whose key or FOR result changed (a deletion
    // thus changes only tags that depend on DELETED()). Removals come before insertions. A
    // unique tag holds each key once: a key already there is not added, and a key taken out
    // passes to the first other record of `table` that has it. Fails with ReadOnly when a tag
    // cannot be kept current, or with the error of a file or of reading the table.
    Result<std::vector<KeyChange>> changesForPost(uint32_t number, std::string_view before,
                                                  std::string_view after,
                                                  const TableRecords& table) const;
    // The entries an appended record `number` adds.
    Result<std::vector<KeyChange>> changesForAppend(uint32_t number, std::string_view record) const;

    // Makes `changes` in order, all or none: each file's run of them under one hold of its index
    // lock, every file written before any is flushed, each flushed once. On failure every file
    // is as it was and `applied` is 0; else it counts them all, for undo().
    Status apply(const std::vector<KeyChange>& changes, size_t& applied);
    // Takes back the first `applied` of `changes`, the last first.
    Status undo(const std::vector<KeyChange>& changes, size_t applied);

    // Checks one tag against the table: every record that passes the FOR condition once
    // (a unique tag: each key once), each stored key that of its record, the tag's order.
    // Returns German problem texts, none when the tag is sound; fails when the tag or the
    // table cannot be read, or with NotSupported when the tag cannot be kept current.
    Result<std::vector<std::string>> check(size_t file, size_t tag,
                                           const TableRecords& table) const;
    // The check before the first change of `file`, cheaper than check(): every tag's tree can
    // be walked, and holds one entry for each record that passes its FOR condition (a unique
    // tag: each key once), the table read once in order. Returns German problem texts, none
    // when the file is sound; fails as check() does.
    Result<std::vector<std::string>> checkCounts(size_t file, const TableRecords& table) const;

    // The entries a rebuilt tag holds: every record that passes the FOR condition with its key,
    // in the tag's order (equal keys by record number), a unique tag each key once with its
    // first record. Fails as check() does.
    Result<std::vector<KeyEntry>> entries(size_t file, size_t tag, const TableRecords& table) const;

private:
    struct Tag {
        size_t file = 0, tag = 0;
        std::optional<Expression> key, condition;
        std::string unmaintained; // why the tag cannot be kept current, empty when it can
    };
    const TagInfo& infoOf(const Tag& t) const { return files_[t.file]->tags()[t.tag]; }
    // The stored key of `record` in `t`, or nothing when it fails the FOR condition.
    Result<std::optional<std::string>> entryKey(const Tag& t, std::string_view record,
                                                uint32_t number) const;
    // What entryKey() evaluates into, kept from record to record.
    struct KeyBuffers {
        KeyValue value;
        std::string key;
    };
    // entryKey() into `b.key`: false when the record fails the FOR condition.
    Result<bool> entryKeyInto(const Tag& t, std::string_view record, uint32_t number,
                              KeyBuffers& b) const;
    // The changes of one file in a row.
    struct Run {
        size_t file = 0;
        std::vector<EntryEdit> edits;
    };
    Status changeFiles(const std::vector<Run>& runs);
    using Problem = std::function<void(const std::string&)>;
    // The walk of check(): each stored entry against its record, counted in `seen`.
    Status checkStored(const Tag& t, const TableRecords& table, std::vector<uint32_t>& seen,
                       std::set<std::string>& keys, const Problem& problem) const;
    // The keys of one tag in checkCounts(): those stored, those the table gives it.
    struct Count {
        const Tag* tag = nullptr;
        size_t stored = 0, expected = 0;
        bool computed = true;         // whether the table's keys are computed to count them
        std::set<std::string> keys{}; // unique tags
    };
    Status countExpected(std::vector<Count>& counts, const TableRecords& table) const;
    using Holders = std::vector<std::optional<uint32_t>>;
    Result<Holders> keyHolders(const Tag& t,
                               const std::vector<const std::optional<std::string>*>& keys) const;
    Status uniqueHeir(const Tag& t, const std::string& key, uint32_t leaving,
                      const TableRecords& table, std::vector<KeyChange>& out) const;
    // The tag `tag` of `file`; fails with NotFound, or NotSupported when it cannot be kept current.
    Result<const Tag*> maintained(size_t file, size_t tag) const;
    Status readOnly() const;
    std::string fileName(size_t file) const;

    CodePage codePage_;
    std::vector<IndexFile*> files_;
    std::vector<Tag> tags_;
    std::string readOnlyReason_;
};

} // namespace dbf::index
