#include "TOpenDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>

#include "DialogService.h"
#include "Texts.h"

namespace ui {

TOpenDialog::TOpenDialog(core::TComponent* owner) : core::TComponent(owner) {}

bool TOpenDialog::SetProperty(std::string_view name, const core::PropertyValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    if (name == "DefaultExt" && text) {
        defaultExt_ = QString::fromStdString(*text);
        return true;
    }
    if (name == "FileEditStyle") {
        const auto* id = std::get_if<core::Identifier>(&value);
        return id && id->name == "fsEdit"; // a line to type the name into, as Qt's dialog has
    }
    if (name == "Filter" && text) {
        const QStringList parts = QString::fromStdString(*text).split(QLatin1Char('|'));
        if (parts.size() % 2 != 0)
            return false;
        nameFilters_.clear();
        for (qsizetype i = 0; i < parts.size(); i += 2)
            nameFilters_ << parts[i] + QStringLiteral(" (") +
                                QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                                QStringLiteral(")");
        return true;
    }
    if (name == "FilterIndex") {
        const auto* n = std::get_if<int64_t>(&value);
        if (n)
            filterIndex_ = static_cast<int>(*n);
        return n != nullptr;
    }
    if (name == "Options") {
        const auto* options = std::get_if<core::IdentifierSet>(&value);
        return options && options->empty();
    }
    return core::TComponent::SetProperty(name, value);
}

bool TOpenDialog::Execute() {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(nameFilters_);
    if (filterIndex_ >= 1 && filterIndex_ <= nameFilters_.size())
        dialog.selectNameFilter(nameFilters_[filterIndex_ - 1]);
    dialog.setDefaultSuffix(defaultExt_);
    // Shown, as the settings ask; the table opens the same way whether it is ticked or not.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(new QCheckBox(texts::kOpenReadOnly, &dialog), grid->rowCount(), 0, 1, -1);
    if (!DialogService::Current().ExecFileDialog(dialog) || dialog.selectedFiles().isEmpty())
        return false;
    const QFileInfo chosen(dialog.selectedFiles().constFirst());
    fileName_ = QFile::encodeName(chosen.absoluteFilePath()).toStdString();
    QDir::setCurrent(chosen.absolutePath());
    return true;
}

} // namespace ui
