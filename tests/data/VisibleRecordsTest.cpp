// SPDX-License-Identifier: MIT
#include "data/VisibleRecords.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "data/EDatabaseError.h"
#include "dbf/ErrorCodes.h"

namespace data {
namespace {

// The flags of a table, with a count of what was read.
struct Flags {
    std::string flags;
    uint64_t read = 0;
    VisibleRecords::FlagReader Reader() {
        return [this](uint32_t first, uint32_t count) -> dbf::Result<std::string> {
            read += count;
            return flags.substr(first - 1, count);
        };
    }
    std::vector<uint32_t> Visible() const {
        std::vector<uint32_t> v;
        for (uint32_t i = 1; i <= flags.size(); ++i)
            if (flags[i - 1] != '*')
                v.push_back(i);
        return v;
    }
};

TEST(VisibleRecordsTest, JumpsReadOnlyTheBlockTheyLandIn) {
    Flags table;
    for (uint32_t i = 1; i <= 1000000; ++i)
        table.flags += (i % 7 == 0 || (i > 900000 && i < 900100) || i > 999990) ? '*' : ' ';
    const std::vector<uint32_t> visible = table.Visible();

    VisibleRecords records(table.Reader(), uint32_t(table.flags.size()));
    EXPECT_EQ(records.First(), 1u);
    EXPECT_EQ(records.Last(), visible.back());
    EXPECT_LE(table.read, 3 * 4096u);
    const uint32_t middle = records.RecordAt(500000);
    EXPECT_NE(table.flags[middle - 1], '*');
    EXPECT_EQ(records.PositionOf(middle), 500000);
    EXPECT_LE(table.read, 4 * 4096u);
    EXPECT_FALSE(records.Exact());
    EXPECT_GT(records.Count(), int64_t(visible.size())); // unread blocks count as visible

    // A walk reads everything in between and is exact.
    EXPECT_EQ(records.Step(1, int64_t(visible.size())), visible.back());
    EXPECT_EQ(records.Step(visible.back(), -499999), visible[visible.size() - 1 - 499999]);
    EXPECT_TRUE(records.Exact());
    EXPECT_EQ(records.Count(), int64_t(visible.size()));
    for (size_t p = 1; p <= visible.size(); p += 9973)
        EXPECT_EQ(records.RecordAt(int64_t(p)), visible[p - 1]) << p;
}

// Random calls over small blocks against a count of the flags.
TEST(VisibleRecordsTest, RandomCallsAgreeWithTheFlags) {
    Flags table;
    uint32_t seed = 7;
    const auto random = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 300; ++i)
        table.flags += random(3) == 0 ? '*' : ' ';
    VisibleRecords records(table.Reader(), uint32_t(table.flags.size()), 8);
    for (int step = 0; step < 3000; ++step) {
        const std::vector<uint32_t> visible = table.Visible();
        ASSERT_FALSE(visible.empty());
        const auto n = uint32_t(table.flags.size());
        const size_t at = random(uint32_t(visible.size()));
        const uint32_t from = visible[at];
        switch (random(6)) {
        case 0: {
            const int64_t distance = int64_t(random(100)) - 50;
            const auto to = std::clamp<int64_t>(int64_t(at) + distance, 0, visible.size() - 1);
            ASSERT_EQ(records.Step(from, distance), visible[size_t(to)]) << step;
            break;
        }
        case 1: {
            const int64_t position = 1 + random(n + 5);
            const uint32_t r = records.RecordAt(position);
            if (r != 0) {
                ASSERT_NE(table.flags[r - 1], '*') << step;
                ASSERT_EQ(records.PositionOf(r), position) << step;
            } else {
                ASSERT_GT(position, records.Count()) << step;
            }
            break;
        }
        case 2: {
            const uint32_t number = 1 + random(n);
            const auto next = std::lower_bound(visible.begin(), visible.end(), number);
            ASSERT_EQ(records.Nearest(number), next == visible.end() ? visible.back() : *next);
            break;
        }
        case 3:
            ASSERT_EQ(records.Last(), visible.back()) << step;
            ASSERT_EQ(records.First(), visible.front()) << step;
            break;
        case 4:
            if (visible.size() > 20) {
                table.flags[from - 1] = '*';
                records.MarkDeleted(from);
            }
            break;
        case 5:
            table.flags += random(2) ? "  " : " *";
            records.Grow(uint32_t(table.flags.size()));
            break;
        }
        ASSERT_GE(records.Count(), int64_t(table.Visible().size())) << step;
        if (records.Exact()) {
            ASSERT_EQ(records.Count(), int64_t(table.Visible().size())) << step;
        }
    }
}

TEST(VisibleRecordsTest, ScanningAheadMakesTheCountExact) {
    Flags table;
    for (uint32_t i = 1; i <= 9700; ++i)
        table.flags += (i % 3 == 0 && i > 4000) ? '*' : ' ';
    VisibleRecords records(table.Reader(), uint32_t(table.flags.size()), 1000);
    EXPECT_EQ(records.RecordAt(3000), 3000u); // read lazily: skipped by the scan
    // No time at all still reads a call's run of blocks (four of 1000 records here), in file
    // order: blocks 1-2 (the third is read), 4-7, 8-10.
    int calls = 1;
    while (records.ScanFor(std::chrono::steady_clock::duration::zero()))
        ++calls;
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(table.read, 9700u);
    EXPECT_TRUE(records.Exact());
    const std::vector<uint32_t> visible = table.Visible();
    EXPECT_EQ(records.Count(), int64_t(visible.size()));
    EXPECT_EQ(records.RecordAt(4500), visible[4499]);
    EXPECT_FALSE(records.ScanFor(std::chrono::seconds(1)));

    // Records appended fill the short last block up, which is read again; a budget reads on.
    table.flags += std::string(500, '*') + "  ";
    records.Grow(uint32_t(table.flags.size()));
    table.read = 0;
    EXPECT_FALSE(records.ScanFor(std::chrono::seconds(1)));
    EXPECT_EQ(table.read, 1000u + 202u);
    EXPECT_EQ(records.Count(), int64_t(table.Visible().size()));
    EXPECT_EQ(records.Last(), table.flags.size());
}

TEST(VisibleRecordsTest, EmptyAndAllDeletedTables) {
    Flags none;
    VisibleRecords empty(none.Reader(), 0);
    EXPECT_EQ(empty.First(), 0u);
    EXPECT_EQ(empty.Last(), 0u);
    EXPECT_EQ(empty.Nearest(1), 0u);
    EXPECT_TRUE(empty.Exact());
    Flags gone{std::string(20000, '*')};
    VisibleRecords deleted(gone.Reader(), 20000);
    EXPECT_EQ(deleted.First(), 0u);
    EXPECT_EQ(deleted.Count(), 0);
    EXPECT_TRUE(deleted.Exact());
}

TEST(VisibleRecordsTest, UnreadableFlagsThrow) {
    VisibleRecords records(
        [](uint32_t, uint32_t) -> dbf::Result<std::string> {
            return dbf::Status::error(dbf::ErrorKind::IoError, dbf::code::IoError, "t.dbf",
                                      "Lesefehler");
        },
        10);
    EXPECT_THROW(records.RecordAt(1), EDatabaseError);
    EXPECT_EQ(records.Count(), 10);
}

} // namespace
} // namespace data
