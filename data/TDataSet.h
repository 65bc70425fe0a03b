// A data set: a cursor over the visible (not deleted) records of a table in natural order,
// with one edit buffer and named states. Failures throw EDatabaseError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/TComponent.h"
#include "dbf/Value.h"
#include "TField.h"

namespace data {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TDataSource;

class TDataSet : public core::TComponent {
public:
    explicit TDataSet(core::TComponent* owner);
    ~TDataSet() override;

    void Open();
    void Close();  // discards a pending change without writing it
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    TDataSetState State() const { return state_; }

    void First();
    void Prior();
    void Next();
    void Last();
    // Moves by `distance` records; returns how far it moved.
    int64_t MoveBy(int64_t distance);
    bool Bof() const;  // at the beginning: the first record, or no records
    bool Eof() const;  // at the end: the last record, or no records
    bool IsEmpty() const;

    // Position of the current record among the visible records, 1-based (0 when empty);
    // moving there posts a pending change first, as any move does.
    int64_t RecNo() const;
    void SetRecNo(int64_t position);
    // Number of visible records. Can grow or shrink as deleted records are found or
    // other programs append; the data source then reports DataSetChanged.
    int64_t RecordCount() const;

    void Insert();  // a new record before the current one (appended at the end of the file)
    void Append();
    void Edit();    // locks the current record; throws when another program holds it
    void Post();    // writes; a record in which nothing changed is dropped instead
    void Cancel();
    void Delete();  // no question here; the caller asks
    void Refresh(); // posts a pending change, then re-reads the table
    bool CanModify() const;
    // Why the table cannot be modified, empty when it can (German).
    std::string ReadOnlyReason() const;
    bool Modified() const;  // the edit buffer holds a change

    int FieldCount() const;
    TField* Fields(int index) const;
    TField* FindField(const std::string& name) const;  // case-insensitive, or nullptr

    // Value of a field of the visible record at `position` (1-based) without moving the
    // cursor: what a grid needs to paint a row. The current record while editing or
    // inserting comes from the edit buffer.
    dbf::Value RowValue(int64_t position, int field) const;

    // Data sources attach themselves; they hear of every change.
    void AttachDataSource(TDataSource* source);
    void DetachDataSource(TDataSource* source);

protected:
    // A subclass opens its engine table here.
    virtual void DoOpen() = 0;
    virtual void DoClose() = 0;

    TDataSetState state_ = TDataSetState::dsInactive;
    std::vector<TDataSource*> sources_;
};

}  // namespace data
