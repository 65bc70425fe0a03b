// SPDX-License-Identifier: MIT
// The open-file dialog: Qt's own (not the desktop's) file dialog, so that the read-only
// check box can be shown, with the settings a layout gives it.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "core/TComponent.h"

namespace ui {

class TOpenDialog : public core::TComponent {
public:
    explicit TOpenDialog(core::TComponent* owner);

    // DefaultExt, FileEditStyle (fsEdit), Filter ("Beschreibung|*.ext|..."), FilterIndex
    // (from 1), Options (none: the file and its folder need not exist, the read-only box
    // is shown, and the current folder follows the chosen file).
    bool SetProperty(std::string_view name, const core::PropertyValue& value) override;

    // Shows the dialog modally; true when the user chose a file. A typed name without an
    // extension gets DefaultExt; when no such file exists but one whose extension differs
    // only in case does, that one is chosen. Sizes and dates are shown in German.
    bool Execute();
    // The chosen file as a full path, in the file system's encoding.
    const std::string& FileName() const { return fileName_; }

private:
    QString defaultExt_;
    QStringList nameFilters_; // "Beschreibung (*.ext)"
    int filterIndex_ = 1;
    std::string fileName_;
};

} // namespace ui
