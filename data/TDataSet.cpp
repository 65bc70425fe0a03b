#include "TDataSet.h"

#include <algorithm>

#include "EDatabaseError.h"
#include "TDataSource.h"
#include "dbf/ErrorCodes.h"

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
        position_ = visible_->RecordAt(1) ? 1 : 0;
    } catch (...) {
        fields_.clear();
        visible_.reset();
        table_ = nullptr;
        position_ = 0;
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
    position_ = reportedCount_ = 0;
    state_ = TDataSetState::dsInactive;
    DoClose();
    Notify([](TDataSource& s) { s.NotifyActiveChanged(); });
}

void TDataSet::CheckActive() const {
    if (!Active())
        throw EDatabaseError("Die Tabelle ist nicht geöffnet");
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

void TDataSet::MoveTo(int64_t position) {
    int64_t target = std::max<int64_t>(position, 1);
    if (visible_->RecordAt(target) == 0)
        target = visible_->Count(); // every flag up to the end is read now: exact
    const int64_t old = position_;
    position_ = target;
    ReportCountChange();
    if (position_ != old)
        Notify([](TDataSource& s) { s.NotifyDataSetScrolled(); });
}

void TDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    MoveTo(1);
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
    visible_->ScanAll();
    MoveTo(visible_->Count());
}

int64_t TDataSet::MoveBy(int64_t distance) {
    CheckActive();
    CheckBrowseMode();
    const int64_t start = position_;
    if (start == 0 || distance == 0)
        return 0;
    MoveTo(start + distance);
    return position_ - start;
}

void TDataSet::SetRecNo(int64_t position) {
    CheckActive();
    CheckBrowseMode();
    MoveTo(position);
}

bool TDataSet::Bof() const {
    return RecNo() <= 1;
}

bool TDataSet::Eof() const {
    if (!Active())
        return true;
    if (state_ == TDataSetState::dsInsert)
        return insertAt_ == RecordCount();
    return position_ == 0 || visible_->RecordAt(position_ + 1) == 0;
}

bool TDataSet::IsEmpty() const {
    return RecordCount() == 0;
}

int64_t TDataSet::RecNo() const {
    if (!Active())
        return 0;
    return state_ == TDataSetState::dsInsert ? insertAt_ : position_;
}

int64_t TDataSet::RecordCount() const {
    if (!Active())
        return 0;
    return visible_->Count() + (state_ == TDataSetState::dsInsert ? 1 : 0);
}

uint32_t TDataSet::CurrentRecordNumber() const {
    return position_ ? visible_->RecordAt(position_) : 0;
}

// --- editing ----------------------------------------------------------------------------

bool TDataSet::CanModify() const {
    return Active() && table_->canModify();
}

std::string TDataSet::ReadOnlyReason() const {
    if (!Active())
        return "Die Tabelle ist nicht geöffnet";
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
    if (position_ == 0) {
        Insert();
        return;
    }
    const uint32_t number = CurrentRecordNumber();
    auto lock = table_->lock(number);
    if (!lock.ok())
        throw EDatabaseError(lock.status());
    // Read again under the lock: another program may have changed it since it was shown.
    auto record = table_->read(number);
    if (!record.ok())
        throw EDatabaseError(record.status());
    if (record->deleted())
        throw EDatabaseError("Datensatz " + std::to_string(number) +
                                 " wurde von einem anderen Programm gelöscht",
                             dbf::code::BadRecord);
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
    StartInsert(std::max<int64_t>(position_, 1));
}

void TDataSet::Append() {
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    visible_->ScanAll();
    StartInsert(visible_->Count() + 1);
}

void TDataSet::StartInsert(int64_t at) {
    buffer_ = table_->blankRecord();
    original_ = buffer_.bytes;
    insertAt_ = at;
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
        return;
    }
    Check(table_->append(record));
    cache_.Clear();
    visible_->Grow(std::max(table_->recordCount(), record.number));
    DropBuffer();
    // The new record is the file's last; records others appended meanwhile lie before it.
    RepositionThenNotify([&] {
        if (const int64_t at = visible_->PositionOf(record.number))
            position_ = at;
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
    insertAt_ = 0;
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
    if (position_ == 0)
        throw EDatabaseError("Die Tabelle enthält keinen Datensatz zum Löschen");
    // The engine takes the record's lock (ours while editing), so a record another
    // program is editing is not deleted under it.
    const uint32_t number = CurrentRecordNumber();
    Check(table_->markDeleted(number));
    visible_->MarkDeleted(number);
    cache_.Clear();
    DropBuffer();
    RepositionThenNotify([this] {
        if (visible_->RecordAt(position_) == 0)
            position_ = visible_->Count();
    });
}

void TDataSet::Refresh() {
    CheckActive();
    CheckBrowseMode();
    const uint32_t number = CurrentRecordNumber();
    Check(table_->refresh());
    visible_->Reset(table_->recordCount());
    cache_.Clear();
    RepositionThenNotify([this, number] {
        int64_t at = number ? visible_->PositionOf(number) : 0;
        if (at == 0) { // its record went (or there was none): keep the position
            at = std::max<int64_t>(position_, 1);
            if (visible_->RecordAt(at) == 0)
                at = visible_->Count();
        }
        position_ = at;
    });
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
    }
}

dbf::Value TDataSet::ReadValue(int64_t position, int field) const {
    const dbf::Record* record = nullptr;
    if (state_ == TDataSetState::dsInsert && position >= insertAt_) {
        if (position == insertAt_)
            record = &buffer_;
        else
            --position;
    } else if (state_ == TDataSetState::dsEdit && position == position_) {
        record = &buffer_;
    }
    if (!record) {
        const uint32_t number = visible_->RecordAt(position);
        if (number == 0)
            return dbf::Null{};
        record = &cache_.Get(*table_, number);
    }
    auto value = table_->value(*record, size_t(field));
    if (!value.ok())
        throw EDatabaseError(value.status());
    return std::move(value).value();
}

dbf::Value TDataSet::CurrentValue(int field) const {
    return RowValue(RecNo(), field);
}

} // namespace data
