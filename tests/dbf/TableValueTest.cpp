// SPDX-License-Identifier: MIT
// Decoding cells: every kind of field, blank and odd contents.
#include <gtest/gtest.h>

#include "dbf/Table.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TestNames.h"

namespace dbf {
namespace {

using test::MemoStyle;
using test::TableBuilder;

// Opens a one-record table built by `b` and decodes field `index`.
Value cell(const TableBuilder& b, size_t index = 0, const std::string& memo = {},
           const std::string& memoName = "t.fpt") {
    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    if (!memo.empty())
        fs.put(memoName, memo);
    auto t = Table::open(fs, "t.dbf");
    EXPECT_TRUE(t.ok()) << t.status().message();
    if (!t.ok())
        return Raw{"<open failed>"};
    auto r = (*t)->read(1);
    EXPECT_TRUE(r.ok());
    auto v = (*t)->value(*r, index);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : Value(Raw{"<value failed>"});
}

struct TextCase {
    char type;
    unsigned length, decimals;
    std::string stored;
    Value expected;
};

// The field and the stored bytes.
std::string describe(const TextCase& c) {
    return c.type + std::to_string(c.length) + "." + std::to_string(c.decimals) + " '" +
           test::Printable(c.stored) + "'";
}
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << describe(c);
}

class StoredText : public ::testing::TestWithParam<TextCase> {};

TEST_P(StoredText, Decodes) {
    const auto& c = GetParam();
    TableBuilder b;
    b.field("F", c.type, c.length, c.decimals).record({c.stored});
    EXPECT_EQ(cell(b), c.expected) << "stored '" << c.stored << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredText,
    ::testing::Values(
        TextCase{'C', 8, 0, "M\xFCller", Value(Text{"M\xC3\xBCller"})}, // cp1252
        TextCase{'C', 8, 0, "", Value(Text{""})},
        // Padding longer than a word, blanks inside, zeros among the padding.
        TextCase{'C', 30, 0,
                 "Hauptstra\xDF"
                 "e 1",
                 Value(Text{"Hauptstra\xC3\x9F"
                            "e 1"})},
        TextCase{'C', 24, 0, "a          b", Value(Text{"a          b"})},
        TextCase{'C', 20, 0, std::string("ab\0 \0 \0\0      \0  \0  ", 20), Value(Text{"ab"})},
        TextCase{'C', 24, 0, std::string(24, ' '), Value(Text{""})},
        TextCase{'N', 20, 1, "                 3.5", Value(Decimal{"3.5"})},
        TextCase{'N', 8, 2, "    3.50", Value(Decimal{"3.50"})},
        TextCase{'N', 6, 0, std::string("12\0\0\0\0", 6), Value(Decimal{"12"})},
        TextCase{'N', 6, 0, "   -.5", Value(Decimal{"-0.5"})},
        TextCase{'N', 6, 0, "  007 ", Value(Decimal{"7"})},
        TextCase{'N', 6, 0, "      ", Value(Null{})},
        // An empty number some writers store as its decimal point, with or without a zero.
        TextCase{'N', 6, 2, "   .  ", Value(Null{})}, TextCase{'N', 6, 2, "  0.  ", Value(Null{})},
        TextCase{'N', 6, 2, "  0.00", Value(Decimal{"0.00"})},
        TextCase{'N', 5, 0, "*****", Value(Null{})},
        // Numbers of exactly a word, as whole ones are mostly stored.
        TextCase{'N', 8, 0, "12345678", Value(Decimal{"12345678"})},
        TextCase{'N', 8, 0, "       0", Value(Decimal{"0"})},
        TextCase{'N', 8, 0, "00000012", Value(Decimal{"12"})},
        TextCase{'N', 8, 0, std::string(5, '\0') + "042", Value(Decimal{"42"})},
        TextCase{'N', 8, 0, std::string(6, '\0') + "-7", Value(Decimal{"-7"})},
        TextCase{'N', 8, 0, "  12 345", Value(Raw{"  12 345"})},
        TextCase{'N', 8, 0, "1234567 ", Value(Decimal{"1234567"})},
        TextCase{'N', 14, 2, "      12345.67", Value(Decimal{"12345.67"})},
        TextCase{'N', 14, 2, "         00.50", Value(Decimal{"0.50"})},
        TextCase{'N', 14, 2, "          .500", Value(Decimal{"0.500"})},
        TextCase{'N', 14, 2, "         1234.", Value(Decimal{"1234"})},
        TextCase{'N', 14, 2, "        12.3.4", Value(Raw{"        12.3.4"})},
        TextCase{'N', 16, 2, "      1234567.89", Value(Decimal{"1234567.89"})},
        TextCase{'N', 10, 1, "x   1234.5", Value(Raw{"x   1234.5"})},
        TextCase{'N', 5, 0, "  12a", Value(Raw{"  12a"})},
        TextCase{'N', 5, 0, "  1,5", Value(Raw{"  1,5"})},
        TextCase{'F', 10, 0, " 1.5E+03  ", Value(Decimal{"1500"})},
        TextCase{'F', 10, 0, "  2.5e-2  ", Value(Decimal{"0.025"})},
        TextCase{'D', 8, 0, "20240229", Value(Date{2024, 2, 29})},
        TextCase{'D', 8, 0, "        ", Value(Null{})},
        TextCase{'D', 8, 0, "00000000", Value(Null{})},
        TextCase{'D', 8, 0, "       0", Value(Null{})},
        TextCase{'D', 8, 0, "20230229", Value(Raw{"20230229"})},
        // Leap years by the century, and months and days out of range.
        TextCase{'D', 8, 0, "20000229", Value(Date{2000, 2, 29})},
        TextCase{'D', 8, 0, "04000229", Value(Date{400, 2, 29})},
        TextCase{'D', 8, 0, "19000229", Value(Raw{"19000229"})},
        TextCase{'D', 8, 0, "21000229", Value(Raw{"21000229"})},
        TextCase{'D', 8, 0, "00010101", Value(Date{1, 1, 1})},
        TextCase{'D', 8, 0, "00000101", Value(Raw{"00000101"})},
        TextCase{'D', 8, 0, "20241231", Value(Date{2024, 12, 31})},
        TextCase{'D', 8, 0, "20241301", Value(Raw{"20241301"})},
        TextCase{'D', 8, 0, "20241701", Value(Raw{"20241701"})},
        TextCase{'D', 8, 0, "20240001", Value(Raw{"20240001"})},
        TextCase{'D', 8, 0, "20240100", Value(Raw{"20240100"})},
        TextCase{'D', 8, 0, "20240431", Value(Raw{"20240431"})},
        TextCase{'L', 1, 0, "T", Value(true)}, TextCase{'L', 1, 0, "y", Value(true)},
        TextCase{'L', 1, 0, "n", Value(false)}, TextCase{'L', 1, 0, "F", Value(false)},
        TextCase{'L', 1, 0, "?", Value(Null{})}, TextCase{'L', 1, 0, " ", Value(Null{})},
        TextCase{'L', 1, 0, "1", Value(Raw{"1"})}, TextCase{'X', 3, 0, "abc", Value(Raw{"abc"})},
        TextCase{'D', 6, 0, "202401", Value(Raw{"202401"})}),
    [](const auto& info) { return test::TestName(info.index, describe(info.param)); });

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    test::putLe32(s, 0, v);
    return s;
}

TEST(VisualFoxProValues, BinaryTypes) {
    TableBuilder b(0x30);
    b.field("I", 'I', 4)
        .field("Y", 'Y', 8)
        .field("B", 'B', 8)
        .field("T", 'T', 8)
        .field("BAD", 'T', 8)
        .record({le32(uint32_t(-2)), le32(123456) + le32(0), std::string("\0\0\0\0\0\0\x04\x40", 8),
                 std::string("\xD2\x8A\x25\x00\x70\x76\xF3\x02", 8),
                 le32(2460370) + le32(90000000)}); // more milliseconds than a day has
    EXPECT_EQ(cell(b, 0), Value(int64_t{-2}));
    EXPECT_EQ(cell(b, 1), Value(Decimal{"12.3456"}));
    EXPECT_EQ(cell(b, 2), Value(2.5));
    EXPECT_EQ(cell(b, 3), Value(DateTime{{2024, 2, 29}, 13, 45, 10, 0}));
    EXPECT_EQ(cell(b, 4), Value(Raw{"d28a2500804a5d05"}));
}

TEST(VisualFoxProValues, NullFlagsFollowTheFieldOrderRule) {
    // Bits: V takes a length bit (0), nullable N takes bit 1, nullable V takes 2 and 3.
    TableBuilder b(0x30);
    b.field("VC", 'V', 6)
        .field("NUM", 'N', 4, 0, 0x02)
        .field("NVC", 'V', 6, 0, 0x02)
        .field("_NullFlags", '0', 1, 0, 0x05)
        .record({std::string("abc\0\0\x03", 6), "  12", "zzzzzz", std::string(1, '\x09')});
    EXPECT_EQ(cell(b, 0), Value(Text{"abc"})) << "length bit set: last byte is the length";
    EXPECT_EQ(cell(b, 1), Value(Decimal{"12"}));
    EXPECT_EQ(cell(b, 2), Value(Null{})) << "bit 3 is the null bit of NVC";

    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    auto t = Table::open(fs, "t.dbf");
    ASSERT_EQ((*t)->fields().size(), 3u) << "_NullFlags is hidden";
    EXPECT_TRUE((*t)->canModify());
}

TEST(VisualFoxProValues, NullFlagsOfTheWrongSizeMakeTheTableReadOnly) {
    TableBuilder b(0x30);
    b.field("N", 'N', 4, 0, 0x02).field("_NullFlags", '0', 2, 0, 0x05).record({"   1", ""});
    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    auto t = Table::open(fs, "t.dbf");
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE((*t)->canModify());
    EXPECT_NE((*t)->readOnlyReason().find("_NullFlags"), std::string::npos);
}

TEST(VisualFoxProValues, MemoPointersAreBinary) {
    std::string fpt = test::emptyFoxProMemo();
    fpt.resize(512, '\0');
    // Block 8 (offset 512): type 1 (text), length 5, "Hallo".
    fpt += std::string("\0\0\0\x01\0\0\0\x05Hallo", 13);
    TableBuilder b(0x30);
    b.field("M", 'M', 4).record({le32(8)});
    EXPECT_EQ(cell(b, 0, fpt), Value(Text{"Hallo"}));
}

TEST(DBase7Values, IntegersAreBigEndianWithTheSignBitFlipped) {
    TableBuilder b(0x04);
    b.field("Name mit Leerzeichen", 'C', 5)
        .field("I", 'I', 4)
        .field("J", 'I', 4)
        .record({"abc", std::string("\x80\0\0\x01", 4), std::string("\x7F\xFF\xFF\xFF", 4)});
    EXPECT_EQ(cell(b, 0), Value(Text{"abc"}));
    EXPECT_EQ(cell(b, 1), Value(int64_t{1}));
    EXPECT_EQ(cell(b, 2), Value(int64_t{-1}));
}

// Eight-byte binary values: what the stored bytes read as, and what writing that value stores.
struct BinaryCase {
    const char* name;
    uint8_t version;
    char type;
    std::string stored;
    Value value;
};

void PrintTo(const BinaryCase& c, std::ostream* os) {
    *os << c.name;
}

class BinaryCell : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryCell, ReadsAndWritesTheStoredBytes) {
    const auto& c = GetParam();
    TableBuilder b(c.version);
    b.field("F", c.type, 8).record({c.stored});
    EXPECT_EQ(cell(b), c.value);

    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    auto t = Table::open(fs, "t.dbf");
    ASSERT_TRUE(t.ok()) << t.status().message();
    Record r = (*t)->blankRecord();
    ASSERT_TRUE((*t)->setValue(r, 0, c.value).ok());
    EXPECT_EQ(r.bytes.substr(1), c.stored);
}

std::string bytes8(const char (&s)[9]) {
    return std::string(s, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryCell,
    ::testing::Values(
        // dBASE 7 timestamps: milliseconds since 0001-01-01 as day 1, a big-endian double
        // without the sign flip of O (two real tables agree).
        BinaryCase{"DBase7Timestamp", 0x04, '@', bytes8("\x42\xCB\x40\x62\xAA\x88\x00\x00"),
                   Value(DateTime{{1900, 1, 1}, 0, 0, 0, 0})},
        BinaryCase{"DBase7TimestampWithTime", 0x04, '@', bytes8("\x42\xCD\x08\x86\x37\xEA\x32\x00"),
                   Value(DateTime{{2024, 2, 29}, 13, 45, 10, 500})},
        // O doubles sort as bytes: positive with the sign bit set, negative all bits flipped,
        // in dBASE 7 and in Visual FoxPro alike (only VFP's B is little-endian).
        BinaryCase{"DBase7Double", 0x04, 'O', bytes8("\xBF\xF0\x00\x00\x00\x00\x00\x00"),
                   Value(1.0)},
        BinaryCase{"DBase7NegativeDouble", 0x04, 'O', bytes8("\x3F\xFB\xFF\xFF\xFF\xFF\xFF\xFF"),
                   Value(-2.5)},
        BinaryCase{"VisualFoxProDouble", 0x30, 'O', bytes8("\xBF\xF0\x00\x00\x00\x00\x00\x00"),
                   Value(1.0)},
        BinaryCase{"VisualFoxProB", 0x30, 'B', bytes8("\x00\x00\x00\x00\x00\x00\x04\x40"),
                   Value(2.5)}),
    [](const auto& info) { return std::string(info.param.name); });

// Pointers of blanks (spaces, zeros) are no memo; a digit at either end is one.
TEST(MemoValues, TextMemoOfDBase3) {
    const std::string memo = test::dbase3Memo({"erstes", "zweites  "});
    const std::pair<std::string, Value> cases[] = {
        {"         2", Value(Text{"zweites"})},
        {"2         ", Value(Text{"zweites"})},
        {std::string(9, '\0') + "1", Value(Text{"erstes"})},
        {"    1     ", Value(Text{"erstes"})},
        {std::string(10, ' '), Value(Null{})},
        {std::string("  \0 \0\0    ", 10), Value(Null{})},
    };
    for (const auto& [pointer, expected] : cases) {
        TableBuilder b(0x83);
        b.field("M", 'M', 10).record({pointer});
        EXPECT_EQ(cell(b, 0, memo, "t.dbt"), expected) << test::Printable(pointer);
    }
}

} // namespace
} // namespace dbf
