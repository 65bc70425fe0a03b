// SPDX-License-Identifier: MIT
// A panel: a plain area with an outer bevel, a border and an inner bevel; aligned
// children share what is inside them.
#pragma once

#include <QWidget>

class QPainter;

#include "TControl.h"

namespace ui {

enum class TBevelCut { bvNone, bvLowered, bvRaised };

// The shade rectangle of Qt's qDrawShadeRect (line width `width`, no mid line), pixel for
// pixel, filled in strips.
void DrawBevel(QPainter& painter, const QRect& r, const QPalette& palette, bool sunken, int width);

class TPanel : public QWidget, public TControl {
    Q_OBJECT
public:
    TPanel(core::TComponent* owner, QWidget* parent);

    // BevelOuter, BevelInner, BevelWidth, BorderWidth, Caption, and TControl's.
    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;
    void Loaded() override { AlignChildren(); }

protected:
    QRect AlignArea() const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int BevelThickness(TBevelCut cut) const { return cut == TBevelCut::bvNone ? 0 : bevelWidth_; }

    TBevelCut bevelOuter_ = TBevelCut::bvRaised;
    TBevelCut bevelInner_ = TBevelCut::bvNone;
    int bevelWidth_ = 1; // screen pixels
    int borderWidth_ = 0;
    QString caption_;
};

} // namespace ui
