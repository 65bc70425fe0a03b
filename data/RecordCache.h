// A small, fixed number of recently read records, so a grid that paints the same rows
// again and again does not read them again. Direct-mapped by record number: neighbouring
// rows never push each other out, and the memory is bounded whatever the table's size.
#pragma once

#include <array>
#include <cstdint>

#include "dbf/Table.h"

namespace data {

class RecordCache {
public:
    // The record, read through the engine when it is not held; throws EDatabaseError when
    // the read fails. The reference is valid until the next call.
    const dbf::Record& Get(const dbf::Table& table, uint32_t number);
    void Clear();

private:
    static constexpr size_t kSlots = 256;
    std::array<dbf::Record, kSlots> slots_; // number 0: empty slot
};

} // namespace data
