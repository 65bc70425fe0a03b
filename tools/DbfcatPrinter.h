// SPDX-License-Identifier: MIT
// dbfcat's formatting of records as CSV (RFC 4180) or JSON lines, UTF-8.
//
// JSON lines: one object per record keyed by field name. Keys must be unique, so a table
// whose field names repeat is written as a {"fields": [...]} line followed by one
// {"values": [...]} object per record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/FieldCodec.h"
#include "dbf/Table.h"

namespace dbfcat {

enum class Format { Csv, Jsonl };

// Formatted output, built in memory and handed to the writer in pieces. Values are written
// straight into its buffer: room(n) for at most n bytes, then grown() by what was written.
class Out {
public:
    void put(std::string_view s) { grown(std::copy(s.begin(), s.end(), room(s.size()))); }
    void put(char c) {
        char* p = room(1);
        *p = c;
        grown(p + 1);
    }
    char* room(size_t n) {
        if (buf_.size() - size_ < n)
            grow(n);
        return buf_.data() + size_;
    }
    // Ends what was written into room() at `end`.
    void grown(char* end) { size_ = static_cast<size_t>(end - buf_.data()); }
    size_t size() const { return size_; }
    std::string_view text() const { return {buf_.data(), size_}; }
    void truncate(size_t size) { size_ = size; }
    // Exchanges the text built so far for `other` (an empty buffer to go on with).
    void swap(std::string& other) {
        buf_.resize(size_);
        buf_.swap(other);
        size_ = buf_.size();
        ++handedOver_;
    }
    // How often the text was exchanged: what was before is no longer here.
    uint64_t handedOver() const { return handedOver_; }

private:
    // Room is filled with zeros when it is made, so its pages are memory in use at once:
    // only a little more than asked for is made each time (the string's capacity grows
    // by doubling all the same).
    void grow(size_t n) { buf_.resize(size_ + n + kMoreRoom); }
    static constexpr size_t kMoreRoom = 4 << 10;
    std::string buf_; // the text, then room
    size_t size_ = 0;
    uint64_t handedOver_ = 0;
};

// What formatting needs besides its output, kept by each thread from record to record so
// that its strings are reused.
struct Scratch {
    std::string block;  // a block's records
    dbf::Record record; // the record, copied only for fields that need their decoded value
    std::string text;   // converted text
};

// Hands the output built so far to the writer when it has grown enough: a value too long to
// hold whole (a memo of gigabytes) calls it as it goes.
using HandOver = std::function<void(Out&)>;

// Writes records, as read by Table::readBlock, in the chosen format.
class RecordPrinter {
public:
    RecordPrinter(const dbf::Table& table, Format format, bool deleted);

    void header(Out& out) const;

    // Writes record `number`, whose bytes are `bytes`, unless it is deleted and deleted
    // records are not asked for. On failure nothing of the record is written, unless a memo
    // longer than a value brings failed midway: then the output stops inside it.
    dbf::Status record(uint32_t number, std::string_view bytes, Scratch& scratch, Out& out,
                       const HandOver& handOver) const;

    // Writes field `field` of the record whose bytes are `bytes` straight from them, as its
    // decoded value would be written; false, with nothing written, when only the decoded
    // value tells (memos, nulls, odd contents, other kinds).
    bool putStraight(std::string_view bytes, size_t field, Scratch& scratch, Out& out) const;
    // Writes the decoded value of a field; false when it is a memo longer than a value brings,
    // which only the whole memo read in pieces writes.
    bool putDecoded(const dbf::Value& value, Out& out) const;

private:
    // How a field is written: straight from the record's bytes as classified, a memo
    // straight when it has none, else as its decoded value.
    enum class Way : uint8_t { Cell, Memo, Decoded };
    static Way wayOf(const dbf::Field& field);
    dbf::Status putField(uint32_t number, std::string_view bytes, size_t field, Scratch& scratch,
                         Out& out, const HandOver& handOver) const;
    void putStoredText(std::string_view text, Scratch& scratch, Out& out) const;
    void putStoredDate(std::string_view digits, Out& out) const;
    dbf::Status putLongMemo(const dbf::Record& record, size_t field, Out& out,
                            const HandOver& handOver) const;

    const dbf::Table& table_;
    const std::vector<dbf::Field>& fields_;
    const dbf::CodePage& page_;
    const Format format_;
    const bool deleted_;
    bool keyed_ = true;
    std::vector<std::string> keys_; // JSON: "NAME": for each field
    std::vector<Way> ways_;         // of each field
};

} // namespace dbfcat
