// SPDX-License-Identifier: MIT
#include "TDBGridTitles.h"

#include <QStyleOptionHeader>
#include <algorithm>

namespace ui {

TDBGridTitles::TDBGridTitles(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

QSize TDBGridTitles::sectionSizeFromContents(int logicalIndex) const {
    if (!model())
        return QHeaderView::sectionSizeFromContents(logicalIndex);
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.section = logicalIndex;
    option.text = model()->headerData(logicalIndex, orientation()).toString();
    QSize size = style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
    // The height of a line in bold takes the face's metrics only, none of its glyphs.
    QFont bold = font();
    bold.setBold(true);
    option.fontMetrics = QFontMetrics(bold);
    option.text.clear();
    const QSize boldLine =
        style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
    size.setHeight(std::max(size.height(), boldLine.height()));
    return size;
}

} // namespace ui
