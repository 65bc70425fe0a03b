// SPDX-License-Identifier: MIT
#include "VisibleRecords.h"

#include <algorithm>

#include "EDatabaseError.h"
#include "Messages.h"
#include "dbf/Format.h"

namespace data {

namespace {
// At most the flags of this many records are read with one call, so a long walk costs few,
// large reads and no flag string grows beyond about a megabyte.
constexpr uint32_t kRecordsPerRead = 1 << 20;
// Idle learning reads the flags of about this many records at a time, between looks at
// the clock.
constexpr uint32_t kRecordsPerIdleRead = 4096;
} // namespace

VisibleRecords::VisibleRecords(FlagReader reader, uint32_t physicalCount, uint32_t blockSize)
    : reader_(std::move(reader)), block_(std::max(1u, blockSize)) {
    Reset(physicalCount);
}

void VisibleRecords::Reset(uint32_t physicalCount) {
    physical_ = physicalCount;
    scanned_.assign(blockCount(), false);
    deleted_.clear();
    scannedBlocks_ = 0;
    firstUnscanned_ = 0;
    deletedCount_ = 0;
    Rebuild();
}

uint32_t VisibleRecords::BlockSize(uint32_t b) const {
    return std::min(block_, physical_ - b * block_);
}

void VisibleRecords::Rebuild() {
    const uint32_t blocks = blockCount();
    tree_.assign(blocks, 0);
    for (uint32_t b = 0; b < blocks; ++b) {
        const auto it = deleted_.find(b);
        tree_[b] += int64_t(BlockSize(b)) - (it == deleted_.end() ? 0 : int64_t(it->second.size()));
        const uint32_t parent = b | (b + 1);
        if (parent < blocks)
            tree_[parent] += tree_[b];
    }
}

void VisibleRecords::AddVisible(uint32_t b, int64_t delta) {
    for (; b < tree_.size(); b |= b + 1)
        tree_[b] += delta;
}

int64_t VisibleRecords::VisibleInBlocksBefore(uint32_t b) const {
    int64_t sum = 0;
    for (int64_t i = int64_t(b) - 1; i >= 0; i = (i & (i + 1)) - 1)
        sum += tree_[size_t(i)];
    return sum;
}

uint32_t VisibleRecords::BlockOfPosition(int64_t position) const {
    uint32_t low = 0, high = blockCount() - 1;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (VisibleInBlocksBefore(mid + 1) >= position)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

uint32_t VisibleRecords::Candidate(int64_t position) const {
    if (position < 1 || position > Count())
        return 0;
    const uint32_t b = BlockOfPosition(position);
    const int64_t within = position - VisibleInBlocksBefore(b); // among the block's visible
    const uint32_t start = BlockStart(b);
    const auto it = deleted_.find(b);
    if (it == deleted_.end())
        return uint32_t(start - 1 + within);
    // Before the j-th deleted record of the block lie (its offset - j) visible ones, a
    // value that never falls as j grows: those with value < within come before the record.
    const std::vector<uint32_t>& d = it->second;
    size_t low = 0, high = d.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (int64_t(d[mid] - start) - int64_t(mid) < within)
            low = mid + 1;
        else
            high = mid;
    }
    return uint32_t(start - 1 + within + int64_t(low));
}

int64_t VisibleRecords::VisibleBefore(uint32_t number) const {
    const uint32_t b = BlockOf(number);
    int64_t before = VisibleInBlocksBefore(b) + (number - BlockStart(b));
    if (const auto it = deleted_.find(b); it != deleted_.end())
        before -=
            std::lower_bound(it->second.begin(), it->second.end(), number) - it->second.begin();
    return before;
}

bool VisibleRecords::KnownDeleted(uint32_t number) const {
    const auto it = deleted_.find(BlockOf(number));
    return it != deleted_.end() && std::binary_search(it->second.begin(), it->second.end(), number);
}

void VisibleRecords::ScanRun(uint32_t firstBlock, uint32_t lastBlock) {
    const uint32_t first = BlockStart(firstBlock);
    const uint32_t count = BlockStart(lastBlock) + BlockSize(lastBlock) - first;
    auto flags = reader_(first, count);
    if (!flags.ok())
        throw EDatabaseError(flags.status());
    if (flags->size() != count)
        throw EDatabaseError(msg::DeletionFlagsUnreadable(first, first + count - 1));
    for (uint32_t b = firstBlock; b <= lastBlock; ++b) {
        std::vector<uint32_t> found;
        for (uint32_t n = BlockStart(b); n < BlockStart(b) + BlockSize(b); ++n)
            if ((*flags)[n - first] == dbf::format::DeletedFlag)
                found.push_back(n);
        deletedCount_ += int64_t(found.size());
        AddVisible(b, -int64_t(found.size()));
        if (!found.empty())
            deleted_[b] = std::move(found);
        scanned_[b] = true;
        ++scannedBlocks_;
    }
}

bool VisibleRecords::Scan(uint32_t first, uint32_t last) {
    bool read = false;
    const uint32_t end = BlockOf(last);
    for (uint32_t b = BlockOf(first); b <= end; ++b) {
        if (scanned_[b])
            continue;
        uint32_t runEnd = b;
        while (runEnd < end && !scanned_[runEnd + 1] && runEnd - b + 1 < BlocksOf(kRecordsPerRead))
            ++runEnd;
        ScanRun(b, runEnd);
        read = true;
        b = runEnd;
    }
    return read;
}

bool VisibleRecords::ScanFor(std::chrono::steady_clock::duration budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!Exact()) {
        while (scanned_[firstUnscanned_])
            ++firstUnscanned_;
        uint32_t runEnd = firstUnscanned_;
        while (runEnd + 1 < blockCount() && !scanned_[runEnd + 1] &&
               runEnd - firstUnscanned_ + 1 < BlocksOf(kRecordsPerIdleRead))
            ++runEnd;
        ScanRun(firstUnscanned_, runEnd);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return !Exact();
}

uint32_t VisibleRecords::RecordAt(int64_t position) {
    for (;;) {
        const uint32_t r = Candidate(position);
        if (r == 0 || scanned_[BlockOf(r)])
            return r;
        Scan(r, r);
    }
}

int64_t VisibleRecords::PositionOf(uint32_t number) {
    if (number < 1 || number > physical_)
        return 0;
    Scan(number, number);
    return KnownDeleted(number) ? 0 : VisibleBefore(number) + 1;
}

uint32_t VisibleRecords::Last() {
    for (;;) {
        const uint32_t r = Candidate(Count());
        if (r == 0 || scanned_[BlockOf(r)])
            return r; // every record after it is known to be deleted
        Scan(r, r);
    }
}

uint32_t VisibleRecords::Step(uint32_t from, int64_t distance) {
    for (;;) {
        if (Count() == 0)
            return 0;
        Scan(from, from);
        const int64_t wanted = VisibleBefore(from) + 1 + distance;
        const uint32_t r = Candidate(std::clamp<int64_t>(wanted, 1, Count()));
        // The flags between the two must all be known for the distance to be exact, and
        // up to the end of the table where the move stops there.
        const uint32_t low = wanted < 1 ? 1 : std::min(from, r);
        const uint32_t high = wanted > Count() ? physical_ : std::max(from, r);
        if (!Scan(low, high))
            return r;
    }
}

uint32_t VisibleRecords::Nearest(uint32_t number) {
    if (number < 1 || number > physical_)
        return Last();
    Scan(number, number);
    if (!KnownDeleted(number))
        return number;
    const uint32_t after = RecordAt(VisibleBefore(number) + 1);
    return after ? after : Last();
}

void VisibleRecords::MarkDeleted(uint32_t number) {
    // A record not read yet shows its mark when it is.
    if (number < 1 || number > physical_ || !scanned_[BlockOf(number)])
        return;
    std::vector<uint32_t>& d = deleted_[BlockOf(number)];
    const auto it = std::lower_bound(d.begin(), d.end(), number);
    if (it != d.end() && *it == number)
        return;
    d.insert(it, number);
    ++deletedCount_;
    AddVisible(BlockOf(number), -1);
}

void VisibleRecords::Grow(uint32_t physicalCount) {
    if (physicalCount <= physical_)
        return;
    // A last block read while it was short is read again: the new records fill it up.
    const uint32_t last = blockCount() - 1;
    if (physical_ % block_ != 0 && scanned_[last]) {
        if (const auto it = deleted_.find(last); it != deleted_.end()) {
            deletedCount_ -= int64_t(it->second.size());
            deleted_.erase(it);
        }
        scanned_[last] = false;
        --scannedBlocks_;
        firstUnscanned_ = std::min(firstUnscanned_, last);
    }
    physical_ = physicalCount;
    scanned_.resize(blockCount(), false);
    Rebuild();
}

} // namespace data
