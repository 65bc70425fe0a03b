// SPDX-License-Identifier: MIT
// An open dBASE table. Opening reads the header and the field descriptors only;
// records are read by number on demand. All writes go through this class, which keeps
// the order that leaves the file valid for every reader at every moment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Dialect.h"
#include "Field.h"
#include "File.h"
#include "Format.h"
#include "MemoFile.h"
#include "Status.h"
#include "Value.h"

namespace dbf {

// The most of one memo a value brings: a damaged pointer or a dBASE III memo without its end
// marker in a vast sparse file must not cost gigabytes and seconds at every paint.
constexpr uint64_t MemoShownLimit = uint64_t{16} << 20;
constexpr size_t MemoPieceBytes = size_t{1} << 20;

// The raw bytes of one record plus the memo values staged for it. Memo values are written
// to the memo file only when the record is written, before the record itself.
struct Record {
    uint32_t number = 0;                        // 1-based; 0 for a record not yet appended
    std::string bytes;                          // record length bytes, deletion flag first
    std::map<size_t, std::string> pendingMemos; // field index -> bytes in the table's code page
    bool deleted() const { return !bytes.empty() && bytes[0] == format::DeletedFlag; }
};

struct OpenOptions {
    bool readOnly = false; // open without asking for write access
    // A code page by iconv name that overrides the table's declaration and any guess, for the
    // user who knows better; "" for none.
    std::string codePage = {};
    // The table to itself, as rebuilding its indexes needs: fails with Locked while another
    // program has it open, and keeps others from opening it until closed.
    bool exclusive = false;
};

class Table;

// A held lock on a record or on the header; released when destroyed or released.
class TableLock {
public:
    TableLock() = default;
    TableLock(TableLock&& other) noexcept;
    TableLock& operator=(TableLock&& other) noexcept;
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    ~TableLock();
    void release();

private:
    friend class Table;
    // A lock may outlive its table: closing the table's file has released it already.
    TableLock(std::shared_ptr<Table*> table, uint32_t number)
        : table_(std::move(table)), number_(number) {}
    std::shared_ptr<Table*> table_; // null once the table is gone
    uint32_t number_ = 0;           // record number, 0 for the header
};

class Table {
public:
    // Opens the table at `path`, used exactly as given. Companion files (.dbt, .fpt, .cpg,
    // .mdx, .cdx) are found whatever the case of their names. Opened for writing, the
    // indexes that belong to it (index/IndexDiscovery.h) are found when it is first asked
    // whether it can be written (canModify, readOnlyReason, every write), reading only their
    // headers: opening reads no index file. Never fails only because the file cannot be
    // written: it then opens read-only with a reason.
    static Result<std::unique_ptr<Table>> open(FileSystem& fs, const std::string& path,
                                               OpenOptions options = {});
    ~Table();

    const std::string& path() const;
    Dialect dialect() const;
    uint8_t versionByte() const;
    const CodePage& codePage() const;
    // Visible fields in file order; the VFP _NullFlags system field is not among them.
    const std::vector<Field>& fields() const;
    // The long names (UTF-8) that the table's Visual FoxPro database container gives its
    // fields, one per field in their order; none when it gives none (a container that does not
    // describe the table as its header has it gives none). Read when first asked for.
    const std::vector<std::string>& longFieldNames() const;
    // Index of the field with this name (case-insensitive), or -1.
    int fieldIndex(const std::string& name) const;

    // Records present, deleted ones included: the smaller of the header's count and what
    // the file's size holds (see Table.cpp).
    uint32_t recordCount() const;
    // The count the header states, for tools that report a disagreement.
    uint32_t headerRecordCount() const;

    // Reads record `number` (1-based). Fails with Corrupt when it lies outside the file.
    Result<Record> read(uint32_t number) const;
    // Deletion flags of `count` records from `first` on, one byte each ('*' = deleted),
    // read in large blocks: the cheap way to learn where deleted records are.
    Result<std::string> deletionFlags(uint32_t first, uint32_t count) const;
    // Reads `count` records from `first` on into `bytes` (count × record length), for tools
    // that scan a table in large blocks. Fails with Corrupt when they lie outside the file.
    Status readBlock(uint32_t first, uint32_t count, std::string& bytes) const;
    uint32_t recordLength() const;
    // Decodes one field; memos are read from the memo file (or taken from the record's staged
    // memos). Never fails for odd contents: they come back as Raw, and so does a memo whose
    // memo file is missing or damaged, or that is longer than 16 MB (each with a German
    // marker text). Fails only when a file cannot be read.
    Result<Value> value(const Record& record, size_t field) const;
    // The whole of memo field `field` of `record` (its staged text, or what the memo file
    // holds), for memos value() shows only as longer than MemoShownLimit: handed to `sink` in
    // order in pieces of at most about MemoPieceBytes, no more than about a piece held at a
    // time. Text memos come as UTF-8 with trailing blanks dropped, as value() has them, and no
    // character split between pieces; binary memos as their bytes. Nothing for an empty memo.
    // Fails with NotSupported for a field that is no memo, Corrupt for a memo that cannot be
    // read (its memo file missing or damaged), or with the sink's failure, which ends it.
    using MemoSink = std::function<Status(std::string_view)>;
    Status readMemo(const Record& record, size_t field, const MemoSink& sink) const;
    // The start of memo field `field` of `record`, for showing it: its value as value() has
    // it, reading no more than about `maxBytes` of the memo. A longer text memo is cut at a
    // character's end (a start of the text value() brings), a longer binary memo brings its
    // first bytes, and a memo longer than MemoShownLimit its start too. Fails with
    // NotSupported for a field that is no memo, else as value().
    Result<Value> memoStart(const Record& record, size_t field, size_t maxBytes) const;
    // The stored bytes of text memo field `field` of the record whose bytes are `record` (as
    // read from the table, nothing staged) into `bytes`, as value() reads them before it drops
    // their trailing blanks and converts them: for scans that write memo text straight into
    // their output. `bytes` lies in `window` (its read-ahead, or a buffer of its own) and stays
    // valid until the window's next use. False when value() brings anything else (no memo, a
    // binary, longer or unreadable one): take value() then. Fails as value() does.
    Result<bool> storedMemoText(std::string_view record, size_t field, MemoWindow& window,
                                std::string_view& bytes) const;

    // Whether the header's flag says a production .mdx or structural .cdx belongs to the table.
    bool hasProductionIndex() const;

    // Whether records can be written, and if not, why (German, for a status text).
    bool canModify() const;
    const std::string& readOnlyReason() const;

    // A blank record as the dialect stores one (spaces, VFP nulls as the dialect sets them).
    Record blankRecord() const;
    // Encodes `value` into the record buffer, staging memo text. Fails with InvalidValue and
    // a German detail naming the field when the value does not fit; the record is unchanged.
    Status setValue(Record& record, size_t field, const Value& value) const;

    // Locks record `number` for editing, or the header for an append (number 0), in the
    // table's xBase locking convention. Fails at once with Locked when another program
    // holds it, with ReadOnly when the table cannot be modified. Locks of one table on the
    // same record nest; the ranges are released with the last of them.
    Result<TableLock> lock(uint32_t number);

    // Every write first checks, under its lock, that the path still names the files this
    // table opened (IoError when another program replaced, renamed or deleted one) and that
    // the header places the fields as it did at the open (Corrupt when another program
    // changed the structure); either makes the table read-only, and nothing is written. It
    // then reads the record count on the disk, so recordCount() includes what others
    // appended. On any failure the files are as they were before.
    //
    // Each write also keeps every index of the table current (the old key out, the new one
    // in, where a key or FOR result changes). Before the first change of an index file it
    // is checked against the table once; a damaged one, or one whose order the engine
    // cannot keep, makes the table read-only (ReadOnly) before anything is written.
    //
    // Writes a changed record in place (memo blocks first, then the record, then the header's
    // date; never the count), flushed before it returns, under the record's lock (a lock the
    // caller holds is kept).
    Status write(Record& record);
    // Appends a record under the header lock and the new record's lock, with the record
    // count re-read under them. Sets record.number. Waits up to about 200 ms while another
    // program holds the header lock, then fails with Locked; fails at once with Locked while
    // another program holds the table's file lock.
    Status append(Record& record);
    // Marks record `number` deleted ('*') under its lock; nothing else changes.
    Status markDeleted(uint32_t number);

    // Re-reads the header, so records that another program appended appear; fails, as a
    // write would, when the file was replaced or its structure changed.
    Status refresh();

private:
    friend class TableLock;
    void releaseLock(uint32_t number);
    struct Impl;
    explicit Table(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace dbf
