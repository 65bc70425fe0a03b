// SPDX-License-Identifier: MIT
// A change of each index format that fails at any of its writes or at the flush leaves the
// file as it was: the pages already written get their old bytes back.
#include <gtest/gtest.h>

#include <functional>

#include "dbf/index/MdxFile.h"
#include "dbf/index/NdxFile.h"
#include "dbf/index/NtxFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/Fixtures.h"

namespace dbf::index {
namespace {

struct Format {
    const char* name;
    std::function<std::string()> bytes;
    std::function<Result<std::unique_ptr<IndexFile>>(FileSystem&)> open;
    double firstNumber; // the keys already in
    uint32_t full;      // keys added until the next one splits the root leaf
};

void PrintTo(const Format& c, std::ostream* os) {
    *os << c.name;
}

std::string numberKey(const IndexFile& index, double n) {
    KeyValue v;
    v.type = KeyType::Numeric;
    v.number = n;
    return *index.encodeKey(0, v);
}

class IndexWriteFault : public testing::TestWithParam<Format> {};

TEST_P(IndexWriteFault, LeavesTheFileAsBefore) {
    // A split that adds a page and a new root, failed at each of its writes and at the flush.
    const Format& f = GetParam();
    MemoryFileSystem fs;
    fs.put("t.idx", f.bytes());
    auto index = f.open(fs);
    ASSERT_TRUE(index) << index.status().message();
    for (uint32_t i = 0; i < f.full; ++i)
        ASSERT_TRUE((*index)->insert(0, numberKey(**index, f.firstNumber + i), 100 + i).ok());
    const std::string before = fs.bytes("t.idx");
    const auto entries = test::walkAll(**index);
    for (int failAt = 0;; ++failAt) {
        SCOPED_TRACE(failAt);
        int writes = 0;
        bool failed = false;
        fs.setFaultHook([&](FileOp op, const std::string&, uint64_t, size_t& len) -> Status {
            if ((op == FileOp::Write || op == FileOp::Sync) && !failed && writes++ == failAt) {
                failed = true;
                len /= 2;
                return Status::error(ErrorKind::IoError, 0, "t.idx", "kaputt");
            }
            return {};
        });
        Status s = (*index)->insert(0, numberKey(**index, 99999), 99);
        fs.setFaultHook({});
        if (!failed) {
            EXPECT_TRUE(s.ok());
            EXPECT_GE(failAt, 4); // two halves, the new root, a header, the flush
            EXPECT_EQ(test::walkAll(**index).size(), entries.size() + 1);
            break;
        }
        EXPECT_FALSE(s.ok());
        ASSERT_EQ(fs.bytes("t.idx"), before);
        ASSERT_EQ(test::walkAll(**index), entries);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, IndexWriteFault,
    testing::Values(
        Format{"Ntx", [] { return dbf::test::fixtureBytes("harbour/clip_tiny_id.ntx"); },
               [](FileSystem& fs) { return openNtx(fs, "t.idx", OpenMode::ReadWrite); }, 6, 57},
        Format{"Ndx", [] { return test::emptyNumericNdx(); },
               [](FileSystem& fs) { return openNdx(fs, "t.idx", OpenMode::ReadWrite); }, 1, 31},
        Format{"Mdx",
               [] {
                   return test::emptyMdx({{"BETRAG", 'N', 12}, {"NAME", 'C', 10}});
               },
               [](FileSystem& fs) { return openMdx(fs, "t.idx", OpenMode::ReadWrite); }, 1, 63}),
    [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbf::index
