// SPDX-License-Identifier: MIT
// The grid's style: the application's, but for where a cell's text goes. A cell of the grid
// has no check box and no icon and shows its whole rect as selected, so its text takes the
// whole cell; Qt's style lays the text out to find that (once more besides the two layouts
// it needs to elide and to draw it), in each cell painted.
#pragma once

#include <QProxyStyle>

namespace ui {

class TDBGridStyle : public QProxyStyle {
    Q_OBJECT
public:
    TDBGridStyle();
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
};

} // namespace ui
