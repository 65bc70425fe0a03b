// SPDX-License-Identifier: MIT
#include "DialogService.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>

#include "Texts.h"

namespace ui {

namespace {
DialogService* installed = nullptr;
}

QMessageBox::StandardButton DialogService::MessageBox(const MessageBoxRequest& request) {
    QMessageBox box(request.icon, request.caption, request.text, request.buttons,
                    QApplication::activeWindow());
    if (QAbstractButton* ok = box.button(QMessageBox::Ok))
        ok->setText(texts::kOk);
    if (QAbstractButton* cancel = box.button(QMessageBox::Cancel))
        cancel->setText(texts::kCancel);
    box.setEscapeButton(request.buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel
                                                                      : QMessageBox::Ok);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool DialogService::ExecFileDialog(QFileDialog& dialog) {
    return dialog.exec() == QDialog::Accepted;
}

DialogService& DialogService::Current() {
    static DialogService real;
    return installed ? *installed : real;
}

void DialogService::Install(DialogService* service) {
    installed = service;
}

bool AskDeleteRecord() {
    return DialogService::Current().MessageBox(
               {texts::kConfirmCaption, texts::kDeleteRecordQuestion, QMessageBox::Question,
                QMessageBox::Ok | QMessageBox::Cancel}) != QMessageBox::Cancel;
}

} // namespace ui
