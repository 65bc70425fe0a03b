// SPDX-License-Identifier: MIT
// Cell editors of the grid: a line for most fields, a multi-line box over the cell for
// memos. Keys that end or move the edit go to the grid, which decides what is written.
#pragma once

#include <QStyledItemDelegate>

namespace ui {

class TDBGrid;

class TDBGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TDBGridDelegate(TDBGrid& grid);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // The grid writes the editor's text into the field itself (it must keep the editor
    // open when the text does not fit), so Qt's own path stores nothing.
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    static QString EditorText(const QWidget* editor);
    static void SetEditorText(QWidget* editor, const QString& text);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    TDBGrid& grid_;
};

} // namespace ui
