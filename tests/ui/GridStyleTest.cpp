// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>

#include "ui/TDBGridStyle.h"

// The grid's style places a cell's text without laying it out; the cells must paint as
// they do in the application's style.
class GridStyleTest : public QObject {
    Q_OBJECT
private slots:
    // Two sizes, two weights and two directions give eight rows, named after their values, as in
    // "14pt bold rtl".
    void cellsPaintAsInTheApplicationsStyle_data() {
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        for (int size : {9, 14})
            for (bool bold : {false, true})
                for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft})
                    QTest::addRow("%dpt%s %s", size, bold ? " bold" : "",
                                  direction == Qt::LeftToRight ? "ltr" : "rtl")
                        << size << bold << direction;
    }
    void cellsPaintAsInTheApplicationsStyle() {
        QFETCH(int, pointSize);
        QFETCH(bool, bold);
        QFETCH(Qt::LayoutDirection, direction);
        QStandardItemModel model(4, 3);
        const QString texts[] = {"Köln",
                                 "Lindenstraße 15, Hinterhaus, dritter Stock links",
                                 "",
                                 "-6915.02",
                                 "Zeile eins\nZeile zwei",
                                 "ÄÖÜ äöü ß"};
        // Twelve cells share six texts, so rows 2 and 3 repeat rows 0 and 1. Column 1 gets the
        // long address and the two-line text, both aligned right: i = 4 lands in row 1, column 1.
        for (int i = 0; i < 12; ++i) {
            auto* item = new QStandardItem(texts[i % 6]);
            item->setTextAlignment(Qt::AlignVCenter |
                                   (i % 3 == 1 ? Qt::AlignRight : Qt::AlignLeft));
            model.setItem(i / 3, i % 3, item);
        }
        // Both calls must set up the view alike, so that only the style can make the images
        // differ. The view does not own its style and is gone before the style is.
        const auto paint = [&](QStyle* style) {
            QTableView view;
            view.setStyle(style);
            view.setLayoutDirection(direction);
            QFont font = view.font();
            font.setPointSize(pointSize);
            font.setBold(bold);
            view.setFont(font);
            view.setModel(&model);
            // Too narrow for the address in this column to fit on one line.
            view.setColumnWidth(1, 90);
            view.resize(420, 200);
            // Selects the cell with the two-line text, so the comparison covers a highlighted cell
            // as well as plain ones.
            view.setCurrentIndex(model.index(1, 1));
            view.show();
            view.setFocus();
            return view.viewport()->grab().toImage();
        };
        // A separate instance of the application's style, found by its name and owned here, so
        // both styles reach the view through setStyle.
        std::unique_ptr<QStyle> application(QStyleFactory::create(QApplication::style()->name()));
        ui::TDBGridStyle grid;
        QCOMPARE(paint(&grid), paint(application.get()));
    }
};

QTEST_MAIN(GridStyleTest)
#include "GridStyleTest.moc"
