// SPDX-License-Identifier: MIT
#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <memory>

#include "BrowserTestSupport.h"
#include "data/TDataSet.h"
#include "dbf/Table.h"
#include "tests/reliability/ChildProcess.h"
#include "tests/support/TableBuilder.h"

namespace {

// Form2 on a private copy of a fixture, shown with the keyboard in the grid.
struct OpenBrowser {
    explicit OpenBrowser(const QString& table)
        : path(folder.Path(table)), form(StartBrowser({path})) {
        form->show();
        if (!QTest::qWaitForWindowActive(form.get()))
            qFatal("the browser window did not become active");
        form->DBGrid1->setFocus();
    }
    ui::TDBGrid& Grid() const { return *form->DBGrid1; }
    data::TTable& Table() const { return *form->Table1; }
    QWidget* Editor() const {
        return QApplication::focusWidget() != form->DBGrid1 ? QApplication::focusWidget() : nullptr;
    }
    QString EditorText() const {
        if (auto* line = qobject_cast<QLineEdit*>(Editor()))
            return line->text();
        if (auto* memo = qobject_cast<QPlainTextEdit*>(Editor()))
            return memo->toPlainText();
        return {};
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    void Click(ui::TNavigateBtn button) const { form->DBNavigator->Button(button)->click(); }
    // Opens drei.dbf anew from a copy in memory whose writes fail as on a full disk while
    // `diskFull` is set.
    void OpenInMemoryWithFailingWrites() {
        Table().Close();
        memory.put("/m/drei.dbf", FileBytes(folder.Path("drei.dbf")).toStdString());
        Table().SetFileSystem(&memory);
        Table().SetTableName("/m/drei.dbf");
        Table().Open();
        Grid().setFocus();
        memory.setFaultHook([this](dbf::FileOp op, const std::string&, uint64_t, size_t&) {
            return diskFull && op == dbf::FileOp::Write
                       ? dbf::Status::error(dbf::ErrorKind::IoError, 28, "/m/drei.dbf",
                                            "Kein Platz auf dem Gerät")
                       : dbf::Status();
        });
        diskFull = true;
    }

    TableFolder folder;
    QString path;
    dbf::MemoryFileSystem memory; // outlives the window, whose table may use it
    bool diskFull = false;
    std::unique_ptr<TForm2> form;
};

} // namespace

class GridEditingTest : public QObject {
    Q_OBJECT
private slots:
    void typedCellIsWrittenWhenTheRecordIsLeft_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("down to the next row") << "down";
        QTest::newRow("navigator post") << "post";
        QTest::newRow("navigator next") << "next";
        QTest::newRow("enter, then refresh") << "refresh";
        QTest::newRow("click into another row") << "click";
        QTest::newRow("post from code") << "code post";
        QTest::newRow("move from code") << "code next";
    }
    void typedCellIsWrittenWhenTheRecordIsLeft() {
        QFETCH(QString, how);
        FakeDialogs dialogs;
        OpenBrowser b("drei.dbf");
        TypeText("Xaver"); // the first key opens the editor and puts the record into editing
        QCOMPARE(b.Table().State(), data::TDataSetState::dsEdit);
        QCOMPARE(b.EditorText(), QString("Xaver"));
        if (how == "down") {
            b.Key(Qt::Key_Down);
        } else if (how == "post") {
            b.Click(ui::TNavigateBtn::nbPost);
        } else if (how == "next") {
            b.Click(ui::TNavigateBtn::nbNext);
        } else if (how == "refresh") {
            b.Key(Qt::Key_Return);
            QVERIFY(!b.Editor());
            b.Click(ui::TNavigateBtn::nbRefresh);
        } else if (how == "code post") {
            b.Table().Post();
        } else if (how == "code next") {
            b.Table().Next();
        } else {
            const QRect cell = b.Grid().visualRect(b.Grid().model()->index(2, 0));
            QTest::mouseClick(b.Grid().viewport(), Qt::LeftButton, {}, cell.center());
        }
        QCOMPARE(int(dialogs.boxes.size()), 0);
        QCOMPARE(b.Table().State(), data::TDataSetState::dsBrowse);
        QCOMPARE(RowText(b.Grid(), 0), QString("Xaver|Wahr"));
        READ_WITH_DBFREAD(records, b.path);
        QCOMPARE(records, QStringList({"Xaver|True", "Bernd|False", "Clara|True"}));
    }

    // Showing a cell's editor neither edits nor locks the record; the first change does.
    void shownEditorLeavesTheRecordUnlockedUntilItChanges_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Enter") << "enter";
        QTest::newRow("F2") << "f2";
        QTest::newRow("click on the current cell") << "click";
        QTest::newRow("double click into another row") << "double";
    }
    void shownEditorLeavesTheRecordUnlockedUntilItChanges() {
        QFETCH(QString, how);
        FakeDialogs dialogs;
        OpenBrowser b("drei.dbf");
        const QByteArray before = FileBytes(b.path);
        reliability::ChildProcess other({RELIABILITY_PEER, "serve", b.path.toStdString()});
        QCOMPARE(other.readLine(20000).value_or(""), std::string("ok ready"));
        QWidget* viewport = b.Grid().viewport();
        const int row = how == "double" ? 1 : 0;
        const QPoint cell = b.Grid().visualRect(b.Grid().model()->index(row, 0)).center();
        const QString text = row == 0 ? "Anna" : "Bernd";
        QCOMPARE(other.ask(QString("goto %1").arg(row + 1).toStdString()), std::string("ok"));
        if (how == "enter")
            b.Key(Qt::Key_Return);
        else if (how == "f2")
            b.Key(Qt::Key_F2);
        else if (how == "click")
            QTest::mouseClick(viewport, Qt::LeftButton, {}, cell);
        else // as the window system delivers a double click
            for (const auto action :
                 {QTest::MouseClick, QTest::MousePress, QTest::MouseDClick, QTest::MouseRelease})
                QTest::mouseEvent(action, viewport, Qt::LeftButton, {}, cell);
        QCOMPARE(b.EditorText(), text);
        QCOMPARE(b.Table().RecNo(), row + 1);
        QCOMPARE(b.Table().State(), data::TDataSetState::dsBrowse);
        QCOMPARE(other.ask("edit"), std::string("ok")); // not locked by us
        QCOMPARE(other.ask("cancel"), std::string("ok"));

        b.Key(Qt::Key_Down); // left unchanged: nothing written, still no lock
        QVERIFY(!b.Editor());
        QCOMPARE(b.Table().State(), data::TDataSetState::dsBrowse);
        QCOMPARE(other.ask("edit"), std::string("ok"));
        QCOMPARE(other.ask("cancel"), std::string("ok"));
        QCOMPARE(FileBytes(b.path), before);

        b.Key(Qt::Key_Up);
        b.Key(Qt::Key_F2);
        b.Key(Qt::Key_End);
        TypeText("!"); // the first change edits and locks the record
        QCOMPARE(b.EditorText(), text + "!");
        QCOMPARE(b.Table().State(), data::TDataSetState::dsEdit);
        QVERIFY(other.ask("edit").find("gesperrt") != std::string::npos);
        QCOMPARE(int(dialogs.boxes.size()), 0);
    }

    // Typed keys go into the current record's cell, never into a search for another record.
    void typingGoesIntoTheCurrentCellWhateverCameBefore_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("recNo");        // the record typed into
        QTest::addColumn<QString>("cellText"); // its cell afterwards
        QTest::newRow("click on the current cell, a letter another record starts with")
            << "click"
            << "Bea" << 1 << "Bea";
        QTest::newRow("click on the current cell, a letter no record starts with")
            << "click"
            << "Zoe" << 1 << "Zoe";
        QTest::newRow("click into another row") << "click row 3"
                                                << "Bea" << 3 << "Bea";
        QTest::newRow("Ctrl+End") << "ctrl+end"
                                  << "Anke" << 3 << "Anke";
        QTest::newRow("refresh") << "refresh"
                                 << "Cora" << 1 << "Cora";
        QTest::newRow("scroll bar dragged") << "scroll"
                                            << "Bea" << 12 << "Bea";
        QTest::newRow("failed post") << "failed post"
                                     << "Bea" << 1 << "Bea";
        QTest::newRow("editor shown, then navigator next") << "f2+next"
                                                           << "Bea" << 2 << "Bea";
        QTest::newRow("editor shown, then refresh") << "f2+refresh"
                                                    << "Bea" << 1 << "Bea";
    }
    void typingGoesIntoTheCurrentCellWhateverCameBefore() {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(int, recNo);
        QFETCH(QString, cellText);
        FakeDialogs dialogs;
        OpenBrowser b(before == "scroll" ? "kunden.dbf" : "drei.dbf");
        ui::TDBGrid& grid = b.Grid();
        auto cell = [&](int row) { return grid.visualRect(grid.model()->index(row, 0)).center(); };
        if (before == "click") {
            QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell(0));
        } else if (before == "click row 3") {
            QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell(2));
        } else if (before == "ctrl+end") {
            b.Key(Qt::Key_End, Qt::ControlModifier);
        } else if (before == "refresh") {
            b.Click(ui::TNavigateBtn::nbRefresh);
            grid.setFocus();
        } else if (before.startsWith("f2+")) {
            b.Key(Qt::Key_F2);
            b.Click(before == "f2+next" ? ui::TNavigateBtn::nbNext : ui::TNavigateBtn::nbRefresh);
        } else if (before == "scroll") {
            grid.setCurrentIndex(grid.model()->index(0, 1)); // NAME
            grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
        } else {
            b.OpenInMemoryWithFailingWrites();
            TypeText("Xaver");
            b.Key(Qt::Key_Down);
            QCOMPARE(int(dialogs.boxes.size()), 1);
            b.diskFull = false;
        }
        if (before == "scroll")
            recNo = int(b.Table().RecNo()); // the record the window's rows brought along
        TypeText(typed);
        QCOMPARE(b.Table().RecNo(), recNo);
        QCOMPARE(b.EditorText(), cellText);
        b.Key(Qt::Key_Return);
        const int column = before == "scroll" ? 1 : 0;
        QCOMPARE(b.Table().Fields(column)->DisplayText(), cellText.toStdString());
        QCOMPARE(b.Table().State(), data::TDataSetState::dsEdit);
        b.Click(ui::TNavigateBtn::nbCancel);
    }

    void cancelledOrUnpostedChangesWriteNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape undoes the cell, then the record") << "escape";
        QTest::newRow("navigator cancel") << "cancel";
        QTest::newRow("window closed with the editor open") << "close";
        QTest::newRow("window closed with the field changed") << "enter+close";
    }
    void cancelledOrUnpostedChangesWriteNothing() {
        QFETCH(QString, how);
        FakeDialogs dialogs;
        auto b = std::make_unique<OpenBrowser>("drei.dbf");
        const QByteArray before = FileBytes(b->path);
        TypeText("Xaver");
        if (how == "escape") {
            b->Key(Qt::Key_Escape);
            QCOMPARE(b->EditorText(), QString("Anna")); // the cell first
            QCOMPARE(b->Table().State(), data::TDataSetState::dsEdit);
            b->Key(Qt::Key_Escape);
            QCOMPARE(b->Table().State(), data::TDataSetState::dsBrowse);
            QVERIFY(!b->Editor());
        } else if (how == "cancel") {
            b->Click(ui::TNavigateBtn::nbCancel);
            QCOMPARE(b->Table().State(), data::TDataSetState::dsBrowse);
            QVERIFY(!b->Editor());
        } else {
            if (how == "enter+close") {
                b->Key(Qt::Key_Return);
                QCOMPARE(RowText(b->Grid(), 0), QString("Xaver|Wahr"));
            }
            b->form->close();
            const QString path = b->path;
            b->form.reset(); // freeing the window closes the table
            QCOMPARE(FileBytes(path), before);
            return;
        }
        QCOMPARE(RowText(b->Grid(), 0), QString("Anna|Wahr"));
        QCOMPARE(FileBytes(b->path), before);
        QCOMPARE(int(dialogs.boxes.size()), 0);
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<bool>("fromNavigator");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("navigator, OK")
            << true << QMessageBox::Ok << QStringList{"Anna|True", "Clara|True"};
        QTest::newRow("navigator, Abbrechen")
            << true << QMessageBox::Cancel << QStringList{"Anna|True", "Bernd|False", "Clara|True"};
        QTest::newRow("Ctrl+Delete, OK")
            << false << QMessageBox::Ok << QStringList{"Anna|True", "Clara|True"};
        QTest::newRow("Ctrl+Delete, Abbrechen")
            << false << QMessageBox::Cancel
            << QStringList{"Anna|True", "Bernd|False", "Clara|True"};
    }
    void deleteAsksFirst() {
        QFETCH(bool, fromNavigator);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QStringList, left);
        FakeDialogs dialogs;
        dialogs.answers = {answer};
        OpenBrowser b("drei.dbf");
        b.Key(Qt::Key_Down);
        QCOMPARE(b.Table().RecNo(), 2);
        const QByteArray before = FileBytes(b.path);
        if (fromNavigator)
            b.Click(ui::TNavigateBtn::nbDelete);
        else
            b.Key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(int(dialogs.boxes.size()), 1);
        const ui::MessageBoxRequest& question = dialogs.boxes[0].request;
        QCOMPARE(question.caption, QString("Bestätigen"));
        QCOMPARE(question.text, QString("Datensatz löschen?"));
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) {
            QCOMPARE(FileBytes(b.path), before);
            QCOMPARE(b.Table().RecNo(), 2);
            QCOMPARE(b.Grid().model()->rowCount(), 3);
        } else {
            QCOMPARE(b.Grid().model()->rowCount(), 2);
            QCOMPARE(RowText(b.Grid(), 1), QString("Clara|Wahr"));
        }
        READ_WITH_DBFREAD(records, b.path);
        QCOMPARE(records, left);
    }

    void untouchedNewRecordLeavesNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("insert, then up") << "insert+up";
        QTest::newRow("insert, then leave the grid") << "insert+leave";
        QTest::newRow("down on the last row twice") << "append+down";
        QTest::newRow("navigator insert, then next") << "navinsert+next";
    }
    void untouchedNewRecordLeavesNothing() {
        QFETCH(QString, how);
        FakeDialogs dialogs;
        OpenBrowser b("drei.dbf");
        const QByteArray before = FileBytes(b.path);
        if (how == "append+down") {
            b.Key(Qt::Key_Down);
            b.Key(Qt::Key_Down);
            b.Key(Qt::Key_Down); // appends
            QCOMPARE(b.Table().State(), data::TDataSetState::dsInsert);
            QCOMPARE(b.Grid().model()->rowCount(), 4);
            b.Key(Qt::Key_Down); // no second new record
            QCOMPARE(b.Grid().model()->rowCount(), 4);
            b.Key(Qt::Key_Up);
        } else {
            b.Key(Qt::Key_Down);
            if (how == "navinsert+next")
                b.Click(ui::TNavigateBtn::nbInsert);
            else
                b.Key(Qt::Key_Insert);
            QCOMPARE(b.Table().State(), data::TDataSetState::dsInsert);
            QCOMPARE(b.Grid().model()->rowCount(), 4);
            if (how == "insert+up")
                b.Key(Qt::Key_Up);
            else if (how == "insert+leave")
                b.form->Panel1->setFocus();
            else
                b.Click(ui::TNavigateBtn::nbNext);
        }
        QCOMPARE(b.Table().State(), data::TDataSetState::dsBrowse);
        QCOMPARE(b.Grid().model()->rowCount(), 3);
        QCOMPARE(FileBytes(b.path), before);
        QCOMPARE(int(dialogs.boxes.size()), 0);
    }

    void switchingToAnotherWindowKeepsTheNewRecord() {
        FakeDialogs dialogs;
        OpenBrowser b("drei.dbf");
        b.Key(Qt::Key_Insert);
        QFocusEvent deactivated(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(&b.Grid(), &deactivated);
        QCOMPARE(b.Table().State(), data::TDataSetState::dsInsert);
    }

    void appendedRecordIsWritten() {
        FakeDialogs dialogs;
        OpenBrowser b("drei.dbf");
        b.Key(Qt::Key_End, Qt::ControlModifier);
        b.Key(Qt::Key_Home);
        b.Key(Qt::Key_Down);
        TypeText("Dora");
        b.Key(Qt::Key_Tab);
        TypeText("f");
        b.Key(Qt::Key_Up);
        QCOMPARE(int(dialogs.boxes.size()), 0);
        QCOMPARE(b.Grid().model()->rowCount(), 4);
        READ_WITH_DBFREAD(records, b.path);
        QCOMPARE(records.value(3), QString("Dora|False"));
    }

    void editorOfATextFieldTakesNoMoreCharactersThanTheFieldHolds() {
        FakeDialogs dialogs;
        OpenBrowser b("drei.dbf"); // CP850: one byte per character
        TypeText("Maximiliane Musterfrau");
        QCOMPARE(b.EditorText(), QString("Maximilian")); // the field's 10 characters
        b.Key(Qt::Key_Down);
        QCOMPARE(int(dialogs.boxes.size()), 0);
        QCOMPARE(RowText(b.Grid(), 0), QString("Maximilian|Wahr"));
    }

    void textThatDoesNotFitIsReportedAndKept() {
        FakeDialogs dialogs;
        TableFolder folder;
        QFile cpg(folder.Path("drei.cpg"));
        QVERIFY(cpg.open(QIODevice::WriteOnly) && cpg.write("UTF-8") == 5);
        cpg.close();
        OpenBrowser b("drei.dbf");
        b.form->Table1->Close();
        b.Table().SetTableName(folder.Path("drei.dbf").toStdString());
        b.Table().Open();
        b.Grid().setFocus();
        const QByteArray before = FileBytes(folder.Path("drei.dbf"));
        const QString typed = QString::fromUtf8("Größenwahn"); // 10 characters, 12 bytes
        TypeText(typed);
        QCOMPARE(b.EditorText(), typed);
        b.Key(Qt::Key_Down);
        QCOMPARE(int(dialogs.boxes.size()), 1);
        QCOMPARE(dialogs.boxes[0].request.icon, QMessageBox::Critical);
        QVERIFY2(dialogs.boxes[0].request.text.contains(
                     "Der Text ist 12 Bytes lang, das Feld fasst 10 Bytes"),
                 qPrintable(dialogs.boxes[0].request.text));
        QCOMPARE(b.EditorText(), typed);
        QCOMPARE(b.Table().State(), data::TDataSetState::dsEdit);
        QCOMPARE(b.Table().RecNo(), 1);
        b.Key(Qt::Key_Return); // still does not fit: reported again, still kept
        QCOMPARE(int(dialogs.boxes.size()), 2);
        QCOMPARE(b.EditorText(), typed);
        QCOMPARE(FileBytes(folder.Path("drei.dbf")), before);
    }

    void recordLockedByAnotherProgramIsReportedAndNotEdited() {
        FakeDialogs dialogs;
        OpenBrowser b("drei.dbf");
        data::TTable other(nullptr); // another program's hold on the first record
        other.SetTableName(b.path.toStdString());
        other.Open();
        other.Edit();
        TypeText("X");
        QCOMPARE(int(dialogs.boxes.size()), 1);
        QCOMPARE(b.Table().State(), data::TDataSetState::dsBrowse);
        QVERIFY(!b.Editor());
        other.Cancel();
        TypeText("X"); // free again
        QCOMPARE(b.Table().State(), data::TDataSetState::dsEdit);
        QCOMPARE(b.EditorText(), QString("X"));
    }

    void failedPostIsReportedAndTheRecordStaysInEditing() {
        FakeDialogs dialogs;
        OpenBrowser b("leer.dbf");
        b.OpenInMemoryWithFailingWrites();
        TypeText("Xaver");
        b.Key(Qt::Key_Down);
        QCOMPARE(int(dialogs.boxes.size()), 1);
        QVERIFY(dialogs.boxes[0].request.text.endsWith('.'));
        QCOMPARE(b.Table().State(), data::TDataSetState::dsEdit);
        QCOMPARE(b.Table().RecNo(), 1);
        QCOMPARE(b.Grid().currentIndex().row(), 0);
        QCOMPARE(RowText(b.Grid(), 0), QString("Xaver|Wahr")); // the input is kept
        b.diskFull = false;
        b.Click(ui::TNavigateBtn::nbPost);
        QCOMPARE(b.Table().State(), data::TDataSetState::dsBrowse);
        QCOMPARE(int(dialogs.boxes.size()), 1);
    }

    void memoIsEditedInAMultiLineEditorOverTheCell() {
        FakeDialogs dialogs;
        OpenBrowser b("kunden.dbf");
        const int notiz = b.Grid().model()->columnCount() - 1;
        QCOMPARE(b.Grid().model()->headerData(notiz, Qt::Horizontal).toString(), QString("NOTIZ"));
        b.Grid().setCurrentIndex(b.Grid().model()->index(0, notiz));
        // Opened and left unchanged, the memo is not written.
        const QByteArray memoBefore = FileBytes(b.folder.Path("kunden.dbt"));
        const QByteArray tableBefore = FileBytes(b.path);
        b.Key(Qt::Key_F2);
        b.Key(Qt::Key_Return, Qt::ControlModifier);
        b.Key(Qt::Key_Down);
        b.Key(Qt::Key_Up);
        QCOMPARE(FileBytes(b.folder.Path("kunden.dbt")), memoBefore);
        QCOMPARE(FileBytes(b.path), tableBefore);

        b.Key(Qt::Key_F2);
        auto* memo = qobject_cast<QPlainTextEdit*>(b.Editor());
        QVERIFY(memo);
        QVERIFY(memo->height() > 2 * b.Grid().rowHeight(0));
        QCOMPARE(memo->toPlainText(),
                 QString("Stammkunde seit der Eröffnung.\nZahlt immer pünktlich."));
        memo->selectAll();
        TypeText("Neu");
        b.Key(Qt::Key_Return); // a new line, not the end of the edit
        TypeText("Zeile");
        QCOMPARE(memo->toPlainText(), QString("Neu\nZeile"));
        b.Key(Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!b.Editor());
        b.Key(Qt::Key_Down);
        QCOMPARE(int(dialogs.boxes.size()), 0);
        READ_WITH_DBFREAD(records, b.path);
        QVERIFY2(records.value(0).endsWith("|Neu/Zeile"), qPrintable(records.value(0)));
    }

    // Its editor would hold only the marker text, which typing would put in place of the memo.
    void memoLongerThanAShownValueIsNotEdited() {
        FakeDialogs dialogs;
        OpenBrowser b("drei.dbf");
        dbf::test::TableBuilder builder(dbf::test::MemoStyle::FoxPro);
        builder.field("NOTIZ", 'M', 10);
        builder.record({builder.memo(std::string(dbf::MemoShownLimit + 1, 'x'))});
        const dbf::test::TableFiles files = builder.files();
        b.Table().Close();
        b.memory.put("/m/t.dbf", files.table);
        b.memory.put("/m/t.fpt", files.memo);
        b.Table().SetFileSystem(&b.memory);
        b.Table().SetTableName("/m/t.dbf");
        b.Table().Open();
        b.Grid().setFocus();
        b.Grid().setCurrentIndex(b.Grid().model()->index(0, 0));
        b.Key(Qt::Key_F2);
        QVERIFY(b.Editor());
        TypeText("N"); // the first change says why, and the editor goes
        QCOMPARE(int(dialogs.boxes.size()), 1);
        QVERIFY2(dialogs.boxes[0].request.text.contains(
                     "Das Memo ist länger als 16 MB und kann hier nicht bearbeitet werden"),
                 qPrintable(dialogs.boxes[0].request.text));
        QVERIFY(!b.Editor());
        QCOMPARE(b.Table().State(), data::TDataSetState::dsBrowse);
        b.Key(Qt::Key_Down);
        QVERIFY(b.memory.bytes("/m/t.fpt") == files.memo);
        QVERIFY(b.memory.bytes("/m/t.dbf") == files.table);
    }

    void modelKeepsQtsContract() {
        FakeDialogs dialogs;
        OpenBrowser b("drei.dbf");
        QAbstractItemModelTester tester(b.Grid().model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        b.Key(Qt::Key_Insert);
        TypeText("Neu");
        b.Key(Qt::Key_Down);
        b.Key(Qt::Key_Delete, Qt::ControlModifier);
        b.Click(ui::TNavigateBtn::nbRefresh);
        b.Table().Close();
        QCOMPARE(b.Grid().model()->rowCount(), 0);
        b.Table().Open();
        QCOMPARE(b.Grid().model()->rowCount(), 3);
    }
};

BROWSER_TEST_MAIN(GridEditingTest)
#include "GridEditingTest.moc"
