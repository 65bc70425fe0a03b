// SPDX-License-Identifier: MIT
// bare-qt: the least a Qt Widgets program that shows a table can cost to start, the floor of
// bench/startup.sh: an application and one window with a QTableView of a few rows, nothing
// else. It reports its first painted rows as the program's grid does:
// VELDRIN_REPORT_FIRST_PAINT=1 prints "first-paint-at <seconds since the epoch>" to stderr,
// VELDRIN_QUIT_AFTER_FIRST_PAINT=1 then ends it.
#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

class FirstPaintTableView : public QTableView {
protected:
    void paintEvent(QPaintEvent* event) override {
        QTableView::paintEvent(event);
        if (reported_)
            return;
        reported_ = true;
        if (qEnvironmentVariableIsSet("VELDRIN_REPORT_FIRST_PAINT")) {
            const std::chrono::duration<double> now =
                std::chrono::system_clock::now().time_since_epoch();
            std::fprintf(stderr, "first-paint-at %.6f\n", now.count());
        }
        if (qEnvironmentVariableIsSet("VELDRIN_QUIT_AFTER_FIRST_PAINT"))
            QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    bool reported_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStandardItemModel model(5, 3);
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column)
            model.setItem(row, column, new QStandardItem(QString("Zeile %1").arg(row + 1)));
    FirstPaintTableView view;
    view.setModel(&model);
    view.resize(503, 315); // the client area of the browser window
    view.show();
    return app.exec();
}
