// SPDX-License-Identifier: MIT
// For bench/startup.sh: with VELDRIN_REPORT_FIRST_PAINT=1 the program prints
// "first-paint-at <seconds since the epoch>" to stderr once a grid has painted rows, and
// with VELDRIN_QUIT_AFTER_FIRST_PAINT=1 it quits right after. Without either it is never
// installed, so the product's widgets carry no benchmark code.
#pragma once

#include <QObject>

class QApplication;

class FirstPaintReport : public QObject {
public:
    // Installs the report on `app` when the environment asks for it.
    static void InstallWhenAsked(QApplication& app);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FirstPaintReport(QObject* parent) : QObject(parent) {}

    bool painting_ = false;
};
