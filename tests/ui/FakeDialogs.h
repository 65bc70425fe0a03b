// SPDX-License-Identifier: MIT
// Answers the program's modal boxes and file dialogs in tests and remembers what was asked.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

#include "ui/DialogService.h"

struct FakeDialogs : ui::DialogService {
    struct Shown {
        ui::MessageBoxRequest request;
        bool windowVisible; // some window of the program was visible when the box came
    };

    FakeDialogs() { ui::DialogService::Install(this); }
    ~FakeDialogs() override { ui::DialogService::Install(nullptr); }

    QMessageBox::StandardButton MessageBox(const ui::MessageBoxRequest& request) override {
        bool visible = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            visible = visible || w->isVisible();
        boxes.push_back({request, visible});
        if (answers.empty())
            return QMessageBox::Ok;
        const auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // Without a chooser the dialog counts as cancelled.
    bool ExecFileDialog(QFileDialog& dialog) override {
        ++fileDialogs;
        return chooseFile && chooseFile(dialog);
    }

    // Types `name` into the dialog's file line and presses its open button.
    static bool Type(QFileDialog& dialog, const QString& name) {
        dialog.selectFile(name);
        static_cast<QDialog&>(dialog).accept(); // QFileDialog::accept checks the typed name
        return dialog.result() == QDialog::Accepted;
    }

    std::vector<Shown> boxes;
    std::deque<QMessageBox::StandardButton> answers;
    std::function<bool(QFileDialog&)> chooseFile;
    int fileDialogs = 0;
};
