// SPDX-License-Identifier: MIT
// Three programs edit, append and delete on one table at random for a few seconds. Afterwards
// an independent reader (dbfread) finds every post they reported: each appended record once,
// each edit's version exactly where the last one left it (no edit overwrote another's), each
// deleted record deleted, and nothing else.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PeerReaders.h"
#include "dbf/Table.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace reliability {
namespace {

using namespace dbf::test;

constexpr int kWriters = 3;
constexpr int kMilliseconds = 4000;

struct Expected {
    std::string appendedBy;
    long version = 0;     // the highest edit reported
    std::string editedBy; // who reported it
    std::set<long> versions;
    bool deleted = false;
    const std::string& who() const { return version ? editedBy : appendedBy; }
};

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

TEST(ManyWriters, EveryReportedPostIsInTheTableAsAnIndependentReaderSeesIt) {
    TempDir dir;
    TableBuilder b(MemoStyle::DBase3);
    b.field("ID", 'C', 12).field("VER", 'N', 6).field("WHO", 'C', 4).field("NOTIZ", 'M', 10);
    std::map<std::string, Expected> expected;
    for (const char* id : {"S-1", "S-2", "S-3"}) {
        b.record({id, "0", "S", b.memo(std::string(id) + " Fassung 0 von S")});
        expected[id].appendedBy = "S";
    }
    const TableFiles files = b.files();
    dir.write("t.dbf", files.table);
    dir.write("t.dbt", files.memo);

    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            RELIABILITY_PEER, "stress", dir.file("t.dbf"), "P" + std::to_string(i),
            std::to_string(1000 + i), std::to_string(kMilliseconds)}));

    std::map<char, int> posts;
    long refused = 0;
    for (int i = 0; i < kWriters; ++i) {
        const std::string who = "P" + std::to_string(i);
        bool done = false;
        while (auto line = writers[i]->readLine(60000)) {
            if (line->rfind("done ", 0) == 0) {
                refused += std::stol(line->substr(5));
                done = true;
                break;
            }
            const auto parts = split(*line, ' ');
            ASSERT_GE(parts.size(), 2u) << *line;
            ASSERT_NE(parts[0], "X") << who << ": " << *line;
            ++posts[parts[0][0]];
            Expected& e = expected[parts[1]];
            if (parts[0] == "A") {
                EXPECT_TRUE(e.appendedBy.empty()) << parts[1] << " appended twice";
                e.appendedBy = who;
            } else if (parts[0] == "E") {
                const long version = std::stol(parts[2]);
                EXPECT_TRUE(e.versions.insert(version).second)
                    << parts[1] << " version " << version << " posted twice: an edit was lost";
                if (version > e.version) {
                    e.version = version;
                    e.editedBy = who;
                }
            } else {
                e.deleted = true;
            }
        }
        ASSERT_TRUE(done) << who << " did not finish";
    }
    std::printf("posts: %d appends, %d edits, %d deletes; %ld steps refused as locked\n",
                posts['A'], posts['E'], posts['D'], refused);
    EXPECT_GT(posts['E'], 0);

    auto opened = dbf::Table::open(dbf::PosixFileSystem::instance(), dir.file("t.dbf"));
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    EXPECT_EQ((*opened)->headerRecordCount(), expected.size());

    const PeerReading reading = dumpWithDbfread(dir.file("t.dbf"));
    if (!reading.available)
        GTEST_SKIP() << "dbfread (python3-dbfread) is not installed";
    ASSERT_TRUE(reading.ok) << reading.output;
    std::set<std::string> seen;
    for (const std::string& line : split(reading.output, '\n')) {
        const auto cells = split(line, '\t');
        ASSERT_EQ(cells.size(), 5u) << line;
        const std::string& id = cells[1];
        ASSERT_TRUE(expected.count(id)) << "a record nobody posted: " << line;
        EXPECT_TRUE(seen.insert(id).second) << id << " twice";
        const Expected& e = expected[id];
        EXPECT_EQ(cells[0] == "*", e.deleted) << line;
        EXPECT_EQ(std::stol(cells[2]), e.version) << line;
        EXPECT_EQ(cells[3], e.who()) << line;
        EXPECT_EQ(cells[4], id + " Fassung " + std::to_string(e.version) + " von " + e.who())
            << line;
        for (long v = 1; v <= e.version; ++v)
            EXPECT_TRUE(e.versions.count(v)) << id << " version " << v << " never reported";
    }
    EXPECT_EQ(seen.size(), expected.size()) << "records lost";
}

} // namespace
} // namespace reliability
