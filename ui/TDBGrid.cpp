// SPDX-License-Identifier: MIT
#include "TDBGrid.h"

#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>
#include <cstdlib>
#include <functional>
#include <limits>

#include "DialogService.h"
#include "TApplication.h"
#include "TDBGridDelegate.h"
#include "TDBGridIndicator.h"
#include "TDBGridStyle.h"
#include "TDBGridTitles.h"
#include "core/PropertyTable.h"
#include "data/TDataSet.h"
#include "data/TField.h"

namespace ui {

namespace {

constexpr core::Named<TDBGridOption> kOptions[] = {
    {"dgEditing", TDBGridOption::dgEditing},
    {"dgTitles", TDBGridOption::dgTitles},
    {"dgIndicator", TDBGridOption::dgIndicator},
    {"dgColumnResize", TDBGridOption::dgColumnResize},
    {"dgColLines", TDBGridOption::dgColLines},
    {"dgRowLines", TDBGridOption::dgRowLines},
    {"dgTabs", TDBGridOption::dgTabs},
    {"dgConfirmDelete", TDBGridOption::dgConfirmDelete},
    {"dgCancelOnExit", TDBGridOption::dgCancelOnExit}};

constexpr core::Named<QFrame::Shape> kBorderStyles[] = {{"bsNone", QFrame::NoFrame},
                                                        {"bsSingle", QFrame::StyledPanel}};

} // namespace

TDBGrid::TDBGrid(core::TComponent* owner, QWidget* parent)
    : QTableView(parent), TControl(owner, *this) {
    setHorizontalHeader(new TDBGridTitles(this));
    setVerticalHeader(new TDBGridIndicator(this));
    setModel(&model_);
    setFocusPolicy(Qt::StrongFocus);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(ScaleFromDesign(14));
    verticalHeader()->setHighlightSections(false);
    horizontalHeader()->setHighlightSections(false);
    setItemDelegate(new TDBGridDelegate(*this));
    auto* style = new TDBGridStyle;
    style->setParent(this);
    setStyle(style);
    connect(&model_, &TDBGridModel::FieldsChanged, this, &TDBGrid::SizeColumns);
    connect(&model_, &TDBGridModel::FieldsChanged, this, &TDBGrid::ShowReadOnlyReason);
    connect(&model_, &TDBGridModel::CurrentRowChanged, this, &TDBGrid::FollowCurrentRecord);
    connect(&model_, &TDBGridModel::WindowChanged, this, &TDBGrid::UpdateScrollBar);
    // The vertical scroll bar moves the window, never Qt's view over the few rows it has.
    disconnect(verticalScrollBar(), &QScrollBar::valueChanged, this, nullptr);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TDBGrid::ScrollBarMoved);
    connect(&model_, &TDBGridModel::DataStateChanged, this, &TDBGrid::DataStateChanged);
    model_.SetUpdateData([this] { UpdateData(); });
    ApplyOptions();
}

bool TDBGrid::SetProperty(std::string_view name, const core::PropertyValue& value) {
    static const auto properties =
        core::PropertyTable<TDBGrid>()
            .AddNamedSet("Options", kOptions,
                         [](TDBGrid& g, const std::vector<TDBGridOption>& options) {
                             g.options_ = 0;
                             for (TDBGridOption option : options)
                                 g.options_ |= 1u << static_cast<int>(option);
                             g.ApplyOptions();
                         })
            .AddNamed("BorderStyle", kBorderStyles, &QFrame::setFrameShape)
            .Add<bool>("ReadOnly",
                       [](TDBGrid& g, bool on) {
                           g.readOnly_ = on;
                           g.ApplyOptions();
                       })
            .Add<core::PropertyValue>("Color",
                                      [](TDBGrid& g, const core::PropertyValue& v) {
                                          return SetPaletteColor(*g.viewport(), {QPalette::Base},
                                                                 v);
                                      })
            .Add<core::PropertyValue>(
                "FixedColor",
                [](TDBGrid& g, const core::PropertyValue& v) {
                    // An unknown colour fails on the first header, before anything changed.
                    for (QHeaderView* header : {g.horizontalHeader(), g.verticalHeader()})
                        if (!SetPaletteColor(*header, {QPalette::Button, QPalette::Window}, v))
                            return false;
                    return true;
                })
            .AddGroup("TitleFont.", [](TDBGrid& g, std::string_view key,
                                       const core::PropertyValue& v) {
                return SetWidgetFontProperty(*g.horizontalHeader(), {QPalette::ButtonText}, key, v);
            });
    if (const auto taken = properties.Set(*this, name, value))
        return *taken;
    return TControl::SetProperty(name, value);
}

void TDBGrid::ApplyOptions() {
    horizontalHeader()->setVisible(Has(TDBGridOption::dgTitles));
    verticalHeader()->setVisible(Has(TDBGridOption::dgIndicator));
    horizontalHeader()->setSectionResizeMode(
        Has(TDBGridOption::dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
    // Qt draws column and row lines together.
    setShowGrid(Has(TDBGridOption::dgColLines) || Has(TDBGridOption::dgRowLines));
    setTabKeyNavigation(Has(TDBGridOption::dgTabs));
    setEditTriggers(Has(TDBGridOption::dgEditing) && !readOnly_
                        ? QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed |
                              QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                        : QAbstractItemView::NoEditTriggers);
}

// Measured once as the table opens: each column as wide as its title or the values of the
// first screen of records, whichever is wider, not as its declared width (a C(254) field
// of short names would push the others off the screen). At least a few characters, at most
// about the view; the user may resize them.
void TDBGrid::SizeColumns() {
    const data::TDataSet* dataSet = model_.DataSet();
    if (!dataSet || !model_.Active())
        return;
    const QFontMetrics cells = fontMetrics();
    const QFontMetrics titles(horizontalHeader()->font());
    const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    const int rowHeight = verticalHeader()->defaultSectionSize();
    const int64_t screenRows = std::max(viewport()->height(), rowHeight) / rowHeight + 1;
    const int least = cells.horizontalAdvance(QStringLiteral("0000")) + padding;
    const int most = std::max(least, viewport()->width() - padding);
    // Texts recur on a screen (places, yes and no); each layout of one costs microseconds.
    QHash<QString, int> measured;
    const auto advance = [&](const QString& text) {
        auto known = measured.constFind(text);
        if (known == measured.cend())
            known = measured.insert(text, cells.horizontalAdvance(text));
        return *known;
    };
    for (int c = 0; c < model_.columnCount(); ++c) {
        const QString title = QString::fromStdString(dataSet->Fields(c)->FieldName());
        int width = titles.horizontalAdvance(title);
        for (int64_t p = model_.Top(); p < model_.Top() + screenRows; ++p)
            width = std::max(width, advance(QString::fromStdString(dataSet->RowDisplayText(p, c))));
        setColumnWidth(c, std::clamp(width + padding, least, most));
    }
}

// A read-only table says why where the user tries to type, without changing the layout.
void TDBGrid::ShowReadOnlyReason() {
    const bool readOnly = model_.Active() && !DataSet()->CanModify();
    setToolTip(readOnly ? QString::fromStdString(DataSet()->ReadOnlyReason()) : QString());
}

void TDBGrid::FollowCurrentRecord(int row) {
    // An editor left on another row (the navigator moved, a refresh showed the rows anew)
    // would write into the current record.
    if (editor_ && (!editIndex_.isValid() || editIndex_.row() != row))
        CloseEditorWithoutWriting();
    if (row < 0)
        return;
    following_ = true;
    const int column = std::clamp(column_, 0, std::max(model_.columnCount() - 1, 0));
    selectionModel()->setCurrentIndex(model_.index(row, column),
                                      QItemSelectionModel::ClearAndSelect);
    following_ = false;
}

void TDBGrid::updateGeometries() {
    // Qt's own range is for the window's rows; from the top, so that no row hides. The bar
    // tells nobody of that passing range (each change queues a layout of the scroll area),
    // only of the window's range below when it differs from the one before.
    {
        QScrollBar& bar = *verticalScrollBar();
        const QScopedValueRollback setting(settingScrollBar_, true);
        const QSignalBlocker quiet(bar);
        const int first = bar.minimum();
        const int last = bar.maximum();
        bar.setValue(0);
        QTableView::updateGeometries();
        bar.setRange(first, last);
    }
    model_.SetPageRows(viewport()->height() / verticalHeader()->defaultSectionSize());
    UpdateScrollBar();
}

void TDBGrid::UpdateScrollBar() {
    QScrollBar& bar = *verticalScrollBar();
    const QScopedValueRollback setting(settingScrollBar_, true);
    if (model_.Active()) {
        constexpr int64_t kMax = std::numeric_limits<int>::max();
        bar.setRange(1, static_cast<int>(std::min(model_.LastTop(), kMax)));
        bar.setPageStep(model_.PageRows());
        bar.setSingleStep(1);
        bar.setValue(static_cast<int>(std::min(model_.Top(), kMax)));
        // The bar's value is the window's top record, not Qt's row offset: the window's
        // first row stays at the top of the view.
        verticalHeader()->setOffset(0);
    } else {
        bar.setRange(0, 0);
    }
}

// Dragging moves the window; the current record follows into it, as a grid that keeps only
// its visible records does. The cell being edited is written first; a post that fails
// brings the window back to the record.
void TDBGrid::ScrollBarMoved(int top) {
    if (settingScrollBar_ || !model_.Active())
        return;
    if (!CommitEditor()) {
        UpdateScrollBar();
        return;
    }
    CloseEditorWithoutWriting();
    const int64_t previousTop = model_.Top();
    model_.ScrollTo(top);
    data::TDataSet* dataSet = DataSet();
    const int64_t inWindow =
        std::clamp<int64_t>(dataSet->RecNo(), model_.Top(), model_.Top() + model_.PageRows() - 1);
    if (inWindow == dataSet->RecNo())
        return;
    // The post on the way may show the window again around the record it leaves.
    model_.ScrollTo(TApplication::Guard([&] { dataSet->SetRecNo(inWindow); }) ? top : previousTop);
}

void TDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    {
        const QScopedValueRollback setting(settingScrollBar_, true);
        QTableView::scrollTo(index, hint);
    }
    UpdateScrollBar();
}

void TDBGrid::wheelEvent(QWheelEvent* event) {
    if (!model_.Active() || std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y()))
        return QTableView::wheelEvent(event);
    wheelAngle_ += event->angleDelta().y();
    const int steps = wheelAngle_ / QWheelEvent::DefaultDeltasPerStep;
    wheelAngle_ -= steps * QWheelEvent::DefaultDeltasPerStep;
    event->accept();
    if (steps != 0 && CommitEditor()) {
        CloseEditorWithoutWriting();
        TApplication::Guard(
            [&] { DataSet()->MoveBy(-int64_t(steps) * QApplication::wheelScrollLines()); });
    }
}

bool TDBGrid::MoveByKey(const QKeyEvent& event) {
    data::TDataSet* dataSet = DataSet();
    const bool control = event.modifiers() == Qt::ControlModifier;
    const bool plain =
        event.modifiers() == Qt::NoModifier || event.modifiers() == Qt::KeypadModifier;
    const int64_t page = model_.PageRows();
    std::function<void()> move;
    switch (event.key()) {
    case Qt::Key_Up:
        move = [dataSet] { dataSet->MoveBy(-1); };
        break;
    case Qt::Key_Down:
        move = [dataSet] { dataSet->MoveBy(1); };
        break;
    case Qt::Key_PageUp:
        move = [dataSet, page] { dataSet->MoveBy(-page); };
        break;
    case Qt::Key_PageDown:
        move = [dataSet, page] { dataSet->MoveBy(page); };
        break;
    case Qt::Key_Home:
        if (control)
            move = [dataSet] { dataSet->First(); };
        break;
    case Qt::Key_End:
        if (control)
            move = [dataSet] { dataSet->Last(); };
        break;
    default:
        break;
    }
    if (!move || !(plain || control))
        return false;
    TApplication::Guard(move);
    return true;
}

bool TDBGrid::Editing() const {
    const data::TDataSet* dataSet = DataSet();
    return model_.Active() && (dataSet->State() == data::TDataSetState::dsEdit ||
                               dataSet->State() == data::TDataSetState::dsInsert);
}

bool TDBGrid::CanDelete() const {
    return model_.Active() && !readOnly_ && DataSet()->CanModify();
}

bool TDBGrid::IsMemoColumn(int column) const {
    return model_.Active() && column >= 0 && column < DataSet()->FieldCount() &&
           DataSet()->Fields(column)->IsMemo();
}

int TDBGrid::MaxEditLength(int column) const {
    const data::TField* field = model_.Active() ? DataSet()->Fields(column) : nullptr;
    return field ? field->MaxEditLength() : 0;
}

void TDBGrid::EditorLoaded(QWidget* editor, const QModelIndex& index) {
    editor_ = editor;
    editIndex_ = index;
    editorOriginal_ = TDBGridDelegate::EditorText(editor);
}

// Showing the editor leaves the record as it is; its first change puts the record into
// editing and takes its lock. A record another program holds is reported, and the
// editor goes with the change.
void TDBGrid::EditorChanged(QWidget* editor) {
    if (editor != editor_ || !model_.Active() ||
        DataSet()->State() != data::TDataSetState::dsBrowse ||
        TDBGridDelegate::EditorText(editor) == editorOriginal_)
        return;
    data::TDataSet* dataSet = DataSet();
    const data::TField* field = dataSet->Fields(editIndex_.column());
    if (!TApplication::Guard([&] {
            field->CheckEditable();
            dataSet->Edit();
        }))
        CloseEditorWithoutWriting();
}

void TDBGrid::UpdateData() {
    if (!editor_ || !editIndex_.isValid() || !model_.Active())
        return;
    const QString text = TDBGridDelegate::EditorText(editor_);
    if (text == editorOriginal_)
        return;
    data::TField* field = DataSet()->Fields(editIndex_.column());
    // Memo lines end in CR LF in xBase files; the editor knows only LF.
    const QString stored =
        field->IsMemo() ? QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")) : text;
    field->SetEditText(stored.toStdString());
    editorOriginal_ = text;
}

bool TDBGrid::CommitEditor() {
    if (TApplication::Guard([this] { UpdateData(); }))
        return true;
    if (editor_)
        editor_->setFocus(); // the text stays for the user to correct
    return false;
}

void TDBGrid::CloseEditorWithoutWriting() {
    if (QWidget* editor = editor_) {
        const bool hadFocus = editor->hasFocus();
        editor_ = nullptr;
        editIndex_ = QPersistentModelIndex();
        closeEditor(editor, QAbstractItemDelegate::NoHint);
        // Qt drops the editors of rows it shows anew without taking the focus back.
        if (hadFocus)
            setFocus();
    }
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A click on the current cell opens its editor at once. Qt would wait for a possible
    // double click first and meanwhile take typed keys for a search in the column.
    if (trigger == SelectedClicked && (editTriggers() & SelectedClicked))
        trigger = AllEditTriggers;
    return QTableView::edit(index, trigger, event);
}

// The grid never searches by typed keys: they belong in the current cell.
void TDBGrid::keyboardSearch(const QString&) {}

// A printable key edits the current record's cell with that key, whatever came before it
// (a click, a scroll, a move, a refresh, a failed post), however fast it follows.
bool TDBGrid::TypeIntoCurrentCell(QKeyEvent& event) {
    const bool modified =
        event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modified || event.text().isEmpty() || !event.text().front().isPrint())
        return false;
    if (QWidget* editor = editor_) {
        editor->setFocus();
        QApplication::sendEvent(editor, &event);
        return true;
    }
    const QModelIndex cell = model_.index(model_.CurrentRow(), column_);
    if (!cell.isValid())
        return true;
    if (cell != currentIndex())
        FollowCurrentRecord(model_.CurrentRow());
    if (Has(TDBGridOption::dgEditing))
        edit(cell, AnyKeyPressed, &event);
    return true;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (!current.isValid())
        return;
    column_ = current.column();
    if (following_ || !model_.Active() || (previous.isValid() && current.row() == previous.row()))
        return;
    // Moving to another row posts the record being edited; when that fails, the view
    // goes back to it.
    if (!TApplication::Guard([&] { DataSet()->SetRecNo(model_.Top() + current.row()); }))
        FollowCurrentRecord(model_.CurrentRow());
}

void TDBGrid::commitData(QWidget* editor) {
    if (editor == editor_)
        CommitEditor();
}

bool TDBGrid::EditorKey(QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Escape:
        // First the cell goes back to what it held, then the record is cancelled.
        if (TDBGridDelegate::EditorText(editor_) != editorOriginal_) {
            TDBGridDelegate::SetEditorText(editor_, editorOriginal_);
        } else {
            CloseEditorWithoutWriting();
            TApplication::Guard([this] { DataSet()->Cancel(); });
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (CommitEditor())
            CloseEditorWithoutWriting();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (CommitEditor()) {
            CloseEditorWithoutWriting();
            MoveColumn(event.key() == Qt::Key_Tab ? 1 : -1);
        }
        return true;
    default: // Up, Down, PageUp, PageDown: write the cell, then move as the grid does
        if (CommitEditor()) {
            CloseEditorWithoutWriting();
            keyPressEvent(&event);
        }
        return true;
    }
}

void TDBGrid::EditorFocusLost() {
    if (!CommitEditor())
        return;
    CloseEditorWithoutWriting();
    if (!isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != this)
        LeftGrid();
}

void TDBGrid::MoveColumn(int delta) {
    const QModelIndex next = moveCursor(delta > 0 ? MoveNext : MovePrevious, Qt::NoModifier);
    if (next.isValid())
        setCurrentIndex(next);
}

void TDBGrid::DeleteRecord() {
    if (!CanDelete() || DataSet()->IsEmpty())
        return;
    if (Has(TDBGridOption::dgConfirmDelete) && !AskDeleteRecord())
        return;
    TApplication::Guard([this] { DataSet()->Delete(); });
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    data::TDataSet* dataSet = DataSet();
    if (!model_.Active())
        return QTableView::keyPressEvent(event);
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (TypeIntoCurrentCell(*event))
        return;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (currentIndex().isValid())
            edit(currentIndex(), EditKeyPressed, event);
        return;
    case Qt::Key_Escape:
        if (Editing())
            TApplication::Guard([dataSet] { dataSet->Cancel(); });
        return;
    case Qt::Key_Insert:
        if (event->modifiers() == Qt::NoModifier && CanInsert())
            TApplication::Guard([dataSet] { dataSet->Insert(); });
        return;
    case Qt::Key_Delete:
        if (control) {
            DeleteRecord();
            return;
        }
        break;
    case Qt::Key_Down:
        // Down on the last row appends, unless that row is a new record still untouched.
        if (event->modifiers() == Qt::NoModifier && dataSet->RecNo() >= dataSet->RecordCount()) {
            if (CanInsert() &&
                !(dataSet->State() == data::TDataSetState::dsInsert && !dataSet->Modified()))
                TApplication::Guard([dataSet] { dataSet->Append(); });
            return;
        }
        break;
    default:
        break;
    }
    if (!MoveByKey(*event))
        QTableView::keyPressEvent(event);
}

void TDBGrid::mousePressEvent(QMouseEvent* event) {
    // The cell being edited is written before the click moves elsewhere.
    if (editor_ && indexAt(event->position().toPoint()) != QModelIndex(editIndex_) &&
        !CommitEditor())
        return;
    QTableView::mousePressEvent(event);
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    // Another window (or our own report box) taking the focus is no leaving of the grid.
    const bool otherWindow =
        event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    if (!otherWindow && !isAncestorOf(QApplication::focusWidget()))
        LeftGrid();
}

void TDBGrid::LeftGrid() {
    data::TDataSet* dataSet = DataSet();
    if (Has(TDBGridOption::dgCancelOnExit) && model_.Active() &&
        dataSet->State() == data::TDataSetState::dsInsert && !dataSet->Modified())
        TApplication::Guard([dataSet] { dataSet->Cancel(); });
}

// A post or cancel from elsewhere (the navigator) ends the cell edit too.
void TDBGrid::DataStateChanged() {
    if (editor_ && !Editing())
        CloseEditorWithoutWriting();
}

} // namespace ui
