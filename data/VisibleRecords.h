// SPDX-License-Identifier: MIT
// Positions among the visible (not deleted) records of a table, mapped to record numbers.
//
// Deletion flags are learnt lazily, one block of records at a time, only where a position
// or a move needs them: a table of millions of records opens, jumps to its middle or its
// end after reading a block or two. Blocks not read yet count as wholly visible, so
// positions beyond them and the count are estimates (the count an upper bound) until those
// blocks are read; reading one can only lower the positions after it, and the count with
// them. At any moment a position names exactly one record, the same for every caller.
// Memory: a few bytes per block plus the numbers of the deleted records found.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dbf/Status.h"

namespace data {

class VisibleRecords {
public:
    // Returns the flags of `count` records from `first` on, one byte each ('*' = deleted).
    using FlagReader = std::function<dbf::Result<std::string>(uint32_t first, uint32_t count)>;

    // Every function that reads flags throws EDatabaseError when they cannot be read. The
    // first screen of a table costs a block: small, so an open reads a few dozen KB of
    // records, not a few hundred.
    VisibleRecords(FlagReader reader, uint32_t physicalCount, uint32_t blockSize = 512);

    // Forgets every flag learnt (another program may have changed them).
    void Reset(uint32_t physicalCount);

    uint32_t PhysicalCount() const { return physical_; }
    // Visible records: exact once Exact(), else an upper bound.
    int64_t Count() const { return int64_t(physical_) - deletedCount_; }
    bool Exact() const { return scannedBlocks_ == blockCount(); }

    // Record number at `position` (1-based), or 0 when the position lies beyond Count().
    // Reads the flags of the block it lands in.
    uint32_t RecordAt(int64_t position);
    // Position of record `number`, or 0 when it is deleted or beyond the table.
    int64_t PositionOf(uint32_t number);
    // The first and last visible records, or 0 when there are none.
    uint32_t First() { return RecordAt(1); }
    uint32_t Last();
    // The visible record `distance` visible records after visible record `from` (before it,
    // when negative), stopping at the first or last one. Reads every flag in between, so
    // the distance is exact.
    uint32_t Step(uint32_t from, int64_t distance);
    // Record `number` if visible, else the next visible one, else the last (0: none).
    uint32_t Nearest(uint32_t number);

    // Reads blocks not read yet, in file order, until `budget` has passed, and at least one
    // block, so that every call progresses. True while blocks remain unread.
    bool ScanFor(std::chrono::steady_clock::duration budget);

    // This program deleted record `number`.
    void MarkDeleted(uint32_t number);
    // Records were appended (by this program or, as an append shows, by others).
    void Grow(uint32_t physicalCount);

private:
    uint32_t blockCount() const { return uint32_t((uint64_t(physical_) + block_ - 1) / block_); }
    uint32_t BlockOf(uint32_t number) const { return (number - 1) / block_; }
    uint32_t BlockStart(uint32_t b) const { return b * block_ + 1; }
    uint32_t BlockSize(uint32_t b) const;
    // Whole blocks in `records` records, at least one.
    uint32_t BlocksOf(uint32_t records) const { return std::max(1u, records / block_); }
    // The record at `position` as far as the flags read so far tell; reads nothing.
    uint32_t Candidate(int64_t position) const;
    // Visible records (as known) before record `number`.
    int64_t VisibleBefore(uint32_t number) const;
    bool KnownDeleted(uint32_t number) const;
    // Reads the flags of every block not read yet from the one of `first` to the one of
    // `last`; false when there was none.
    bool Scan(uint32_t first, uint32_t last);
    void ScanRun(uint32_t firstBlock, uint32_t lastBlock);
    void Rebuild(); // sizes the blocks for physical_ and recomputes the visible sums

    // Visible records per block, as a Fenwick tree: prefix sums in logarithmic time.
    void AddVisible(uint32_t b, int64_t delta);
    int64_t VisibleInBlocksBefore(uint32_t b) const;
    // The block holding the visible record at `position` (1 <= position <= Count()).
    uint32_t BlockOfPosition(int64_t position) const;

    FlagReader reader_;
    uint32_t block_;
    uint32_t physical_ = 0;
    std::vector<bool> scanned_;                         // per block
    std::vector<int64_t> tree_;                         // Fenwick tree over blocks
    std::map<uint32_t, std::vector<uint32_t>> deleted_; // block -> its deleted records, ascending
    uint32_t scannedBlocks_ = 0;
    uint32_t firstUnscanned_ = 0; // every block before it is read
    int64_t deletedCount_ = 0;
};

} // namespace data
