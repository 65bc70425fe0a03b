// SPDX-License-Identifier: MIT
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QWheelEvent>
#include <memory>

#include "BrowserTestSupport.h"
#include "data/TDataSet.h"
#include "dbf/File.h"
#include "tests/support/TableBuilder.h"
#include "ui/TDBGridModel.h"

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
        QAbstractItemModelTester tester(grid.model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // One screen of rows (the last partly shown), whatever the table's size.
        const int pageRows = grid.viewport()->height() / grid.rowHeight(0);
        QVERIFY(pageRows > 1 && pageRows < 100);
        QCOMPARE(grid.model()->rowCount(), pageRows + 1);
        QCOMPARE(RowText(grid, 0), QString("N1"));
        QCOMPARE(grid.rowAt(0), 0); // the window's first row at the top of the view
        QScrollBar& bar = *grid.verticalScrollBar();
        QCOMPARE(bar.minimum(), 1);
        QCOMPARE(bar.maximum(), int(kRecords) - pageRows + 1);
        QCOMPARE(bar.pageStep(), pageRows);
        // The header, the engine's samples and the painted rows: a small part of the 5.5 MB,
        // whatever the table's size.
        QVERIFY2(bytesRead < 256 * 1024, qPrintable(QString::number(bytesRead)));

        // Dragging to the middle shows it at once; the current record follows into the rows.
        bytesRead = 0;
        bar.setValue(kRecords / 2);
        form->grab();
        QVERIFY2(bytesRead < 256 * 1024, qPrintable(QString::number(bytesRead)));
        QCOMPARE(RowText(grid, 0), QString("N%1").arg(kRecords / 2));
        QCOMPARE(grid.rowAt(0), 0);
        QCOMPARE(form->Table1->RecNo(), int64_t(kRecords / 2));
        QCOMPARE(grid.currentIndex().row(), 0);

        // At the end the last records fill the screen, the last one wholly shown.
        bar.setValue(bar.maximum());
        form->grab();
        QCOMPARE(grid.model()->rowCount(), pageRows);
        QCOMPARE(RowText(grid, pageRows - 1), QString("N%1").arg(kRecords));
        QCOMPARE(grid.rowAt(0), 0);
        QCOMPARE(form->Table1->RecNo(), int64_t(kRecords - pageRows + 1));
        QVERIFY(grid.visualRect(grid.model()->index(pageRows - 1, 0)).bottom() <
                grid.viewport()->height());

        // Keys move the data set, and the window follows the current record.
        grid.setFocus();
        QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(form->Table1->RecNo(), 1);
        QCOMPARE(bar.value(), 1);
        QTest::keyClick(&grid, Qt::Key_PageDown);
        QCOMPARE(form->Table1->RecNo(), int64_t(1 + pageRows));
        QCOMPARE(bar.value(), 2);
        QCOMPARE(grid.currentIndex().row(), pageRows - 1);
        QTest::keyClick(&grid, Qt::Key_Up);
        QCOMPARE(grid.currentIndex().row(), pageRows - 2);
        QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(form->Table1->RecNo(), form->Table1->RecordCount());
        QCOMPARE(bar.value(), bar.maximum());
        QCOMPARE(RowText(grid, grid.currentIndex().row()), QString("N%1").arg(kRecords));
        QWheelEvent wheel(QPointF(10, 10), grid.viewport()->mapToGlobal(QPointF(10, 10)), {},
                          QPoint(0, 2 * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid.viewport(), &wheel);
        QCOMPARE(form->Table1->RecNo(),
                 form->Table1->RecordCount() - 2 * QApplication::wheelScrollLines());

        // A taller window shows more rows, and the scroll bar's page follows.
        form->resize(form->width(), form->height() + 5 * grid.rowHeight(0));
        QTRY_VERIFY(grid.viewport()->height() / grid.rowHeight(0) > pageRows);
        const int tallerRows = grid.viewport()->height() / grid.rowHeight(0);
        QCOMPARE(grid.model()->rowCount(),
                 std::min<int>(tallerRows + 1, kRecords - grid.verticalScrollBar()->value() + 1));
        QCOMPARE(bar.pageStep(), tallerRows);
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
        const int64_t estimate = form->Table1->RecordCount();
        QVERIFY(estimate > visible);
        const uint32_t record = RowText(grid, grid.currentIndex().row()).mid(1).toUInt();
        QVERIFY(record > 20000);

        // While a cell is edited nothing moves under it.
        TypeText("Neu");
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::qWait(100);
        QCOMPARE(form->Table1->RecordCount(), estimate);
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(editor->text(), QString("Neu"));
        QTest::keyClick(editor, Qt::Key_Return);
        form->DBNavigator->Button(ui::TNavigateBtn::nbPost)->click();

        // Then the count becomes exact: only the scroll range shrinks; the current cell stays
        // on its record, at its row, and the rows around it stay.
        const int row = grid.currentIndex().row();
        const QString above = row > 0 ? RowText(grid, row - 1) : QString();
        QTRY_COMPARE(form->Table1->RecordCount(), int64_t(visible));
        QScrollBar& bar = *grid.verticalScrollBar();
        const int pageRows = grid.model()->rowCount() - 1;
        QCOMPARE(bar.maximum(), visible - pageRows + 1);
        QCOMPARE(form->Table1->RecNo(), int64_t(record - deletedBefore[record]));
        QCOMPARE(grid.currentIndex().row(), row);
        QCOMPARE(grid.currentIndex().column(), 0);
        QCOMPARE(RowText(grid, row), QString("Neu"));
        if (row > 0)
            QCOMPARE(RowText(grid, row - 1), above);
        bar.setValue(bar.maximum());
        QCOMPARE(RowText(grid, pageRows - 1), QString("N38999"));
        QCOMPARE(int(dialogs.boxes.size()), 0);
        form->Table1->Close();
        form->Table1->SetFileSystem(nullptr);
    }

    void draggingTheScrollBarPostsTheEditedRecordOrStaysWithIt() {
        FakeDialogs dialogs;
        std::unique_ptr<TForm2> form(StartBrowser({}));
        dbf::MemoryFileSystem memory;
        memory.put("/m/tausend.dbf", TableOfNames(1000));
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        ui::TDBGrid& grid = *form->DBGrid1;
        grid.setFocus();
        form->Table1->SetFileSystem(&memory);
        form->Table1->SetTableName("/m/tausend.dbf");
        form->Table1->Open();
        TypeText("Neu"); // the editor is still open
        memory.setFaultHook([](dbf::FileOp op, const std::string&, uint64_t, size_t&) {
            return op == dbf::FileOp::Write
                       ? dbf::Status::error(dbf::ErrorKind::IoError, 28, "/m/tausend.dbf",
                                            "Kein Platz auf dem Gerät")
                       : dbf::Status();
        });
        QScrollBar& bar = *grid.verticalScrollBar();
        bar.setValue(500);
        QCOMPARE(int(dialogs.boxes.size()), 1);
        QCOMPARE(form->Table1->State(), data::TDataSetState::dsEdit);
        QCOMPARE(form->Table1->RecNo(), 1);
        QCOMPARE(bar.value(), 1);
        QCOMPARE(grid.currentIndex().row(), 0);
        QCOMPARE(RowText(grid, 0), QString("Neu"));

        memory.setFaultHook({});
        bar.setValue(500);
        QCOMPARE(int(dialogs.boxes.size()), 1);
        QCOMPARE(form->Table1->State(), data::TDataSetState::dsBrowse);
        QCOMPARE(form->Table1->RecNo(), 500);
        QCOMPARE(RowText(grid, 0), QString("N500"));
        QCOMPARE(std::get<dbf::Text>(form->Table1->RowValue(1, 0)).utf8, std::string("Neu"));
        form->Table1->Close();
        form->Table1->SetFileSystem(nullptr);
    }

    void columnsAreAsWideAsTheirTitlesAndFirstValuesNotTheirDeclaredWidths() {
        FakeDialogs dialogs;
        std::unique_ptr<TForm2> form(StartBrowser({}));
        dbf::test::TableBuilder b;
        b.field("NAME", 'C', 254)
            .field("K", 'C', 1)
            .field("BEMERKUNG", 'C', 3)
            .field("LANG", 'C', 200);
        for (const char* name : {"Anton", "Berta", "Cäsar"})
            b.record({name, "x", "ab", name});
        b.record({"Dora", "y", "", std::string(200, 'W')});
        dbf::MemoryFileSystem memory;
        memory.put("/m/t.dbf", b.build());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Table1->SetFileSystem(&memory);
        form->Table1->SetTableName("/m/t.dbf");
        form->Table1->Open();
        const ui::TDBGrid& grid = *form->DBGrid1;
        const QFontMetrics cells = grid.fontMetrics();
        const QFontMetrics titles(grid.horizontalHeader()->font());
        auto fits = [&](int column, int textWidth) {
            const int width = grid.columnWidth(column);
            return width >= textWidth && width <= textWidth + 3 * cells.averageCharWidth() + 16;
        };
        QVERIFY2(fits(0, cells.horizontalAdvance("Cäsar")),
                 qPrintable(QString::number(grid.columnWidth(0))));
        QVERIFY(fits(2, titles.horizontalAdvance("BEMERKUNG")));         // the title is wider
        QVERIFY(grid.columnWidth(1) >= cells.horizontalAdvance("0000")); // a sensible minimum
        QVERIFY(grid.columnWidth(3) <= grid.viewport()->width()); // and about the view at most
        QVERIFY(grid.columnWidth(3) > grid.viewport()->width() / 2);
        form->Table1->Close();
        form->Table1->SetFileSystem(nullptr);
    }

    void memoCellsShowTheStartOfTheirFirstLineAndReadTheirMemoOnce() {
        FakeDialogs dialogs;
        std::unique_ptr<TForm2> form(StartBrowser({}));
        dbf::test::TableBuilder b(dbf::test::MemoStyle::DBase3);
        b.field("NOTIZ", 'M', 10);
        // One line of a megabyte, a character of two UTF-8 bytes across the cut.
        b.record({b.memo("a" + std::string(1 << 19, '\xE4'))});
        b.record({b.memo("Erste Zeile\r\nzweite Zeile")});
        const dbf::test::TableFiles files = b.files();
        dbf::MemoryFileSystem memory;
        memory.put("/m/t.dbf", files.table);
        memory.put("/m/t.dbt", files.memo);
        uint64_t memoRead = 0;
        memory.setFaultHook([&](dbf::FileOp op, const std::string& path, uint64_t, size_t& len) {
            if (op == dbf::FileOp::Read && path == "/m/t.dbt")
                memoRead += len;
            return dbf::Status();
        });
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Table1->SetFileSystem(&memory);
        form->Table1->SetTableName("/m/t.dbf");
        form->Table1->Open();
        form->grab();
        const ui::TDBGrid& grid = *form->DBGrid1;
        const QString first = grid.model()->index(0, 0).data().toString();
        QVERIFY2(first.size() > 100 && first.size() <= 300,
                 qPrintable(QString::number(first.size())));
        QCOMPARE(first, "a" + QString(first.size() - 1, QChar(0xE4)));
        QCOMPARE(RowText(grid, 1), QString("Erste Zeile"));
        // The memo file's header and a page of each memo, not the megabyte.
        QVERIFY2(memoRead > 0 && memoRead <= 3 * 4096, qPrintable(QString::number(memoRead)));
        memoRead = 0;
        form->DBGrid1->viewport()->repaint();
        form->grab();
        QCOMPARE(memoRead, uint64_t(0)); // painted again from what was read
        QCOMPARE(grid.model()->index(0, 0).data(Qt::EditRole).toString().size(), (1 << 19) + 1);
        form->Table1->Close();
        form->Table1->SetFileSystem(nullptr);
    }

    void columnsAreTheFieldsAndTheIndicatorMarksTheCurrentRecord() {
        FakeDialogs dialogs;
        TableFolder folder;
        std::unique_ptr<TForm2> form(StartBrowser({folder.Path("kunden.dbf")}));
        ui::TDBGrid& grid = *form->DBGrid1;
        // Opened before the window is shown, as at a start with a path: the first record
        // is at the top of the view, not scrolled away.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(grid.rowAt(0), 0);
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
        // The title row, measured in its own font, is as high as Qt's own makes it.
        QHeaderView qtTitles(Qt::Horizontal);
        qtTitles.setFont(grid.horizontalHeader()->font());
        qtTitles.setModel(grid.model());
        QCOMPARE(grid.horizontalHeader()->sizeHint().height(), qtTitles.sizeHint().height());
        // ... also after its font changes: the sizes it remembers go with the font.
        QFont larger = grid.horizontalHeader()->font();
        larger.setPixelSize(2 * QFontInfo(larger).pixelSize());
        grid.horizontalHeader()->setFont(larger);
        qtTitles.setFont(larger);
        QCOMPARE(grid.horizontalHeader()->sizeHint().height(), qtTitles.sizeHint().height());

        auto mark = [&](int row) {
            return model.headerData(row, Qt::Vertical, ui::kIndicatorRole);
        };
        form->Table1->SetRecNo(3);
        QVERIFY(!mark(1).isValid());
        QCOMPARE(mark(2), QVariant(int(ui::TIndicator::Browse)));
        form->Table1->Edit();
        QCOMPARE(mark(2), QVariant(int(ui::TIndicator::Edit)));
        form->Table1->Cancel();
        const int nameWidth = grid.columnWidth(1);
        form->Table1->Insert();
        QCOMPARE(grid.columnWidth(1), nameWidth); // a new row keeps the columns as they are
        QCOMPARE(mark(2), QVariant(int(ui::TIndicator::Insert)));
        QVERIFY(!mark(3).isValid());
    }

    // The indicator column is as wide as the design's 14 pixels at 120 dpi make it on the
    // screen, its rows as high as the font makes them.
    void indicatorMarksAreWholeAtEveryResolution_data() {
        QTest::addColumn<int>("dpi");
        for (const int dpi : {96, 120, 144, 192})
            QTest::newRow(qPrintable(QString("%1 dpi").arg(dpi))) << dpi;
    }
    void indicatorMarksAreWholeAtEveryResolution() {
        QFETCH(int, dpi);
        FakeDialogs dialogs;
        TableFolder folder;
        std::unique_ptr<TForm2> form(StartBrowser({folder.Path("drei.dbf")}));
        ui::TDBGrid& grid = *form->DBGrid1;
        QHeaderView& indicator = *grid.verticalHeader();
        indicator.setFixedWidth(qRound(14 * dpi / 120.0));
        indicator.setDefaultSectionSize(qRound(15 * dpi / 96.0) + 6);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        for (const auto state : {data::TDataSetState::dsBrowse, data::TDataSetState::dsEdit,
                                 data::TDataSetState::dsInsert}) {
            if (state == data::TDataSetState::dsEdit)
                form->Table1->Edit();
            if (state == data::TDataSetState::dsInsert) {
                form->Table1->Cancel();
                form->Table1->Insert();
            }
            const QRect section(0, indicator.sectionViewportPosition(0), indicator.width(),
                                indicator.sectionSize(0));
            const QImage image = indicator.grab(section).toImage();
            QRect ink; // the dark pixels of the mark
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < 96)
                        ink |= QRect(x, y, 1, 1);
            const QString where =
                QString("%1 in %2x%3").arg(int(state)).arg(image.width()).arg(image.height());
            QVERIFY2(!ink.isEmpty(), qPrintable(where));
            // Inside the section with room to spare, and in the shape's own proportions
            // (a mark cut at an edge is narrower than it is drawn).
            QVERIFY2(image.rect().adjusted(1, 1, -1, -1).contains(ink), qPrintable(where));
            const int side = std::min(image.width(), image.height()) - 2;
            QVERIFY2(ink.width() >= side * 4 / 12 && ink.height() >= side * 7 / 12,
                     qPrintable(where + QString(": %1x%2").arg(ink.width()).arg(ink.height())));
        }
    }
};

BROWSER_TEST_MAIN(GridViewTest)
#include "GridViewTest.moc"
