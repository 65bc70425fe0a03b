// SPDX-License-Identifier: MIT
// dbfcat writes C, N, D, L fields and empty memos straight from the record's bytes: for every
// cell it writes so, the text must be what the cell's decoded value makes, in every code page
// and on the tables other programs wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/Fixtures.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"
#include "tools/DbfcatPrinter.h"

namespace dbf {
namespace {

using dbfcat::Format;

// Where a cell written straight differs from its decoded value, "" when none does; fails too
// when no cell at all was written straight, so that a table cannot pass by being skipped.
std::string firstDifference(const Table& table, Format format, dbfcat::Lanes lanes) {
    const dbfcat::RecordPrinter printer(table, format, true, lanes);
    dbfcat::Scratch scratch;
    bool anyStraight = false;
    for (uint32_t n = 1; n <= table.recordCount(); ++n) {
        const auto record = table.read(n);
        if (!record)
            return record.status().message();
        for (size_t i = 0; i < table.fields().size(); ++i) {
            dbfcat::Out straight, decoded;
            if (!printer.putStraight(record->bytes, i, scratch, straight))
                continue;
            anyStraight = true;
            const auto value = table.value(*record, i);
            if (!value)
                return value.status().message();
            EXPECT_TRUE(printer.putDecoded(*value, decoded));
            if (straight.text() != decoded.text())
                return "record " + std::to_string(n) + ", " + table.fields()[i].name + ": [" +
                       std::string(straight.text()) + "] instead of [" +
                       std::string(decoded.text()) + "]";
        }
    }
    return anyStraight ? "" : "no cell was written straight";
}

// In both formats, looking at eight bytes at once and at the widest the machine offers.
std::string bothFormats(const Table& table) {
    for (dbfcat::Lanes lanes :
         {dbfcat::Lanes::Eight, dbfcat::Lanes::Sixteen, dbfcat::Lanes::Widest})
        for (Format format : {Format::Csv, Format::Jsonl})
            if (std::string d = firstDifference(table, format, lanes); !d.empty())
                return (format == Format::Csv ? "CSV: " : "JSON: ") + d;
    return "";
}

struct PageCase {
    const char* name;
    uint8_t languageDriver;
    const char* cpg; // "" for none
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

class DbfcatStraightCells : public ::testing::TestWithParam<PageCase> {};

// Cells as stored, each where the decoding rules decide something: padding, quotes, commas
// and line breaks, bytes beyond ASCII (valid UTF-8 and not), numbers not in canonical form,
// empty numbers, impossible dates, every logical letter, memos empty and not (short, beyond
// the first read of a memo and beyond a read ahead, trailing blanks), a deleted record; in
// each memo file layout.
TEST_P(DbfcatStraightCells, AreWrittenAsTheirDecodedValues) {
    for (test::MemoStyle style :
         {test::MemoStyle::DBase3, test::MemoStyle::DBase4, test::MemoStyle::FoxPro}) {
        test::TableBuilder b(style);
        b.languageDriver(GetParam().languageDriver);
        b.field("NAME", 'C', 14).field("BETRAG", 'N', 10, 2).field("WERT", 'F', 12, 3);
        b.field("DATUM", 'D', 8).field("AKTIV", 'L', 1).field("NOTIZ", 'M', 10);
        // Texts longer than a word: what needs quotes, escapes or converting before, at and
        // after a word's end; a number of 16 bytes; a text longer than 64; texts of the widths
        // copied in three and four looks of 16 bytes, the widest at the record's end.
        b.field("LANG", 'C', 30).field("SUMME", 'N', 16, 2).field("LANGER", 'C', 100);
        b.field("MITTEL", 'C', 40).field("BREIT", 'C', 64);
        const std::string nul(1, '\0');
        const std::string longMemo = std::string(5000, 'a') + "\xFC,\"" + std::string(70000, 'b');
        b.record({"M\xFCller, A.", "12.50", "1.5E+03", "20240229", "T", b.memo("Zeile\r\n\"z\""),
                  "abcdefg\xFC\"hij\x01klmnop,q\x1F\\", "1234567890123.45",
                  std::string(70, 'x') + "\xFC,\"" + std::string(20, 'y') + "\x01",
                  std::string(38, 'm') + "\xFC\"", "\xE4" + std::string(62, 'b') + "\xF6"});
        b.record({"", "", "", "", "", b.memo("\xE4\xF6\xFC, \x01\t\\ \xE6\x97\xA5   "), "", ""});
        b.record({"  f\xC3\xBChrend", " -.5", "-0.000", "00000000", "?", b.memo(longMemo),
                  "        \r", "  -0.50", std::string(64, 'a') + "\xE4\xF6\r\n", "\xE4,",
                  std::string(63, ' ') + "\xDF"});
        b.record({"Say \"hi\"", "***", ".", "20230230", "y", b.memo("  "),
                  "\xE4\xF6\xFC\xDF\xC4\xD6\xDC\xE9", "12.5", std::string(100, '\xFC'), "",
                  std::string(64, '\xFC')});
        b.record({"x" + nul + nul, "007", "+3", "2024 1 1", "N", b.memo("\xE4"),
                  "0123456789abcdef\n", "007"},
                 true);
        b.record({"tab\tline\nend", "1,5", "0.", "abcdefgh", "X", "",
                  "\xE6\x97\xA5\xE6\x9C\xAC\"x\"", "  1 2"});
        b.record({"\x81\x8D\xFF\x80", "12345678", "-1", "99991231", "f", "0000000000", "\x7F", "-.",
                  "", std::string(20, '\x80') + "  x", "a\"b\r\nc   "});
        b.record({"\xB0\xA1\xC4\xE3 \\ /", "-0", "1e400", "        ", nul, b.memo("x"), "  12.5  ",
                  "   123456789012.3"});
        test::TempDir dir;
        const test::TableFiles files = b.files();
        dir.write("t.dbf", files.table);
        dir.write(files.memoPath(), files.memo);
        if (*GetParam().cpg)
            dir.write("t.cpg", GetParam().cpg);
        auto table = Table::open(PosixFileSystem::instance(), dir.file("t.dbf"), {true});
        ASSERT_TRUE(table.ok()) << table.status().message();
        EXPECT_EQ(bothFormats(**table), "") << files.memoPath() << ", style " << int(style);
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, DbfcatStraightCells,
                         ::testing::Values(PageCase{"cp1252", 0x03, ""},
                                           PageCase{"cp850", 0x02, ""}, PageCase{"gbk", 0x7A, ""},
                                           PageCase{"utf8", 0x00, "UTF-8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every table in the repository's fixtures: all the field kinds and dialects other programs
// write, Visual FoxPro nulls among them (those fields take the decoded way).
TEST(DbfcatStraightFixtures, CellsAreWrittenAsTheirDecodedValues) {
    int tables = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(test::fixturePath(""))) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".dbf")
            continue;
        auto table = Table::open(PosixFileSystem::instance(), entry.path().string(), {true});
        if (!table.ok() || (*table)->recordCount() == 0)
            continue;
        ++tables;
        const std::string d = bothFormats(**table);
        EXPECT_TRUE(d.empty() || d == "JSON: no cell was written straight" ||
                    d == "CSV: no cell was written straight")
            << entry.path() << ": " << d;
    }
    EXPECT_GT(tables, 0);
}

} // namespace
} // namespace dbf
