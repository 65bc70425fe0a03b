// Two programs on one real table, each through its own data set: record locks keep them from
// editing the same record, simultaneous appends lose and duplicate nothing, and a change made by
// one shows in the other after a refresh.
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"
#include "dbf/Table.h"

namespace reliability {
namespace {

using namespace dbf::test;

class TwoProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TableBuilder b(MemoStyle::DBase3);
        b.field("ID", 'N', 6).field("NAME", 'C', 30).field("NOTIZ", 'M', 10);
        b.record({"1", "Anna", b.memo("Erste")});
        b.record({"2", "Bernd", b.memo("Zweite")});
        b.record({"3", "Carla", b.memo("Dritte")});
        const TableFiles files = b.files();
        dir_.write("t.dbf", files.table);
        dir_.write("t.dbt", files.memo);
        first_ = start();
        second_ = start();
    }

    std::unique_ptr<ChildProcess> start() {
        auto peer = std::make_unique<ChildProcess>(
            std::vector<std::string>{RELIABILITY_PEER, "serve", dir_.file("t.dbf")});
        EXPECT_EQ(peer->readLine(20000).value_or("no answer"), "ok ready");
        return peer;
    }

    TempDir dir_;
    std::unique_ptr<ChildProcess> first_, second_;
};

bool isLockedError(const std::string& reply) {
    return reply.rfind("error ", 0) == 0 && reply.find("gesperrt") != std::string::npos;
}

TEST_F(TwoProgramsTest, RecordEditedInOneIsLockedInTheOtherUntilPostOrCancel) {
    ASSERT_EQ(first_->ask("goto 2"), "ok");
    ASSERT_EQ(second_->ask("goto 2"), "ok");
    ASSERT_EQ(first_->ask("edit"), "ok");
    ASSERT_EQ(first_->ask("set NAME Bernhard"), "ok");

    const std::string refused = second_->ask("edit");
    EXPECT_TRUE(isLockedError(refused)) << refused;
    EXPECT_EQ(second_->ask("goto 3"), "ok") << "other records stay editable";
    EXPECT_EQ(second_->ask("edit"), "ok");
    EXPECT_EQ(second_->ask("cancel"), "ok");

    ASSERT_EQ(first_->ask("post"), "ok");
    ASSERT_EQ(second_->ask("goto 2"), "ok");
    EXPECT_EQ(second_->ask("edit"), "ok") << "editable again after the post";
    EXPECT_EQ(second_->ask("get NAME"), "ok Bernhard") << "editing starts from the posted record";

    EXPECT_TRUE(isLockedError(first_->ask("edit")));
    ASSERT_EQ(second_->ask("cancel"), "ok");
    EXPECT_EQ(first_->ask("edit"), "ok") << "editable again after the cancel";
    EXPECT_EQ(first_->ask("cancel"), "ok");
}

TEST_F(TwoProgramsTest, SimultaneousAppendsLoseAndDuplicateNothing) {
    constexpr int kEach = 500;
    first_->send("appendmany A " + std::to_string(kEach));
    second_->send("appendmany B " + std::to_string(kEach));
    const std::string a = first_->readLine(120000).value_or("no answer");
    const std::string b = second_->readLine(120000).value_or("no answer");
    ASSERT_EQ(a.rfind("ok", 0), 0u) << a;
    ASSERT_EQ(b.rfind("ok", 0), 0u) << b;
    std::printf("posts refused as locked and tried again: %s, %s\n", a.c_str() + 3, b.c_str() + 3);

    auto opened = dbf::Table::open(dbf::PosixFileSystem::instance(), dir_.file("t.dbf"));
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    const dbf::Table& t = **opened;
    ASSERT_EQ(t.recordCount(), 3u + 2 * kEach);
    EXPECT_EQ(t.headerRecordCount(), t.recordCount());
    std::set<std::string> names;
    for (uint32_t n = 4; n <= t.recordCount(); ++n) {
        auto r = t.read(n);
        ASSERT_TRUE(r.ok());
        auto v = t.value(*r, t.fieldIndex("NAME"));
        ASSERT_TRUE(v.ok());
        const std::string name = std::get<dbf::Text>(*v).utf8;
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
    }
    for (const char* prefix : {"A-", "B-"})
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(names.count(prefix + std::to_string(i)), 1u) << prefix << i << " lost";
}

TEST_F(TwoProgramsTest, ChangesOfOneShowInTheOtherAfterRefresh) {
    ASSERT_EQ(second_->ask("goto 2"), "ok");
    ASSERT_EQ(second_->ask("get NAME"), "ok Bernd");

    ASSERT_EQ(first_->ask("goto 2"), "ok");
    ASSERT_EQ(first_->ask("edit"), "ok");
    ASSERT_EQ(first_->ask("set NAME Bernhard"), "ok");
    ASSERT_EQ(first_->ask("set NOTIZ Neue Notiz"), "ok");
    ASSERT_EQ(first_->ask("post"), "ok");
    ASSERT_EQ(first_->ask("appendmany C 2"), "ok 0");

    ASSERT_EQ(second_->ask("refresh"), "ok");
    EXPECT_EQ(second_->ask("count"), "ok 5");
    ASSERT_EQ(second_->ask("goto 2"), "ok");
    EXPECT_EQ(second_->ask("get NAME"), "ok Bernhard");
    EXPECT_EQ(second_->ask("get NOTIZ"), "ok Neue Notiz");
    ASSERT_EQ(second_->ask("goto 5"), "ok");
    EXPECT_EQ(second_->ask("get NAME"), "ok C-1");
}

}  // namespace
}  // namespace reliability
