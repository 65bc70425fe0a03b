// Positions among the visible (not deleted) records of a table, mapped to record numbers.
// Deletion flags are learnt lazily, from the start of the table on, in growing slices, as
// far as the positions asked for need; memory grows with the deleted records found, not
// with the table. Until the whole table is scanned the count is an upper bound: the
// records not yet scanned are counted as visible.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbf/Status.h"

namespace data {

class VisibleRecords {
public:
    // Returns the flags of `count` records from `first` on, one byte each ('*' = deleted).
    using FlagReader = std::function<dbf::Result<std::string>(uint32_t first, uint32_t count)>;

    VisibleRecords(FlagReader reader, uint32_t physicalCount);

    // Forgets every flag learnt (another program may have changed them).
    void Reset(uint32_t physicalCount);

    uint32_t PhysicalCount() const { return physical_; }
    // Visible records: exact once Exact(), else an upper bound.
    int64_t Count() const { return int64_t(physical_) - int64_t(deleted_.size()); }
    bool Exact() const { return scanned_ == physical_; }

    // Record number of the visible record at `position` (1-based), or 0 when there are
    // fewer visible records. Throws EDatabaseError when the flags cannot be read.
    uint32_t RecordAt(int64_t position);
    // Position of record `number`, or 0 when it is deleted or beyond the table.
    int64_t PositionOf(uint32_t number);
    // Reads the flags up to the end, so Count() is exact.
    void ScanAll();

    // This program deleted record `number`.
    void MarkDeleted(uint32_t number);
    // Records were appended (by this program or, as an append shows, by others).
    void Grow(uint32_t physicalCount);

private:
    // Scans one more slice; false when nothing is left.
    bool ScanSlice();
    // Visible records among the scanned ones.
    int64_t ScannedVisible() const { return int64_t(scanned_) - int64_t(deleted_.size()); }

    FlagReader reader_;
    uint32_t physical_ = 0;
    uint32_t scanned_ = 0;          // flags of records 1..scanned_ are known
    std::vector<uint32_t> deleted_; // deleted record numbers among them, ascending
};

} // namespace data
