// SPDX-License-Identifier: MIT
// dBASE .ndx and .mdx files that other programs wrote, changed through the table: posts,
// appends and deletions split leaves and grow new roots, and afterwards our check, Perl XBase
// and Xbase64's checkndx find the indexes sound and the header counters where those
// programs look for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "dbf/Bytes.h"
#include "dbf/Table.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/index/IndexView.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace dbf::index {
namespace {

using dbf::test::fileBytes;
using dbf::test::fixtureBytes;
using test::IndexView;
using test::walkAll;

struct DbaseTable {
    const char* name;
    const char* folder;
    const char* table;
    std::vector<const char*> indexes;
    bool oneLeaf; // every tag starts as a single leaf: the appends must grow a new root
};

void PrintTo(const DbaseTable& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<DbaseTable> kTables = {
    {"Xbase64NdxOneLeaf", "xbase64", "orte.dbf", {"orte.ndx"}, true},
    {"TdbfNdxThreeLevels", "fpc-tdbf", "orte3.dbf", {"orte3ort.ndx", "orte3wert.ndx"}, false},
    {"TdbfMdx0x58OneLeaf", "fpc-tdbf", "small58.dbf", {"small58.mdx"}, true},
    {"TdbfMdx0x58TwoLevels", "fpc-tdbf", "ansi58.dbf", {"ansi58.mdx"}, false},
};

bool isMdx(const std::string& name) {
    return name.size() > 4 && name.substr(name.size() - 4) == ".mdx";
}

// Where each tag of an index file keeps its root: the .ndx header, or each .mdx tag header.
std::vector<uint32_t> roots(const std::string& path) {
    const std::string b = fileBytes(path);
    if (!isMdx(path))
        return {bytes::le32(b.data())};
    std::vector<uint32_t> out;
    for (size_t i = 0; i < bytes::le16(b.data() + 28); ++i)
        out.push_back(bytes::le32(b.data() + bytes::le32(b.data() + 544 + i * 32) * 512));
    return out;
}

// The change counters other programs watch: the .ndx header's, or each .mdx tag header's.
std::vector<uint8_t> counters(const std::string& path) {
    const std::string b = fileBytes(path);
    if (!isMdx(path))
        return {static_cast<uint8_t>(b[20])};
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bytes::le16(b.data() + 28); ++i)
        out.push_back(static_cast<uint8_t>(b[bytes::le32(b.data() + 544 + i * 32) * 512 + 20]));
    return out;
}

// A name and a number for record `n` that land all over the tree: umlauts and case apart,
// negative numbers and, where the field has decimals, fractions.
Status setFields(const Table& t, Record& r, uint32_t n) {
    static const char* names[] = {"Mü", "Mei", "Är", "zan", "Abel"}; // fit in ten letters
    DBF_TRY(
        t.setValue(r, 0, Text{std::string(names[n % 5]) + " " + std::to_string(n * 7919 % 10007)}));
    for (size_t f = 1; f < t.fields().size(); ++f)
        if (t.fields()[f].type == 'N')
            DBF_TRY(t.setValue(
                r, f, double(int(n * 37 % 2000) - 1000) / (t.fields()[f].decimals > 0 ? 8 : 1)));
    return {};
}

// Record 2 gets a new key in every tag, 150 records come after the last, record 3 is deleted.
void changeThroughTheTable(const std::string& path) {
    auto table = Table::open(PosixFileSystem::instance(), path);
    ASSERT_TRUE(table) << table.status().message();
    Table& t = **table;
    ASSERT_TRUE(t.canModify()) << t.readOnlyReason();
    auto second = t.read(2);
    ASSERT_TRUE(second);
    ASSERT_TRUE(setFields(t, *second, 99999).ok());
    ASSERT_TRUE(t.write(*second).ok());
    for (uint32_t n = 1; n <= 150; ++n) {
        Record r = t.blankRecord();
        ASSERT_TRUE(setFields(t, r, n).ok());
        const Status s = t.append(r);
        ASSERT_TRUE(s.ok()) << s.message();
    }
    ASSERT_TRUE(t.markDeleted(3).ok());
}

// checkndx's verdict on one .ndx; it names each record whose key it cannot find.
bool checkndxFindsSound(const std::string& table, const std::string& ndx) {
    const auto run = dbf::test::runProgram("checkndx '" + table + "' '" + ndx + "' 2>&1");
    return run.exit == 0 && run.out.find("Not Found") == std::string::npos;
}

std::string numberText(double n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", n);
    return text;
}

// Perl XBase reads each tag as we walk it, compared in a form both give alike: .mdx keys as
// their bytes in hexadecimal (they may hold line ends), .ndx text without its padding, .ndx
// numbers as their values.
void expectPerlReadsAsWeWalk(const IndexFile& index, size_t t) {
    const bool mdx = isMdx(index.path());
    const bool number = !mdx && index.tags()[t].keyType != KeyType::Character;
    auto perl = test::perlIndexRead(index.path(), mdx ? index.tags()[t].name : "", mdx);
    if (number)
        for (auto& entry : perl)
            entry.first = numberText(std::stod(entry.first));
    std::vector<std::pair<std::string, uint32_t>> walked;
    for (const KeyEntry& e : walkAll(index, t))
        walked.emplace_back(mdx      ? test::hexOf(e.key)
                            : number ? numberText(bytes::doubleFromBits(bytes::le64(e.key.data())))
                                     : test::trimmed(e.key),
                            e.record);
    EXPECT_EQ(perl, walked) << index.tags()[t].name;
}

class DbaseIndexedTable : public testing::TestWithParam<DbaseTable> {};

TEST_P(DbaseIndexedTable, ChangedThroughTheTableStaysSoundForEveryReader) {
    const DbaseTable& c = GetParam();
    dbf::test::TempDir dir;
    const std::string folder = std::string(c.folder) + "/";
    dir.write(c.table, fixtureBytes(folder + c.table));
    std::vector<std::vector<uint32_t>> rootsBefore;
    std::vector<std::vector<uint8_t>> countersBefore;
    for (const char* index : c.indexes) {
        dir.write(index, fixtureBytes(folder + index));
        rootsBefore.push_back(roots(dir.file(index)));
        countersBefore.push_back(counters(dir.file(index)));
    }
    changeThroughTheTable(dir.file(c.table));
    if (HasFatalFailure())
        return;

    const IndexView view(PosixFileSystem::instance(), dir.file(c.table));
    EXPECT_EQ(view.problems(), std::vector<std::string>{});
    ASSERT_EQ(view.files.files.size(), c.indexes.size());
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    for (size_t f = 0; f < c.indexes.size(); ++f) {
        const std::string path = dir.file(c.indexes[f]);
        SCOPED_TRACE(c.indexes[f]);
        const std::string b = fileBytes(path);
        // Where the next block goes: the file's end, as the header counts it.
        EXPECT_EQ(uint64_t{bytes::le32(b.data() + (isMdx(path) ? 32 : 4))} * 512, b.size());
        if (isMdx(path)) { // the date of the last change
            EXPECT_EQ(
                std::string(b.data() + 44, 3),
                (std::string{char(today.tm_year), char(today.tm_mon + 1), char(today.tm_mday)}));
        }
        const std::vector<uint8_t> after = counters(path);
        for (size_t t = 0; t < after.size(); ++t)
            EXPECT_NE(after[t], countersBefore[f][t]) << "tag " << t;
        if (c.oneLeaf) { // the leaf split and a new root took its place
            for (size_t t = 0; t < after.size(); ++t)
                EXPECT_NE(roots(path)[t], rootsBefore[f][t]) << "tag " << t;
        }

        const IndexFile& index = *view.files.files[f];
        for (size_t t = 0; t < index.tags().size(); ++t) {
            EXPECT_EQ(walkAll(index, t).size(), view.table->recordCount());
            if (test::hasPerlXBase())
                expectPerlReadsAsWeWalk(index, t);
        }
    }
    if (!test::hasPerlXBase())
        std::cout << "Perl XBase (libdbd-xbase-perl) not installed: its reading skipped\n";
}

// checkndx of Xbase64 3.1.2 rejects the fixtures as their writers left them: Xbase64's own
// one-leaf orte.ndx at record 2, and here (x86-64) Xbase64 finds no key in a tree of more
// than one block, not even in one it built itself. Its verdict on ours counts only where it
// accepts the file we started from.
TEST_P(DbaseIndexedTable, CheckndxAgreesWhereItAcceptsTheOriginal) {
    const DbaseTable& c = GetParam();
    if (isMdx(c.indexes[0]))
        GTEST_SKIP() << "checkndx reads .ndx only";
    if (dbf::test::runProgram("command -v checkndx >/dev/null 2>&1").exit != 0)
        GTEST_SKIP() << "checkndx (libxbase64-bin) not installed";
    dbf::test::TempDir dir;
    const std::string folder = std::string(c.folder) + "/";
    dir.write(c.table, fixtureBytes(folder + c.table));
    for (const char* index : c.indexes)
        dir.write(index, fixtureBytes(folder + index));
    std::vector<const char*> accepted;
    for (const char* index : c.indexes)
        if (checkndxFindsSound(dir.file(c.table), dir.file(index)))
            accepted.push_back(index);
    if (accepted.empty())
        GTEST_SKIP() << "checkndx rejects " << c.folder << "/" << c.table
                     << "'s indexes as their writer left them";
    changeThroughTheTable(dir.file(c.table));
    for (const char* index : accepted)
        EXPECT_TRUE(checkndxFindsSound(dir.file(c.table), dir.file(index))) << index;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DbaseIndexedTable, testing::ValuesIn(kTables),
                         [](const testing::TestParamInfo<DbaseTable>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace dbf::index
