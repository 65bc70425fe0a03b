// SPDX-License-Identifier: MIT
#include "TApplication.h"

#include <new>

#include <QFile>
#include <QLibraryInfo>
#include <QLocale>

#include "CommandLine.h"
#include "DialogService.h"
#include "TForm.h"
#include "Texts.h"

namespace ui {

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), core::TComponent(nullptr),
      title_(ApplicationTitle(argc > 0 ? QFile::decodeName(argv[0]) : QString())),
      arguments_(ArgumentsFromArgv(argc, argv)) {
    setApplicationName(title_);
    // The main window's close ends the run, not the last window (a report box may be the
    // last window closed before the main window is shown).
    setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    installTranslator(&qtTranslations_);
}

QString QtTranslations::translate(const char* context, const char* sourceText,
                                  const char* disambiguation, int n) const {
    // Qt asks for the writing direction as the translations are installed; German's needs
    // no file.
    if (qstrcmp(context, "QGuiApplication") == 0 && qstrcmp(sourceText, "QT_LAYOUT_DIRECTION") == 0)
        return QStringLiteral("LTR");
    std::call_once(loaded_, [this] {
        // Without the file Qt's English texts show.
        [[maybe_unused]] const bool found =
            file_.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    });
    return file_.translate(context, sourceText, disambiguation, n);
}

TApplication::~TApplication() {
    // Free the owned windows now: ~TComponent would run too, but Qt must still be alive.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
}

TApplication* TApplication::Instance() {
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}

std::string TApplication::ParamStr(int n) const {
    return n >= 1 && n <= ParamCount() ? arguments_[n - 1] : std::string();
}

int TApplication::Run() {
    if (!mainForm_)
        return 0;
    mainForm_->show();
    return exec();
}

void TApplication::FormClosed(TForm* form) {
    if (form == mainForm_)
        quit();
}

void TApplication::Notification(core::TComponent* component) {
    if (component == mainForm_)
        mainForm_ = nullptr;
}

void TApplication::HandleException(std::exception_ptr exception) {
    QString message;
    try {
        std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        message = texts::kOutOfMemory;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = texts::kUnknownException;
    }
    const TApplication* app = Instance();
    DialogService::Current().MessageBox({app ? app->Title() : QString(),
                                         message + texts::kReportPeriod, QMessageBox::Critical,
                                         QMessageBox::Ok});
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

} // namespace ui
