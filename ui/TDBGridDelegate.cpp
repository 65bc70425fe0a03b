// SPDX-License-Identifier: MIT
#include "TDBGridDelegate.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "TDBGrid.h"
#include "data/TDataSet.h"
#include "data/TField.h"

namespace ui {

// Builds a cell's editor, loads and places it, and passes the keys and focus changes that matter
// on to the grid, which decides about the edit. A created editor reports each text change through
// EditorChanged. setEditorData fills it first and then calls EditorLoaded, and from then on
// IsOpenEditor keeps later reloads from replacing typed text. The static text functions hide which
// of the two widget kinds is in use.
TDBGridDelegate::TDBGridDelegate(TDBGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

QWidget* TDBGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex& index) const {
    QWidget* editor = nullptr;
    if (grid_.IsMemoColumn(index.column())) {
        auto* memo = new QPlainTextEdit(parent);
        // A Tab that the grid does not use still reaches the memo; this makes it move the focus
        // instead of putting a tab character into the text.
        memo->setTabChangesFocus(true);
        connect(memo, &QPlainTextEdit::textChanged, &grid_,
                [this, memo] { grid_.EditorChanged(memo); });
        editor = memo;
    } else {
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        // 0 stands for no limit and must not be passed on: a line with a maximum of 0 takes no
        // text. Qt's default length stays instead.
        if (const int most = grid_.MaxEditLength(index.column()); most > 0)
            line->setMaxLength(most);
        connect(line, &QLineEdit::textChanged, &grid_, [this, line] { grid_.EditorChanged(line); });
        editor = line;
    }
    // The editor lies over the painted cell, whose text could otherwise show through.
    editor->setAutoFillBackground(true);
    return editor;
}

void TDBGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // An open editor keeps what the user typed while the rows around it are shown anew
    // (the record going into editing is one such moment).
    if (grid_.IsOpenEditor(editor))
        return;
    // Setting the text can already fire EditorChanged, at a time when the grid does not yet count
    // this widget as its open editor.
    SetEditorText(editor, index.data(Qt::EditRole).toString());
    grid_.EditorLoaded(editor, index);
}

void TDBGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const {
    QRect r = option.rect;
    if (qobject_cast<QPlainTextEdit*>(editor)) {
        // Over the cell, wide and tall enough for a few lines, kept inside the grid.
        const QWidget* viewport = editor->parentWidget();
        r.setWidth(std::max(r.width(), editor->fontMetrics().averageCharWidth() * 40));
        r.setHeight(editor->fontMetrics().lineSpacing() * 6 + 8);
        // In a viewport 300 wide and 200 high, a box of 280 x 104 at (200, 150) has its right edge
        // at 479 and its bottom at 253; they move to 299 and 199, which puts the box at (20, 96).
        // Left and top are corrected last, so a box larger than the viewport loses its far end and
        // not the start of the text.
        r.moveRight(std::min(r.right(), viewport->width() - 1));
        r.moveBottom(std::min(r.bottom(), viewport->height() - 1));
        r.moveLeft(std::max(r.left(), 0));
        r.moveTop(std::max(r.top(), 0));
    }
    editor->setGeometry(r);
}

QString TDBGridDelegate::EditorText(const QWidget* editor) {
    if (const auto* memo = qobject_cast<const QPlainTextEdit*>(editor))
        return memo->toPlainText();
    if (const auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->text();
    return {};
}

void TDBGridDelegate::SetEditorText(QWidget* editor, const QString& text) {
    if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
        memo->setPlainText(text);
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(text);
}

// The base class's filter is not called, so Qt's own commit and close on Enter, Tab, Escape or
// focus loss does not take place. True swallows the key; false lets the editor handle it.
bool TDBGridDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QWidget*>(object);
    if (!editor)
        return false;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool memo = qobject_cast<QPlainTextEdit*>(editor) != nullptr;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (memo && !(key->modifiers() & Qt::ControlModifier))
                return false; // a new line in the memo; Ctrl+Enter ends the edit
            [[fallthrough]];
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
            return grid_.EditorKey(*key);
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // In a memo these keys move the cursor through the text; in a line they are offered to
            // the grid.
            return !memo && grid_.EditorKey(*key);
        default:
            return false;
        }
    }
    if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Another window, a menu or our own report box taking the focus is no end of the edit.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
            !QApplication::activeModalWidget() &&
            !editor->isAncestorOf(QApplication::focusWidget()))
            grid_.EditorFocusLost();
    }
    return false;
}

} // namespace ui
