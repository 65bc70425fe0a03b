// SPDX-License-Identifier: MIT
// A writer killed with SIGKILL at random moments, many times over: after every kill the table and
// its memo file open, the header counts no record that is not there, every record whose post was
// reported is there whole, and the next append works.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "CellText.h"
#include "ChildProcess.h"
#include "CrashRecord.h"
#include "PeerReaders.h"
#include "data/TField.h"
#include "data/TTable.h"
#include "dbf/Table.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace reliability {
namespace {

using namespace dbf::test;

using Clock = std::chrono::steady_clock;

// The header's count against the records the file's size holds, read from the bytes.
void expectCountWithinFile(const std::string& path) {
    const std::string b = fileBytes(path);
    ASSERT_GE(b.size(), 32u);
    // The header's numbers are little-endian. Going through uint8_t keeps a byte of 0x80 or more
    // from turning negative where char is signed: A1 00 reads as 161.
    auto u16 = [&](size_t o) { return uint8_t(b[o]) | uint8_t(b[o + 1]) << 8; };
    // The top byte is widened to uint32_t before the shift, because shifting it as an int by 24
    // could reach the sign bit.
    const uint32_t count =
        uint8_t(b[4]) | uint8_t(b[5]) << 8 | uint8_t(b[6]) << 16 | uint32_t(uint8_t(b[7])) << 24;
    const size_t headerLength = u16(8), recordLength = u16(10);
    ASSERT_GE(b.size(), headerLength);
    // The division drops a record cut off by the kill: with a header of 161 bytes and records of
    // 45, a file of 261 bytes holds 2 records, so a count of 3 fails.
    EXPECT_LE(count, (b.size() - headerLength) / recordLength)
        << "the header counts records that are not in the file";
}

// Every record is whole; every reported post is there. Returns the record count.
uint32_t expectSound(const std::string& path, const std::map<long, long>& reported) {
    auto opened = dbf::Table::open(dbf::PosixFileSystem::instance(), path);
    // EXPECT with a return, since gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(opened.ok()) << opened.status().message();
    if (!opened.ok())
        return 0;
    const dbf::Table& t = **opened;
    const uint32_t count = t.recordCount();
    std::map<long, long> found;
    for (uint32_t n = 1; n <= count; ++n) {
        auto r = t.read(n);
        EXPECT_TRUE(r.ok()) << r.status().message();
        if (!r.ok())
            continue;
        // The leading zero makes an empty cell read as 0 instead of making stol throw; the base
        // stays 10.
        const long id = std::stol("0" + cellText(t, *r, "ID"));
        const long version = std::stol("0" + cellText(t, *r, "VER"));
        EXPECT_EQ(id, static_cast<long>(n));
        EXPECT_EQ(cellText(t, *r, "NAME"), crashName(id)) << "record " << n;
        // The note is derived from both ID and VER, so a record pointing at the memo of another
        // version fails here.
        EXPECT_EQ(cellText(t, *r, "NOTIZ"), crashNote(id, version)) << "record " << n;
        found[id] = version;
    }
    for (const auto& [id, version] : reported) {
        auto it = found.find(id);
        EXPECT_TRUE(it != found.end()) << "record " << id << " was reported posted and is gone";
        if (it != found.end()) {
            // An edit may reach the file before its line is printed, so a newer version than the
            // reported one is fine: 3 found for 2 reported passes, 1 does not.
            EXPECT_GE(it->second, version) << "the edit of record " << id << " is lost";
        }
    }
    return count;
}

// The id must be the current record count plus one, as expectSound wants each ID to equal its
// record number.
void appendOne(const std::string& path, long id) {
    data::TTable table(nullptr);
    table.SetTableName(path);
    table.Open();
    appendCrashRecord(table, id);
}

TEST(KilledWriter, EveryReportedPostSurvivesAndTheTableStaysSound) {
    TempDir dir;
    TableBuilder b(MemoStyle::DBase3);
    b.field("ID", 'N', 8).field("VER", 'N', 6).field("NAME", 'C', 20).field("NOTIZ", 'M', 10);
    const TableFiles files = b.files();
    dir.write("t.dbf", files.table);
    dir.write("t.dbt", files.memo);
    const std::string path = dir.file("t.dbf");
    if (!readWithGdal(path).available)
        std::printf("ogrinfo is not installed: the GDAL reading is skipped\n");
    if (!readWithDbfread(path).available)
        std::printf("dbfread is not installed: its reading is skipped\n");

    std::mt19937 rng(20261218);
    std::map<long, long> reported;
    const auto stop = Clock::now() + std::chrono::seconds(15);
    int rounds = 0;
    // Ends at the first failure too, so that no later round writes over the table that failed.
    for (; rounds < 60 && Clock::now() < stop && !HasFailure(); ++rounds) {
        ChildProcess writer({RELIABILITY_PEER, "loop", path, std::to_string(rng())});
        const auto killAt = Clock::now() + std::chrono::milliseconds(5 + rng() % 200);
        std::vector<std::string> lines;
        while (Clock::now() < killAt) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now())
                    .count());
            // Waits no longer than the time left, so a silent writer cannot delay the kill; a rest
            // below 1 ms truncates to 0 and is raised to 1.
            if (auto line = writer.readLine(std::max(left, 1)))
                lines.push_back(*line);
        }
        writer.kill();
        const int status = writer.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself (status " << status << ")";
        // Lines printed before the kill but not yet read are reported posts too; without them
        // their loss would go unnoticed.
        for (const std::string& line : writer.remainingLines())
            lines.push_back(line);
        for (const std::string& line : lines) {
            long id = 0, version = 0;
            // An append counts as version 0, and the max keeps a higher version already noted. A
            // line cut to "E 12" converts one number only and is ignored.
            if (std::sscanf(line.c_str(), "A %ld", &id) == 1)
                reported[id] = std::max(reported[id], 0L);
            else if (std::sscanf(line.c_str(), "E %ld %ld", &id, &version) == 2)
                reported[id] = std::max(reported[id], version);
        }

        SCOPED_TRACE("after kill " + std::to_string(rounds + 1));
        // Checked on the raw bytes, because Table::open accepts a header that counts too many
        // records and expectSound would not notice.
        expectCountWithinFile(path);
        const uint32_t count = expectSound(path, reported);
        const PeerReading gdal = readWithGdal(path);
        EXPECT_TRUE(!gdal.available || gdal.ok) << gdal.output;
        const PeerReading dbfread = readWithDbfread(path);
        EXPECT_TRUE(!dbfread.available || dbfread.ok) << dbfread.output;
        if (dbfread.ok) {
            EXPECT_GE(dbfread.records, static_cast<long>(count)) << dbfread.output;
        }
        appendOne(path, count + 1);
        // From here on every later round must find this record as well.
        reported[count + 1] = 0;
        expectSound(path, reported);
    }
    std::printf("%d kills, %zu records reported posted\n", rounds, reported.size());
    // The parent's own append adds one id a round, so only a larger total shows that the killed
    // writers posted something.
    EXPECT_GT(reported.size(), static_cast<size_t>(rounds)) << "the writer hardly wrote";
}

} // namespace
} // namespace reliability
