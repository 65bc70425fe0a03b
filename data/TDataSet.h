// SPDX-License-Identifier: MIT
// A data set: a cursor over the visible (not deleted) records of a table in natural order,
// with one edit buffer and named states. Failures throw EDatabaseError.
//
// Inserting: dBASE tables have no insert in the middle. While a record is inserted it shows
// at the position where Insert was called (Append: after the last record), the records from
// there on one position further; once posted it is the table's last record and the cursor
// follows it there. Cancelled or dropped, the cursor returns to the record it was on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordCache.h"
#include "TField.h"
#include "VisibleRecords.h"
#include "core/TComponent.h"
#include "dbf/Table.h"
#include "dbf/Value.h"

namespace data {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TDataSource;

class TDataSet : public core::TComponent {
public:
    explicit TDataSet(core::TComponent* owner);
    // Detaches its data sources. A subclass closes the data set in its own destructor.
    ~TDataSet() override;

    // Opens the data set on its first record; on failure it stays closed and throws.
    void Open();
    void Close(); // discards a pending change without writing it
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    TDataSetState State() const { return state_; }

    // Every move posts a pending change first (a record in which nothing changed is dropped);
    // a failed post leaves the cursor where it is and throws.
    void First();
    void Prior();
    void Next();
    void Last();
    // Moves by `distance` visible records (reading every deletion flag in between, so the
    // distance is exact); returns how far it moved.
    int64_t MoveBy(int64_t distance);
    bool Bof() const; // at the beginning: the first record, or no records
    bool Eof() const; // at the end: the last record, or no records
    bool IsEmpty() const;

    // Deletion flags are read lazily, a block of records at a time, where positions and
    // moves need them (see VisibleRecords). Blocks not read yet count as wholly visible:
    // until then positions after them and the count are estimates, the count an upper
    // bound. Reading a block can only lower them; a move that learns so reports
    // DataSetChanged. RowValue, being const, never notifies. A position always names the
    // same record for the grid and the cursor.
    //
    // Position of the current record among the visible records, 1-based (0 when empty).
    int64_t RecNo() const;
    // Moves to the record at `position`, kept within the records.
    void SetRecNo(int64_t position);
    // Number of visible records (with a record being inserted).
    int64_t RecordCount() const;
    // Reads the deletion flags not read yet, in file order, for about `budget` (at least
    // one block), so the count becomes exact while the program is idle instead of by a pass
    // over the file before the first paint. The cursor stays on its record, its position
    // may move; when the count fell the links hear RecordCountChanged. True while flags
    // remain unread. Never throws: flags that cannot be read end the work (false), and the
    // rows there show the error where they are painted or moved to. Refresh starts it over.
    bool LearnDeletedRecords(std::chrono::milliseconds budget);

    void Insert(); // a new record at the current position (appended at the end of the file)
    void Append(); // a new record after the last one
    // Locks the current record until Post or Cancel; throws at once when another program
    // holds it. On an empty data set it inserts.
    void Edit();
    // Writes the record being edited or inserted, with the text its controls still hold
    // (TDataLink::UpdateData); one in which nothing changed is dropped. Every move and
    // Refresh post this way first. On failure it throws and stays in editing with the
    // buffer as it was, to be retried.
    void Post();
    void Cancel();
    // Marks the current record deleted (no question here; the caller asks); the cursor
    // stays at the position, or goes to the new last record.
    void Delete();
    // Posts a pending change, then re-reads the table, so records that another program
    // appended or deleted show. The cursor stays on its record where it still exists.
    void Refresh();
    // The engine can write the table (it was not opened read-only, the file is writable,
    // the dialect and its companions allow it).
    bool CanModify() const;
    // Why the table cannot be modified, empty when it can (German).
    std::string ReadOnlyReason() const;
    bool Modified() const; // the edit buffer differs from the record as read

    // The fields exist while the data set is open; pointers to them die with Close.
    int FieldCount() const;
    TField* Fields(int index) const;
    TField* FindField(const std::string& name) const; // case-insensitive, or nullptr

    // Value of a field of the visible record at `position` (1-based) without moving the
    // cursor: what a grid needs to paint a row. The record being edited or inserted comes
    // from the edit buffer. A position beyond the records gives Null. Never throws, as
    // painting must not: a row that cannot be read (say, another program shortened the
    // file) gives Raw with the error text.
    dbf::Value RowValue(int64_t position, int field) const;
    // What a grid cell shows of that value (TField::DisplayText), never throwing either. Of a
    // memo only the start that the cell shows is read, once: its text is kept with its
    // record.
    std::string RowDisplayText(int64_t position, int field) const;
    // Reads the records of `count` rows from `position` on with one read, for a grid about
    // to show them (one read per record otherwise). Never throws: a row that cannot be read
    // reports that where RowValue is asked for it.
    void PrefetchRows(int64_t position, int count) const;

    // Data sources attach themselves; they hear of every change.
    void AttachDataSource(TDataSource* source);
    void DetachDataSource(TDataSource* source);

protected:
    // A subclass opens its engine table here and returns it (it keeps owning it);
    // it throws EDatabaseError on failure.
    virtual dbf::Table& DoOpen() = 0;
    // Closes the engine table; the data set no longer uses it.
    virtual void DoClose() = 0;

private:
    friend class TField;
    bool Editing() const {
        return state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
    }
    void CheckActive() const;
    void CheckCanModify() const;
    // Posts a pending change (or drops an unchanged one) before a move.
    void CheckBrowseMode();
    void MoveTo(uint32_t record);
    void SetState(TDataSetState state);
    void StartInsert(uint32_t before);
    void DropBuffer();   // the edit buffer and its lock go
    void LeaveEditing(); // back to browsing without writing
    // After a write: runs `reposition` (it may read flags, and so throw), then browses and
    // tells the links, whether it threw or not.
    template <class Reposition> void RepositionThenNotify(Reposition reposition);
    void NotifyDataSetChanged();
    // DataSetChanged when the count learnt differs from the one last reported.
    void ReportCountChange();
    // The record shown at a position: the edit buffer (number 0) for the current one while
    // editing, else the record's number, 0 beyond the records (buffer null).
    struct RowRecord {
        const dbf::Record* buffer = nullptr;
        uint32_t number = 0;
    };
    RowRecord RowAt(int64_t position) const;
    // RowValue, throwing when the row cannot be read.
    dbf::Value ReadValue(int64_t position, int field) const;
    dbf::Value Decode(const dbf::Record& record, int field) const;
    // The start of memo field `field` that its display text needs.
    dbf::Value DecodeMemoStart(const dbf::Record& record, int field) const;
    // Current field value, from the edit buffer while editing.
    dbf::Value CurrentValue(int field) const;
    // Stores a value of field `field` in the edit buffer (the field's setter).
    void SetFieldValue(int field, const dbf::Value& value);

    template <class Call> void Notify(Call call);

    TDataSetState state_ = TDataSetState::dsInactive;
    dbf::Table* table_ = nullptr;
    std::vector<std::unique_ptr<TField>> fields_;
    // Deletion flags are learnt as positions are read, by const reads too.
    mutable std::optional<VisibleRecords> visible_;
    mutable RecordCache cache_;
    // The cursor is a record number, so it stays on its record when flags read later
    // move the positions.
    uint32_t current_ = 0; // 0 when there are no records
    // While inserting: the record the new one shows before; 0 puts it after the last.
    uint32_t insertBefore_ = 0;
    dbf::Record buffer_;   // the record being edited or inserted
    std::string original_; // its bytes when editing began
    dbf::TableLock lock_;  // the lock of the record being edited
    int64_t reportedCount_ = 0;
    std::vector<TDataSource*> sources_;
};

} // namespace data
