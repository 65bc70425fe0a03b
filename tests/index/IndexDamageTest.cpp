// SPDX-License-Identifier: MIT
// Index files damaged at random bytes: opening, walking and changing them fails with a status
// or works, never reads or writes out of bounds, loops or crashes (the sanitizer build runs
// this too).
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "dbf/index/MdxFile.h"
#include "dbf/index/NdxFile.h"
#include "dbf/index/NtxFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/Fixtures.h"

namespace dbf::index {
namespace {

// Each Kind pairs a maker of undamaged index bytes with the opener for that format, and one test
// body runs every pair through 1500 rounds. A round damages a copy of those bytes, puts it as
// t.idx, the name the openers use, into a fresh in-memory file system and, if it opens, walks and
// changes each tag. Statuses are discarded, so a round passes simply by returning.
struct Kind {
    const char* name;
    std::function<std::string()> bytes;
    std::function<Result<std::unique_ptr<IndexFile>>(FileSystem&)> open;
};

void PrintTo(const Kind& c, std::ostream* os) {
    *os << c.name;
}

// A two-level .mdx of 200 keys in a character and a numeric tag.
std::string grownMdx() {
    MemoryFileSystem fs;
    fs.put("t.mdx", test::emptyMdx({{"NAME", 'C', 10}, {"BETRAG", 'N', 12, 0x10 | 0x08}}));
    auto mdx = openMdx(fs, "t.mdx", OpenMode::ReadWrite);
    // A failed open skips the loop and leaves both tags empty.
    for (uint32_t record = 1; mdx && record <= 200; ++record) {
        KeyValue name, amount;
        // 101 is prime, so keys arrive out of order and repeat after 101 records: records 1 and
        // 102 both give N37.
        name.bytes = "N" + std::to_string(record * 37 % 101);
        amount.type = KeyType::Numeric;
        amount.number = double(record % 50) - 20.5;
        (void)(*mdx)->insert(0, *(*mdx)->encodeKey(0, name), record);
        (void)(*mdx)->insert(1, *(*mdx)->encodeKey(1, amount), record);
    }
    return fs.bytes("t.mdx");
}

class IndexDamage : public testing::TestWithParam<Kind> {};

TEST_P(IndexDamage, IsAStatusNeverACrash) {
    const std::string original = GetParam().bytes();
    // The fixed seed repeats the same damage in each run, so a failing round can be reproduced.
    std::mt19937 random(2026);
    for (int round = 0; round < 1500; ++round) {
        std::string bytes = original;
        for (int n = 1 + int(random() % 4); n > 0; --n)
            bytes[random() % bytes.size()] = static_cast<char>(random());
        // Every tenth round also cuts the file short, possibly to zero bytes.
        if (round % 10 == 0)
            bytes.resize(random() % bytes.size());
        MemoryFileSystem fs;
        fs.put("t.idx", bytes);
        auto index = GetParam().open(fs);
        if (!index)
            continue;
        for (size_t tag = 0; tag < (*index)->tags().size(); ++tag) {
            // Damaged links may form a cycle that keeps yielding entries; returning false at the
            // 100000th ends such a walk.
            size_t seen = 0;
            (void)(*index)->walk(tag, [&](const KeyEntry&) { return ++seen < 100000; });
            // The width comes from the opened, possibly damaged tag, so the key matches what the
            // index itself claims.
            const std::string key((*index)->tags()[tag].keyLength, '5');
            (void)(*index)->insert(tag, key, 7);
            (void)(*index)->remove(tag, key, 7);
        }
    }
}

// MdxLazarus opens read-only, so there insert and remove are called on an index not opened for
// writing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IndexDamage,
    testing::Values(Kind{"NtxNames",
                         [] { return dbf::test::fixtureBytes("harbour/clip_tiny_name.ntx"); },
                         [](FileSystem& fs) { return openNtx(fs, "t.idx", OpenMode::ReadWrite); }},
                    Kind{"NdxOrte", [] { return dbf::test::fixtureBytes("xbase64/orte.ndx"); },
                         [](FileSystem& fs) { return openNdx(fs, "t.idx", OpenMode::ReadWrite); }},
                    Kind{"MdxLazarus",
                         [] { return dbf::test::fixtureBytes("lazarus/testdata.mdx"); },
                         [](FileSystem& fs) { return openMdx(fs, "t.idx", OpenMode::ReadOnly); }},
                    Kind{"MdxTwoLevels", grownMdx,
                         [](FileSystem& fs) { return openMdx(fs, "t.idx", OpenMode::ReadWrite); }}),
    [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbf::index
