// SPDX-License-Identifier: MIT
// dBASE IV production .mdx: tags read from a real file, keys in the format's forms, and
// tags kept by inserts and removes that Perl XBase then reads as the engine walks them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "dbf/Bytes.h"
#include "dbf/index/MdxFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace dbf::index {
namespace {

using dbf::test::fileBytes;
using dbf::test::fixtureBytes;
using test::emptyMdx;
using test::walkAll;

struct MemoryMdx {
    MemoryFileSystem fs;
    std::unique_ptr<IndexFile> index;
    MemoryMdx(std::string bytes, OpenMode mode = OpenMode::ReadWrite) {
        fs.put("t.mdx", std::move(bytes));
        auto opened = openMdx(fs, "t.mdx", mode);
        if (!opened)
            throw std::runtime_error(opened.status().message());
        index = std::move(*opened);
    }
};

TEST(MdxFile, ReadsTheLazarusProductionIndex) {
    MemoryMdx mdx(fixtureBytes("lazarus/testdata.mdx"), OpenMode::ReadOnly);
    ASSERT_EQ(mdx.index->tags().size(), 1u);
    const TagInfo& tag = mdx.index->tags()[0];
    EXPECT_EQ(tag.name, "LASTNAME");
    EXPECT_EQ(tag.keyExpression, "LASTNAME");
    EXPECT_EQ(tag.keyType, KeyType::Character);
    EXPECT_EQ(tag.keyLength, 30);
    EXPECT_FALSE(tag.descending);
    EXPECT_FALSE(tag.unique);
    // As Perl XBase reads it (shared oracles, ext/indexes): two leaves under one root.
    std::vector<std::pair<std::string, uint32_t>> walked;
    for (const KeyEntry& e : walkAll(*mdx.index))
        walked.emplace_back(test::trimmed(e.key), e.record);
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"Bartholomeeusen", 7}, {"Bartholomeeusen", 8}, {"Bartholomeeusen", 9},
        {"De Ryck", 13},        {"De Ryck", 14},        {"De Ryck", 15},
        {"Haouhaou", 10},       {"Haouhaou", 11},       {"Haouhaou", 12},
        {"Leten", 19},          {"Leten", 20},          {"Leten", 21},
        {"Leysen", 22},         {"Leysen", 23},         {"Leysen", 24},
        {"Slosse", 4},          {"Slosse", 5},          {"Slosse", 6},
        {"Van de Vijver", 28},  {"Van de Vijver", 29},  {"Van de Vijver", 30},
        {"Van Gastel", 25},     {"Van Gastel", 26},     {"Van Gastel", 27},
        {"Van Gestel", 16},     {"Van Gestel", 17},     {"Van Gestel", 18},
        {"Yilmaz", 1},          {"Yilmaz", 2},          {"Yilmaz", 3}};
    EXPECT_EQ(walked, expected);
    KeyValue name;
    name.bytes = "Leysen";
    EXPECT_EQ(*mdx.index->encodeKey(0, name), walkAll(*mdx.index)[12].key);
}

// Files written with language driver 0x58 walk in order (the walk judges every pair), take
// changes, and their keys inserted in any order land where the writer put them. TDbf's
// ansi58.mdx holds every byte alone and after an "a", and words mixing case and accents.
TEST(MdxFile, LanguageDriver0x58SortsAsItsFilesStand) {
    MemoryMdx lazarus(fixtureBytes("lazarus/testdata.mdx"));
    EXPECT_EQ(walkAll(*lazarus.index).size(), 30u);
    MemoryMdx tdbf(fixtureBytes("fpc-tdbf/ansi58.mdx"));
    ASSERT_EQ(tdbf.index->tags()[0].name, "NAME");
    const std::vector<KeyEntry> stored = walkAll(*tdbf.index, 0);
    ASSERT_GT(stored.size(), 700u);

    std::string empty = emptyMdx({{"NAME", 'C', 12}});
    empty[31] = 0x58;
    MemoryMdx rebuilt(empty);
    std::vector<KeyEntry> shuffled = stored;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    for (const KeyEntry& e : shuffled)
        ASSERT_TRUE(rebuilt.index->insert(0, e.key, e.record).ok());
    std::vector<std::string> expected, walked;
    for (const KeyEntry& e : stored)
        expected.push_back(e.key);
    for (const KeyEntry& e : walkAll(*rebuilt.index))
        walked.push_back(e.key);
    EXPECT_EQ(walked, expected);

    // Read in byte order, the Lazarus tree is out of order: "Van de" before "Van Gastel".
    std::string bytes = fixtureBytes("lazarus/testdata.mdx");
    bytes[31] = 0x1B;
    MemoryMdx asBytes(bytes, OpenMode::ReadOnly);
    Status s = asBytes.index->walk(0, [](const KeyEntry&) { return true; });
    EXPECT_EQ(s.kind(), ErrorKind::Corrupt);
    EXPECT_NE(s.detail().find("Datensatz 25"), std::string::npos) << s.detail();
}

TEST(MdxFile, ATagInAnUnknownLanguageDriversOrderIsNotChanged) {
    std::string bytes = fixtureBytes("lazarus/testdata.mdx");
    bytes[31] = 0x57; // no file shows this driver's order
    MemoryFileSystem fs;
    fs.put("t.mdx", bytes);
    auto opened = openMdx(fs, "t.mdx", OpenMode::ReadWrite);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.status().kind(), ErrorKind::NotSupported);
    EXPECT_EQ(opened.status().file(), "t.mdx");
    EXPECT_NE(opened.status().detail().find("LASTNAME"), std::string::npos);
    EXPECT_NE(opened.status().detail().find("0x57"), std::string::npos);
    // Read-only, it walks without judging an order it does not know.
    MemoryMdx mdx(bytes, OpenMode::ReadOnly);
    EXPECT_FALSE(mdx.index->knowsOrder(0));
    EXPECT_EQ(walkAll(*mdx.index).size(), 30u);
}

// TDbf writes the digit count of a number otherwise than we do (-1100 as two digits, -1180 as
// four): the same number is the same key, found and removed by value.
TEST(MdxFile, ANumberWrittenByAnotherProgramIsFoundByItsValue) {
    MemoryMdx mdx(fixtureBytes("fpc-tdbf/ansi58.mdx"));
    KeyValue v;
    v.type = KeyType::Numeric;
    v.number = -1100;
    const std::string ours = *mdx.index->encodeKey(1, v);
    const auto before = walkAll(*mdx.index, 1);
    const auto stored = std::find_if(before.begin(), before.end(),
                                     [](const KeyEntry& e) { return e.record == 234; });
    ASSERT_NE(stored, before.end());
    EXPECT_NE(stored->key, ours);
    EXPECT_EQ(mdx.index->compareKeys(1, stored->key, ours), 0);
    ASSERT_TRUE(mdx.index->remove(1, ours, 234).ok());
    EXPECT_EQ(walkAll(*mdx.index, 1).size(), before.size() - 1);
}

TEST(MdxFile, ReadsTagFlagsAndTheirForCondition) {
    MemoryMdx mdx(emptyMdx({{"NAME", 'C', 10},
                            {"BETRAG", 'N', 12, 0x10 | 0x08 | 0x40, "BETRAG > 0"},
                            {"DATUM", 'D', 8}}),
                  OpenMode::ReadOnly);
    const auto& tags = mdx.index->tags();
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[1].keyType, KeyType::Numeric);
    EXPECT_TRUE(tags[1].descending);
    EXPECT_TRUE(tags[1].unique);
    EXPECT_EQ(tags[1].forExpression, "BETRAG > 0");
    EXPECT_EQ(tags[2].keyType, KeyType::Date);
    EXPECT_EQ(tags[0].forExpression, "");
}

TEST(MdxFile, NumbersAreTwelveByteDecimalsAndDatesDoubles) {
    MemoryMdx mdx(emptyMdx({{"BETRAG", 'N', 12}, {"DATUM", 'D', 8}}));
    auto number = [&](double n) {
        KeyValue v;
        v.type = KeyType::Numeric;
        v.number = n;
        return *mdx.index->encodeKey(0, v);
    };
    struct Case {
        double number;
        std::string key; // the first bytes; the rest are zero
    };
    // As Xbase64 writes them: 52 + digits before the point, digit count × 4 | 1 (| 0x80 for a
    // negative number), digits two to a byte.
    for (const Case& c :
         std::vector<Case>{{0, "\x34\x01"},
                           {1, "\x35\x05\x10"},
                           {100, "\x37\x0D\x10"},
                           {12.5, "\x36\x0D\x12\x50"},
                           {-3, "\x35\x85\x30"},
                           {0.05, "\x33\x09\x50"},
                           {1234567.891, std::string("\x3B\x29\x12\x34\x56\x78\x91")}}) {
        SCOPED_TRACE(c.number);
        std::string expected = c.key;
        expected.resize(12, '\0');
        EXPECT_EQ(number(c.number), expected);
    }
    KeyValue date;
    date.type = KeyType::Date;
    date.julianDay = 2457024;
    std::string key(8, '\0');
    bytes::putLe64(key.data(), bytes::bitsOfDouble(2457024.0));
    EXPECT_EQ(*mdx.index->encodeKey(1, date), key);
    EXPECT_EQ(mdx.index->encodeKey(1, KeyValue{}).status().kind(), ErrorKind::InvalidValue);
}

TEST(MdxFile, InsertsAndRemovesKeepEachTagInOrder) {
    // A descending numeric tag beside a character one: both grow over several levels, share
    // the file's free list, and hold what the model holds.
    MemoryMdx mdx(emptyMdx({{"NAME", 'C', 10}, {"BETRAG", 'N', 12, 0x10 | 0x08}}));
    std::mt19937 random(47);
    std::multimap<double, uint32_t> amounts;
    std::multimap<std::string, uint32_t> names;
    for (uint32_t record = 1; record <= 3000; ++record) {
        KeyValue amount;
        amount.type = KeyType::Numeric;
        amount.number = double(int(random() % 20000) - 10000) / 100;
        KeyValue name;
        name.bytes = "N" + std::to_string(random() % 5000);
        ASSERT_TRUE(mdx.index->insert(1, *mdx.index->encodeKey(1, amount), record).ok());
        ASSERT_TRUE(mdx.index->insert(0, *mdx.index->encodeKey(0, name), record).ok());
        amounts.emplace(amount.number, record);
        names.emplace(test::padded(name.bytes, 10), record);
    }
    auto amountKey = [&](double n) {
        KeyValue v;
        v.type = KeyType::Numeric;
        v.number = n;
        return *mdx.index->encodeKey(1, v);
    };
    // The 2000 smallest amounts go, in random order: the leaves that held them empty and
    // their blocks go to the free list.
    std::vector<std::pair<double, uint32_t>> gone(amounts.begin(), amounts.end());
    gone.resize(2000);
    std::shuffle(gone.begin(), gone.end(), random);
    const size_t size = mdx.fs.bytes("t.mdx").size();
    for (const auto& [n, record] : gone) {
        ASSERT_TRUE(mdx.index->remove(1, amountKey(n), record).ok());
        for (auto [x, y] = amounts.equal_range(n); x != y; ++x)
            if (x->second == record) {
                amounts.erase(x);
                break;
            }
    }
    EXPECT_EQ(mdx.index->remove(1, amountKey(12345), 1).kind(), ErrorKind::NotFound);
    // Freed blocks come back before the file grows.
    for (uint32_t record = 3001; record <= 3200; ++record) {
        KeyValue name;
        name.bytes = "M" + std::to_string(record);
        ASSERT_TRUE(mdx.index->insert(0, *mdx.index->encodeKey(0, name), record).ok());
        names.emplace(test::padded(name.bytes, 10), record);
    }
    EXPECT_EQ(mdx.fs.bytes("t.mdx").size(), size);

    // Descending: greatest amount first. Equal keys compare as a set of records.
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (auto it = amounts.rbegin(); it != amounts.rend(); ++it)
        expected.emplace_back(amountKey(it->first), it->second);
    std::vector<std::pair<std::string, uint32_t>> walked;
    for (const KeyEntry& e : walkAll(*mdx.index, 1))
        walked.emplace_back(e.key, e.record);
    ASSERT_EQ(walked.size(), expected.size());
    for (size_t i = 0; i < walked.size(); ++i)
        ASSERT_EQ(walked[i].first, expected[i].first) << i;
    EXPECT_TRUE(std::is_permutation(walked.begin(), walked.end(), expected.begin()));

    const auto nameEntries = walkAll(*mdx.index, 0);
    ASSERT_EQ(nameEntries.size(), names.size());
    EXPECT_TRUE(std::is_sorted(nameEntries.begin(), nameEntries.end(),
                               [](const KeyEntry& a, const KeyEntry& b) { return a.key < b.key; }));
}

TEST(MdxFile, PerlXBaseReadsTheTagsAsWeWroteThem) {
    if (!test::hasPerlXBase())
        GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) not installed";
    dbf::test::TempDir dir;
    dir.write("t.mdx", emptyMdx({{"NAME", 'C', 10}, {"BETRAG", 'N', 12}, {"DATUM", 'D', 8}}));
    auto mdx = openMdx(PosixFileSystem::instance(), dir.file("t.mdx"), OpenMode::ReadWrite);
    ASSERT_TRUE(mdx);
    auto keys = [&](uint32_t record) {
        KeyValue name, amount, date;
        name.bytes = "N" + std::to_string(record * 7919 % 1000);
        amount.type = KeyType::Numeric;
        amount.number = double(int(record * 37 % 2000) - 1000) / 8;
        date.type = KeyType::Date;
        date.julianDay = 2451545 + int32_t(record * 13 % 3000);
        return std::vector<std::string>{*(*mdx)->encodeKey(0, name), *(*mdx)->encodeKey(1, amount),
                                        *(*mdx)->encodeKey(2, date)};
    };
    for (uint32_t record = 1; record <= 400; ++record)
        for (size_t tag = 0; tag < 3; ++tag)
            ASSERT_TRUE((*mdx)->insert(tag, keys(record)[tag], record).ok());
    // The 150 records of the earliest dates leave again, and with them whole leaves of the
    // date tag, whose blocks go to the free list.
    const auto byDate = walkAll(**mdx, 2);
    for (size_t i = 0; i < 150; ++i)
        for (size_t tag = 0; tag < 3; ++tag)
            ASSERT_TRUE((*mdx)->remove(tag, keys(byDate[i].record)[tag], byDate[i].record).ok());
    EXPECT_NE(bytes::le32(fileBytes(dir.file("t.mdx")).data() + 36), 0u); // a free block
    for (size_t tag = 0; tag < 3; ++tag) {
        SCOPED_TRACE((*mdx)->tags()[tag].name);
        std::vector<std::pair<std::string, uint32_t>> walked;
        for (const KeyEntry& e : walkAll(**mdx, tag))
            walked.emplace_back(tag == 0 ? test::trimmed(e.key) : test::hexOf(e.key), e.record);
        EXPECT_EQ(walked.size(), 250u);
        EXPECT_EQ(test::perlIndexRead(dir.file("t.mdx"), (*mdx)->tags()[tag].name, tag != 0),
                  walked);
    }
}

} // namespace
} // namespace dbf::index
