// SPDX-License-Identifier: MIT
#include "FirstPaintReport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>

void FirstPaintReport::InstallWhenAsked(QApplication& app) {
    if (qEnvironmentVariableIsSet("VELDRIN_REPORT_FIRST_PAINT") ||
        qEnvironmentVariableIsSet("VELDRIN_QUIT_AFTER_FIRST_PAINT"))
        app.installEventFilter(new FirstPaintReport(&app));
}

bool FirstPaintReport::eventFilter(QObject* watched, QEvent* event) {
    if (painting_ || event->type() != QEvent::Paint)
        return false;
    const auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
    if (!view || view->viewport() != watched || !view->model() || view->model()->rowCount() == 0)
        return false;
    // The moment counts once the rows are painted, so the view paints them first.
    painting_ = true;
    QCoreApplication::sendEvent(watched, event);
    QCoreApplication::instance()->removeEventFilter(this);
    deleteLater();
    if (qEnvironmentVariableIsSet("VELDRIN_REPORT_FIRST_PAINT")) {
        const std::chrono::duration<double> now =
            std::chrono::system_clock::now().time_since_epoch();
        std::fprintf(stderr, "first-paint-at %.6f\n", now.count());
    }
    if (qEnvironmentVariableIsSet("VELDRIN_QUIT_AFTER_FIRST_PAINT"))
        QTimer::singleShot(0, qApp, &QApplication::quit);
    return true;
}
