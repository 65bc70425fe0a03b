// SPDX-License-Identifier: MIT
// Small black glyphs drawn with QPainter (navigator buttons, grid indicator).
#pragma once

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace ui {

// An icon of `size` x `size` logical pixels; `draw` paints on that grid with a black brush
// and no pen, at twice the resolution for sharp edges on any screen.
template <class Draw> QIcon DrawnIcon(int size, Draw&& draw) {
    QPixmap pixmap(2 * size, 2 * size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    draw(painter);
    painter.end();
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}

} // namespace ui
