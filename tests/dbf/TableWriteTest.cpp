// SPDX-License-Identifier: MIT
// Writing: only the edited bytes change, values that do not fit are refused with a German
// detail naming the field, failed writes leave the file as it was, locks conflict.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "dbf/ErrorCodes.h"
#include "dbf/Table.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace dbf {
namespace {

using test::TableBuilder;

// Each record is 26 bytes: the deletion flag at 0, NAME at 1, BETRAG at 9, DATUM at 17 and OK at
// 25. Tests below slice records at these offsets and count on three records with the second one
// deleted, so a change here shifts their expected values. The default year byte 126 stands for
// 2026, counted from 1900.
TableBuilder people(uint8_t year = 126) {
    TableBuilder b;
    b.yearByte(year)
        .field("NAME", 'C', 8)
        .field("BETRAG", 'N', 8, 2)
        .field("DATUM", 'D', 8)
        .field("OK", 'L', 1)
        .record({"Anna", "    1.50", "20240101", "T"})
        .record({"Bert", "    2.00", "20240102", "F"}, true)
        .record({"Cora", "    3.25", "20240103", "?"});
    return b;
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. A failed open is
// therefore recorded as a failure and the caller gets a null pointer.
std::unique_ptr<Table> openOk(FileSystem& fs, const std::string& path = "t.dbf") {
    auto t = Table::open(fs, path);
    EXPECT_TRUE(t.ok()) << t.status().message();
    return t.ok() ? std::move(t).value() : nullptr;
}

// Offsets where two byte strings differ (and the tail of the longer one).
std::vector<size_t> changedOffsets(const std::string& a, const std::string& b) {
    std::vector<size_t> out;
    // Running to the longer length makes a grown tail count as changed: "abc" against "abXY" gives
    // 2 and 3. The two size checks come first so that neither string is indexed past its end.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            out.push_back(i);
    return out;
}

// Each range is a start and a length, not a start and an end, so {1, 3} covers bytes 1 to 3. An
// empty offset list passes, which means this shows that nothing else changed but not that
// something did; callers check the new bytes separately.
bool within(const std::vector<size_t>& offsets, std::vector<std::pair<size_t, size_t>> ranges) {
    for (size_t o : offsets) {
        bool inside = false;
        for (auto [start, len] : ranges)
            inside = inside || (o >= start && o < start + len);
        if (!inside)
            return false;
    }
    return true;
}

// tm_year already counts from 1900, so 2026 gives 126 and can be compared with the header's year
// byte without conversion.
int todayYearSince1900() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year;
}

TEST(TableWrite, EditChangesOnlyTheRecordAndTheDate) {
    TableBuilder b = people();
    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    const std::string before = fs.bytes("t.dbf");
    auto t = openOk(fs);
    auto r = t->read(3);
    ASSERT_TRUE(t->setValue(*r, 0, Text{"Dora"}).ok());
    ASSERT_TRUE(t->write(*r).ok());
    const std::string after = fs.bytes("t.dbf");
    // Record numbers start at 1, so record 3 lies two record lengths behind the header.
    const size_t rec3 = b.headerLength() + 2 * b.recordLength();
    auto changed = changedOffsets(before, after);
    // Bytes 1 to 3 hold the date as year, month and day. The record count from byte 4 on is left
    // out of the allowed ranges, so an edit that touched it would fail here.
    EXPECT_TRUE(within(changed, {{1, 3}, {rec3, b.recordLength()}}));
    // The blank deletion flag comes first, then NAME padded to its eight bytes.
    EXPECT_EQ(after.substr(rec3, 9), " Dora    ");
    EXPECT_EQ(static_cast<uint8_t>(after[1]), todayYearSince1900()) << "years since 1900 kept";
    EXPECT_EQ(after[b.headerLength() + b.recordLength()], '*') << "others' deletions stay";
}

TEST(TableWrite, TwoDigitYearConventionIsKept) {
    MemoryFileSystem fs;
    // The table starts with 26 instead of 126 for the same year, and a write has to stay with that
    // form: in 2026 it stores 126 % 100 = 26.
    fs.put("t.dbf", people(26).build());
    auto t = openOk(fs);
    auto r = t->read(1);
    ASSERT_TRUE(t->write(*r).ok());
    EXPECT_EQ(static_cast<uint8_t>(fs.bytes("t.dbf")[1]), todayYearSince1900() % 100);
}

TEST(TableWrite, AppendAddsRecordCountDateAndEndMarker) {
    TableBuilder b = people();
    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    const std::string before = fs.bytes("t.dbf");
    auto t = openOk(fs);
    Record r = t->blankRecord();
    ASSERT_TRUE(t->setValue(r, 0, Text{"Emil"}).ok());
    ASSERT_TRUE(t->setValue(r, 1, Decimal{"-4.5"}).ok());
    ASSERT_TRUE(t->append(r).ok());
    EXPECT_EQ(r.number, 4u);
    EXPECT_EQ(t->recordCount(), 4u);
    const std::string after = fs.bytes("t.dbf");
    const size_t rec4 = b.headerLength() + 3 * b.recordLength();
    // Growth by exactly one record means the old end marker was overwritten and written again
    // behind the new record, not left in between.
    ASSERT_EQ(after.size(), before.size() + b.recordLength());
    // Bytes 1 to 7 are the date and the four-byte record count. The second range starts where the
    // old end marker stood and is one byte longer than a record to take in the new marker.
    EXPECT_TRUE(within(changedOffsets(before, after), {{1, 7}, {rec4, b.recordLength() + 1}}));
    // Flag, NAME padded to eight, then -4.5 brought to two decimals and right-aligned in eight: 1
    // + 8 + 8 = 17 bytes.
    EXPECT_EQ(after.substr(rec4, 17), " Emil       -4.50");
    EXPECT_EQ(after.back(), '\x1A');
    // Byte 4 is the lowest byte of the little-endian count, so it alone shows a count this small.
    EXPECT_EQ(after[4], 4);
}

TEST(TableWrite, AppendAddsNoEndMarkerWhereTheFileHadNone) {
    TableBuilder b = people();
    b.endMarker(false);
    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    ASSERT_TRUE(t->append(r).ok());
    // Four records end exactly at the file's end; a marker would make the file one byte longer.
    EXPECT_EQ(fs.bytes("t.dbf").size(), b.headerLength() + 4 * b.recordLength());
}

TEST(TableWrite, MarkDeletedChangesOnlyTheFlag) {
    TableBuilder b = people();
    MemoryFileSystem fs;
    fs.put("t.dbf", b.build());
    const std::string before = fs.bytes("t.dbf");
    auto t = openOk(fs);
    ASSERT_TRUE(t->markDeleted(1).ok());
    auto changed = changedOffsets(before, fs.bytes("t.dbf"));
    // The flag is the first byte of record 1, which starts right after the header. Comparing the
    // whole list, not just a range, also shows that the header's date stays as it was.
    ASSERT_EQ(changed, std::vector<size_t>{b.headerLength()});
    EXPECT_TRUE(t->read(1)->deleted());
    // Record 1 was marked just now, record 2 came deleted from people(), and record 3 is still
    // live.
    EXPECT_EQ(*t->deletionFlags(1, 3), "**" + std::string(1, ' '));
}

// A number past the end writes nothing (the end marker and the file's length stay); a flush
// that fails puts the old flag back.
TEST(TableWrite, MarkDeletedPastTheEndOrFailedLeavesTheFile) {
    MemoryFileSystem fs;
    fs.put("t.dbf", people().build());
    const std::string before = fs.bytes("t.dbf");
    auto t = openOk(fs);
    // Record 4 would start on the end marker's byte, which still lies inside the file, so a check
    // against the file's size alone would let it through.
    EXPECT_EQ(t->markDeleted(4).kind(), ErrorKind::Corrupt);
    EXPECT_EQ(fs.bytes("t.dbf"), before);

    // Syncs fail as long as the hook is set, but writes go through, including the one that puts
    // the old flag back.
    fs.setFaultHook([](FileOp op, const std::string&, uint64_t, size_t&) {
        return op == FileOp::Sync
                   ? Status::error(ErrorKind::IoError, code::DiskFull, "t.dbf", "voll")
                   : Status{};
    });
    EXPECT_FALSE(t->markDeleted(1).ok());
    fs.setFaultHook(nullptr);
    EXPECT_EQ(fs.bytes("t.dbf"), before);
}

TEST(TableWrite, EncodesAsTheDialectStores) {
    MemoryFileSystem fs;
    fs.put("t.dbf", people().build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    ASSERT_TRUE(t->setValue(r, 1, 3.5).ok());
    ASSERT_TRUE(t->setValue(r, 2, Date{2024, 2, 29}).ok());
    ASSERT_TRUE(t->setValue(r, 3, true).ok());
    // Offset 9 skips the flag and NAME, so the text is BETRAG, DATUM and OK run together: 8 + 8 +
    // 1 bytes.
    EXPECT_EQ(r.bytes.substr(9), "    3.5020240229T");
    // A whole number still gets the field's two decimals, so -7 is stored as -7.00.
    ASSERT_TRUE(t->setValue(r, 1, int64_t{-7}).ok());
    ASSERT_TRUE(t->setValue(r, 2, Null{}).ok());
    ASSERT_TRUE(t->setValue(r, 3, Null{}).ok());
    // A null date or logical is stored as blanks, here eight and one behind the number.
    EXPECT_EQ(r.bytes.substr(9), "   -7.00         ");
    EXPECT_EQ(*t->value(r, 1), Value(Decimal{"-7.00"}));
}

TEST(TableWrite, VisualFoxProNullsAndVarchar) {
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder(0x30)
                        .field("V", 'V', 6, 0, 0x02)
                        .field("I", 'I', 4)
                        .field("_NullFlags", '0', 1, 0, 0x05)
                        .build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    EXPECT_EQ(*t->value(r, 0), Value(Null{})) << "new records start null";
    // The field's last byte holds the length, 0 here, behind five blanks. The explicit size 6 is
    // needed because a plain literal would end at the zero byte.
    EXPECT_EQ(r.bytes.substr(1, 6), std::string("     \0", 6));
    ASSERT_TRUE(t->setValue(r, 0, Text{"abc"}).ok());
    // The integer is stored in two's complement with the lowest byte first, so -2 becomes FE FF FF
    // FF.
    ASSERT_TRUE(t->setValue(r, 1, int64_t{-2}).ok());
    // Padded with blanks, the length in the last byte, as Visual FoxPro's own files are.
    EXPECT_EQ(r.bytes.substr(1, 10), std::string("abc  \x03\xFE\xFF\xFF\xFF", 10));
    // Byte 11 is _NullFlags, after the flag, six bytes of V and four of I. Setting a text shorter
    // than the field must both set the length bit and clear the null bit the blank record started
    // with.
    EXPECT_EQ(r.bytes[11], '\x01') << "length bit set, null bit clear";
    ASSERT_TRUE(t->append(r).ok());
    auto back = t->read(1);
    EXPECT_EQ(*t->value(*back, 0), Value(Text{"abc"}));
    EXPECT_EQ(*t->value(*back, 1), Value(int64_t{-2}));
}

// The program runs in the user's locale, whose decimal point may be a comma.
TEST(TableWrite, DoublesAreWrittenTheSameInAGermanLocale) {
    const test::TempDir folder;
    // The locale is compiled into the temporary folder, so the test does not depend on a German
    // locale being installed.
    const std::string made =
        "localedef -i de_DE -f UTF-8 " + folder.file("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot make a German locale here";
    // LOCPATH tells glibc where to look for locales, so it has to be set before setlocale is
    // called.
    setenv("LOCPATH", folder.path().c_str(), 1);
    // The outcome is kept and asserted further down, since an assertion that failed here would
    // return with the locale settings still changed for later tests.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder(0x30).field("B", 'B', 8).build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    // This has to run while the comma is the decimal point. Parsing that follows the locale would
    // stop at the dot and store -12 instead of -12.75.
    const Status s = t->setValue(r, 0, Decimal{"-12.75"});
    // The process-wide settings are put back before the first assertion that could leave the test.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    ASSERT_TRUE(german);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(*t->value(r, 0), Value(-12.75));
}

TEST(TableWrite, DBase7IntegersSortAsBytes) {
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder(0x04).field("I", 'I', 4).build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    ASSERT_TRUE(t->setValue(r, 0, int64_t{1}).ok());
    // The bytes are stored highest first with the sign bit flipped, so 1 becomes 80 00 00 01 and
    // -1, FF FF FF FF, becomes 7F FF FF FF. A plain byte comparison then puts -1 before 1.
    EXPECT_EQ(r.bytes.substr(1), std::string("\x80\0\0\x01", 4));
    ASSERT_TRUE(t->setValue(r, 0, int64_t{-1}).ok());
    EXPECT_EQ(r.bytes.substr(1), "\x7F\xFF\xFF\xFF");
}

TEST(TableWrite, RefreshNoticesAChangedStructure) {
    MemoryFileSystem fs;
    fs.put("t.dbf", people().build());
    auto t = openOk(fs);
    // The file is replaced under the open table, whose field list still comes from the old header.
    fs.put("t.dbf", TableBuilder().field("OTHER", 'C', 3).build());
    Status s = t->refresh();
    EXPECT_EQ(s.kind(), ErrorKind::Corrupt);
    EXPECT_NE(s.detail().find("Struktur der Tabelle"), std::string::npos);
}

TEST(TableWrite, CurrencyKeepsToItsRange) {
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder(0x30).field("Y", 'Y', 8).build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    // Currency is a 64-bit integer counting ten-thousandths, so this value is stored as
    // -9223372036854775807, close to the lower limit.
    ASSERT_TRUE(t->setValue(r, 0, Decimal{"-922337203685477.5807"}).ok());
    EXPECT_EQ(*t->value(r, 0), Value(Decimal{"-922337203685477.5807"}));
    // Scaled by 10000 this is 9223372036854775808, one more than a signed 64-bit integer can hold.
    EXPECT_EQ(t->setValue(r, 0, Decimal{"922337203685477.5808"}).code(), code::BadNumber);
    // A fifth decimal would be a tenth of the smallest unit; it is refused, not rounded to zero.
    EXPECT_EQ(t->setValue(r, 0, Decimal{"0.00001"}).code(), code::BadNumber);
}

TEST(TableWrite, VisualFoxProAutoIncrementIsAssignedOnAppend) {
    TableBuilder b(0x31);
    b.field("ID", 'I', 4, 0, 0x0C).field("NAME", 'C', 4);
    std::string bytes = b.build();
    // The first field descriptor follows the 32-byte start of the header, and the counter sits 19
    // bytes into it: four bytes for the next value, then one for the step.
    const size_t counter = 32 + 19;
    bytes.replace(counter, 5, std::string("\x05\0\0\0\x02", 5)); // next 5, step 2
    MemoryFileSystem fs;
    fs.put("t.dbf", bytes);
    auto mine = openOk(fs);
    auto theirs = openOk(fs);
    ASSERT_TRUE(mine->canModify()) << mine->readOnlyReason();
    Record r = mine->blankRecord();
    // The table hands out this value itself, so a caller's own number is refused even before the
    // append.
    EXPECT_EQ(mine->setValue(r, 0, int64_t{99}).code(), code::UnsupportedFeature);

    fs.setFaultHook([](FileOp op, const std::string&, uint64_t, size_t&) {
        return op == FileOp::Sync ? Status::error(ErrorKind::IoError, code::IoError, "t.dbf", "x")
                                  : Status{};
    });
    EXPECT_FALSE(mine->append(r).ok());
    fs.setFaultHook(nullptr);
    // The whole file is compared, so the new record, the record count and the date must be undone
    // along with the counter.
    EXPECT_EQ(fs.bytes("t.dbf"), bytes) << "a failed append leaves the counter as it was";

    ASSERT_TRUE(mine->append(r).ok());
    // This table was opened while the counter still stood at 5. Without reading it again, the
    // append would hand out 5 a second time instead of 7.
    Record other = theirs->blankRecord();
    ASSERT_TRUE(theirs->append(other).ok()) << "counter re-read under the header lock";
    EXPECT_EQ(*mine->value(r, 0), Value(int64_t{5}));
    EXPECT_EQ(*theirs->value(other, 0), Value(int64_t{7}));
    const std::string after = fs.bytes("t.dbf");
    // Two appends move the next value from 5 over 7 to 9, and the step stays 2.
    EXPECT_EQ(after.substr(counter, 5), std::string("\x09\0\0\0\x02", 5));
    auto changed = changedOffsets(bytes, after);
    // Allowed are the date and record count, the counter's four bytes without the step, and two
    // new records with the end marker behind them.
    EXPECT_TRUE(
        within(changed, {{1, 7}, {counter, 4}, {b.headerLength(), 2 * b.recordLength() + 1}}));
}

TEST(TableWrite, AutoIncrementFlagOnAnythingButAnIntegerIsIgnored) {
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder(0x30).field("OK", 'L', 1, 0, 0x08).field("C", 'C', 3).build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    ASSERT_TRUE(t->setValue(r, 0, true).ok());
    ASSERT_TRUE(t->setValue(r, 1, Text{"abc"}).ok());
    ASSERT_TRUE(t->append(r).ok());
    // The flagged logical field keeps the T that was set; a counter written over it would show up
    // here.
    EXPECT_EQ(t->read(1)->bytes, " Tabc");
}

TEST(TableWrite, MemoIsWrittenBeforeItsRecord) {
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder(0x83)
                        .field("NAME", 'C', 4)
                        .field("NOTIZ", 'M', 10)
                        .record({"Anna", ""})
                        .build());
    fs.put("t.dbt", test::dbase3Memo({}));
    auto t = openOk(fs);
    auto r = t->read(1);
    ASSERT_TRUE(t->setValue(*r, 1, Text{"Grüße aus Köln"}).ok());
    EXPECT_EQ(*t->value(*r, 1), Value(Text{"Grüße aus Köln"})) << "staged value is shown";
    std::vector<std::pair<std::string, uint64_t>> writes;
    // The hook lets all operations succeed and only notes writes and syncs in their order, with
    // the file and offset of each.
    fs.setFaultHook([&](FileOp op, const std::string& path, uint64_t offset, size_t&) {
        if (op == FileOp::Write || op == FileOp::Sync)
            writes.emplace_back(path + (op == FileOp::Sync ? " sync" : ""), offset);
        return Status{};
    });
    ASSERT_TRUE(t->write(*r).ok());
    fs.setFaultHook(nullptr);
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes.front().first, "t.dbt") << "memo blocks first";
    // Counting from the back leaves open how many operations the memo takes. Offset 97 is the
    // first record: 32 bytes, two descriptors of 32 and a terminator. With the memo stored first,
    // a failure in between cannot leave the record pointing at a block that was not written.
    EXPECT_EQ(writes[writes.size() - 3], std::make_pair(std::string("t.dbf"), uint64_t{97}))
        << "then the record";
    EXPECT_EQ(writes[writes.size() - 2], std::make_pair(std::string("t.dbf"), uint64_t{1}))
        << "then the header";
    EXPECT_EQ(writes.back().first, "t.dbf sync");
    // NOTIZ starts after the flag and the four bytes of NAME and holds the memo's block number as
    // right-aligned text. Block 0 is the memo file's header, so the first memo gets block 1.
    EXPECT_EQ(fs.bytes("t.dbf").substr(97 + 5, 10), "         1");
    // A second table has no staged value, so the text it returns must come from the files.
    auto reopened = openOk(fs);
    EXPECT_EQ(*reopened->value(*reopened->read(1), 1), Value(Text{"Grüße aus Köln"}));
    // The literal is split because the e after \xDF would otherwise be read as another hex digit.
    EXPECT_NE(fs.bytes("t.dbt").find("Gr\xFC\xDF"
                                     "e aus K\xF6ln"),
              std::string::npos)
        << "stored in the table's code page";

    auto again = reopened->read(1);
    const size_t memoSize = fs.bytes("t.dbt").size();
    ASSERT_TRUE(reopened->setValue(*again, 1, Text{""}).ok());
    ASSERT_TRUE(reopened->write(*again).ok());
    EXPECT_EQ(fs.bytes("t.dbf").substr(97 + 5, 10), std::string(10, ' ')) << "empty: no memo";
    // Clearing a memo blanks the reference in the record; no block is added to the memo file and
    // none is cut off.
    EXPECT_EQ(fs.bytes("t.dbt").size(), memoSize);
}

// One value that must be refused. The field is an index into the table built in the test below, so
// reordering that table's fields breaks the cases, and the detail is compared as a whole, not
// searched for a phrase.
struct Misfit {
    const char* name;
    size_t field;
    Value value;
    int code;
    const char* detail;
};

void PrintTo(const Misfit& c, std::ostream* os) {
    *os << c.name;
}

class ValueThatDoesNotFit : public ::testing::TestWithParam<Misfit> {};

TEST_P(ValueThatDoesNotFit, IsRefusedNamingTheField) {
    MemoryFileSystem fs;
    // ZIFFER and ZEHNTEL have one digit and one decimal place so that the singular wording of the
    // messages is covered too.
    fs.put("t.dbf", TableBuilder()
                        .languageDriver(0x01) // cp437: no euro sign
                        .field("NAME", 'C', 5)
                        .field("MENGE", 'N', 5)
                        .field("PREIS", 'N', 8, 2)
                        .field("TAG", 'D', 8)
                        .field("OK", 'L', 1)
                        .field("ZIFFER", 'N', 1)
                        .field("ZEHNTEL", 'N', 4, 1)
                        .build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    const std::string before = r.bytes;
    Status s = t->setValue(r, GetParam().field, GetParam().value);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.kind(), ErrorKind::InvalidValue);
    EXPECT_EQ(s.code(), GetParam().code);
    EXPECT_EQ(s.detail(), GetParam().detail);
    EXPECT_EQ(r.bytes, before) << "record unchanged";
}

// The name of each case becomes part of the test's name, so it has to be unique and made of
// letters and digits. The values miss narrowly where they can: 123456 has one digit too many for
// MENGE, 3.456 one decimal too many for PREIS, and 29 February does not exist in 2023.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueThatDoesNotFit,
    ::testing::Values(
        Misfit{"TextTooLong", 0, Text{"Anneliese"}, code::ValueTooLong,
               "Feld „NAME“: Der Text ist 9 Zeichen lang, das Feld fasst 5 Zeichen"},
        Misfit{"CharacterNotInCodePage", 0, Text{"5 €"}, code::BadCharacter,
               "Feld „NAME“: Das Zeichen „€“ ist in der Codepage CP437 nicht darstellbar"},
        Misfit{"TooManyDigits", 1, int64_t{123456}, code::BadNumber,
               "Die Zahl passt nicht in das Feld „MENGE“ (höchstens 5 Stellen)"},
        Misfit{"TooManyDecimals", 2, Decimal{"3.456"}, code::BadNumber,
               "Das Feld „PREIS“ hat nur 2 Nachkommastellen"},
        Misfit{"TooManyDigitsForOne", 5, int64_t{12}, code::BadNumber,
               "Die Zahl passt nicht in das Feld „ZIFFER“ (höchstens 1 Stelle)"},
        Misfit{"MoreThanOneDecimal", 6, Decimal{"1.25"}, code::BadNumber,
               "Das Feld „ZEHNTEL“ hat nur 1 Nachkommastelle"},
        Misfit{"DecimalsInAWholeNumber", 1, Decimal{"1.5"}, code::BadNumber,
               "Das Feld „MENGE“ hat keine Nachkommastellen"},
        Misfit{"NotANumber", 1, Text{"zwölf"}, code::BadNumber,
               "Der Wert für das Feld „MENGE“ ist keine Zahl"},
        Misfit{"NoSuchDay", 3, Date{2023, 2, 29}, code::BadDate,
               "Der Wert für das Feld „TAG“ ist kein gültiges Datum"},
        Misfit{"WrongKind", 4, Text{"ja"}, code::BadValue,
               "Der Wert passt nicht zum Typ des Feldes „OK“"},
        Misfit{"UnreadableValue", 0, Raw{"x"}, code::BadValue,
               "Der Wert passt nicht zum Typ des Feldes „NAME“"}),
    [](const auto& info) { return std::string(info.param.name); });

// A field holds bytes: where a character may take several, the message counts bytes.
TEST(TableWrite, TextTooLongCountsBytesInAMultiByteCodePage) {
    // In UTF-8 the four umlauts and sharp s of the first text take two bytes each, so 20
    // characters become 24 bytes. The three characters in CP932 take two each, which makes 6.
    // CP850 uses one byte per character, so there the message may speak of characters.
    struct Case {
        const char* cpg;
        uint32_t length;
        const char* text;
        const char* detail;
    } cases[] = {
        {"UTF-8", 20, "Grüße aus Köln-Süd!!", // 20 characters
         "Feld „NAME“: Der Text ist 24 Bytes lang, das Feld fasst 20 Bytes"},
        {"UTF-8", 1, "ä", "Feld „NAME“: Der Text ist 2 Bytes lang, das Feld fasst 1 Byte"},
        {"CP932", 4, "日本語", "Feld „NAME“: Der Text ist 6 Bytes lang, das Feld fasst 4 Bytes"},
        {"CP850", 4, "Grüße", "Feld „NAME“: Der Text ist 5 Zeichen lang, das Feld fasst 4 Zeichen"},
    };
    for (const Case& c : cases) {
        MemoryFileSystem fs;
        fs.put("t.dbf", TableBuilder().field("NAME", 'C', c.length).build());
        // The code page comes from this file beside the table, so it has to exist before the table
        // is opened.
        fs.put("t.cpg", c.cpg);
        auto t = openOk(fs);
        Record r = t->blankRecord();
        Status s = t->setValue(r, 0, Text{c.text});
        EXPECT_EQ(s.code(), code::ValueTooLong) << c.cpg << " " << c.text;
        EXPECT_EQ(s.detail(), c.detail) << c.cpg << " " << c.text;
    }
}

TEST(TableWrite, TextFitsByItsLengthInTheTablesCodePage) {
    MemoryFileSystem fs;
    fs.put("t.dbf", TableBuilder().languageDriver(0x01).field("NAME", 'C', 4).build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    EXPECT_TRUE(t->setValue(r, 0, Text{"Grüß"}).ok()) << "4 bytes in cp437, 6 in UTF-8";
    // The four bytes fill the field exactly, with no padding behind them.
    EXPECT_EQ(r.bytes.substr(1), "Gr\x81\xE1");
}

TEST(TableWrite, ExactValuesWithSurplusZerosFit) {
    MemoryFileSystem fs;
    fs.put("t.dbf", people().build());
    auto t = openOk(fs);
    Record r = t->blankRecord();
    // Dropping the third decimal loses nothing because it is zero, and 12345.00 then fills all
    // eight places. A digit other than zero there would be refused, as 3.456 is above.
    ASSERT_TRUE(t->setValue(r, 1, Decimal{"12345.000"}).ok());
    EXPECT_EQ(r.bytes.substr(9, 8), "12345.00");
    EXPECT_FALSE(t->setValue(r, 1, Decimal{"123456"}).ok()) << "123456.00 needs 9 places";
}

// Anything but Write is called Sync, which holds for the two operations FailedWrite is run with.
const char* name(FileOp op) {
    return op == FileOp::Write ? "Write" : "Sync";
}

} // namespace

// gtest looks for the printer of an engine type in the engine's namespace.
void PrintTo(FileOp op, std::ostream* os) {
    *os << name(op);
}

namespace {

// A write that fails part-way leaves the file as it was.
class FailedWrite : public ::testing::TestWithParam<FileOp> {};

TEST_P(FailedWrite, LeavesTheFileAsItWas) {
    for (bool appending : {false, true}) {
        MemoryFileSystem fs;
        fs.put("t.dbf", people().build());
        const std::string before = fs.bytes("t.dbf");
        auto t = openOk(fs);
        const FileOp failing = GetParam();
        // Just one operation fails, so the writes and syncs that undo the damage afterwards can
        // succeed.
        bool armed = true;
        // The length is passed by reference: halving it lets the first half of the bytes reach the
        // file before the error, so a 26-byte write leaves 13 behind. Writes below offset 32 are
        // let through because they go to the header.
        fs.setFaultHook([&](FileOp op, const std::string&, uint64_t offset, size_t& len) {
            // Fail the first matching operation (for writes: the record's, after half of it).
            if (!armed || op != failing || (op == FileOp::Write && offset < 32))
                return Status{};
            armed = false;
            if (op == FileOp::Write)
                len /= 2;
            return Status::error(ErrorKind::IoError, code::DiskFull, "t.dbf", "voll");
        });
        Record r = appending ? t->blankRecord() : *t->read(2);
        ASSERT_TRUE(t->setValue(r, 0, Text{"Neu"}).ok());
        Status s = appending ? t->append(r) : t->write(r);
        EXPECT_FALSE(s.ok());
        fs.setFaultHook(nullptr);
        EXPECT_EQ(fs.bytes("t.dbf"), before) << (appending ? "append" : "write");
        // After a failed append the count held in memory must also be back at three, not just the
        // file.
        EXPECT_EQ(t->recordCount(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWrite, ::testing::Values(FileOp::Write, FileOp::Sync),
                         [](const auto& info) { return std::string(name(info.param)); });

// The people table opened twice, as two programs have it open.
struct OpenedTwice {
    MemoryFileSystem fs; // first: the tables' files live in it
    // Both tables work on the same file system, which is what lets their locks conflict. They are
    // destroyed before it because members go in reverse order.
    std::unique_ptr<Table> mine, theirs;
    OpenedTwice() {
        fs.put("t.dbf", people().build());
        mine = openOk(fs);
        theirs = openOk(fs);
    }
};

TEST(TableLocks, RecordLockedElsewhereIsRefusedAtOnce) {
    OpenedTwice two;
    auto& mine = two.mine;
    auto& theirs = two.theirs;
    auto held = theirs->lock(2);
    ASSERT_TRUE(held.ok());

    auto attempt = mine->lock(2);
    ASSERT_FALSE(attempt.ok());
    EXPECT_EQ(attempt.status().kind(), ErrorKind::Locked);
    EXPECT_EQ(attempt.status().detail(), "Der Datensatz 2 ist von einem anderen Programm gesperrt");
    auto r = mine->read(2);
    // Writing and deleting take the record's lock themselves, so they are refused although no lock
    // was asked for here.
    EXPECT_EQ(mine->write(*r).kind(), ErrorKind::Locked);
    EXPECT_EQ(mine->markDeleted(2).kind(), ErrorKind::Locked);
    EXPECT_TRUE(mine->lock(3).ok()) << "other records stay free";

    held->release();
    EXPECT_TRUE(mine->lock(2).ok());
}

TEST(TableLocks, WritingKeepsTheEditorsOwnLock) {
    OpenedTwice two;
    auto& mine = two.mine;
    auto& theirs = two.theirs;
    auto held = mine->lock(1);
    ASSERT_TRUE(held.ok());
    auto r = mine->read(1);
    ASSERT_TRUE(mine->write(*r).ok());
    // The check goes through the other table because a lock shows only as a conflict with someone
    // else.
    EXPECT_FALSE(theirs->lock(1).ok()) << "the write must not drop the lock taken for editing";
}

TEST(TableLocks, AppendIsRefusedWhileTheHeaderStaysLockedAndSeesOthersRecords) {
    OpenedTwice two;
    auto& mine = two.mine;
    auto& theirs = two.theirs;
    {
        // Records are numbered from 1, and 0 stands for the header lock that an append needs. The
        // inner block ends its life before the appends below.
        auto header = theirs->lock(0);
        ASSERT_TRUE(header.ok());
        Record r = mine->blankRecord();
        Status s = mine->append(r);
        EXPECT_EQ(s.kind(), ErrorKind::Locked);
        EXPECT_EQ(s.detail(), "Die Tabelle ist von einem anderen Programm zum Anfügen gesperrt");
    }
    Record a = theirs->blankRecord();
    ASSERT_TRUE(theirs->append(a).ok());
    // The other program's record is in the file, but this table still has the old count. An append
    // that trusted it would write over record 4.
    EXPECT_EQ(mine->recordCount(), 3u);
    Record b = mine->blankRecord();
    ASSERT_TRUE(mine->append(b).ok());
    EXPECT_EQ(b.number, 5u) << "count re-read under the lock";
    ASSERT_TRUE(theirs->refresh().ok());
    EXPECT_EQ(theirs->recordCount(), 5u);
}

TEST(TableLocks, LockMayOutliveItsTable) {
    MemoryFileSystem fs;
    fs.put("t.dbf", people().build());
    // Declared outside the block so that it outlives the table it came from.
    TableLock held;
    {
        auto t = openOk(fs);
        held = std::move(t->lock(1).value());
    }
    // The table was destroyed at the end of the block, so releasing must work without it.
    held.release();
    EXPECT_TRUE(openOk(fs)->lock(1).ok()) << "closing the table released it";
}

TEST(TableLocks, ReadOnlyTableRefusesWrites) {
    MemoryFileSystem fs;
    fs.put("t.dbf", people().build());
    // Opened directly because openOk passes no options.
    auto t = Table::open(fs, "t.dbf", {.readOnly = true});
    ASSERT_TRUE(t.ok());
    // Reading still works; the refusal comes with the write.
    auto r = (*t)->read(1);
    Status s = (*t)->write(*r);
    EXPECT_EQ(s.kind(), ErrorKind::ReadOnly);
    EXPECT_NE(s.detail().find("nur zum Lesen"), std::string::npos);
}

} // namespace
} // namespace dbf
