// SPDX-License-Identifier: MIT
// The write journal: what it wrote is put back exactly when the action fails or is left,
// overlapping writes and a grown file included; a commit keeps everything.
#include <gtest/gtest.h>

#include "dbf/ErrorCodes.h"
#include "dbf/File.h"
#include "dbf/WriteJournal.h"

namespace dbf {
namespace {

constexpr char kOriginal[] = "0123456789";

std::unique_ptr<File> openFile(MemoryFileSystem& fs) {
    fs.put("f", kOriginal);
    auto f = fs.open("f", OpenMode::ReadWrite);
    EXPECT_TRUE(f.ok());
    return std::move(f).value();
}

TEST(WriteJournal, LeftWithoutCommitPutsBackOverlappingWritesAndTheLength) {
    MemoryFileSystem fs;
    auto file = openFile(fs);
    {
        WriteJournal journal(*file);
        ASSERT_TRUE(journal.write(2, "abcd").ok());
        ASSERT_TRUE(journal.write(4, "WXYZ").ok());  // over part of the first
        ASSERT_TRUE(journal.write(8, "tail!").ok()); // past the end
        ASSERT_TRUE(journal.sync().ok());
        EXPECT_EQ(fs.bytes("f"), "01abWXYZtail!");
    }
    EXPECT_EQ(fs.bytes("f"), kOriginal);
}

TEST(WriteJournal, FailedFlushAtCommitPutsBackAndSaysSo) {
    MemoryFileSystem fs;
    auto file = openFile(fs);
    WriteJournal journal(*file);
    ASSERT_TRUE(journal.write(9, "xyz").ok());
    int syncs = 0;
    fs.setFaultHook([&](FileOp op, const std::string&, uint64_t, size_t&) {
        if (op == FileOp::Sync && ++syncs == 1)
            return Status::error(ErrorKind::IoError, code::IoError, "f", "Flush schlägt fehl");
        return Status{};
    });
    EXPECT_EQ(journal.commit().kind(), ErrorKind::IoError);
    EXPECT_EQ(fs.bytes("f"), kOriginal);
}

TEST(WriteJournal, BytesTheFileHoldsAreNotWrittenAgain) {
    MemoryFileSystem fs;
    auto file = openFile(fs);
    int writes = 0;
    fs.setFaultHook([&](FileOp op, const std::string&, uint64_t, size_t&) {
        writes += op == FileOp::Write;
        return Status{};
    });
    {
        WriteJournal journal(*file);
        ASSERT_TRUE(journal.write(1, "123").ok());
        EXPECT_EQ(writes, 0);
        ASSERT_TRUE(journal.write(2, "ab").ok());
        ASSERT_TRUE(journal.write(2, "ab").ok());  // what the write before left there
        ASSERT_TRUE(journal.write(8, "89!").ok()); // partly past the end: written
        EXPECT_EQ(writes, 2);
        EXPECT_EQ(fs.bytes("f"), "01ab456789!");
    }
    EXPECT_EQ(fs.bytes("f"), kOriginal);
}

TEST(WriteJournal, CommitKeepsTheWrites) {
    MemoryFileSystem fs;
    auto file = openFile(fs);
    {
        WriteJournal journal(*file);
        ASSERT_TRUE(journal.write(0, "AB").ok());
        ASSERT_TRUE(journal.write(10, "CD").ok());
        ASSERT_TRUE(journal.commit().ok());
    }
    EXPECT_EQ(fs.bytes("f"), "AB23456789CD");
}

} // namespace
} // namespace dbf
