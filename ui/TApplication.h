// SPDX-License-Identifier: MIT
// The application object: title, command line, the windows it owns, the event loop and
// the exception report for anything that escapes a handler.
#pragma once

#include <QApplication>
#include <QTranslator>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "core/TComponent.h"

namespace ui {

class TForm;

// Qt's own German texts (standard buttons, context menus), read from disk the first time Qt
// asks for one instead of at start: a cold start reads one file less before its first paint.
class QtTranslations : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;

private:
    mutable QTranslator file_;
    mutable std::once_flag loaded_;
};

class TApplication : public QApplication, public core::TComponent {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    // Frees the windows (and with them every component) while Qt is still up.
    ~TApplication() override;

    // The one application object, or nullptr before it exists.
    static TApplication* Instance();

    const QString& Title() const { return title_; }
    // Non-empty arguments after the program name.
    int ParamCount() const { return static_cast<int>(arguments_.size()); }
    // Argument n (from 1), or empty when there are fewer.
    std::string ParamStr(int n) const;
    // Replaces the arguments, for a platform that hands over one raw command line.
    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

    // Constructs a window owned by the application; the first one becomes the main window.
    // An exception from its construction is reported and yields nullptr.
    template <class T> T* CreateForm() {
        T* form = nullptr;
        try {
            form = new T(this);
        } catch (...) {
            HandleException(std::current_exception());
        }
        if (form && !mainForm_) {
            mainForm_ = form;
            FreeNotification(form);
        }
        return form;
    }
    TForm* MainForm() const { return mainForm_; }
    // Shows the main window and processes events until it is closed.
    int Run();
    // Called by a window when it has been closed.
    void FormClosed(TForm* form);

    // The exception report: a modal box with the message followed by "." (always), the
    // application title as caption, the stop icon and one OK button.
    static void HandleException(std::exception_ptr exception);
    // Runs `action` at the edge of one of our handlers; an exception is reported there
    // instead of unwinding through Qt. Returns false when it was.
    template <class Action> static bool Guard(Action&& action) {
        try {
            action();
            return true;
        } catch (...) {
            HandleException(std::current_exception());
            return false;
        }
    }

    bool notify(QObject* receiver, QEvent* event) override;

protected:
    void Notification(core::TComponent* component) override;

private:
    QString title_;
    std::vector<std::string> arguments_;
    TForm* mainForm_ = nullptr;
    QtTranslations qtTranslations_;
};

} // namespace ui
