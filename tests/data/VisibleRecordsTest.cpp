#include "data/VisibleRecords.h"

#include <gtest/gtest.h>

#include "data/EDatabaseError.h"
#include "dbf/ErrorCodes.h"

namespace data {
namespace {

// Flags of a table, with a log of what was read.
struct Flags {
    std::string flags;
    uint32_t readUpTo = 0;
    VisibleRecords::FlagReader Reader() {
        return [this](uint32_t first, uint32_t count) -> dbf::Result<std::string> {
            readUpTo = std::max(readUpTo, first + count - 1);
            return flags.substr(first - 1, count);
        };
    }
};

TEST(VisibleRecordsTest, PositionsMatchACountOfTheFlagsAcrossSlices) {
    Flags table;
    for (uint32_t i = 1; i <= 50000; ++i)
        table.flags += (i % 7 == 0 || (i > 9000 && i < 9100) || i == 50000) ? '*' : ' ';
    std::vector<uint32_t> expected; // position -> record number
    for (uint32_t i = 1; i <= table.flags.size(); ++i)
        if (table.flags[i - 1] != '*')
            expected.push_back(i);

    VisibleRecords visible(table.Reader(), uint32_t(table.flags.size()));
    EXPECT_EQ(visible.RecordAt(1), 1u);
    EXPECT_LT(table.readUpTo, 10000u); // opening reads a small slice only
    EXPECT_FALSE(visible.Exact());
    EXPECT_GT(visible.Count(), int64_t(expected.size())); // unread records count as visible
    for (size_t p = 1; p <= expected.size(); p += 997)
        EXPECT_EQ(visible.RecordAt(int64_t(p)), expected[p - 1]) << p;
    EXPECT_EQ(visible.RecordAt(int64_t(expected.size())), expected.back());
    EXPECT_EQ(visible.RecordAt(int64_t(expected.size()) + 1), 0u);
    EXPECT_TRUE(visible.Exact());
    EXPECT_EQ(visible.Count(), int64_t(expected.size()));
    EXPECT_EQ(visible.PositionOf(9050), 0); // deleted
    EXPECT_EQ(visible.PositionOf(expected[8000]), 8001);
    EXPECT_EQ(visible.PositionOf(60000), 0);
}

TEST(VisibleRecordsTest, LearnsDeletionsAndGrowth) {
    Flags table{" * "};
    VisibleRecords visible(table.Reader(), 3);
    visible.ScanAll();
    EXPECT_EQ(visible.Count(), 2);
    visible.MarkDeleted(1);
    EXPECT_EQ(visible.RecordAt(1), 3u);
    table.flags = "**  ";
    visible.Grow(4);
    EXPECT_EQ(visible.RecordAt(2), 4u);
    visible.Reset(4);
    EXPECT_EQ(visible.RecordAt(1), 3u);
    EXPECT_EQ(visible.RecordAt(3), 0u);
}

TEST(VisibleRecordsTest, UnreadableFlagsThrow) {
    VisibleRecords visible(
        [](uint32_t, uint32_t) -> dbf::Result<std::string> {
            return dbf::Status::error(dbf::ErrorKind::IoError, dbf::code::IoError, "t.dbf",
                                      "Lesefehler");
        },
        10);
    EXPECT_THROW(visible.RecordAt(1), EDatabaseError);
    EXPECT_EQ(visible.Count(), 10);
}

} // namespace
} // namespace data
