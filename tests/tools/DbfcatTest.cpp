// dbfcat formats blocks of records on several threads: whatever the number of threads, the
// records come out once each, in table order, deleted ones left out unless asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace dbf {
namespace {

using test::MemoStyle;
using test::TableBuilder;

struct Output {
    int status = -1;
    std::string out;
};

Output dbfcat(const std::string& arguments) {
    Output run;
    FILE* pipe = ::popen((std::string(VELDRIN_DBFCAT) + " " + arguments).c_str(), "r");
    if (!pipe)
        return run;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        run.out.append(buf, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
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
        const test::TableFiles files = b.files();
        dir_.write("t.dbf", files.table);
        dir_.write("t.dbt", files.memo);
    }
    std::string table() const { return dir_.file("t.dbf"); }

    test::TempDir dir_;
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
        const Output run = dbfcat(std::string(threads) + " " + table());
        EXPECT_EQ(run.status, 0) << threads;
        EXPECT_TRUE(run.out == expected) << threads << ": output differs";
    }
}

TEST_F(DbfcatTest, OutputIsTheSameForAnyNumberOfThreads) {
    for (const char* format : {"--format=csv --deleted", "--format=jsonl", "--format=jsonl --deleted"}) {
        const Output one = dbfcat(std::string(format) + " --threads=1 " + table());
        ASSERT_EQ(one.status, 0) << format;
        for (const char* threads : {"--threads=2", "--threads=16"}) {
            const Output many = dbfcat(std::string(format) + " " + threads + " " + table());
            EXPECT_EQ(many.status, 0) << format << " " << threads;
            EXPECT_TRUE(many.out == one.out) << format << " " << threads << ": output differs";
        }
    }
}

TEST_F(DbfcatTest, BadThreadCountsAreRefused) {
    for (const char* threads : {"--threads=0", "--threads=x", "--threads=", "--threads=3k"})
        EXPECT_EQ(dbfcat(std::string(threads) + " " + table() + " 2>/dev/null").status, 2) << threads;
}

}  // namespace
}  // namespace dbf
