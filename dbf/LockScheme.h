// SPDX-License-Identifier: MIT
// Where xBase programs lock: byte ranges beyond the data, by convention, so that other
// programs can still read. The engine takes the ranges of the conventions that the
// programs writing a dialect use, so they respect our locks and we respect theirs.
#pragma once

#include <cstdint>
#include <vector>

#include "Dialect.h"

namespace dbf {

struct ByteRange {
    uint64_t start = 0;
    uint64_t len = 0;
    bool operator==(const ByteRange&) const = default;
};

struct TableGeometry {
    Dialect dialect = Dialect::DBase3;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    bool structuralIndex = false; // header byte 28 says a .cdx/.mdx belongs to the table
};

// Ranges that lock record `number` (1-based) of a table.
std::vector<ByteRange> recordLockRanges(const TableGeometry& table, uint32_t number);
// Ranges that lock the header, taken while a record is appended.
std::vector<ByteRange> headerLockRanges(const TableGeometry& table);
// Range locked in the memo file while blocks are allocated.
ByteRange memoLockRange();

} // namespace dbf
