// SPDX-License-Identifier: MIT
// Two programs on one real table, each through its own data set: record locks keep them from
// editing the same record, simultaneous appends lose and duplicate nothing, a change made by
// one shows in the other after a refresh, and no post undoes what the other wrote: not its
// appended records, not a structure it changed, not a file it put in the table's place.
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "CellText.h"
#include "ChildProcess.h"
#include "dbf/Table.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace reliability {
namespace {

using namespace dbf::test;

// Three records with a memo each; `extraField` adds a field after them, as a program that
// changes the structure does.
TableFiles threeRecords(bool extraField = false) {
    TableBuilder b(MemoStyle::DBase3);
    b.field("ID", 'N', 6).field("NAME", 'C', 30).field("NOTIZ", 'M', 10);
    if (extraField)
        b.field("NEU", 'C', 20);
    b.record({"1", "Anna", b.memo("Erste")});
    b.record({"2", "Bernd", b.memo("Zweite")});
    b.record({"3", "Carla", b.memo("Dritte")});
    return b.files();
}

class TwoProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const TableFiles files = threeRecords();
        dir_.write("t.dbf", files.table);
        dir_.write("t.dbt", files.memo);
        first_ = start();
        second_ = start();
    }

    std::unique_ptr<dbf::Table> reopen() {
        auto opened = dbf::Table::open(dbf::PosixFileSystem::instance(), dir_.file("t.dbf"));
        EXPECT_TRUE(opened.ok()) << opened.status().message();
        return opened ? std::move(opened).value() : nullptr;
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

// What the first program does after the second appended a record it has not seen.
struct StaleCase {
    const char* name;
    std::vector<std::string> commands;
    uint32_t recordsOnDisk; // header count afterwards
    long countSeen;         // the first program's record count after its post (visible ones)
    const char* firstMemo;  // record 1's memo afterwards
};

std::ostream& operator<<(std::ostream& os, const StaleCase& c) {
    return os << c.name;
}

class StaleHeaderTest : public TwoProgramsTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleHeaderTest, PostKeepsTheRecordTheOtherAppendedAndLearnsIt) {
    ASSERT_EQ(first_->ask("goto 1"), "ok");
    ASSERT_EQ(second_->ask("appendmany B 1"), "ok 0");
    for (const std::string& command : GetParam().commands)
        ASSERT_EQ(first_->ask(command).rfind("ok", 0), 0u) << command;
    EXPECT_EQ(first_->ask("count"), "ok " + std::to_string(GetParam().countSeen))
        << "the post read the count on the disk";

    auto t = reopen();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->headerRecordCount(), GetParam().recordsOnDisk);
    ASSERT_GE(t->recordCount(), 4u);
    auto appended = t->read(4);
    ASSERT_TRUE(appended.ok());
    EXPECT_EQ(cellText(*t, *appended, "NAME"), "B-0") << "the other program's record is intact";
    auto first = t->read(1);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(cellText(*t, *first, "NOTIZ"), GetParam().firstMemo);
}

const StaleCase kStaleCases[] = {
    {"Edit", {"edit", "set NAME Anneliese", "post"}, 4, 4, "Erste"},
    {"MemoEdit", {"edit", "set NOTIZ Neue Notiz", "post"}, 4, 4, "Neue Notiz"},
    {"Delete", {"delete"}, 4, 3, "Erste"},
    {"Append", {"appendmany A 1"}, 5, 5, "Erste"},
};

INSTANTIATE_TEST_SUITE_P(EveryPath, StaleHeaderTest, ::testing::ValuesIn(kStaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that changes the structure in place (adds a field, rewrites the header) while the
// first has the table open: no write of the first may land at the old offsets.
struct ChangeCase {
    const char* name;
    std::vector<std::string> commands; // the last one is refused
};

std::ostream& operator<<(std::ostream& os, const ChangeCase& c) {
    return os << c.name;
}

class ChangedUnderTheProgramTest : public TwoProgramsTest,
                                   public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedUnderTheProgramTest, StructureChangedElsewhereRefusesEveryWrite) {
    ASSERT_EQ(first_->ask("goto 2"), "ok");
    // Written through the same inode, as in-place tools do.
    const TableFiles changed = threeRecords(/*extraField=*/true);
    dir_.write("t.dbf", changed.table);
    const std::string after = fileBytes(dir_.file("t.dbf"));

    const auto& commands = GetParam().commands;
    for (size_t i = 0; i + 1 < commands.size(); ++i)
        ASSERT_EQ(first_->ask(commands[i]).rfind("ok", 0), 0u) << commands[i];
    const std::string refused = first_->ask(commands.back());
    EXPECT_NE(refused.find("Die Struktur der Tabelle wurde von einem anderen Programm geändert"),
              std::string::npos)
        << refused;
    EXPECT_EQ(fileBytes(dir_.file("t.dbf")), after) << "nothing written";

    // Read-only from now on, for every kind of write.
    first_->ask("cancel");
    for (const char* command : {"edit", "delete", "appendmany A 1"})
        EXPECT_EQ(first_->ask(command).rfind("error ", 0), 0u) << command;
    EXPECT_EQ(fileBytes(dir_.file("t.dbf")), after) << "nothing written";
}

const ChangeCase kChangeCases[] = {
    {"Edit", {"edit", "set NAME Berta", "post"}},
    {"Append", {"appendmany A 1"}},
    {"Delete", {"delete"}},
};

INSTANTIATE_TEST_SUITE_P(EveryWrite, ChangedUnderTheProgramTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program renames a new file over the table or its memo file, or deletes one: a post
// would go to the file that no longer has a name, and be lost while reported saved.
struct ReplaceCase {
    const char* name;
    const char* file; // t.dbf or t.dbt
    bool deleteOnly;  // deleted, not replaced
};

std::ostream& operator<<(std::ostream& os, const ReplaceCase& c) {
    return os << c.name;
}

class ReplacedFileTest : public TwoProgramsTest,
                         public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplacedFileTest, PostIntoAFileThePathNoLongerNamesIsRefused) {
    const ReplaceCase& c = GetParam();
    ASSERT_EQ(first_->ask("goto 2"), "ok");
    ASSERT_EQ(first_->ask("edit"), "ok");
    ASSERT_EQ(first_->ask("set NAME Berta"), "ok");
    ASSERT_EQ(first_->ask("set NOTIZ Neu"), "ok");
    std::filesystem::rename(dir_.file(c.file), dir_.file("old"));
    if (!c.deleteOnly)
        std::filesystem::copy_file(dir_.file("old"), dir_.file(c.file));
    const std::string atPath = c.deleteOnly ? "" : fileBytes(dir_.file(c.file));

    const std::string refused = first_->ask("post");
    EXPECT_NE(refused.find("ersetzt, umbenannt oder gelöscht"), std::string::npos) << refused;
    EXPECT_NE(refused.find(dir_.file(c.file)), std::string::npos) << "names the file";
    if (!c.deleteOnly) {
        EXPECT_EQ(fileBytes(dir_.file(c.file)), atPath);
    }
    EXPECT_EQ(first_->ask("get NAME"), "ok Berta") << "the input is kept";
}

const ReplaceCase kReplaceCases[] = {
    {"TableReplaced", "t.dbf", false},
    {"TableDeleted", "t.dbf", true},
    {"MemoFileReplaced", "t.dbt", false},
};

INSTANTIATE_TEST_SUITE_P(EveryFile, ReplacedFileTest, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace reliability
