// Tables that declare no code page: the guess reads text across the whole table and its memos,
// and the engine's own writes never change it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fuzz/FuzzInput.h"
#include "tests/support/TableBuilder.h"
#include "dbf/ErrorCodes.h"
#include "dbf/Table.h"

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
    const std::string arabic = "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF";  // محمد
    for (int n = 1; n <= 5000; ++n)
        b.record({n >= 647 && n % 100 == 47 ? arabic : "Name " + std::to_string(n)});
    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    auto t = openOk(fs);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->codePage().name(), "UTF-8");
    EXPECT_EQ(*t->value(*t->read(647), 0), Value(Text{"محمد"}));
}

// Writes `text` into field 0 of record 1 and opens the table again.
struct Written {
    Status status;
    std::unique_ptr<Table> again;
};

Written writeAndReopen(MemoryFileSystem& fs, const std::string& text) {
    auto t = openOk(fs);
    Record r = std::move(t->read(1)).value();
    Written w;
    w.status = t->setValue(r, 0, Text{text});
    if (w.status.ok())
        w.status = t->write(r);
    w.again = openOk(fs);
    return w;
}

TEST(TableCodePage, TextBeyondAsciiInAnAsciiTableKeepsTheGuess) {
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder().languageDriver(0).field("NAME", 'C', 20)
                        .record({"Anna"}).record({"Bert"}).build());
    const std::string page = openOk(fs)->codePage().name();
    const Written w = writeAndReopen(fs, "Ärger im Büro");
    ASSERT_TRUE(w.status.ok()) << w.status.message();
    EXPECT_EQ(w.again->codePage().name(), page);
    EXPECT_EQ(*w.again->value(*w.again->read(1), 0), Value(Text{"Ärger im Büro"}));
}

// Found by the fuzzer: DOS text in a table that declares no page, edited with a letter beyond
// ASCII, read in another page after the edit.
TEST(TableCodePage, FuzzedDosTableKeepsItsGuessAfterAnEdit) {
    std::ifstream in(std::string(VELDRIN_SOURCE_DIR) +
                         "/fuzz/crashes/guessed-code-page-flips-after-edit.in",
                     std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(input.empty());
    const fuzz::FuzzInput decoded = fuzz::decodeInput(
        reinterpret_cast<const uint8_t*>(input.data()), input.size());
    MemoryFileSystem fs;
    fs.put("t.dbf", decoded.table);
    const std::string page = openOk(fs)->codePage().name();
    const Written w = writeAndReopen(fs, "Ärger1");
    ASSERT_TRUE(w.status.ok()) << w.status.message();
    EXPECT_EQ(w.again->codePage().name(), page);
    EXPECT_EQ(*w.again->value(*w.again->read(1), 0), Value(Text{"Ärger1"}));
}

// "Œ" is written in CP1252 as a byte that reads as a DOS letter in its word: with nothing else
// beyond ASCII, the next open would take the table for CP850. The write is refused and says
// why.
TEST(TableCodePage, TextThatWouldChangeTheGuessIsRefused) {
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder().languageDriver(0).field("TITEL", 'C', 20)
                        .record({"Anna"}).build());
    const std::string before = fs.bytes("t.dbf");
    auto t = openOk(fs);
    Record r = std::move(t->read(1)).value();
    const Status s = t->setValue(r, 0, Text{"Œuvre, Œil"});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.kind(), ErrorKind::InvalidValue);
    EXPECT_NE(s.detail().find("gibt keine Codepage an"), std::string::npos) << s.detail();
    EXPECT_NE(s.detail().find("„TITEL“"), std::string::npos) << s.detail();
    EXPECT_EQ(r.bytes, t->read(1)->bytes);
    EXPECT_EQ(fs.bytes("t.dbf"), before);
}

}  // namespace
}  // namespace dbf
