// SPDX-License-Identifier: MIT
#include "TableIndexes.h"

#include <algorithm>
#include <set>
#include <utility>

#include "dbf/ErrorCodes.h"
#include "dbf/Messages.h"

namespace dbf::index {

namespace {

// Whether a stored key is the one a record gives: writers differ in how they write the same
// number (the digit count of an .mdx number, the NULs or blanks that pad an .ndx key), so
// where the order is known, a key that sorts as the same is the same.
bool sameKey(const IndexFile& index, size_t tag, const std::string& a, const std::string& b) {
    return index.knowsOrder(tag) ? index.compareKeys(tag, a, b) == 0 : a == b;
}

} // namespace

TableIndexes::TableIndexes(const ExpressionScope& scope, std::vector<IndexFile*> files)
    : codePage_(scope.codePage), files_(std::move(files)) {
    for (size_t f = 0; f < files_.size(); ++f) {
        const std::vector<TagInfo>& infos = files_[f]->tags();
        ExpressionScope fileScope = scope;
        fileScope.writer = files_[f]->writer();
        for (size_t i = 0; i < infos.size(); ++i) {
            const TagInfo& info = infos[i];
            Tag t{f, i, std::nullopt, std::nullopt, {}};
            std::string problem;
            auto key = Expression::compile(info.keyExpression, fileScope);
            if (!key.ok()) {
                problem = key.status().detail();
            } else if (key->type() != info.keyType) {
                problem = msg::keyTypeMismatch();
            } else if (key->type() == KeyType::Character && key->width() != info.keyLength &&
                       !key->widthVaries()) {
                problem = msg::keyWidthMismatch(key->width(), info.keyLength);
            } else {
                t.key = std::move(*key);
            }
            if (problem.empty() && !info.forExpression.empty()) {
                auto condition = Expression::compile(info.forExpression, fileScope);
                if (!condition.ok())
                    problem = condition.status().detail();
                else if (condition->type() != KeyType::Logical)
                    problem = msg::forNotLogical();
                else
                    t.condition = std::move(*condition);
            }
            if (!problem.empty())
                t.unmaintained =
                    msg::tagNotMaintained(codePage_.toUtf8(info.name), fileName(f), problem);
            if (readOnlyReason_.empty())
                readOnlyReason_ = t.unmaintained;
            tags_.push_back(std::move(t));
        }
    }
}

std::string TableIndexes::fileName(size_t file) const {
    const std::string& path = files_[file]->path();
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status TableIndexes::readOnly() const {
    return Status::error(ErrorKind::ReadOnly, code::ReadOnlyTable, {}, readOnlyReason_);
}

Result<std::optional<std::string>> TableIndexes::entryKey(const Tag& t, std::string_view record,
                                                          uint32_t number) const {
    KeyBuffers b;
    auto in = entryKeyInto(t, record, number, b);
    if (!in)
        return in.status();
    return *in ? std::optional<std::string>(std::move(b.key)) : std::nullopt;
}

Result<bool> TableIndexes::entryKeyInto(const Tag& t, std::string_view record, uint32_t number,
                                        KeyBuffers& b) const {
    if (t.condition) {
        t.condition->evaluate(record, number, b.value);
        if (!b.value.logical)
            return false;
    }
    t.key->evaluate(record, number, b.value);
    // A key of varying width is as wide as the tag says, whatever record it was made on.
    if (b.value.type == KeyType::Character)
        b.value.bytes.resize(infoOf(t).keyLength, ' ');
    DBF_TRY(files_[t.file]->encodeKeyInto(t.tag, b.value, b.key));
    return true;
}

// The first record of the table, other than `leaving`, that a unique tag would hold for `key`
// once `leaving` gives it up: what a rebuild of the tag would choose.
Status TableIndexes::uniqueHeir(const Tag& t, const std::string& key, uint32_t leaving,
                                const TableRecords& table, std::vector<KeyChange>& out) const {
    std::string bytes;
    // Scans from record 1 and stops at the first match, so the lowest number wins: if records 3, 7
    // and 9 share a key and 3 leaves, 7 is inserted. Without a match the whole table is read and
    // nothing is added.
    for (uint32_t n = 1; n <= table.count; ++n) {
        if (n == leaving)
            continue;
        DBF_TRY(table.read(n, bytes));
        auto other = entryKey(t, bytes, n);
        if (!other.ok())
            return other.status();
        if (*other == key) {
            out.push_back({KeyChange::Kind::Insert, t.file, t.tag, key, n});
            return {};
        }
    }
    return {};
}

// The records that hold `keys` in the unique tag `t` (nothing for a key not given or held by
// none), read under one short hold of the shared index lock: a change another program is
// writing could hide a key or look like damage.
Result<TableIndexes::Holders>
TableIndexes::keyHolders(const Tag& t,
                         const std::vector<const std::optional<std::string>*>& keys) const {
    auto held = files_[t.file]->lockForReading();
    if (!held)
        return held.status();
    Holders holders;
    for (const std::optional<std::string>* key : keys) {
        if (!*key) {
            holders.emplace_back();
            continue;
        }
        auto holder = files_[t.file]->findKey(t.tag, **key);
        if (!holder)
            return holder.status();
        holders.push_back(*holder);
    }
    return holders;
}

Result<std::vector<KeyChange>> TableIndexes::changesForPost(uint32_t number,
                                                            std::string_view before,
                                                            std::string_view after,
                                                            const TableRecords& table) const {
    if (!readOnlyReason_.empty())
        return readOnly();
    // Deleting or recalling a record changes only the tags that look at DELETED().
    const bool onlyFlag =
        !before.empty() && before.size() == after.size() && before.substr(1) == after.substr(1);
    std::vector<KeyChange> changes;
    for (const Tag& t : tags_) {
        if (onlyFlag && !t.key->usesDeleted() && !(t.condition && t.condition->usesDeleted()))
            continue;
        auto oldKey = entryKey(t, before, number);
        if (!oldKey.ok())
            return oldKey.status();
        auto newKey = entryKey(t, after, number);
        if (!newKey.ok())
            return newKey.status();
        if (*oldKey == *newKey)
            continue;
        // A unique tag holds each key once: the old one is this record's to give up only when it
        // holds it, and a new one already held is not added. The lookups come before the table
        // is scanned for an heir, which needs no hold of the index lock.
        const bool unique = infoOf(t).unique;
        Holders holders(2);
        if (unique) {
            auto found = keyHolders(t, {&*oldKey, &*newKey});
            if (!found)
                return found.status();
            holders = std::move(*found);
        }
        if (*oldKey && (!unique || holders[0] == number)) {
            changes.push_back({KeyChange::Kind::Remove, t.file, t.tag, **oldKey, number});
            if (unique)
                DBF_TRY(uniqueHeir(t, **oldKey, number, table, changes));
        }
        if (*newKey && !holders[1])
            changes.push_back({KeyChange::Kind::Insert, t.file, t.tag, **newKey, number});
    }
    return changes;
}

Result<std::vector<KeyChange>> TableIndexes::changesForAppend(uint32_t number,
                                                              std::string_view record) const {
    if (!readOnlyReason_.empty())
        return readOnly();
    std::vector<KeyChange> changes;
    for (const Tag& t : tags_) {
        auto key = entryKey(t, record, number);
        if (!key.ok())
            return key.status();
        if (!*key)
            continue;
        if (infoOf(t).unique) {
            auto holders = keyHolders(t, {&*key});
            if (!holders)
                return holders.status();
            if (holders->front())
                continue;
        }
        changes.push_back({KeyChange::Kind::Insert, t.file, t.tag, std::move(**key), number});
    }
    return changes;
}

Status TableIndexes::apply(const std::vector<KeyChange>& changes, size_t& applied) {
    applied = 0;
    std::vector<Run> runs;
    for (const KeyChange& c : changes) {
        if (runs.empty() || runs.back().file != c.file)
            runs.push_back({c.file, {}});
        runs.back().edits.push_back({c.kind == KeyChange::Kind::Insert, c.tag, c.key, c.record});
    }
    DBF_TRY(changeFiles(runs));
    applied = changes.size();
    return {};
}

Status TableIndexes::undo(const std::vector<KeyChange>& changes, size_t applied) {
    std::vector<Run> runs;
    for (size_t i = applied; i-- > 0;) {
        const KeyChange& c = changes[i];
        if (runs.empty() || runs.back().file != c.file)
            runs.push_back({c.file, {}});
        runs.back().edits.push_back({c.kind == KeyChange::Kind::Remove, c.tag, c.key, c.record});
    }
    return changeFiles(runs);
}

// Every file written first, then every file flushed, each under its index lock throughout: the
// disk takes the files' pages together, and a failure puts every file back.
Status TableIndexes::changeFiles(const std::vector<Run>& runs) {
    std::vector<std::unique_ptr<WrittenChange>> written;
    const auto putBack = [&](const Status& failure) {
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            (*it)->putBack();
        return failure;
    };
    for (const Run& run : runs) {
        auto change = files_[run.file]->write(run.edits);
        if (!change)
            return putBack(change.status());
        written.push_back(std::move(*change));
    }
    for (const auto& change : written)
        if (Status s = change->flush(); !s.ok())
            return putBack(s);
    return {};
}

// The pointer returned leads into tags_, which is filled only by the constructor, so it stays
// valid while this object stays in place.
Result<const TableIndexes::Tag*> TableIndexes::maintained(size_t file, size_t tag) const {
    for (const Tag& t : tags_) {
        if (t.file != file || t.tag != tag)
            continue;
        if (!t.unmaintained.empty())
            return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature,
                                 files_[file]->path(), t.unmaintained);
        return &t;
    }
    return Status::error(ErrorKind::NotFound, code::UnsupportedFeature, {}, msg::noSuchTag(tag));
}

// Computes the entries from the table alone; the index supplies only its tag description, key
// encoding and comparison. All keys are held in memory for sorting.
Result<std::vector<KeyEntry>> TableIndexes::entries(size_t file, size_t tag,
                                                    const TableRecords& table) const {
    auto found = maintained(file, tag);
    if (!found)
        return found.status();
    const IndexFile& index = *files_[file];
    const TagInfo& info = index.tags()[tag];
    std::vector<KeyEntry> out;
    std::string bytes;
    for (uint32_t n = 1; n <= table.count; ++n) {
        DBF_TRY(table.read(n, bytes));
        auto key = entryKey(**found, bytes, n);
        if (!key.ok())
            return key.status();
        if (*key)
            out.push_back({std::move(**key), n});
    }
    // Stable: equal keys stay in record order, the first of them the one a unique tag keeps.
    std::stable_sort(out.begin(), out.end(), [&](const KeyEntry& a, const KeyEntry& b) {
        const int order = index.compareKeys(tag, a.key, b.key);
        return info.descending ? order > 0 : order < 0;
    });
    // std::unique drops only neighbours, so it relies on the sort above. If records 1 and 4 have
    // key B and record 2 has A, the ascending order is A/2, B/1, B/4, and B/4 goes.
    if (info.unique)
        out.erase(std::unique(out.begin(), out.end(),
                              [&](const KeyEntry& a, const KeyEntry& b) {
                                  return index.compareKeys(tag, a.key, b.key) == 0;
                              }),
                  out.end());
    return out;
}

Result<std::vector<std::string>> TableIndexes::check(size_t file, size_t tag,
                                                     const TableRecords& table) const {
    auto found = maintained(file, tag);
    if (!found)
        return found.status();
    const Tag& t = **found;
    const TagInfo& info = files_[file]->tags()[tag];
    std::vector<std::string> problems;
    const Problem problem = [&](const std::string& detail) {
        problems.push_back(msg::tagProblem(codePage_.toUtf8(info.name), fileName(file), detail));
    };
    std::vector<uint32_t> seen(static_cast<size_t>(table.count) + 1, 0);
    std::set<std::string> keys; // unique tags
    {
        auto held = files_[file]->lockForReading();
        if (!held)
            return held.status();
        DBF_TRY(checkStored(t, table, seen, keys, problem));
    }
    std::string bytes;
    for (uint32_t n = 1; n <= table.count; ++n) {
        if (seen[n] > 1)
            problem(msg::tagRecordRepeated(n, seen[n]));
        if (seen[n] > 0)
            continue;
        DBF_TRY(table.read(n, bytes));
        auto expected = entryKey(t, bytes, n);
        if (!expected.ok())
            return expected.status();
        if (*expected && (!info.unique || keys.insert(**expected).second))
            problem(msg::tagRecordMissing(n));
    }
    return problems;
}

Status TableIndexes::checkStored(const Tag& t, const TableRecords& table,
                                 std::vector<uint32_t>& seen, std::set<std::string>& keys,
                                 const Problem& problem) const {
    const IndexFile& index = *files_[t.file];
    const TagInfo& info = index.tags()[t.tag];
    std::optional<std::string> previous;
    std::string bytes;
    Status failure;
    DBF_TRY(index.walk(t.tag, [&](const KeyEntry& e) {
        if (previous && index.knowsOrder(t.tag)) {
            const int order = index.compareKeys(t.tag, *previous, e.key);
            if (info.descending ? order < 0 : order > 0)
                problem(msg::tagOutOfOrder(e.record));
        }
        previous = e.key;
        if (info.unique && !keys.insert(e.key).second)
            problem(msg::tagKeyRepeated(e.record));
        if (e.record == 0 || e.record > table.count) {
            problem(msg::tagRecordBeyondTable(e.record, table.count));
            return true;
        }
        ++seen[e.record];
        failure = table.read(e.record, bytes);
        if (!failure.ok())
            return false;
        auto expected = entryKey(t, bytes, e.record);
        if (!expected.ok()) {
            failure = expected.status();
            return false;
        }
        if (!*expected)
            problem(msg::tagRecordFailsFor(e.record));
        else if (!sameKey(index, t.tag, **expected, e.key))
            problem(msg::tagKeyStale(e.record));
        return true;
    }));
    return failure;
}

// The keys each tag should hold, the table read once in order. A tag that has a key for every
// record (no FOR condition, not unique, a key form that takes every value) holds one per record
// without computing them; its last record is read all the same, as a table cut short since it
// was opened fails the check.
Status TableIndexes::countExpected(std::vector<Count>& counts, const TableRecords& table) const {
    bool anyComputed = false;
    for (Count& c : counts) {
        const Tag& t = *c.tag;
        c.computed = t.condition || infoOf(t).unique || !files_[t.file]->encodesEveryValue(t.tag);
        if (!c.computed)
            c.expected = table.count;
        anyComputed = anyComputed || c.computed;
    }
    std::string bytes;
    if (!anyComputed)
        return table.count == 0 ? Status{} : table.read(table.count, bytes);
    KeyBuffers b;
    for (uint32_t n = 1; n <= table.count; ++n) {
        DBF_TRY(table.read(n, bytes));
        for (Count& c : counts) {
            if (!c.computed)
                continue;
            auto in = entryKeyInto(*c.tag, bytes, n, b);
            if (!in)
                return in.status();
            if (*in && (!infoOf(*c.tag).unique || c.keys.insert(b.key).second))
                ++c.expected;
        }
    }
    return {};
}

Result<std::vector<std::string>> TableIndexes::checkCounts(size_t file,
                                                           const TableRecords& table) const {
    std::vector<Count> counts;
    for (const Tag& t : tags_) {
        if (t.file != file)
            continue;
        if (!t.unmaintained.empty())
            return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature,
                                 files_[file]->path(), t.unmaintained);
        counts.push_back({&t});
    }
    {
        // The trees as no writer of another program is changing them.
        auto held = files_[file]->lockForReading();
        if (!held)
            return held.status();
        for (Count& c : counts)
            DBF_TRY(files_[file]->walk(c.tag->tag, [&](const KeyEntry&) {
                ++c.stored;
                return true;
            }));
    }
    DBF_TRY(countExpected(counts, table));
    std::vector<std::string> problems;
    for (const Count& c : counts)
        if (c.stored != c.expected)
            problems.push_back(msg::tagProblem(codePage_.toUtf8(infoOf(*c.tag).name),
                                               fileName(file),
                                               msg::tagKeyCount(c.stored, c.expected)));
    return problems;
}

} // namespace dbf::index
