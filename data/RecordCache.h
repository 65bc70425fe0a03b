// SPDX-License-Identifier: MIT
// A small, fixed number of recently read records, so a grid that paints the same rows
// again and again does not read them again. Direct-mapped by record number: neighbouring
// rows never push each other out, and the memory is bounded whatever the table's size.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "dbf/Table.h"

namespace data {

class RecordCache {
public:
    // The record, read through the engine when it is not held; throws EDatabaseError when
    // the read fails. The reference is valid until the next call.
    const dbf::Record& Get(const dbf::Table& table, uint32_t number);
    // A text of field `field` of the record, made by `make(record)` the first time and kept
    // with the record (a memo's cell text, whose memo block is not read again on every
    // repaint). Throws as Get, or what `make` throws.
    template <class Make>
    const std::string& Text(const dbf::Table& table, uint32_t number, int field, Make make) {
        const dbf::Record& record = Get(table, number);
        std::map<int, std::string>& texts = slots_[number % kSlots].texts;
        if (const auto kept = texts.find(field); kept != texts.end())
            return kept->second;
        return texts.emplace(field, make(record)).first->second;
    }
    // Reads those of records `first` .. `first + count - 1` not held with one read and keeps
    // them; when the read fails, each record's own read reports why.
    void Fill(const dbf::Table& table, uint32_t first, uint32_t count);
    // At most this many records are kept at once.
    static constexpr size_t kSlots = 256;
    void Clear();

private:
    struct Slot {
        dbf::Record record; // number 0: empty slot
        std::map<int, std::string> texts;
    };
    std::array<Slot, kSlots> slots_;
};

} // namespace data
