// SPDX-License-Identifier: MIT
#include "TDBGridTitles.h"

#include <QStyleOptionHeader>
#include <algorithm>

namespace ui {

// Measures a title on first request and answers later ones from a table keyed by the title's text,
// so columns with equal titles share an entry. Width comes from the header's own font, height from
// the taller of that and a bold line.
TDBGridTitles::TDBGridTitles(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

QSize TDBGridTitles::sectionSizeFromContents(int logicalIndex) const {
    if (!model())
        return QHeaderView::sectionSizeFromContents(logicalIndex);
    // The key leaves these three out, so a change in one makes the stored sizes stale.
    if (measuredStyle_ != style() || measuredFont_ != font() || measuredDpi_ != logicalDpiY()) {
        sizes_.clear();
        measuredStyle_ = style();
        measuredFont_ = font();
        measuredDpi_ = logicalDpiY();
    }
    const QString title = model()->headerData(logicalIndex, orientation()).toString();
    if (const auto known = sizes_.constFind(title); known != sizes_.cend())
        return *known;
    constexpr qsizetype kMostRemembered = 4096; // titles of all the tables opened in a session
    // A dropped title is measured again when next asked for.
    if (sizes_.size() >= kMostRemembered)
        sizes_.clear();
    return *sizes_.insert(title, Measure(logicalIndex, title));
}

QSize TDBGridTitles::Measure(int logicalIndex, const QString& title) const {
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.section = logicalIndex;
    option.text = title;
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
