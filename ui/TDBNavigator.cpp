// SPDX-License-Identifier: MIT
#include "TDBNavigator.h"

#include <QToolButton>

#include "DialogService.h"
#include "Glyph.h"
#include "TApplication.h"
#include "core/PropertyTable.h"
#include "data/TDataSet.h"

namespace ui {

namespace {

// Draws a row of tool buttons and turns their clicks into calls on the linked data set. The
// constructor creates the buttons disabled, and a click runs BtnClick, which acts on the data set
// directly. The data link's notifications lead back to UpdateButtons, which works out afresh which
// buttons are enabled. Visibility is separate from that: the VisibleButtons property hides or
// shows buttons, and LayoutButtons then divides the width among those left. The enum's values,
// this table and buttons_ must keep the same order, because one index serves all three.
constexpr core::Named<TNavigateBtn> kButtons[kNavigateButtonCount] = {
    {"nbFirst", TNavigateBtn::nbFirst},   {"nbPrior", TNavigateBtn::nbPrior},
    {"nbNext", TNavigateBtn::nbNext},     {"nbLast", TNavigateBtn::nbLast},
    {"nbInsert", TNavigateBtn::nbInsert}, {"nbDelete", TNavigateBtn::nbDelete},
    {"nbEdit", TNavigateBtn::nbEdit},     {"nbPost", TNavigateBtn::nbPost},
    {"nbCancel", TNavigateBtn::nbCancel}, {"nbRefresh", TNavigateBtn::nbRefresh}};

// A triangle pointing left or right: its tip at (tipX, 8), its base upright at baseX.
void DrawTriangle(QPainter& p, double tipX, double baseX) {
    p.drawPolygon(QPolygonF({QPointF(tipX, 8), QPointF(baseX, 3), QPointF(baseX, 13)}));
}

void DrawTick(QPainter& p) {
    p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(3.5, 8.5), QPointF(6.5, 11.5), QPointF(12.5, 4.5)}));
}

void DrawCross(QPainter& p) {
    p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
}

void DrawCircularArrow(QPainter& p) {
    p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // starts at the top (90) and runs 270 degrees over the left and the bottom to three o'clock,
    // leaving the upper right quarter open for the arrowhead.
    p.drawArc(QRectF(3.5, 3.5, 9, 9), 90 * 16, 270 * 16);
    // The head is a filled shape, so the thick pen has to go first or it would enlarge the
    // triangle.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(11.5, 3.5), QPointF(8, 6)}));
}

// Simple glyphs on a 16 x 16 grid.
QIcon Glyph(TNavigateBtn button) {
    return DrawnIcon(16, [button](QPainter& p) {
        switch (button) {
        case TNavigateBtn::nbFirst:
            p.drawRect(QRectF(3, 3, 2, 10));
            DrawTriangle(p, 5.5, 12);
            break;
        case TNavigateBtn::nbPrior:
            DrawTriangle(p, 4.5, 11);
            break;
        case TNavigateBtn::nbNext:
            // A tip to the right of the base (11.5 against 5) makes the triangle point right;
            // nbPrior has them the other way round.
            DrawTriangle(p, 11.5, 5);
            break;
        case TNavigateBtn::nbLast:
            DrawTriangle(p, 10.5, 4);
            p.drawRect(QRectF(11, 3, 2, 10));
            break;
        case TNavigateBtn::nbInsert:
            p.drawRect(QRectF(7, 3, 2, 10));
            p.drawRect(QRectF(3, 7, 10, 2));
            break;
        case TNavigateBtn::nbDelete:
            p.drawRect(QRectF(3, 7, 10, 2));
            break;
        case TNavigateBtn::nbEdit:
            p.drawPolygon(QPolygonF({QPointF(8, 4), QPointF(13, 11), QPointF(3, 11)}));
            break;
        case TNavigateBtn::nbPost:
            DrawTick(p);
            break;
        case TNavigateBtn::nbCancel:
            DrawCross(p);
            break;
        case TNavigateBtn::nbRefresh:
            DrawCircularArrow(p);
            break;
        }
    });
}

} // namespace

TDBNavigator::TDBNavigator(core::TComponent* owner, QWidget* parent)
    : QWidget(parent), TControl(owner, *this) {
    // Neither the navigator nor its buttons take the keyboard focus, so a click leaves it in the
    // control where the user was working.
    setFocusPolicy(Qt::NoFocus);
    for (int i = 0; i < kNavigateButtonCount; ++i) {
        const auto kind = static_cast<TNavigateBtn>(i);
        auto* button = new QToolButton(this);
        button->setObjectName(
            QString::fromLatin1(kButtons[i].name.data(), kButtons[i].name.size()));
        button->setIcon(Glyph(kind));
        button->setIconSize(QSize(16, 16));
        button->setFocusPolicy(Qt::NoFocus);
        button->setEnabled(false);
        // The lambda keeps its own copy of kind, since the loop variable is gone by the time of a
        // click.
        connect(button, &QToolButton::clicked, this,
                [this, kind] { TApplication::Guard([&] { BtnClick(kind); }); });
        buttons_[i] = button;
    }
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
    data::TDataSet* dataSet = DataSet();
    // BtnClick is public and can be called without a click, so it can't rely on the buttons being
    // disabled when there is no active data set.
    if (!dataSet || !Active())
        return;
    switch (button) {
    case TNavigateBtn::nbFirst:
        dataSet->First();
        break;
    case TNavigateBtn::nbPrior:
        dataSet->Prior();
        break;
    case TNavigateBtn::nbNext:
        dataSet->Next();
        break;
    case TNavigateBtn::nbLast:
        dataSet->Last();
        break;
    case TNavigateBtn::nbInsert:
        dataSet->Insert();
        break;
    case TNavigateBtn::nbDelete:
        // The question is asked only while confirmDelete_ is on; a refusal leaves the data set
        // untouched.
        if (!confirmDelete_ || AskDeleteRecord())
            dataSet->Delete();
        break;
    case TNavigateBtn::nbEdit:
        dataSet->Edit();
        break;
    case TNavigateBtn::nbPost:
        dataSet->Post();
        break;
    case TNavigateBtn::nbCancel:
        dataSet->Cancel();
        break;
    case TNavigateBtn::nbRefresh:
        dataSet->Refresh();
        break;
    }
}

void TDBNavigator::UpdateButtons() {
    const data::TDataSet* dataSet = DataSet();
    // Every flag below starts from active, so a null data set is never dereferenced.
    const bool active = dataSet && Active();
    const bool canModify = active && dataSet->CanModify();
    const bool editing = active && (dataSet->State() == data::TDataSetState::dsEdit ||
                                    dataSet->State() == data::TDataSetState::dsInsert);
    const bool atBeginning = active && dataSet->Bof();
    const bool atEnd = active && dataSet->Eof();
    // The test of active is needed here too: without a data set atBeginning is false, so
    // !atBeginning alone would enable nbFirst.
    auto enable = [&](TNavigateBtn button, bool on) { Button(button)->setEnabled(active && on); };
    enable(TNavigateBtn::nbFirst, !atBeginning);
    enable(TNavigateBtn::nbPrior, !atBeginning);
    enable(TNavigateBtn::nbNext, !atEnd);
    enable(TNavigateBtn::nbLast, !atEnd);
    enable(TNavigateBtn::nbInsert, canModify);
    enable(TNavigateBtn::nbDelete, canModify && !dataSet->IsEmpty());
    enable(TNavigateBtn::nbEdit, canModify && !editing);
    enable(TNavigateBtn::nbPost, canModify && editing);
    enable(TNavigateBtn::nbCancel, canModify && editing);
    enable(TNavigateBtn::nbRefresh, true);
}

bool TDBNavigator::SetProperty(std::string_view name, const core::PropertyValue& value) {
    // Built once, on the first call, and shared by all navigators; the setters therefore get their
    // navigator as an argument and must not capture this.
    static const auto properties =
        core::PropertyTable<TDBNavigator>()
            .AddNamedSet("VisibleButtons", kButtons,
                         [](TDBNavigator& n, const std::vector<TNavigateBtn>& shown) {
                             // Goes through all buttons, not just the listed ones, so a new set
                             // replaces the earlier one and an empty set hides them all.
                             for (const auto& [name, button] : kButtons)
                                 n.Button(button)->setVisible(
                                     std::find(shown.begin(), shown.end(), button) != shown.end());
                             n.LayoutButtons();
                         })
            .Add<bool>("ConfirmDelete", [](TDBNavigator& n, bool on) { n.confirmDelete_ = on; })
            .Add<bool>("ShowHint", [](TDBNavigator&, bool) {}) // the buttons carry no hints to show
            // The buttons take the style's look.
            .Add<bool>("Ctl3D", [](TDBNavigator&, bool) {})
            .Add<bool>("ParentCtl3D", [](TDBNavigator&, bool) {});
    // A result from the table is final even when it holds false; TControl is asked only when the
    // table gives none.
    if (const auto taken = properties.Set(*this, name, value))
        return *taken;
    return TControl::SetProperty(name, value);
}

void TDBNavigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutButtons();
}

// The visible buttons share the width; the rounding is spread over them.
void TDBNavigator::LayoutButtons() {
    std::vector<QToolButton*> visible;
    // isHidden is true only for buttons hidden themselves. isVisible would also be false for all
    // of them while the navigator is not yet on screen, and the layout would find none.
    for (QToolButton* b : buttons_)
        if (!b->isHidden())
            visible.push_back(b);
    const int n = static_cast<int>(visible.size());
    for (int i = 0; i < n; ++i) {
        // Each button ends where the next begins, so no gap or overlap arises. With a width of 245
        // and ten buttons the left edges are 0, 24, 49, 73 and so on, giving widths of 24, 25, 24.
        // With no visible button the loop doesn't run, so n is never zero in the division.
        const int left = width() * i / n;
        visible[i]->setGeometry(left, 0, width() * (i + 1) / n - left, height());
    }
}

} // namespace ui
