// SPDX-License-Identifier: MIT
#include "TDBGridModel.h"

#include <algorithm>
#include <chrono>

#include "data/TDataSet.h"
#include "data/TField.h"

namespace ui {

namespace {

// Numbers line up at the right, as figures in a column are read.
bool IsNumber(const data::TField& field) {
    switch (field.Definition().kind) {
    case dbf::FieldKind::Numeric:
    case dbf::FieldKind::Integer:
    case dbf::FieldKind::AutoIncrement:
    case dbf::FieldKind::Double:
    case dbf::FieldKind::Currency:
        return true;
    default:
        return false;
    }
}

// Each slice keeps the window responsive (well under the 50 ms a user notices).
constexpr std::chrono::milliseconds kLearnSlice{15};
// The first slice after an open or an edit waits this long, so the rows are painted first.
constexpr std::chrono::milliseconds kFirstSliceDelay{100};

} // namespace

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent) {
    // The timer repeats until it is stopped; UpdateLearning starts it and LearnSlice ends it when
    // nothing is left to learn.
    connect(&learner_, &QTimer::timeout, this, &TDBGridModel::LearnSlice);
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    // Both counts are 0 after a reset on a closed data set, so checkIndex turns every index away
    // before the data set is used.
    if (!index.isValid() || !checkIndex(index))
        return {};
    const data::TDataSet* dataSet = DataSet();
    const data::TField* field = dataSet->Fields(index.column());
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignVCenter | (IsNumber(*field) ? Qt::AlignRight : Qt::AlignLeft));
    // Positions count from 1 and rows from 0: with the top at 101, row 3 is position 104.
    const int64_t position = top_ + index.row();
    if (role == Qt::DisplayRole)
        return QString::fromStdString(dataSet->RowDisplayText(position, index.column()));
    if (role == Qt::EditRole)
        return QString::fromStdString(field->EditText(dataSet->RowValue(position, index.column())));
    return {};
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (role != Qt::DisplayRole || section < 0 || section >= columns_)
            return {};
        return QString::fromStdString(DataSet()->Fields(section)->FieldName());
    }
    if (role != kIndicatorRole || section != currentRow_ || section < 0 || section >= rows_)
        return {};
    switch (DataSet()->State()) {
    case data::TDataSetState::dsEdit:
        return int(TIndicator::Edit);
    case data::TDataSetState::dsInsert:
        return int(TIndicator::Insert);
    default:
        return int(TIndicator::Browse);
    }
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || !checkIndex(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    const data::TDataSet* dataSet = DataSet();
    const bool editing = dataSet->State() == data::TDataSetState::dsEdit ||
                         dataSet->State() == data::TDataSetState::dsInsert;
    // A record already being edited or inserted keeps its cells editable even when the source does
    // not start edits by itself.
    if ((DataSource()->AutoEdit() || editing) && dataSet->CanModify() &&
        !dataSet->Fields(index.column())->ReadOnly())
        flags |= Qt::ItemIsEditable;
    return flags;
}

// 100 records and a page of 10 give 91; 5 records would give -4 and are held at 1.
int64_t TDBGridModel::LastTop() const {
    return std::max<int64_t>(1, DataSet()->RecordCount() - pageRows_ + 1);
}

// With 100 records and a page of 10, top 1 gives 11 rows, the last partly shown, and top 91 gives
// 10. An empty data set gives 0.
int TDBGridModel::RowsToShow() const {
    return static_cast<int>(
        std::clamp<int64_t>(DataSet()->RecordCount() - top_ + 1, 0, pageRows_ + 1));
}

void TDBGridModel::Reset() {
    const bool active = Active();
    // Linking the grid to a source and the source to a closed data set shows nothing new;
    // a reset would still have the view lay out both headers and its scroll area again.
    if (!active && rows_ == 0 && columns_ == 0 && top_ == 1)
        return;
    beginResetModel();
    const data::TDataSet* dataSet = DataSet();
    if (active) {
        const int64_t recNo = dataSet->RecNo();
        top_ = std::clamp<int64_t>(std::min(top_, recNo),
                                   std::max<int64_t>(recNo - pageRows_ + 1, 1), LastTop());
    } else {
        top_ = 1;
    }
    rows_ = active ? RowsToShow() : 0;
    columns_ = active ? dataSet->FieldCount() : 0;
    currentRow_ = active && rows_ > 0 ? static_cast<int>(dataSet->RecNo() - top_) : -1;
    if (active)
        dataSet->PrefetchRows(top_, rows_);
    endResetModel();
    emit CurrentRowChanged(currentRow_);
    emit WindowChanged();
}

void TDBGridModel::SetPageRows(int rows) {
    // At least one row, even in a view too low for any; the window arithmetic relies on it.
    rows = std::max(rows, 1);
    if (rows == pageRows_)
        return;
    pageRows_ = rows;
    if (Active())
        FollowCurrentRecord();
}

void TDBGridModel::ScrollTo(int64_t top) {
    if (!Active())
        return;
    // The current record may end up outside the window; ShowWindow then sets the current row to
    // -1.
    top_ = std::clamp<int64_t>(top, 1, LastTop());
    ShowWindow();
}

void TDBGridModel::FollowCurrentRecord() {
    const int64_t recNo = DataSet()->RecNo();
    if (recNo > 0) {
        if (recNo < top_)
            top_ = recNo;
        else if (recNo >= top_ + pageRows_)
            top_ = recNo - pageRows_ + 1;
    }
    // Needed even when the record was in view, as the count may have shrunk: with a page of 10 and
    // a top of 91, a drop from 100 to 95 records moves the top to 86.
    top_ = std::clamp<int64_t>(top_, 1, LastTop());
    ShowWindow();
}

// A window of rows is small: it is told as changed as a whole.
void TDBGridModel::ShowWindow() {
    const int rows = RowsToShow();
    if (rows < rows_) {
        beginRemoveRows({}, rows, rows_ - 1);
        rows_ = rows;
        endRemoveRows();
    } else if (rows > rows_) {
        beginInsertRows({}, rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    }
    const int64_t row = DataSet()->RecNo() - top_;
    currentRow_ = row >= 0 && row < rows_ ? static_cast<int>(row) : -1;
    DataSet()->PrefetchRows(top_, rows_);
    if (rows_ > 0 && columns_ > 0) {
        emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
        emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    }
    emit CurrentRowChanged(currentRow_);
    emit WindowChanged();
}

void TDBGridModel::RefreshRow(int row) {
    if (row < 0 || row >= rows_ || columns_ == 0)
        return;
    emit dataChanged(index(row, 0), index(row, columns_ - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
}

void TDBGridModel::UpdateLearning() {
    if (Active() && DataSet()->State() == data::TDataSetState::dsBrowse) {
        // A running timer is left alone: starting it again would bring back the first delay and
        // hold up the slices.
        if (!learner_.isActive())
            learner_.start(kFirstSliceDelay);
    } else {
        learner_.stop();
    }
}

void TDBGridModel::LearnSlice() {
    // After the delayed first slice, an interval of 0 runs the next ones whenever the event loop
    // has no other events waiting. The next start sets the delay again.
    learner_.setInterval(0);
    if (!Active() || !DataSet()->LearnDeletedRecords(kLearnSlice))
        learner_.stop();
}

void TDBGridModel::ActiveChanged() {
    // The reset comes first, so receivers of FieldsChanged already see the new columns.
    Reset();
    UpdateLearning();
    emit FieldsChanged();
}

void TDBGridModel::DataSetChanged() {
    Reset();
    UpdateLearning(); // a refresh forgot what was learnt
}

// The current record keeps its row while the deleted records before it are learnt, so
// the view does not jump; only the window's top and the scroll range change.
void TDBGridModel::RecordCountChanged() {
    if (!Active())
        return;
    // A record at position 50 in row 4 has top 46. If three deleted records before it are learnt,
    // it becomes position 47 and the top 43, still row 4. Near the start the clamp in
    // FollowCurrentRecord wins and the row may change.
    if (currentRow_ >= 0)
        top_ = DataSet()->RecNo() - currentRow_;
    FollowCurrentRecord();
}

void TDBGridModel::StateChanged() {
    // Entering or leaving an insert may add or remove a record.
    if (Active())
        FollowCurrentRecord();
    UpdateLearning();
    emit DataStateChanged();
}

void TDBGridModel::DataSetScrolled() {
    if (Active())
        FollowCurrentRecord();
}

void TDBGridModel::RecordChanged(data::TField*) {
    // The whole row is announced, whichever field changed. With the current record outside the
    // window the row is -1, which RefreshRow ignores.
    RefreshRow(currentRow_);
}

} // namespace ui
