// SPDX-License-Identifier: MIT
// Locks held by a real xBase program (the Harbour peer `hbedit`) on tables it wrote: while it
// holds the file lock, no write of ours goes through, appends included; while it holds a
// record lock, that record alone is refused. Skipped when the peer tools are not there.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "dbf/Table.h"
#include "tests/support/TempDir.h"

namespace reliability {
using dbf::test::fileBytes;
using dbf::test::TempDir;
namespace {

struct LockTable {
    const char* name;
    const char* table;  // in tests/reliability/fixtures
    const char* memo;   // its memo file, or nullptr
    const char* driver; // hbedit's --rdd
};

std::ostream& operator<<(std::ostream& os, const LockTable& c) {
    return os << c.name;
}

class XbaseLockTest : public ::testing::TestWithParam<LockTable> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(hbedit()))
            GTEST_SKIP() << "the Harbour peer tools are not installed at " << VELDRIN_HARBOUR_DIR;
        const LockTable& c = GetParam();
        for (const char* file : {c.table, c.memo})
            if (file)
                dir_.write(file, fileBytes(std::string(LOCK_FIXTURES) + "/" + file));
    }

    static std::string hbedit() { return std::string(VELDRIN_HARBOUR_DIR) + "/hbedit"; }
    std::string table() const { return dir_.file(GetParam().table); }

    // Starts hbedit with `op` and waits until it reports the lock taken.
    std::unique_ptr<ChildProcess> holding(const std::string& op) {
        auto peer = std::make_unique<ChildProcess>(std::vector<std::string>{
            hbedit(), table(), std::string("--rdd=") + GetParam().driver, op});
        while (auto line = peer->readLine(20000)) {
            if (line->find("\"event\":\"locked\"") != std::string::npos)
                return peer;
            EXPECT_EQ(line->find("\"ok\":false"), std::string::npos) << *line;
        }
        ADD_FAILURE() << "hbedit never reported the lock (" << op << ")";
        return nullptr;
    }

    std::unique_ptr<dbf::Table> open() {
        auto t = dbf::Table::open(dbf::PosixFileSystem::instance(), table());
        EXPECT_TRUE(t.ok()) << t.status().message();
        if (t.ok()) {
            EXPECT_TRUE((*t)->canModify()) << (*t)->readOnlyReason();
        }
        return t.ok() ? std::move(t).value() : nullptr;
    }

    TempDir dir_;
};

TEST_P(XbaseLockTest, FileLockRefusesEveryWriteAppendsIncluded) {
    auto peer = holding("flock:30");
    ASSERT_TRUE(peer);
    auto t = open();
    ASSERT_TRUE(t);
    const std::string before = fileBytes(table());

    dbf::Record added = t->blankRecord();
    EXPECT_EQ(t->append(added).kind(), dbf::ErrorKind::Locked);
    auto record = t->read(1);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(t->write(*record).kind(), dbf::ErrorKind::Locked);
    EXPECT_EQ(t->markDeleted(2).kind(), dbf::ErrorKind::Locked);
    EXPECT_EQ(fileBytes(table()), before);
}

TEST_P(XbaseLockTest, RecordLockRefusesThatRecordOnly) {
    auto peer = holding("hold:2:30");
    ASSERT_TRUE(peer);
    auto t = open();
    ASSERT_TRUE(t);

    auto held = t->read(2);
    auto free = t->read(3);
    ASSERT_TRUE(held.ok() && free.ok());
    EXPECT_EQ(t->write(*held).kind(), dbf::ErrorKind::Locked);
    EXPECT_EQ(t->markDeleted(2).kind(), dbf::ErrorKind::Locked);
    dbf::Status written = t->write(*free);
    EXPECT_TRUE(written.ok()) << written.message();
    dbf::Record added = t->blankRecord();
    dbf::Status appended = t->append(added);
    EXPECT_TRUE(appended.ok()) << appended.message();
}

const LockTable kLockTables[] = {
    {"Clipper", "lock_clip.dbf", nullptr, "DBFNTX"},
    {"ClipperWithMemo", "lock_clip_memo.dbf", "lock_clip_memo.dbt", "DBFNTX"},
    {"FoxPro", "lock_fox.dbf", "lock_fox.fpt", "DBFCDX"},
    {"VisualFoxPro", "lock_vfp.dbf", "lock_vfp.fpt", "DBFCDX"},
};

INSTANTIATE_TEST_SUITE_P(EveryDialect, XbaseLockTest, ::testing::ValuesIn(kLockTables),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace reliability
