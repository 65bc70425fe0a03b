// SPDX-License-Identifier: MIT
#include <QDir>
#include <QLibraryInfo>
#include <QTest>
#include <QTimer>
#include <new>
#include <stdexcept>

#include "FakeDialogs.h"
#include "ui/ComponentRegistry.h"
#include "ui/LayoutReader.h"
#include "ui/TApplication.h"
#include "ui/TForm.h"

namespace {

// A window whose creation handler fails.
struct FailingForm : ui::TForm {
    // The handler is registered before the layout is read, because the layout refers to it by the
    // name FormCreate.
    explicit FailingForm(core::TComponent* owner) : ui::TForm(owner) {
        SetHandlers(
            {{"FormCreate", [](core::TComponent*) { throw std::runtime_error("Datei fehlt"); }}});
        ui::ReadLayout(
            "object Failing: TFailingForm\n  OnCreate = FormCreate\n  Caption = 'Fertig'\nend\n",
            *this, "TFailingForm", ui::ComponentRegistry::Standard());
        DoCreate();
        // Reached only if DoCreate returns normally although the handler throws. An exception
        // leaving this constructor would destroy the half-built form, and CreateForm would have no
        // window to return.
        completed = true;
    }
    bool completed = false;
};

// A window whose layout names a class that does not exist.
struct MisspeltForm : ui::TForm {
    explicit MisspeltForm(core::TComponent* owner) : ui::TForm(owner) {
        // TPanl is not a known class, so reading fails inside the constructor. The TForm base is
        // already built by then, and unwinding destroys it again.
        ui::ReadLayout("object M: TMisspeltForm\n  object P: TPanl\n  end\nend\n", *this,
                       "TMisspeltForm", ui::ComponentRegistry::Standard());
    }
};

struct ThrowingObject : QObject {
    // An empty message stands for memory running out.
    bool event(QEvent*) override {
        if (message.empty())
            throw std::bad_alloc();
        throw std::runtime_error(message);
    }
    std::string message;
};

} // namespace

// Qt Test runs the slots in the order they are declared, all against the one TApplication from
// main. A main form or component left behind by one slot would be seen by the next.
class ApplicationTest : public QObject {
    Q_OBJECT
private slots:
    void failedCreationHandlerIsReportedBeforeTheWindowWhichIsStillShown() {
        FakeDialogs dialogs;
        auto* app = ui::TApplication::Instance();
        auto* form = app->CreateForm<FailingForm>();
        QVERIFY(form && form->completed);
        QCOMPARE(app->MainForm(), form);
        QCOMPARE(dialogs.boxes.size(), size_t(1));
        const auto& report = dialogs.boxes[0];
        QCOMPARE(report.request.text, QString("Datei fehlt."));
        QCOMPARE(report.request.caption, app->Title());
        QCOMPARE(report.request.icon, QMessageBox::Critical);
        QCOMPARE(report.request.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The state recorded when the box opened: the error comes up while the window is still
        // hidden.
        QVERIFY(!report.windowVisible);

        // Run shows it; closing the main window ends the loop.
        bool shownWhileRunning = false;
        // Queued now, but fired only once Run has started the event loop. Without the close in it,
        // Run would wait for a user and the test would hang.
        QTimer::singleShot(0, form, [&] {
            shownWhileRunning = form->isVisible();
            form->close();
        });
        QCOMPARE(app->Run(), 0);
        QVERIFY(shownWhileRunning);
        QCOMPARE(form->Caption(), QString("Fertig"));
        // Deleting the main form must also clear the application's pointer to it; the next slot
        // expects to start with no main form.
        delete form;
        QCOMPARE(app->MainForm(), nullptr);
    }

    void windowThatCannotBeBuiltIsReportedAndRunReturns() {
        FakeDialogs dialogs;
        auto* app = ui::TApplication::Instance();
        QCOMPARE(app->CreateForm<MisspeltForm>(), nullptr);
        QCOMPARE(app->MainForm(), nullptr);
        QCOMPARE(dialogs.boxes.size(), size_t(1));
        QVERIFY(dialogs.boxes[0].request.text.contains("TPanl"));
        // The form that failed halfway must not stay registered with its owner, the application.
        QCOMPARE(app->ComponentCount(), 0);
        // With no main form there is no window whose closing could end the loop, so Run has to
        // return by itself.
        QCOMPARE(app->Run(), 0);
    }

    void exceptionFromAnEventHandlerIsReportedAndTheProgramGoesOn_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("period added") << "Tabelle ist gesperrt"
                                      << "Tabelle ist gesperrt.";
        // The period is added without looking at the text, so "Fehler." is shown with two.
        QTest::newRow("even after a period") << "Fehler."
                                             << "Fehler..";
        QTest::newRow("umlauts") << "Schlüssel ungültig"
                                 << "Schlüssel ungültig.";
        // The empty message makes ThrowingObject throw std::bad_alloc, for which a fixed sentence
        // is shown instead of the exception's own text.
        QTest::newRow("out of memory") << ""
                                       << "Nicht genug Arbeitsspeicher für diesen Vorgang.";
    }
    // Qt's German texts are read when Qt first asks for one, not at start.
    void qtsOwnTextsAreGermanAndRunLeftToRight() {
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        const QDir translations(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        // Without this file translate would hand back the English source texts and the comparisons
        // below would fail.
        if (!translations.exists(QStringLiteral("qtbase_de.qm")))
            QSKIP("Qt's German translations are not installed");
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Undo"), QString("&Rückgängig"));
    }
    void exceptionFromAnEventHandlerIsReportedAndTheProgramGoesOn() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        FakeDialogs dialogs;
        ThrowingObject object;
        // The text travels through what() as UTF-8 bytes, so the umlaut row also checks that they
        // are decoded as such.
        object.message = message.toStdString();
        QEvent event(QEvent::User);
        // sendEvent delivers at once, within this call. It returns false instead of throwing, so
        // the exception was caught on the way and the event counts as not handled.
        QCOMPARE(QCoreApplication::sendEvent(&object, &event), false);
        QCOMPARE(dialogs.boxes.size(), size_t(1));
        QCOMPARE(dialogs.boxes[0].request.text, shown);
        QCOMPARE(dialogs.boxes[0].request.icon, QMessageBox::Critical);
    }
};

int main(int argc, char** argv) {
    // Built before the tests, which reach it through Instance() and need it for windows and event
    // delivery.
    ui::TApplication app(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ApplicationTest.moc"
