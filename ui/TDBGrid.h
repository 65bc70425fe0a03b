// SPDX-License-Identifier: MIT
// The data grid: the records of its data source as rows, the fields as columns, an
// indicator column for the current record, edited in place. It shows a window of rows and
// owns its vertical scroll bar, which stands for the whole data set.
#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>

#include "DataControl.h"
#include "TControl.h"
#include "TDBGridModel.h"

namespace ui {

enum class TDBGridOption {
    dgEditing,
    dgTitles,
    dgIndicator,
    dgColumnResize,
    dgColLines,
    dgRowLines,
    dgTabs,
    dgConfirmDelete,
    dgCancelOnExit
};

class TDBGrid : public QTableView, public TControl {
    Q_OBJECT
public:
    TDBGrid(core::TComponent* owner, QWidget* parent);

    data::TDataSource* DataSource() const { return model_.DataSource(); }

    // DataSource (reference), Options, BorderStyle, ReadOnly, FixedColor, TitleFont.*,
    // and TControl's.
    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;
    bool IsReferenceProperty(std::string_view name) const override {
        return IsDataSourceProperty(name);
    }
    bool SetReference(std::string_view name, core::TComponent* target) override {
        return SetDataSourceReference(name, target, model_);
    }

    // Writes the open cell editor's text into its field when the user changed it (the data
    // set asks for it before it posts); throws EDatabaseError when it does not fit.
    void UpdateData();

    // Called by the cell editors.
    bool IsMemoColumn(int column) const;
    // Characters the column's editor takes, 0 for no limit (see TField::MaxEditLength).
    int MaxEditLength(int column) const;
    // The editor holds the cell's text now (memo lines end in LF there).
    void EditorLoaded(QWidget* editor, const QModelIndex& index);
    bool IsOpenEditor(const QWidget* editor) const { return editor && editor == editor_; }
    // The editor's text changed, by the user or by a reset to the field's text.
    void EditorChanged(QWidget* editor);
    // Enter, Tab, Backtab, Escape, Up, Down, PageUp, PageDown in the editor; true when used.
    bool EditorKey(QKeyEvent& event);
    void EditorFocusLost();

    // The window always holds the current record: this scrolls only the columns.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // Asks, then deletes the current record (nothing when the table cannot be modified).
    void DeleteRecord();

protected:
    void updateGeometries() override;
    void wheelEvent(QWheelEvent* event) override;
    using QTableView::edit;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyboardSearch(const QString& search) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void commitData(QWidget* editor) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool Has(TDBGridOption option) const { return options_ & (1u << static_cast<int>(option)); }
    data::TDataSet* DataSet() const { return model_.DataSet(); }
    bool Editing() const;
    // Keys may insert or delete records: the grid is not read-only and the table can be
    // modified; inserting needs dgEditing too.
    bool CanDelete() const;
    bool CanInsert() const { return CanDelete() && Has(TDBGridOption::dgEditing); }
    void ApplyOptions();
    void SizeColumns();
    void ShowReadOnlyReason();
    void FollowCurrentRecord(int row);
    // The scroll bar: range the window's possible tops, value its top.
    void UpdateScrollBar();
    void ScrollBarMoved(int top);
    // Moves the data set by an arrow, page or Ctrl+Home/End key; true when it was one.
    bool MoveByKey(const QKeyEvent& event);
    bool TypeIntoCurrentCell(QKeyEvent& event);
    // UpdateData at our edge: a text that does not fit is reported and stays in the editor.
    bool CommitEditor();
    void CloseEditorWithoutWriting();
    void MoveColumn(int delta);
    // Leaving the grid drops a new record that nothing was typed into.
    void LeftGrid();
    void DataStateChanged();

    TDBGridModel model_;
    unsigned options_ = 0;
    bool readOnly_ = false;
    bool following_ = false; // the view moves because the data set did
    bool settingScrollBar_ = false;
    int wheelAngle_ = 0; // what is left of the wheel's turn below one step
    int column_ = 0;     // kept while the model is reset
    QPointer<QWidget> editor_;
    QPersistentModelIndex editIndex_;
    QString editorOriginal_; // the editor's text as last written to the field
};

} // namespace ui
