// SPDX-License-Identifier: MIT
// Data sets over tables written by other programs, copied into a folder of each test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "data/TTable.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace data {
namespace {

namespace fs = std::filesystem;

class RealTableTest : public ::testing::Test {
protected:
    // Copies a test table and its companions; returns the copy's path.
    std::string Copy(const std::string& relative, const std::vector<std::string>& companions = {}) {
        const fs::path source = dbf::test::fixturePath(relative);
        auto copy = [&](const fs::path& from) {
            dbf::test::copyWritable(from, dir_.file(from.filename()));
        };
        for (const auto& c : companions)
            copy(source.parent_path() / c);
        copy(source);
        return dir_.file(source.filename());
    }
    static std::unique_ptr<TTable> Open(const std::string& path) {
        auto t = std::make_unique<TTable>(nullptr);
        t->SetTableName(path);
        t->Open();
        return t;
    }
    static std::string Text(const TTable& t, const char* field) {
        return t.FindField(field)->DisplayText();
    }

    dbf::test::TempDir dir_;
};

// The lines of a fixture: a peer's reading of one field, a value per record.
std::vector<std::string> Lines(const std::string& relative) {
    std::istringstream in(dbf::test::fixtureBytes(relative));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(RealTableTest, PositionsOfALargeTableWithDeletedRecordsMatchAPeer) {
    const auto ids = Lines("python3-dbf/db3_many.dbfread-ids.txt");
    ASSERT_EQ(ids.size(), 19793u);
    auto t = Open(Copy("python3-dbf/db3_many.dbf"));
    t->Last();
    EXPECT_EQ(Text(*t, "ID"), ids.back());
    t->First();
    int64_t walked = 1;
    while (!t->Eof()) {
        t->Next();
        ++walked;
    }
    EXPECT_EQ(walked, 19793);
    ASSERT_EQ(t->RecordCount(), 19793); // every flag is read now
    for (size_t p = 1; p <= ids.size(); ++p)
        ASSERT_EQ(t->Fields(0)->DisplayText(t->RowValue(int64_t(p), 0)), ids[p - 1]) << p;
}

TEST_F(RealTableTest, MemoEditSurvivesReopening) {
    const std::string path = Copy("python3-dbf/db3_memo_cp850.dbf", {"db3_memo_cp850.dbt"});
    {
        auto t = Open(path);
        t->FindField("NOTES")->SetEditText("Grüße aus Köln\r\nzweite Zeile");
        t->FindField("PRICE")->SetEditText("12,5");
        t->Post();
    }
    auto t = Open(path);
    EXPECT_EQ(Text(*t, "NOTES"), "Grüße aus Köln");
    EXPECT_EQ(t->FindField("NOTES")->EditText(), "Grüße aus Köln\r\nzweite Zeile");
    EXPECT_EQ(Text(*t, "PRICE"), "12,50");
}

TEST_F(RealTableTest, VisualFoxProKindsShowGermanTexts) {
    auto t = Open(Copy("python3-dbf/vfp_types.dbf", {"vfp_types.fpt"}));
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"NAME", "Müller"},
        {"CNT", "42"},
        {"PRICE", "1234,5678"},
        {"RATIO", "3,141592653589793"},
        {"STAMP", "29.02.2020 13:45:30"},
        {"BORN", "01.04.1960"},
        {"OK", "Wahr"},
        {"NOTES", "VFP Memo äöü"},
        {"NUM", "12,34"},
        {"BLOB", "00 01 62 69 6E 61 72 79 …"},
    };
    for (const auto& [field, text] : expected)
        EXPECT_EQ(Text(*t, field), text) << field;
    EXPECT_TRUE(t->FindField("BLOB")->ReadOnly());
    EXPECT_FALSE(t->FindField("NAME")->ReadOnly());
}

TEST_F(RealTableTest, EmptyTextMakesVisualFoxProFieldsNull) {
    const std::string path = Copy("python3-dbf/vfp_nulls.dbf", {"vfp_nulls.fpt"});
    {
        auto t = Open(path);
        for (const char* field : {"CNT", "BORN", "OK", "AMOUNT"})
            t->FindField(field)->SetEditText("");
        t->Post();
        t->Append();
        t->FindField("NAME")->SetEditText("Neu");
        t->Post();
    }
    auto t = Open(path);
    for (const char* field : {"CNT", "BORN", "OK", "AMOUNT"})
        EXPECT_TRUE(t->FindField(field)->IsNull()) << field;
    EXPECT_EQ(Text(*t, "NAME"), "Jörg");
    EXPECT_EQ(Text(*t, "NOTES"), "hat Memo");
    t->Last();
    EXPECT_EQ(Text(*t, "NAME"), "Neu");
    EXPECT_TRUE(t->FindField("BORN")->IsNull());
}

} // namespace
} // namespace data
