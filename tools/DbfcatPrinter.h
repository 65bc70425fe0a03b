// SPDX-License-Identifier: MIT
// dbfcat's formatting of records as CSV (RFC 4180) or JSON lines, UTF-8.
//
// JSON lines: one object per record keyed by field name. Keys must be unique, so a table
// whose field names repeat is written as a {"fields": [...]} line followed by one
// {"values": [...]} object per record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/FieldCodec.h"
#include "dbf/Table.h"

namespace dbfcat {

enum class Format { Csv, Jsonl };

// How many bytes of a field are looked at at once: eight, as on machines without SSE2; 16
// (SSE2); or the widest the machine offers (64 with AVX-512's byte permutes and compress,
// known at run time, else 16).
enum class Lanes { Eight, Sixteen, Widest };

// Formatted output, built in memory and handed to the writer in pieces. Values are written
// straight into its buffer: room(n) for at most n bytes, then grown() by what was written.
// Room is not filled when it is made, so only the pages written to become memory in use.
class Out {
public:
    void put(std::string_view s) { grown(std::copy(s.begin(), s.end(), room(s.size()))); }
    void put(char c) {
        char* p = room(1);
        *p = c;
        grown(p + 1);
    }
    char* room(size_t n) {
        if (capacity_ - size_ < n)
            grow(n);
        return buf_.get() + size_;
    }
    // Ends what was written into room() at `end`.
    void grown(char* end) { size_ = static_cast<size_t>(end - buf_.get()); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view text() const { return {buf_.get(), size_}; }
    void truncate(size_t size) { size_ = size; }
    // Exchanges the text built so far for that of `other` (an emptied piece to go on with).
    void swap(Out& other) {
        std::swap(buf_, other.buf_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        ++handedOver_;
    }
    // How often the text was exchanged: what was before is no longer here.
    uint64_t handedOver() const { return handedOver_; }

private:
    void grow(size_t n);
    std::unique_ptr<char[]> buf_; // the text, then room
    size_t size_ = 0;
    size_t capacity_ = 0;
    uint64_t handedOver_ = 0;
};

// What formatting needs besides its output, kept by each thread from record to record so
// that its strings are reused.
struct Scratch {
    std::string block;          // a block's records, followed by dbf::kCellPadding bytes
    dbf::Record record;         // the record, copied only for fields that need their decoded value
    std::string text;           // converted text
    dbf::MemoWindow memoWindow; // memo bytes read ahead
};

// Hands the output built so far to the writer when it has grown enough: a value too long to
// hold whole (a memo of gigabytes) calls it as it goes.
using HandOver = std::function<void(Out&)>;

// Reads records `first` to `first + count - 1` into `scratch.block`, with the dbf::kCellPadding
// bytes after them that RecordPrinter::record() may read.
dbf::Status readBlock(const dbf::Table& table, uint32_t first, uint32_t count, Scratch& scratch);

// Writes records, as read by readBlock above, in the chosen format.
class RecordPrinter {
public:
    RecordPrinter(const dbf::Table& table, Format format, bool deleted,
                  Lanes lanes = Lanes::Widest);

    void header(Out& out) const;

    // Writes record `number`, whose bytes are `bytes` (in a block of readBlock), unless it is
    // deleted and deleted records are not asked for. On failure nothing of the record is written,
    // unless a memo longer than a value brings failed midway: then the output stops inside it.
    dbf::Status record(uint32_t number, std::string_view bytes, Scratch& scratch, Out& out,
                       const HandOver& handOver) const;

    // Writes field `field` of the record whose bytes are `bytes` straight from them (a text
    // memo from its stored bytes), as its decoded value would be written; false, with nothing
    // written, when only the decoded value tells (nulls, odd contents, other kinds). The bytes
    // are copied with their slack into `scratch.block`.
    bool putStraight(std::string_view bytes, size_t field, Scratch& scratch, Out& out) const;
    // Writes the decoded value of a field; false when it is a memo longer than a value brings,
    // which only the whole memo read in pieces writes.
    bool putDecoded(const dbf::Value& value, Out& out) const;

private:
    // How a field is written, chosen once for the table: straight from the record's bytes by
    // its kind (a memo only when it has none), else as its decoded value.
    enum class Step : uint8_t { Text, Number, Date, Logical, Memo, Decoded };
    struct FieldPlan;
    // Writes the field's prefix and value at `p` and returns the end, or null when the field
    // takes the decoded way. Chosen once per field for its kind, width and the format, so that
    // the record loop asks nothing of the field.
    using Writer = char* (*)(const RecordPrinter&, const FieldPlan&, const char* record, char* p,
                             Scratch&);
    struct FieldPlan {
        Step step;
        Writer write;
        const dbf::Field* field;
        std::string prefix; // what comes before it: the separator and, in JSON, its key
    };
    // A byte of a page of one byte per character as text of the format: its UTF-8, escaped.
    struct ByteOut {
        char bytes[6];
        uint8_t length;
        uint8_t quotes; // CSV: the text needs quotes
    };
    using ByteTable = std::array<ByteOut, 256>;
    static std::optional<ByteTable> byteTable(const dbf::CodePage& page, Format format);
    // The bytes of a ByteTable whose text is one or two bytes, as two tables for 64-byte
    // permutes: the first byte (0 where a byte's text is longer, or is NUL: those take the
    // 16-byte way) and the second (0 where there is none).
    struct BytePairs {
        alignas(64) std::array<uint8_t, 256> first;
        alignas(64) std::array<uint8_t, 256> second;
    };
    static BytePairs bytePairs(const ByteTable& table);
    Step stepOf(const dbf::Field& field) const;
    void makePlan();
    template <Format F>
    static char* putTableText(std::string_view text, const ByteTable& table, char* p);
    static char* putRun(const char* s, size_t n, uint64_t looked, const ByteTable& table, char* p);
    template <Format F, unsigned Chunks>
    static char* putFieldText16(const char* field, size_t n, const ByteTable& table, char* p);
    Writer writerOf(const FieldPlan& plan) const;
    static char* writeAny(const RecordPrinter& printer, const FieldPlan& plan, const char* record,
                          char* p, Scratch& scratch);
    template <Format F, unsigned Chunks>
    static char* writeShortText(const RecordPrinter& printer, const FieldPlan& plan,
                                const char* record, char* p, Scratch&);
    static char* writeLogical(const RecordPrinter& printer, const FieldPlan& plan,
                              const char* record, char* p, Scratch&);
    static char* putTruth(bool yes, char* p);
    static char* writeDate(const RecordPrinter& printer, const FieldPlan& plan, const char* record,
                           char* p, Scratch& scratch);
    static char* writeNumber(const RecordPrinter& printer, const FieldPlan& plan,
                             const char* record, char* p, Scratch&);
    template <Format F>
    static char* writeMemo(const RecordPrinter& printer, const FieldPlan& plan, const char* record,
                           char* p, Scratch&);
    template <Format F>
    static char* putTableText16(std::string_view text, const ByteTable& table, char* p);
    template <Format F>
    static char* putChunk16(const char* s, size_t n, const ByteTable& table, char* p);
    template <Format F, unsigned Chunks>
    static char* writeShortText64(const RecordPrinter& printer, const FieldPlan& plan,
                                  const char* record, char* p, Scratch&);
    template <Format F> char* putTableText64(std::string_view text, char* p) const;

    // Writes the field at `p` and returns the end, or null when it takes the decoded way.
    char* straight(const FieldPlan& plan, const char* record, char* p, Scratch& scratch) const;
    // A classified cell of an N, D or L field; null when only its decoded value tells.
    char* putShape(const dbf::CellBytes& cell, char* p) const;
    // 16 bytes past the text may be read.
    char* putStoredText(std::string_view text, char* p, Scratch& scratch) const;
    char* putStoredNumber(std::string_view number, char* p) const;
    char* putStoredDate(std::string_view digits, char* p) const;
    static char* putPrefix(std::string_view prefix, char* p);
    char* putNull(char* p) const;
    dbf::Result<bool> putStoredMemo(std::string_view bytes, size_t field, Scratch& scratch,
                                    Out& out) const;
    dbf::Status putField(uint32_t number, std::string_view bytes, size_t field, Scratch& scratch,
                         Out& out, const HandOver& handOver) const;
    dbf::Status putLongMemo(const dbf::Record& record, size_t field, Out& out,
                            const HandOver& handOver) const;

    const dbf::Table& table_;
    const std::vector<dbf::Field>& fields_;
    const dbf::CodePage& page_;
    const Format format_;
    const bool deleted_;
    const bool wide_; // 16 bytes at once
    bool keyed_ = true;
    std::optional<ByteTable> bytes_;             // for pages of one byte per character
    std::unique_ptr<BytePairs> pairs_;           // of bytes_, for 64 bytes at once
    std::array<dbf::CellShape, 256> logicals_{}; // a logical field's shape by its first byte
    std::vector<FieldPlan> plan_;                // of each field
    std::string head_;                           // before the first field
    std::string tail_[2]; // after the last, for a record kept and one deleted
    size_t most_ = 0;     // the most a record's straight fields write
};

} // namespace dbfcat
