#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QScrollBar>
#include <memory>

#include "BrowserTestSupport.h"
#include "data/TDataSet.h"
#include "dbf/File.h"

namespace {

// A dBASE III table of `count` records with one character field NAME of 10 characters.
std::string TableOfNames(uint32_t count) {
    std::string t(32, '\0');
    t[0] = 0x03;
    t[1] = 126, t[2] = 12, t[3] = 18;
    for (int i = 0; i < 4; ++i)
        t[4 + i] = static_cast<char>((count >> (8 * i)) & 0xff);
    t[8] = 65;  // header: 32 + one field of 32 + terminator
    t[10] = 11; // record: deletion flag + 10
    std::string field(32, '\0');
    field.replace(0, 4, "NAME");
    field[11] = 'C';
    field[16] = 10;
    t += field;
    t += '\x0d';
    for (uint32_t r = 0; r < count; ++r) {
        std::string name = "N" + std::to_string(r + 1);
        t += ' ' + name + std::string(10 - name.size(), ' ');
    }
    t += '\x1a';
    return t;
}

} // namespace

class GridViewTest : public QObject {
    Q_OBJECT
private slots:
    void gridReadsOnlyTheRowsItPaints() {
        FakeDialogs dialogs;
        std::unique_ptr<TForm2> form(StartBrowser({})); // dialog cancelled: nothing open
        constexpr uint32_t kRecords = 500000;
        dbf::MemoryFileSystem memory;
        memory.put("/m/gross.dbf", TableOfNames(kRecords));
        uint64_t bytesRead = 0;
        memory.setFaultHook([&](dbf::FileOp op, const std::string& path, uint64_t, size_t& len) {
            if (op == dbf::FileOp::Read && path == "/m/gross.dbf")
                bytesRead += len;
            return dbf::Status();
        });
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Table1->SetFileSystem(&memory);
        form->Table1->SetTableName("/m/gross.dbf");
        // Open and the first paint, with no idle time in between for the deletion flags
        // to be read ahead.
        form->Table1->Open();
        form->grab(); // paints
        ui::TDBGrid& grid = *form->DBGrid1;
        QCOMPARE(grid.model()->rowCount(), int(kRecords));
        QCOMPARE(RowText(grid, 0), QString("N1"));
        const int visibleRows = grid.viewport()->height() / grid.rowHeight(0) + 1;
        QVERIFY(visibleRows < 100);
        // The header, the engine's samples and the painted rows: a small part of the 5.5 MB,
        // whatever the table's size.
        QVERIFY2(bytesRead < 256 * 1024, qPrintable(QString::number(bytesRead)));

        // The middle shows at once too, without moving the cursor there.
        bytesRead = 0;
        grid.scrollTo(grid.model()->index(kRecords / 2, 0));
        form->grab();
        QVERIFY2(bytesRead < 256 * 1024, qPrintable(QString::number(bytesRead)));
        QCOMPARE(form->Table1->RecNo(), 1);
        QCOMPARE(RowText(grid, kRecords / 2), QString("N%1").arg(kRecords / 2 + 1));
        form->Table1->Close();
        form->Table1->SetFileSystem(nullptr);
    }

    void countBecomesExactWhileIdleWithoutDisturbingTheUser() {
        FakeDialogs dialogs;
        std::unique_ptr<TForm2> form(StartBrowser({}));
        constexpr uint32_t kRecords = 40000;
        std::string bytes = TableOfNames(kRecords);
        std::vector<uint32_t> deletedBefore(kRecords + 2, 0); // of each record number
        for (uint32_t r = 1; r <= kRecords; ++r) {
            const bool deleted = (r > 10000 && r % 5 == 0) || r > 39000;
            if (deleted)
                bytes[65 + (r - 1) * 11] = '*';
            deletedBefore[r + 1] = deletedBefore[r] + deleted;
        }
        const int visible = int(kRecords - deletedBefore[kRecords + 1]);
        dbf::MemoryFileSystem memory;
        memory.put("/m/luecken.dbf", bytes);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        ui::TDBGrid& grid = *form->DBGrid1;
        grid.setFocus();
        form->Table1->SetFileSystem(&memory);
        form->Table1->SetTableName("/m/luecken.dbf");
        form->Table1->Open();
        QAbstractItemModelTester tester(grid.model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        form->Table1->SetRecNo(20000);
        const int estimate = grid.model()->rowCount();
        QVERIFY(estimate > visible);
        const uint32_t record = RowText(grid, grid.currentIndex().row()).mid(1).toUInt();
        QVERIFY(record > 20000);

        // While a cell is edited nothing moves under it.
        TypeText("Neu");
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::qWait(100);
        QCOMPARE(grid.model()->rowCount(), estimate);
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(editor->text(), QString("Neu"));
        QTest::keyClick(editor, Qt::Key_Return);
        form->DBNavigator->Button(ui::TNavigateBtn::nbPost)->click();

        // Then the count becomes exact; the current cell stays on its record and the view
        // stays where the user scrolled it.
        grid.verticalScrollBar()->setValue(0);
        QTRY_COMPARE(grid.model()->rowCount(), visible);
        QCOMPARE(form->Table1->RecNo(), int64_t(record - deletedBefore[record]));
        QCOMPARE(grid.currentIndex().row(), int(form->Table1->RecNo() - 1));
        QCOMPARE(grid.currentIndex().column(), 0);
        QCOMPARE(RowText(grid, grid.currentIndex().row()), QString("Neu"));
        QCOMPARE(grid.verticalScrollBar()->value(), 0);
        QCOMPARE(RowText(grid, visible - 1), QString("N38999"));
        QCOMPARE(int(dialogs.boxes.size()), 0);
        form->Table1->Close();
        form->Table1->SetFileSystem(nullptr);
    }

    void columnsAreTheFieldsAndTheIndicatorMarksTheCurrentRecord() {
        FakeDialogs dialogs;
        TableFolder folder;
        std::unique_ptr<TForm2> form(StartBrowser({folder.Path("kunden.dbf")}));
        ui::TDBGrid& grid = *form->DBGrid1;
        const QAbstractItemModel& model = *grid.model();
        QStringList titles;
        for (int c = 0; c < model.columnCount(); ++c)
            titles << model.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles.join(','),
                 QString("KUNDNR,NAME,VORNAME,STRASSE,PLZ,ORT,UMSATZ,RABATT,SEIT,AKTIV,NOTIZ"));
        QVERIFY(grid.columnWidth(1) > grid.columnWidth(4)); // NAME (25) is wider than PLZ (5)
        auto alignment = [&](int column) {
            return model.index(0, column).data(Qt::TextAlignmentRole).toInt() &
                   Qt::AlignHorizontal_Mask;
        };
        QCOMPARE(alignment(6), Qt::AlignRight); // UMSATZ, a number
        QCOMPARE(alignment(4), Qt::AlignLeft);  // PLZ, text of digits
        QVERIFY(!grid.horizontalHeader()->isHidden() && !grid.verticalHeader()->isHidden());

        auto mark = [&](int row) {
            return model.headerData(row, Qt::Vertical, Qt::DecorationRole).value<QIcon>();
        };
        form->Table1->SetRecNo(3);
        QVERIFY(mark(1).isNull());
        const QIcon browse = mark(2);
        QVERIFY(!browse.isNull());
        form->Table1->Edit();
        const QIcon edit = mark(2);
        QVERIFY(!edit.isNull() && edit.cacheKey() != browse.cacheKey());
        form->Table1->Cancel();
        const int nameWidth = grid.columnWidth(1);
        form->Table1->Insert();
        QCOMPARE(grid.columnWidth(1), nameWidth); // a new row keeps the columns as they are
        const QIcon insert = mark(2);
        QVERIFY(!insert.isNull() && insert.cacheKey() != browse.cacheKey() &&
                insert.cacheKey() != edit.cacheKey());
        QVERIFY(mark(3).isNull());
    }
};

BROWSER_TEST_MAIN(GridViewTest)
#include "GridViewTest.moc"
