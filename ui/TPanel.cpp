#include "TPanel.h"

#include <QPainter>
#include <qdrawutil.h>

namespace ui {

namespace {

bool BevelFromIdentifier(const core::PropertyValue& value, TBevelCut& cut) {
    const auto* id = std::get_if<core::Identifier>(&value);
    if (!id)
        return false;
    if (id->name == "bvNone")
        cut = TBevelCut::bvNone;
    else if (id->name == "bvLowered")
        cut = TBevelCut::bvLowered;
    else if (id->name == "bvRaised")
        cut = TBevelCut::bvRaised;
    else
        return false;
    return true;
}

} // namespace

TPanel::TPanel(core::TComponent* owner, QWidget* parent) : QWidget(parent), TControl(owner, *this) {
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
}

bool TPanel::SetProperty(std::string_view name, const core::PropertyValue& value) {
    if (name == "BevelOuter" || name == "BevelInner") {
        const bool ok =
            BevelFromIdentifier(value, name == "BevelOuter" ? bevelOuter_ : bevelInner_);
        update();
        return ok;
    }
    if (name == "BevelWidth" || name == "BorderWidth") {
        const auto* n = std::get_if<int64_t>(&value);
        if (!n || *n < 0)
            return false;
        // A bevel stays at least one pixel wide however small the screen's resolution.
        const int pixels = std::max(ScaleFromDesign(static_cast<int>(*n)), *n > 0 ? 1 : 0);
        (name == "BevelWidth" ? bevelWidth_ : borderWidth_) = pixels;
        update();
        return true;
    }
    if (name == "Caption") {
        const auto* text = std::get_if<std::string>(&value);
        if (text)
            caption_ = QString::fromStdString(*text);
        update();
        return text != nullptr;
    }
    return TControl::SetProperty(name, value);
}

QRect TPanel::AlignArea() const {
    const int inset = BevelThickness(bevelOuter_) + borderWidth_ + BevelThickness(bevelInner_);
    return rect().adjusted(inset, inset, -inset, -inset);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect r = rect();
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
