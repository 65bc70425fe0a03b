// SPDX-License-Identifier: MIT
// A gallery of damaged tables, each broken in one place: every one opens with a clear error,
// or opens with what can be read; never a crash, a hang or memory far beyond its size.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AllocationMeter.h"
#include "dbf/Table.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/TableExercise.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestNames.h"

namespace reliability {
namespace {

using namespace dbf::test;

enum class Expect {
    Refused,       // open fails with a message
    Opens,         // open succeeds with `records` records
    OpensReadOnly, // open succeeds, but the table cannot be modified
    Either,        // the engine may choose; it must not crash either way
};

struct HostileCase {
    const char* name;
    std::function<TableFiles()> make;
    Expect expect;
    long records = -1; // for Expect::Opens; -1: any number
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c) {
    return os << c.name;
}

// Three records with a memo each: the healthy table every case damages.
TableFiles healthy(MemoStyle style = MemoStyle::DBase3) {
    TableBuilder b(style);
    b.field("ID", 'N', 4).field("NAME", 'C', 10).field("NOTIZ", 'M', 10);
    b.record({"1", "Anna", b.memo("Erste Notiz")});
    b.record({"2", "Bernd", b.memo(std::string(1500, 'b'))});
    b.record({"3", "Carla", b.memo("Dritte")}, /*deleted=*/true);
    return b.files();
}

TableFiles plain() {
    TableBuilder b;
    b.field("ID", 'N', 4).field("NAME", 'C', 10);
    b.record({"1", "Anna"}).record({"2", "Bernd"}).record({"3", "Carla"});
    return b.files();
}

using Damage = std::function<void(TableFiles&)>;

std::function<TableFiles()> damaged(
    Damage damage, std::function<TableFiles()> base = [] { return healthy(); }) {
    return [=] {
        TableFiles f = base();
        damage(f);
        return f;
    };
}

const size_t kRecord1 = 32 + 3 * 32 + 1; // where healthy() puts its first record
const size_t kMemoPointer1 = kRecord1 + 1 + 4 + 10;

void setMemoPointer(TableFiles& f, const std::string& pointer) {
    f.table.replace(kMemoPointer1, 10, std::string(10 - pointer.size(), ' ') + pointer);
}

std::string randomBytes(unsigned seed, size_t n) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

TableFiles manyFields(int count) {
    TableBuilder b;
    for (int i = 0; i < count; ++i)
        b.field("F" + std::to_string(i), 'C', 1);
    b.record(std::vector<std::string>(count, "x"));
    return b.files();
}

const HostileCase kCases[] = {
    // Header lengths and record lengths against each other and the file size.
    {"HeaderLengthPastEndOfFile",
     damaged([](TableFiles& f) { putLe16(f.table, TableBuilder::kHeaderLengthOffset, 0xFFFF); }),
     Expect::Either},
    {"HeaderLengthShorterThanMainHeader",
     damaged([](TableFiles& f) { putLe16(f.table, TableBuilder::kHeaderLengthOffset, 10); }),
     Expect::Refused},
    {"HeaderLengthInsideDescriptors",
     damaged([](TableFiles& f) { putLe16(f.table, TableBuilder::kHeaderLengthOffset, 40); }),
     Expect::Either},
    {"HeaderLengthZero",
     damaged([](TableFiles& f) { putLe16(f.table, TableBuilder::kHeaderLengthOffset, 0); }),
     Expect::Refused},
    {"RecordLengthZero",
     damaged([](TableFiles& f) { putLe16(f.table, TableBuilder::kRecordLengthOffset, 0); }),
     Expect::Refused},
    {"RecordLengthShorterThanFields",
     damaged([](TableFiles& f) { putLe16(f.table, TableBuilder::kRecordLengthOffset, 5); }),
     Expect::Either},
    {"RecordLengthLongerThanFields",
     damaged([](TableFiles& f) { putLe16(f.table, TableBuilder::kRecordLengthOffset, 0xFFFF); }),
     Expect::Either},
    {"HeaderCountsMoreRecordsThanPresent",
     damaged([](TableFiles& f) { putLe32(f.table, TableBuilder::kCountOffset, 5); }), Expect::Opens,
     3},
    {"HeaderCountNearTwoToThe32",
     damaged([](TableFiles& f) { putLe32(f.table, TableBuilder::kCountOffset, 0xFFFFFFFF); }),
     Expect::Opens, 3},
    {"HeaderCountTwoToThe31",
     damaged([](TableFiles& f) { putLe32(f.table, TableBuilder::kCountOffset, 0x80000000); }),
     Expect::Opens, 3},
    {"HeaderCountsFewerRecordsThanPresent",
     damaged([](TableFiles& f) { putLe32(f.table, TableBuilder::kCountOffset, 1); }), Expect::Opens,
     1},
    // Field descriptors.
    {"NoFields", [] { return TableBuilder().files(); }, Expect::Either},
    {"TwoThousandFields", [] { return manyFields(2000); }, Expect::Opens, 1},
    {"DescriptorsWithoutTerminator", damaged([](TableFiles& f) { f.table[32 + 3 * 32] = 'X'; }),
     Expect::Either},
    {"FileEndsInsideDescriptors", damaged([](TableFiles& f) { f.table.resize(32 + 32 + 16); }),
     Expect::Refused},
    {"FieldWidthZero",
     damaged([](TableFiles& f) { f.table[TableBuilder::descriptorOffset(1) + 16] = 0; }),
     Expect::Either},
    {"FieldWidthPastRecord", damaged([](TableFiles& f) {
         f.table[TableBuilder::descriptorOffset(1) + 16] = static_cast<char>(250);
     }),
     Expect::Either},
    {"CharacterWidthHighBytePastRecord", damaged([](TableFiles& f) {
         f.table[TableBuilder::descriptorOffset(1) + 17] = static_cast<char>(0xFF);
     }),
     Expect::Either},
    {"FieldAddressBytesHoldGarbage", damaged([](TableFiles& f) {
         for (size_t i = 0; i < 3; ++i)
             putLe32(f.table, TableBuilder::descriptorOffset(i) + 12, 0xFFFFFFF0);
     }),
     Expect::Opens, 3},
    {"FieldNameWithoutNul", damaged([](TableFiles& f) {
         f.table.replace(TableBuilder::descriptorOffset(1), 11, "NNNNNNNNNNN");
     }),
     Expect::Opens, 3},
    {"UnknownFieldType",
     damaged([](TableFiles& f) { f.table[TableBuilder::descriptorOffset(1) + 11] = '\x01'; }),
     Expect::Either},
    {"UnknownVersionByte", damaged([](TableFiles& f) { f.table[0] = '\xFF'; }), Expect::Either},
    {"EncryptedTable", damaged([](TableFiles& f) { f.table[15] = 1; }), Expect::OpensReadOnly},
    // Truncation.
    {"EmptyFile", damaged([](TableFiles& f) { f.table.clear(); }), Expect::Refused},
    {"FileEndsInsideMainHeader", damaged([](TableFiles& f) { f.table.resize(20); }),
     Expect::Refused},
    {"FileEndsInsideLastRecord",
     damaged([](TableFiles& f) { f.table.resize(kRecord1 + 2 * 25 + 7); }), Expect::Opens, 2},
    {"FileEndsRightAfterHeader", damaged([](TableFiles& f) { f.table.resize(kRecord1); }),
     Expect::Opens, 0},
    // Memo pointers and memo files.
    {"MemoPointerPastEndOfMemoFile", damaged([](TableFiles& f) { setMemoPointer(f, "999999"); }),
     Expect::Opens, 3},
    {"MemoPointerAtMemoHeader", damaged([](TableFiles& f) { setMemoPointer(f, "0"); }),
     Expect::Opens, 3},
    {"MemoPointerNotANumber", damaged([](TableFiles& f) { setMemoPointer(f, "12x"); }),
     Expect::Opens, 3},
    {"MemoPointerNearTwoToThe32", damaged([](TableFiles& f) { setMemoPointer(f, "4294967295"); }),
     Expect::Opens, 3},
    {"MemoTextWithoutTerminator", damaged([](TableFiles& f) {
         for (char& c : f.memo)
             if (c == '\x1A')
                 c = 'z';
     }),
     Expect::Opens, 3},
    // Without its memo file a table cannot be written without losing the memos.
    {"MemoFileMissing", damaged([](TableFiles& f) { f.memo.clear(); }), Expect::OpensReadOnly},
    {"MemoFileEndsInsideHeader", damaged([](TableFiles& f) { f.memo.resize(100); }),
     Expect::Either},
    {"MemoNextFreeBlockZero", damaged([](TableFiles& f) { putLe32(f.memo, 0, 0); }), Expect::Opens,
     3},
    {"MemoNextFreeBlockHuge", damaged([](TableFiles& f) { putLe32(f.memo, 0, 0xFFFFFFFF); }),
     Expect::Either},
    {"FoxProBlockSizeZero",
     damaged([](TableFiles& f) { f.memo[6] = f.memo[7] = 0; },
             [] { return healthy(MemoStyle::FoxPro); }),
     Expect::Either},
    {"FoxProBlockLengthNearTwoToThe32",
     damaged([](TableFiles& f) { putBe32(f.memo, 512 + 4, 0xFFFFFFF0); },
             [] { return healthy(MemoStyle::FoxPro); }),
     Expect::Opens, 3},
    {"FoxProNextFreeBlockPointsAtHeader",
     damaged([](TableFiles& f) { putBe32(f.memo, 0, 1); },
             [] { return healthy(MemoStyle::FoxPro); }),
     Expect::Either},
    {"DBase4BlockLengthNearTwoToThe32",
     damaged([](TableFiles& f) { putLe32(f.memo, 512 + 4, 0xFFFFFFF0); },
             [] { return healthy(MemoStyle::DBase4); }),
     Expect::Opens, 3},
    {"DBase4FreeBlockPointsAtItself",
     damaged(
         [](TableFiles& f) {
             // A free run at the end whose "next free run" is itself.
             const uint32_t block = static_cast<uint32_t>(f.memo.size() / 512);
             f.memo.append(512, '\0');
             putLe32(f.memo, 512 * block, block);
             putLe32(f.memo, 512 * block + 4, 1);
             putLe32(f.memo, 0, block);
         },
         [] { return healthy(MemoStyle::DBase4); }),
     Expect::Opens, 3},
    {"DBase4BlockSizeZero",
     damaged([](TableFiles& f) { putLe16(f.memo, 20, 0); },
             [] { return healthy(MemoStyle::DBase4); }),
     Expect::Either},
    // Random bytes, whole and behind a sound header.
    {"RandomBytes",
     [] {
         return TableFiles{randomBytes(1, 4000), "", MemoStyle::None};
     },
     Expect::Either},
    {"RandomRecordsBehindSoundHeader",
     damaged(
         [](TableFiles& f) {
             const size_t first = 32 + 2 * 32 + 1, length = 1 + 4 + 10;
             f.table.replace(first, 3 * length, randomBytes(2, 3 * length));
         },
         plain),
     Expect::Opens, 3},
    {"RandomMemoFile", damaged([](TableFiles& f) { f.memo = randomBytes(3, 3000); }),
     Expect::Either},
};

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {};

// Optional: writes every case as a fuzz seed, so the fuzzer starts from the gallery.
void keepAsSeed(const HostileCase& c, const TableFiles& files) {
    const char* folder = std::getenv("VELDRIN_GALLERY_SEEDS");
    if (!folder)
        return;
    fuzz::FuzzInput input{files.table, files.memo, files.memoStyle == MemoStyle::FoxPro};
    std::ofstream(std::string(folder) + "/gallery_" + c.name + ".in", std::ios::binary)
        << fuzz::encodeInput(input);
}

TEST_P(HostileFileTest, OpensWithAnErrorOrWithWhatCanBeRead) {
    const HostileCase& c = GetParam();
    const TableFiles files = c.make();
    keepAsSeed(c, files);
    dbf::MemoryFileSystem fs;
    files.putInto(fs);

    AllocationMeter meter;
    {
        auto table = dbf::Table::open(fs, "t.dbf");
        if (!table.ok()) {
            EXPECT_TRUE(c.expect == Expect::Refused || c.expect == Expect::Either)
                << "refused: " << table.status().message();
            EXPECT_FALSE(table.status().message().empty());
        } else {
            EXPECT_NE(c.expect, Expect::Refused);
            const dbf::Table& t = **table;
            if (c.expect == Expect::Opens && c.records >= 0) {
                EXPECT_EQ(t.recordCount(), static_cast<uint32_t>(c.records));
            }
            if (c.expect == Expect::OpensReadOnly) {
                EXPECT_FALSE(t.canModify());
                EXPECT_FALSE(t.readOnlyReason().empty());
            }
            auto flags = t.deletionFlags(1, t.recordCount());
            ASSERT_TRUE(flags.ok()) << flags.status().message();
            for (uint32_t n = 1; n <= t.recordCount(); ++n) {
                auto record = t.read(n);
                ASSERT_TRUE(record.ok()) << "record " << n << ": " << record.status().message();
                for (size_t i = 0; i < t.fields().size(); ++i)
                    (void)t.value(*record, i);
            }
        }
    }
    const size_t fileBytes = files.table.size() + files.memo.size();
    EXPECT_LE(meter.peakBytes(), 16 * fileBytes + 512 * 1024)
        << "peak of " << meter.peakBytes() << " bytes for " << fileBytes << " bytes of files";

    // The same bytes through the fuzz target: writes that succeed must leave a sound file.
    fuzz::FuzzInput input{files.table, files.memo, files.memoStyle == MemoStyle::FoxPro};
    const std::string encoded = fuzz::encodeInput(input);
    fuzz::exerciseTable(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
}

INSTANTIATE_TEST_SUITE_P(Gallery, HostileFileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writers that trust a memo header which understates the file's end would overwrite the memos
// already there; appending must go behind everything the file holds.
TEST(HostileMemoFile, NextFreeBlockThatUnderstatesTheEndOverwritesNoMemo) {
    for (MemoStyle style : {MemoStyle::DBase3, MemoStyle::DBase4, MemoStyle::FoxPro}) {
        SCOPED_TRACE(static_cast<int>(style));
        TableFiles f = healthy(style);
        if (style == MemoStyle::FoxPro)
            putBe32(f.memo, 0, 8); // the first block after the header
        else
            putLe32(f.memo, 0, 1);
        dbf::MemoryFileSystem fs;
        f.putInto(fs);
        auto table = dbf::Table::open(fs, "t.dbf");
        ASSERT_TRUE(table.ok()) << table.status().message();
        dbf::Table& t = **table;
        ASSERT_TRUE(t.canModify()) << t.readOnlyReason();
        const int memoField = t.fieldIndex("NOTIZ");
        dbf::Record fresh = t.blankRecord();
        ASSERT_TRUE(t.setValue(fresh, memoField, dbf::Text{"Neue Notiz"}).ok());
        ASSERT_TRUE(t.append(fresh).ok());

        auto again = dbf::Table::open(fs, "t.dbf");
        ASSERT_TRUE(again.ok());
        const std::string expected[] = {"Erste Notiz", std::string(1500, 'b'), "Dritte",
                                        "Neue Notiz"};
        for (uint32_t n = 1; n <= 4; ++n) {
            auto record = (*again)->read(n);
            ASSERT_TRUE(record.ok());
            EXPECT_EQ((*again)->value(*record, memoField).value(),
                      dbf::Value(dbf::Text{expected[n - 1]}))
                << "record " << n;
        }
    }
}

// A damaged descriptor can give a field of fixed width (a date is 8 bytes, a logical 1, a memo
// pointer 10) a narrower width. A value set there is refused, or stored whole: never cut short
// while reported as written, never spilling into the field behind it.
struct NarrowField {
    const char* name;
    char type;
    uint8_t width;
    dbf::Value value;
    uint32_t memoNextFree = 0; // where the next memo goes, when not right after the header
};

std::ostream& operator<<(std::ostream& os, const NarrowField& c) {
    return os << c.name;
}

class NarrowFieldTest : public ::testing::TestWithParam<NarrowField> {};

TEST_P(NarrowFieldTest, ValueIsRefusedOrStoredWhole) {
    const NarrowField& c = GetParam();
    TableBuilder b(MemoStyle::DBase3);
    b.field("X", c.type, c.width).field("NAME", 'C', 10);
    b.record({"", "Anna"});
    TableFiles f = b.files();
    if (c.memoNextFree)
        putLe32(f.memo, 0, c.memoNextFree);
    dbf::MemoryFileSystem fs;
    f.putInto(fs);
    auto table = dbf::Table::open(fs, "t.dbf");
    ASSERT_TRUE(table.ok()) << table.status().message();
    dbf::Table& t = **table;
    dbf::Record record = t.read(1).value();
    const dbf::Value anna = t.value(record, 1).value();
    if (!t.setValue(record, 0, c.value).ok())
        return; // refused: fine
    ASSERT_EQ(record.bytes.size(), 1u + c.width + 10);
    EXPECT_EQ(t.value(record, 1).value(), anna) << "the value spilled into NAME";
    auto lock = t.lock(1);
    if (!t.write(record).ok())
        return;
    auto again = dbf::Table::open(fs, "t.dbf");
    ASSERT_TRUE(again.ok());
    const dbf::Record stored = (*again)->read(1).value();
    EXPECT_EQ((*again)->value(stored, 1).value(), anna);
    EXPECT_EQ((*again)->value(stored, 0).value(), c.value) << "accepted, but not stored whole";
}

INSTANTIATE_TEST_SUITE_P(
    Gallery, NarrowFieldTest,
    ::testing::Values(NarrowField{"DateWidth0", 'D', 0, dbf::Date{2024, 2, 29}},
                      NarrowField{"DateWidth3", 'D', 3, dbf::Date{2024, 2, 29}},
                      NarrowField{"DateWidth10", 'D', 10, dbf::Date{2024, 2, 29}},
                      NarrowField{"LogicalWidth0", 'L', 0, true},
                      NarrowField{"MemoPointerWidth0", 'M', 0, dbf::Text{"Notiz"}},
                      NarrowField{"MemoPointerWidth2", 'M', 2, dbf::Text{"Notiz"}, 5000},
                      NarrowField{"NumberWidth0", 'N', 0, dbf::Decimal{"7"}},
                      NarrowField{"CharacterWidth0", 'C', 0, dbf::Text{"x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A count far past the table is a caller's mistake; it must fail, not reserve gigabytes.
TEST(HostileRange, DeletionFlagsPastTheTableFailWithoutAllocating) {
    const TableFiles f = plain();
    dbf::MemoryFileSystem fs;
    f.putInto(fs);
    auto table = dbf::Table::open(fs, "t.dbf");
    ASSERT_TRUE(table.ok());
    AllocationMeter meter;
    EXPECT_FALSE((*table)->deletionFlags(2, UINT32_MAX).ok());
    EXPECT_FALSE((*table)->deletionFlags(UINT32_MAX, UINT32_MAX).ok());
    EXPECT_LE(meter.peakBytes(), 64u * 1024);
}

// A FIFO where the table or a companion should be: opening it for reading waits for a writer
// that never comes, unless the open does not wait. The table is refused; a memo file or a
// .cpg is passed over, and the table is read-only with the reason.
TEST(HostileFile, FifoInPlaceOfTheTableOrACompanionNeverBlocksTheOpen) {
    struct Case {
        const char* fifo;
        bool readOnly;
        const char* expect; // what the open ends with
    };
    const Case cases[] = {{"t.dbf", false, "refused"},
                          {"t.dbf", true, "refused"},
                          {"t.dbt", false, "read-only"},
                          {"t.cpg", false, "read-only"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fifo) + (c.readOnly ? " read-only" : ""));
        TempDir dir;
        const TableFiles f = healthy();
        dir.write("t.dbf", f.table);
        dir.write("t.dbt", f.memo);
        ::unlink(dir.file(c.fifo).c_str());
        ASSERT_EQ(::mkfifo(dir.file(c.fifo).c_str(), 0600), 0);

        auto opening = std::async(std::launch::async, [&] {
            return dbf::Table::open(dbf::PosixFileSystem::instance(), dir.file("t.dbf"),
                                    dbf::OpenOptions{c.readOnly});
        });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Free the blocked open before failing, so the test ends.
            ::close(::open(dir.file(c.fifo).c_str(), O_WRONLY | O_NONBLOCK));
            opening.wait();
            FAIL() << "the open waited on the FIFO";
        }
        auto table = opening.get();
        const std::string got = !table.ok()             ? "refused"
                                : (*table)->canModify() ? "writable"
                                                        : "read-only";
        EXPECT_EQ(got, c.expect) << (table.ok() ? (*table)->readOnlyReason()
                                                : table.status().message());
        const std::string reason =
            table.ok() ? (*table)->readOnlyReason() : table.status().message();
        EXPECT_NE(reason.find("keine gewöhnliche Datei"), std::string::npos) << reason;
    }
}

// A table whose first memo (field NOTIZ of record 1) runs into a sparse tail that makes the
// memo file `size` bytes long: a dBASE III memo without its end marker, or a FoxPro block
// whose length claims the whole tail. The table declares no code page, so that the open
// samples its memos. Returns the memo file's bytes before the tail.
std::string memoIntoSparseTail(const TempDir& dir, MemoStyle style, uint64_t size) {
    TableFiles f = healthy(style);
    f.table[29] = '\0';
    if (style == MemoStyle::FoxPro) {
        // Block 8, the first memo's, claims the tail.
        putBe32(f.memo, 8 * 64 + 4, static_cast<uint32_t>(size));
    } else {
        f.memo.erase(f.memo.find('\x1A'), 2); // the first memo now runs into the tail
        f.memo.resize(1024, '\0');
    }
    dir.write("t.dbf", f.table);
    dir.write(f.memoPath(), f.memo);
    std::filesystem::resize_file(dir.file(f.memoPath()), size);
    return f.memo;
}

// A memo pointer into a 2 GiB sparse tail. The code page guess at the open reads only the
// start of the memo, and each read of a value stops at the cap the cell shows, instead of
// reading (and holding) the whole tail at every paint.
TEST(HostileMemoFile, MemoIntoAVastSparseTailIsReadOnlyUpToTheCap) {
    for (MemoStyle style : {MemoStyle::DBase3, MemoStyle::FoxPro}) {
        SCOPED_TRACE(static_cast<int>(style));
        TempDir dir;
        memoIntoSparseTail(dir, style, uint64_t{2} << 30);

        AllocationMeter openMeter;
        auto table = dbf::Table::open(dbf::PosixFileSystem::instance(), dir.file("t.dbf"));
        ASSERT_TRUE(table.ok()) << table.status().message();
        EXPECT_LE(openMeter.peakBytes(), uint64_t{4} << 20) << "the start of the memo only";
        auto record = (*table)->read(1);
        ASSERT_TRUE(record.ok());
        AllocationMeter meter;
        auto value = (*table)->value(*record, (*table)->fieldIndex("NOTIZ"));
        ASSERT_TRUE(value.ok()) << value.status().message();
        EXPECT_EQ(*value, dbf::Value(dbf::Raw{"<Memo länger als 16 MB>", true}));
        EXPECT_LE(meter.peakBytes(), uint64_t{64} << 20) << "a few times the cap, not the tail";
    }
}

// Read whole, as dbfcat reads a memo beyond the cap: a piece at a time, up to the end of the
// file and no further; the tail's zeros are trailing blanks and dropped.
TEST(HostileMemoFile, WholeMemoIntoASparseTailIsReadInPiecesUpToTheEnd) {
    constexpr uint64_t kSize = uint64_t{96} << 20;
    for (MemoStyle style : {MemoStyle::DBase3, MemoStyle::FoxPro}) {
        SCOPED_TRACE(static_cast<int>(style));
        TempDir dir;
        const std::string before = memoIntoSparseTail(dir, style, kSize);
        auto table = dbf::Table::open(dbf::PosixFileSystem::instance(), dir.file("t.dbf"));
        ASSERT_TRUE(table.ok()) << table.status().message();
        auto record = (*table)->read(1);
        ASSERT_TRUE(record.ok());

        std::string whole;
        size_t largestPiece = 0;
        AllocationMeter meter;
        const dbf::Status read =
            (*table)->readMemo(*record, (*table)->fieldIndex("NOTIZ"), [&](std::string_view piece) {
                largestPiece = std::max(largestPiece, piece.size());
                whole.append(piece);
                return dbf::Status();
            });
        ASSERT_TRUE(read.ok()) << read.message();
        EXPECT_LE(largestPiece, dbf::MemoPieceBytes);
        EXPECT_LE(meter.peakBytes(), uint64_t{8} << 20) << "a few pieces, not the tail";
        if (style == MemoStyle::DBase3) {
            // From the memo's block (512) to the last byte before the tail.
            EXPECT_TRUE(whole == before.substr(512)) << Printable(whole.substr(0, 64));
        } else {
            EXPECT_EQ(whole.substr(0, 11), "Erste Notiz");
        }
    }
}

} // namespace
} // namespace reliability
