// dbfcat formats blocks of records on several threads: whatever the number of threads, the
// records come out once each, in table order, deleted ones left out unless asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TableBuilder.h"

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

TEST_F(DbfcatTest, InfoSaysWhyTheTableIsReadOnly) {
    const auto info = [&] { return dbfcat("--info " + table()).out; };
    EXPECT_EQ(info().find("Nur lesbar"), std::string::npos) << info();
    ::chmod(table().c_str(), 0444);  // read-only for its owner, and so for root too
    EXPECT_NE(info().find("Nur lesbar: Die Datei kann nicht geschrieben werden"),
              std::string::npos) << info();
    ::chmod(table().c_str(), 0644);
    std::remove((dir_ + "/t.dbt").c_str());
    EXPECT_NE(info().find("Nur lesbar: Die Memodatei"), std::string::npos) << info();
}

// --info says what a table that declares no code page is taken for and how sure that is;
// --codepage reads it in the page the user names instead.
TEST(DbfcatCodePage, InfoNamesTheGuessAndCodepageOverridesIt) {
    char folder[] = "/tmp/dbfcat-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/ru.dbf";
    const std::string russianDos =
        "\x8C\x8E\x91\x8A\x80\x8B\x85\x8D\x8A\x8E \x88\xA2\xA0\xAD, \x8F\xA5\xE2\xE0\xAE\xA2 "
        "\x91\xA5\xE0\xA3\xA5\xA9 \x8D\xA8\xAA\xAE\xAB\xA0\xA5\xA2\xA8\xE7";
    std::ofstream(path, std::ios::binary)
        << TableBuilder().languageDriver(0).field("NAME", 'C', 60).record({russianDos}).build();

    const Output info = dbfcat("--info " + path);
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("Code-Page: CP866 (nicht angegeben, angenommen, Erkennung: IBM866, "
                            "Sicherheit 100 %)"),
              std::string::npos)
        << info.out;
    EXPECT_NE(dbfcat(path).out.find("МОСКАЛЕНКО Иван"), std::string::npos);

    const Output windows = dbfcat("--codepage=CP1251 --info " + path);
    EXPECT_NE(windows.out.find("Code-Page: CP1251\n"), std::string::npos) << windows.out;
    EXPECT_EQ(dbfcat("--codepage=CP1251 " + path).out.find("МОСКАЛЕНКО"), std::string::npos);
    EXPECT_EQ(dbfcat("--codepage=KEINE " + path + " 2>/dev/null").status, 1);

    std::remove(path.c_str());
    ::rmdir(folder);
}

}  // namespace
}  // namespace dbf
