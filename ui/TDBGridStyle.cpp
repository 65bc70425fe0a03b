// SPDX-License-Identifier: MIT
#include "TDBGridStyle.h"

#include <QApplication>
#include <QStyleOptionViewItem>

namespace ui {

// Answers a plain cell's text rectangle straight from its style option and leaves other cells and
// elements to the wrapped style. That style is a new instance created by name, since QProxyStyle
// takes ownership of a style object passed to it.
TDBGridStyle::TDBGridStyle() : QProxyStyle(QApplication::style()->name()) {}

QRect TDBGridStyle::subElementRect(SubElement element, const QStyleOption* option,
                                   const QWidget* widget) const {
    const auto* cell = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    const bool textOnly = cell && cell->showDecorationSelected &&
                          !(cell->features & (QStyleOptionViewItem::HasCheckIndicator |
                                              QStyleOptionViewItem::HasDecoration));
    if (textOnly && element == SE_ItemViewItemText)
        return cell->rect;
    // Absent parts take no space.
    if (textOnly &&
        (element == SE_ItemViewItemCheckIndicator || element == SE_ItemViewItemDecoration))
        return {};
    return QProxyStyle::subElementRect(element, option, widget);
}

} // namespace ui
