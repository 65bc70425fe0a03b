// SPDX-License-Identifier: MIT
// The grid's title row: a column header that measures its titles in its own font. Qt sizes
// each title as if it were drawn in bold, as a highlighted section is, laying out its every
// glyph in a bold face that nothing else shows: the grid highlights no title and sizes its
// columns itself, so only the height counts, which stays that of a bold line.
#pragma once

#include <QHeaderView>

namespace ui {

class TDBGridTitles : public QHeaderView {
    Q_OBJECT
public:
    explicit TDBGridTitles(QWidget* parent);

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;
};

} // namespace ui
