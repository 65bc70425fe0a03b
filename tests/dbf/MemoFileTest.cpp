// SPDX-License-Identifier: MIT
#include "dbf/MemoFile.h"

#include <gtest/gtest.h>

#include "dbf/Bytes.h"
#include "dbf/ErrorCodes.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestNames.h"

namespace dbf {
namespace {

// A memo file header: next free block and, by layout, the block size.
std::string header(MemoLayout layout, uint32_t nextFree, uint32_t blockSize = 512) {
    // Starts as 512 zero bytes, so fields a case does not set read as 0. The block size goes into
    // the bytes for FoxPro and dBASE IV; for dBASE III it can affect just the padding below.
    std::string h(512, '\0');
    if (layout == MemoLayout::FoxPro) {
        // FoxPro numbers are big-endian, those of both .dbt layouts little-endian. A next free
        // block of 8 is stored here as 00 00 00 08, in a .dbt as 08 00 00 00.
        bytes::putBe32(h.data(), nextFree);
        bytes::putBe32(h.data() + 4, blockSize);
    } else {
        bytes::putLe32(h.data(), nextFree);
        if (layout == MemoLayout::DBase4) {
            // Two bytes, low one first: 1024 becomes 00 04. Sizes above 65535 would lose their
            // upper bits here.
            h[20] = static_cast<char>(blockSize & 0xFF);
            h[21] = static_cast<char>(blockSize >> 8);
        }
    }
    // The header takes at least 512 bytes, whatever the block size. With 1024-byte blocks it fills
    // block 0 and memos can start at block 1; with 64-byte blocks it covers blocks 0 to 7 and they
    // start at block 8.
    h.resize(std::max<uint32_t>(512, blockSize), '\0');
    return h;
}

// Holds the single file "m" in memory, so a test can open it through MemoFile and also compare its
// raw bytes. Declare it before the memo opened from it, so that the file system outlives the memo.
struct Fixture {
    MemoryFileSystem fs;

    // Replaces the content of "m" and opens it for writing. A failure is recorded by EXPECT, which
    // does not stop the test, and then gives nullptr; callers that go on need their own ASSERT
    // before using the result.
    std::unique_ptr<MemoFile> open(const std::string& bytes, MemoLayout hint) {
        fs.put("m", bytes);
        auto file = fs.open("m", OpenMode::ReadWrite);
        EXPECT_TRUE(file.ok());
        auto memo = MemoFile::open(std::move(file.value()), hint);
        EXPECT_TRUE(memo.ok()) << memo.status().message();
        return memo.ok() ? std::move(memo.value()) : nullptr;
    }
    // Decodes the pointer from the stored bytes and not through MemoFile, so it shows what an
    // append really wrote. The byte order must match the one header() uses for the layout.
    uint32_t nextFree(MemoLayout layout) const {
        const std::string b = fs.bytes("m");
        return layout == MemoLayout::FoxPro ? bytes::be32(b.data()) : bytes::le32(b.data());
    }
};

// `hint` is what the caller claims when opening, `layout` what the file must turn out to be. They
// differ in the cases where a .dbt is opened under the wrong dBASE version.
struct RealFile {
    std::string path;
    MemoLayout hint;
    MemoLayout layout;
    uint32_t blockSize;
    uint32_t block;
    std::string text; // the whole memo, or its start when `length` is set
    // 0 means that `text` is the complete memo and is compared as a whole. Any other value is the
    // memo's full size in bytes, with `text` being just its beginning.
    size_t length = 0;
};

// Serves the failure messages and the generated test names, so each layout needs a distinct result
// made of letters and digits. The "?" is reached just by a value outside the enumerators.
const char* name(MemoLayout layout) {
    switch (layout) {
    case MemoLayout::DBase3:
        return "DBase3";
    case MemoLayout::DBase4:
        return "DBase4";
    case MemoLayout::FoxPro:
        return "FoxPro";
    }
    return "?";
}

// The file, the layout it is opened as and the block read.
std::string describe(const RealFile& c) {
    return c.path + " as " + name(c.hint) + " block " + std::to_string(c.block);
}

} // namespace

// gtest looks for the printer of an engine type in the engine's namespace.
void PrintTo(MemoLayout layout, std::ostream* os) {
    *os << name(layout);
}

namespace {

// Found by argument-dependent lookup, so it has to stay in the unnamed namespace of RealFile.
// Without it gtest would fall back to a generic printout of the struct.
void PrintTo(const RealFile& c, std::ostream* os) {
    *os << describe(c);
}

class RealMemoFileTest : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealMemoFileTest, ReadsMemoAsWritten) {
    const RealFile& c = GetParam();
    Fixture f;
    // The fixture is copied into the in-memory file system, so opening it for writing cannot touch
    // the file on disk.
    const std::string bytes = test::fixtureBytes(c.path);
    auto memo = f.open(bytes, c.hint);
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->layout(), c.layout);
    EXPECT_EQ(memo->blockSize(), c.blockSize);
    auto text = memo->read(c.block);
    ASSERT_TRUE(text.ok()) << text.status().message();
    // For the long memo the size proves that all blocks were joined: 2752 bytes and the 8-byte
    // block header make 2760, which spans 44 blocks of 64 bytes.
    if (c.length) {
        EXPECT_EQ(text->size(), c.length);
        EXPECT_EQ(text->substr(0, c.text.size()), c.text);
    } else {
        EXPECT_EQ(*text, c.text);
    }
}

// Block numbers count from the start of the file in units of the block size: block 4 of 128 bytes
// and block 8 of 64 bytes both start at byte 512, right after the header.
INSTANTIATE_TEST_SUITE_P(
    Files, RealMemoFileTest,
    ::testing::Values(RealFile{"perl-xbase/db3_memo.dbt", MemoLayout::DBase3, MemoLayout::DBase3,
                               512, 1, "kurzes Memo \xE4\xF6\xFC"},
                      // dBASE IV stores 8 + the data length.
                      RealFile{"perl-xbase/db4_memo.dbt", MemoLayout::DBase4, MemoLayout::DBase4,
                               512, 1, "Memo\r\nmit zwei Zeilen \xE4\xF6\xFC"},
                      RealFile{"infused-dbf/dbase_8b.dbt", MemoLayout::DBase4, MemoLayout::DBase4,
                               512, 2, "Second memo"},
                      // The blocks, not the table's version byte, decide the .dbt layout.
                      RealFile{"infused-dbf/dbase_8b.dbt", MemoLayout::DBase3, MemoLayout::DBase4,
                               512, 1, "First memo\r\n"},
                      RealFile{"perl-xbase/db3_memo.dbt", MemoLayout::DBase4, MemoLayout::DBase3,
                               512, 1, "kurzes Memo \xE4\xF6\xFC"},
                      RealFile{"python3-dbf/db3_memo_cp850.dbt", MemoLayout::DBase3,
                               MemoLayout::DBase3, 512, 1, "Ein kurzes Memo: \x84\x94\x81"},
                      RealFile{"libreoffice-sdbc/LO_MEMO.dbt", MemoLayout::DBase3,
                               MemoLayout::DBase3, 512, 1, "Memo mit Umlauten \x84\x94\x81\xE1"},
                      RealFile{"perl-xbase/fox_memo.fpt", MemoLayout::FoxPro, MemoLayout::FoxPro,
                               512, 1, "FoxPro memo \xE4\xF6\xFC"},
                      RealFile{"python3-dbf/fp_memo.fpt", MemoLayout::FoxPro, MemoLayout::FoxPro,
                               128, 4, "FoxPro-Memo mit Umlauten \xE4\xF6\xFC\xDF"},
                      RealFile{"infused-dbf/dbase_30.fpt", MemoLayout::FoxPro, MemoLayout::FoxPro,
                               64, 8, "Domestic Life\r\nWeddings\r\n"},
                      // A memo over many blocks.
                      RealFile{"infused-dbf/dbase_f5.fpt", MemoLayout::FoxPro, MemoLayout::FoxPro,
                               64, 8, "El meu pare.\r\n", 2752}),
    [](const auto& info) { return test::TestName(info.index, describe(info.param)); });

TEST(MemoFileTest, Dbase3TextSpansBlocksUpToTheTerminator) {
    Fixture f;
    auto memo = f.open(test::fixtureBytes("infused-dbf/dbase_83.dbt"), MemoLayout::DBase3);
    ASSERT_TRUE(memo);
    auto text = memo->read(1);
    ASSERT_TRUE(text.ok());
    // rfind with position 0 is a prefix test: it looks at the start of the text and nowhere else.
    EXPECT_EQ(text->rfind("Our Original assortment...", 0), 0u);
    // More than 512 bytes shows that reading went on past the first block; the missing 0x1A below
    // shows that the terminator is not handed out as part of the text.
    EXPECT_GT(text->size(), 512u);
    EXPECT_EQ(text->find('\x1A'), std::string::npos);
}

// Every case goes through both read() and view(), which must agree. A bad length or a missing
// terminator still yields the bytes that are there; a block number that leads to no memo is an
// error.
TEST(MemoFileTest, DamagedFilesAreReadWithinTheirBounds) {
    struct Case {
        const char* name;
        std::string bytes;
        MemoLayout hint;
        uint32_t block;
        std::optional<std::string> text; // nullopt: Corrupt
    };
    // A FoxPro block header: the type, 1 for text, then the data length, both big-endian. The
    // stated million bytes reach far past the few that follow.
    std::string fptBlock(8, '\0');
    bytes::putBe32(fptBlock.data(), 1);
    bytes::putBe32(fptBlock.data() + 4, 1000000); // length past the end
    // The literal needs its explicit length 4, as it ends in a zero byte that would otherwise be
    // dropped. The four bytes after the marker take the length.
    std::string db4Block = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0');
    // Close to the 32-bit maximum, so that an end computed in 32 bits would wrap: 512 + 0xFFFFFFF0
    // gives 496, which lies before the block itself.
    bytes::putLe32(db4Block.data() + 4, 0xFFFFFFF0u);
    // With block size 0 the file is read in blocks of one byte, so the block at byte 512 has the
    // number 512.
    std::string fptSize0 = header(MemoLayout::FoxPro, 0, 0) + fptBlock + "abc";

    // Block 3 of 64 bytes starts at byte 192, inside the 512-byte header, and is refused just like
    // block 0. Block 0xFFFFFFFF times 64 no longer fits 32 bits. "ab\x1A" and "cd" are separate
    // literals because c and d are hex digits and would be taken into the escape.
    const Case cases[] = {
        {"block past the end", header(MemoLayout::DBase3, 2) + "x\x1A", MemoLayout::DBase3, 7,
         std::nullopt},
        {"huge block number", header(MemoLayout::FoxPro, 2, 64) + fptBlock, MemoLayout::FoxPro,
         0xFFFFFFFF, std::nullopt},
        {"block 0 is the header", header(MemoLayout::DBase3, 2) + "x\x1A", MemoLayout::DBase3, 0,
         std::nullopt},
        {"block inside a FoxPro header", header(MemoLayout::FoxPro, 9, 64) + fptBlock,
         MemoLayout::FoxPro, 3, std::nullopt},
        {"FoxPro length past the end", header(MemoLayout::FoxPro, 2) + fptBlock + "abc",
         MemoLayout::FoxPro, 1, "abc"},
        {"dBASE IV length past the end", header(MemoLayout::DBase4, 2) + db4Block + "abc",
         MemoLayout::DBase4, 1, "abc"},
        {"dBASE III text without terminator", header(MemoLayout::DBase3, 2) + "abc",
         MemoLayout::DBase3, 1, "abc"},
        {"single terminator",
         header(MemoLayout::DBase3, 2) + "ab\x1A"
                                         "cd",
         MemoLayout::DBase3, 1, "ab"},
        {"FoxPro block header cut short", header(MemoLayout::FoxPro, 2) + "\0\0\0\1",
         MemoLayout::FoxPro, 1, std::nullopt},
        {"FoxPro block size 0", fptSize0, MemoLayout::FoxPro, 512, "abc"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto memo = f.open(c.bytes, c.hint);
        ASSERT_TRUE(memo) << c.name;
        auto text = memo->read(c.block);
        MemoWindow window;
        // Starts as true, so the check below passes only if view() itself sets it to false.
        bool longer = true;
        auto seen = memo->view(c.block, MemoFile::NoLimit, longer, window);
        if (c.text) {
            ASSERT_TRUE(text.ok()) << c.name << ": " << text.status().message();
            EXPECT_EQ(*text, *c.text) << c.name;
            ASSERT_TRUE(seen.ok()) << c.name << ": " << seen.status().message();
            EXPECT_EQ(*seen, *c.text) << c.name;
            EXPECT_FALSE(longer) << c.name;
        } else {
            ASSERT_FALSE(text.ok()) << c.name;
            EXPECT_EQ(text.status().kind(), ErrorKind::Corrupt) << c.name;
            // The code is compared as well as the kind, so that the error is known to be about the
            // memo and not some other damage.
            EXPECT_EQ(text.status().code(), code::BadMemo) << c.name;
            ASSERT_FALSE(seen.ok()) << c.name;
            EXPECT_EQ(seen.status().kind(), ErrorKind::Corrupt) << c.name;
        }
    }
}

// Here the error comes from opening, before any block is asked for. Fixture::open cannot be used,
// as it counts a failed open as a test failure.
TEST(MemoFileTest, TruncatedHeaderIsCorrupt) {
    for (const auto& [bytes, hint] : {std::pair{std::string("\1\0"), MemoLayout::DBase3},
                                      std::pair{std::string(12, '\0'), MemoLayout::DBase4},
                                      std::pair{std::string(5, '\0'), MemoLayout::FoxPro},
                                      std::pair{std::string(), MemoLayout::FoxPro}}) {
        MemoryFileSystem fs;
        fs.put("m", bytes);
        auto memo = MemoFile::open(std::move(fs.open("m", OpenMode::ReadOnly).value()), hint);
        ASSERT_FALSE(memo.ok());
        EXPECT_EQ(memo.status().kind(), ErrorKind::Corrupt);
    }
}

class AppendTest : public ::testing::TestWithParam<MemoLayout> {};

// Appends a short memo, one of several blocks and an empty one, then checks them in three ways:
// through read(), through the header's pointer and in the raw bytes.
TEST_P(AppendTest, AppendedMemosReadBackAndAdvanceTheHeader) {
    const MemoLayout layout = GetParam();
    const uint32_t blockSize = layout == MemoLayout::FoxPro ? 64 : 512;
    Fixture f;
    auto memo = f.open(header(layout, 1, blockSize), layout);
    ASSERT_TRUE(memo);
    // There is no memo block yet to tell the layout by, and opening must still arrive at the one
    // asked for.
    ASSERT_EQ(memo->layout(), layout);

    const std::string first = "Grüße aus dem Memo";
    // Longer than one block in every layout: with the 8-byte block header, 708 bytes take 12
    // blocks of 64 or two of 512. A next block counted wrongly would let the third memo overwrite
    // the end of this one.
    const std::string second(700, 'x');
    auto a = memo->append(first, MemoType::Text);
    ASSERT_TRUE(a.ok()) << a.status().message();
    auto b = memo->append(second, MemoType::Text);
    ASSERT_TRUE(b.ok()) << b.status().message();
    // An empty memo gets a block of its own, after the second one, and reads back as empty text
    // and not as an error.
    auto c = memo->append("", MemoType::Text);
    ASSERT_TRUE(c.ok());

    const uint32_t firstBlock = layout == MemoLayout::FoxPro ? 8 : 1; // FoxPro header: 512 bytes
    EXPECT_EQ(*a, firstBlock);
    EXPECT_GT(*b, *a);
    EXPECT_GT(*c, *b);
    EXPECT_EQ(*memo->read(*a), first);
    EXPECT_EQ(*memo->read(*b), second);
    EXPECT_EQ(*memo->read(*c), "");

    const std::string bytes = f.fs.bytes("m");
    // A dBASE III file may end in the middle of a block, so its end is rounded up: 1540 bytes give
    // (1540 + 511) / 512 = 4. The other layouts are padded to whole blocks, so plain division is
    // exact.
    const uint64_t end = layout == MemoLayout::DBase3 ? (bytes.size() + blockSize - 1) / blockSize
                                                      : bytes.size() / blockSize;
    if (layout != MemoLayout::DBase3) {
        EXPECT_EQ(bytes.size() % blockSize, 0u) << "whole blocks";
    }
    // The pointer must name the first block behind everything written. A lower one would send
    // another program's next memo into the data.
    EXPECT_EQ(f.nextFree(layout), end);

    // The layout's own block format, as other programs expect it.
    const char* at = bytes.data() + uint64_t{*a} * blockSize;
    switch (layout) {
    case MemoLayout::DBase3:
        // No length is stored in this layout; the two 0x1A after the text are all that marks its
        // end.
        EXPECT_EQ(std::string(at + first.size(), 2), "\x1A\x1A");
        break;
    case MemoLayout::DBase4:
        EXPECT_EQ(std::string(at, 4), std::string("\xFF\xFF\x08\x00", 4));
        // The dBASE IV length counts the 8 bytes of the block header, the FoxPro length below does
        // not: a memo of 3 bytes is stored as 11 here and as 3 there.
        EXPECT_EQ(bytes::le32(at + 4), first.size() + 8);
        break;
    case MemoLayout::FoxPro:
        EXPECT_EQ(bytes::be32(at), 1u);
        EXPECT_EQ(bytes::be32(at + 4), first.size());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AppendTest,
                         ::testing::Values(MemoLayout::DBase3, MemoLayout::DBase4,
                                           MemoLayout::FoxPro),
                         [](const auto& info) { return std::string(name(info.param)); });

class ViewTest : public ::testing::TestWithParam<MemoLayout> {};

// Memos seen one after another through one window as read() reads them: short ones inside
// it, one its end cuts, one longer than it, the last one at the file's end; FoxPro and
// dBASE IV memos to their stated length (end markers inside them and the block's padding
// after them are no end), dBASE III memos to their end marker; and cut at a limit.
TEST_P(ViewTest, SeesMemosInFileOrderAsReadReadsThem) {
    const MemoLayout layout = GetParam();
    Fixture f;
    auto memo = f.open(header(layout, 1, layout == MemoLayout::FoxPro ? 64 : 512), layout);
    ASSERT_TRUE(memo);
    // In dBASE III a 0x1A inside the text would end the memo, and append() refuses it. The other
    // layouts go by length, so there the marker must come back as ordinary data.
    const std::string marker = layout == MemoLayout::DBase3 ? "" : "\x1A";
    const auto text = [&](size_t n, char c) { return std::string(n, c) + marker + "Ende"; };
    // The sizes run from empty to 100000 bytes, so that neighbours in the file differ widely in
    // how they lie in the window. Each text ends in "Ende", so a lost tail shows up in the
    // comparison.
    const std::string memos[] = {
        text(10, 'a'), "", text(600, 'b'), text(20000, 'c'), text(45000, 'd'), text(100000, 'e'),
        text(300, 'f')};
    std::vector<uint32_t> blocks;
    for (const std::string& m : memos) {
        auto block = memo->append(m, MemoType::Text);
        ASSERT_TRUE(block.ok()) << block.status().message();
        blocks.push_back(*block);
    }
    // One window serves all calls, the second round included, which jumps back from the last memo
    // to the first. Bytes left from an earlier memo must not appear in a later one.
    MemoWindow window;
    // 30000 cuts the memos of 45000 and 100000 bytes and leaves the one of 20000 whole, so both
    // outcomes of the limit occur.
    for (const uint64_t limit : {MemoFile::NoLimit, uint64_t{30000}}) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            bool cut = false, longer = false;
            auto read = memo->read(blocks[i], limit, &cut);
            auto seen = memo->view(blocks[i], limit, longer, window);
            ASSERT_TRUE(read.ok() && seen.ok()) << i;
            EXPECT_EQ(*seen, *read) << "memo " << i << ", limit " << limit;
            // read() reports through `cut` and view() through `longer`; the two must agree for
            // whole and for shortened memos.
            EXPECT_EQ(longer, cut) << "memo " << i << ", limit " << limit;
            EXPECT_EQ(std::string(*seen), memos[i].substr(0, limit)) << i;
        }
    }
}

// A dBASE III memo without its end marker runs to the end of the file, which may grow
// between two reads.
TEST(MemoFileTest, ViewOfDbase3MemoWithoutEndMarkerEndsWithTheFile) {
    Fixture f;
    auto memo = f.open(header(MemoLayout::DBase3, 2) + "abc", MemoLayout::DBase3);
    ASSERT_TRUE(memo);
    MemoWindow window;
    bool longer = true;
    EXPECT_EQ(*memo->view(1, MemoFile::NoLimit, longer, window), "abc");
    EXPECT_FALSE(longer);
    // The file grows while the memo file stays open and the window still holds "abc" from the
    // first call. The second call must notice the new bytes and not answer from the old end.
    f.fs.put("m", header(MemoLayout::DBase3, 2) + "abcdef\x1A");
    EXPECT_EQ(*memo->view(1, MemoFile::NoLimit, longer, window), "abcdef");
}
INSTANTIATE_TEST_SUITE_P(Layouts, ViewTest,
                         ::testing::Values(MemoLayout::DBase3, MemoLayout::DBase4,
                                           MemoLayout::FoxPro),
                         [](const auto& info) { return std::string(name(info.param)); });

TEST(MemoFileTest, AppendToRealFileKeepsEarlierMemos) {
    Fixture f;
    auto memo = f.open(test::fixtureBytes("python3-dbf/db3_memo_cp850.dbt"), MemoLayout::DBase3);
    ASSERT_TRUE(memo);
    // Copied before the append, so the later comparison shows that writing block 7 left block 1
    // alone.
    const std::string before = *memo->read(1);
    auto block = memo->append("neu", MemoType::Text);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(*block, 7u); // the file's next-free block
    EXPECT_EQ(f.nextFree(MemoLayout::DBase3), 8u);
    EXPECT_EQ(*memo->read(1), before);
    EXPECT_EQ(*memo->read(7), "neu");
}

// A new memo goes to the pointer or to the end of the file, whichever is further. In a file of 3
// blocks a pointer of 1 gives block 3 and a pointer of 6 gives block 6; a pointer of 0 must not
// lead into the header.
TEST(MemoFileTest, AppendPlacesBlocksPastPointerAndEnd) {
    struct Case {
        const char* name;
        uint32_t nextFree;
        size_t blocksInFile;
        uint32_t expected;
    };
    const Case cases[] = {
        {"pointer lags behind the end", 1, 3, 3},
        {"pointer past the end", 6, 3, 6},
        {"pointer at the header itself", 0, 1, 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        std::string bytes = header(MemoLayout::FoxPro, c.nextFree);
        // Keeps the 512-byte header and fills any blocks after it with 'o', as memos already in
        // the file.
        bytes.resize(c.blocksInFile * 512, 'o');
        auto memo = f.open(bytes, MemoLayout::FoxPro);
        auto block = memo->append("abc", MemoType::Text);
        ASSERT_TRUE(block.ok()) << c.name;
        EXPECT_EQ(*block, c.expected) << c.name;
        // One block further is enough: the 8-byte block header and 3 bytes of text fit into 512.
        EXPECT_EQ(f.nextFree(MemoLayout::FoxPro), c.expected + 1) << c.name;
        // Bytes 0 to 7 hold the pointer and the block size; the rest of the header must come
        // through the append unchanged.
        EXPECT_EQ(f.fs.bytes("m").substr(8, 504), bytes.substr(8, 504)) << c.name;
    }
}

TEST(MemoFileTest, WildNextFreePointerIsRefused) {
    Fixture f;
    // Block 0x7FFFFFFF times 512 is an offset just below 1 TiB. Following it would blow up the
    // file, so the append has to fail before it writes anything.
    const std::string bytes = header(MemoLayout::DBase3, 0x7FFFFFFF);
    auto memo = f.open(bytes, MemoLayout::DBase3);
    auto block = memo->append("abc", MemoType::Text);
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.status().kind(), ErrorKind::Corrupt);
    EXPECT_EQ(f.fs.bytes("m"), bytes);
}

TEST(MemoFileTest, Dbase4FreeChainIsLeftAsItWas) {
    Fixture f;
    std::string bytes = header(MemoLayout::DBase4, 1);
    bytes += std::string(512, '\0'); // block 1: a freed run the header points at
    // Block 2 is in use, so the file ends at block 3. That is where the memo goes, although the
    // pointer names block 1, and the pointer stays at 1 so that the freed run remains reachable.
    bytes += std::string("\xFF\xFF\x08\x00", 4) + std::string(508, '\0');
    auto memo = f.open(bytes, MemoLayout::DBase4);
    auto block = memo->append("abc", MemoType::Text);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(*block, 3u);
    EXPECT_EQ(f.nextFree(MemoLayout::DBase4), 1u);
    EXPECT_EQ(*memo->read(3), "abc");
}

TEST(MemoFileTest, Dbase4DeclaredBlockSizeHoldsAfterReopening) {
    struct Case {
        uint32_t declared;
        uint32_t expected; // 512 where the header declares no usable size
    };
    // 256, 64 and 1024 are taken as declared; 100 and 0 fall back to 512.
    const Case cases[] = {{256, 256}, {64, 64}, {1024, 1024}, {100, 512}, {0, 512}};
    for (const auto& c : cases) {
        Fixture f;
        // Header and a zero block 1: the first memo goes past the end, at 512 for 256 bytes.
        auto memo = f.open(header(MemoLayout::DBase4, 0, c.declared), MemoLayout::DBase4);
        ASSERT_EQ(memo->blockSize(), c.expected) << c.declared;
        auto block = memo->append("abc", MemoType::Text);
        ASSERT_TRUE(block.ok()) << c.declared;
        // Closes the first memo file, so that the block size and the memo's place must be found
        // again from the stored bytes alone. A different size on reopening would turn the same
        // block number into another offset.
        memo.reset();
        auto again = f.open(f.fs.bytes("m"), MemoLayout::DBase4);
        EXPECT_EQ(again->blockSize(), c.expected) << c.declared;
        auto text = again->read(*block);
        ASSERT_TRUE(text.ok()) << c.declared << ": " << text.status().message();
        EXPECT_EQ(*text, "abc") << c.declared;
    }
}

TEST(MemoFileTest, Dbase3MemoCannotHoldItsTerminator) {
    Fixture f;
    auto memo = f.open(header(MemoLayout::DBase3, 1), MemoLayout::DBase3);
    // Two literals, because b is a hex digit and would be read as part of the escape. Stored as it
    // is, this memo would come back as "a", so the append is refused instead of losing the rest.
    auto block = memo->append("a\x1A"
                              "b",
                              MemoType::Text);
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.status().kind(), ErrorKind::InvalidValue);
}

TEST(MemoFileTest, AppendIsRefusedWhileAnotherProgramHoldsTheMemoLock) {
    Fixture f;
    const std::string bytes = header(MemoLayout::DBase3, 1);
    auto memo = f.open(bytes, MemoLayout::DBase3);
    auto other = f.fs.open("m", OpenMode::ReadWrite);
    // A second handle on the same file stands in for the other program. It locks the first byte,
    // the one append() needs as well.
    ASSERT_TRUE((*other)->lock(0, 1).ok());

    auto block = memo->append("abc", MemoType::Text);
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.status().kind(), ErrorKind::Locked);
    EXPECT_EQ(block.status().detail(), "Die Memodatei ist gesperrt");
    // The refusal comes before any write, so the file is the same byte for byte.
    EXPECT_EQ(f.fs.bytes("m"), bytes);

    (*other)->unlock(0, 1);
    ASSERT_TRUE(memo->append("abc", MemoType::Text).ok());
    EXPECT_TRUE((*other)->lock(0, 1).ok()) << "the lock is released after the append";
}

TEST(MemoFileTest, DataIsOnDiskBeforeTheHeaderPointsPastIt) {
    Fixture f;
    auto memo = f.open(header(MemoLayout::FoxPro, 8, 64), MemoLayout::FoxPro);
    std::vector<std::string> ops;
    f.fs.setFaultHook([&](FileOp op, const std::string&, uint64_t offset, size_t&) {
        // The memo goes to block 8 of 64 bytes, offset 512, so a write at offset 0 can only be the
        // header.
        if (op == FileOp::Write)
            ops.push_back(offset == 0 ? "header" : "data");
        if (op == FileOp::Sync)
            ops.push_back("sync");
        // An empty Status lets the operation go ahead; the hook just records it.
        return Status{};
    });
    ASSERT_TRUE(memo->append("abc", MemoType::Text).ok());
    // If the program dies between the steps, the header still names the old free block and the new
    // data is merely unused. With the header first, it could point past data that never reached
    // the disk.
    EXPECT_EQ(ops, (std::vector<std::string>{"data", "sync", "header", "sync"}));
}

TEST(MemoFileTest, FailedAppendLeavesHeaderUnchanged) {
    struct Case {
        const char* name;
        FileOp op;
        bool onHeader; // fail the header write instead of the data write
        bool shortWrite;
    };
    const Case cases[] = {
        {"data write fails", FileOp::Write, false, false},
        {"data write is cut short", FileOp::Write, false, true},
        {"data flush fails", FileOp::Sync, false, false},
        {"header write is cut short", FileOp::Write, true, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        const std::string bytes = header(MemoLayout::FoxPro, 8, 64);
        auto memo = f.open(bytes, MemoLayout::FoxPro);
        bool failed = false;
        // Fails the first matching operation once and lets all others through. Writes are told
        // apart by offset; a sync is not, so the first one fails, which is the flush after the
        // data.
        f.fs.setFaultHook([&](FileOp op, const std::string&, uint64_t offset, size_t& len) {
            if (failed || op != c.op || (op == FileOp::Write && (offset == 0) != c.onHeader))
                return Status{};
            failed = true;
            if (c.shortWrite)
                len = 2;
            return Status::error(ErrorKind::IoError, code::DiskFull, "m", "Die Platte ist voll");
        });
        auto block = memo->append(std::string(100, 'x'), MemoType::Text);
        ASSERT_FALSE(block.ok()) << c.name;
        EXPECT_EQ(block.status().kind(), ErrorKind::IoError) << c.name;
        // The first 8 bytes are the next free block and the block size. As long as they are
        // unchanged, whatever the failed append left behind counts as free space.
        EXPECT_EQ(f.fs.bytes("m").substr(0, 8), bytes.substr(0, 8)) << c.name;
        f.fs.setFaultHook({});
        // The same memo file must work again once the fault is gone, so a failed append may not
        // leave the lock held or a wrong position behind.
        auto again = memo->append("abc", MemoType::Text);
        ASSERT_TRUE(again.ok()) << c.name;
        EXPECT_EQ(*memo->read(*again), "abc") << c.name;
    }
}

TEST(MemoFileTest, BlockSizeZeroDoesNotDivideByZero) {
    Fixture f;
    auto memo = f.open(header(MemoLayout::FoxPro, 0, 0), MemoLayout::FoxPro);
    // A declared size of 0 is treated as 1, which makes block numbers byte offsets: the first memo
    // lands at 512, right after the header.
    EXPECT_EQ(memo->blockSize(), 1u);
    auto block = memo->append("abc", MemoType::Binary);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(*block, 512u);
    EXPECT_EQ(*memo->read(*block), "abc");
    // Header, block header and text add up to 523, with no padding, since every length is a
    // multiple of one byte.
    EXPECT_EQ(f.nextFree(MemoLayout::FoxPro), 512u + 8 + 3);
}

} // namespace
} // namespace dbf
