// SPDX-License-Identifier: MIT
// The grid's indicator column: a row header that marks the current record with an arrow
// (browsing), a cursor bar (editing) or a star (inserting). The marks are drawn to fit the
// column at any resolution; a header's icon would be cut at its margins in a column
// this narrow.
#pragma once

#include <QHeaderView>

namespace ui {

class TDBGridIndicator : public QHeaderView {
    Q_OBJECT
public:
    explicit TDBGridIndicator(QWidget* parent);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // The column's width and its rows' height are fixed (the grid sets both): Qt's measuring
    // of each row's empty title in bold, at every layout pass, would decide nothing.
    QSize sectionSizeFromContents(int) const override {
        return {minimumWidth(), defaultSectionSize()};
    }
};

} // namespace ui
