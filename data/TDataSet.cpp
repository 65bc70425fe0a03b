// SPDX-License-Identifier: MIT
#include "TDataSet.h"

#include <algorithm>
#include <new>

#include "EDatabaseError.h"
#include "Messages.h"
#include "TDataSource.h"
#include "dbf/ErrorCodes.h"
#include "dbf/FieldCodec.h"

namespace data {

TDataSet::TDataSet(core::TComponent* owner) : core::TComponent(owner) {}

TDataSet::~TDataSet() {
    while (!sources_.empty())
        sources_.back()->SetDataSet(nullptr); // detaches it from sources_
}

template <class Call> void TDataSet::Notify(Call call) {
    const std::vector<TDataSource*> sources = sources_;
    for (TDataSource* source : sources)
        if (std::find(sources_.begin(), sources_.end(), source) != sources_.end())
            call(*source);
}

void TDataSet::AttachDataSource(TDataSource* source) {
    if (source && std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(source);
}

void TDataSet::DetachDataSource(TDataSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void TDataSet::Open() {
    if (Active())
        return;
    dbf::Table& table = DoOpen();
    try {
        table_ = &table;
        const auto& definitions = table.fields();
        for (size_t i = 0; i < definitions.size(); ++i)
            fields_.push_back(std::make_unique<TField>(*this, int(i), definitions[i]));
        visible_.emplace(
            [this](uint32_t first, uint32_t count) { return table_->deletionFlags(first, count); },
            table.recordCount());
        current_ = visible_->First();
    } catch (...) {
        fields_.clear();
        visible_.reset();
        table_ = nullptr;
        current_ = 0;
        DoClose();
        throw;
    }
    state_ = TDataSetState::dsBrowse;
    reportedCount_ = RecordCount();
    Notify([](TDataSource& s) { s.NotifyActiveChanged(); });
}

void TDataSet::Close() {
    if (!Active())
        return;
    DropBuffer(); // before the engine table goes: the lock refers to it
    fields_.clear();
    visible_.reset();
    cache_.Clear();
    table_ = nullptr;
    current_ = 0;
    reportedCount_ = 0;
    state_ = TDataSetState::dsInactive;
    DoClose();
    Notify([](TDataSource& s) { s.NotifyActiveChanged(); });
}

void TDataSet::CheckActive() const {
    if (!Active())
        throw EDatabaseError(msg::TableNotOpen());
}

void TDataSet::CheckCanModify() const {
    if (!CanModify())
        throw EDatabaseError(ReadOnlyReason(), dbf::code::ReadOnlyTable);
}

void TDataSet::CheckBrowseMode() {
    if (Editing())
        Post();
}

void TDataSet::SetState(TDataSetState state) {
    if (state == state_)
        return;
    state_ = state;
    Notify([](TDataSource& s) { s.NotifyStateChanged(); });
}

void TDataSet::NotifyDataSetChanged() {
    reportedCount_ = RecordCount();
    Notify([](TDataSource& s) { s.NotifyDataSetChanged(); });
}

void TDataSet::ReportCountChange() {
    if (RecordCount() != reportedCount_)
        NotifyDataSetChanged();
}

// --- moving -----------------------------------------------------------------------------

void TDataSet::MoveTo(uint32_t record) {
    const uint32_t old = current_;
    current_ = record;
    ReportCountChange();
    if (current_ != old)
        Notify([](TDataSource& s) { s.NotifyDataSetScrolled(); });
}

void TDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    MoveTo(visible_->First());
}

void TDataSet::Prior() {
    MoveBy(-1);
}
void TDataSet::Next() {
    MoveBy(1);
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    MoveTo(visible_->Last());
}

int64_t TDataSet::MoveBy(int64_t distance) {
    CheckActive();
    CheckBrowseMode();
    if (current_ == 0 || distance == 0)
        return 0;
    const uint32_t target = visible_->Step(current_, distance);
    // Both positions as known after the step, which read every flag between them.
    const int64_t moved = visible_->PositionOf(target) - visible_->PositionOf(current_);
    MoveTo(target);
    return moved;
}

void TDataSet::SetRecNo(int64_t position) {
    CheckActive();
    CheckBrowseMode();
    const uint32_t record = visible_->RecordAt(std::max<int64_t>(position, 1));
    MoveTo(record ? record : visible_->Last());
}

bool TDataSet::Bof() const {
    if (state_ == TDataSetState::dsInsert)
        return RecNo() <= 1;
    return current_ == 0 || visible_->Step(current_, -1) == current_;
}

bool TDataSet::Eof() const {
    if (!Active())
        return true;
    if (state_ == TDataSetState::dsInsert)
        return RecNo() == RecordCount();
    return current_ == 0 || visible_->Step(current_, 1) == current_;
}

bool TDataSet::IsEmpty() const {
    return RecordCount() == 0;
}

int64_t TDataSet::RecNo() const {
    if (!Active())
        return 0;
    if (state_ == TDataSetState::dsInsert)
        return insertBefore_ ? visible_->PositionOf(insertBefore_) : visible_->Count() + 1;
    return current_ ? visible_->PositionOf(current_) : 0;
}

int64_t TDataSet::RecordCount() const {
    if (!Active())
        return 0;
    return visible_->Count() + (state_ == TDataSetState::dsInsert ? 1 : 0);
}

bool TDataSet::LearnDeletedRecords(std::chrono::milliseconds budget) {
    if (!Active())
        return false;
    bool more = false;
    try {
        more = visible_->ScanFor(budget);
    } catch (const EDatabaseError&) {
        // Blocks read before the failure still count.
    }
    if (RecordCount() != reportedCount_) {
        reportedCount_ = RecordCount();
        Notify([](TDataSource& s) { s.NotifyRecordCountChanged(); });
    }
    return more;
}

// --- editing ----------------------------------------------------------------------------

bool TDataSet::CanModify() const {
    return Active() && table_->canModify();
}

std::string TDataSet::ReadOnlyReason() const {
    if (!Active())
        return msg::TableNotOpen();
    return table_->canModify() ? std::string() : table_->readOnlyReason();
}

bool TDataSet::Modified() const {
    return Editing() && (buffer_.bytes != original_ || !buffer_.pendingMemos.empty());
}

void TDataSet::Edit() {
    CheckActive();
    if (Editing())
        return;
    CheckCanModify();
    if (current_ == 0) {
        Insert();
        return;
    }
    const uint32_t number = current_;
    auto lock = table_->lock(number);
    if (!lock.ok())
        throw EDatabaseError(lock.status());
    // Read again under the lock: another program may have changed it since it was shown.
    auto record = table_->read(number);
    if (!record.ok())
        throw EDatabaseError(record.status());
    if (record->deleted())
        throw EDatabaseError(msg::RecordDeletedElsewhere(number), dbf::code::BadRecord);
    buffer_ = std::move(record).value();
    original_ = buffer_.bytes;
    lock_ = std::move(lock).value();
    cache_.Clear();
    SetState(TDataSetState::dsEdit);
}

void TDataSet::Insert() {
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    StartInsert(current_);
}

void TDataSet::Append() {
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    StartInsert(0);
}

void TDataSet::StartInsert(uint32_t before) {
    buffer_ = table_->blankRecord();
    original_ = buffer_.bytes;
    insertBefore_ = before;
    SetState(TDataSetState::dsInsert);
    NotifyDataSetChanged();
}

void TDataSet::SetFieldValue(int field, const dbf::Value& value) {
    CheckActive();
    if (!Editing())
        Edit();
    Check(table_->setValue(buffer_, size_t(field), value));
    TField* changed = fields_[size_t(field)].get();
    Notify([changed](TDataSource& s) { s.NotifyRecordChanged(changed); });
}

void TDataSet::Post() {
    CheckActive();
    if (!Editing())
        return;
    Notify([](TDataSource& s) { s.NotifyUpdateData(); });
    if (!Modified()) {
        LeaveEditing();
        return;
    }
    // The engine gets a copy, so a failed write leaves the user's input untouched.
    dbf::Record record = buffer_;
    if (state_ == TDataSetState::dsEdit) {
        Check(table_->write(record));
        cache_.Clear();
        DropBuffer();
        SetState(TDataSetState::dsBrowse);
        Notify([](TDataSource& s) { s.NotifyRecordChanged(nullptr); });
        // The write read the count on the disk: records others appended show now.
        visible_->Grow(table_->recordCount());
        ReportCountChange();
        return;
    }
    Check(table_->append(record));
    cache_.Clear();
    visible_->Grow(std::max(table_->recordCount(), record.number));
    DropBuffer();
    // The new record is the file's last; records others appended meanwhile lie before it.
    RepositionThenNotify([&] {
        current_ = record.number;
        visible_->PositionOf(current_); // reads the flags of its block
    });
}

void TDataSet::Cancel() {
    CheckActive();
    if (Editing())
        LeaveEditing();
}

void TDataSet::DropBuffer() {
    lock_.release();
    buffer_ = {};
    original_.clear();
    insertBefore_ = 0;
}

void TDataSet::LeaveEditing() {
    const bool inserting = state_ == TDataSetState::dsInsert;
    DropBuffer();
    SetState(TDataSetState::dsBrowse);
    if (inserting)
        NotifyDataSetChanged();
    else
        Notify([](TDataSource& s) { s.NotifyRecordChanged(nullptr); });
}

template <class Reposition> void TDataSet::RepositionThenNotify(Reposition reposition) {
    try {
        reposition();
    } catch (...) {
        SetState(TDataSetState::dsBrowse);
        NotifyDataSetChanged();
        throw;
    }
    SetState(TDataSetState::dsBrowse);
    NotifyDataSetChanged();
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == TDataSetState::dsInsert) {
        LeaveEditing();
        return;
    }
    CheckCanModify();
    if (current_ == 0)
        throw EDatabaseError(msg::NoRecordToDelete());
    // The engine takes the record's lock (ours while editing), so a record another
    // program is editing is not deleted under it.
    const uint32_t number = current_;
    Check(table_->markDeleted(number));
    visible_->Grow(table_->recordCount());
    visible_->MarkDeleted(number);
    cache_.Clear();
    DropBuffer();
    RepositionThenNotify([this] { current_ = visible_->Nearest(current_); });
}

void TDataSet::Refresh() {
    CheckActive();
    CheckBrowseMode();
    Check(table_->refresh());
    visible_->Reset(table_->recordCount());
    cache_.Clear();
    // Its record, or where it went the next one (the last when none follows).
    RepositionThenNotify([this] { current_ = visible_->Nearest(std::max(current_, 1u)); });
}

// --- fields and values ------------------------------------------------------------------

int TDataSet::FieldCount() const {
    return int(fields_.size());
}

TField* TDataSet::Fields(int index) const {
    if (index < 0 || index >= FieldCount())
        return nullptr;
    return fields_[size_t(index)].get();
}

TField* TDataSet::FindField(const std::string& name) const {
    return table_ ? Fields(table_->fieldIndex(name)) : nullptr;
}

dbf::Value TDataSet::RowValue(int64_t position, int field) const {
    if (!Active() || field < 0 || field >= FieldCount())
        return dbf::Null{};
    try {
        return ReadValue(position, field);
    } catch (const EDatabaseError& e) {
        return dbf::Raw{e.what()};
    } catch (const std::bad_alloc&) {
        // Shown in the cell: a report box would come back with every paint.
        return dbf::Raw{msg::OutOfMemoryCell()};
    }
}

std::string TDataSet::RowDisplayText(int64_t position, int field) const {
    if (!Active() || field < 0 || field >= FieldCount())
        return {};
    const TField& f = *fields_[size_t(field)];
    try {
        if (!dbf::isMemoKind(f.Definition().kind))
            return f.DisplayText(ReadValue(position, field));
        // A memo shows only its start, which is all that is read of it; its text is kept
        // with its record, so its memo block is not read again on every repaint.
        const RowRecord row = RowAt(position);
        if (row.buffer)
            return f.DisplayText(DecodeMemoStart(*row.buffer, field));
        if (row.number == 0)
            return f.DisplayText(dbf::Null{});
        return cache_.Text(*table_, row.number, field, [&](const dbf::Record& record) {
            return f.DisplayText(DecodeMemoStart(record, field));
        });
    } catch (const EDatabaseError& e) {
        return f.DisplayText(dbf::Raw{e.what()});
    }
}

void TDataSet::PrefetchRows(int64_t position, int count) const {
    if (!Active())
        return;
    uint32_t first = 0;
    uint32_t last = 0;
    try {
        for (int64_t p = position; p < position + count; ++p) {
            const RowRecord row = RowAt(p);
            if (row.buffer || row.number == 0)
                continue;
            first = first == 0 ? row.number : std::min(first, row.number);
            last = std::max(last, row.number);
        }
    } catch (const EDatabaseError&) {
        return;
    }
    // Deleted records between them come along, unless there are more of them than rows: a
    // long run of them is not worth reading, nor one the cache could not hold.
    const uint32_t span = last - first + 1;
    if (first != 0 && span <= 2 * uint32_t(count) && span <= RecordCache::kSlots)
        cache_.Fill(*table_, first, span);
}

TDataSet::RowRecord TDataSet::RowAt(int64_t position) const {
    if (Editing()) {
        const int64_t current = RecNo();
        if (position == current)
            return {&buffer_, 0};
        if (state_ == TDataSetState::dsInsert && position > current)
            --position;
    }
    return {nullptr, visible_->RecordAt(position)};
}

dbf::Value TDataSet::ReadValue(int64_t position, int field) const {
    const RowRecord row = RowAt(position);
    if (row.buffer)
        return Decode(*row.buffer, field);
    if (row.number == 0)
        return dbf::Null{};
    return Decode(cache_.Get(*table_, row.number), field);
}

dbf::Value TDataSet::Decode(const dbf::Record& record, int field) const {
    auto value = table_->value(record, size_t(field));
    if (!value.ok())
        throw EDatabaseError(value.status());
    return std::move(value).value();
}

dbf::Value TDataSet::DecodeMemoStart(const dbf::Record& record, int field) const {
    auto value = table_->memoStart(record, size_t(field), TField::kMemoBytesForDisplay);
    if (!value.ok())
        throw EDatabaseError(value.status());
    return std::move(value).value();
}

dbf::Value TDataSet::CurrentValue(int field) const {
    return RowValue(RecNo(), field);
}

} // namespace data
