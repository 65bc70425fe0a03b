// SPDX-License-Identifier: MIT
// bare-qt: the least a Qt Widgets program that shows a table can cost to start, the floor of
// bench/startup.sh: an application and one window with a QTableView of a few rows, nothing
// else. It reports its first painted rows through the program's own FirstPaintReport.
#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>

#include "FirstPaintReport.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FirstPaintReport::InstallWhenAsked(app);
    QStandardItemModel model(5, 3);
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column)
            model.setItem(row, column, new QStandardItem(QString("Zeile %1").arg(row + 1)));
    QTableView view;
    view.setModel(&model);
    view.resize(503, 315); // the client area of the browser window
    view.show();
    return app.exec();
}
