// SPDX-License-Identifier: MIT
// Modal message boxes and file dialogs go through this service, so tests can answer them
// without hunting for windows.
#pragma once

#include <QMessageBox>
#include <QString>

class QFileDialog;

namespace ui {

struct MessageBoxRequest {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok; // only Ok and Cancel are labelled
};

class DialogService {
public:
    virtual ~DialogService() = default;

    // Shows the box modally; returns the button pressed. Closing the box without an answer
    // returns Cancel when the box has one, otherwise Ok.
    virtual QMessageBox::StandardButton MessageBox(const MessageBoxRequest& request);
    // Runs a prepared dialog modally; true when the user confirmed it.
    virtual bool ExecFileDialog(QFileDialog& dialog);

    // The service in use: the real one unless a test installed its own.
    static DialogService& Current();
    // Installs `service` (not owned; nullptr restores the real one).
    static void Install(DialogService* service);
};

// The delete question ("Datensatz löschen?"); true unless the user cancels or closes it.
bool AskDeleteRecord();

} // namespace ui
