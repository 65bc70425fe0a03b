// SPDX-License-Identifier: MIT
#include "TDBGridIndicator.h"

#include <QPainter>
#include <QStyleOptionHeader>
#include <algorithm>

#include "TDBGridModel.h"

namespace ui {

namespace {

// The marks on a grid of 12 x 12, scaled to the section.
void DrawMark(QPainter& p, TIndicator kind) {
    // The arrow and the bar are filled shapes, where an outline would make them thicker, so the
    // pen is off. The star consists of lines, which only a pen draws, and sets its own. The caller
    // restores both.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    switch (kind) {
    case TIndicator::Browse:
        p.drawPolygon(QPolygonF({QPointF(3, 2), QPointF(9, 6), QPointF(3, 10)}));
        break;
    case TIndicator::Edit:
        p.drawRect(QRectF(5.25, 1.5, 1.5, 9));
        p.drawRect(QRectF(3.5, 1.5, 5, 1.2));
        p.drawRect(QRectF(3.5, 9.3, 5, 1.2));
        break;
    case TIndicator::Insert:
        p.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 2), QPointF(6, 10));
        p.drawLine(QPointF(2.5, 4), QPointF(9.5, 8));
        p.drawLine(QPointF(2.5, 8), QPointF(9.5, 4));
        break;
    }
}

} // namespace

TDBGridIndicator::TDBGridIndicator(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

void TDBGridIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    // Draws the section's background and frame only, with no label, so that nothing but the mark
    // stands in it.
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    // The model answers this role for the current record's row alone; other rows end here with the
    // bare section.
    const QVariant mark = model()->headerData(logicalIndex, Qt::Vertical, kIndicatorRole);
    if (!mark.isValid())
        return;
    // The mark's grid of 12 fills the section but for a pixel all round.
    const qreal side = std::min(rect.width(), rect.height()) - 2;
    if (side <= 0)
        return;
    // A section of 26 x 20 gives a side of 18 and a scale of 1.5, so the arrow's tip at (9, 6)
    // lands 13.5 right of and 9 below the square's corner.
    QRectF square(0, 0, side, side);
    square.moveCenter(QRectF(rect).center());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The clip is set while coordinates are still the header's own. Translating before scaling
    // keeps the offset in unscaled units too.
    painter->setClipRect(rect);
    painter->translate(square.topLeft());
    painter->scale(side / 12, side / 12);
    DrawMark(*painter, static_cast<TIndicator>(mark.toInt()));
    painter->restore();
}

} // namespace ui
