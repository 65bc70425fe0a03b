// SPDX-License-Identifier: MIT
// The grid's view of its data source: one column per field, one row per visible record of
// a window as high as the screen (so Qt's row header never holds a section per record).
// The window follows the current record. Cells are formatted only when the view asks for
// them (the rows it paints); nothing of the table is kept here.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <functional>

#include "data/TDataSource.h"

namespace data {
class TDataSet;
}

namespace ui {

// What the indicator column marks at the current record's row (kIndicatorRole of the
// vertical header data, an int); the other rows have no mark.
enum class TIndicator { Browse, Edit, Insert };
inline constexpr int kIndicatorRole = Qt::UserRole;

class TDBGridModel : public QAbstractTableModel, public data::TDataLink {
    Q_OBJECT
public:
    explicit TDBGridModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Editable cells: the source allows editing and the field can be written. The grid
    // stores edit text through the field itself, so there is no setData.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The model row of the current record, or -1 (also while it lies outside the window).
    int CurrentRow() const { return currentRow_; }
    // Position (1-based) of the window's first row.
    int64_t Top() const { return top_; }
    // Rows wholly on the screen; the window holds one more, partly shown.
    int PageRows() const { return pageRows_; }
    // The top at which the last record is the last wholly shown row.
    int64_t LastTop() const;
    void SetPageRows(int rows);
    // Moves the window's top (kept within the records) without moving the current record.
    void ScrollTo(int64_t top);
    // What the data set's UpdateData runs: the grid stores its cell editor's text.
    void SetUpdateData(std::function<void()> updateData) { updateData_ = std::move(updateData); }

    // Emitted after the current record moved, so the view can follow it.
    Q_SIGNAL void CurrentRowChanged(int row);
    // The window's top, its height or the record count changed.
    Q_SIGNAL void WindowChanged();
    // The fields changed: the data set opened or closed.
    Q_SIGNAL void FieldsChanged();
    // Browse, edit or insert changed.
    Q_SIGNAL void DataStateChanged();

private:
    void ActiveChanged() override;
    void StateChanged() override;
    void DataSetChanged() override;
    void RecordCountChanged() override;
    void DataSetScrolled() override;
    void RecordChanged(data::TField* field) override;
    void UpdateData() override {
        if (updateData_)
            updateData_();
    }
    void Reset();
    // Puts the current record into the window, then shows the window anew.
    void FollowCurrentRecord();
    void ShowWindow();
    void RefreshRow(int row);
    // Learning runs while the data set browses; it pauses while a record is edited.
    void UpdateLearning();
    void LearnSlice();
    int RowsToShow() const;

    int rows_ = 0; // what the view was last told
    int64_t top_ = 1;
    int pageRows_ = 1;
    int columns_ = 0;
    int currentRow_ = -1;
    // The exact count needs every deletion flag, and no pass over the file may come before
    // the first paint: the flags are read in short slices while the event loop is idle.
    QTimer learner_;
    std::function<void()> updateData_;
};

} // namespace ui
