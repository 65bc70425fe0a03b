// dbfcat formats blocks of records on several threads: whatever the number of threads, the
// records come out once each, in table order, deleted ones left out unless asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/TableBuilder.h"

namespace dbf {
namespace {

using test::MemoStyle;
using test::TableBuilder;

using test::ProgramRun;

ProgramRun dbfcat(const std::string& arguments) {
    return test::runProgram(std::string(VELDRIN_DBFCAT) + " " + arguments);
}

class DbfcatTest : public ::testing::Test {
protected:
    // Many blocks' worth of records: number, a text that needs CSV quotes on some records,
    // a memo on some; every seventh record deleted.
    static constexpr int kRecords = 20000;
    static bool deleted(int n) { return n % 7 == 0; }
    static std::string text(int n) {
        return n % 5 == 0 ? "Sa\"id, Nr. " + std::to_string(n) : "Nr. " + std::to_string(n);
    }

    void SetUp() override {
        TableBuilder b(MemoStyle::DBase3);
        b.field("NR", 'N', 6).field("TEXT", 'C', 20).field("NOTIZ", 'M', 10);
        for (int n = 1; n <= kRecords; ++n)
            b.record({std::to_string(n), text(n), n % 100 == 0 ? b.memo("Zeile 1\r\nZeile 2") : ""},
                     deleted(n));
        char folder[] = "/tmp/dbfcat-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir_ = folder;
        const test::TableFiles files = b.files();
        std::ofstream(dir_ + "/t.dbf", std::ios::binary) << files.table;
        std::ofstream(dir_ + "/t.dbt", std::ios::binary) << files.memo;
    }
    void TearDown() override {
        std::remove((dir_ + "/t.dbf").c_str());
        std::remove((dir_ + "/t.dbt").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string table() const { return dir_ + "/t.dbf"; }

    std::string dir_;
};

TEST_F(DbfcatTest, CsvHasEveryRecordOnceInTableOrder) {
    std::string expected = "NR,TEXT,NOTIZ\r\n";
    for (int n = 1; n <= kRecords; ++n) {
        if (deleted(n))
            continue;
        std::string quoted = text(n);
        if (n % 5 == 0)
            quoted = "\"Sa\"\"id, Nr. " + std::to_string(n) + "\"";
        expected += std::to_string(n) + "," + quoted + "," +
                    (n % 100 == 0 ? "\"Zeile 1\r\nZeile 2\"" : "") + "\r\n";
    }
    for (const char* threads : {"--threads=1", "--threads=3", ""}) {
        const ProgramRun run = dbfcat(std::string(threads) + " " + table());
        EXPECT_EQ(run.exit, 0) << threads;
        EXPECT_TRUE(run.out == expected) << threads << ": output differs";
    }
}

TEST_F(DbfcatTest, OutputIsTheSameForAnyNumberOfThreads) {
    for (const char* format : {"--format=csv --deleted", "--format=jsonl", "--format=jsonl --deleted"}) {
        const ProgramRun one = dbfcat(std::string(format) + " --threads=1 " + table());
        ASSERT_EQ(one.exit, 0) << format;
        for (const char* threads : {"--threads=2", "--threads=16"}) {
            const ProgramRun many = dbfcat(std::string(format) + " " + threads + " " + table());
            EXPECT_EQ(many.exit, 0) << format << " " << threads;
            EXPECT_TRUE(many.out == one.out) << format << " " << threads << ": output differs";
        }
    }
}

TEST_F(DbfcatTest, BadThreadCountsAreRefused) {
    for (const char* threads : {"--threads=0", "--threads=x", "--threads=", "--threads=3k"})
        EXPECT_EQ(dbfcat(std::string(threads) + " " + table() + " 2>/dev/null").exit, 2) << threads;
}

}  // namespace
}  // namespace dbf
