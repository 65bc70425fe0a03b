#include "TDBGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "data/TDataSet.h"
#include "data/TField.h"

namespace ui {

namespace {

constexpr std::pair<std::string_view, TDBGridOption> kOptions[] = {
    {"dgEditing", TDBGridOption::dgEditing},       {"dgTitles", TDBGridOption::dgTitles},
    {"dgIndicator", TDBGridOption::dgIndicator},   {"dgColumnResize", TDBGridOption::dgColumnResize},
    {"dgColLines", TDBGridOption::dgColLines},     {"dgRowLines", TDBGridOption::dgRowLines},
    {"dgTabs", TDBGridOption::dgTabs},             {"dgConfirmDelete", TDBGridOption::dgConfirmDelete},
    {"dgCancelOnExit", TDBGridOption::dgCancelOnExit}};

}  // namespace

TDBGrid::TDBGrid(core::TComponent* owner, QWidget* parent) : QTableView(parent), TControl(owner, *this) {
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
    connect(&model_, &TDBGridModel::modelReset, this, &TDBGrid::SizeColumns);
    connect(&model_, &TDBGridModel::CurrentRowChanged, this, &TDBGrid::FollowCurrentRecord);
    ApplyOptions();
}

bool TDBGrid::SetProperty(std::string_view name, const core::PropertyValue& value) {
    if (name == "Options") {
        const auto* names = std::get_if<core::IdentifierSet>(&value);
        if (!names)
            return false;
        unsigned options = 0;
        for (const std::string& n : *names) {
            const auto* found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                             [&](const auto& o) { return o.first == n; });
            if (found == std::end(kOptions))
                return false;
            options |= 1u << static_cast<int>(found->second);
        }
        options_ = options;
        ApplyOptions();
        return true;
    }
    if (name == "BorderStyle") {
        const auto* id = std::get_if<core::Identifier>(&value);
        if (!id || (id->name != "bsNone" && id->name != "bsSingle"))
            return false;
        setFrameShape(id->name == "bsNone" ? QFrame::NoFrame : QFrame::StyledPanel);
        return true;
    }
    if (name == "ReadOnly") {
        const auto* on = std::get_if<bool>(&value);
        if (on) {
            readOnly_ = *on;
            ApplyOptions();
        }
        return on != nullptr;
    }
    if (name == "Color" || name == "FixedColor") {
        const auto color = ColorFromIdentifier(value);
        if (!color)
            return false;
        if (name == "Color") {
            QPalette p = viewport()->palette();
            p.setColor(QPalette::Base, *color);
            viewport()->setPalette(p);
        } else {
            for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
                QPalette p = header->palette();
                p.setColor(QPalette::Button, *color);
                p.setColor(QPalette::Window, *color);
                header->setPalette(p);
            }
        }
        return true;
    }
    if (name.starts_with("TitleFont.")) {
        QFont font = horizontalHeader()->font();
        QColor color = horizontalHeader()->palette().color(QPalette::ButtonText);
        if (!SetFontProperty(name.substr(10), value, font, color))
            return false;
        horizontalHeader()->setFont(font);
        QPalette p = horizontalHeader()->palette();
        p.setColor(QPalette::ButtonText, color);
        horizontalHeader()->setPalette(p);
        return true;
    }
    return TControl::SetProperty(name, value);
}

bool TDBGrid::IsReferenceProperty(std::string_view name) const { return name == "DataSource"; }

bool TDBGrid::SetReference(std::string_view name, core::TComponent* target) {
    auto* source = dynamic_cast<data::TDataSource*>(target);
    if (name != "DataSource" || !source)
        return false;
    SetDataSource(source);
    return true;
}

void TDBGrid::ApplyOptions() {
    horizontalHeader()->setVisible(Has(TDBGridOption::dgTitles));
    verticalHeader()->setVisible(Has(TDBGridOption::dgIndicator));
    horizontalHeader()->setSectionResizeMode(Has(TDBGridOption::dgColumnResize) ? QHeaderView::Interactive
                                                                                : QHeaderView::Fixed);
    // Qt draws column and row lines together.
    setShowGrid(Has(TDBGridOption::dgColLines) || Has(TDBGridOption::dgRowLines));
    setTabKeyNavigation(Has(TDBGridOption::dgTabs));
    setEditTriggers(Has(TDBGridOption::dgEditing) && !readOnly_
                        ? QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed |
                              QAbstractItemView::DoubleClicked
                        : QAbstractItemView::NoEditTriggers);
}

// Each column as wide as its field's values or its title, whichever is wider.
void TDBGrid::SizeColumns() {
    const data::TDataSet* dataSet = model_.DataSet();
    if (!dataSet || !model_.Active())
        return;
    const QFontMetrics cells = fontMetrics();
    const QFontMetrics titles(horizontalHeader()->font());
    const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    for (int c = 0; c < model_.columnCount(); ++c) {
        const data::TField* field = dataSet->Fields(c);
        const int values = cells.horizontalAdvance(QLatin1Char('0')) * std::min(field->DisplayWidth(), 64);
        const int title = titles.horizontalAdvance(QString::fromStdString(field->FieldName()));
        setColumnWidth(c, std::max(values, title) + padding);
    }
}

void TDBGrid::FollowCurrentRecord(int row) {
    if (row < 0)
        return;
    following_ = true;
    const int column = std::max(currentIndex().column(), 0);
    selectionModel()->setCurrentIndex(model_.index(row, column), QItemSelectionModel::ClearAndSelect);
    following_ = false;
}

void TDBGrid::UpdateData() {}

}  // namespace ui
