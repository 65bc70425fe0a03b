// Small dBASE tables built byte by byte in memory, to be damaged in one place by a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/File.h"

namespace reliability {

enum class MemoStyle { None, DBase3, DBase4, FoxPro };

struct TableFiles {
    std::string table;
    std::string memo;  // empty when the table has no memo file
    MemoStyle memoStyle = MemoStyle::None;
    const char* memoPath() const { return memoStyle == MemoStyle::FoxPro ? "t.fpt" : "t.dbt"; }
    // Puts the table as t.dbf, and its memo file when it has one, into `fs`.
    void putInto(dbf::MemoryFileSystem& fs) const {
        fs.put("t.dbf", table);
        if (!memo.empty())
            fs.put(memoPath(), memo);
    }
};

class TableBuilder {
public:
    explicit TableBuilder(MemoStyle memo = MemoStyle::None);

    TableBuilder& field(const std::string& name, char type, uint8_t length, uint8_t decimals = 0);
    // One value per field as text; numbers and memo pointers are right-aligned, the rest
    // left-aligned, both padded with blanks to the field's width.
    TableBuilder& record(const std::vector<std::string>& values, bool deleted = false);
    // Stores a memo and returns the block number to put into a memo field.
    std::string memo(const std::string& text);

    TableFiles build() const;

    // Offsets into the built table, for damaging it.
    static constexpr size_t kCountOffset = 4;
    static constexpr size_t kHeaderLengthOffset = 8;
    static constexpr size_t kRecordLengthOffset = 10;
    static size_t descriptorOffset(size_t field) { return 32 + 32 * field; }
    size_t headerLength() const { return 32 + 32 * fields_.size() + 1; }
    size_t recordLength() const;
    size_t recordOffset(size_t number) const { return headerLength() + (number - 1) * recordLength(); }

private:
    struct FieldSpec {
        std::string name;
        char type;
        uint8_t length, decimals;
    };
    MemoStyle memoStyle_;
    std::vector<FieldSpec> fields_;
    std::vector<std::string> records_;
    std::string memo_;
    uint32_t blockSize_;
};

// Little-endian and big-endian stores into a byte string, for damaging headers.
void putU16(std::string& bytes, size_t offset, uint16_t value);
void putU32(std::string& bytes, size_t offset, uint32_t value);
void putU32BigEndian(std::string& bytes, size_t offset, uint32_t value);

}  // namespace reliability
