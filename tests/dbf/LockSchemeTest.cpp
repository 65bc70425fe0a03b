// SPDX-License-Identifier: MIT
#include "dbf/LockScheme.h"

#include <gtest/gtest.h>

#include "tests/support/TestNames.h"

namespace dbf {
namespace {

// Compares the byte ranges computed for record, header and memo locks with literal offsets; no
// file is opened. Each case gives a table's dialect, header length, record length and whether it
// has a structural index, and the index flag moves the FoxPro places. The ranges are compared as
// vectors, so their order counts too.
struct LockCase {
    const char* name;
    TableGeometry table;
    // Counts from 1, so the first record adds no record length to the FoxPro offset.
    uint32_t record;
    std::vector<ByteRange> recordRanges;
    std::vector<ByteRange> headerRanges;
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

class LockSchemeTest : public ::testing::TestWithParam<LockCase> {};

// Without an index the FoxPro place is 0x40000000 + header + (record - 1) * length, so 1073741824
// + 194 + 35 = 1073742053. With one it counts down from 0x7FFFFFFE, as the dBASE IV place does
// from 0xEFFFFFFE: record 2 gives 0xEFFFFFFC.
TEST_P(LockSchemeTest, TakesTheRangesOfEveryConventionOfTheDialect) {
    const LockCase& c = GetParam();
    EXPECT_EQ(recordLockRanges(c.table, c.record), c.recordRanges);
    EXPECT_EQ(headerLockRanges(c.table), c.headerRanges);
}

// The record offsets are those other programs were seen to lock (record 2 of a table with
// a 194-byte header and 35-byte records in the FoxPro places: 1073742053).
INSTANTIATE_TEST_SUITE_P(
    Dialects, LockSchemeTest,
    ::testing::Values(
        LockCase{"dBASE III",
                 {Dialect::DBase3, 194, 35, false},
                 2,
                 {{1000000002, 1}, {0xEFFFFFFC, 1}, {1073742053, 1}},
                 {{1000000000, 1}, {0xEFFFFFFE, 1}, {0x40000000, 1}}},
        LockCase{"dBASE III with structural index",
                 {Dialect::DBase3, 194, 35, true},
                 2,
                 {{1000000002, 1}, {0xEFFFFFFC, 1}, {2147483644, 1}},
                 {{1000000000, 1}, {0xEFFFFFFE, 1}, {0x7FFFFFFE, 1}}},
        LockCase{
            "dBASE IV", {Dialect::DBase4, 194, 35, true}, 1, {{0xEFFFFFFD, 1}}, {{0xEFFFFFFE, 1}}},
        LockCase{
            "dBASE 7", {Dialect::DBase7, 194, 35, false}, 3, {{0xEFFFFFFB, 1}}, {{0xEFFFFFFE, 1}}},
        LockCase{"FoxBASE",
                 {Dialect::FoxBase, 65, 10, false},
                 1,
                 {{0x40000000 + 65, 1}},
                 {{0x40000000, 1}}},
        LockCase{"FoxPro 2",
                 {Dialect::FoxPro2, 194, 35, false},
                 2,
                 {{1073742053, 1}},
                 {{0x40000000, 1}}},
        LockCase{"Visual FoxPro with .cdx",
                 {Dialect::VisualFoxPro, 296, 35, true},
                 2,
                 {{2147483644, 1}},
                 {{0x7FFFFFFE, 1}}},
        // Records past 1 GiB: the FoxPro place is computed in 64 bits.
        LockCase{"Visual FoxPro, large table",
                 {Dialect::VisualFoxPro, 296, 4000, false},
                 1000000,
                 {{0x40000000ull + 296 + 999999ull * 4000, 1}},
                 {{0x40000000, 1}}}),
    [](const auto& info) { return test::TestName(info.param.name); });

TEST(LockSchemeTest, MemoLockIsTheFirstByte) {
    // A lock held here by another handle is what makes MemoFile refuse an append.
    EXPECT_EQ(memoLockRange(), (ByteRange{0, 1}));
}

} // namespace
} // namespace dbf
