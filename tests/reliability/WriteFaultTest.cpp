// SPDX-License-Identifier: MIT
// Faults while the data set writes: every write of a post, an append, a delete and a memo
// write fails in turn, in each way a disk fails. For every one the user gets a German message,
// the input stays in the edit buffer, the files stay sound with nothing posted before lost,
// and the same action succeeds once the fault is gone. Other programs read the files too.
// And a power cut in the middle of a series of posts keeps every post that returned, and the
// put-back after a failed write restores only what that write changed.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CellText.h"
#include "FaultInjector.h"
#include "PeerReaders.h"
#include "data/EDatabaseError.h"
#include "data/TField.h"
#include "data/TTable.h"
#include "dbf/ErrorCodes.h"
#include "dbf/Table.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace reliability {
namespace {

using namespace dbf::test;

enum class Action { Post, MemoPost, Append, Delete };

struct FaultCase {
    Action action;
    Fault fault;
};

const char* name(Action a) {
    switch (a) {
    case Action::Post:
        return "Post";
    case Action::MemoPost:
        return "MemoPost";
    case Action::Append:
        return "Append";
    case Action::Delete:
        return "Delete";
    }
    return "";
}

const std::string kLongNote(1200, 'n'); // spans three memo blocks

struct Row {
    std::string id, name, note;
    bool deleted = false;
};

const std::vector<Row> kPosted = {
    {"1", "Anna", "Erste Notiz"}, {"2", "Bernd", "Zweite Notiz"}, {"3", "Carla", "Dritte"}};

TableFiles postedTable() {
    TableBuilder b(MemoStyle::DBase3);
    b.field("ID", 'N', 6).field("NAME", 'C', 20).field("NOTIZ", 'M', 10);
    for (const Row& r : kPosted)
        b.record({r.id, r.name, b.memo(r.note)});
    return b.files();
}

// What the action writes into record 2 (or appends as record 4).
Row changedRow(Action a) {
    switch (a) {
    case Action::Post:
        return {"2", "Geändert", "Zweite Notiz"};
    case Action::MemoPost:
        return {"2", "Bernd", kLongNote};
    case Action::Append:
        return {"4", "Neu", "Neue Notiz"};
    case Action::Delete:
        return {"2", "Bernd", "Zweite Notiz", true};
    }
    return {};
}

Row readRow(const dbf::Table& t, uint32_t number) {
    auto r = t.read(number);
    if (!r.ok())
        return {"<" + r.status().message() + ">", "", ""};
    return {cellText(t, *r, "ID"), cellText(t, *r, "NAME"), cellText(t, *r, "NOTIZ"), r->deleted()};
}

bool operator==(const Row& a, const Row& b) {
    return a.id == b.id && a.name == b.name && a.note == b.note && a.deleted == b.deleted;
}

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.id << ", " << r.name << ", " << r.note.substr(0, 20) << ", "
              << (r.deleted ? "deleted" : "active") << "}";
}

// The engine reads the files afresh: every posted record is there, whole; the record the action
// concerns is either as before or as changed, never a mix.
void expectSound(dbf::MemoryFileSystem& fs, Action action, bool changeMustBeThere) {
    auto opened = dbf::Table::open(fs, "t.dbf");
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    const dbf::Table& t = **opened;
    const Row changed = changedRow(action);
    const uint32_t count = t.recordCount();
    ASSERT_GE(count, 3u) << "posted records lost";
    ASSERT_LE(count, 4u);
    for (uint32_t n = 1; n <= 3; ++n) {
        Row got = readRow(t, n);
        if (n == 2 && action != Action::Append) {
            if (changeMustBeThere)
                EXPECT_EQ(got, changed) << "record 2";
            else
                EXPECT_TRUE(got == kPosted[1] || got == changed) << "record 2 is torn: " << got;
        } else {
            EXPECT_EQ(got, kPosted[n - 1]) << "record " << n;
        }
    }
    if (action == Action::Append) {
        if (changeMustBeThere) {
            ASSERT_EQ(count, 4u);
        }
        if (count == 4) {
            EXPECT_EQ(readRow(t, 4), changed) << "the appended record is torn";
        }
    } else {
        EXPECT_EQ(count, 3u);
    }
}

// The files as the fault left them, on disk, read by other programs: dbfread sees at least the
// active records posted before.
void expectPeersRead(dbf::MemoryFileSystem& fs, Action action) {
    TempDir dir;
    dir.write("t.dbf", fs.bytes("t.dbf"));
    dir.write("t.dbt", fs.bytes("t.dbt"));
    const PeerReading gdal = readWithGdal(dir.file("t.dbf"));
    EXPECT_TRUE(!gdal.available || gdal.ok) << gdal.output;
    const PeerReading dbfread = readWithDbfread(dir.file("t.dbf"));
    EXPECT_TRUE(!dbfread.available || dbfread.ok) << dbfread.output;
    if (dbfread.ok) {
        EXPECT_GE(dbfread.records, action == Action::Delete ? 2 : 3) << dbfread.output;
    }
}

void open(data::TTable& table, dbf::MemoryFileSystem& fs) {
    table.SetFileSystem(&fs);
    table.SetTableName("t.dbf");
    table.Open();
    table.First();
    table.Next(); // record 2
}

// Puts the change into the edit buffer, as a user typing into the grid does.
void enterChange(data::TTable& table, Action action) {
    const Row r = changedRow(action);
    if (action == Action::Append) {
        table.Append();
        table.FindField("ID")->SetEditText(r.id);
    } else {
        table.Edit();
    }
    table.FindField("NAME")->SetEditText(r.name);
    table.FindField("NOTIZ")->SetEditText(r.note);
}

void commit(data::TTable& table, Action action) {
    if (action == Action::Delete)
        table.Delete();
    else
        table.Post();
}

class WriteFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WriteFaultTest, FailsWithMessageKeepsInputAndFilesAndRetrySucceeds) {
    const auto [action, fault] = GetParam();
    int faultsTested = 0;
    for (int target = 0;; ++target) {
        SCOPED_TRACE("fault at operation " + std::to_string(target));
        ASSERT_LT(target, 100) << "the action never stops writing";
        const TableFiles files = postedTable();
        dbf::MemoryFileSystem fs;
        files.putInto(fs);
        data::TTable table(nullptr);
        open(table, fs);
        if (action != Action::Delete)
            enterChange(table, action);

        FaultInjector injector(fs, fault, target);
        injector.arm();
        std::string message;
        try {
            commit(table, action);
        } catch (const data::EDatabaseError& e) {
            message = e.what();
        }
        injector.disarm();
        if (!injector.fired()) {
            ASSERT_TRUE(message.empty()) << "failed without a fault: " << message;
            expectSound(fs, action, /*changeMustBeThere=*/true);
            break; // every write of the action has had its fault
        }
        ++faultsTested;
        ASSERT_FALSE(message.empty()) << "a failed write was reported as success";
        EXPECT_NE(message.find("Datei"), std::string::npos) << message;

        if (action != Action::Delete) {
            EXPECT_EQ(table.State(), action == Action::Append ? data::TDataSetState::dsInsert
                                                              : data::TDataSetState::dsEdit);
            EXPECT_EQ(table.FindField("NAME")->EditText(), changedRow(action).name);
        }
        expectSound(fs, action, /*changeMustBeThere=*/false);
        expectPeersRead(fs, action);

        try {
            commit(table, action);
        } catch (const data::EDatabaseError& e) {
            FAIL() << "retry after the fault failed: " << e.what();
        }
        EXPECT_EQ(table.State(), data::TDataSetState::dsBrowse);
        expectSound(fs, action, /*changeMustBeThere=*/true);
    }
    RecordProperty("faultPoints", faultsTested);
    EXPECT_GT(faultsTested, 0);
}

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << name(c.action) << " " << name(c.fault);
}

std::vector<FaultCase> allCases() {
    std::vector<FaultCase> cases;
    for (Action a : {Action::Post, Action::MemoPost, Action::Append, Action::Delete})
        for (Fault f : {Fault::ShortWrite, Fault::DiskFull, Fault::IoError, Fault::FlushFails}) {
            // A full disk refuses only writes that grow a file; these two write in place.
            bool inPlace = a == Action::Post || a == Action::Delete;
            if (!(f == Fault::DiskFull && inPlace))
                cases.push_back({a, f});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, WriteFaultTest, ::testing::ValuesIn(allCases()),
                         [](const auto& info) {
                             return std::string(name(info.param.action)) + "_" +
                                    name(info.param.fault);
                         });

// A power cut: the program stops at some write, and of what it wrote since each file's last
// flush the disk keeps nothing, everything, or any part. Posts that returned are flushed, so
// whatever the disk kept, they are there, whole; every other record is as before or as changed.
class PowerCut {
public:
    explicit PowerCut(dbf::MemoryFileSystem& fs, int cutAt) : fs_(fs), cutAt_(cutAt) {
        fs_.setFaultHook(
            [this](dbf::FileOp op, const std::string& path, uint64_t offset, size_t& len) {
                if (static_cast<int>(log_.size()) >= cutAt_) {
                    len = 0;
                    return dbf::Status::error(dbf::ErrorKind::IoError, dbf::code::IoError, path,
                                              "Stromausfall");
                }
                log_.push_back({op, path, offset, len, {fs_.bytes("t.dbf"), fs_.bytes("t.dbt")}});
                return dbf::Status();
            });
    }
    ~PowerCut() { fs_.setFaultHook(nullptr); }
    int operations() const { return static_cast<int>(log_.size()); }

    // The bytes of `file` (0: table, 1: memo) after the cut, keeping those of the unflushed
    // writes that `keep` chooses.
    std::string survivor(int file, const std::function<bool(size_t)>& keep) const {
        const char* path = file == 0 ? "t.dbf" : "t.dbt";
        size_t start = 0;
        std::string bytes = log_.empty() ? fs_.bytes(path) : log_[0].before[file];
        for (size_t i = 0; i < log_.size(); ++i)
            if (log_[i].path == path && log_[i].op == dbf::FileOp::Sync) {
                bytes = log_[i].before[file];
                start = i + 1;
            }
        for (size_t i = start; i < log_.size(); ++i) {
            const Entry& e = log_[i];
            if (e.path != path || !keep(i))
                continue;
            const std::string& after =
                i + 1 < log_.size() ? log_[i + 1].before[file] : fs_.bytes(path);
            if (e.op == dbf::FileOp::Truncate)
                bytes.resize(e.offset);
            if (e.op != dbf::FileOp::Write || e.offset + e.len > after.size())
                continue;
            if (bytes.size() < e.offset + e.len)
                bytes.resize(e.offset + e.len, '\0');
            bytes.replace(e.offset, e.len, after, e.offset, e.len);
        }
        return bytes;
    }

private:
    struct Entry {
        dbf::FileOp op;
        std::string path;
        uint64_t offset;
        size_t len;
        std::string before[2]; // both files just before this operation
    };
    dbf::MemoryFileSystem& fs_;
    int cutAt_;
    std::vector<Entry> log_;
};

const Row kEdited = {"2", "Bernhard", kLongNote};
const Row kFourth = {"4", "Dora", "Vierte"};
const Row kFifth = {"5", "Emil", std::string(900, 'e')};

// Edits record 2, appends 4, deletes 1, appends 5; returns how many of these posts returned.
int postUntilTheCut(data::TTable& table) {
    int done = 0;
    try {
        table.SetRecNo(2);
        table.Edit();
        table.FindField("NAME")->SetEditText(kEdited.name);
        table.FindField("NOTIZ")->SetEditText(kEdited.note);
        table.Post();
        ++done;
        for (const Row* r : {&kFourth, &kFifth}) {
            table.Append();
            table.FindField("ID")->SetEditText(r->id);
            table.FindField("NAME")->SetEditText(r->name);
            table.FindField("NOTIZ")->SetEditText(r->note);
            table.Post();
            ++done;
            if (r == &kFourth) {
                table.SetRecNo(1);
                table.Delete();
                ++done;
            }
        }
    } catch (const data::EDatabaseError&) {
    }
    return done;
}

void expectSurvived(const std::string& table, const std::string& memo, int posted) {
    dbf::MemoryFileSystem fs;
    fs.put("t.dbf", table);
    fs.put("t.dbt", memo);
    auto opened = dbf::Table::open(fs, "t.dbf");
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    const dbf::Table& t = **opened;
    const uint32_t count = t.recordCount();
    ASSERT_GE(count, 3u + (posted >= 2) + (posted >= 4));
    ASSERT_LE(count, 5u);
    Row deletedAnna = kPosted[0];
    deletedAnna.deleted = true;
    const Row first = readRow(t, 1), second = readRow(t, 2);
    EXPECT_TRUE(first == deletedAnna || (posted < 3 && first == kPosted[0])) << first;
    EXPECT_TRUE(second == kEdited || (posted < 1 && second == kPosted[1])) << second;
    EXPECT_EQ(readRow(t, 3), kPosted[2]);
    if (count >= 4) {
        EXPECT_EQ(readRow(t, 4), kFourth);
    }
    if (count >= 5) {
        EXPECT_EQ(readRow(t, 5), kFifth);
    }
}

TEST(PowerCut, WhatAPostReturnedSurvivesWhateverTheDiskKept) {
    int total = 0;
    for (int cut = 0;; ++cut) {
        SCOPED_TRACE("cut before operation " + std::to_string(cut));
        ASSERT_LT(cut, 1000);
        const TableFiles files = postedTable();
        dbf::MemoryFileSystem fs;
        files.putInto(fs);
        data::TTable table(nullptr);
        table.SetFileSystem(&fs);
        table.SetTableName("t.dbf");
        table.Open();
        PowerCut power(fs, cut);
        const int posted = postUntilTheCut(table);
        std::mt19937 rng(cut);
        const std::vector<std::function<bool(size_t)>> disks = {
            [](size_t) { return false; }, // nothing unflushed reached the disk
            [](size_t) { return true; },  // everything did (a killed program)
            [&](size_t) { return rng() % 2 == 0; },
            [&](size_t) { return rng() % 2 == 0; },
            [&](size_t) { return rng() % 3 == 0; },
        };
        for (size_t d = 0; d < disks.size(); ++d) {
            SCOPED_TRACE("disk " + std::to_string(d));
            expectSurvived(power.survivor(0, disks[d]), power.survivor(1, disks[d]), posted);
        }
        if (posted == 4)
            break;
        total = cut + 1;
        if (HasFailure())
            break;
    }
    RecordProperty("cutPoints", total);
    EXPECT_GT(total, 0);
}

// Another table appended after this one opened; this one's write then fails at its flush.
// Putting back its bytes must not put back a record count it read before the append.
TEST(PutBack, FailedWriteRestoresOnlyTheBytesItChanged) {
    for (bool deleting : {false, true}) {
        SCOPED_TRACE(deleting ? "delete" : "edit");
        dbf::MemoryFileSystem fs;
        postedTable().putInto(fs);
        auto stale = dbf::Table::open(fs, "t.dbf");
        auto other = dbf::Table::open(fs, "t.dbf");
        ASSERT_TRUE(stale.ok() && other.ok());
        dbf::Record added = (*other)->blankRecord();
        ASSERT_TRUE((*other)->setValue(added, 1, dbf::Text{"Neu"}).ok());
        ASSERT_TRUE((*other)->append(added).ok());
        const std::string appended = fs.bytes("t.dbf");

        fs.setFaultHook([](dbf::FileOp op, const std::string&, uint64_t, size_t&) {
            return op == dbf::FileOp::Sync
                       ? dbf::Status::error(dbf::ErrorKind::IoError, dbf::code::IoError, "t.dbf",
                                            "Flush schlägt fehl")
                       : dbf::Status{};
        });
        auto record = (*stale)->read(1);
        ASSERT_TRUE(record.ok());
        ASSERT_TRUE((*stale)->setValue(*record, 1, dbf::Text{"Anders"}).ok());
        EXPECT_FALSE((deleting ? (*stale)->markDeleted(1) : (*stale)->write(*record)).ok());
        fs.setFaultHook(nullptr);
        EXPECT_EQ(fs.bytes("t.dbf"), appended) << "the file is as the other table left it";
    }
}

} // namespace
} // namespace reliability
