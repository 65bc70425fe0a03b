// SPDX-License-Identifier: MIT
// dbfcat formats blocks of records on several threads: whatever the number of threads, the
// records come out once each, in table order, deleted ones left out unless asked for; memos
// far larger than a block's records too.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace dbf {
namespace {

using test::MemoStyle;
using test::TableBuilder;

using test::ProgramRun;

ProgramRun dbfcat(const std::string& arguments) {
    return test::runProgram(std::string(VELDRIN_DBFCAT) + " " + arguments);
}

// Writes the table as t.dbf (and t.dbt) into `dir` and returns the table's path.
std::string putTable(const test::TempDir& dir, const TableBuilder& b) {
    const test::TableFiles files = b.files();
    dir.write("t.dbf", files.table);
    dir.write("t.dbt", files.memo);
    return dir.file("t.dbf");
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
        putTable(dir_, b);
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
        const ProgramRun run = dbfcat(std::string(threads) + " " + table());
        EXPECT_EQ(run.exit, 0) << threads;
        EXPECT_TRUE(run.out == expected) << threads << ": output differs";
    }
}

TEST_F(DbfcatTest, OutputIsTheSameForAnyNumberOfThreads) {
    for (const char* format :
         {"--format=csv --deleted", "--format=jsonl", "--format=jsonl --deleted"}) {
        const ProgramRun one = dbfcat(std::string(format) + " --threads=1 " + table());
        ASSERT_EQ(one.exit, 0) << format;
        for (const char* threads : {"--threads=2", "--threads=16"}) {
            const ProgramRun many = dbfcat(std::string(format) + " " + threads + " " + table());
            EXPECT_EQ(many.exit, 0) << format << " " << threads;
            EXPECT_TRUE(many.out == one.out) << format << " " << threads << ": output differs";
        }
    }
}

// Standard output refuses past 64 KiB (a file size limit, its signal ignored), far before the
// end: dbfcat stops with exit status 1 on any number of threads, the bytes written before
// the refusal in table order, and no worker left waiting.
TEST_F(DbfcatTest, RefusedOutputEndsTheRunWithAnError) {
    const ProgramRun whole = dbfcat("--threads=1 " + table());
    ASSERT_EQ(whole.exit, 0);
    constexpr size_t kLimit = 128 * 512; // ulimit -f counts blocks of 512 bytes
    ASSERT_GT(whole.out.size(), 4 * kLimit);
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=16"}) {
        const std::string file = dir_.file("out.csv");
        const ProgramRun run =
            test::runProgram("trap '' XFSZ; ulimit -f 128; exec " + std::string(VELDRIN_DBFCAT) +
                             " " + threads + " " + table() + " >" + file);
        EXPECT_EQ(run.exit, 1) << threads;
        std::ifstream in(file, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(written.size(), kLimit) << threads;
        EXPECT_TRUE(whole.out.compare(0, written.size(), written) == 0) << threads;
    }
}

// Another program cuts the table short while dbfcat is in the middle of it (blocked on its
// output): the records still there come out, then an error, never a crash.
TEST(DbfcatShrunkTable, EndsWithAnErrorAfterTheRecordsLeft) {
    constexpr int kRecords = 300000; // far more output than dbfcat holds ahead of its reader
    test::TempDir dir;
    TableBuilder b;
    b.field("NR", 'N', 6).field("TEXT", 'C', 200);
    for (int n = 1; n <= kRecords; ++n)
        b.record({std::to_string(n), std::string(200, 'x')});
    const std::string table = putTable(dir, b);
    struct stat st;
    ASSERT_EQ(::stat(table.c_str(), &st), 0);
    for (const char* threads : {"--threads=1", "--threads=4"}) {
        SCOPED_TRACE(threads);
        dir.write("t.dbf", b.files().table);
        const std::string command =
            std::string(VELDRIN_DBFCAT) + " " + threads + " " + table + " 2>" + dir.file("err.txt");
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string csv(65536, '\0');
        csv.resize(std::fread(csv.data(), 1, csv.size(), out));
        ASSERT_EQ(::truncate(table.c_str(), st.st_size / 2 + 7), 0); // inside a record
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;)
            csv.append(buf, n);
        const int status = ::pclose(out);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::ifstream err(dir.file("err.txt"));
        const std::string message((std::istreambuf_iterator<char>(err)), {});
        EXPECT_NE(message.find("unvollständig"), std::string::npos) << message;
        const size_t lines = size_t(std::count(csv.begin(), csv.end(), '\n'));
        EXPECT_GT(lines, 1u);
        EXPECT_LT(lines, size_t(kRecords) / 2 + 2); // not one record past the cut
    }
}

// A read failing in the block that is next to be written, after all before it are out: the
// run ends with the error, not with success or waiting for ever.
TEST(DbfcatFailedRead, OfTheNextBlockToWriteEndsTheRunWithTheError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library would come before the sanitizer's";
#else
    test::TempDir dir;
    TableBuilder b;
    b.field("NR", 'N', 6);
    for (int n = 1; n <= 3000; ++n)
        b.record({std::to_string(n)});
    const std::string table = putTable(dir, b);
    for (const char* threads : {"--threads=2", "--threads=4"}) {
        const ProgramRun run =
            test::runProgram("LD_PRELOAD=" + std::string(VELDRIN_FAIL_WORKER_READS) + " " +
                             VELDRIN_DBFCAT + " " + threads + " " + table + " 2>&1 >/dev/null");
        EXPECT_EQ(run.exit, 1) << threads;
        EXPECT_NE(run.out.find("Ein-/Ausgabefehler"), std::string::npos) << threads << run.out;
    }
#endif
}

TEST_F(DbfcatTest, BadThreadCountsAreRefused) {
    for (const char* threads : {"--threads=0", "--threads=x", "--threads=", "--threads=3k"})
        EXPECT_EQ(dbfcat(std::string(threads) + " " + table() + " 2>/dev/null").exit, 2) << threads;
}

TEST_F(DbfcatTest, InfoSaysWhyTheTableIsReadOnly) {
    const auto info = [&] { return dbfcat("--info " + table()).out; };
    EXPECT_EQ(info().find("Nur lesbar"), std::string::npos) << info();
    ::chmod(table().c_str(), 0444); // read-only for its owner, and so for root too
    EXPECT_NE(info().find("Nur lesbar: Die Datei kann nicht geschrieben werden"), std::string::npos)
        << info();
    ::chmod(table().c_str(), 0644);
    std::remove(dir_.file("t.dbt").c_str());
    EXPECT_NE(info().find("Nur lesbar: Die Memodatei"), std::string::npos) << info();
}

// --info says what a table that declares no code page is taken for and how sure that is;
// --codepage reads it in the page the user names instead.
TEST(DbfcatCodePage, InfoNamesTheGuessAndCodepageOverridesIt) {
    test::TempDir dir;
    const std::string path = dir.file("ru.dbf");
    const std::string russianDos =
        "\x8C\x8E\x91\x8A\x80\x8B\x85\x8D\x8A\x8E \x88\xA2\xA0\xAD, \x8F\xA5\xE2\xE0\xAE\xA2 "
        "\x91\xA5\xE0\xA3\xA5\xA9 \x8D\xA8\xAA\xAE\xAB\xA0\xA5\xA2\xA8\xE7";
    std::ofstream(path, std::ios::binary)
        << TableBuilder().languageDriver(0).field("NAME", 'C', 60).record({russianDos}).build();

    const ProgramRun info = dbfcat("--info " + path);
    EXPECT_EQ(info.exit, 0);
    EXPECT_NE(info.out.find("Code-Page: CP866 (nicht angegeben, angenommen, Erkennung: IBM866, "
                            "Sicherheit 100 %)"),
              std::string::npos)
        << info.out;
    EXPECT_NE(dbfcat(path).out.find("МОСКАЛЕНКО Иван"), std::string::npos);

    const ProgramRun windows = dbfcat("--codepage=CP1251 --info " + path);
    EXPECT_NE(windows.out.find("Code-Page: CP1251\n"), std::string::npos) << windows.out;
    EXPECT_EQ(dbfcat("--codepage=CP1251 " + path).out.find("МОСКАЛЕНКО"), std::string::npos);
    EXPECT_EQ(dbfcat("--codepage=KEINE " + path + " 2>/dev/null").exit, 1);
}

// The engine's self test finds an iconv that converts a page wrongly (here made an alias of
// another) before any table that may read through it is trusted, and only those. A broken DOS
// page refuses DOS tables and guesses; a broken Windows page of iconv refuses every table
// whose page iconv converts, while Windows tables (whose page the engine holds) and UTF-8
// tables open and read right.
TEST(DbfcatSelfTest, BrokenIconvRefusesOnlyTablesThatMayReadThroughIt) {
    const std::string brokenDos = "alias\tCP850//\tISO-8859-1//\nalias\tIBM850//\tISO-8859-1//\n";
    const std::string brokenWindows = "alias\tCP1252//\tIBM437//\n";
    const std::string windowsText = "Gr\xFC\xDF\x65", utf8Text = "Gr\xC3\xBC\xC3\x9F\x65";
    const std::string engineError =
        "Bei der Initialisierung der Tabellen-Engine ist ein Fehler aufgetreten (Fehler $2701)";
    const struct {
        const char* name;
        const std::string& gconv;
        uint8_t ldid;
        const std::string& text;
        bool opens;
    } cases[] = {{"windows", brokenDos, 0x03, windowsText, true},
                 {"dos", brokenDos, 0x02, windowsText, false},
                 {"undeclared", brokenDos, 0x00, windowsText, false},
                 {"windows-held", brokenWindows, 0x03, windowsText, true},
                 {"utf8", brokenWindows, 0xF0, utf8Text, true},
                 {"cyrillic", brokenWindows, 0xC9, windowsText, false},
                 {"dos-without-iconv", brokenWindows, 0x02, windowsText, false}};
    for (const auto& c : cases) {
        test::TempDir dir;
        dir.write("gconv-modules", c.gconv);
        const std::string path = dir.file(std::string(c.name) + ".dbf");
        std::ofstream(path, std::ios::binary) << TableBuilder()
                                                     .languageDriver(c.ldid)
                                                     .field("NAME", 'C', 10)
                                                     .record({c.text})
                                                     .build();
        const ProgramRun run =
            test::runProgram("GCONV_PATH=" + dir.path() + " " VELDRIN_DBFCAT " " + path + " 2>&1");
        EXPECT_EQ(run.exit == 0, c.opens) << c.name << ": " << run.out;
        EXPECT_EQ(run.out.find(engineError) == std::string::npos, c.opens) << c.name;
        if (c.opens) {
            EXPECT_NE(run.out.find("Grüße"), std::string::npos) << c.name << ": " << run.out;
        }
    }
}

// A table whose output fills any pipe: memos of 300 KB on every record, 60 MB in all.
class DbfcatMemoTest : public ::testing::Test {
protected:
    static constexpr int kRecords = 200;

    void SetUp() override {
        auto memo = [](int n) {
            std::string text = "Notiz " + std::to_string(n) + (n % 3 == 0 ? ", mit \"Zitat\"" : "");
            for (int line = 0; text.size() < 300'000; ++line)
                text += "\r\nZeile " + std::to_string(line) + " von Datensatz " + std::to_string(n);
            return text;
        };
        TableBuilder b(MemoStyle::DBase3);
        b.field("NR", 'N', 4).field("NOTIZ", 'M', 10);
        expected_ = "NR,NOTIZ\r\n";
        for (int n = 1; n <= kRecords; ++n) {
            const std::string text = memo(n);
            b.record({std::to_string(n), b.memo(text)});
            std::string quoted;
            for (char c : text)
                quoted += c == '"' ? "\"\"" : std::string(1, c);
            expected_ += std::to_string(n) + ",\"" + quoted + "\"\r\n";
        }
        table_ = putTable(dir_, b);
    }

    test::TempDir dir_;
    std::string table_;
    std::string expected_;
};

// Output is handed over in pieces of a fraction of a megabyte, and workers ahead of the
// blocks being written pause once a few megabytes wait: this table goes through both.
TEST_F(DbfcatMemoTest, LargeMemosComeOutWholeAndInOrder) {
    for (const char* threads : {"--threads=1", "--threads=3", "--threads=16", ""}) {
        const ProgramRun run = dbfcat(std::string(threads) + " " + table_);
        EXPECT_EQ(run.exit, 0) << threads;
        EXPECT_TRUE(run.out == expected_) << threads << ": output differs";
    }
}

// The threads of a dbfcat started on `table` with `option` (or none) and bound to `cores` of
// this process's cores, counted once it writes records: by then all its workers run.
int threadsOfDbfcat(const std::string& table, const std::string& option, const cpu_set_t& cores) {
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (::sched_setaffinity(0, sizeof cores, &cores) != 0)
            ::_exit(126);
        if (option.empty())
            ::execl(VELDRIN_DBFCAT, VELDRIN_DBFCAT, table.c_str(), nullptr);
        else
            ::execl(VELDRIN_DBFCAT, VELDRIN_DBFCAT, option.c_str(), table.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // Past the header, well into the records; the pipe then fills and dbfcat waits.
    char buf[65536];
    size_t got = 0;
    for (ssize_t n; got < sizeof buf && (n = ::read(out[0], buf, sizeof buf - got)) > 0;)
        got += size_t(n);
    int threads = -1;
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            threads = std::stoi(line.substr(8));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(out[0]);
    return threads;
}

TEST_F(DbfcatMemoTest, StartsAWorkerPerCoreItMayUse) {
    cpu_set_t mine;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    auto firstCores = [&](int n) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&set) < n; ++cpu)
            if (CPU_ISSET(cpu, &mine))
                CPU_SET(cpu, &set);
        return set;
    };
    struct Case {
        int cores;
        const char* option;
        int threads; // the first thread, and the workers unless one thread does all
    };
    for (const Case& c : {Case{1, "", 1}, Case{2, "", 3}, Case{1, "--threads=3", 4}}) {
        if (CPU_COUNT(&mine) < c.cores) {
            std::cout << "skipped: " << c.cores << " cores, this process may use fewer\n";
            continue;
        }
        EXPECT_EQ(threadsOfDbfcat(table_, c.option, firstCores(c.cores)), c.threads)
            << c.cores << " cores " << c.option;
    }
}

// A memo beyond the cap of a shown value is written whole, read in pieces of a megabyte. Its
// text repeats nine bytes (two- and three-byte characters, a quote, a backslash, a comma, a
// line break), so the piece boundaries fall at every place in it; the memo's trailing blanks
// are dropped as a short memo's are, and the record after it follows.
TEST(DbfcatLongMemo, IsWrittenWholeWithQuotesAndEscapesAcrossPieces) {
    const std::string unit = "\xC3\xA4\xE2\x82\xAC\"\\,\n"; // ä € " \ , LF in UTF-8
    std::string text;
    while (text.size() < (20 << 20))
        text += unit;
    text += "Ende";
    TableBuilder b(MemoStyle::DBase3);
    b.field("NR", 'N', 4).field("NOTIZ", 'M', 10);
    b.record({"1", b.memo(text + "   ")}).record({"2", b.memo("kurz")});
    test::TempDir dir;
    const std::string table = putTable(dir, b);
    dir.write("t.cpg", "UTF-8");

    std::string csv = "NR,NOTIZ\r\n1,\"", json = "{\"NR\":1,\"NOTIZ\":\"";
    for (char c : text) {
        csv += c == '"' ? "\"\"" : std::string(1, c);
        json += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    }
    csv += "\"\r\n2,kurz\r\n";
    json += "\"}\n{\"NR\":2,\"NOTIZ\":\"kurz\"}\n";

    for (const char* threads : {"--threads=1", "--threads=4"}) {
        const ProgramRun csvRun = dbfcat(std::string(threads) + " " + table);
        EXPECT_EQ(csvRun.exit, 0) << threads;
        EXPECT_TRUE(csvRun.out == csv)
            << threads << ": CSV differs at "
            << std::mismatch(csv.begin(), csv.end(), csvRun.out.begin(), csvRun.out.end()).first -
                   csv.begin();
        const ProgramRun jsonRun = dbfcat(std::string(threads) + " --format=jsonl " + table);
        EXPECT_EQ(jsonRun.exit, 0) << threads;
        EXPECT_TRUE(jsonRun.out == json)
            << threads << ": JSON differs at "
            << std::mismatch(json.begin(), json.end(), jsonRun.out.begin(), jsonRun.out.end())
                       .first -
                   json.begin();
    }
}

} // namespace
} // namespace dbf
