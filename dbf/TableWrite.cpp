// SPDX-License-Identifier: MIT
// Writing records: values into a record buffer, edits, appends and deletion marks, each
// keeping the table's indexes current.
#include "Table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include "Bytes.h"
#include "FieldCodec.h"
#include "Format.h"
#include "LockWait.h"
#include "TableImpl.h"
#include "WriteJournal.h"

namespace dbf {
namespace {

void setBit(char* flags, size_t size, int n, bool on) {
    if (n < 0 || static_cast<size_t>(n / 8) >= size)
        return;
    auto mask = static_cast<unsigned char>(1u << (n % 8));
    auto& byte = reinterpret_cast<unsigned char&>(flags[n / 8]);
    byte = on ? (byte | mask) : (byte & ~mask);
}

} // namespace

Record Table::blankRecord() const {
    const Impl& t = *impl_;
    Record r;
    r.bytes.assign(t.recordLength, ' ');
    for (const auto& f : t.fields)
        blankCell(f, r.bytes.data() + f.offset);
    if (t.nullFlags) {
        std::memset(r.bytes.data() + t.nullFlags->offset, 0, t.nullFlags->length);
        // New records start with nullable fields null and V/Q fields empty.
        for (const auto& f : t.fields) {
            t.setFlag(r, f.nullBit, true);
            t.setFlag(r, f.lengthBit, true);
        }
    }
    return r;
}

// Our own writes never change the guess of a table that declares no code page: text that
// would make the next open read the table in another page is refused. That is text beyond
// ASCII, or text that replaces such text (the table's other text would read otherwise once
// it is gone). `bytes` are the encoded cell, or the memo's text, about to go into field
// `index`; a memo is checked whenever it is written, its old text being in the memo file.
Status Table::Impl::checkGuessKept(const Record& record, size_t index,
                                   std::string_view bytes) const {
    const auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
    };
    const Field& f = fields[index];
    const bool memoField = isMemoKind(f.kind);
    if (codePage.declared() || (!memoField && ascii(bytes) &&
                                ascii(std::string_view(record.bytes).substr(f.offset, f.length))))
        return {};
    Record changed = record;
    if (memoField)
        changed.pendingMemos[index] = bytes;
    else
        changed.bytes.replace(f.offset, f.length, bytes);
    if (codePage.keepsGuess(textSample(&changed)))
        return {};
    return Status::error(ErrorKind::InvalidValue, code::BadCharacter, path,
                         msg::guessWouldChange(f.name, codePage.name()));
}

Status Table::setValue(Record& record, size_t index, const Value& value) const {
    const Impl& t = *impl_;
    DBF_TRY(t.checkCell(record, index));
    const Field& f = t.fields[index];
    if (isMemoKind(f.kind))
        return t.stageMemoValue(record, index, value);
    std::string encoded(f.length, '\0');
    auto result = encodeCell(f, value, t.codePage, t.dialect, encoded.data());
    if (!result)
        return result.status().withFile(t.path);
    if ((f.kind == FieldKind::Character || f.kind == FieldKind::Varchar) && !f.binary)
        DBF_TRY(t.checkGuessKept(record, index, encoded));
    std::memcpy(record.bytes.data() + f.offset, encoded.data(), f.length);
    t.setFlag(record, f.nullBit, result->null);
    t.setFlag(record, f.lengthBit, result->shorter);
    return {};
}

// Memo field `index` takes `value`: its text in the table's code page, or its bytes, staged
// for the next write of the record.
Status Table::Impl::stageMemoValue(Record& record, size_t index, const Value& value) const {
    const Field& f = fields[index];
    if (!f.writable)
        return Status::error(ErrorKind::InvalidValue, code::UnsupportedFeature, path,
                             msg::fieldNotWritable(f.name));
    // An empty memo is stored as no memo, as most writers do: no block for nothing.
    auto* text = std::get_if<Text>(&value);
    auto* binary = std::get_if<Binary>(&value);
    if (std::holds_alternative<Null>(value) || (text && text->utf8.empty()) ||
        (binary && binary->bytes.empty())) {
        if (f.kind == FieldKind::Memo)
            DBF_TRY(checkGuessKept(record, index, {}));
        record.pendingMemos.erase(index);
        putMemoBlock(f, record.bytes.data() + f.offset, 0);
        setFlag(record, f.nullBit, f.nullable);
        return {};
    }
    std::string data;
    if (f.kind == FieldKind::BinaryMemo) {
        if (!binary)
            return Status::error(ErrorKind::InvalidValue, code::BadValue, path,
                                 msg::wrongValueKind(f.name));
        data = binary->bytes;
    } else {
        if (!text)
            return Status::error(ErrorKind::InvalidValue, code::BadValue, path,
                                 msg::wrongValueKind(f.name));
        auto converted = codePage.fromUtf8(text->utf8);
        if (!converted)
            return Status::error(ErrorKind::InvalidValue, code::BadCharacter, path,
                                 msg::characterNotInCodePage(f.name, converted.status().detail()));
        data = std::move(converted).value();
        DBF_TRY(checkGuessKept(record, index, data));
    }
    record.pendingMemos[index] = std::move(data);
    setFlag(record, f.nullBit, false);
    return {};
}

// Bit `n` of the record's _NullFlags; nothing for a table without them.
void Table::Impl::setFlag(Record& record, int n, bool on) const {
    if (nullFlags)
        setBit(record.bytes.data() + nullFlags->offset, nullFlags->length, n, on);
}

// Writes the memos staged for the record (each flushed by the memo file) and fills their
// block pointers into `bytes`, the record's bytes to be written.
Status Table::Impl::stageMemos(const Record& record, std::string& bytes) {
    for (const auto& [index, data] : record.pendingMemos) {
        const Field& f = fields.at(index);
        auto type = f.kind == FieldKind::BinaryMemo
                        ? (f.type == 'G' ? MemoType::Object : MemoType::Binary)
                        : MemoType::Text;
        auto block = memo->append(data, type);
        if (!block)
            return block.status();
        putMemoBlock(f, bytes.data() + f.offset, *block);
    }
    return {};
}

// Bytes 1..3: the last update date in the file's own year convention; with `newCount`, the
// record count after them. An edit writes no count: the one on the disk may be newer than
// any this table read (another program appended), and only an append moves it.
Status Table::Impl::writeDateAndCount(WriteJournal& journal, std::optional<uint32_t> newCount) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char part[format::OffHeaderLength - format::OffYear];
    const bool sinceNineteenHundred = static_cast<uint8_t>(header[format::OffYear]) >= 100;
    part[0] = static_cast<char>(sinceNineteenHundred ? local.tm_year : local.tm_year % 100);
    part[1] = static_cast<char>(local.tm_mon + 1);
    part[2] = static_cast<char>(local.tm_mday);
    const size_t size = newCount ? sizeof part : format::OffRecordCount - format::OffYear;
    if (newCount)
        bytes::putLe32(part + 3, *newCount);
    DBF_TRY(journal.write(format::OffYear, std::string_view(part, size)));
    std::memcpy(header + format::OffYear, part, size);
    return {};
}

// The records as the disk holds them now, read in blocks: checks and unique tags go through
// the table in order.
index::TableRecords Table::Impl::tableRecords() const {
    struct Block {
        uint32_t first = 0, count = 0;
        std::string bytes;
    };
    auto block = std::make_shared<Block>();
    const uint32_t perBlock = std::max<uint32_t>(1, ScanBlockBytes / recordLength);
    return {count, [this, block, perBlock](uint32_t number, std::string& out) -> Status {
                if (number < block->first || number >= block->first + block->count) {
                    const uint32_t n =
                        number >= 1 && number <= count ? std::min(perBlock, count - number + 1) : 1;
                    DBF_TRY(readBlock(number, n, block->bytes));
                    block->first = number;
                    block->count = n;
                }
                out.assign(block->bytes, uint64_t(number - block->first) * recordLength,
                           recordLength);
                return {};
            }};
}

// Before the first change of an index file: its trees can be walked and hold as many keys as
// the table has records for them. A damaged index is not written into; the table stays
// read-only.
Status Table::Impl::checkIndexes(const std::vector<index::KeyChange>& changes) {
    for (const auto& c : changes) {
        if (indexChecked[c.file])
            continue;
        auto problems = indexes->checkCounts(c.file, tableRecords());
        if (!problems)
            return indexRefused(problems.status());
        if (!problems->empty())
            return indexRefused(
                Status::error(ErrorKind::Corrupt, code::BadIndex, path, problems->front()));
        indexChecked[c.file] = true;
    }
    return {};
}

// A damaged index, or keys the engine cannot keep in order (a sort order it does not know),
// found before anything is written: the table stays read-only. Other failures pass.
Status Table::Impl::indexRefused(const Status& failure) {
    if (failure.kind() == ErrorKind::Corrupt)
        restrict(msg::indexNotSound(failure.detail()));
    else if (failure.kind() == ErrorKind::NotSupported)
        restrict(failure.detail());
    else
        return failure.withFile(path);
    return Status::error(ErrorKind::ReadOnly, code::ReadOnlyTable, path,
                         msg::readOnlyTable(readOnlyReason));
}

// The index entries a post of record `number` changes, checked before anything is written:
// `after` is the record to be written, nothing for the stored record marked deleted.
Result<std::vector<index::KeyChange>> Table::Impl::postChanges(uint32_t number,
                                                               std::optional<std::string> after) {
    if (!indexes)
        return std::vector<index::KeyChange>{};
    std::string before;
    DBF_TRY(readBlock(number, 1, before));
    if (!after) {
        after = before;
        (*after)[0] = format::DeletedFlag;
    }
    auto changes = indexes->changesForPost(number, before, *after, tableRecords());
    if (!changes)
        return indexRefused(changes.status());
    DBF_TRY(checkIndexes(*changes));
    return changes;
}

// The index entries an append of `record` as record `number` adds, checked before anything
// is written.
Result<std::vector<index::KeyChange>> Table::Impl::appendChanges(uint32_t number,
                                                                 const std::string& record) {
    if (!indexes)
        return std::vector<index::KeyChange>{};
    auto added = indexes->changesForAppend(number, record);
    if (!added)
        return indexRefused(added.status());
    DBF_TRY(checkIndexes(*added));
    return added;
}

// The order of a write: the record goes into the journal first; then the index entries
// change, every index file written and then each flushed once, under its lock; then the
// journal commits. Whatever fails takes the index changes back and the journal puts the
// record back, so table and indexes agree as before.
Status Table::Impl::commitWithIndexes(WriteJournal& journal,
                                      const std::vector<index::KeyChange>& changes) {
    size_t applied = 0;
    if (!changes.empty())
        file->startSync(); // the record goes to the disk while the indexes are written
    Status s = changes.empty() ? Status{} : indexes->apply(changes, applied);
    if (s.ok())
        s = journal.commit();
    if (!s.ok() && applied > 0) {
        const Status undone = indexes->undo(changes, applied);
        if (!undone.ok())
            restrict(msg::indexNotSound(undone.detail()));
    }
    return s;
}

Status Table::write(Record& record) {
    Impl& t = *impl_;
    if (record.bytes.size() != t.recordLength)
        return t.wrongSize(record);
    if (record.number < 1)
        return corrupt(code::BadRecord, t.path, msg::recordOutOfRange(0, t.count));
    auto held = lock(record.number);
    if (!held)
        return held.status();
    DBF_TRY(t.revalidate());
    if (record.number > t.count)
        return corrupt(code::BadRecord, t.path, msg::recordOutOfRange(record.number, t.count));
    // Memo pointers take no part in keys: the entries are known before anything is written.
    std::string bytes = record.bytes;
    auto changes = t.postChanges(record.number, bytes);
    if (!changes)
        return changes.status();
    DBF_TRY(t.stageMemos(record, bytes));

    WriteJournal journal(*t.file);
    DBF_TRY(journal.write(t.recordOffset(record.number), bytes));
    DBF_TRY(t.writeDateAndCount(journal, std::nullopt));
    DBF_TRY(t.commitWithIndexes(journal, *changes));
    record.bytes = std::move(bytes);
    record.pendingMemos.clear();
    return {};
}

// The autoincrement counters as stored, 5 bytes each (next value, step), read under the
// header lock: another program may have appended since the table was opened.
Result<std::string> Table::Impl::readCounters() const {
    std::string all;
    for (const auto& a : autoIncrements) {
        char c[format::VfpCounterSize];
        auto n = file->readAt(a.counter, c, sizeof c);
        if (!n)
            return n.status();
        if (*n < sizeof c)
            return corrupt(code::BadHeader, path, msg::fileTooShort(a.counter + *n));
        all.append(c, sizeof c);
    }
    return all;
}

// Gives the record its autoincrement values and advances `counters` past them.
Status Table::Impl::assignAutoIncrements(std::string& record, std::string& counters) const {
    for (size_t i = 0; i < autoIncrements.size(); ++i) {
        char* c = counters.data() + i * format::VfpCounterSize;
        const uint32_t value = bytes::le32(c);
        const uint8_t step = static_cast<uint8_t>(c[4]);
        const Field& f = fields[autoIncrements[i].field];
        if (value > uint32_t(INT32_MAX) - std::max<uint8_t>(step, 1))
            return Status::error(ErrorKind::NotSupported, code::UnsupportedFeature, path,
                                 msg::autoIncrementExhausted(f.name));
        bytes::putLe32(record.data() + f.offset, value);
        bytes::putLe32(c, value + std::max<uint8_t>(step, 1));
    }
    return {};
}

Status Table::Impl::writeCounters(WriteJournal& journal, const std::string& counters) {
    for (size_t i = 0; i < autoIncrements.size(); ++i)
        DBF_TRY(journal.write(autoIncrements[i].counter,
                              std::string_view(counters).substr(i * format::VfpCounterSize,
                                                                format::VfpCounterSize - 1)));
    return {};
}

Status Table::append(Record& record) {
    Impl& t = *impl_;
    if (record.bytes.size() != t.recordLength)
        return t.wrongSize(record);
    auto held = retryWhileBrieflyLocked([&] { return lock(0); });
    if (!held)
        return held.status();
    // Another program may have appended since we last looked.
    DBF_TRY(t.revalidate());
    if (t.count == UINT32_MAX)
        return Status::error(ErrorKind::NotSupported, code::BadRecord, t.path, msg::tableFull());
    const uint32_t number = t.count + 1;
    // The new record's own lock, as xBase programs take it: a program holding the file lock
    // holds every record's place, the new one's too, so no append slips past its file lock.
    const auto newRecord = recordLockRanges(t.geometry, number);
    DBF_TRY(t.lockRanges(newRecord, msg::tableLocked()));
    struct Unlock {
        Impl& t;
        const std::vector<ByteRange>& ranges;
        ~Unlock() { t.unlockRanges(ranges); }
    } unlock{t, newRecord};
    return t.appendAs(record, number);
}

// Writes `record` as record `number`, the next after the last, under the header lock and
// the new record's lock.
Status Table::Impl::appendAs(Record& record, uint32_t number) {
    const uint64_t at = recordOffset(number);
    char marker = 0;
    auto n = file->readAt(at, &marker, 1);
    if (!n)
        return n.status();
    const bool hadEndMarker = *n == 1 && marker == format::EndOfFile;

    auto counters = readCounters();
    if (!counters)
        return counters.status();
    std::string bytes = record.bytes;
    std::string next = *counters;
    DBF_TRY(assignAutoIncrements(bytes, next));
    auto changes = appendChanges(number, bytes);
    if (!changes)
        return changes.status();
    DBF_TRY(stageMemos(record, bytes));
    std::string out = bytes;
    if (hadEndMarker)
        out += format::EndOfFile;
    WriteJournal journal(*file);
    DBF_TRY(journal.write(at, out));
    // The record is on the disk before the count that shows it: after a power cut the header
    // never counts a record the disk did not keep.
    DBF_TRY(journal.sync());
    DBF_TRY(writeDateAndCount(journal, number));
    DBF_TRY(writeCounters(journal, next));
    DBF_TRY(commitWithIndexes(journal, *changes));
    headerCount = number;
    count = number;
    record.number = number;
    record.bytes = std::move(bytes);
    record.pendingMemos.clear();
    return {};
}

Status Table::markDeleted(uint32_t number) {
    Impl& t = *impl_;
    if (number < 1)
        return corrupt(code::BadRecord, t.path, msg::recordOutOfRange(0, t.count));
    auto held = lock(number);
    if (!held)
        return held.status();
    DBF_TRY(t.revalidate());
    if (number > t.count)
        return corrupt(code::BadRecord, t.path, msg::recordOutOfRange(number, t.count));
    auto changes = t.postChanges(number, std::nullopt);
    if (!changes)
        return changes.status();
    WriteJournal journal(*t.file);
    DBF_TRY(journal.write(t.recordOffset(number), std::string_view(&format::DeletedFlag, 1)));
    return t.commitWithIndexes(journal, *changes);
}

} // namespace dbf
