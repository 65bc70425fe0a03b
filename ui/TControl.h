// SPDX-License-Identifier: MIT
// What every visual component has: a Qt widget, its place and size in design pixels,
// alignment inside its parent, tab order, font and colour, as the layout sets them.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <initializer_list>
#include <optional>

#include "core/TComponent.h"

class QWidget;

namespace ui {

// Layouts are drawn at 120 pixels per inch. Every position, size and font height read
// from a layout is multiplied by the screen's logical resolution / 120 and rounded to
// the nearest pixel, so at 96 dpi a 503 x 315 client area becomes 402 x 252. Qt's own
// device pixel ratio then maps logical pixels to the screen's.
inline constexpr int kDesignPixelsPerInch = 120;
int ScaleFromDesign(int designPixels);

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The colour named by a layout identifier (clBtnFace, clWindow, clBlack, ...), if known.
std::optional<QColor> ColorFromIdentifier(const core::PropertyValue& value);

// Applies "Name", "Height", "Color" or "Style" of a layout font to `font` and `color`.
// Returns false for other keys or values of the wrong form.
bool SetFontProperty(std::string_view key, const core::PropertyValue& value, QFont& font,
                     QColor& color);

// Sets the colour a layout identifier names as `roles` of `widget`'s palette. Returns false
// for an unknown colour.
bool SetPaletteColor(QWidget& widget, std::initializer_list<QPalette::ColorRole> roles,
                     const core::PropertyValue& value);

// Applies a layout font property (as SetFontProperty) to `widget`; the font's colour is the
// first of `roles` and goes to all of them.
bool SetWidgetFontProperty(QWidget& widget, std::initializer_list<QPalette::ColorRole> roles,
                           std::string_view key, const core::PropertyValue& value);

class TControl : public core::TComponent {
public:
    TControl(core::TComponent* owner, QWidget& widget);

    QWidget& Widget() const { return widget_; }
    TAlign Align() const { return align_; }
    int TabOrder() const { return tabOrder_; }

    // Left, Top, Width, Height, Align, TabOrder, TabStop, Color, Font.*, ParentFont.
    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;

    // Places the aligned child controls of this control, in creation order, into
    // AlignArea(): top, bottom, left and right ones take their height or width from the
    // edge inwards, the client one fills what is left.
    void AlignChildren();

protected:
    // The part of the widget that aligned children share.
    virtual QRect AlignArea() const;

private:
    QWidget& widget_;
    TAlign align_ = TAlign::alNone;
    int tabOrder_ = 0;
};

} // namespace ui
