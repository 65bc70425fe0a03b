// SPDX-License-Identifier: MIT
#include "TPanel.h"

#include <QPainter>
#include <cmath>
#include <qdrawutil.h>

#include "core/PropertyTable.h"

namespace ui {

namespace {

// A strip of one pixel between two points of a row or a column, both included.
void FillStrip(QPainter& p, int x1, int y1, int x2, int y2, const QColor& color) {
    p.fillRect(QRect(QPoint(std::min(x1, x2), std::min(y1, y2)),
                     QPoint(std::max(x1, x2), std::max(y1, y2))),
               color);
}

// The bevel of `width` device pixels in the device rectangle x, y, w, h: the pixels of a
// shade rectangle as Qt's style helpers draw it, in strips.
void FillBevelPixels(QPainter& p, int x, int y, int w, int h, const QColor& first,
                     const QColor& second, int width) {
    const int x2 = x + w - 1;
    const int y2 = y + h - 1;
    if (width == 1) {
        FillStrip(p, x, y, x2 - 1, y, first);
        FillStrip(p, x, y2 - 1, x2 - 1, y2 - 1, first);
        FillStrip(p, x, y, x, y2 - 1, first);
        FillStrip(p, x2 - 1, y, x2 - 1, y2 - 1, first);
        FillStrip(p, x + 1, y + 1, x2 - 2, y + 1, second);
        FillStrip(p, x + 1, y + 2, x + 1, y2 - 2, second);
        FillStrip(p, x, y2, x2, y2, second);
        FillStrip(p, x2, y, x2, y2 - 1, second);
        return;
    }
    for (int i = 0, k = width; i < width; ++i, ++k) {
        FillStrip(p, x + i, y2 - i, x + i, y + i, first);
        FillStrip(p, x + i, y + i, x2 - i, y + i, first);
        FillStrip(p, x + k, y2 - k, x2 - k, y2 - k, first);
        FillStrip(p, x2 - k, y2 - k, x2 - k, y + k, first);
    }
    for (int i = 0, k = width; i < width; ++i, ++k) {
        FillStrip(p, x + 1 + i, y2 - i, x2 - i, y2 - i, second);
        FillStrip(p, x2 - i, y2 - i, x2 - i, y + i + 1, second);
        FillStrip(p, x + k, y2 - k, x + k, y + k, second);
        FillStrip(p, x + k, y + k, x2 - k, y + k, second);
    }
}

} // namespace

// Qt's qDrawShadeRect draws the same with a cosmetic pen, pixel by pixel: for the two panels
// of the browser window that was a tenth of a millisecond of every start.
void DrawBevel(QPainter& painter, const QRect& r, const QPalette& palette, bool sunken, int width) {
    if (r.width() <= 0 || r.height() <= 0 || width <= 0)
        return;
    const qreal ratio = painter.device()->devicePixelRatio();
    const auto device = [ratio](int n) { return int(std::lround(ratio * n)); };
    const QRect pixels(device(r.x()), device(r.y()), device(r.width()), device(r.height()));
    const int pixelWidth = device(width);
    if (pixels.width() < 2 * pixelWidth + 2 || pixels.height() < 2 * pixelWidth + 2) {
        // Too small for its bevels, which cross: Qt's own drawing, seldom needed.
        qDrawShadeRect(&painter, r, palette, sunken, width, 0);
        return;
    }
    const QColor& first = sunken ? palette.dark().color() : palette.light().color();
    const QColor& second = sunken ? palette.light().color() : palette.dark().color();
    painter.save();
    painter.scale(1 / ratio, 1 / ratio);
    FillBevelPixels(painter, pixels.x(), pixels.y(), pixels.width(), pixels.height(), first, second,
                    pixelWidth);
    painter.restore();
}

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
    auto drawBevel = [&](TBevelCut cut) {
        if (cut == TBevelCut::bvNone)
            return;
        DrawBevel(painter, r, palette(), cut == TBevelCut::bvLowered, bevelWidth_);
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
