#include "VisibleRecords.h"

#include <algorithm>

#include "EDatabaseError.h"

namespace data {

namespace {
// The first slice is small so a table opens at once; later slices grow with what was
// scanned, so walking a large table costs few, large reads.
constexpr uint32_t kFirstSlice = 4096;
constexpr uint32_t kLargestSlice = 1u << 20;
} // namespace

VisibleRecords::VisibleRecords(FlagReader reader, uint32_t physicalCount)
    : reader_(std::move(reader)), physical_(physicalCount) {}

void VisibleRecords::Reset(uint32_t physicalCount) {
    physical_ = physicalCount;
    scanned_ = 0;
    deleted_.clear();
}

bool VisibleRecords::ScanSlice() {
    if (scanned_ >= physical_)
        return false;
    const uint32_t slice = std::clamp(scanned_, kFirstSlice, kLargestSlice);
    const uint32_t count = std::min(slice, physical_ - scanned_);
    auto flags = reader_(scanned_ + 1, count);
    if (!flags.ok())
        throw EDatabaseError(flags.status());
    if (flags->size() != count)
        throw EDatabaseError("Die Löschmarken der Datensätze " + std::to_string(scanned_ + 1) +
                             " bis " + std::to_string(scanned_ + count) +
                             " konnten nicht gelesen werden");
    for (uint32_t i = 0; i < count; ++i)
        if ((*flags)[i] == '*')
            deleted_.push_back(scanned_ + 1 + i);
    scanned_ += count;
    return true;
}

uint32_t VisibleRecords::RecordAt(int64_t position) {
    if (position < 1)
        return 0;
    while (ScannedVisible() < position && ScanSlice()) {
    }
    if (ScannedVisible() < position)
        return 0;
    // Before deleted_[i] lie deleted_[i] - 1 - i visible records, a value that never
    // falls as i grows: the deleted records before the wanted one are those with
    // deleted_[i] - i <= position.
    size_t low = 0, high = deleted_.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (int64_t(deleted_[mid]) - int64_t(mid) <= position)
            low = mid + 1;
        else
            high = mid;
    }
    return uint32_t(position + int64_t(low));
}

int64_t VisibleRecords::PositionOf(uint32_t number) {
    if (number < 1 || number > physical_)
        return 0;
    while (scanned_ < number && ScanSlice()) {
    }
    auto it = std::lower_bound(deleted_.begin(), deleted_.end(), number);
    if (it != deleted_.end() && *it == number)
        return 0;
    return int64_t(number) - (it - deleted_.begin());
}

void VisibleRecords::ScanAll() {
    while (ScanSlice()) {
    }
}

void VisibleRecords::MarkDeleted(uint32_t number) {
    // A record not scanned yet shows its mark when it is.
    if (number < 1 || number > scanned_)
        return;
    auto it = std::lower_bound(deleted_.begin(), deleted_.end(), number);
    if (it == deleted_.end() || *it != number)
        deleted_.insert(it, number);
}

void VisibleRecords::Grow(uint32_t physicalCount) {
    physical_ = std::max(physical_, physicalCount);
}

} // namespace data
