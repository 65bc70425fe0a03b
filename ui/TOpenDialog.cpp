// SPDX-License-Identifier: MIT
#include "TOpenDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMimeDatabase>
#include <QTreeView>

#include "DialogService.h"
#include "Texts.h"

namespace ui {

namespace {

// The dialog's size and date columns in the program's German formats ("74,2 KiB",
// "18.12.2026 19:35"); Qt's file model would format them for the system's locale.
class GermanFileDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        const int column = index.column();
        if (role != Qt::DisplayRole || !files || (column != kSize && column != kDate))
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        if (column == kDate)
            return QLocale().toString(info.lastModified(), kDateFormat);
        return info.isDir() ? QString() : QLocale().formattedDataSize(info.size(), 1);
    }

    static constexpr int kSize = 1, kType = 2, kDate = 3; // QFileSystemModel's columns
    static constexpr const char* kDateFormat = "dd.MM.yyyy HH:mm";
};

// The detail view's size, type and date columns as wide as their titles and the longest
// texts they show (the type of a table named `sample`, or of a folder).
void SizeDetailColumns(QFileDialog& dialog, const QString& sample) {
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details)
        return;
    QHeaderView& header = *details->header();
    const QFontMetrics cells = details->fontMetrics();
    const QFontMetrics titles(header.font());
    const QLocale german;
    const QMimeDatabase types;
    const std::pair<int, QStringList> longest[] = {
        {GermanFileDetails::kSize, {german.formattedDataSize(qint64(1023.9 * 1024 * 1024), 1)}},
        {GermanFileDetails::kType,
         {types.mimeTypeForFile(sample, QMimeDatabase::MatchExtension).comment(),
          types.mimeTypeForName(QStringLiteral("inode/directory")).comment()}},
        {GermanFileDetails::kDate,
         {german.toString(QDateTime(QDate(2026, 12, 28), QTime(22, 58)),
                          GermanFileDetails::kDateFormat)}}};
    const int padding = 4 * details->style()->pixelMetric(QStyle::PM_HeaderMargin);
    for (const auto& [column, texts] : longest) {
        int width = titles.horizontalAdvance(
            details->model()->headerData(column, Qt::Horizontal).toString());
        for (const QString& text : texts)
            width = std::max(width, cells.horizontalAdvance(text));
        header.resizeSection(column, width + padding);
    }
}

// File names are case-sensitive here and were not where the tables come from: a missing
// "KUNDEN.dbf" (the default extension added to "KUNDEN") is the "KUNDEN.DBF" beside it.
QFileInfo WithExtensionAsStored(const QFileInfo& wanted) {
    const QString name = wanted.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (wanted.exists() || dot <= 0)
        return wanted;
    for (const QString& entry : wanted.dir().entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (entry.size() == name.size() && entry.startsWith(name.left(dot + 1)) &&
            entry.compare(name, Qt::CaseInsensitive) == 0)
            return QFileInfo(wanted.dir(), entry);
    return wanted;
}

} // namespace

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
    dialog.setProxyModel(new GermanFileDetails(&dialog));
    SizeDetailColumns(dialog, QStringLiteral("tabelle.") + defaultExt_);
    // Shown, as the settings ask; the table opens the same way whether it is ticked or not.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(new QCheckBox(texts::kOpenReadOnly, &dialog), grid->rowCount(), 0, 1, -1);
    if (!DialogService::Current().ExecFileDialog(dialog) || dialog.selectedFiles().isEmpty())
        return false;
    const QFileInfo chosen = WithExtensionAsStored(QFileInfo(dialog.selectedFiles().constFirst()));
    fileName_ = QFile::encodeName(chosen.absoluteFilePath()).toStdString();
    QDir::setCurrent(chosen.absolutePath());
    return true;
}

} // namespace ui
