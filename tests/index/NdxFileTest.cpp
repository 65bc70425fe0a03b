// SPDX-License-Identifier: MIT
// dBASE III .ndx: read and checked on files other dBASE libraries wrote, numeric and date
// keys as doubles, kept by inserts and removes that leave a tree those libraries read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include "dbf/Bytes.h"
#include "dbf/index/MdxFile.h"
#include "dbf/index/NdxFile.h"
#include "dbf/index/NtxFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace dbf::index {
namespace {

using dbf::test::fixtureBytes;
using test::emptyMdx;
using test::emptyNumericNdx;
using test::walkAll;

// Holds a .ndx in memory, opened for reading and writing. A failed open throws out of the
// constructor, so a test does not go on with a null index. fs stands before index because members
// are destroyed in reverse order: the index goes first, while the file system it was opened on
// still exists.
struct MemoryNdx {
    MemoryFileSystem fs;
    std::unique_ptr<IndexFile> index;
    explicit MemoryNdx(const std::string& fixture) : MemoryNdx(fixtureBytes(fixture), 0) {}
    // The unnamed int carries no value. It only tells raw file bytes from a fixture name, since
    // both arrive as strings.
    MemoryNdx(std::string bytes, int) {
        fs.put("t.ndx", std::move(bytes));
        auto opened = openNdx(fs, "t.ndx", OpenMode::ReadWrite);
        if (!opened)
            throw std::runtime_error(opened.status().message());
        index = std::move(*opened);
    }
};

// Builds the expected key without encodeKey, so that the two can be checked against each other:
// the bits of the double, lowest byte first. 1.0 has the bits 0x3FF0000000000000 and becomes six
// zero bytes, then F0 3F.
std::string numberKey(double n) {
    std::string key(8, '\0');
    bytes::putLe64(key.data(), bytes::bitsOfDouble(n));
    return key;
}

TEST(NdxFile, ReadsWhatOtherLibrariesWrote) {
    struct Case {
        const char* file;
        const char* expression;
        uint16_t keyLength;
        std::vector<std::pair<std::string, uint32_t>> entries; // keys without their padding
    };
    // The same keys and records as Perl XBase reads (shared oracles, ext/indexes).
    const std::vector<Case> cases = {
        {"xbasej/classId.ndx",
         "classId",
         9,
         {{"JAVA10100", 1}, {"JAVA10200", 2}, {"JAVA102D0", 3}, {"JAVA501", 4}}},
        {"xbasej/TchrClass.ndx",
         "teacherID+classId",
         18,
         {{"120120120JAVA10100", 1},
          {"120120120JAVA501", 4},
          {"300020000JAVA10200", 2},
          {"300020000JAVA102D0", 3}}},
        {"xbase64/orte.ndx",
         "ORT",
         20,
         {{"D\x81sseldorf", 3},
          {"F\x81rth", 6},
          {"G\x94rlitz", 5},
          {"K\x94ln", 2},
          {"M\x81nchen", 1},
          {"N\x81rnberg", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MemoryNdx ndx(c.file);
        ASSERT_EQ(ndx.index->tags().size(), 1u);
        EXPECT_EQ(ndx.index->tags()[0].keyExpression, c.expression);
        EXPECT_EQ(ndx.index->tags()[0].keyLength, c.keyLength);
        std::vector<std::pair<std::string, uint32_t>> walked;
        for (const KeyEntry& e : walkAll(*ndx.index))
            walked.emplace_back(test::trimmed(e.key), e.record);
        // Vector equality compares the order too, so an entry with the right key and record in the
        // wrong place fails.
        EXPECT_EQ(walked, c.entries);
    }
}

TEST(NdxFile, AKeyPaddedWithNulsIsFoundByItsBlankPaddedForm) {
    MemoryNdx ndx("xbasej/classId.ndx");
    KeyValue v;
    v.bytes = "JAVA501";
    auto key = ndx.index->encodeKey(0, v);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "JAVA501  ");
    // The file pads this key with NULs, the argument with blanks, so the removal succeeds only if
    // both forms compare equal. The insert then stores the blank form, which the walk below must
    // return byte for byte.
    ASSERT_TRUE(ndx.index->remove(0, *key, 4).ok());
    ASSERT_TRUE(ndx.index->insert(0, *key, 4).ok());
    EXPECT_EQ(walkAll(*ndx.index).back(), (KeyEntry{"JAVA501  ", 4}));

    // Marked unique, the tag says that record holds the key in either form, so a post that
    // changes it takes the stored entry out.
    std::string bytes = fixtureBytes("xbasej/classId.ndx");
    // Byte 23 of the header is the unique flag. The bytes are a fresh copy of the fixture, so the
    // entry still has its NUL padding despite the remove and insert above.
    bytes[23] = 1;
    MemoryNdx unique(std::move(bytes), 0);
    auto holder = unique.index->findKey(0, *key);
    ASSERT_TRUE(holder) << holder.status().message();
    EXPECT_EQ(*holder, std::optional<uint32_t>(4));
}

struct Damage {
    const char* name;
    size_t offset;
    // Cases with NUL bytes pass their length explicitly, as a plain literal would end at the first
    // NUL.
    std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name for a parameter
// instead of its raw bytes.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class NdxDamage : public testing::TestWithParam<Damage> {};

TEST_P(NdxDamage, IsCorruptNamingTheFile) {
    std::string bytes = fixtureBytes("xbase64/orte.ndx");
    // Overwrites as many bytes as it puts in, so the offsets after it stay valid. A block starts
    // with a 4-byte key count; an entry is 4 bytes child block, 4 bytes record, 20 bytes key. The
    // first record is thus at 512 + 8, its key at 512 + 12, and the second entry's child at 512 +
    // 4 + 28. A count of 0x12 is 18, one more than the 17 that fit.
    bytes.replace(GetParam().offset, GetParam().bytes.size(), GetParam().bytes);
    MemoryFileSystem fs;
    fs.put("t.ndx", bytes);
    auto opened = openNdx(fs, "t.ndx", OpenMode::ReadOnly);
    // Header damage may already fail the open, damage in a block only the walk; either way the
    // status must be the same kind and name the file.
    Status s = opened ? (*opened)->walk(0, [](const KeyEntry&) { return true; }) : opened.status();
    EXPECT_EQ(s.kind(), ErrorKind::Corrupt) << s.detail();
    EXPECT_EQ(s.file(), "t.ndx");
}

// orte.ndx: one leaf in block 1 (offset 512) with 6 entries of 28 bytes, 17 per block.
INSTANTIATE_TEST_SUITE_P(
    Cases, NdxDamage,
    testing::Values(Damage{"KeyTypeUnknown", 16, std::string("\x05\x00", 2)},
                    Damage{"EntrySizeTooSmall", 18, std::string("\x10\x00", 2)},
                    Damage{"TooManyKeysPerBlock", 14, std::string("\x20\x00", 2)},
                    Damage{"RootBeyondBlockCount", 0, std::string("\x02\x00\x00\x00", 4)},
                    Damage{"BlockCountBeyondTheFile", 4, std::string("\x00\x00\x01\x00", 4)},
                    Damage{"MoreKeysThanABlockHolds", 512, std::string("\x12\x00\x00\x00", 4)},
                    Damage{"LeafPointsAtItself", 512 + 4 + 28, std::string("\x01\x00\x00\x00", 4)},
                    Damage{"RecordZero", 512 + 8, std::string(4, '\0')},
                    Damage{"KeysSwapped", 512 + 12, "Z"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(NdxFile, NumbersAndDatesAreDoubles) {
    MemoryNdx ndx(emptyNumericNdx(), 0);
    KeyValue number;
    number.type = KeyType::Numeric;
    number.number = -12.5;
    EXPECT_EQ(*ndx.index->encodeKey(0, number), numberKey(-12.5));
    KeyValue date;
    date.type = KeyType::Date;
    date.julianDay = 2457024;
    EXPECT_EQ(*ndx.index->encodeKey(0, date), numberKey(2457024));
    // A KeyValue left at its default type is text, which a numeric tag must refuse rather than
    // convert.
    KeyValue text;
    EXPECT_EQ(ndx.index->encodeKey(0, text).status().kind(), ErrorKind::InvalidValue);
}

TEST(NdxFile, InsertsAndRemovesKeepTheTreeInOrder) {
    // Numbers sort by value, negative ones first, which byte order of the doubles would not.
    MemoryNdx ndx(emptyNumericNdx(), 0);
    std::mt19937 random(3);
    std::vector<std::pair<double, uint32_t>> added;
    // Quarters from -500 to 499.75, which a double holds exactly. These are 4000 possible values
    // for 5000 records, so some keys must repeat. The cast to int comes before the subtraction,
    // which would wrap around in unsigned arithmetic.
    for (uint32_t record = 1; record <= 5000; ++record)
        added.emplace_back(double(int(random() % 4000) - 2000) / 4, record);
    for (const auto& [n, record] : added)
        ASSERT_TRUE(ndx.index->insert(0, numberKey(n), record).ok());
    // Even with 31 keys in every block, 5000 keys fill 161 blocks, or 82432 bytes.
    EXPECT_GT(ndx.fs.bytes("t.ndx").size(), 5000u / 31u * 512u);
    const uint8_t counter = static_cast<uint8_t>(ndx.fs.bytes("t.ndx")[20]);

    std::shuffle(added.begin(), added.end(), random);
    // 5000 / 3 leaves 1666 entries; the other 3334 are removed below.
    added.resize(added.size() / 3); // those that stay
    std::multimap<double, uint32_t> model;
    for (const auto& [n, record] : added)
        model.emplace(n, record);
    std::vector<std::pair<double, uint32_t>> removed;
    // What to remove is taken from the tree itself. Records share values, so an entry stays only
    // if its value and its record are both in the model. The list is complete before the first
    // removal, so the tree does not change during the walk.
    for (const KeyEntry& e : walkAll(*ndx.index)) {
        const double n = bytes::doubleFromBits(bytes::le64(e.key.data()));
        bool keep = false;
        for (auto [x, y] = model.equal_range(n); x != y; ++x)
            keep = keep || x->second == e.record;
        if (!keep)
            removed.emplace_back(n, e.record);
    }
    std::shuffle(removed.begin(), removed.end(), random);
    for (const auto& [n, record] : removed)
        ASSERT_TRUE(ndx.index->remove(0, numberKey(n), record).ok()) << n << " #" << record;

    std::multimap<double, uint32_t> seen;
    // Lies below the smallest value, -500, so the first comparison holds.
    double previous = -1e9;
    for (const KeyEntry& e : walkAll(*ndx.index)) {
        const double n = bytes::doubleFromBits(bytes::le64(e.key.data()));
        EXPECT_GE(n, previous);
        previous = n;
        seen.emplace(n, e.record);
    }
    EXPECT_EQ(seen.size(), model.size());
    // Entries with equal keys may come in another order than in the model, so the pairs are
    // compared as a set.
    EXPECT_TRUE(std::is_permutation(seen.begin(), seen.end(), model.begin(), model.end()));
    EXPECT_NE(static_cast<uint8_t>(ndx.fs.bytes("t.ndx")[20]), counter);
    // 12345 is outside the range of the inserted values, so no entry can match it.
    EXPECT_EQ(ndx.index->remove(0, numberKey(12345), 1).kind(), ErrorKind::NotFound);

    // Emptied to the last key, the tree is one leaf again and still takes keys.
    for (const auto& [n, record] : added)
        ASSERT_TRUE(ndx.index->remove(0, numberKey(n), record).ok());
    EXPECT_TRUE(walkAll(*ndx.index).empty());
    ASSERT_TRUE(ndx.index->insert(0, numberKey(1), 1).ok());
    EXPECT_EQ(walkAll(*ndx.index).size(), 1u);
}

TEST(NdxFile, PerlXBaseReadsTheGrownTreeAsWeWalkIt) {
    if (!test::hasPerlXBase())
        GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) not installed";
    dbf::test::TempDir dir;
    dir.write("orte.ndx", fixtureBytes("xbase64/orte.ndx"));
    // Perl reads the file while this index is still open, so the changes must have reached the
    // disk without a close.
    auto ndx = openNdx(PosixFileSystem::instance(), dir.file("orte.ndx"), OpenMode::ReadWrite);
    ASSERT_TRUE(ndx);
    // Three levels of 17-key blocks; every third name removed again.
    for (uint32_t record = 7; record < 1500; ++record) {
        KeyValue v;
        // 10007 is prime and larger than any record here, so each record gets its own name: 7
        // gives 55433 % 10007, "Ort 5398". The removal loop computes the same name again.
        v.bytes = "Ort " + std::to_string(record * 7919 % 10007);
        ASSERT_TRUE((*ndx)->insert(0, *(*ndx)->encodeKey(0, v), record).ok());
    }
    for (uint32_t record = 7; record < 1500; record += 3) {
        KeyValue v;
        v.bytes = "Ort " + std::to_string(record * 7919 % 10007);
        ASSERT_TRUE((*ndx)->remove(0, *(*ndx)->encodeKey(0, v), record).ok());
    }
    std::vector<std::pair<std::string, uint32_t>> walked;
    for (const KeyEntry& e : walkAll(**ndx))
        walked.emplace_back(test::trimmed(e.key), e.record);
    // The fixture's 6 entries, plus records 7 to 1499, less every third from 7 to 1498: 1001
    // remain.
    EXPECT_EQ(walked.size(), 6u + 1493u - 498u);
    EXPECT_EQ(test::perlIndexRead(dir.file("orte.ndx")), walked);
}

// A unique tag of each B-tree format is searched by one descent: over trees of several levels
// it finds what a walk of the tag finds, each key at its record and keys between them nowhere.
TEST(UniqueTag, IsSearchedByOneDescentAsAWalkFindsIt) {
    std::string ntx = fixtureBytes("harbour/clip_tiny_id.ntx"), ndx = emptyNumericNdx();
    // The unique flag is byte 278 in the .ntx header and byte 23 in the .ndx header; the .mdx tag
    // gets it through 0x40 in its flags.
    ntx[278] = 1;
    ndx[23] = 1;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"t.ntx", ntx}, {"t.ndx", ndx}, {"t.mdx", emptyMdx({{"NR", 'N', 12, 0x10 | 0x40}})}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        MemoryFileSystem fs;
        fs.put(name, bytes);
        auto opened = name == "t.ntx"   ? openNtx(fs, name, OpenMode::ReadWrite)
                      : name == "t.ndx" ? openNdx(fs, name, OpenMode::ReadWrite)
                                        : openMdx(fs, name, OpenMode::ReadWrite);
        ASSERT_TRUE(opened) << opened.status().message();
        IndexFile& index = **opened;
        ASSERT_TRUE(index.tags()[0].unique);
        // Each index encodes the number in its own key form, so one loop serves all three formats.
        const auto key = [&](double n) {
            KeyValue v;
            v.type = KeyType::Numeric;
            v.number = n;
            return *index.encodeKey(0, v);
        };
        std::vector<uint32_t> records(3000);
        // Records 10 to 3009 get the keys 100 to 30090 in steps of ten, clear of the IDs 1 to 5
        // that the .ntx already holds.
        std::iota(records.begin(), records.end(), 10);
        std::shuffle(records.begin(), records.end(), std::mt19937(3));
        for (uint32_t r : records)
            ASSERT_TRUE(index.insert(0, key(r * 10.0), r).ok());
        // 100, 15000 and 29990 are present, 105 falls between two keys and 30095 after the last. 5
        // is found only in the .ntx, from its fixture. 1e6 is too wide for the six-digit .ntx key
        // and becomes asterisks there.
        for (double n : {5.0, 100.0, 105.0, 15000.0, 29990.0, 30095.0, 1e6}) {
            auto descended = index.findKey(0, key(n));
            // The qualified name bypasses virtual dispatch and runs the base class's search, the
            // reference for the format's own.
            auto walked = index.IndexFile::findKey(0, key(n));
            ASSERT_TRUE(descended && walked);
            EXPECT_EQ(*descended, *walked) << n;
        }
        for (const KeyEntry& e : walkAll(index))
            ASSERT_EQ(*index.findKey(0, e.key), e.record);
    }
}

} // namespace
} // namespace dbf::index
