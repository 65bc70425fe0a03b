// SPDX-License-Identifier: MIT
#include <memory>

#include "BrowserTestSupport.h"
#include "data/TDataSet.h"

namespace {

// The enabled buttons, one letter each in button order, "-" for a disabled one:
// First Prior Next Last Insert Delete Edit Save(post) Cancel Refresh.
QString EnabledPattern(const ui::TDBNavigator& navigator) {
    const QString letters = "FPNLIDESCR";
    QString pattern;
    for (int i = 0; i < ui::kNavigateButtonCount; ++i)
        pattern += navigator.Button(static_cast<ui::TNavigateBtn>(i))->isEnabled() ? letters[i]
                                                                                   : QChar('-');
    return pattern;
}

// The table as the engine opens it when it cannot be written.
void ReopenReadOnly(data::TTable& table) {
    table.Close();
    if (!table.SetProperty("ReadOnly", true))
        qFatal("TTable has no ReadOnly setting");
    table.Open();
}

} // namespace

class NavigatorTest : public QObject {
    Q_OBJECT
private slots:
    void buttonsAreEnabledByTheTableState_data() {
        QTest::addColumn<QString>("table"); // empty: none opened
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("position");   // record to go to
        QTest::addColumn<QString>("action"); // then: edit, insert
        QTest::addColumn<QString>("enabled");
        QTest::newRow("closed") << "" << false << 0 << ""
                                << "----------";
        QTest::newRow("empty") << "leer.dbf" << false << 0 << ""
                               << "----I-E--R";
        QTest::newRow("at the beginning") << "drei.dbf" << false << 1 << ""
                                          << "--NLIDE--R";
        QTest::newRow("in the middle") << "drei.dbf" << false << 2 << ""
                                       << "FPNLIDE--R";
        QTest::newRow("at the end") << "drei.dbf" << false << 3 << ""
                                    << "FP--IDE--R";
        QTest::newRow("editing") << "drei.dbf" << false << 2 << "edit"
                                 << "FPNLID-SCR";
        QTest::newRow("inserting") << "drei.dbf" << false << 2 << "insert"
                                   << "FPNLID-SCR";
        QTest::newRow("inserting into an empty table") << "leer.dbf" << false << 0 << "insert"
                                                       << "----ID-SCR";
        QTest::newRow("read-only") << "drei.dbf" << true << 2 << ""
                                   << "FPNL-----R";
        QTest::newRow("read-only and empty") << "leer.dbf" << true << 0 << ""
                                             << "---------R";
    }
    void buttonsAreEnabledByTheTableState() {
        QFETCH(QString, table);
        QFETCH(bool, readOnly);
        QFETCH(int, position);
        QFETCH(QString, action);
        QFETCH(QString, enabled);
        FakeDialogs dialogs;
        TableFolder folder;
        std::unique_ptr<TForm2> form(
            StartBrowser(table.isEmpty() ? QStringList{} : QStringList{folder.Path(table)}));
        data::TTable& t = *form->Table1;
        if (readOnly)
            ReopenReadOnly(t);
        if (position > 0)
            t.SetRecNo(position);
        if (action == "edit")
            t.Edit();
        else if (action == "insert")
            t.Insert();
        QCOMPARE(EnabledPattern(*form->DBNavigator), enabled);
        QCOMPARE(int(dialogs.boxes.size()), 0);
    }

    void buttonsMoveAndEditTheTable() {
        FakeDialogs dialogs;
        TableFolder folder;
        std::unique_ptr<TForm2> form(StartBrowser({folder.Path("drei.dbf")}));
        data::TTable& t = *form->Table1;
        auto click = [&](ui::TNavigateBtn b) { form->DBNavigator->Button(b)->click(); };
        click(ui::TNavigateBtn::nbLast);
        QCOMPARE(t.RecNo(), 3);
        QCOMPARE(form->DBGrid1->currentIndex().row(), 2); // the grid follows
        click(ui::TNavigateBtn::nbPrior);
        QCOMPARE(t.RecNo(), 2);
        click(ui::TNavigateBtn::nbFirst);
        QCOMPARE(t.RecNo(), 1);
        click(ui::TNavigateBtn::nbNext);
        QCOMPARE(t.RecNo(), 2);
        click(ui::TNavigateBtn::nbEdit);
        QCOMPARE(t.State(), data::TDataSetState::dsEdit);
        click(ui::TNavigateBtn::nbCancel);
        QCOMPARE(t.State(), data::TDataSetState::dsBrowse);
        click(ui::TNavigateBtn::nbInsert);
        QCOMPARE(t.State(), data::TDataSetState::dsInsert);
        click(ui::TNavigateBtn::nbPost); // nothing typed: dropped
        QCOMPARE(t.State(), data::TDataSetState::dsBrowse);
        QCOMPARE(t.RecordCount(), 3);
        QCOMPARE(int(dialogs.boxes.size()), 0);
    }

    void readOnlyIgnoresTheModifyingKeys_data() {
        QTest::addColumn<bool>("tableReadOnly"); // else the grid is
        QTest::newRow("read-only table") << true;
        QTest::newRow("read-only grid") << false;
    }
    void readOnlyIgnoresTheModifyingKeys() {
        QFETCH(bool, tableReadOnly);
        FakeDialogs dialogs;
        TableFolder folder;
        std::unique_ptr<TForm2> form(StartBrowser({folder.Path("drei.dbf")}));
        if (tableReadOnly)
            ReopenReadOnly(*form->Table1);
        else
            QVERIFY(form->DBGrid1->SetProperty("ReadOnly", true));
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->DBGrid1->setFocus();
        QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        QTest::keyClick(form->DBGrid1, Qt::Key_Insert);
        QTest::keyClicks(form->DBGrid1, "x");
        QTest::keyClick(form->DBGrid1, Qt::Key_F2);
        QTest::keyClick(form->DBGrid1, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(form->DBGrid1, Qt::Key_Down);
        QCOMPARE(int(dialogs.boxes.size()), 0); // not even the question
        QCOMPARE(form->Table1->RecordCount(), 3);
        QCOMPARE(form->Table1->State(), data::TDataSetState::dsBrowse);
        QCOMPARE(QApplication::focusWidget(), form->DBGrid1); // no editor opened
    }

    void readOnlyTableSaysWhyInTheGridsToolTip_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason"); // the start of the tool tip; empty: none
        QTest::newRow("writable") << "writable"
                                  << "";
        QTest::newRow("no write permission bit, even for root")
            << "chmod"
            << "Die Datei kann nicht geschrieben werden";
        QTest::newRow("memo file missing") << "memo"
                                           << "Die Memodatei ";
        QTest::newRow("opened read-only") << "option"
                                          << "Die Tabelle wurde nur zum Lesen";
    }
    void readOnlyTableSaysWhyInTheGridsToolTip() {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        FakeDialogs dialogs;
        TableFolder folder;
        QString table = folder.Path(how == "memo" ? "kunden.dbf" : "drei.dbf");
        if (how == "chmod")
            QFile::setPermissions(table, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (how == "memo")
            QFile::remove(folder.Path("kunden.dbt"));
        std::unique_ptr<TForm2> form(StartBrowser({table}));
        if (how == "option")
            ReopenReadOnly(*form->Table1);
        QVERIFY(form->Table1->Active());
        const QString tip = form->DBGrid1->toolTip();
        QCOMPARE(form->Table1->CanModify(), reason.isEmpty());
        QVERIFY2(reason.isEmpty() ? tip.isEmpty() : tip.startsWith(reason), qPrintable(tip));
        if (!reason.isEmpty())
            QCOMPARE(tip.toStdString(), form->Table1->ReadOnlyReason());
        form->Table1->Close();
        QVERIFY(form->DBGrid1->toolTip().isEmpty());
        QCOMPARE(int(dialogs.boxes.size()), 0);
    }
};

BROWSER_TEST_MAIN(NavigatorTest)
#include "NavigatorTest.moc"
