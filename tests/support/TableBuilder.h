// SPDX-License-Identifier: MIT
// Small dBASE tables (and their memo files) built byte by byte in memory, for tests that then
// damage them in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/File.h"

namespace dbf::test {

// Little-endian and big-endian stores into a byte string, for building and damaging headers.
void putLe16(std::string& bytes, size_t offset, uint16_t value);
void putLe32(std::string& bytes, size_t offset, uint32_t value);
void putBe32(std::string& bytes, size_t offset, uint32_t value);

enum class MemoStyle { None, DBase3, DBase4, FoxPro };

struct TableFiles {
    std::string table;
    std::string memo; // empty when the table has no memo file
    MemoStyle memoStyle = MemoStyle::None;
    const char* memoPath() const { return memoStyle == MemoStyle::FoxPro ? "t.fpt" : "t.dbt"; }
    // Puts the table as t.dbf, and its memo file when it has one, into `fs`.
    void putInto(MemoryFileSystem& fs) const;
};

class TableBuilder {
public:
    // A table with this version byte and no memo file of its own.
    explicit TableBuilder(uint8_t version = 0x03);
    // A table whose memo file the builder writes (see memo()), with the version byte that
    // goes with that memo file: 0x83, 0x8B or 0xF5.
    explicit TableBuilder(MemoStyle memo);

    // `flags` are the VFP field flags (descriptor byte 18).
    TableBuilder& field(std::string name, char type, unsigned length, unsigned decimals = 0,
                        uint8_t flags = 0);
    TableBuilder& languageDriver(uint8_t ldid);
    TableBuilder& yearByte(uint8_t year);
    TableBuilder& flagsByte(uint8_t flags);
    TableBuilder& endMarker(bool on);
    // One cell per field as stored; a shorter cell is padded with blanks to its field's width,
    // on the left for numbers and memo pointers (N, F, M) as dBASE stores them, else on the
    // right. Missing cells are blank.
    TableBuilder& record(const std::vector<std::string>& cells, bool deleted = false);
    // Stores a memo in the builder's memo file; returns the block number for a memo field.
    std::string memo(const std::string& text);

    std::string build() const; // the table alone
    TableFiles files() const;  // the table and its memo file

    // Offsets into the built table (dBASE III to FoxPro layouts), for damaging it.
    static constexpr size_t kCountOffset = 4;
    static constexpr size_t kHeaderLengthOffset = 8;
    static constexpr size_t kRecordLengthOffset = 10;
    static size_t descriptorOffset(size_t field) { return 32 + 32 * field; }
    unsigned headerLength() const;
    unsigned recordLength() const;
    size_t recordOffset(size_t number) const {
        return headerLength() + (number - 1) * recordLength();
    }

private:
    struct Field {
        std::string name;
        char type;
        unsigned length, decimals;
        uint8_t flags;
    };
    bool dbase7() const { return (version_ & 0x07) == 4; }
    bool vfp() const { return version_ >= 0x30 && version_ <= 0x32; }

    uint8_t version_;
    uint8_t ldid_ = 0x03; // Windows ANSI, so no test depends on the code page guess
    uint8_t year_ = 126;
    uint8_t flags28_ = 0;
    bool endMarker_ = true;
    std::vector<Field> fields_;
    std::vector<std::string> records_;
    MemoStyle memoStyle_ = MemoStyle::None;
    uint32_t blockSize_ = 512;
    std::string memo_;
};

// A dBASE III memo file holding `memos` in consecutive 512-byte blocks from block 1.
std::string dbase3Memo(const std::vector<std::string>& memos);
// An empty FoxPro memo file with 64-byte blocks (header 512 bytes, next free block 8).
std::string emptyFoxProMemo();

} // namespace dbf::test
