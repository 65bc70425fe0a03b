// SPDX-License-Identifier: MIT
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <memory>

#include "BrowserTestSupport.h"
#include "ui/Texts.h"

// Drives Form2 from its creation and checks the empty window, the choice of the table and the
// contents of the open dialog. Without an argument, creating the form already runs the file
// dialog, so a FakeDialogs object must exist before StartBrowser is called. It counts dialogs and
// collects message boxes, and its chooseFile callback can inspect a dialog while it is open. Tests
// that need files work in a TableFolder copy, which leaves the fixtures unchanged.
class BrowserWindowTest : public QObject {
    Q_OBJECT
private slots:
    void withoutTableTheWindowIsEmptyCentredAndFocusStartsOnTheTopBar() {
        FakeDialogs dialogs; // the dialog is cancelled
        std::unique_ptr<TForm2> form(StartBrowser({}));
        QVERIFY(form);
        QCOMPARE(form->Caption(), QString("Form2"));
        QCOMPARE(form->DBGrid1->model()->rowCount(), 0);
        QCOMPARE(form->DBGrid1->model()->columnCount(), 0);
        QCOMPARE(EnabledButtons(*form->DBNavigator), 0);
        QCOMPARE(form->DBNavigator->findChildren<QToolButton*>().size(), 10);

        // Design 503 x 315 at 120 dpi, scaled to the screen's logical resolution.
        const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
        // At 96 dpi, 503 * 96 / 120 is 402.4 and 315 * 96 / 120 is 252, hence the fixed size
        // checked next.
        QCOMPARE(form->size(), QSize(qRound(503 * dpi / 120), qRound(315 * dpi / 120)));
        if (dpi == 96)
            QCOMPARE(form->size(), QSize(402, 252));
        // The grid fills the lower panel inside two bevels of one pixel and a border of four.
        const int inset = 2 * std::max(1, ui::ScaleFromDesign(1)) + ui::ScaleFromDesign(4);
        QCOMPARE(form->Panel1->geometry(), QRect(0, 0, form->width(), ui::ScaleFromDesign(50)));
        // Panel2 starts where Panel1 ends and takes the remaining height, without gap or overlap.
        QCOMPARE(form->Panel2->geometry(), QRect(0, ui::ScaleFromDesign(50), form->width(),
                                                 form->height() - ui::ScaleFromDesign(50)));
        QCOMPARE(form->DBGrid1->geometry(),
                 form->Panel2->rect().adjusted(inset, inset, -inset, -inset));

        form->show();
        // Keyboard focus and the window frame are only reliable once the window is active, so the
        // position and tab checks wait for it.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // One pixel of tolerance, because the centre of a rectangle is rounded when its size is
        // even.
        QVERIFY(qAbs(form->frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(form->frameGeometry().center().y() - screen.center().y()) <= 1);
        QCOMPARE(QApplication::focusWidget(), form->Panel1);
        // Panel1 has the focus at the start but is no tab stop: the second Tab stays on the grid
        // instead of going back to it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->DBGrid1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->DBGrid1); // the only tab stop
    }

    // The three ways FormCreate can end, and the paths that lead there.
    void formCreateChoosesAndOpensTheTable_data() {
        QTest::addColumn<QStringList>("arguments"); // "@" stands for the fixture folder
        QTest::addColumn<QString>("typed");         // into the dialog; empty: cancelled
        QTest::addColumn<QString>("tablePath");     // in the caption; empty: "Form2"
        QTest::addColumn<bool>("opened");
        // In these rows a dialog appears exactly when there is no argument, and a report exactly
        // when a path was given or chosen but could not be opened.
        QTest::addColumn<int>("fileDialogs");
        QTest::addColumn<int>("reports");
        QTest::newRow("path argument") << QStringList{"@/drei.dbf"} << ""
                                       << "@/drei.dbf" << true << 0 << 0;
        QTest::newRow("second path ignored") << QStringList{"@/drei.dbf", "@/leer.dbf"} << ""
                                             << "@/drei.dbf" << true << 0 << 0;
        // Works only because the test makes the fixture folder the current directory; the caption
        // must still show the short path.
        QTest::newRow("relative path kept as typed") << QStringList{"drei.dbf"} << ""
                                                     << "drei.dbf" << true << 0 << 0;
        QTest::newRow("blank in the path") << QStringList{"@/mit blank/drei.dbf"} << ""
                                           << "@/mit blank/drei.dbf" << true << 0 << 0;
        // drei.dbf exists, yet this fails: only the dialog adds an extension, as a row further
        // down shows.
        QTest::newRow("no extension added to an argument") << QStringList{"@/drei"} << ""
                                                           << "@/drei" << false << 0 << 1;
        QTest::newRow("missing file") << QStringList{"@/fehlt.dbf"} << ""
                                      << "@/fehlt.dbf" << false << 0 << 1;
        QTest::newRow("dialog cancelled") << QStringList{} << ""
                                          << "" << false << 1 << 0;
        QTest::newRow("dialog chosen") << QStringList{} << "@/drei.dbf"
                                       << "@/drei.dbf" << true << 1 << 0;
        QTest::newRow("dialog adds the extension") << QStringList{} << "@/drei"
                                                   << "@/drei.dbf" << true << 1 << 0;
        // The caption names the chosen path even though opening it fails.
        QTest::newRow("dialog accepts a missing file") << QStringList{} << "@/neu.dbf"
                                                       << "@/neu.dbf" << false << 1 << 1;
        QTest::newRow("dialog finds the extension in upper case")
            << QStringList{} << "@/GROSS"
            << "@/GROSS.DBF" << true << 1 << 0;
        // Only GROSS.DBF exists, so this row needs a file system that distinguishes upper and
        // lower case.
        QTest::newRow("an argument is used exactly as typed") << QStringList{"@/GROSS.dbf"} << ""
                                                              << "@/GROSS.dbf" << false << 0 << 1;
    }
    // Runs one row: prepares the folder, replaces "@" by its path, creates the form and compares
    // dialogs, caption, table and grid.
    void formCreateChoosesAndOpensTheTable() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, typed);
        QFETCH(QString, tablePath);
        QFETCH(bool, opened);
        QFETCH(int, fileDialogs);
        QFETCH(int, reports);
        TableFolder folder;
        QDir(folder.dir.path()).mkdir("mit blank");
        // The extra files are copies of drei.dbf, so the rows that open a table can expect the
        // same three records.
        QFile::copy(folder.Path("drei.dbf"), folder.Path("mit blank/drei.dbf"));
        QFile::copy(folder.Path("drei.dbf"), folder.Path("GROSS.DBF"));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder.dir.path());
        // Takes its argument by value because QString::replace changes the string in place; the
        // fetched row keeps its "@".
        auto place = [&](QString s) { return s.replace('@', folder.dir.path()); };
        for (QString& a : arguments)
            a = place(a);

        FakeDialogs dialogs;
        // Without a callback the fake dialog counts as cancelled, which is what an empty `typed`
        // means.
        if (!typed.isEmpty())
            dialogs.chooseFile = [&](QFileDialog& d) { return FakeDialogs::Type(d, place(typed)); };
        std::unique_ptr<TForm2> form(StartBrowser(arguments));
        // Restored before the first comparison: a failing QCOMPARE returns from the test at once
        // and would leave later tests in a deleted folder.
        QDir::setCurrent(previous);

        QCOMPARE(dialogs.fileDialogs, fileDialogs);
        QCOMPARE(int(dialogs.boxes.size()), reports);
        for (const auto& box : dialogs.boxes) {
            QVERIFY(!box.windowVisible); // the report comes before the window
            QCOMPARE(box.request.icon, QMessageBox::Critical);
            QVERIFY(box.request.text.endsWith('.'));
        }
        // Expects the path also for a failed open; only a cancelled dialog leaves "Form2".
        QCOMPARE(form->Caption(), tablePath.isEmpty() ? QString("Form2")
                                                      : ui::texts::BrowserTitle(place(tablePath)));
        QCOMPARE(form->Table1->Active(), opened);
        if (!tablePath.isEmpty())
            QCOMPARE(QString::fromStdString(form->Table1->TableName()), place(tablePath));
        if (opened) {
            QCOMPARE(form->DBGrid1->model()->rowCount(), 3);
            QCOMPARE(RowText(*form->DBGrid1, 0), QString("Anna|Wahr"));
            QCOMPARE(RowText(*form->DBGrid1, 1), QString("Bernd|Falsch"));
            QVERIFY(EnabledButtons(*form->DBNavigator) > 0);
        } else {
            // After a failed open the window must look as it does without a table.
            QCOMPARE(form->DBGrid1->model()->rowCount(), 0);
            QCOMPARE(EnabledButtons(*form->DBNavigator), 0);
        }
    }

    // German sizes and dates whatever the system's locale, in columns wide enough to read.
    void openDialogShowsGermanDetailsInColumnsWideEnough() {
        TableFolder folder;
        const QString path = folder.Path("gross.dbf");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 75981 / 1024 is about 74.2. The content is no table, which does not matter because
            // the file is only listed, not opened.
            file.write(QByteArray(75981, ' ')); // 74,2 KiB
            QVERIFY(file.setFileTime(QDateTime(QDate(2026, 12, 18), QTime(19, 35)),
                                     QFileDevice::FileModificationTime));
        }
        FakeDialogs dialogs;
        dialogs.chooseFile = [&](QFileDialog& d) {
            // QVERIFY and QCOMPARE return without a value on failure, so they need a void lambda
            // inside the callback, which returns bool. A failed check leaves only this inner
            // lambda; the failure is still recorded.
            [&] {
                d.setDirectory(folder.dir.path());
                auto* details = d.findChild<QTreeView*>("treeView");
                QVERIFY(details);
                const QAbstractItemModel& files = *details->model();
                QModelIndex row;
                // The file model loads folders in the background, so the row is searched for again
                // until it appears or the macro's time runs out.
                QTRY_VERIFY([&] {
                    const QModelIndex root = details->rootIndex();
                    for (int r = 0; r < files.rowCount(root); ++r)
                        if (files.index(r, 0, root).data().toString() == "gross.dbf")
                            row = files.index(r, 0, root);
                    return row.isValid();
                }());
                // Qt's own texts are German too.
                QCOMPARE(files.headerData(1, Qt::Horizontal).toString(), QString("Größe"));
                // Columns 1 and 3 of Qt's file model are the size and the modification time.
                QCOMPARE(row.siblingAtColumn(1).data().toString(), QString("74,2 KiB"));
                QCOMPARE(row.siblingAtColumn(3).data().toString(), QString("18.12.2026 19:35"));
                const QFontMetrics cells = details->fontMetrics();
                const QFontMetrics titles(details->header()->font());
                // Column 0, the file name, is left out because its length depends on the file.
                for (int column = 1; column <= 3; ++column) {
                    const int width = details->header()->sectionSize(column);
                    const QString text = row.siblingAtColumn(column).data().toString();
                    const QString title = files.headerData(column, Qt::Horizontal).toString();
                    // Cells and titles may use different fonts, so each text is measured in its
                    // own. The width must be greater, not equal, as the view also needs some
                    // margin around the text.
                    QVERIFY2(width > cells.horizontalAdvance(text) &&
                                 width > titles.horizontalAdvance(title),
                             qPrintable(QString("%1 / %2: %3").arg(text, title).arg(width)));
                }
            }();
            return false;
        };
        std::unique_ptr<TForm2> form(StartBrowser({}));
        // Shows that the callback ran; otherwise the checks inside it could be skipped unnoticed.
        QCOMPARE(dialogs.fileDialogs, 1);
    }

    void openDialogOffersTablesAndShowsTheReadOnlyBox() {
        FakeDialogs dialogs;
        dialogs.chooseFile = [](QFileDialog& d) {
            [&] {
                // With a native dialog, Qt's own widgets would not be there for the searches
                // below.
                QVERIFY(d.testOption(QFileDialog::DontUseNativeDialog));
                // AnyFile lets the user enter a name that does not exist, which the row for a
                // missing file in the dialog depends on.
                QCOMPARE(d.fileMode(), QFileDialog::AnyFile);
                QCOMPARE(d.nameFilters(), QStringList{"Datenbank-Dateien (*.dbf)"});
                QCOMPARE(d.selectedNameFilter(), QString("Datenbank-Dateien (*.dbf)"));
                // Given without a dot; Qt appends it to a name typed without an extension, so
                // "drei" becomes "drei.dbf".
                QCOMPARE(d.defaultSuffix(), QString("dbf"));
                const auto boxes = d.findChildren<QCheckBox*>();
                QCOMPARE(boxes.size(), 1);
                QCOMPARE(boxes[0]->text(), ui::texts::kOpenReadOnly);
                // isHidden rather than isVisible, because isVisible also depends on whether the
                // parent windows are shown.
                QVERIFY(!boxes[0]->isHidden());
            }();
            return false;
        };
        std::unique_ptr<TForm2> form(StartBrowser({}));
        QCOMPARE(dialogs.fileDialogs, 1);
    }
};

// The class has Q_OBJECT in a .cpp file, so the generated moc code has to be included below, after
// the class definition.
BROWSER_TEST_MAIN(BrowserWindowTest)
#include "BrowserWindowTest.moc"
