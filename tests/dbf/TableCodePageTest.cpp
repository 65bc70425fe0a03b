// SPDX-License-Identifier: MIT
// Tables that declare no code page: the guess reads text across the whole table and its memos,
// and the engine's own writes never change it.
#include <gtest/gtest.h>

#include "dbf/ErrorCodes.h"
#include "dbf/Table.h"
#include "fuzz/FuzzInput.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace dbf {
namespace {

using test::MemoStyle;
using test::TableBuilder;

std::unique_ptr<Table> openOk(FileSystem& fs, const std::string& path = "t.dbf") {
    auto t = Table::open(fs, path);
    EXPECT_TRUE(t.ok()) << t.status().message();
    return t.ok() ? std::move(t).value() : nullptr;
}

struct MemoCase {
    const char* name;
    std::string memo;
    std::string text;
};

void PrintTo(const MemoCase& c, std::ostream* os) {
    *os << c.name;
}

class MemoText : public ::testing::TestWithParam<MemoCase> {};

// Records in ASCII, memos not: the memos decide (LibreOffice stores UTF-8 memos; a DOS program
// its German text).
TEST_P(MemoText, DecidesWhenTheRecordsAreAscii) {
    TableBuilder b(MemoStyle::DBase3);
    b.languageDriver(0).field("NAME", 'C', 10).field("NOTIZ", 'M', 10);
    b.record({"Anna", b.memo(GetParam().memo)}).record({"Bert", ""});
    MemoryFileSystem fs;
    b.files().putInto(fs);
    auto t = openOk(fs);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->codePage().declared());
    EXPECT_EQ(*t->value(*t->read(1), 1), Value(Text{GetParam().text})) << t->codePage().name();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoText,
    ::testing::Values(MemoCase{"Utf8", "Autor: G\xC3\xBCnther", "Autor: Günther"},
                      MemoCase{"GermanDos", "Schl\x81ssel zum Lager", "Schlüssel zum Lager"}),
    [](const auto& info) { return std::string(info.param.name); });

// Names in UTF-8 begin far into the table, past any amount of records read from its start.
TEST(TableCodePage, TextFarIntoTheTableIsSampled) {
    TableBuilder b;
    b.languageDriver(0).field("NAME", 'C', 200);
    const std::string arabic = "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF"; // محمد
    for (int n = 1; n <= 5000; ++n)
        b.record({n >= 647 && n % 100 == 47 ? arabic : "Name " + std::to_string(n)});
    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    auto t = openOk(fs);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->codePage().name(), "UTF-8");
    EXPECT_EQ(*t->value(*t->read(647), 0), Value(Text{"محمد"}));
}

// Writes `text` into field `index` of record 1.
Status writeText(MemoryFileSystem& fs, size_t index, const std::string& text) {
    auto t = openOk(fs);
    Record r = std::move(t->read(1)).value();
    Status s = t->setValue(r, index, Text{text});
    return s.ok() ? t->write(r) : s;
}

// After the write the table opens in the page it was read in, and the text reads back.
void expectWriteKeepsTheGuess(MemoryFileSystem& fs, size_t index, const std::string& text) {
    const std::string page = openOk(fs)->codePage().name();
    const Status s = writeText(fs, index, text);
    ASSERT_TRUE(s.ok()) << s.message();
    auto again = openOk(fs);
    EXPECT_EQ(again->codePage().name(), page);
    EXPECT_EQ(*again->value(*again->read(1), index), Value(Text{text}));
}

// The write is refused, says why, and leaves the file as it was.
void expectWriteRefused(MemoryFileSystem& fs, size_t index, const std::string& text) {
    const std::string before = fs.bytes("t.dbf");
    const Status s = writeText(fs, index, text);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.kind(), ErrorKind::InvalidValue);
    EXPECT_NE(s.detail().find("gibt keine Codepage an"), std::string::npos) << s.detail();
    EXPECT_NE(s.detail().find("„" + openOk(fs)->fields()[index].name + "“"), std::string::npos)
        << s.detail();
    EXPECT_EQ(fs.bytes("t.dbf"), before);
}

TEST(TableCodePage, OwnWritesKeepTheGuessOrAreRefused) {
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder()
                        .languageDriver(0)
                        .field("TITEL", 'C', 20)
                        .record({"Anna"})
                        .record({"Bert"})
                        .build());
    expectWriteKeepsTheGuess(fs, 0, "Ärger im Büro");
    // "Œ" is written in CP1252 as a byte that reads as a DOS letter in its word: with nothing
    // else beyond ASCII, the next open would take the table for CP850.
    fs.put("t.dbf",
           TableBuilder().languageDriver(0).field("TITEL", 'C', 20).record({"Anna"}).build());
    expectWriteRefused(fs, 0, "Œuvre, Œil");
    // Plain text over the DOS letters of record 1 would leave "Café" of record 2 to be read
    // as Windows text, and so shown otherwise.
    fs.put("t.dbf", TableBuilder()
                        .languageDriver(0)
                        .field("TITEL", 'C', 20)
                        .record({"M\x81ller Stra\xE1"
                                 "e"})
                        .record({"Caf\xE9"})
                        .build());
    ASSERT_EQ(openOk(fs)->codePage().name(), "CP850");
    expectWriteRefused(fs, 0, "Meier");
}

// Found by the fuzzer: DOS and Windows letters in a table that declares no page; an edit that
// overwrote the Windows ones made the next open read the table as DOS text.
TEST(TableCodePage, FuzzedTableKeepsItsGuessAfterAnEdit) {
    const std::string input = test::fileBytes(
        std::string(VELDRIN_SOURCE_DIR) + "/fuzz/crashes/guessed-code-page-flips-after-edit.in");
    ASSERT_FALSE(input.empty());
    MemoryFileSystem fs;
    fs.put("t.dbf",
           fuzz::decodeInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()).table);
    const size_t notiz = 5; // record 1 holds most of the Windows letters here
    ASSERT_EQ(openOk(fs)->fields()[notiz].name, "NOTIZ");
    expectWriteRefused(fs, notiz, "Ärger31");
    expectWriteKeepsTheGuess(fs, 0, "Ärger1");
}

} // namespace
} // namespace dbf
