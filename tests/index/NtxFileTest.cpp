// SPDX-License-Identifier: MIT
// Clipper .ntx: read and checked on files Harbour wrote, keys encoded as Harbour stores them,
// and kept by inserts and removes that Harbour's own checker then accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

#include "dbf/Bytes.h"
#include "dbf/Table.h"
#include "dbf/index/KeyText.h"
#include "dbf/index/NtxFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace dbf::index {
namespace {

using dbf::test::fileBytes;
using dbf::test::fixtureBytes;
using test::awaitDone;
using test::holdNtxLock;
using test::walkAll;

struct MemoryNtx {
    MemoryFileSystem fs;
    std::unique_ptr<IndexFile> index;
    explicit MemoryNtx(const std::string& fixture,
                       const Collation& collation = Collation::german850()) {
        fs.put("t.ntx", fixtureBytes("harbour/" + fixture));
        auto opened = openNtx(fs, "t.ntx", OpenMode::ReadWrite, collation);
        if (!opened)
            throw std::runtime_error(opened.status().message());
        index = std::move(*opened);
    }
};

TEST(NtxFile, ReadsWhatHarbourWrote) {
    struct Case {
        const char* file;
        const char* expression;
        uint16_t keyLength;
        // Keys are given in full width with their blanks. One literal is split after \x8e because
        // the F and E that follow would otherwise be read as further hex digits of the escape.
        std::vector<KeyEntry> entries;
    };
    // Code page 850 names in Clipper's German order: Ö beside O, so ÖZDEMIR before SCHÄFER.
    const std::vector<Case> cases = {
        {"clip_tiny_name.ntx",
         "UPPER(NAME)",
         20,
         {{test::padded("ADAMS", 20), 5},
          {test::padded("M\x9aLLER", 20), 1},
          {test::padded("\x99ZDEMIR", 20), 3},
          {test::padded("SCH\x8e"
                        "FER",
                        20),
           2},
          {test::padded("WEI\xe1", 20), 4}}},
        {"clip_tiny_id.ntx",
         "ID",
         6,
         {{"000001", 1}, {"000002", 2}, {"000003", 3}, {"000004", 4}, {"000005", 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MemoryNtx ntx(c.file);
        // Must be an ASSERT, because the reference below needs a first tag.
        ASSERT_EQ(ntx.index->tags().size(), 1u);
        const TagInfo& tag = ntx.index->tags()[0];
        EXPECT_EQ(tag.keyExpression, c.expression);
        EXPECT_EQ(tag.keyLength, c.keyLength);
        EXPECT_FALSE(tag.unique);
        EXPECT_FALSE(tag.descending);
        EXPECT_EQ(walkAll(*ntx.index), c.entries);
    }
}

TEST(NtxFile, KeysOutOfTheirOrderAreCorruptNamingThePage) {
    // In byte order Ö (0x99) sorts after S: read so, Harbour's German file is out of order.
    MemoryNtx ntx("clip_tiny_name.ntx", Collation::machine());
    // The open has succeeded by now, or the constructor would have thrown. The order of keys is
    // therefore judged in the walk, not at open.
    Status s = ntx.index->walk(0, [](const KeyEntry&) { return true; });
    EXPECT_EQ(s.kind(), ErrorKind::Corrupt);
    // The single leaf of this index begins at byte 1024, and the detail must name that offset.
    EXPECT_NE(s.detail().find("Offset 1024"), std::string::npos) << s.detail();
}

struct Damage {
    const char* name;
    size_t offset;
    std::string bytes;
    // Expected kind for each case: a compound index is a valid file of a kind not supported here,
    // so it must not be called corrupt.
    ErrorKind kind;
};

// Lets GoogleTest print the case name instead of the bytes of the struct.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class NtxDamage : public testing::TestWithParam<Damage> {};

TEST_P(NtxDamage, IsReportedNotFollowed) {
    std::string bytes = fixtureBytes("harbour/clip_tiny_id.ntx");
    bytes.replace(GetParam().offset, GetParam().bytes.size(), GetParam().bytes);
    MemoryFileSystem fs;
    fs.put("t.ntx", bytes);
    auto opened = openNtx(fs, "t.ntx", OpenMode::ReadOnly);
    Status s = opened ? (*opened)->walk(0, [](const KeyEntry&) { return true; }) : opened.status();
    EXPECT_EQ(s.kind(), GetParam().kind) << s.detail();
    EXPECT_EQ(s.file(), "t.ntx");
}

// The tiny ID index: one leaf at 1024 with 5 items of 14 bytes, max 62 items per page.
INSTANTIATE_TEST_SUITE_P(
    Cases, NtxDamage,
    testing::Values(
        Damage{"NotAnIndex", 0, std::string("\x34\x12", 2), ErrorKind::Corrupt},
        Damage{"CompoundIndex", 0, std::string("\x06\x80", 2), ErrorKind::NotSupported},
        Damage{"KeySizeAgainstItemSize", 14, std::string("\x07\x00", 2), ErrorKind::Corrupt},
        Damage{"RootBeyondFile", 4, std::string("\x00\x10\x00\x00", 4), ErrorKind::Corrupt},
        Damage{"RootOffPageBoundary", 4, std::string("\x10\x04\x00\x00", 4), ErrorKind::Corrupt},
        Damage{"MoreItemsThanAPageHolds", 1024, std::string("\x40\x00", 2), ErrorKind::Corrupt},
        Damage{"SlotOutsideThePage", 1026, std::string("\xff\x03", 2), ErrorKind::Corrupt},
        Damage{"LeafPointsAtItself", 1024 + 2 + 63 * 2 + 14, std::string("\x00\x04\x00\x00", 4),
               ErrorKind::Corrupt},
        Damage{"ChildLoopsToTheRoot", 1024 + 2 + 63 * 2, std::string("\x00\x04\x00\x00", 4),
               ErrorKind::Corrupt},
        Damage{"KeysSwapped", 1024 + 2 + 63 * 2 + 8, "000009", ErrorKind::Corrupt}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(NtxFile, EncodesKeysAsHarbourStoresThem) {
    MemoryNtx ids("clip_tiny_id.ntx"); // N(6,0)
    auto number = [&](double n) {
        KeyValue v;
        v.type = KeyType::Numeric;
        v.number = n;
        return *ids.index->encodeKey(0, v);
    };
    // Stored by Harbour:
    EXPECT_EQ(number(3), "000003");
    // Negative numbers: digits mirrored below '0' ('0' - d - 4), so -1 sorts before -0.5,
    // which sorts before 0.
    EXPECT_EQ(number(-5), ",,,,,'");
    EXPECT_EQ(number(-123), ",,,+*)");
    EXPECT_EQ(number(1234567), "******");
    EXPECT_LT(number(-12), number(-3));
    EXPECT_LT(number(-3), number(0));
    // With two decimals, rounded half up as Harbour's STR() rounds: also 1.005 and 8.995, whose
    // doubles lie just below.
    MemoryFileSystem fs;
    std::string cents = fixtureBytes("harbour/clip_tiny_id.ntx");
    cents[16] = 2; // decimals
    fs.put("c.ntx", cents);
    auto twoDecimals = openNtx(fs, "c.ntx", OpenMode::ReadOnly, Collation::german850());
    ASSERT_TRUE(twoDecimals);
    for (const auto& [n, stored] :
         {std::pair{1.005, "001.01"}, {8.995, "009.00"}, {-0.001, "000.00"}}) {
        KeyValue v;
        v.type = KeyType::Numeric;
        v.number = n;
        EXPECT_EQ(*(*twoDecimals)->encodeKey(0, v), stored) << n;
    }

    MemoryNtx names("clip_tiny_name.ntx"); // C(20)
    KeyValue text;
    text.bytes = "M\x9aLLER";
    EXPECT_EQ(*names.index->encodeKey(0, text), walkAll(*names.index)[1].key);
    text.bytes = std::string(25, 'X');
    EXPECT_EQ(*names.index->encodeKey(0, text), std::string(20, 'X'));
    KeyValue date;
    date.type = KeyType::Date;
    date.julianDay = 2457024; // 2015-01-01
    EXPECT_EQ(names.index->encodeKey(0, date)->substr(0, 8), "20150101");
    date.julianDay = 0;
    EXPECT_EQ(*names.index->encodeKey(0, date), std::string(20, ' '));
}

TEST(NtxFile, InsertsAndRemovesKeepTheTreeInOrder) {
    MemoryNtx ntx("clip_tiny_id.ntx");
    std::multimap<std::string, uint32_t> model;
    for (const KeyEntry& e : walkAll(*ntx.index))
        model.emplace(e.key, e.record);
    const uint16_t versionBefore = bytes::le16(ntx.fs.bytes("t.ntx").data() + 2);

    // Enough keys for three levels (62 per page), duplicates among them, in random order.
    std::mt19937 random(11);
    std::vector<std::pair<std::string, uint32_t>> added;
    for (uint32_t record = 6; record < 6000; ++record) {
        KeyValue v;
        v.type = KeyType::Numeric;
        v.number = double(random() % 3000) - 1000;
        added.emplace_back(*ntx.index->encodeKey(0, v), record);
    }
    for (const auto& [key, record] : added) {
        ASSERT_TRUE(ntx.index->insert(0, key, record).ok());
        model.emplace(key, record);
    }
    const size_t grown = ntx.fs.bytes("t.ntx").size();
    EXPECT_GT(grown, 62u * 62u * 1024u / 62u);

    std::shuffle(added.begin(), added.end(), random);
    for (size_t i = 0; i < added.size() * 3 / 4; ++i) {
        ASSERT_TRUE(ntx.index->remove(0, added[i].first, added[i].second).ok()) << i;
        auto range = model.equal_range(added[i].first);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == added[i].second) {
                model.erase(it);
                break;
            }
    }
    auto walked = walkAll(*ntx.index);
    ASSERT_EQ(walked.size(), model.size());
    // Equal keys keep the order they were inserted in; compare keys and the set of records.
    std::multimap<std::string, uint32_t> seen;
    for (const KeyEntry& e : walked)
        seen.emplace(e.key, e.record);
    for (auto it = model.begin(); it != model.end(); it = model.upper_bound(it->first)) {
        std::vector<uint32_t> a, b;
        for (auto [x, y] = model.equal_range(it->first); x != y; ++x)
            a.push_back(x->second);
        for (auto [x, y] = seen.equal_range(it->first); x != y; ++x)
            b.push_back(x->second);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << it->first;
    }
    EXPECT_NE(bytes::le16(ntx.fs.bytes("t.ntx").data() + 2), versionBefore);

    // Freed pages are used again before the file grows.
    const auto nextFree = [&] { return bytes::le32(ntx.fs.bytes("t.ntx").data() + 8); };
    ASSERT_NE(nextFree(), 0u);
    for (size_t i = 0; i < added.size() * 3 / 4; ++i) {
        const bool freePages = nextFree() != 0;
        const size_t size = ntx.fs.bytes("t.ntx").size();
        ASSERT_TRUE(ntx.index->insert(0, added[i].first, added[i].second).ok());
        if (freePages) {
            ASSERT_EQ(ntx.fs.bytes("t.ntx").size(), size) << i;
        }
    }
    EXPECT_EQ(walkAll(*ntx.index).size(), model.size() + added.size() * 3 / 4);

    EXPECT_EQ(ntx.index->remove(0, "000777", 1).kind(), ErrorKind::NotFound);
}

// A key already there is not added again: in a unique index with any other record (the equal
// key in the leaf beside its place or in a page above), in any index with the same record.
TEST(NtxFile, AKeyThatIsThereAlreadyIsNotAddedAgain) {
    for (const bool unique : {true, false}) {
        SCOPED_TRACE(unique ? "unique" : "not unique");
        MemoryFileSystem fs;
        std::string bytes = fixtureBytes("harbour/clip_tiny_id.ntx"); // records 1 to 5
        bytes[278] = unique;
        fs.put("t.ntx", bytes);
        auto ntx = openNtx(fs, "t.ntx", OpenMode::ReadWrite, Collation::german850());
        ASSERT_TRUE(ntx);
        // Three levels of distinct keys, in random order.
        std::vector<uint32_t> records(4000);
        std::iota(records.begin(), records.end(), 10);
        std::shuffle(records.begin(), records.end(), std::mt19937(5));
        const auto key = [](uint32_t record) { return strNumber(record * 10, 6, 0, '0'); };
        for (uint32_t record : records)
            ASSERT_TRUE((*ntx)->insert(0, key(record), record).ok());
        const std::vector<KeyEntry> before = walkAll(**ntx);
        for (const KeyEntry& e : before) {
            // Records before and after every other one: equal keys are kept by record number.
            const std::vector<uint32_t> others =
                unique ? std::vector<uint32_t>{1, 9999, e.record} : std::vector<uint32_t>{e.record};
            for (uint32_t other : others)
                ASSERT_TRUE((*ntx)->insert(0, e.key, other).ok());
        }
        EXPECT_EQ(walkAll(**ntx), before);
    }
}

std::vector<uint32_t> recordsOf(const IndexFile& index, const std::string& key) {
    std::vector<uint32_t> records;
    for (const KeyEntry& e : walkAll(index))
        if (e.key == key)
            records.push_back(e.record);
    return records;
}

TEST(NtxFile, KeepsEqualKeysInRecordOrderAndFindsThemInAnyOrder) {
    // Equal keys go in by record number, as a freshly built index holds them.
    MemoryNtx ntx("clip_tiny_id.ntx");
    KeyValue v;
    v.type = KeyType::Numeric;
    v.number = 500;
    const std::string key = *ntx.index->encodeKey(0, v);
    for (uint32_t record : {30, 10, 20, 40})
        ASSERT_TRUE(ntx.index->insert(0, key, record).ok());
    EXPECT_EQ(recordsOf(*ntx.index, key), (std::vector<uint32_t>{10, 20, 30, 40}));

    // Other programs put an edited record after its equal keys: 30, 20, 10, 40 here.
    std::string bytes = ntx.fs.bytes("t.ntx");
    const auto entry = [&](uint32_t record) {
        std::string e(4, '\0');
        bytes::putLe32(e.data(), record);
        return e + key;
    };
    const size_t at10 = bytes.find(entry(10)), at30 = bytes.find(entry(30));
    ASSERT_NE(at10, std::string::npos);
    ASSERT_NE(at30, std::string::npos);
    bytes.replace(at10, 4, entry(30).substr(0, 4));
    bytes.replace(at30, 4, entry(10).substr(0, 4));
    ntx.fs.put("t.ntx", bytes);
    auto reopened = openNtx(ntx.fs, "t.ntx", OpenMode::ReadWrite, Collation::german850());
    ASSERT_TRUE(reopened);
    ASSERT_EQ(recordsOf(**reopened, key), (std::vector<uint32_t>{30, 20, 10, 40}));
    for (uint32_t record : {10, 30})
        ASSERT_TRUE((*reopened)->remove(0, key, record).ok()) << record;
    EXPECT_EQ(recordsOf(**reopened, key), (std::vector<uint32_t>{20, 40}));
}

// A full leaf whose sibling has room passes an entry to it instead of splitting: a key that
// goes in and out again on every post (an edit and its undo) then writes its leaf alone, where
// a split and a merge of the same pages came back on every round.
TEST(NtxFile, AFullLeafPassesAnEntryToASiblingWithRoom) {
    MemoryNtx ntx("clip_tiny_id.ntx"); // five keys below 1000, 62 to a page
    const auto key = [&](int n) {
        KeyValue v;
        v.type = KeyType::Numeric;
        v.number = n;
        return *ntx.index->encodeKey(0, v);
    };
    // 94 keys in ascending order: the root split into two leaves of 31, the right one refilled.
    for (uint32_t i = 0; i < 89; ++i)
        ASSERT_TRUE(ntx.index->insert(0, key(1000 + 2 * int(i)), 6 + i).ok());
    const size_t size = ntx.fs.bytes("t.ntx").size();
    size_t pages = 0;
    ntx.fs.setFaultHook([&](FileOp op, const std::string&, uint64_t, size_t& len) {
        pages += op == FileOp::Write && len == 1024;
        return Status{};
    });
    std::vector<size_t> written;
    for (int round = 0; round < 3; ++round)
        for (const bool insert : {true, false}) {
            pages = 0;
            const Status s = insert ? ntx.index->insert(0, key(1101), 200)
                                    : ntx.index->remove(0, key(1101), 200);
            ASSERT_TRUE(s.ok()) << s.message();
            written.push_back(pages);
        }
    // Leaf, sibling and parent once; then the leaf alone. No page was added.
    EXPECT_EQ(written, (std::vector<size_t>{3, 1, 1, 1, 1, 1}));
    EXPECT_EQ(ntx.fs.bytes("t.ntx").size(), size);
    const auto walked = walkAll(*ntx.index);
    ASSERT_EQ(walked.size(), 94u);
    EXPECT_EQ(walked[5].key, key(1000));
    EXPECT_EQ(walked.back().key, key(1176));
}

TEST(NtxFile, WaitsForTheIndexLockOfAnotherProgram) {
    // A second program holds the Clipper index lock (byte 1,000,000,000) for a second.
    dbf::test::TempDir dir;
    dir.write("t.ntx", fixtureBytes("harbour/clip_tiny_id.ntx"));
    const std::string before = fileBytes(dir.file("t.ntx"));
    const std::string holder = "python3 -c \"import fcntl, time; f = open('" + dir.file("t.ntx") +
                               "', 'r+b'); fcntl.lockf(f, fcntl.LOCK_EX, 1, 1000000000); "
                               "open('" +
                               dir.file("held") + "', 'w').close(); time.sleep(1.5)\" &";
    ASSERT_EQ(std::system(holder.c_str()), 0);
    for (int i = 0; i < 200 && !std::filesystem::exists(dir.file("held")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(dir.file("held")));

    auto ntx = openNtx(PosixFileSystem::instance(), dir.file("t.ntx"), OpenMode::ReadWrite);
    ASSERT_TRUE(ntx);
    Status s = (*ntx)->insert(0, "000006", 6);
    EXPECT_EQ(s.kind(), ErrorKind::Locked) << s.message();
    EXPECT_EQ(fileBytes(dir.file("t.ntx")), before);

    // Once it has let go, the insert goes through.
    Status later = s;
    for (int i = 0; i < 100 && !later.ok(); ++i)
        later = (*ntx)->insert(0, "000006", 6);
    EXPECT_TRUE(later.ok()) << later.message();
}

TEST(NtxFile, ReadsItsTreesUnderTheSharedIndexLock) {
    dbf::test::TempDir dir;
    dir.write("t.ntx", fixtureBytes("harbour/clip_tiny_id.ntx"));
    auto ntx = openNtx(PosixFileSystem::instance(), dir.file("t.ntx"), OpenMode::ReadWrite);
    ASSERT_TRUE(ntx);
    holdNtxLock(dir, "t.ntx", false);
    // A reader of another program shares the lock; it keeps a writer out.
    EXPECT_TRUE((*ntx)->lockForReading().ok());
    EXPECT_EQ((*ntx)->insert(0, "000006", 6).kind(), ErrorKind::Locked);
    awaitDone(dir);
}

TEST(NtxFile, TheCheckBeforeTheFirstPostWaitsForAWriterOfAnotherProgram) {
    dbf::test::TempDir dir;
    for (const std::string name :
         {"clip_tiny.dbf", "clip_tiny.dbt", "clip_tiny_id.ntx", "clip_tiny_name.ntx"})
        dir.write(name, fixtureBytes("harbour/" + name));
    auto table = Table::open(PosixFileSystem::instance(), dir.file("clip_tiny.dbf"));
    ASSERT_TRUE(table && (*table)->canModify()) << (*table)->readOnlyReason();
    auto record = (*table)->read(2);
    ASSERT_TRUE(record);
    ASSERT_TRUE((*table)->setValue(*record, size_t((*table)->fieldIndex("ID")), int64_t{42}));

    holdNtxLock(dir, "clip_tiny_id.ntx", true);
    // The half-written index is not read: the post waits, then fails for now, and the table
    // stays writable (read unlocked, the zeroed root would make the index look damaged).
    const Status s = (*table)->write(*record);
    EXPECT_EQ(s.kind(), ErrorKind::Locked) << s.message();
    EXPECT_TRUE((*table)->canModify()) << (*table)->readOnlyReason();

    awaitDone(dir);
    const Status later = (*table)->write(*record);
    EXPECT_TRUE(later.ok()) << later.message();
}

// Whether a key of a unique tag is taken is read under the shared index lock too: while another
// program writes a change, a post or an append that looks the key up waits, then fails for now,
// and neither takes the half-written tree for damage nor misses the key in it.
TEST(NtxFile, AUniqueKeyIsLookedUpUnderTheSharedIndexLock) {
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "post");
        dbf::test::TempDir dir;
        for (const std::string name : {"clip_tiny.dbf", "clip_tiny.dbt", "clip_tiny_id.ntx"})
            dir.write(name, fixtureBytes("harbour/" + name));
        std::string ntx = fileBytes(dir.file("clip_tiny_id.ntx"));
        ntx[278] = 1; // unique: the IDs are distinct
        dir.write("clip_tiny_id.ntx", ntx);
        auto table = Table::open(PosixFileSystem::instance(), dir.file("clip_tiny.dbf"));
        ASSERT_TRUE(table && (*table)->canModify()) << (*table)->readOnlyReason();
        const size_t id = size_t((*table)->fieldIndex("ID"));
        auto record = (*table)->read(2);
        ASSERT_TRUE(record);
        // A first post, so that the check before the first change reads no more.
        ASSERT_TRUE((*table)->setValue(*record, id, int64_t{41}));
        ASSERT_TRUE((*table)->write(*record).ok());
        Record added = (*table)->blankRecord();
        ASSERT_TRUE((*table)->setValue(*record, id, int64_t{42}));
        ASSERT_TRUE((*table)->setValue(added, id, int64_t{43}));
        const auto change = [&] {
            return append ? (*table)->append(added) : (*table)->write(*record);
        };

        holdNtxLock(dir, "clip_tiny_id.ntx", true);
        const Status s = change();
        EXPECT_EQ(s.kind(), ErrorKind::Locked) << s.message();
        EXPECT_TRUE((*table)->canModify()) << (*table)->readOnlyReason();
        awaitDone(dir);
        const Status later = change();
        EXPECT_TRUE(later.ok()) << later.message();
    }
}

// Harbour's checker on a copy of its big Clipper table after edits through the engine.
class NtxWithHarbour : public testing::Test {
protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so the tests need not look for
    // the tools themselves.
    void SetUp() override {
        tools_ = VELDRIN_HARBOUR_DIR;
        if (!std::filesystem::exists(tools_ + "/hbidx-check") ||
            !std::filesystem::exists(tools_ + "/fixtures/clip_big.dbf"))
            GTEST_SKIP() << "Harbour peer tools not found in " << tools_;
    }
    // Copies the table `name` with its memo file and its two indexes.
    void copy(const std::string& name, const std::vector<std::string>& indexes) const {
        std::vector<std::string> files = {name + ".dbf", name + ".dbt"};
        for (const std::string& index : indexes)
            files.push_back(index);
        for (const std::string& f : files)
            dbf::test::copyWritable(tools_ + "/fixtures/" + f, dir_.file(f));
    }
    int run(const std::string& program, const std::string& table,
            const std::vector<std::string>& indexes, const std::string& rest) const {
        std::string cmd =
            tools_ + "/" + program + " " + dir_.file(table) + " --rdd=DBFNTX --cdp=DE850";
        for (const std::string& index : indexes)
            cmd += " --index=" + dir_.file(index);
        // Standard error goes to the same file, so out.txt can be shown as the reason when a check
        // fails.
        cmd += " " + rest + " > " + dir_.file("out.txt") + " 2>&1";
        // system returns a wait status; WEXITSTATUS takes the program's own exit code out of it.
        return WEXITSTATUS(std::system(cmd.c_str()));
    }
    // Harbour's walk of the one order in `index`: keys without trailing blanks, records.
    std::vector<std::pair<std::string, uint32_t>> harbourWalk(const std::string& table,
                                                              const std::string& index) const {
        // The order is addressed by the file name up to the dot, cut to 10 characters and in
        // capitals: clip_big_name.ntx becomes CLIP_BIG_N. Both indexes of the tiny table shorten
        // to CLIP_TINY_, so the run below is given just the one index that is wanted.
        std::string base = index.substr(0, index.find('.'));
        std::string tag = base.substr(0, 10);
        // toupper is undefined for negative values, hence the cast to unsigned char first.
        for (char& c : tag)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(run("hbidx-check", table, {index}, "--dump=" + tag), 0);
        std::vector<std::pair<std::string, uint32_t>> entries;
        std::istringstream lines(fileBytes(dir_.file("out.txt")));
        for (std::string line; std::getline(lines, line);) {
            // Searches from the right, so a tab inside a key would not be taken for the separator.
            // Lines without a tab are not entries and are passed over.
            const size_t tab = line.rfind('\t');
            if (tab != std::string::npos)
                entries.emplace_back(line.substr(0, tab), std::stoul(line.substr(tab + 1)));
        }
        return entries;
    }
    std::vector<std::pair<std::string, uint32_t>> ourWalk(const std::string& index) const {
        // Opens the file afresh, so the walk sees what is on disk and not the state of another
        // open index.
        auto ntx = openNtx(PosixFileSystem::instance(), dir_.file(index), OpenMode::ReadOnly,
                           Collation::german850());
        if (!ntx)
            throw std::runtime_error(ntx.status().message());
        std::vector<std::pair<std::string, uint32_t>> entries;
        for (const KeyEntry& e : walkAll(**ntx)) {
            std::string key = e.key;
            // For a key of nothing but blanks find_last_not_of returns npos, and npos + 1 is 0, so
            // the whole key is erased as intended.
            key.erase(key.find_last_not_of(' ') + 1);
            entries.emplace_back(key, e.record);
        }
        return entries;
    }
    // Passes both indexes in one run. An exit code of 0 means that the checker accepted them.
    int check() const {
        return run("hbidx-check", "clip_big.dbf", {"clip_big_name.ntx", "clip_big_date.ntx"}, "");
    }
    std::string tools_;
    dbf::test::TempDir dir_;
};

TEST_F(NtxWithHarbour, WalksAsHarbourAfterItsOwnEdits) {
    // Harbour's own pages after its edits and appends: the big table was partly built so, the
    // tiny one is edited here (a key changed, two appends, a delete).
    copy("clip_big", {"clip_big_name.ntx", "clip_big_date.ntx"});
    copy("clip_tiny", {"clip_tiny_name.ntx", "clip_tiny_id.ntx"});
    // Both indexes are passed to the editor, so it can keep both in step with the table.
    ASSERT_EQ(run("hbedit", "clip_tiny.dbf", {"clip_tiny_name.ntx", "clip_tiny_id.ntx"},
                  "set:3:NAME=Zander append:ID=6,NAME=Aachen append:ID=0,NAME=Adams delete:2"),
              0)
        << fileBytes(dir_.file("out.txt"));
    struct Case {
        const char* table;
        const char* index;
        bool numeric; // Harbour shows the number, the file holds its key text
    };
    for (const Case& c : {Case{"clip_big.dbf", "clip_big_name.ntx", false},
                          Case{"clip_big.dbf", "clip_big_date.ntx", false},
                          Case{"clip_tiny.dbf", "clip_tiny_name.ntx", false},
                          Case{"clip_tiny.dbf", "clip_tiny_id.ntx", true}}) {
        SCOPED_TRACE(c.index);
        auto ours = ourWalk(c.index);
        if (c.numeric)
            for (auto& [key, record] : ours)
                key = std::to_string(std::stol(key));
        EXPECT_EQ(ours, harbourWalk(c.table, c.index));
        // Keeps two empty walks from passing as equal.
        EXPECT_GE(ours.size(), 6u);
    }
}

TEST_F(NtxWithHarbour, EditsAndAppendsThroughTheTablePassHarbourCheck) {
    copy("clip_big", {"clip_big_name.ntx", "clip_big_date.ntx"});
    // Just the .dbf is named here. The check at the end can pass only if the edits made through
    // the table also reached the two .ntx files beside it.
    auto table = Table::open(PosixFileSystem::instance(), dir_.file("clip_big.dbf"));
    ASSERT_TRUE(table) << table.status().message();
    ASSERT_TRUE((*table)->canModify()) << (*table)->readOnlyReason();
    const Field& nameField = (*table)->fields()[(*table)->fieldIndex("NAME")];

    // New names on 300 records spread over the table: the old key out, the new one in.
    for (uint32_t n = 7; n <= 20000; n += 67) {
        auto record = (*table)->read(n);
        ASSERT_TRUE(record);
        // Distinct for the records used, as 7919 has no factor in common with 100000: record 7
        // gives NEU55433.
        std::string newName = "NEU" + std::to_string(n * 7919 % 100000);
        // Filled with blanks to the field length, so that replace leaves the record as long as it
        // was and the later fields stay in place.
        newName.resize(nameField.length, ' ');
        record->bytes.replace(nameField.offset, nameField.length, newName);
        const Status written = (*table)->write(*record);
        ASSERT_TRUE(written.ok()) << n << ": " << written.message();
    }
    // Appended records go into both indexes.
    for (int i = 0; i < 200; ++i) {
        // Copies of records 1, 14, 27 and so on up to 2588. Their keys are in both indexes
        // already, so the appends test equal keys under new record numbers.
        auto record = (*table)->read(1 + i * 13);
        ASSERT_TRUE(record);
        Record copy = *record;
        ASSERT_TRUE((*table)->append(copy).ok());
    }
    // Runs while the table is still open, so the changes must be in the files by then.
    EXPECT_EQ(check(), 0) << fileBytes(dir_.file("out.txt"));
}

} // namespace
} // namespace dbf::index
