// SPDX-License-Identifier: MIT
// Tables the engine writes (every dialect and field type it writes, with memos and umlauts)
// read the same in GDAL, python3-dbf and dbfread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>

#include "dbf/Table.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace dbf {
namespace {

using test::TableBuilder;
using test::TempDir;

// Runs a round trip for each dialect: the engine fills a table, and other DBF readers must find
// the same values in it. A Scenario supplies the empty table, the rows and the columns each reader
// is held to. The test writes the files into a temporary directory, appends, edits and deletes
// through Table, and reads the result back. It then turns the expected values into JSON with
// expectedJson and jsonString and starts compare_with_peer.py once per reader. The edit and the
// deletion must be mirrored in the expected data, or engine and peers are compared with stale
// rows.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Only the backslash is added here; the character itself follows in the else branch below.
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A value as compare_with_peer.py expects it.
std::string expectedJson(const Value& v) {
    char buf[64];
    // The lambda names its return type because std::visit needs one type for all alternatives, and
    // the branches yield both literals and strings. It also copies buf before the function
    // returns.
    return std::visit(
        [&](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>)
                return "null";
            else if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, Raw>)
                return jsonString(x.utf8);
            else if constexpr (std::is_same_v<T, Decimal>)
                return jsonString(x.text);
            else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
                // Numbers travel as JSON strings, so no JSON parser can round them. to_chars
                // ignores the locale and gives the shortest text that reads back to the same
                // double: 2.5 stays "2.5". It writes no terminating zero, hence the string built
                // from r.ptr.
                auto r = std::to_chars(buf, buf + sizeof buf, x);
                return jsonString(std::string(buf, r.ptr));
            } else if constexpr (std::is_same_v<T, bool>)
                return x ? "true" : "false";
            else if constexpr (std::is_same_v<T, Date>) {
                std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02d\"", x.year, x.month, x.day);
                return buf;
            } else if constexpr (std::is_same_v<T, DateTime>) {
                // Stops at whole seconds, giving for example "2024-02-29T13:45:10"; the last
                // member of a DateTime is not passed on.
                std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", x.date.year,
                              x.date.month, x.date.day, x.hour, x.minute, x.second);
                return buf;
            } else {
                // Whatever alternative is left holds bytes, written as two lowercase digits each.
                // The loop variable is unsigned, since a negative char would be widened and print
                // as ffffffxx.
                std::string hex;
                for (unsigned char c : x.bytes) {
                    std::snprintf(buf, sizeof buf, "%02x", c);
                    hex += buf;
                }
                return jsonString(hex);
            }
        },
        v);
}

// One dialect to test. The test body relies on at least three rows and on a first field that takes
// text, because it edits field 0 of record 1, deletes record 2 and reads back records 1 to 3.
struct Scenario {
    const char* name;
    TableBuilder table; // fields only: the engine writes every record
    // nullptr when the table has no memo file; memo is then ignored.
    const char* memoName;
    std::string memo;
    const char* encoding;
    std::vector<std::vector<Value>> rows;
    // Fields each reader decodes ("" = all).
    const char* dbfreadColumns;
    const char* python3DbfColumns; // nullptr: the reader does not open this dialect
    const char* gdalColumns;
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// An empty memo file is just its 512-byte header. The block size is a little-endian 16-bit number
// at offset 20, so a 2 in byte 21 means 2 * 256 = 512, and block 1 begins right behind the header.
std::string dbase4EmptyMemo() {
    std::string m(512, '\0');
    m[0] = 1;  // next free block
    m[21] = 2; // block size 512
    return m;
}

// Values in a row follow the order of the fields. A row may be shorter than the field list:
// _NullFlags comes last and gets no value, as the engine maintains it. For an autoincrement field
// the row holds the number the table is expected to hand out. The values lean to the edges, such
// as 922337203685477.5807, the largest amount a 64-bit integer scaled by 10000 can hold.
std::vector<Scenario> scenarios() {
    const Value memoText = Text{"Grüße aus Köln\r\nZweite Zeile"};
    return {
        {"DBase3WithMemo",
         TableBuilder(0x83)
             .languageDriver(0x03)
             .field("NAME", 'C', 20)
             .field("BETRAG", 'N', 10, 2)
             .field("TAG", 'D', 8)
             .field("OK", 'L', 1)
             .field("NOTIZ", 'M', 10),
         "t.dbt",
         test::dbase3Memo({}),
         "cp1252",
         {{Text{"Müller"}, Decimal{"1234.50"}, Date{2024, 2, 29}, true, memoText},
          {Text{"Straße"}, Decimal{"-0.75"}, Null{}, false, Null{}},
          {Text{"Åsa Øberg"}, int64_t{7}, Date{1999, 12, 31}, Null{}, Text{"kurz"}}},
         "",
         "",
         "0,1,2,3"},
        {"DBase3Cp850",
         TableBuilder(0x03).languageDriver(0x02).field("ORT", 'C', 12).field("ANZAHL", 'N', 5),
         nullptr,
         "",
         "cp850",
         {{Text{"Köln"}, int64_t{-12}}, {Text{"Zürich"}, Null{}}, {Text{"Ærø"}, int64_t{99999}}},
         "",
         "",
         ""},
        {"DBase4WithMemo",
         TableBuilder(0x8B)
             .languageDriver(0x03)
             .field("NAME", 'C', 10)
             .field("WERT", 'F', 12, 3)
             .field("NOTIZ", 'M', 10),
         "t.dbt",
         dbase4EmptyMemo(),
         "cp1252",
         {{Text{"Jürgen"}, Decimal{"3.142"}, memoText},
          {Text{"Sören"}, Decimal{"-1000.500"}, Null{}},
          {Text{"Ötzi"}, Null{}, Text{"Ä"}}},
         "",
         nullptr,
         "0,1"},
        {"FoxPro2WithMemo",
         TableBuilder(0xF5)
             .languageDriver(0x03)
             .field("NAME", 'C', 10)
             .field("MENGE", 'N', 8, 1)
             .field("NOTIZ", 'M', 10),
         "t.fpt",
         test::emptyFoxProMemo(),
         "cp1252",
         {{Text{"Käthe"}, Decimal{"1.5"}, memoText},
          {Text{"Ute"}, Decimal{"2.0"}, Null{}},
          {Text{"Ümit"}, Decimal{"-3.5"}, Text{"ß"}}},
         "",
         "",
         "0,1"},
        {"VisualFoxPro",
         TableBuilder(0x30)
             .languageDriver(0x03)
             .field("NAME", 'C', 10)
             .field("ANZ", 'I', 4)
             .field("PREIS", 'Y', 8)
             .field("WERT", 'B', 8, 2)
             .field("ZEIT", 'T', 8)
             .field("TAG", 'D', 8)
             .field("OK", 'L', 1)
             .field("NOTIZ", 'M', 4),
         "t.fpt",
         test::emptyFoxProMemo(),
         "cp1252",
         {{Text{"Grün"}, int64_t{-2}, Decimal{"12.3456"}, 2.5,
           DateTime{{2024, 2, 29}, 13, 45, 10, 0}, Date{2024, 2, 29}, true, memoText},
          {Text{"Blau"}, int64_t{0}, Decimal{"-0.0001"}, -1e-10,
           DateTime{{1999, 12, 31}, 23, 59, 59, 0}, Date{1970, 1, 1}, false, Null{}},
          {Text{"Weiß"}, int64_t{2147483647}, Decimal{"922337203685477.5807"}, 1e300,
           DateTime{{2001, 1, 1}, 0, 0, 1, 0}, Null{}, Null{}, Text{"äöü"}}},
         "",
         "",
         "0,5,6"},
        {"VisualFoxProAutoIncrement",
         TableBuilder(0x31)
             .languageDriver(0x03)
             .field("NAME", 'C', 10)
             .field("ID", 'I', 4, 0, 0x0C),
         nullptr,
         "",
         "cp1252",
         {{Text{"eins"}, int64_t{1}}, {Text{"zwei"}, int64_t{2}}, {Text{"drei"}, int64_t{3}}},
         "",
         "",
         "0"},
        // Every field nullable: the one layout on which the writers' _NullFlags rules agree.
        {"VisualFoxProNulls",
         TableBuilder(0x30)
             .languageDriver(0x03)
             .field("NAME", 'C', 10, 0, 0x02)
             .field("NUM", 'N', 6, 1, 0x02)
             .field("TAG", 'D', 8, 0, 0x02)
             .field("_NullFlags", '0', 1, 0, 0x05),
         nullptr,
         "",
         "cp1252",
         {{Text{"Ärger"}, Null{}, Date{2020, 5, 17}},
          {Null{}, Decimal{"-2.5"}, Null{}},
          {Null{}, Null{}, Null{}}},
         "",
         "",
         "0,1,2"},
    };
}

// Binary mode keeps the bytes as they are. The stream is a temporary, so the file is closed by the
// end of the statement and the next step can open it.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class WrittenByTheEngine : public ::testing::TestWithParam<Scenario> {};

TEST_P(WrittenByTheEngine, ReadsTheSameInPeers) {
    const Scenario& s = GetParam();
    TempDir dir;
    const std::string table = dir.path() + "/t.dbf";
    writeFile(table, s.table.build());
    if (s.memoName)
        writeFile(dir.path() + "/" + s.memoName, s.memo);

    // Append every row, then edit the first and delete the second: all three kinds of write.
    std::vector<std::vector<Value>> expected = s.rows;
    {
        // The table lives only in this block, so it is closed before another program opens the
        // file.
        auto t = Table::open(PosixFileSystem::instance(), table);
        ASSERT_TRUE(t.ok()) << t.status().message();
        ASSERT_TRUE((*t)->canModify()) << (*t)->readOnlyReason();
        for (const auto& row : s.rows) {
            Record r = (*t)->blankRecord();
            for (size_t i = 0; i < row.size(); ++i) {
                if ((*t)->fields()[i].autoIncrement)
                    continue; // given by the table on append
                ASSERT_TRUE((*t)->setValue(r, i, row[i]).ok()) << s.name << " field " << i;
            }
            ASSERT_TRUE((*t)->append(r).ok());
        }
        // Record numbers start at 1, indexes into expected at 0: record 1 is expected[0].
        auto first = (*t)->read(1);
        ASSERT_TRUE((*t)->setValue(*first, 0, Text{"Änderung"}).ok());
        ASSERT_TRUE((*t)->write(*first).ok());
        expected[0][0] = Text{"Änderung"};
        ASSERT_TRUE((*t)->markDeleted(2).ok());
        // What the engine reads back is what the peers must read.
        for (uint32_t n = 1; n <= 3; ++n)
            for (size_t i = 0; i < expected[n - 1].size(); ++i) {
                Value v = *(*t)->value(*(*t)->read(n), i);
                // For example the 7 given for BETRAG, an N field with two decimals. The comparison
                // is skipped here, but the JSON still carries 7 for the peers.
                if (std::holds_alternative<int64_t>(expected[n - 1][i]) &&
                    std::holds_alternative<Decimal>(v))
                    continue; // an integer given for an N field comes back as decimal text
                EXPECT_EQ(v, expected[n - 1][i]) << "record " << n << " field " << i;
            }
    }

    std::string json = "{\"records\": [";
    for (size_t n = 0; n < expected.size(); ++n) {
        json += n ? ", " : "";
        // Index 1 is record 2, the one marked deleted. Its values are still listed, because
        // deleting only flags a record.
        json += std::string("{\"deleted\": ") + (n == 1 ? "true" : "false") + ", \"values\": [";
        for (size_t i = 0; i < expected[n].size(); ++i)
            json += (i ? ", " : "") + expectedJson(expected[n][i]);
        json += "]}";
    }
    json += "]}";
    writeFile(dir.path() + "/expected.json", json);

    // Collected rather than skipped at once: GTEST_SKIP leaves the test, and the remaining readers
    // would never run.
    std::vector<std::string> skipped;
    const std::pair<const char*, const char*> readers[] = {{"dbfread", s.dbfreadColumns},
                                                           {"python3-dbf", s.python3DbfColumns},
                                                           {"gdal", s.gdalColumns}};
    for (const auto& [reader, columns] : readers) {
        // A dialect the reader cannot open is no missing installation, so it is not reported as
        // skipped.
        if (!columns)
            continue;
        // The column list comes last and unquoted, so an empty one leaves no argument at all.
        // Error output is merged into standard output to show up in the failure message.
        std::string cmd = std::string("/usr/bin/python3 ") + VELDRIN_INTEROP_DIR +
                          "/compare_with_peer.py " + reader + " '" + table + "' " + s.encoding +
                          " '" + dir.path() + "/expected.json' " + columns + " 2>&1";
        const dbf::test::ProgramRun run = dbf::test::runProgram(cmd);
        // The script's exit code 77 counts as a reader that is not installed; any other code but 0
        // is a failure.
        if (run.exit == 77) {
            skipped.push_back(reader);
            continue;
        }
        EXPECT_EQ(run.exit, 0) << reader << ":\n" << run.out;
    }
    // Reached after every reader had its turn. A mismatch found by another reader still fails the
    // test, since GoogleTest ranks failure above skipping.
    if (!skipped.empty()) {
        std::string names;
        for (const auto& r : skipped)
            names += " " + r;
        GTEST_SKIP() << "peer readers not installed:" << names;
    }
}

// The scenario's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Dialects, WrittenByTheEngine, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbf
