// Faults while the data set writes: every write of a post, an append, a delete and a memo
// write fails in turn, in each way a disk fails. For every one the user gets a German message,
// the input stays in the edit buffer, the files stay sound with nothing posted before lost,
// and the same action succeeds once the fault is gone. Other programs read the files too.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CellText.h"
#include "PeerReaders.h"
#include "TableBuilder.h"
#include "TempDir.h"
#include "data/EDatabaseError.h"
#include "data/TField.h"
#include "data/TTable.h"
#include "dbf/ErrorCodes.h"
#include "dbf/Table.h"

namespace reliability {
namespace {

enum class Action { Post, MemoPost, Append, Delete };
enum class Fault { ShortWrite, DiskFull, IoError, FlushFails };

struct FaultCase {
    Action action;
    Fault fault;
};

const char* name(Action a) {
    switch (a) {
    case Action::Post: return "Post";
    case Action::MemoPost: return "MemoPost";
    case Action::Append: return "Append";
    case Action::Delete: return "Delete";
    }
    return "";
}

const char* name(Fault f) {
    switch (f) {
    case Fault::ShortWrite: return "ShortWrite";
    case Fault::DiskFull: return "DiskFull";
    case Fault::IoError: return "IoError";
    case Fault::FlushFails: return "FlushFails";
    }
    return "";
}

const std::string kLongNote(1200, 'n');  // spans three memo blocks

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
    return b.build();
}

// What the action writes into record 2 (or appends as record 4).
Row changedRow(Action a) {
    switch (a) {
    case Action::Post: return {"2", "Geändert", "Zweite Notiz"};
    case Action::MemoPost: return {"2", "Bernd", kLongNote};
    case Action::Append: return {"4", "Neu", "Neue Notiz"};
    case Action::Delete: return {"2", "Bernd", "Zweite Notiz", true};
    }
    return {};
}

// Fails the `target`-th write (counted from arming) in the chosen way; DiskFull also fails
// every later write that would make a file longer, as a full disk does.
class FaultInjector {
public:
    FaultInjector(dbf::MemoryFileSystem& fs, Fault fault, int target)
        : fs_(fs), fault_(fault), target_(target) {}

    void arm() {
        fs_.setFaultHook([this](dbf::FileOp op, const std::string& path, uint64_t offset,
                                size_t& len) { return onOperation(op, path, offset, len); });
    }
    void disarm() { fs_.setFaultHook(nullptr); }
    bool fired() const { return fired_; }

private:
    dbf::Status onOperation(dbf::FileOp op, const std::string& path, uint64_t offset,
                            size_t& len) {
        const bool counts = fault_ == Fault::FlushFails ? op == dbf::FileOp::Sync
                                                        : op == dbf::FileOp::Write;
        if (!counts)
            return {};
        const int index = seen_++;
        switch (fault_) {
        case Fault::ShortWrite:
            if (index != target_)
                return {};
            len /= 2;
            return fail(path, dbf::code::DiskFull, "Kein Platz mehr auf dem Datenträger beim Schreiben");
        case Fault::DiskFull:
            if (index < target_ || offset + len <= fs_.bytes(path).size())
                return {};
            len = offset < fs_.bytes(path).size() ? fs_.bytes(path).size() - offset : 0;
            return fail(path, dbf::code::DiskFull, "Kein Platz mehr auf dem Datenträger beim Schreiben");
        case Fault::IoError:
            if (index != target_)
                return {};
            len = 0;
            return fail(path, dbf::code::IoError, "Ein-/Ausgabefehler beim Schreiben");
        case Fault::FlushFails:
            if (index != target_)
                return {};
            return fail(path, dbf::code::IoError,
                        "Ein-/Ausgabefehler beim Sichern auf den Datenträger");
        }
        return {};
    }

    dbf::Status fail(const std::string& path, int code, const char* detail) {
        fired_ = true;
        return dbf::Status::error(dbf::ErrorKind::IoError, code, path, detail);
    }

    dbf::MemoryFileSystem& fs_;
    Fault fault_;
    int target_;
    int seen_ = 0;
    bool fired_ = false;
};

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
    table.Next();  // record 2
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
        fs.put("t.dbf", files.table);
        fs.put("t.dbt", files.memo);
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
            break;  // every write of the action has had its fault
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

}  // namespace
}  // namespace reliability
