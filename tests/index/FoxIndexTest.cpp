// SPDX-License-Identifier: MIT
// FoxPro .cdx and .idx files: reading and checking real files, key forms, and changes that
// Harbour's DBFCDX must still find sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dbf/index/CdxFile.h"
#include "dbf/index/IdxFile.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace dbf::index {
namespace {

const std::string kHarbour = VELDRIN_HARBOUR_DIR;

using dbf::test::fileBytes;
using dbf::test::fixtureBytes;
using dbf::test::fixturePath;

// Key types as the table's fields make them; FoxPro stores none.
KeyTypeOf typesByTag(std::map<std::string, KeyType> types) {
    return [types](const TagInfo& tag) -> Result<KeyType> {
        auto it = types.find(tag.name);
        return it == types.end() ? KeyType::Character : it->second;
    };
}
// The Harbour fixtures' tags: ID, AMOUNT and ID FOR !DELETED() are numeric.
const KeyTypeOf kHarbourTypes = typesByTag(
    {{"ID", KeyType::Numeric}, {"AMTDESC", KeyType::Numeric}, {"LIVE", KeyType::Numeric}});

Status walkInto(const IndexFile& index, size_t tag, std::vector<KeyEntry>& all) {
    return index.walk(tag, [&](const KeyEntry& e) {
        all.push_back(e);
        return true;
    });
}

KeyValue number(double v) {
    return KeyValue{KeyType::Numeric, "", v};
}

std::vector<KeyEntry> entries(const IndexFile& index, size_t tag) {
    std::vector<KeyEntry> all;
    Status s = walkInto(index, tag, all);
    EXPECT_TRUE(s.ok()) << s.message();
    return all;
}

std::vector<uint32_t> records(const std::vector<KeyEntry>& all) {
    std::vector<uint32_t> r;
    for (const KeyEntry& e : all)
        r.push_back(e.record);
    return r;
}

size_t tagNamed(const IndexFile& index, const std::string& name) {
    const auto& tags = index.tags();
    for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i].name == name)
            return i;
    ADD_FAILURE() << "no tag " << name;
    return 0;
}

std::unique_ptr<IndexFile> openIn(MemoryFileSystem& fs, const std::string& path,
                                  OpenMode mode = OpenMode::ReadWrite,
                                  const KeyTypeOf& types = kHarbourTypes) {
    auto index = openCdx(fs, path, mode, types);
    EXPECT_TRUE(index.ok()) << index.status().message();
    return index ? std::move(*index) : nullptr;
}

// A second program's exit code and output; its error output is dropped.
using dbf::test::ProgramRun;
ProgramRun run(const std::string& command) {
    return dbf::test::runProgram(command + " 2>/dev/null");
}
bool haveHarbour() {
    return std::filesystem::exists(kHarbour + "/hbidx-check");
}
#define REQUIRE_HARBOUR()                                                                          \
    if (!haveHarbour())                                                                            \
    GTEST_SKIP() << "Harbour programs not found in " << kHarbour                                   \
                 << " (set the CMake cache path VELDRIN_HARBOUR_DIR)"

// hbidx-check --dump: one "key TAB record" line per entry, in the tag's order.
std::vector<uint32_t> harbourOrder(const std::string& table, const std::string& tag,
                                   const std::string& options = "") {
    ProgramRun r = run(kHarbour + "/hbidx-check '" + table + "' --dump=" + tag + " " + options);
    EXPECT_EQ(r.exit, 0) << r.out.substr(0, 2000);
    std::vector<uint32_t> order;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.rfind('\t');
        if (tab != std::string::npos)
            order.push_back(static_cast<uint32_t>(std::stoul(line.substr(tab + 1))));
    }
    return order;
}

// Perl XBase's index_dump: "key record" lines in the order the keys are stored (ascending).
std::vector<uint32_t> perlOrder(const std::string& cdx, const std::string& tag) {
    ProgramRun r = run("/usr/bin/index_dump --type=char --tag=" + tag + " '" + cdx + "'");
    std::vector<uint32_t> order;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t space = line.rfind(' ');
        if (space != std::string::npos)
            order.push_back(static_cast<uint32_t>(std::stoul(line.substr(space + 1))));
    }
    return order;
}

// --- Reading ----------------------------------------------------------------------------

struct ExpectedTag {
    const char* name;
    const char* key;
    const char* filter;
    uint16_t length;
    bool unique;
    bool descending;
    std::vector<uint32_t> order; // hbidx-check --dump of the fixture
    bool umlauts = false;        // Harbour put umlauts among their letters
};

// Harbour's order of umlauts is its program's code page (DE850, DEWIN), which the file does
// not name: known, the tags walk in it; not known, tags with umlauts cannot be walked.
TEST(CdxRead, HarbourTagsReadAsStoredAndWalkInHarbourOrder) {
    const std::vector<ExpectedTag> expected = {
        {"NAME", "UPPER(NAME)", "", 20, false, false, {5, 1, 3, 2, 4}, true},
        {"ID", "ID", "", 8, false, false, {1, 2, 3, 4, 5}},
        {"DATE", "DTOS(D)", "", 8, false, false, {4, 2, 1, 5, 3}},
        {"CITYNAME", "UPPER(CITY)+DTOS(D)+STR(ID,6)", "", 32, false, false, {3, 2, 5, 4, 1}, true},
        {"ACTNAME", "UPPER(NAME)", "ACTIVE", 20, false, false, {1, 3, 4}, true},
        {"AMTDESC", "AMOUNT", "", 8, false, true, {5, 1, 2, 3, 4}},
        {"CITYU", "UPPER(CITY)", "", 18, true, false, {3, 2, 4, 1}, true},
        {"LIVE", "ID", "!DELETED()", 8, false, false, {1, 2, 3, 5}},
    };
    const std::vector<std::pair<const char*, const Collation*>> files = {
        {"fox_tiny_850.cdx", &Collation::german850()},
        {"fox_tiny_1252.cdx", &Collation::german1252()},
        {"fox_tiny_850.cdx", nullptr}};
    for (const auto& [file, order] : files) {
        SCOPED_TRACE(std::string(file) + (order ? " in " + order->name() : " in no order"));
        MemoryFileSystem fs;
        fs.put("t.cdx", fixtureBytes(std::string("harbour/") + file));
        auto index = openCdx(fs, "t.cdx", OpenMode::ReadOnly, kHarbourTypes, order);
        ASSERT_TRUE(index.ok()) << index.status().message();
        ASSERT_EQ((*index)->tags().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const TagInfo& tag = (*index)->tags()[i];
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(tag.name, expected[i].name);
            EXPECT_EQ(tag.keyExpression, expected[i].key);
            EXPECT_EQ(tag.forExpression, expected[i].filter);
            EXPECT_EQ(tag.keyLength, expected[i].length);
            EXPECT_EQ(tag.unique, expected[i].unique);
            EXPECT_EQ(tag.descending, expected[i].descending);
            std::vector<KeyEntry> all;
            Status s = walkInto(**index, i, all);
            if (order || !expected[i].umlauts) {
                EXPECT_TRUE(s.ok()) << s.message();
                EXPECT_EQ(records(all), expected[i].order);
            } else {
                EXPECT_EQ(s.kind(), ErrorKind::NotSupported);
                EXPECT_NE(s.detail().find(std::string("„") + expected[i].name + "“"),
                          std::string::npos);
            }
        }
        // Keys come back whole, the bytes shared with the key before restored.
        EXPECT_EQ(entries(**index, tagNamed(**index, "DATE"))[1].key, "20231201");
    }
}

TEST(CdxRead, VisualFoxProIndexesOfIntegerKeysAreSound) {
    for (const char* name : {"calls.CDX", "contacts.CDX"}) {
        SCOPED_TRACE(name);
        MemoryFileSystem fs;
        fs.put("t.cdx", fixtureBytes(std::string("infused-dbf/") + name));
        auto index = openIn(fs, "t.cdx", OpenMode::ReadOnly,
                            [](const TagInfo&) -> Result<KeyType> { return KeyType::Numeric; });
        ASSERT_TRUE(index);
        ASSERT_EQ(index->tags().size(), 2u);
        for (size_t t = 0; t < 2; ++t) {
            std::vector<KeyEntry> all = entries(*index, t);
            EXPECT_FALSE(all.empty());
            for (const KeyEntry& e : all)
                EXPECT_EQ(e.key.size(), 4u);
        }
    }
    // calls.dbf's first CALL_IDs are 1 to 5 in records 1 to 5: stored as 80 00 00 01...
    MemoryFileSystem fs;
    fs.put("calls.cdx", fixtureBytes("infused-dbf/calls.CDX"));
    auto calls = openIn(fs, "calls.cdx", OpenMode::ReadOnly,
                        [](const TagInfo&) -> Result<KeyType> { return KeyType::Numeric; });
    std::vector<KeyEntry> ids = entries(*calls, tagNamed(*calls, "CALL_ID"));
    ASSERT_GE(ids.size(), 5u);
    for (uint32_t r = 1; r <= 5; ++r)
        EXPECT_EQ(ids[r - 1].key, *calls->encodeKey(0, number(r)));
}

// Every .cdx of the shared test data (Visual FoxPro's): sound, one key per record.
TEST(CdxRead, EveryCdxOfTheTestDataHoldsAKeyPerRecord) {
    const std::string folder = VELDRIN_TESTDATA_DIR "/files/ext/infused-dbf/foxprodb";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "shared test data not found in " << folder;
    for (const char* name : {"calls", "contacts", "setup", "types"}) {
        SCOPED_TRACE(name);
        std::string table = fileBytes(folder + "/" + name + ".dbf");
        ASSERT_GE(table.size(), 8u);
        uint32_t count = uint8_t(table[4]) | (uint8_t(table[5]) << 8) | (uint8_t(table[6]) << 16);
        // Their integer keys take 4 bytes, the character ones their field's width.
        auto index = openCdx(PosixFileSystem::instance(), folder + "/" + name + ".CDX",
                             OpenMode::ReadOnly, [](const TagInfo& t) -> Result<KeyType> {
                                 return t.keyLength == 4 ? KeyType::Numeric : KeyType::Character;
                             });
        ASSERT_TRUE(index.ok()) << index.status().message();
        for (size_t t = 0; t < (*index)->tags().size(); ++t)
            EXPECT_EQ(entries(**index, t).size(), count) << (*index)->tags()[t].name;
    }
}

TEST(CdxRead, EveryHarbourFixtureWalksAsHarbourDoes) {
    REQUIRE_HARBOUR();
    for (const char* table : {"fox_tiny_850", "fox_tiny_1252", "fox_big_850", "vfp_tiny_1252"}) {
        SCOPED_TRACE(table);
        std::string base = kHarbour + "/fixtures/" + table;
        const Collation& order =
            std::string(table).ends_with("1252") ? Collation::german1252() : Collation::german850();
        auto index = openCdx(PosixFileSystem::instance(), base + ".cdx", OpenMode::ReadOnly,
                             kHarbourTypes, &order);
        ASSERT_TRUE(index.ok()) << index.status().message();
        for (size_t t = 0; t < (*index)->tags().size(); ++t) {
            const std::string& tag = (*index)->tags()[t].name;
            SCOPED_TRACE(tag);
            std::vector<KeyEntry> all;
            Status s = walkInto(**index, t, all);
            EXPECT_TRUE(s.ok()) << s.message();
            EXPECT_EQ(records(all), harbourOrder(base + ".dbf", tag));
            // Perl XBase prints keys raw: only character keys keep to one line.
            bool character = (*index)->tags()[t].keyType == KeyType::Character;
            if (character && std::filesystem::exists("/usr/bin/index_dump")) {
                std::vector<uint32_t> stored = perlOrder(base + ".cdx", tag);
                if ((*index)->tags()[t].descending)
                    std::reverse(stored.begin(), stored.end());
                EXPECT_EQ(records(all), stored) << "index_dump";
            }
        }
    }
}

// Edits by a real xBase program (appends, a changed key, a deletion) read back as it left them.
TEST(CdxRead, EditsByHarbourReadBackAsHarbourSeesThem) {
    REQUIRE_HARBOUR();
    dbf::test::TempDir dir;
    for (const char* ext : {".dbf", ".cdx", ".fpt"}) {
        dbf::test::copyWritable(fixturePath(std::string("harbour/fox_tiny_850") + ext),
                                dir.file(std::string("t") + ext));
    }
    const std::string table = dir.file("t.dbf");
    ProgramRun edit = run(kHarbour + "/hbedit '" + table +
                          "' set:1:ID=77 set:3:AMOUNT=-3 delete:2 "
                          "appendmany:300:0:ID={n},NAME=N{n},CITY=BONN,AMOUNT={n}");
    ASSERT_EQ(edit.exit, 0) << edit.out;
    auto index =
        openCdx(PosixFileSystem::instance(), dir.file("t.cdx"), OpenMode::ReadOnly, kHarbourTypes);
    ASSERT_TRUE(index.ok()) << index.status().message();
    for (const char* name : {"ID", "DATE", "AMTDESC", "LIVE"}) {
        SCOPED_TRACE(name);
        std::vector<uint32_t> ours = records(entries(**index, tagNamed(**index, name)));
        EXPECT_GT(ours.size(), 5u);
        EXPECT_EQ(ours, harbourOrder(table, name));
    }
}

// One damaged byte (or word) of the tiny fixture, and the page the check must name.
struct Damage {
    const char* name;
    size_t offset;
    std::string bytes;
    const char* page;
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class CdxDamage : public ::testing::TestWithParam<Damage> {};

// ID's header is at 0xC00, its only page (a root leaf) at 0x1000; its first key, 1.0, is
// stored as BF F0 in the page's last two bytes.
INSTANTIATE_TEST_SUITE_P(
    Pages, CdxDamage,
    ::testing::Values(Damage{"RootOutsideFile", 0xC00, std::string("\0\0\x10\0", 4), "0x100000"},
                      Damage{"UnknownNodeType", 0x1000, "\x0F", "0x1000"},
                      Damage{"KeyCountTooLarge", 0x1002, "\xFF", "0x1000"},
                      Damage{"SiblingOfARoot", 0x1008, std::string("\0\x0C\0\0", 4), "0x1000"},
                      Damage{"FreeSpaceWrong", 0x100C, "\x01", "0x1000"},
                      Damage{"NoRecordBits", 0x1014, std::string("\0", 1), "0x1000"},
                      Damage{"KeysOutOfOrder", 0x11FE, "\xFF", "0x1000"},
                      Damage{"RecordZero", 0x1018, std::string("\0", 1), "0x1000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CdxDamage, WalkFailsNamingThePage) {
    std::string bytes = fixtureBytes("harbour/fox_tiny_850.cdx");
    MemoryFileSystem fs;
    fs.put("t.cdx", bytes);
    auto sound = openIn(fs, "t.cdx", OpenMode::ReadOnly);
    ASSERT_TRUE(sound);
    ASSERT_TRUE(sound->walk(1, [](const KeyEntry&) { return true; }).ok());
    bytes.replace(GetParam().offset, GetParam().bytes.size(), GetParam().bytes);
    fs.put("t.cdx", bytes);
    auto index = openIn(fs, "t.cdx", OpenMode::ReadOnly);
    ASSERT_TRUE(index);
    Status s = index->walk(1, [](const KeyEntry&) { return true; });
    ASSERT_EQ(s.kind(), ErrorKind::Corrupt) << s.message();
    EXPECT_NE(s.detail().find(std::string("Seite ") + GetParam().page), std::string::npos)
        << s.detail();
    EXPECT_NE(s.detail().find("„ID“"), std::string::npos) << s.detail();
}

// Any one byte changed anywhere: opening and walking every tag end with a status, never
// with a read outside the buffers (run under the sanitizers in CI).
TEST(CdxRead, AnyDamagedByteEndsInAStatus) {
    const std::string sound = fixtureBytes("harbour/fox_tiny_850.cdx");
    for (size_t at = 0; at < sound.size(); at += 3) {
        std::string bytes = sound;
        bytes[at] = static_cast<char>(bytes[at] ^ (at % 2 ? 0xFF : 0x41));
        MemoryFileSystem fs;
        fs.put("t.cdx", bytes);
        auto index = openCdx(fs, "t.cdx", OpenMode::ReadOnly, kHarbourTypes);
        if (!index)
            continue;
        for (size_t t = 0; t < (*index)->tags().size(); ++t)
            (void)(*index)->walk(t, [](const KeyEntry&) { return true; });
    }
    std::string cut = sound.substr(0, 0xA10);
    MemoryFileSystem fs;
    fs.put("t.cdx", cut);
    auto index = openCdx(fs, "t.cdx", OpenMode::ReadOnly, kHarbourTypes);
    EXPECT_FALSE(index.ok());
}

TEST(CdxRead, DamagedTagDirectoryFailsToOpen) {
    std::string bytes = fixtureBytes("harbour/fox_tiny_850.cdx");
    bytes[0x402] = '\x7F'; // the directory's key count
    MemoryFileSystem fs;
    fs.put("t.cdx", bytes);
    auto index = openCdx(fs, "t.cdx", OpenMode::ReadOnly, kHarbourTypes);
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.status().kind(), ErrorKind::Corrupt);
    EXPECT_NE(index.status().detail().find("Tag-Verzeichnis"), std::string::npos);
}

// A collation named in a tag header keeps the file from being written; what else a writer
// keeps there does not.
struct CollationCase {
    const char* name;
    const char* fixture;
    size_t at; // into the file
    std::string bytes;
    const char* refused; // the collation the reason names, or nothing: writable
};

void PrintTo(const CollationCase& c, std::ostream* os) {
    *os << c.name;
}

class CdxCollation : public ::testing::TestWithParam<CollationCase> {};

// The ID tag's header of Harbour's file is at 0xC00, the CALL_ID tag's of Visual FoxPro's at
// 0x600; Visual FoxPro keeps counts of its own at 16..35 of each tag header.
INSTANTIATE_TEST_SUITE_P(
    Headers, CdxCollation,
    ::testing::Values(
        CollationCase{"HarbourNamed", "harbour/fox_tiny_850.cdx", 0xC00 + 0x1E0, "GENERAL",
                      "GENERAL"},
        CollationCase{"HarbourUnnamed", "harbour/fox_tiny_850.cdx", 0xC00 + 30, "\x01", "?"},
        CollationCase{"VisualFoxProNamed", "infused-dbf/calls.CDX", 0x600 + 0x1E0, "GENERAL",
                      "GENERAL"},
        CollationCase{"VisualFoxProCountsOnly", "infused-dbf/calls.CDX", 0x600 + 16,
                      std::string("\x07\0\0\0\x03\0\0\0\x06\0\0\0\xFF\xFF\xFF\xFF\x02", 17),
                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CdxCollation, RefusesWritingOnly) {
    const CollationCase& c = GetParam();
    std::string bytes = fixtureBytes(c.fixture);
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    MemoryFileSystem fs;
    fs.put("t.cdx", bytes);
    const KeyTypeOf types = [](const TagInfo& t) -> Result<KeyType> {
        return t.keyLength == 4 || t.keyLength == 8 ? KeyType::Numeric : KeyType::Character;
    };
    EXPECT_TRUE(openCdx(fs, "t.cdx", OpenMode::ReadOnly, types).ok());
    auto writable = openCdx(fs, "t.cdx", OpenMode::ReadWrite, types);
    if (!c.refused) {
        EXPECT_TRUE(writable.ok()) << writable.status().message();
        return;
    }
    ASSERT_FALSE(writable.ok());
    EXPECT_EQ(writable.status().kind(), ErrorKind::NotSupported);
    EXPECT_EQ(writable.status().file(), "t.cdx");
    const std::string& reason = writable.status().detail();
    EXPECT_TRUE(reason.find("„ID“") != std::string::npos ||
                reason.find("„CALL_ID“") != std::string::npos)
        << reason;
    EXPECT_NE(reason.find(std::string("„") + c.refused + "“"), std::string::npos) << reason;
}

// --- Key forms ----------------------------------------------------------------------------

TEST(CdxKeys, NumbersEncodeAsHarbourStoredThem) {
    MemoryFileSystem fs;
    fs.put("t.cdx", fixtureBytes("harbour/fox_tiny_850.cdx"));
    auto index = openIn(fs, "t.cdx", OpenMode::ReadOnly);
    ASSERT_TRUE(index);
    size_t amount = tagNamed(*index, "AMTDESC"), id = tagNamed(*index, "ID");
    // record -> AMOUNT, and ID = record
    const std::map<uint32_t, double> amounts = {
        {1, 1234.5}, {2, 99.9}, {3, 0}, {4, -15.25}, {5, 5000}};
    for (const KeyEntry& e : entries(*index, amount)) {
        KeyValue v{KeyType::Numeric, "", amounts.at(e.record)};
        EXPECT_EQ(*index->encodeKey(amount, v), e.key) << e.record;
    }
    for (const KeyEntry& e : entries(*index, id)) {
        KeyValue v{KeyType::Numeric, "", double(e.record)};
        EXPECT_EQ(*index->encodeKey(id, v), e.key) << e.record;
    }
    KeyValue minusZero{KeyType::Numeric, "", -0.0};
    KeyValue zero{KeyType::Numeric, "", 0.0};
    EXPECT_EQ(*index->encodeKey(id, minusZero), *index->encodeKey(id, zero));
    // Dates are stored as their Julian day number.
    KeyValue day{KeyType::Date, "", 0, 2460325};
    KeyValue same{KeyType::Numeric, "", 2460325};
    auto dates = openCdx(fs, "t.cdx", OpenMode::ReadOnly, typesByTag({{"ID", KeyType::Date}}));
    ASSERT_TRUE(dates.ok());
    EXPECT_EQ(*(*dates)->encodeKey(id, day), *index->encodeKey(id, same));
    // A value of another type is refused.
    EXPECT_EQ(index->encodeKey(id, KeyValue{KeyType::Character, "1"}).status().kind(),
              ErrorKind::InvalidValue);
}

TEST(CdxKeys, CharacterKeysTakeTheTagsFullWidth) {
    MemoryFileSystem fs;
    fs.put("t.cdx", fixtureBytes("harbour/fox_tiny_850.cdx"));
    fs.put("name.idx", fixtureBytes("perl-xbase/name.idx"));
    auto index = openIn(fs, "t.cdx", OpenMode::ReadOnly);
    ASSERT_TRUE(index);
    size_t city = tagNamed(*index, "CITYU");
    EXPECT_EQ(*index->encodeKey(city, KeyValue{KeyType::Character, "K"}),
              "K" + std::string(17, ' '));
    EXPECT_EQ(index->encodeKey(city, KeyValue{KeyType::Character, std::string(30, 'X')})->size(),
              18u);
    // Harbour would sort a key with an umlaut by its code page: refused before anything is
    // written. A file of another writer takes it in byte order.
    Result<std::string> umlaut =
        index->encodeKey(city, KeyValue{KeyType::Character, "D\x9ASSELDORF"});
    EXPECT_EQ(umlaut.status().kind(), ErrorKind::NotSupported);
    EXPECT_NE(umlaut.status().detail().find("„CITYU“"), std::string::npos);
    auto idx = openIdx(fs, "name.idx", OpenMode::ReadOnly, kHarbourTypes);
    ASSERT_TRUE(idx.ok());
    EXPECT_EQ(*(*idx)->encodeKey(0, KeyValue{KeyType::Character, "M\x81ller"}),
              entries(**idx, 0)[1].key);
}

TEST(CdxRead, LargerHarbourPagesOpenNot) {
    std::string bytes = fixtureBytes("harbour/fox_tiny_850.cdx");
    bytes[19] = '\x04'; // 1024-byte pages
    MemoryFileSystem fs;
    fs.put("t.cdx", bytes);
    EXPECT_EQ(openCdx(fs, "t.cdx", OpenMode::ReadOnly, kHarbourTypes).status().kind(),
              ErrorKind::NotSupported);
}

// --- Changes ------------------------------------------------------------------------------

// A compact .idx is one tag of a .cdx on its own: its header at 0, its pages after it. The
// CITYU tag taken out of Harbour's file (without Harbour's mark) has its keys in byte order:
// they differ before any umlaut. `options`: 0x20 compact, 0x01 unique, 0x04 candidate.
std::string cityuIdx(char options) {
    std::string cdx = fixtureBytes("harbour/fox_tiny_850.cdx");
    std::string idx = cdx.substr(0x2A00, 1024) + cdx.substr(0x2E00, 512);
    idx.replace(0, 4, std::string("\0\x04\0\0", 4)); // root at 0x400
    idx[14] = options;
    return idx;
}

std::vector<uint32_t> shuffled(std::vector<uint32_t> v, unsigned seed) {
    std::shuffle(v.begin(), v.end(), std::mt19937(seed));
    return v;
}

// The tiny fixture's ID tag (ID = record number) grown to `count` records by our inserts.
struct GrownTag {
    MemoryFileSystem fs;
    std::unique_ptr<IndexFile> index;
    size_t id = 0;
    explicit GrownTag(uint32_t count) {
        fs.put("t.cdx", fixtureBytes("harbour/fox_tiny_850.cdx"));
        index = openIn(fs, "t.cdx");
        id = tagNamed(*index, "ID");
        std::vector<uint32_t> added;
        for (uint32_t r = 6; r <= count; ++r)
            added.push_back(r);
        for (uint32_t r : shuffled(added, 1))
            EXPECT_TRUE(insert(r).ok());
    }
    Status insert(uint32_t r) { return index->insert(id, *index->encodeKey(id, number(r)), r); }
    Status remove(uint32_t r) { return index->remove(id, *index->encodeKey(id, number(r)), r); }
};

std::vector<uint32_t> upTo(uint32_t n) {
    std::vector<uint32_t> v;
    for (uint32_t r = 1; r <= n; ++r)
        v.push_back(r);
    return v;
}

TEST(CdxChange, InsertsSplitPagesAndRemovesFoldThemAwayAgain) {
    GrownTag grown(3000); // some 30 leaves under a new root
    EXPECT_EQ(records(entries(*grown.index, grown.id)), upTo(3000));
    size_t grownSize = grown.fs.bytes("t.cdx").size();
    EXPECT_GT(grownSize, 13824u + 20 * 512);

    std::vector<uint32_t> added = upTo(3000);
    added.erase(added.begin(), added.begin() + 5);
    for (uint32_t r : shuffled(added, 2))
        ASSERT_TRUE(grown.remove(r).ok()) << r;
    EXPECT_EQ(records(entries(*grown.index, grown.id)), upTo(5));
    // Freed pages come back from the free list: growing again as before needs no more room.
    for (uint32_t r : shuffled(added, 1))
        ASSERT_TRUE(grown.insert(r).ok()) << r;
    EXPECT_EQ(records(entries(*grown.index, grown.id)), upTo(3000));
    EXPECT_EQ(grown.fs.bytes("t.cdx").size(), grownSize);
    // Other tags are untouched.
    EXPECT_EQ(records(entries(*grown.index, tagNamed(*grown.index, "LIVE"))),
              (std::vector<uint32_t>{1, 2, 3, 5}));
}

TEST(CdxChange, RefusesWhatWouldBreakTheTag) {
    MemoryFileSystem fs;
    fs.put("t.cdx", fixtureBytes("harbour/fox_tiny_850.cdx"));
    auto index = openIn(fs, "t.cdx");
    ASSERT_TRUE(index);
    const std::string before = fs.bytes("t.cdx");
    size_t id = tagNamed(*index, "ID");
    Status missing = index->remove(id, *index->encodeKey(id, number(3)), 4);
    EXPECT_EQ(missing.kind(), ErrorKind::NotFound);
    EXPECT_NE(missing.detail().find("4"), std::string::npos);
    EXPECT_EQ(fs.bytes("t.cdx"), before);
    // A file opened for reading is not written.
    auto readOnly = openIn(fs, "t.cdx", OpenMode::ReadOnly);
    EXPECT_EQ(readOnly->insert(id, *index->encodeKey(id, number(6)), 6).kind(),
              ErrorKind::ReadOnly);
    EXPECT_EQ(fs.bytes("t.cdx"), before);
}

// A unique tag keeps the first record of each key and leaves the others out; a candidate
// tag (Visual FoxPro's primary and candidate keys) refuses them.
TEST(CdxChange, UniqueTagsHoldEachKeyOnce) {
    MemoryFileSystem fs;
    fs.put("cityu.idx", cityuIdx('\x21'));
    const std::string bytes = fs.bytes("cityu.idx");
    auto index = openIdx(fs, "cityu.idx", OpenMode::ReadWrite, kHarbourTypes);
    ASSERT_TRUE(index.ok()) << index.status().message();
    std::vector<KeyEntry> before = entries(**index, 0);
    ASSERT_EQ(before.size(), 4u);
    const KeyEntry koeln = before[1]; // record 2; record 5 is in Köln too
    ASSERT_EQ(koeln.record, 2u);
    EXPECT_TRUE((*index)->insert(0, koeln.key, 6).ok());
    EXPECT_TRUE((*index)->remove(0, koeln.key, 5).ok());
    EXPECT_EQ(fs.bytes("cityu.idx"), bytes);
    EXPECT_TRUE((*index)->remove(0, koeln.key, 2).ok());
    EXPECT_EQ(entries(**index, 0).size(), 3u);

    fs.put("cityu.idx", cityuIdx('\x24'));
    auto candidate = openIdx(fs, "cityu.idx", OpenMode::ReadWrite, kHarbourTypes);
    ASSERT_TRUE(candidate.ok());
    Status duplicate = (*candidate)->insert(0, koeln.key, 6);
    EXPECT_EQ(duplicate.kind(), ErrorKind::InvalidValue);
    EXPECT_NE(duplicate.detail().find("„CITYU“"), std::string::npos);
    EXPECT_EQ(fs.bytes("cityu.idx"), cityuIdx('\x24'));
}

// A unique tag is searched by one descent: over several levels of pages it finds what a walk
// of the tag finds, each key at its record and keys between and beyond them nowhere.
TEST(CdxChange, AUniqueTagIsSearchedByOneDescentAsAWalkFindsIt) {
    MemoryFileSystem fs;
    fs.put("cityu.idx", cityuIdx('\x21'));
    auto index = openIdx(fs, "cityu.idx", OpenMode::ReadWrite, kHarbourTypes);
    ASSERT_TRUE(index.ok()) << index.status().message();
    const auto key = [&](const std::string& text) {
        return *(*index)->encodeKey(0, KeyValue{KeyType::Character, text});
    };
    std::vector<uint32_t> added;
    for (uint32_t r = 6; r < 1500; ++r)
        added.push_back(r);
    for (uint32_t r : shuffled(added, 7))
        ASSERT_TRUE((*index)->insert(0, key("K" + std::to_string(10000 + 2 * r)), r).ok());
    ASSERT_GT(fs.bytes("cityu.idx").size(), 16u * 512);
    for (const char* absent : {"A", "K10013", "K12001", "K99999", "ZZZ"}) {
        auto descended = (*index)->findKey(0, key(absent));
        auto walked = (*index)->IndexFile::findKey(0, key(absent));
        ASSERT_TRUE(descended && walked);
        EXPECT_EQ(*descended, *walked) << absent;
    }
    for (const KeyEntry& e : entries(**index, 0))
        ASSERT_EQ(*(*index)->findKey(0, e.key), e.record) << e.key;
}

// The check before a first change counts a tag's keys without computing them only where
// every value has a key: a Harbour tag of characters in no known order has none for an umlaut.
TEST(CdxKeys, EveryValueHasAKeyOnlyInAKnownOrder) {
    const KeyValue umlaut{KeyType::Character, "\xC4"};
    for (const Collation* order :
         {&Collation::german850(), static_cast<const Collation*>(nullptr)}) {
        SCOPED_TRACE(order ? order->name() : "no order");
        MemoryFileSystem fs;
        fs.put("t.cdx", fixtureBytes("harbour/fox_tiny_850.cdx"));
        auto index = openCdx(fs, "t.cdx", OpenMode::ReadOnly, kHarbourTypes, order);
        ASSERT_TRUE(index.ok()) << index.status().message();
        for (size_t t = 0; t < (*index)->tags().size(); ++t) {
            SCOPED_TRACE((*index)->tags()[t].name);
            const bool characters = (*index)->tags()[t].keyType == KeyType::Character;
            EXPECT_EQ((*index)->encodesEveryValue(t), order || !characters);
            if (characters) {
                EXPECT_EQ((*index)->encodeKey(t, umlaut).ok(), order != nullptr);
            }
        }
    }
}

// A Harbour tag with umlauts in its keys cannot take a change: where the new key goes
// depends on an order the file does not name.
TEST(CdxChange, RefusesHarbourTagsWithUmlauts) {
    MemoryFileSystem fs;
    fs.put("t.cdx", fixtureBytes("harbour/fox_tiny_850.cdx"));
    const std::string before = fs.bytes("t.cdx");
    auto index = openIn(fs, "t.cdx");
    size_t name = tagNamed(*index, "NAME");
    Status s =
        index->insert(name, *index->encodeKey(name, KeyValue{KeyType::Character, "PETERS"}), 6);
    EXPECT_EQ(s.kind(), ErrorKind::NotSupported);
    EXPECT_NE(s.detail().find("„NAME“"), std::string::npos);
    EXPECT_EQ(fs.bytes("t.cdx"), before);
}

TEST(CdxChange, EachChangeRaisesTheCounterOtherProgramsWatch) {
    GrownTag grown(5);
    auto counter = [&] {
        std::string b = grown.fs.bytes("t.cdx");
        return (uint32_t(uint8_t(b[8])) << 24) | (uint32_t(uint8_t(b[9])) << 16) |
               (uint32_t(uint8_t(b[10])) << 8) | uint8_t(b[11]);
    };
    uint32_t start = counter();
    ASSERT_TRUE(grown.insert(6).ok());
    ASSERT_TRUE(grown.remove(6).ok());
    EXPECT_EQ(counter(), start + 2);
}

// The edits of one change build on each other's pages before any is written: removals that
// free pages, inserts that take them back and grow the file, in two tags. The file comes out
// as the same edits made one change each leave it, and a failed flush puts it all back.
TEST(CdxChange, EditsOfOneChangeBuildOnEachOther) {
    GrownTag single(1000), batched(1000);
    const size_t amount = tagNamed(*single.index, "AMTDESC");
    std::vector<std::string> keys;
    for (uint32_t r = 1; r <= 1600; ++r)
        keys.push_back(*single.index->encodeKey(single.id, number(r)));
    std::vector<EntryEdit> edits;
    for (uint32_t r = 6; r <= 600; ++r)
        edits.push_back({false, single.id, keys[r - 1], r});
    for (uint32_t r : shuffled(upTo(1600), 3))
        if (r > 1000)
            edits.push_back({true, r % 2 ? single.id : amount, keys[r - 1], r});
    for (const EntryEdit& e : edits)
        ASSERT_TRUE(single.index->change({e}).ok()) << e.record;
    const std::string before = batched.fs.bytes("t.cdx");
    batched.fs.setFaultHook([](FileOp op, const std::string&, uint64_t, size_t&) {
        return op == FileOp::Sync ? Status::error(ErrorKind::IoError, 0, "t.cdx", "Schreibfehler")
                                  : Status();
    });
    EXPECT_EQ(batched.index->change(edits).kind(), ErrorKind::IoError);
    batched.fs.setFaultHook(nullptr);
    EXPECT_TRUE(batched.fs.bytes("t.cdx") == before);
    ASSERT_TRUE(batched.index->change(edits).ok());
    EXPECT_GT(batched.fs.bytes("t.cdx").size(), before.size());
    EXPECT_TRUE(batched.fs.bytes("t.cdx") == single.fs.bytes("t.cdx"));
    EXPECT_EQ(entries(*batched.index, amount).size(), 5u + 300);
}

// A write or flush that fails at any point of a change that splits pages leaves the file as
// it was before the change.
TEST(CdxChange, FailedWriteLeavesTheFileAsBefore) {
    GrownTag grown(1000);
    std::string before;
    uint32_t splitting = 1001;
    for (;; ++splitting) {
        before = grown.fs.bytes("t.cdx");
        ASSERT_TRUE(grown.insert(splitting).ok());
        if (grown.fs.bytes("t.cdx").size() > before.size())
            break;
    }
    for (FileOp failing : {FileOp::Write, FileOp::Sync}) {
        bool succeeded = false;
        for (int failAt = 0; !succeeded && failAt < 50; ++failAt) {
            SCOPED_TRACE(failAt);
            MemoryFileSystem fs;
            fs.put("t.cdx", before);
            auto index = openIn(fs, "t.cdx");
            int seen = 0;
            fs.setFaultHook([&](FileOp op, const std::string&, uint64_t, size_t& len) {
                if (op != failing || seen++ != failAt)
                    return Status();
                if (op == FileOp::Write)
                    len /= 2; // a short write first
                return Status::error(ErrorKind::IoError, 0, "t.cdx", "Schreibfehler");
            });
            Status s =
                index->insert(grown.id, *index->encodeKey(grown.id, number(splitting)), splitting);
            fs.setFaultHook(nullptr);
            succeeded = s.ok();
            if (!succeeded) {
                EXPECT_EQ(s.kind(), ErrorKind::IoError);
                EXPECT_TRUE(fs.bytes("t.cdx") == before);
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

// The big Harbour fixture (several levels, pages on the free list): entries removed and put
// back in another order by our code, checked by Harbour itself.
TEST(CdxChange, HarbourFindsTheBigFixtureSoundAfterOurChanges) {
    REQUIRE_HARBOUR();
    dbf::test::TempDir dir;
    for (const char* ext : {".dbf", ".cdx", ".fpt"})
        dbf::test::copyWritable(kHarbour + "/fixtures/fox_big_850" + ext,
                                dir.file(std::string("t") + ext));
    const std::string table = dir.file("t.dbf");
    auto index =
        openCdx(PosixFileSystem::instance(), dir.file("t.cdx"), OpenMode::ReadWrite, kHarbourTypes);
    ASSERT_TRUE(index.ok()) << index.status().message();
    for (const char* name : {"ID", "AMTDESC", "LIVE", "DATE"}) {
        SCOPED_TRACE(name);
        size_t tag = tagNamed(**index, name);
        std::vector<KeyEntry> all = entries(**index, tag);
        std::vector<KeyEntry> taken;
        for (size_t i = 0; i < all.size(); i += 25)
            taken.push_back(all[i]);
        for (const KeyEntry& e : taken)
            ASSERT_TRUE((*index)->remove(tag, e.key, e.record).ok()) << e.record;
        EXPECT_EQ(run(kHarbour + "/hbidx-check '" + table + "'").exit, 1)
            << "Harbour misses nothing";
        std::shuffle(taken.begin(), taken.end(), std::mt19937(7));
        for (const KeyEntry& e : taken)
            ASSERT_TRUE((*index)->insert(tag, e.key, e.record).ok()) << e.record;
        EXPECT_EQ(harbourOrder(table, name), records(all));
    }
    ProgramRun check = run(kHarbour + "/hbidx-check '" + table + "'");
    EXPECT_EQ(check.exit, 0) << check.out.substr(0, 3000);
}

// Harbour's FoxPro fixture as t.dbf, t.cdx and t.fpt in `dir`, grown by Harbour to 800
// records: tags of several levels that Harbour built.
void growWithHarbour(const dbf::test::TempDir& dir) {
    for (const char* ext : {".dbf", ".cdx", ".fpt"}) {
        dbf::test::copyWritable(fixturePath(std::string("harbour/fox_tiny_850") + ext),
                                dir.file(std::string("t") + ext));
    }
    ProgramRun grow = run(kHarbour + "/hbedit '" + dir.file("t.dbf") +
                          "' appendmany:795:0:ID={n},NAME=N{n},CITY=BONN,AMOUNT={n},ACTIVE=T");
    ASSERT_EQ(grow.exit, 0) << grow.out.substr(0, 500);
}

// A tag emptied down to its root leaf and grown again by our code alone (folds, a collapsed
// root, splits, new roots), on a table that Harbour first grew to 800 records.
TEST(CdxChange, HarbourFindsATagWeEmptiedAndRegrewSound) {
    REQUIRE_HARBOUR();
    dbf::test::TempDir dir;
    const std::string table = dir.file("t.dbf");
    ASSERT_NO_FATAL_FAILURE(growWithHarbour(dir));
    auto index =
        openCdx(PosixFileSystem::instance(), dir.file("t.cdx"), OpenMode::ReadWrite, kHarbourTypes);
    ASSERT_TRUE(index.ok()) << index.status().message();
    for (const char* name : {"ID", "AMTDESC"}) {
        SCOPED_TRACE(name);
        size_t tag = tagNamed(**index, name);
        std::vector<KeyEntry> all = entries(**index, tag);
        ASSERT_EQ(all.size(), 800u);
        std::vector<KeyEntry> order = all;
        std::shuffle(order.begin(), order.end(), std::mt19937(8));
        for (const KeyEntry& e : order)
            ASSERT_TRUE((*index)->remove(tag, e.key, e.record).ok()) << e.record;
        EXPECT_TRUE(entries(**index, tag).empty());
        std::shuffle(order.begin(), order.end(), std::mt19937(9));
        for (const KeyEntry& e : order)
            ASSERT_TRUE((*index)->insert(tag, e.key, e.record).ok()) << e.record;
        EXPECT_EQ(harbourOrder(table, name), records(all));
    }
    ProgramRun check = run(kHarbour + "/hbidx-check '" + table + "'");
    EXPECT_EQ(check.exit, 0) << check.out.substr(0, 3000);
}

// --- Single .idx files ---------------------------------------------------------------------

// Grows a tag by keys "K0001".. and takes them out again, checking the tree each time.
void growAndShrink(MemoryFileSystem& fs, IndexFile& index, uint32_t firstRecord) {
    std::vector<KeyEntry> original = entries(index, 0);
    std::vector<uint32_t> added;
    for (uint32_t r = firstRecord; r < firstRecord + 600; ++r)
        added.push_back(r);
    auto keyOf = [&](uint32_t r) {
        char text[16];
        std::snprintf(text, sizeof text, "K%04u", r);
        return *index.encodeKey(0, KeyValue{KeyType::Character, text});
    };
    for (uint32_t r : shuffled(added, 4))
        EXPECT_TRUE(index.insert(0, keyOf(r), r).ok()) << r;
    std::vector<KeyEntry> grown = entries(index, 0);
    EXPECT_EQ(grown.size(), original.size() + added.size());
    EXPECT_TRUE(std::is_sorted(grown.begin(), grown.end(),
                               [](const KeyEntry& a, const KeyEntry& b) { return a.key < b.key; }));
    EXPECT_GT(fs.bytes(index.path()).size(), 8u * 512); // several leaves under a new root
    for (uint32_t r : shuffled(added, 5))
        EXPECT_TRUE(index.remove(0, keyOf(r), r).ok()) << r;
    std::vector<KeyEntry> back = entries(index, 0);
    EXPECT_EQ(records(back), records(original));
}

TEST(IdxFile, NonCompactIndexOfPerlXBaseReadsAndGrows) {
    MemoryFileSystem fs;
    fs.put("name.idx", fixtureBytes("perl-xbase/name.idx"));
    auto index = openIdx(fs, "name.idx", OpenMode::ReadWrite, kHarbourTypes);
    ASSERT_TRUE(index.ok()) << index.status().message();
    ASSERT_EQ((*index)->tags().size(), 1u);
    EXPECT_EQ((*index)->tags()[0].name, "NAME");
    EXPECT_EQ((*index)->tags()[0].keyExpression, "NAME");
    EXPECT_EQ((*index)->tags()[0].keyLength, 20);
    // Perl XBase sorts the bytes of code page 850: Ö (0x99) after the letters.
    EXPECT_EQ(records(entries(**index, 0)), (std::vector<uint32_t>{5, 1, 2, 4, 3}));
    growAndShrink(fs, **index, 6);
}

TEST(IdxFile, CompactIndexReadsAndGrows) {
    std::string idx = cityuIdx('\x21');
    MemoryFileSystem fs;
    fs.put("cityu.idx", idx);
    auto index = openIdx(fs, "cityu.idx", OpenMode::ReadWrite, kHarbourTypes);
    ASSERT_TRUE(index.ok()) << index.status().message();
    EXPECT_EQ((*index)->tags()[0].name, "CITYU");
    EXPECT_EQ((*index)->tags()[0].keyExpression, "UPPER(CITY)");
    EXPECT_TRUE((*index)->tags()[0].unique);
    // Trailing blanks restored to the full width.
    EXPECT_EQ(entries(**index, 0)[0].key, "D\x9ASSELDORF        ");
    growAndShrink(fs, **index, 6);
}

// A second program that holds the index lock as Harbour's DBFCDX does while it writes (a
// POSIX lock on byte 0x7FFFFFFE): a change waits a little, then gives up untouched.
TEST(CdxChange, WaitsForAnotherProgramsIndexLock) {
    dbf::test::TempDir dir;
    dir.write("t.cdx", fixtureBytes("harbour/fox_tiny_850.cdx"));
    auto index =
        openCdx(PosixFileSystem::instance(), dir.file("t.cdx"), OpenMode::ReadWrite, kHarbourTypes);
    ASSERT_TRUE(index.ok()) << index.status().message();
    size_t id = tagNamed(**index, "ID");
    std::string key = *(*index)->encodeKey(id, number(6));
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    if (child == 0) {
        int fd = ::open(dir.file("t.cdx").c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x7FFFFFFE;
        lock.l_len = 1;
        char c = fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const std::string before = fileBytes(dir.file("t.cdx"));
    Status held = (*index)->insert(id, key, 6);
    EXPECT_EQ(held.kind(), ErrorKind::Locked);
    EXPECT_EQ(fileBytes(dir.file("t.cdx")), before);
    (void)!write(release[1], "x", 1);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE((*index)->insert(id, key, 6).ok());
    EXPECT_EQ(records(entries(**index, id)), upTo(6));
}

// One change that empties a Harbour-grown tag and regrows it (folds, a
// collapsed root, freed pages reused, new roots), with Harbour appending between our changes.
TEST(CdxManyEdits, OneChangeEmptiesAndRegrowsBetweenHarbourAppends) {
    REQUIRE_HARBOUR();
    dbf::test::TempDir dir;
    const std::string table = dir.file("t.dbf");
    ASSERT_NO_FATAL_FAILURE(growWithHarbour(dir));
    auto index =
        openCdx(PosixFileSystem::instance(), dir.file("t.cdx"), OpenMode::ReadWrite, kHarbourTypes);
    ASSERT_TRUE(index.ok()) << index.status().message();
    for (const char* name : {"ID", "AMTDESC"}) {
        SCOPED_TRACE(name);
        size_t tag = tagNamed(**index, name);
        std::vector<KeyEntry> all = entries(**index, tag);
        std::vector<KeyEntry> order = all;
        std::shuffle(order.begin(), order.end(), std::mt19937(8));
        std::vector<EntryEdit> edits;
        for (const KeyEntry& e : order)
            edits.push_back({false, tag, e.key, e.record});
        std::vector<KeyEntry> again = all; // the edits view the keys of both
        std::shuffle(again.begin(), again.end(), std::mt19937(9));
        for (const KeyEntry& e : again)
            edits.push_back({true, tag, e.key, e.record});
        Status changed = (*index)->change(edits);
        ASSERT_TRUE(changed.ok()) << changed.message();
        EXPECT_EQ(harbourOrder(table, name), records(all));
        ProgramRun more = run(kHarbour + "/hbedit '" + table +
                              "' appendmany:50:0:ID={n},NAME=M{n},CITY=KOLN,AMOUNT={n},ACTIVE=T");
        ASSERT_EQ(more.exit, 0) << more.out.substr(0, 500);
        ProgramRun check = run(kHarbour + "/hbidx-check '" + table + "'");
        EXPECT_EQ(check.exit, 0) << check.out.substr(0, 3000);
    }
}

// A write failing at any point of one change of many edits (pages freed, reused, the file
// grown) leaves the file as before.
TEST(CdxManyEdits, FailedWriteOfAManyEditChangeLeavesTheFileAsBefore) {
    GrownTag grown(1000);
    std::vector<std::string> keys;
    for (uint32_t r = 1; r <= 1600; ++r)
        keys.push_back(*grown.index->encodeKey(grown.id, number(r)));
    std::vector<EntryEdit> edits;
    for (uint32_t r = 6; r <= 900; ++r)
        edits.push_back({false, grown.id, keys[r - 1], r});
    for (uint32_t r = 1001; r <= 1600; ++r)
        edits.push_back({true, grown.id, keys[r - 1], r});
    const std::string before = grown.fs.bytes("t.cdx");
    bool succeeded = false;
    for (int failAt = 0; !succeeded && failAt < 200; ++failAt) {
        SCOPED_TRACE(failAt);
        MemoryFileSystem fs;
        fs.put("t.cdx", before);
        auto index = openIn(fs, "t.cdx");
        int seen = 0;
        fs.setFaultHook([&](FileOp op, const std::string&, uint64_t, size_t& len) {
            if (op != FileOp::Write || seen++ != failAt)
                return Status();
            len /= 2;
            return Status::error(ErrorKind::IoError, 0, "t.cdx", "Schreibfehler");
        });
        Status s = index->change(edits);
        fs.setFaultHook(nullptr);
        succeeded = s.ok();
        if (!succeeded)
            ASSERT_TRUE(fs.bytes("t.cdx") == before);
        else
            EXPECT_EQ(entries(*index, grown.id).size(), 5u + 100 + 600);
    }
    EXPECT_TRUE(succeeded);
}

// Single .idx files: a change of many edits (growth, duplicates of a unique tag, removals)
// leaves the same bytes as the edits made one change each.
TEST(CdxManyEdits, IdxBatchedEqualsSingle) {
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        MemoryFileSystem a, b;
        const std::string start =
            which == 0 ? fixtureBytes("perl-xbase/name.idx") : cityuIdx('\x21');
        a.put("x.idx", start);
        b.put("x.idx", start);
        auto one = openIdx(a, "x.idx", OpenMode::ReadWrite, kHarbourTypes);
        auto all = openIdx(b, "x.idx", OpenMode::ReadWrite, kHarbourTypes);
        ASSERT_TRUE(one.ok() && all.ok());
        std::vector<std::string> keys;
        for (uint32_t r = 6; r < 706; ++r) {
            char text[16];
            std::snprintf(text, sizeof text, "K%04u", r % 500); // duplicates past 500
            keys.push_back(*(*one)->encodeKey(0, KeyValue{KeyType::Character, text}));
        }
        std::vector<EntryEdit> grow, shrink;
        for (uint32_t r : shuffled(
                 [] {
                     std::vector<uint32_t> v;
                     for (uint32_t r = 6; r < 706; ++r)
                         v.push_back(r);
                     return v;
                 }(),
                 4))
            grow.push_back({true, 0, keys[r - 6], r});
        for (size_t i = 0; i < grow.size(); i += 2)
            if (grow[i].record >= 206 && grow[i].record < 500) // keys held once
                shrink.push_back({false, 0, grow[i].key, grow[i].record});
        for (const auto* edits : {&grow, &shrink}) {
            for (const EntryEdit& e : *edits)
                ASSERT_TRUE((*one)->change({e}).ok());
            Status s = (*all)->change(*edits);
            ASSERT_TRUE(s.ok()) << s.message();
            EXPECT_TRUE(a.bytes("x.idx") == b.bytes("x.idx"));
            EXPECT_EQ(records(entries(**one, 0)), records(entries(**all, 0)));
        }
    }
}

} // namespace
} // namespace dbf::index
