// SPDX-License-Identifier: MIT
// Tables with indexes through the engine: which index files belong to a table, what makes it
// read-only, every post, append and delete keeping the indexes current, a failed write
// leaving table and indexes as they were, and Harbour agreeing with what we wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dbf/ErrorCodes.h"
#include "dbf/Table.h"
#include "dbf/index/IndexDiscovery.h"
#include "dbf/index/NtxFile.h"
#include "dbf/index/TableIndexes.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/index/IndexView.h"
#include "tests/reliability/FaultInjector.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace dbf::index {
namespace {

using dbf::test::fixtureBytes;
using dbf::test::fixturePath;
using test::baseName;
using test::IndexView;
using test::stem;
using test::walkAll;

const std::string kHarbour = VELDRIN_HARBOUR_DIR;
const std::string kTestdata = VELDRIN_TESTDATA_DIR;

// A Harbour fixture in memory: "t.dbf" with its memo file, and the index files given, each
// under the name given and with its bytes passed through `patch`.
struct Companion {
    std::string fixture, name;
    std::function<void(std::string&)> patch = nullptr;
};
void putFixture(MemoryFileSystem& fs, const std::string& table,
                const std::vector<Companion>& indexes) {
    fs.put("t.dbf", fixtureBytes("harbour/" + table + ".dbf"));
    for (const char* memo : {".fpt", ".dbt"})
        if (std::filesystem::exists(fixturePath("harbour/" + table + memo)))
            fs.put(std::string("t") + memo, fixtureBytes("harbour/" + table + memo));
    for (const Companion& c : indexes) {
        std::string bytes = fixtureBytes("harbour/" + c.fixture);
        if (c.patch)
            c.patch(bytes);
        fs.put(c.name, std::move(bytes));
    }
}

// Overwrites the first `from` in `bytes` with `to` (same length or shorter, NUL-padded).
std::function<void(std::string&)> replacing(std::string from, std::string to) {
    return [from, to](std::string& bytes) {
        const size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        std::string put = to;
        put.resize(std::max(from.size(), to.size()), '\0');
        bytes.replace(at, put.size(), put);
    };
}

// --- Which indexes belong, and what makes the table read-only ---------------------------

struct OpenCase {
    const char* name;
    const char* table;
    std::vector<Companion> indexes;
    std::vector<std::string> belonging; // found by discovery, in its order
    const char* reason;                 // nullptr: writable; else parts of the reason, '|'-split
};

const auto kCollation = [](std::string& cdx) {
    // The first tag header after the directory: the collation name FoxPro writes at its byte 24.
    const size_t expression = cdx.find("UPPER(NAME)", 1024);
    ASSERT_NE(expression, std::string::npos);
    const size_t header = (expression - 512) / 512 * 512;
    cdx.replace(header + 24, 7, "GENERAL");
};

const auto kDamaged = [](std::string& index) { index.replace(0, 16, 16, '\xff'); };

const std::vector<OpenCase> kOpenCases = {
    {"StructuralCdx", "fox_tiny_850", {{"fox_tiny_850.cdx", "t.cdx"}}, {"t.cdx"}, nullptr},
    {"StructuralCdxInCapitals",
     "fox_tiny_850",
     {{"fox_tiny_850.cdx", "T.CDX"}},
     {"T.CDX"},
     nullptr},
    {"ClipperNtxBeside",
     "clip_tiny",
     {{"clip_tiny_id.ntx", "t_id.ntx"}, {"clip_tiny_name.ntx", "t_name.ntx"}},
     {"t_id.ntx", "t_name.ntx"},
     nullptr},
    {"NtxOfAnotherTablePassedOver",
     "clip_tiny",
     {{"clip_tiny_id.ntx", "t_id.ntx"},
      {"clip_tiny_name.ntx", "other.ntx", replacing("UPPER(NAME)", "UPPER(NACHNAME)")}},
     {"t_id.ntx"},
     nullptr},
    {"CdxOfAnotherTablePassedOver",
     "clip_tiny",
     {{"fox_tiny_850.cdx", "kunden.cdx", replacing("UPPER(NAME)", "UPPER(KNAME)")}},
     {},
     nullptr},
    // Same field names, but the index is named for the other table beside it: it is that one's.
    {"IndexNamedForAnotherTablePassedOver",
     "clip_tiny",
     {{"fox_tiny_850.dbf", "kunden.dbf"}, {"fox_tiny_850.cdx", "kunden.cdx"}},
     {},
     nullptr},
    {"StructuralCdxMissing", "fox_tiny_850", {}, {}, "t.cdx|fehlt"},
    {"UnknownCollation",
     "fox_tiny_850",
     {{"fox_tiny_850.cdx", "t.cdx", kCollation}},
     {"t.cdx"},
     "t.cdx|„NAME“|GENERAL"},
    {"UnknownFunction",
     "clip_tiny",
     {{"clip_tiny_name.ntx", "t_name.ntx", replacing("UPPER(NAME)", "PROPER(NAME)")}},
     {"t_name.ntx"},
     "t_name.ntx|PROPER"},
    // A damaged file says nothing of its expressions: one with the table's name is its own.
    {"DamagedIndexOfThisName",
     "clip_tiny",
     {{"clip_tiny_id.ntx", "T.NTX", kDamaged}},
     {},
     "T.NTX|kann nicht mitgeführt werden"},
    {"DamagedIndexOfAnotherNamePassedOver",
     "clip_tiny",
     {{"clip_tiny_id.ntx", "t_id.ntx", kDamaged}},
     {},
     nullptr},
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class IndexedTableOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(IndexedTableOpen, FindsItsIndexesAndSaysWhyItCannotKeepThem) {
    const OpenCase& c = GetParam();
    MemoryFileSystem fs;
    putFixture(fs, c.table, c.indexes);
    EXPECT_EQ(IndexView(fs, "t.dbf").fileNames(), c.belonging);
    auto table = Table::open(fs, "t.dbf");
    ASSERT_TRUE(table) << table.status().message();
    if (!c.reason) {
        EXPECT_TRUE((*table)->canModify()) << (*table)->readOnlyReason();
        return;
    }
    EXPECT_FALSE((*table)->canModify());
    std::string parts = c.reason;
    for (size_t at = 0; at <= parts.size();) {
        const size_t bar = std::min(parts.find('|', at), parts.size());
        EXPECT_NE((*table)->readOnlyReason().find(parts.substr(at, bar - at)), std::string::npos)
            << (*table)->readOnlyReason();
        at = bar + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexedTableOpen, testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening reads no index file: the first question whether the table can be written does,
// and every write asks it.
TEST(IndexedTableOpen, ReadsTheIndexesWhenFirstAskedWhetherItCanBeWritten) {
    for (const bool askFirst : {true, false}) {
        MemoryFileSystem fs;
        putFixture(fs, "clip_tiny", {{"clip_tiny_id.ntx", "t.ntx", kDamaged}});
        int indexReads = 0;
        fs.setFaultHook([&](FileOp op, const std::string& path, uint64_t, size_t&) {
            if (op == FileOp::Read && path.ends_with(".ntx"))
                ++indexReads;
            return Status{};
        });
        auto table = Table::open(fs, "t.dbf");
        ASSERT_TRUE(table) << table.status().message();
        EXPECT_EQ(indexReads, 0);
        auto record = (*table)->read(1);
        ASSERT_TRUE(record);
        if (askFirst) {
            EXPECT_FALSE((*table)->canModify());
        }
        // The damaged index of the table's name is found by the write, which is refused.
        EXPECT_EQ((*table)->write(*record).kind(), ErrorKind::ReadOnly);
        EXPECT_GT(indexReads, 0);
        EXPECT_NE((*table)->readOnlyReason().find("t.ntx"), std::string::npos)
            << (*table)->readOnlyReason();
    }
}

// --- Every write keeps the indexes current; a failed one leaves them as they were ---------

enum class Action { KeyPost, Append, Delete };

const char* name(Action a) {
    switch (a) {
    case Action::KeyPost:
        return "KeyPost";
    case Action::Append:
        return "Append";
    case Action::Delete:
        return "Delete";
    }
    return "";
}

Status setText(const Table& t, Record& r, const char* field, const char* text) {
    return t.setValue(r, static_cast<size_t>(t.fieldIndex(field)), Text{text});
}

// A changed number, name and city (character, numeric, compound, FOR and unique tags; with
// Clipper a change of both files), a new record, a deleted one (tags on DELETED()).
Status act(Table& t, Action a) {
    switch (a) {
    case Action::KeyPost: {
        auto r = t.read(2);
        if (!r)
            return r.status();
        DBF_TRY(t.setValue(*r, static_cast<size_t>(t.fieldIndex("ID")), int64_t{98}));
        DBF_TRY(setText(t, *r, "NAME", "Zander"));
        DBF_TRY(setText(t, *r, "CITY", "Aachen"));
        return t.write(*r);
    }
    case Action::Append: {
        Record r = t.blankRecord();
        DBF_TRY(t.setValue(r, static_cast<size_t>(t.fieldIndex("ID")), int64_t{99}));
        DBF_TRY(setText(t, r, "NAME", "Neumann"));
        DBF_TRY(setText(t, r, "CITY", "Bonn"));
        return t.append(r);
    }
    case Action::Delete:
        return t.markDeleted(3);
    }
    return {};
}

struct Indexed {
    const char* name;
    const char* table;
    std::vector<Companion> indexes;
    bool deletedTag; // a tag looks at DELETED(): a deletion changes a key
    bool uniqueTag;  // a unique tag: a change looks its keys up first
};

const std::vector<Indexed> kIndexed = {
    {"FoxCdx", "fox_ascii_850", {{"fox_ascii_850.cdx", "t.cdx"}}, true, true},
    {"VfpCdx", "vfp_ascii_1252", {{"vfp_ascii_1252.cdx", "t.cdx"}}, false, true},
    {"ClipperNtx",
     "clip_tiny",
     {{"clip_tiny_id.ntx", "t_id.ntx"}, {"clip_tiny_name.ntx", "t_name.ntx"}},
     false,
     false},
};

void PrintTo(const Indexed& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(Action a, std::ostream* os) {
    *os << name(a);
}

using WriteCase = std::tuple<Indexed, Action, reliability::Fault>;

class IndexedWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(IndexedWrite, EveryFailedWriteLeavesTableAndIndexesAsBefore) {
    const auto& [indexed, action, fault] = GetParam();
    for (int target = 0;; ++target) {
        SCOPED_TRACE("write " + std::to_string(target));
        MemoryFileSystem fs;
        putFixture(fs, indexed.table, indexed.indexes);
        const std::string tableBefore = fs.bytes("t.dbf");
        const auto entriesBefore = IndexView(fs, "t.dbf").entries();
        auto table = Table::open(fs, "t.dbf");
        ASSERT_TRUE(table && (*table)->canModify());

        reliability::FaultInjector injector(fs, fault, target);
        injector.arm();
        const Status failed = act(**table, action);
        injector.disarm();
        if (!injector.fired()) {
            ASSERT_TRUE(failed.ok()) << failed.message();
            const IndexView after(fs, "t.dbf");
            EXPECT_EQ(after.problems(), std::vector<std::string>{});
            if (action != Action::Delete || indexed.deletedTag) {
                EXPECT_NE(after.entries(), entriesBefore) << "the action changes no key";
            }
            break;
        }
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(fs.bytes("t.dbf"), tableBefore);
        const IndexView view(fs, "t.dbf");
        EXPECT_EQ(view.entries(), entriesBefore);
        EXPECT_EQ(view.problems(), std::vector<std::string>{});
        // Once the disk works again, the same action succeeds.
        const Status again = act(**table, action);
        EXPECT_TRUE(again.ok()) << again.message();
        EXPECT_EQ(IndexView(fs, "t.dbf").problems(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IndexedWrite,
    testing::Combine(testing::ValuesIn(kIndexed),
                     testing::Values(Action::KeyPost, Action::Append, Action::Delete),
                     testing::Values(reliability::Fault::IoError, reliability::Fault::DiskFull,
                                     reliability::Fault::ShortWrite,
                                     reliability::Fault::FlushFails)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + name(std::get<1>(info.param)) +
               "_" + reliability::name(std::get<2>(info.param));
    });

// Whatever number of entries a post or an append changes in an index file, the file's index
// lock is taken once and the file flushed once.
TEST(IndexedWrite, TakesEachIndexLockOnceForTheChangeAndFlushesEachIndexOnce) {
    for (const Indexed& indexed : kIndexed)
        for (Action action : {Action::KeyPost, Action::Append}) {
            SCOPED_TRACE(std::string(indexed.name) + " " + name(action));
            MemoryFileSystem fs;
            putFixture(fs, indexed.table, indexed.indexes);
            auto table = Table::open(fs, "t.dbf");
            ASSERT_TRUE(table && (*table)->canModify());
            // The first change checks the indexes: the other action.
            ASSERT_TRUE(
                act(**table, action == Action::Append ? Action::KeyPost : Action::Append).ok());
            std::map<std::pair<std::string, FileOp>, int> ops;
            fs.setFaultHook([&](FileOp op, const std::string& path, uint64_t, size_t&) -> Status {
                ++ops[{path, op}];
                return {};
            });
            const Status s = act(**table, action);
            fs.setFaultHook({});
            ASSERT_TRUE(s.ok()) << s.message();
            for (const Companion& index : indexed.indexes) {
                SCOPED_TRACE(index.name);
                // The change's hold, and before it one shared hold for the unique keys' lookups.
                EXPECT_EQ((ops[{index.name, FileOp::Lock}]), indexed.uniqueTag ? 2 : 1);
                EXPECT_EQ((ops[{index.name, FileOp::Sync}]), 1);
            }
        }
}

// An index that lost an entry (a program that does not keep it wrote the table) is found at
// the first change: nothing is written and the table stays read-only, naming the tag.
TEST(IndexedWrite, IntoAnIndexThatMissesAKeyIsRefusedBeforeAnythingIsWritten) {
    MemoryFileSystem fs;
    putFixture(fs, "clip_tiny",
               {{"clip_tiny_id.ntx", "t_id.ntx"}, {"clip_tiny_name.ntx", "t_name.ntx"}});
    {
        auto names = openNtx(fs, "t_name.ntx", OpenMode::ReadWrite, Collation::german850());
        ASSERT_TRUE(names);
        const KeyEntry first = walkAll(**names).front();
        ASSERT_TRUE((*names)->remove(0, first.key, first.record).ok());
    }
    const std::string dbf = fs.bytes("t.dbf"), id = fs.bytes("t_id.ntx"),
                      name = fs.bytes("t_name.ntx");
    auto table = Table::open(fs, "t.dbf");
    ASSERT_TRUE(table && (*table)->canModify());
    const Status s = act(**table, Action::KeyPost);
    EXPECT_EQ(s.kind(), ErrorKind::ReadOnly);
    EXPECT_FALSE((*table)->canModify());
    EXPECT_NE((*table)->readOnlyReason().find("beschädigt: Tag „t_name“ der Indexdatei t_name.ntx"),
              std::string::npos)
        << (*table)->readOnlyReason();
    EXPECT_EQ(fs.bytes("t.dbf"), dbf);
    EXPECT_EQ(fs.bytes("t_id.ntx"), id);
    EXPECT_EQ(fs.bytes("t_name.ntx"), name);
}

// Outside code page 850 an .ntx does not say how its writer sorted umlauts (Clipper by
// bytes, Harbour by the program's code page): a tag holding them is not changed, and a key
// with them is not put in, each refused before anything is written.
TEST(IndexedWrite, NtxKeysWithUmlautsOutsideCodePage850AreNotChanged) {
    MemoryFileSystem fs;
    putFixture(fs, "clip_tiny",
               {{"clip_tiny_id.ntx", "t_id.ntx"}, {"clip_tiny_name.ntx", "t_name.ntx"}});
    std::string header = fs.bytes("t.dbf");
    header[29] = 0x03; // code page 1252
    fs.put("t.dbf", header);
    const std::string dbf = fs.bytes("t.dbf"), id = fs.bytes("t_id.ntx"),
                      name = fs.bytes("t_name.ntx");
    auto table = Table::open(fs, "t.dbf");
    ASSERT_TRUE(table) << table.status().message();
    EXPECT_FALSE(act(**table, Action::KeyPost).ok());
    EXPECT_FALSE((*table)->canModify());
    EXPECT_NE((*table)->readOnlyReason().find("ab 0x80"), std::string::npos)
        << (*table)->readOnlyReason();
    EXPECT_EQ(fs.bytes("t.dbf"), dbf);
    EXPECT_EQ(fs.bytes("t_id.ntx"), id);
    EXPECT_EQ(fs.bytes("t_name.ntx"), name);

    // Its tree is not walked; a tag of plain keys is, but takes no key with an umlaut.
    auto names = openNtx(fs, "t_name.ntx", OpenMode::ReadWrite, Collation::asciiOnly());
    ASSERT_TRUE(names) << names.status().message();
    EXPECT_EQ((*names)->walk(0, [](const KeyEntry&) { return true; }).kind(),
              ErrorKind::NotSupported);
    MemoryFileSystem ascii;
    putFixture(ascii, "clip_tiny", {});
    ascii.put("t.ntx", fixtureBytes("harbour/clip_tiny_id.ntx"));
    auto ids = openNtx(ascii, "t.ntx", OpenMode::ReadWrite, Collation::asciiOnly());
    ASSERT_TRUE(ids) << ids.status().message();
    KeyValue umlaut;
    umlaut.bytes = "\xC4";
    EXPECT_EQ((*ids)->encodeKey(0, umlaut).status().kind(), ErrorKind::NotSupported);
}

// The check before the first change computes the keys of such a table even where the tag's
// count alone would do: a record whose key has an umlaut refuses the index as one the engine
// cannot keep, not as a damaged one, though the tag holds only plain keys.
TEST(IndexedWrite, NtxCheckOutsideCodePage850RefusesARecordWithAnUmlautInItsKey) {
    MemoryFileSystem fs;
    putFixture(fs, "clip_tiny", {{"clip_tiny_name.ntx", "t_name.ntx"}});
    {
        auto names = openNtx(fs, "t_name.ntx", OpenMode::ReadWrite, Collation::german850());
        ASSERT_TRUE(names);
        for (const KeyEntry& e : walkAll(**names)) {
            if (e.record != 5) { // all but Adams hold an umlaut
                ASSERT_TRUE((*names)->remove(0, e.key, e.record).ok());
            }
        }
    }
    std::string header = fs.bytes("t.dbf");
    header[29] = 0x03; // code page 1252
    fs.put("t.dbf", header);
    const std::string name = fs.bytes("t_name.ntx");
    auto table = Table::open(fs, "t.dbf");
    ASSERT_TRUE(table && (*table)->canModify()) << (*table)->readOnlyReason();
    auto adams = (*table)->read(5);
    ASSERT_TRUE(adams && setText(**table, *adams, "NAME", "Zander").ok());
    EXPECT_EQ((*table)->write(*adams).kind(), ErrorKind::ReadOnly);
    EXPECT_NE((*table)->readOnlyReason().find("ab 0x80"), std::string::npos)
        << (*table)->readOnlyReason();
    EXPECT_EQ(fs.bytes("t_name.ntx"), name);
}

// --- Harbour, a second program, agrees with what we wrote ------------------------------

// Standard error joins the output, so a failure shows Harbour's message.
using dbf::test::ProgramRun;

ProgramRun run(const std::string& command) {
    return dbf::test::runProgram(command + " 2>&1");
}

#define REQUIRE_HARBOUR()                                                                          \
    if (!std::filesystem::exists(kHarbour + "/hbidx-check"))                                       \
    GTEST_SKIP() << "Harbour programs not found in " << kHarbour                                   \
                 << " (set the CMake cache path VELDRIN_HARBOUR_DIR)"

// A fixture as files of a temporary folder, "t.dbf" and its companions, and the options that
// make Harbour open it with its indexes.
struct OnDisk {
    dbf::test::TempDir dir;
    std::string harbourOptions;

    OnDisk(const Indexed& fixture) {
        MemoryFileSystem fs;
        putFixture(fs, fixture.table, fixture.indexes);
        const auto names = fs.list("");
        for (const std::string& name : *names)
            dir.write(name, fs.bytes(name));
        for (const Companion& c : fixture.indexes)
            if (c.name.find(".ntx") != std::string::npos)
                harbourOptions += " --index=" + dir.file(c.name);
        if (!harbourOptions.empty())
            harbourOptions = " --rdd=DBFNTX --cdp=DE850" + harbourOptions;
    }
    std::string table() const { return dir.file("t.dbf"); }
    ProgramRun harbour(const std::string& program, const std::string& ops = "") const {
        return run(kHarbour + "/" + program + " '" + table() + "'" + harbourOptions + " " + ops);
    }
};

class HarbourAgrees : public testing::TestWithParam<Indexed> {};

TEST_P(HarbourAgrees, AfterAKeyChangeAnAppendAndADeletionThroughTheTable) {
    REQUIRE_HARBOUR();
    const OnDisk files(GetParam());
    {
        auto table = Table::open(PosixFileSystem::instance(), files.table());
        ASSERT_TRUE(table && (*table)->canModify());
        for (Action a : {Action::KeyPost, Action::Append, Action::Delete}) {
            const Status s = act(**table, a);
            ASSERT_TRUE(s.ok()) << name(a) << ": " << s.message();
        }
    }
    const ProgramRun check = files.harbour("hbidx-check");
    EXPECT_EQ(check.exit, 0) << check.out.substr(0, 3000);
}

TEST_P(HarbourAgrees, WithItsOwnEditsReadBackAndOursAfterThem) {
    REQUIRE_HARBOUR();
    const OnDisk files(GetParam());
    const ProgramRun edit =
        files.harbour("hbedit", "set:3:NAME=Zimmermann append:ID=77,NAME=Yilmaz,CITY=Essen");
    ASSERT_EQ(edit.exit, 0) << edit.out;
    auto table = Table::open(PosixFileSystem::instance(), files.table());
    ASSERT_TRUE(table && (*table)->canModify()) << (*table)->readOnlyReason();
    ASSERT_EQ((*table)->recordCount(), 6u);
    const auto text = [&](uint32_t n, const char* field) {
        auto r = (*table)->read(n);
        auto v = (*table)->value(*r, static_cast<size_t>((*table)->fieldIndex(field)));
        return std::get<Text>(*v).utf8;
    };
    EXPECT_EQ(text(3, "NAME"), "Zimmermann");
    EXPECT_EQ(text(6, "NAME"), "Yilmaz");
    EXPECT_EQ(IndexView(PosixFileSystem::instance(), files.table()).problems(),
              std::vector<std::string>{});
    ASSERT_TRUE(act(**table, Action::KeyPost).ok());
    ASSERT_TRUE(act(**table, Action::Append).ok());
    table->reset();
    const ProgramRun check = files.harbour("hbidx-check");
    EXPECT_EQ(check.exit, 0) << check.out.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HarbourAgrees, testing::ValuesIn(kIndexed),
                         [](const auto& info) { return std::string(info.param.name); });

// Clipper's German module and Harbour's DE850 upper-case the umlauts of an .ntx key, and no
// other letter.
TEST(HarbourAgrees, OnTheCaseOfLettersBeyondGermanInAnNtxKey) {
    REQUIRE_HARBOUR();
    const OnDisk files(kIndexed[2]);
    {
        auto table = Table::open(PosixFileSystem::instance(), files.table());
        ASSERT_TRUE(table && (*table)->canModify()) << (*table)->readOnlyReason();
        auto r = (*table)->read(2);
        ASSERT_TRUE(r);
        ASSERT_TRUE(setText(**table, *r, "NAME", "Noël Ärger").ok());
        ASSERT_TRUE((*table)->write(*r).ok());
        Record added = (*table)->blankRecord();
        ASSERT_TRUE(setText(**table, added, "NAME", "Åkesson-Françoise").ok());
        ASSERT_TRUE((*table)->append(added).ok());
    }
    const ProgramRun check = files.harbour("hbidx-check");
    EXPECT_EQ(check.exit, 0) << check.out.substr(0, 3000);
}

} // namespace
} // namespace dbf::index
