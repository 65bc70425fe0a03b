// SPDX-License-Identifier: MIT
#include "TPanel.h"

#include <QPainter>
#include <qdrawutil.h>

#include "core/PropertyTable.h"

namespace ui {

// Draws a framed area with a centred caption and tells the alignment code how much room the frame
// leaves. SetProperty() stores the bevel, border and caption settings and asks for a repaint;
// children are placed by Loaded() and resizeEvent(), which rely on AlignArea(). That method and
// paintEvent() work out the inner area separately from the same fields, so they have to be changed
// together.
TPanel::TPanel(core::TComponent* owner, QWidget* parent) : QWidget(parent), TControl(owner, *this) {
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
}

bool TPanel::SetProperty(std::string_view name, const core::PropertyValue& value) {
    static constexpr core::Named<TBevelCut> kBevels[] = {{"bvNone", TBevelCut::bvNone},
                                                         {"bvLowered", TBevelCut::bvLowered},
                                                         {"bvRaised", TBevelCut::bvRaised}};
    // Makes a setter for whichever bevel field is passed. The member pointer is captured by value
    // because the table is static and outlives this call.
    const auto bevel = [](TBevelCut TPanel::*cut) {
        return [cut](TPanel& p, TBevelCut found) {
            p.*cut = found;
            p.update();
        };
    };
    // A bevel stays at least one pixel wide however small the screen's resolution.
    const auto width = [](int TPanel::*pixels) {
        return [pixels](TPanel& p, int64_t n) {
            if (n < 0)
                return false;
            // The floor depends on the design value: a width of 1 that scales down to 0 becomes 1,
            // while 0 stays 0 and so can still switch the border off. Negative widths were refused
            // above.
            p.*pixels = std::max(ScaleFromDesign(static_cast<int>(n)), n > 0 ? 1 : 0);
            p.update();
            return true;
        };
    };
    static const auto properties =
        core::PropertyTable<TPanel>()
            .AddNamed("BevelOuter", kBevels, bevel(&TPanel::bevelOuter_))
            .AddNamed("BevelInner", kBevels, bevel(&TPanel::bevelInner_))
            .Add<int64_t>("BevelWidth", width(&TPanel::bevelWidth_))
            .Add<int64_t>("BorderWidth", width(&TPanel::borderWidth_))
            .Add<std::string>("Caption", [](TPanel& p, const std::string& text) {
                p.caption_ = QString::fromStdString(text);
                p.update();
            });
    if (const auto taken = properties.Set(*this, name, value))
        return *taken;
    return TControl::SetProperty(name, value);
}

QRect TPanel::AlignArea() const {
    // With a bevel width of 2, a raised outer bevel, a border of 3 and no inner bevel, the inset
    // is 2 + 3 + 0 = 5, so a 200 x 100 panel leaves 190 x 90.
    const int inset = BevelThickness(bevelOuter_) + borderWidth_ + BevelThickness(bevelInner_);
    return rect().adjusted(inset, inset, -inset, -inset);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect r = rect();
    // Captures r by reference, so each bevel drawn moves the rectangle inwards for what follows;
    // the order outer bevel, border, inner bevel, caption is therefore fixed.
    auto drawBevel = [&](TBevelCut cut) {
        if (cut == TBevelCut::bvNone)
            return;
        qDrawShadeRect(&painter, r, palette(), cut == TBevelCut::bvLowered, bevelWidth_, 0);
        r.adjust(bevelWidth_, bevelWidth_, -bevelWidth_, -bevelWidth_);
    };
    drawBevel(bevelOuter_);
    r.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
    drawBevel(bevelInner_);
    if (!caption_.isEmpty())
        painter.drawText(r, Qt::AlignCenter, caption_);
}

void TPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    AlignChildren();
}

} // namespace ui
