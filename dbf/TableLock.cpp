// SPDX-License-Identifier: MIT
// Record and header locks in the table's xBase locking convention, nested per table.
#include "Table.h"

#include "TableImpl.h"

namespace dbf {

// Takes and gives back byte-range locks on the table file, for one record or, as number 0, for the
// header. Table::lock counts the holders of each number in lockDepth and hands out a TableLock,
// whose release comes back through releaseLock. Only the first holder locks the file and only the
// last one unlocks it: two locks on record 5 bring its depth to 2, and the ranges stay held until
// both are released.
Status Table::Impl::lockRanges(const std::vector<ByteRange>& ranges,
                               const std::string& lockedDetail) {
    for (size_t i = 0; i < ranges.size(); ++i) {
        Status s = file->lock(ranges[i].start, ranges[i].len);
        if (!s.ok()) {
            // All or nothing: if range 2 fails, ranges 0 and 1 are given back.
            for (size_t j = 0; j < i; ++j)
                file->unlock(ranges[j].start, ranges[j].len);
            if (s.kind() == ErrorKind::Locked)
                return Status::error(ErrorKind::Locked, code::Locked, path, lockedDetail);
            return s;
        }
    }
    return {};
}

Status Table::Impl::lockRanges(uint32_t number) {
    if (number == 0)
        return lockRanges(headerLockRanges(geometry), msg::headerLocked());
    return lockRanges(recordLockRanges(geometry, number), msg::recordLocked(number));
}

void Table::Impl::unlockRanges(const std::vector<ByteRange>& ranges) {
    for (const auto& r : ranges)
        file->unlock(r.start, r.len);
}

void Table::Impl::unlockRanges(uint32_t number) {
    // The ranges are computed again, not remembered, so geometry must still give those that were
    // locked.
    unlockRanges(number == 0 ? headerLockRanges(geometry) : recordLockRanges(geometry, number));
}

Result<TableLock> Table::lock(uint32_t number) {
    Impl& t = *impl_;
    if (!canModify())
        return Status::error(ErrorKind::ReadOnly, code::ReadOnlyTable, t.path,
                             msg::readOnlyTable(t.readOnlyReason));
    if (number > t.count)
        return corrupt(code::BadRecord, t.path, msg::recordOutOfRange(number, t.count));
    // Byte-range locks do not nest: the ranges are taken once and released with the last
    // lock of this table on them.
    int& depth = t.lockDepth[number];
    if (depth == 0)
        DBF_TRY(t.lockRanges(number));
    // Counted only once the ranges are held; after a failure the depth stays 0 and the next call
    // tries the file again.
    ++depth;
    return TableLock(t.self, number);
}

void Table::releaseLock(uint32_t number) {
    auto it = impl_->lockDepth.find(number);
    if (it == impl_->lockDepth.end())
        return;
    if (--it->second == 0) {
        impl_->unlockRanges(number);
        impl_->lockDepth.erase(it);
    }
}

TableLock::TableLock(TableLock&& other) noexcept
    : table_(std::move(other.table_)), number_(other.number_) {}

TableLock& TableLock::operator=(TableLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far must go back first, or its count would never drop.
        release();
        table_ = std::move(other.table_);
        number_ = other.number_;
    }
    return *this;
}

TableLock::~TableLock() {
    release();
}

void TableLock::release() {
    // Emptying table_ first makes a repeated release do nothing.
    auto table = std::move(table_);
    if (table && *table)
        (*table)->releaseLock(number_);
}

} // namespace dbf
