// SPDX-License-Identifier: MIT
// The start of a memo, read for showing it: the start of the whole text in every memo layout
// and code page, cut at a character's end, and read without reading the rest.
#include <gtest/gtest.h>

#include "dbf/Table.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TestNames.h"

namespace dbf {
namespace {

using test::MemoStyle;
using test::TableBuilder;

struct StartCase {
    MemoStyle style;
    const char* page;
    std::string sentence; // UTF-8, repeated into a memo of about 100 KB
};

std::string describe(const StartCase& c) {
    const char* style = c.style == MemoStyle::DBase3   ? "dBASE III"
                        : c.style == MemoStyle::DBase4 ? "dBASE IV"
                                                       : "FoxPro";
    return std::string(style) + " " + c.page;
}
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << describe(c);
}

// A one-record table with memo field M in the case's layout, its memo file's reads counted.
struct MemoTable {
    MemoryFileSystem fs;
    std::unique_ptr<Table> table;
    Record record;
    std::string stored;    // the memo as stored, in the table's code page
    uint64_t memoRead = 0; // bytes asked of the memo file since the last reset

    MemoTable(MemoStyle style, const char* page, const std::string& utf8, char type = 'M') {
        auto cp = CodePage::named(page);
        EXPECT_TRUE(cp.ok());
        auto bytes = cp->fromUtf8(utf8);
        EXPECT_TRUE(bytes.ok());
        stored = *bytes;
        TableBuilder b(style);
        b.field("M", type, 10).record({b.memo(stored)});
        auto files = b.files();
        files.putInto(fs);
        fs.setFaultHook([this, memoPath = std::string(files.memoPath())](
                            FileOp op, const std::string& path, uint64_t, size_t& len) {
            if (op == FileOp::Read && path == memoPath)
                memoRead += len;
            return Status();
        });
        auto t = Table::open(fs, "t.dbf", {.codePage = page});
        EXPECT_TRUE(t.ok()) << t.status().message();
        table = std::move(t).value();
        record = *table->read(1);
    }
};

class MemoStart : public ::testing::TestWithParam<StartCase> {};

// Cut after each byte of a few characters, so that some cuts split one.
TEST_P(MemoStart, IsTheStartOfTheWholeTextAndReadsOnlyIt) {
    const StartCase& c = GetParam();
    std::string utf8;
    while (utf8.size() < 100'000)
        utf8 += c.sentence;
    MemoTable m(c.style, c.page, utf8);
    auto whole = m.table->value(m.record, 0);
    ASSERT_TRUE(whole.ok());
    const std::string& wholeText = std::get<Text>(*whole).utf8;
    const auto cp = CodePage::named(c.page);
    for (size_t limit = 2000; limit < 2008; ++limit) {
        m.memoRead = 0;
        auto start = m.table->memoStart(m.record, 0, limit);
        ASSERT_TRUE(start.ok()) << start.status().message();
        const std::string& text = std::get<Text>(*start).utf8;
        EXPECT_EQ(wholeText.substr(0, text.size()), text) << "limit " << limit;
        // All of the bytes read but a character split at the cut.
        EXPECT_GT(cp->fromUtf8(text)->size() + 4, limit) << "limit " << limit;
        EXPECT_LE(m.memoRead, 8192u) << "limit " << limit;
    }
}

INSTANTIATE_TEST_SUITE_P(KindsAndPages, MemoStart,
                         ::testing::Values(StartCase{MemoStyle::DBase3, "CP1252",
                                                     "Gr\xC3\xBC\xC3\x9F"
                                                     "e aus K\xC3\xB6ln. "},
                                           StartCase{MemoStyle::DBase4, "CP850",
                                                     "\xC3\x84rger \xC3\xBC"
                                                     "ber Stra\xC3\x9F"
                                                     "en. "},
                                           StartCase{MemoStyle::FoxPro, "CP1252",
                                                     "\xE2\x82\xAC und \xC3\xA9t\xC3\xA9. "},
                                           StartCase{MemoStyle::DBase3, "CP932",
                                                     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"
                                                     "a"},
                                           StartCase{MemoStyle::DBase4, "CP936",
                                                     "\xE4\xB8\xAD\xE6\x96\x87"
                                                     "b"},
                                           StartCase{MemoStyle::FoxPro, "CP950",
                                                     "\xE4\xB8\xAD\xE6\x96\x87"
                                                     "c"},
                                           StartCase{MemoStyle::DBase3, "UTF-8",
                                                     "\xE6\x97\xA5\xC3\xBC\xF0\x9F\x98\x80"
                                                     "d"},
                                           StartCase{MemoStyle::FoxPro, "UTF-8",
                                                     "\xE6\x97\xA5\xC3\xBC\xF0\x9F\x98\x80"
                                                     "e"}),
                         [](const auto& info) { return test::TestName(describe(info.param)); });

// What is no longer than the limit comes whole, as value() has it: trailing blanks dropped,
// nothing cut off.
TEST(MemoStart, ShortMemoIsTheWholeValue) {
    MemoTable m(MemoStyle::DBase3, "CP1252", "kurz \xC3\xA4   ");
    EXPECT_EQ(*m.table->memoStart(m.record, 0, 2048), *m.table->value(m.record, 0));
}

// Binary memos bring their first bytes, even where one is longer than value() brings: its
// stated length may be anything, and the start is all that is shown.
TEST(MemoStart, BinaryAndOverlongMemosBringTheirFirstBytes) {
    MemoTable binary(MemoStyle::FoxPro, "CP1252", std::string(5000, 'x') + "y", 'G');
    EXPECT_EQ(*binary.table->memoStart(binary.record, 0, 9), Value(Binary{"xxxxxxxxx"}));

    MemoTable overlong(MemoStyle::FoxPro, "CP1252", "Anfang eines langen Memos");
    std::string memo = overlong.fs.bytes("t.fpt");
    test::putBe32(memo, 512 + 4, uint32_t{20} << 20); // the first memo's length
    overlong.fs.put("t.fpt", memo);
    const auto whole = overlong.table->value(overlong.record, 0);
    ASSERT_TRUE(std::holds_alternative<Raw>(*whole));
    EXPECT_TRUE(std::get<Raw>(*whole).longerMemo);
    EXPECT_EQ(*overlong.table->memoStart(overlong.record, 0, 6), Value(Text{"Anfang"}));
}

TEST(MemoStart, FieldThatIsNoMemoIsRefused) {
    TableBuilder b;
    b.field("C", 'C', 5).record({"abc"});
    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    auto t = Table::open(fs, "t.dbf");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ((*t)->memoStart(*(*t)->read(1), 0, 100).status().kind(), ErrorKind::NotSupported);
}

} // namespace
} // namespace dbf
