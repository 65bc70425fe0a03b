// SPDX-License-Identifier: MIT
// Two real processes on one table file: locks conflict across processes, and concurrent
// appends neither lose nor duplicate records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "dbf/Table.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace dbf {
namespace {

class TempTable {
public:
    TempTable() : path_(dir_.write("t.dbf", test::TableBuilder().field("WHO", 'C', 12).build())) {}
    const std::string& path() const { return path_; }

private:
    test::TempDir dir_;
    std::string path_;
};

std::unique_ptr<Table> openTable(const std::string& path) {
    auto t = Table::open(PosixFileSystem::instance(), path);
    return t.ok() ? std::move(t).value() : nullptr;
}

// Runs `body` in a child process; its return value is the exit status.
template <class Body> pid_t spawn(Body body) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

int exitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(TwoProcesses, RecordLockedInOneCannotBeLockedInTheOther) {
    TempTable file;
    {
        auto t = openTable(file.path());
        ASSERT_TRUE(t);
        for (int i = 0; i < 2; ++i) {
            Record r = t->blankRecord();
            ASSERT_TRUE(t->append(r).ok());
        }
    }
    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = spawn([&] {
        auto t = openTable(file.path());
        auto held =
            t ? t->lock(1) : Result<TableLock>(Status::error(ErrorKind::IoError, 0, "", ""));
        char c = held.ok() ? 'y' : 'n';
        if (write(locked[1], &c, 1) != 1 || read(release[0], &c, 1) != 1)
            return 2;
        return held.ok() ? 0 : 1;
    });
    char c = 0;
    ASSERT_EQ(read(locked[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    auto t = openTable(file.path());
    ASSERT_TRUE(t);
    auto attempt = t->lock(1);
    EXPECT_FALSE(attempt.ok());
    EXPECT_EQ(attempt.status().kind(), ErrorKind::Locked);
    EXPECT_EQ(attempt.status().detail(), "Der Datensatz 1 ist von einem anderen Programm gesperrt");
    EXPECT_TRUE(t->lock(2).ok());

    ASSERT_EQ(write(release[1], "x", 1), 1);
    EXPECT_EQ(exitStatus(child), 0);
    EXPECT_TRUE(t->lock(1).ok()) << "released when the other process let go";
}

TEST(TwoProcesses, AppendWaitsBrieflyForTheHeaderLock) {
    TempTable file;
    auto t = openTable(file.path());
    ASSERT_TRUE(t);
    for (const bool holdsOn : {false, true}) {
        int locked[2], release[2];
        ASSERT_EQ(pipe(locked), 0);
        ASSERT_EQ(pipe(release), 0);
        // The other program holds the header lock for a moment, as its own append does, or
        // until we tell it to let go.
        pid_t child = spawn([&] {
            auto other = openTable(file.path());
            auto held = other ? other->lock(0)
                              : Result<TableLock>(Status::error(ErrorKind::IoError, 0, "", ""));
            char c = held.ok() ? 'y' : 'n';
            if (write(locked[1], &c, 1) != 1)
                return 2;
            if (holdsOn)
                return read(release[0], &c, 1) == 1 ? 0 : 2;
            usleep(20 * 1000);
            return 0;
        });
        char c = 0;
        ASSERT_EQ(read(locked[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        Record r = t->blankRecord();
        Status s = t->append(r);
        if (holdsOn)
            EXPECT_EQ(s.kind(), ErrorKind::Locked) << "the wait has an end";
        else
            EXPECT_TRUE(s.ok()) << s.message();
        ASSERT_EQ(write(release[1], "x", 1), 1);
        EXPECT_EQ(exitStatus(child), 0);
        for (int fd : {locked[0], locked[1], release[0], release[1]})
            close(fd);
    }
}

// xBase programs on Linux open a table exclusively with flock(LOCK_EX), shared with LOCK_SH.
TEST(TwoProcesses, ExclusiveOpensAreRespectedBothWays) {
    TempTable file;
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = spawn([&] {
        int fd = open(file.path().c_str(), O_RDWR);
        char c = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1)
            return 2;
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    auto refused = Table::open(PosixFileSystem::instance(), file.path());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().kind(), ErrorKind::Locked);
    EXPECT_EQ(refused.status().detail(),
              "Die Tabelle ist von einem anderen Programm exklusiv geöffnet");
    ASSERT_EQ(write(done[1], "x", 1), 1);
    EXPECT_EQ(exitStatus(child), 0);

    auto t = openTable(file.path());
    ASSERT_TRUE(t);
    pid_t other = spawn([&] {
        int fd = open(file.path().c_str(), O_RDWR);
        return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    });
    EXPECT_EQ(exitStatus(other), 0) << "no exclusive open while we have the table open";
}

TEST(TwoProcesses, ConcurrentAppendsLoseAndDuplicateNothing) {
    TempTable file;
    constexpr int perProcess = 300;
    auto appender = [&](char who) {
        return [&, who] {
            auto t = openTable(file.path());
            if (!t)
                return 1;
            for (int i = 0; i < perProcess; ++i) {
                Record r = t->blankRecord();
                if (!t->setValue(r, 0, Text{std::string(1, who) + std::to_string(i)}).ok())
                    return 1;
                Status s;
                // The engine waits only briefly for the header lock; a caller that wants to
                // retries.
                while ((s = t->append(r)).kind() == ErrorKind::Locked)
                    usleep(100);
                if (!s.ok())
                    return 1;
            }
            return 0;
        };
    };
    pid_t a = spawn(appender('a'));
    pid_t b = spawn(appender('b'));
    EXPECT_EQ(exitStatus(a), 0);
    EXPECT_EQ(exitStatus(b), 0);

    auto t = openTable(file.path());
    ASSERT_TRUE(t);
    ASSERT_EQ(t->recordCount(), 2u * perProcess);
    EXPECT_EQ(t->headerRecordCount(), 2u * perProcess);
    std::set<std::string> seen;
    for (uint32_t n = 1; n <= t->recordCount(); ++n) {
        auto v = t->value(*t->read(n), 0);
        seen.insert(std::get<Text>(*v).utf8);
    }
    EXPECT_EQ(seen.size(), 2u * perProcess);
}

} // namespace
} // namespace dbf
