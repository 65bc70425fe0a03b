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
};

BROWSER_TEST_MAIN(NavigatorTest)
#include "NavigatorTest.moc"
