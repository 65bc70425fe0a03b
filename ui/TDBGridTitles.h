// SPDX-License-Identifier: MIT
// The grid's title row: a column header that measures its titles in its own font. Qt sizes
// each title as if it were drawn in bold, as a highlighted section is, laying out its every
// glyph in a bold face that nothing else shows: the grid highlights no title and sizes its
// columns itself, so only the height counts, which stays that of a bold line.
#pragma once

#include <QFont>
#include <QHash>
#include <QHeaderView>

namespace ui {

class TDBGridTitles : public QHeaderView {
    Q_OBJECT
public:
    explicit TDBGridTitles(QWidget* parent);

protected:
    // Qt asks at every layout pass, a few times before the first paint; a title's size
    // changes only with its text, the font, the resolution and the style.
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    QSize Measure(int logicalIndex, const QString& title) const;

    mutable QHash<QString, QSize> sizes_;
    mutable QFont measuredFont_;
    mutable const QStyle* measuredStyle_ = nullptr;
    mutable int measuredDpi_ = 0;
};

} // namespace ui
