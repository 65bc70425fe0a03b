// SPDX-License-Identifier: MIT
#include "data/TDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "data/EDatabaseError.h"
#include "data/TDataSource.h"
#include "data/TTable.h"
#include "dbf/ErrorCodes.h"
#include "dbf/File.h"
#include "dbf/Table.h"
#include "tests/support/TableBuilder.h"

namespace data {
namespace {

struct Row {
    std::vector<std::string> cells; // stored text of each field
    bool deleted = false;
};

// The table of these tests: NAME, MENGE, AKTIV, DATUM in Windows code page 1252.
std::string BuildTable(const std::vector<Row>& rows) {
    dbf::test::TableBuilder b;
    b.field("NAME", 'C', 10)
        .field("MENGE", 'N', 8, 2)
        .field("AKTIV", 'L', 1)
        .field("DATUM", 'D', 8);
    for (const Row& row : rows)
        b.record(row.cells, row.deleted);
    return b.build();
}

// What a control hears, one letter a notification.
struct EventLog : TDataLink {
    std::string events;
    void ActiveChanged() override { events += "A"; }
    void StateChanged() override { events += "S"; }
    void DataSetChanged() override { events += "C"; }
    void RecordCountChanged() override { events += "K"; }
    void DataSetScrolled() override { events += "M"; }
    void RecordChanged(TField* f) override { events += f ? "F" : "R"; }
};

class DataSetTest : public ::testing::Test {
protected:
    // One row per letter, named by it; lower-case letters are deleted rows.
    void PutTable(const std::string& names) {
        std::vector<Row> rows;
        for (char name : names)
            rows.push_back({{std::string(1, name), "1.50", "T", "20240229"}, islower(name) != 0});
        fs.put("t.dbf", BuildTable(rows));
    }
    std::unique_ptr<TTable> ClosedTable(const std::string& name = "t.dbf") {
        auto table = std::make_unique<TTable>(nullptr);
        table->SetFileSystem(&fs);
        table->SetTableName(name);
        return table;
    }
    std::unique_ptr<TTable> OpenTable() {
        auto table = ClosedTable();
        table->Open();
        return table;
    }
    // The NAME of every visible row, as the grid would paint them.
    static std::string Rows(const TDataSet& set) {
        std::string out;
        for (int64_t p = 1; p <= set.RecordCount(); ++p) {
            const dbf::Value v = set.RowValue(p, 0);
            out += set.Fields(0)->DisplayText(v);
            if (out.empty() || out.back() == ' ')
                out += '_';
        }
        return out;
    }
    std::string Current(const TDataSet& set) { return set.Fields(0)->DisplayText(); }
    // Makes every file operation of kind `op` fail with an I/O error.
    void FailOn(dbf::FileOp op) {
        fs.setFaultHook([op](dbf::FileOp now, const std::string& path, uint64_t, size_t&) {
            return now == op ? dbf::Status::error(dbf::ErrorKind::IoError, dbf::code::IoError, path,
                                                  "Ein-/Ausgabefehler")
                             : dbf::Status();
        });
    }

    dbf::MemoryFileSystem fs;
};

TEST_F(DataSetTest, NavigationSkipsDeletedRecords) {
    PutTable("xAByCzzDEw");
    auto t = OpenTable();
    EXPECT_EQ(Current(*t), "A");
    EXPECT_TRUE(t->Bof());
    EXPECT_FALSE(t->Eof());
    EXPECT_EQ(t->MoveBy(2), 2);
    EXPECT_EQ(Current(*t), "C");
    EXPECT_EQ(t->RecNo(), 3);
    t->Last();
    EXPECT_EQ(Current(*t), "E");
    EXPECT_EQ(t->RecordCount(), 5);
    EXPECT_TRUE(t->Eof());
    t->Next();
    EXPECT_EQ(Current(*t), "E");
    EXPECT_EQ(t->MoveBy(-10), -4);
    EXPECT_EQ(Current(*t), "A");
    t->SetRecNo(4);
    EXPECT_EQ(Current(*t), "D");
    t->SetRecNo(99);
    EXPECT_EQ(Current(*t), "E");
    EXPECT_EQ(Rows(*t), "ABCDE");
}

// Random moves and changes against a list of the visible names. The table is larger than
// a block of flags, so positions are estimates until the flags are read; the cursor must
// still show the record its position names, and exact moves must land where the list says.
TEST_F(DataSetTest, RandomWorkMatchesASimpleModel) {
    std::vector<Row> rows;
    std::vector<std::string> model;
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "R" + std::to_string(i);
        const bool deleted = i % 5 == 0 || (i > 4090 && i < 4200) || (i > 12000 && i < 13000);
        rows.push_back({{name, "1", "T", "20240101"}, deleted});
        if (!deleted)
            model.push_back(name);
    }
    fs.put("t.dbf", BuildTable(rows));
    auto t = OpenTable();
    int64_t pos = 1; // in the model
    const auto size = [&] { return int64_t(model.size()); };
    const auto clamp = [&](int64_t p) { return std::clamp<int64_t>(p, 1, size()); };
    uint32_t seed = 12345;
    const auto random = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 600; ++step) {
        const int64_t distance = int64_t(random(9000)) - 4500;
        const std::string name = "N" + std::to_string(step);
        switch (random(9)) {
        case 0:
            t->First();
            pos = 1;
            break;
        case 1:
            t->Last();
            pos = size();
            break;
        case 2:
            t->MoveBy(distance);
            pos = clamp(pos + distance);
            break;
        case 3: {
            const int64_t target = std::max<int64_t>(t->RecNo() + distance, 1);
            t->SetRecNo(target);
            if (target <= t->RecordCount()) {
                ASSERT_EQ(t->RecNo(), target) << "step " << step;
            }
            pos = std::find(model.begin(), model.end(), Current(*t)) - model.begin() + 1;
            ASSERT_LE(pos, size()) << "step " << step;
            break;
        }
        case 4:
            t->Insert();
            t->Fields(0)->SetEditText(name);
            t->Post();
            model.push_back(name);
            pos = size();
            break;
        case 5:
            t->Append();
            t->Cancel();
            break;
        case 6:
            t->Fields(0)->SetEditText(name);
            t->Post();
            model[size_t(pos - 1)] = name;
            break;
        case 7:
            t->Delete();
            model.erase(model.begin() + (pos - 1));
            pos = clamp(pos);
            break;
        case 8:
            t->Refresh();
            break;
        }
        ASSERT_EQ(Current(*t), model[size_t(pos - 1)]) << "step " << step;
        ASSERT_EQ(t->Fields(0)->DisplayText(t->RowValue(t->RecNo(), 0)), Current(*t))
            << "step " << step;
    }
    t->First();
    t->MoveBy(size()); // reads every flag
    ASSERT_EQ(t->RecordCount(), size());
    for (int64_t p = 1; p <= size(); p += 37)
        ASSERT_EQ(t->Fields(0)->DisplayText(t->RowValue(p, 0)), model[size_t(p - 1)]) << p;
}

TEST_F(DataSetTest, JumpsAndLastReadLittleOfALargeTable) {
    std::vector<Row> rows(300000, Row{{"A", "1", "T", "20240101"}});
    for (size_t i = 0; i < rows.size(); i += 3)
        rows[i].deleted = true;
    rows.back().cells[0] = "Z";
    fs.put("t.dbf", BuildTable(rows)); // 6.9 MB
    uint64_t read = 0;
    fs.setFaultHook([&](dbf::FileOp op, const std::string&, uint64_t, size_t& len) {
        read += op == dbf::FileOp::Read ? len : 0;
        return dbf::Status();
    });
    auto t = OpenTable();
    t->SetRecNo(150000);
    EXPECT_EQ(t->RecNo(), 150000);
    EXPECT_EQ(t->Fields(0)->DisplayText(t->RowValue(150000, 0)), Current(*t));
    t->Last();
    EXPECT_EQ(Current(*t), "Z");
    EXPECT_LT(read, 1024u * 1024u);
}

TEST_F(DataSetTest, TableOfDeletedRecordsOnlyIsEmpty) {
    PutTable("ab");
    auto t = OpenTable();
    EXPECT_TRUE(t->IsEmpty());
    EXPECT_EQ(t->RecNo(), 0);
    EXPECT_TRUE(t->Bof());
    EXPECT_TRUE(t->Eof());
    t->Next();
    t->Last();
    EXPECT_EQ(t->RecNo(), 0);
    EXPECT_EQ(Current(*t), "");
    EXPECT_THROW(t->Delete(), EDatabaseError);
    t->Edit(); // on an empty table editing inserts
    EXPECT_EQ(t->State(), TDataSetState::dsInsert);
}

TEST_F(DataSetTest, PostWritesTheEditAndAnUnchangedEditWritesNothing) {
    PutTable("AB");
    auto t = OpenTable();
    const std::string before = fs.bytes("t.dbf");
    t->Next();
    t->Edit();
    t->Fields(0)->SetEditText("B"); // the value it has
    t->Post();
    EXPECT_EQ(fs.bytes("t.dbf"), before);

    t->Fields(0)->SetEditText("Bernd"); // starts editing by itself
    EXPECT_EQ(t->State(), TDataSetState::dsEdit);
    EXPECT_EQ(Rows(*t), "ABernd"); // the grid sees the buffer
    t->Prior();                    // a move posts
    EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
    auto other = OpenTable();
    EXPECT_EQ(Rows(*other), "ABernd");
}

// A control's text not yet in its field (a cell editor) goes into the record whenever the
// data set posts, whoever asks for the post.
TEST_F(DataSetTest, TextHeldByAControlIsStoredBeforeAPost) {
    struct Editor : TDataLink {
        std::string typed;
        void UpdateData() override {
            if (!typed.empty())
                DataSet()->Fields(0)->SetEditText(std::exchange(typed, ""));
        }
    };
    // A table in editing, with a control that holds `typed`.
    struct Editing {
        Editing(std::unique_ptr<TTable> table, const std::string& typed) : t(std::move(table)) {
            source.SetDataSet(t.get());
            editor.SetDataSource(&source);
            t->Edit();
            editor.typed = typed;
        }
        std::unique_ptr<TTable> t;
        TDataSource source{nullptr};
        Editor editor;
    };
    const std::pair<const char*, void (*)(TDataSet&)> ways[] = {
        {"post", [](TDataSet& t) { t.Post(); }},
        {"move", [](TDataSet& t) { t.Next(); }},
        {"refresh", [](TDataSet& t) { t.Refresh(); }}};
    for (const auto& [name, post] : ways) {
        SCOPED_TRACE(name);
        PutTable("AB");
        Editing e(OpenTable(), "Xaver");
        post(*e.t);
        EXPECT_EQ(e.t->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(Rows(*OpenTable()), "XaverB");
    }
    // Cancel drops the typed text; text that does not fit fails the post and keeps editing.
    PutTable("AB");
    Editing cancelled(OpenTable(), "Xaver");
    cancelled.t->Cancel();
    EXPECT_EQ(cancelled.editor.typed, "Xaver");
    Editing tooLong(OpenTable(), "viel zu lang für zehn");
    EXPECT_THROW(tooLong.t->Post(), EDatabaseError);
    EXPECT_EQ(tooLong.t->State(), TDataSetState::dsEdit);
    EXPECT_EQ(Rows(*OpenTable()), "AB");
}

TEST_F(DataSetTest, InsertShowsAtThePositionAndIsAppendedOnPost) {
    PutTable("ABC");
    auto t = OpenTable();
    t->Next();
    t->Insert();
    EXPECT_EQ(t->RecNo(), 2);
    EXPECT_EQ(t->RecordCount(), 4);
    t->Fields(0)->SetEditText("Neu");
    EXPECT_EQ(Rows(*t), "ANeuBC");
    t->Post();
    EXPECT_EQ(Rows(*t), "ABCNeu");
    EXPECT_EQ(t->RecNo(), 4);
    EXPECT_EQ(Current(*t), "Neu");
    EXPECT_EQ(Rows(*OpenTable()), "ABCNeu");
}

TEST_F(DataSetTest, InsertLeavesNothingWhenCancelledOrLeftUntouched) {
    PutTable("AB");
    auto t = OpenTable();
    const std::string before = fs.bytes("t.dbf");
    t->Next();
    t->Insert();
    t->Fields(0)->SetEditText("X");
    t->Cancel();
    EXPECT_EQ(Current(*t), "B");
    t->Append();
    EXPECT_EQ(t->RecNo(), 3);
    t->First(); // moving away from an untouched new record drops it
    EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Rows(*t), "AB");
    EXPECT_EQ(fs.bytes("t.dbf"), before);
}

TEST_F(DataSetTest, FailedPostKeepsStateAndInputForARetry) {
    struct Case {
        bool insert;
        dbf::FileOp failing;
        std::string afterRetry;
    };
    for (const Case& c :
         {Case{false, dbf::FileOp::Write, "AnnaB"}, Case{true, dbf::FileOp::Sync, "ABAnna"}}) {
        SCOPED_TRACE(c.afterRetry);
        PutTable("AB");
        auto t = OpenTable();
        if (c.insert)
            t->Append();
        t->Fields(0)->SetEditText("Anna");
        const TDataSetState editing = t->State();
        const int64_t at = t->RecNo();
        FailOn(c.failing);
        EXPECT_THROW(t->Post(), EDatabaseError);
        EXPECT_THROW(t->First(), EDatabaseError); // the move posts, and fails again
        EXPECT_EQ(t->State(), editing);
        EXPECT_EQ(t->RecNo(), at);
        EXPECT_EQ(t->Fields(0)->EditText(), "Anna");
        fs.setFaultHook(nullptr);
        t->Post();
        EXPECT_EQ(Rows(*OpenTable()), c.afterRetry);
    }
}

TEST_F(DataSetTest, RecordEditedElsewhereCannotBeEditedOrDeleted) {
    PutTable("AB");
    auto mine = OpenTable();
    auto theirs = OpenTable();
    theirs->Edit();
    try {
        mine->Edit();
        FAIL() << "Edit succeeded on a locked record";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("gesperrt"), std::string::npos) << e.what();
    }
    EXPECT_EQ(mine->State(), TDataSetState::dsBrowse);
    EXPECT_THROW(mine->Delete(), EDatabaseError);
    mine->Next();
    mine->Edit(); // another record is free
    theirs->Cancel();
    mine->Cancel();
    mine->Prior();
    mine->Edit(); // released by Cancel
}

TEST_F(DataSetTest, RecordDeletedElsewhereIsNotBroughtBackByAnEdit) {
    PutTable("AB");
    auto mine = OpenTable();
    OpenTable()->Delete();
    try {
        mine->Edit();
        FAIL() << "Edit succeeded on a deleted record";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("gelöscht"), std::string::npos) << e.what();
    }
    EXPECT_EQ(mine->State(), TDataSetState::dsBrowse);
    mine->Refresh();
    EXPECT_EQ(Rows(*mine), "B");
}

TEST_F(DataSetTest, RefreshShowsWhatAnotherProgramAppendedAndDeleted) {
    PutTable("ABC");
    auto mine = OpenTable();
    mine->Last();
    auto theirs = OpenTable();
    theirs->Append();
    theirs->Fields(0)->SetEditText("D");
    theirs->Post();
    theirs->First();
    theirs->Delete();
    EXPECT_EQ(Rows(*mine), "ABC");
    mine->Refresh();
    EXPECT_EQ(Rows(*mine), "BCD");
    EXPECT_EQ(Current(*mine), "C"); // stays on its record
    EXPECT_EQ(mine->RecNo(), 2);
}

TEST_F(DataSetTest, DeleteKeepsThePositionOrGoesToTheNewLast) {
    PutTable("ABC");
    auto t = OpenTable();
    t->Next();
    t->Delete();
    EXPECT_EQ(Current(*t), "C");
    EXPECT_EQ(t->RecNo(), 2);
    t->Delete();
    EXPECT_EQ(Current(*t), "A");
    EXPECT_EQ(t->RecordCount(), 1);
    EXPECT_EQ(Rows(*OpenTable()), "A");
    EXPECT_EQ(fs.bytes("t.dbf").size(), BuildTable({{}, {}, {}}).size());
}

TEST_F(DataSetTest, CloseDiscardsAPendingChange) {
    PutTable("A");
    const std::string before = fs.bytes("t.dbf");
    {
        auto t = OpenTable();
        t->Fields(0)->SetEditText("Anders");
        t->Close();
        EXPECT_FALSE(t->Active());
        t->Open();
        t->Fields(0)->SetEditText("Anders");
    } // destroyed while editing
    auto t = OpenTable();
    t->Append();
    t->Fields(0)->SetEditText("Neu");
    t.reset();
    EXPECT_EQ(fs.bytes("t.dbf"), before);
}

TEST_F(DataSetTest, FailedOpenStaysClosedWithTheEngineMessage) {
    auto t = ClosedTable("fehlt.dbf");
    try {
        t->Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("fehlt.dbf"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(t->FieldCount(), 0);
}

TEST_F(DataSetTest, ReadOnlyTableRefusesChanges) {
    PutTable("A");
    auto t = ClosedTable();
    t->SetReadOnly(true);
    t->Open();
    EXPECT_FALSE(t->CanModify());
    EXPECT_FALSE(t->ReadOnlyReason().empty());
    EXPECT_TRUE(t->Fields(0)->ReadOnly());
    EXPECT_THROW(t->Edit(), EDatabaseError);
    EXPECT_THROW(t->Insert(), EDatabaseError);
    EXPECT_THROW(t->Delete(), EDatabaseError);
    EXPECT_THROW(t->Fields(0)->SetEditText("B"), EDatabaseError);
    EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
}

TEST_F(DataSetTest, ValuesTheEngineRejectsNameTheFieldAndKeepTheBuffer) {
    PutTable("A");
    auto t = OpenTable();
    t->Fields(0)->SetEditText("Bernd");
    for (const char* text : {"viel zu langer Name", "\xE4\xB8\xAD"}) { // too long; not in cp1252
        try {
            t->Fields(0)->SetEditText(text);
            FAIL() << text << " was accepted";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("NAME"), std::string::npos) << e.what();
        }
        EXPECT_EQ(t->Fields(0)->EditText(), "Bernd");
    }
    EXPECT_THROW(t->Fields(1)->SetEditText("123456,78"), EDatabaseError); // too many digits
    EXPECT_EQ(t->Fields(1)->EditText(), "1,50");
}

// The editor of a memo beyond the cap of a shown value would hold only its marker text, and
// a post would replace the memo with it: such a memo is not edited; a shorter one is.
TEST_F(DataSetTest, MemoLongerThanAShownValueIsNotEdited) {
    dbf::test::TableBuilder b(dbf::test::MemoStyle::FoxPro);
    b.field("NOTIZ", 'M', 10);
    b.record({b.memo(std::string(dbf::MemoShownLimit + 1, 'x'))}).record({b.memo("kurz")});
    b.files().putInto(fs);
    auto t = OpenTable();
    TField& memo = *t->Fields(0);
    try {
        memo.SetEditText("neu");
        FAIL() << "the long memo was replaced";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(),
                     "Das Memo ist länger als 16 MB und kann hier nicht bearbeitet werden");
    }
    EXPECT_THROW(memo.CheckEditable(), EDatabaseError);
    EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(t->RowDisplayText(1, 0), std::string(300, 'x')) << "its start is shown";

    t->Next();
    EXPECT_NO_THROW(memo.CheckEditable());
    memo.SetEditText("neu");
    t->Post();
    t->First();
    const dbf::Value first = memo.Value();
    const auto* raw = std::get_if<dbf::Raw>(&first);
    EXPECT_TRUE(raw && raw->longerMemo) << "the long memo is as it was";
    t->Next();
    EXPECT_EQ(memo.EditText(), "neu");
}

// A grid cell shows the start of a memo's first line, of which only the start is read, and
// no more of it on a repaint; the editor gets the whole text. While the row is edited its
// staged text shows the same way.
TEST_F(DataSetTest, MemoCellReadsOnlyTheStartItShows) {
    const std::string line = "Gr\xFC\xDF"
                             "e aus K\xF6ln, ";
    std::string text;
    while (text.size() < 200'000)
        text += line;
    dbf::test::TableBuilder b(dbf::test::MemoStyle::DBase3);
    b.field("NOTIZ", 'M', 10).record({b.memo(text + "\r\nzweite Zeile")});
    b.files().putInto(fs);
    uint64_t memoRead = 0;
    fs.setFaultHook([&](dbf::FileOp op, const std::string& path, uint64_t, size_t& len) {
        if (op == dbf::FileOp::Read && path == "t.dbt")
            memoRead += len;
        return dbf::Status();
    });
    auto t = OpenTable();
    TField& memo = *t->Fields(0);
    memoRead = 0;
    const std::string shown = t->RowDisplayText(1, 0);
    EXPECT_LE(memoRead, 8192u);
    EXPECT_EQ(t->RowDisplayText(1, 0), shown);
    EXPECT_LE(memoRead, 8192u) << "read again on a repaint";
    EXPECT_EQ(shown, memo.DisplayText(memo.Value()));
    EXPECT_EQ(shown.size(), 300u);

    const std::string whole = memo.EditText();
    EXPECT_EQ(whole.size(), 237'514u) << "in UTF-8, with its second line";
    t->Edit();
    memo.SetEditText("neu\n" + whole);
    EXPECT_EQ(t->RowDisplayText(1, 0), "neu");
}

TEST_F(DataSetTest, CountLearntWhileMovingIsReported) {
    std::vector<Row> rows(6000, Row{{"A", "1", "T", "20240101"}});
    for (size_t i = 5000; i < rows.size(); ++i)
        rows[i].deleted = true;
    fs.put("t.dbf", BuildTable(rows));
    auto t = OpenTable();
    TDataSource source(nullptr);
    source.SetDataSet(t.get());
    EventLog link;
    link.SetDataSource(&source);
    EXPECT_GE(t->RecordCount(), 5000); // not yet known: opening reads little
    EXPECT_TRUE(t->RowValue(5500, 0) == dbf::Value(dbf::Null{}));
    t->Last();
    EXPECT_EQ(t->RecordCount(), 5000);
    EXPECT_EQ(t->RecNo(), 5000);
    EXPECT_EQ(std::count(link.events.begin(), link.events.end(), 'C'), 1);
}

TEST_F(DataSetTest, LearningTheDeletedRecordsMakesTheCountExact) {
    std::vector<Row> rows;
    std::vector<std::string> visible; // names of the visible rows
    for (int i = 1; i <= 20000; ++i) {
        const bool deleted = (i > 6000 && i % 4 == 0) || i > 19000;
        rows.push_back({{std::to_string(i), "1", "T", "20240101"}, deleted});
        if (!deleted)
            visible.push_back(std::to_string(i));
    }
    fs.put("t.dbf", BuildTable(rows));
    auto t = OpenTable();
    t->SetRecNo(12000);
    const std::string current = Current(*t);
    TDataSource source(nullptr);
    source.SetDataSet(t.get());
    EventLog link;
    link.SetDataSource(&source);
    link.events.clear();
    EXPECT_GT(t->RecordCount(), int64_t(visible.size()));

    int slices = 1; // no time at all still reads a block each
    while (t->LearnDeletedRecords(std::chrono::milliseconds(0)))
        ++slices;
    EXPECT_LE(slices, 5); // 20000 records are five blocks
    EXPECT_FALSE(t->LearnDeletedRecords(std::chrono::milliseconds(15)));
    ASSERT_EQ(t->RecordCount(), int64_t(visible.size()));
    EXPECT_EQ(Current(*t), current);
    const auto at = std::find(visible.begin(), visible.end(), current);
    EXPECT_EQ(t->RecNo(), at - visible.begin() + 1);
    for (int64_t p = 1; p <= t->RecordCount(); p += 97)
        ASSERT_EQ(t->Fields(0)->DisplayText(t->RowValue(p, 0)), visible[size_t(p - 1)]) << p;
    ASSERT_FALSE(link.events.empty());
    EXPECT_EQ(link.events, std::string(link.events.size(), 'K')); // no move, no reset

    // A refresh forgets the flags; flags that cannot be read end the work quietly.
    t->Refresh();
    FailOn(dbf::FileOp::Read);
    EXPECT_FALSE(t->LearnDeletedRecords(std::chrono::milliseconds(15)));
    EXPECT_GT(t->RecordCount(), 12500);
    fs.setFaultHook({});
    EXPECT_TRUE(t->LearnDeletedRecords(std::chrono::milliseconds(0)));
    t->Close();
    EXPECT_FALSE(t->LearnDeletedRecords(std::chrono::milliseconds(15)));
}

TEST_F(DataSetTest, UnreadableRowPaintsAsErrorTextButMovesThrow) {
    PutTable("AB");
    auto t = OpenTable();
    FailOn(dbf::FileOp::Read);
    const dbf::Value v = t->RowValue(2, 0);
    ASSERT_TRUE(std::holds_alternative<dbf::Raw>(v));
    EXPECT_NE(std::get<dbf::Raw>(v).utf8.find("Ein-/Ausgabefehler"), std::string::npos);
    EXPECT_THROW(t->Edit(), EDatabaseError);
    EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
}

// A grid about to show rows has their records read at once: the rows not yet held, deleted
// records between them included, and nothing more when they are painted.
TEST_F(DataSetTest, PrefetchedRowsAreReadOnceAndPaintAsSingleReadsDo) {
    PutTable("ABcDEFG");
    auto t = OpenTable();
    EXPECT_EQ(t->Fields(0)->DisplayText(t->RowValue(2, 0)), "B"); // held before
    std::vector<std::pair<uint64_t, size_t>> reads;
    fs.setFaultHook([&](dbf::FileOp op, const std::string&, uint64_t offset, size_t& size) {
        if (op == dbf::FileOp::Read)
            reads.emplace_back(offset, size);
        return dbf::Status();
    });
    t->PrefetchRows(2, 4); // B D E F: records 2 to 6
    const uint32_t length = 1 + 10 + 8 + 1 + 8;
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].second, 4 * length); // records 3 to 6
    EXPECT_EQ(Rows(*t), "ABDEFG");
    EXPECT_EQ(reads.size(), 3u); // A and G, one each
    t->PrefetchRows(1, 6);
    EXPECT_EQ(reads.size(), 3u);

    auto unread = OpenTable();
    FailOn(dbf::FileOp::Read);
    EXPECT_NO_THROW(unread->PrefetchRows(1, 6));
    EXPECT_TRUE(std::holds_alternative<dbf::Raw>(unread->RowValue(3, 0)));
}

// More deleted records between the rows than rows: each row is read alone, not the run.
TEST_F(DataSetTest, PrefetchSkipsALongRunOfDeletedRecords) {
    PutTable("AbcdefgH");
    auto t = OpenTable();
    size_t reads = 0;
    fs.setFaultHook([&](dbf::FileOp op, const std::string&, uint64_t, size_t&) {
        reads += op == dbf::FileOp::Read;
        return dbf::Status();
    });
    t->PrefetchRows(1, 2);
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(Rows(*t), "AH");
    EXPECT_EQ(reads, 2u);
}

TEST_F(DataSetTest, LayoutPropertiesOfTheTable) {
    fs.put("daten/t.dbf", BuildTable({{{"A"}}}));
    TTable t(nullptr);
    t.SetFileSystem(&fs);
    EXPECT_TRUE(t.SetProperty("DatabaseName", std::string("daten")));
    EXPECT_TRUE(t.SetProperty("TableName", std::string("t.dbf")));
    EXPECT_TRUE(t.SetProperty("TableType", core::Identifier{"ttDBase"}));
    EXPECT_TRUE(t.SetProperty("UpdateMode", core::Identifier{"upWhereChanged"}));
    EXPECT_TRUE(t.SetProperty("Exclusive", false));
    EXPECT_TRUE(t.SetProperty("ReadOnly", false));
    EXPECT_TRUE(t.SetProperty("Name", std::string("Table1")));
    EXPECT_EQ(t.TableType(), TTableType::ttDBase);
    EXPECT_EQ(t.UpdateMode(), TUpdateMode::upWhereChanged);
    EXPECT_EQ(t.Name(), "Table1");
    EXPECT_FALSE(t.SetProperty("TableType", core::Identifier{"ttNonsense"}));
    EXPECT_FALSE(t.SetProperty("TableType", core::Identifier{"ttParadox"})); // not a dBASE table
    EXPECT_FALSE(t.SetProperty("TableType", std::string("ttDBase")));
    EXPECT_FALSE(t.SetProperty("ReadOnly", int64_t(1)));
    EXPECT_FALSE(t.SetProperty("TableName", true));
    EXPECT_FALSE(t.SetProperty("IndexName", std::string("X")));
    t.Open(); // the database name is the folder of the table
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_THROW(t.SetTableName("u.dbf"), EDatabaseError);
}

TEST_F(DataSetTest, LinksHearEveryChange) {
    PutTable("AB");
    auto t = ClosedTable();
    TDataSource source(nullptr);
    source.SetDataSet(t.get());
    EventLog log;
    log.SetDataSource(&source);
    const auto heard = [&] { return std::exchange(log.events, ""); };
    heard();
    t->Open();
    EXPECT_EQ(heard(), "A");
    t->Next();
    t->Next(); // at the end: no move, nothing to tell
    EXPECT_EQ(heard(), "M");
    t->Fields(0)->SetEditText("X");
    t->Post();
    EXPECT_EQ(heard(), "SFSR");
    t->Insert();
    t->Cancel();
    EXPECT_EQ(heard(), "SCSC");
    t->Delete();
    EXPECT_EQ(heard(), "C");
    source.SetEnabled(false);
    t->First();
    source.SetEnabled(true);
    EXPECT_EQ(heard(), "AA");
    t->Close();
    EXPECT_EQ(heard(), "A");
}

} // namespace
} // namespace data
