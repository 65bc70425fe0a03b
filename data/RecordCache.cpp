// SPDX-License-Identifier: MIT
#include "RecordCache.h"

#include "EDatabaseError.h"

namespace data {

const dbf::Record& RecordCache::Get(const dbf::Table& table, uint32_t number) {
    Slot& slot = slots_[number % kSlots];
    if (slot.record.number != number) {
        slot = {};
        auto record = table.read(number);
        if (!record.ok())
            throw EDatabaseError(record.status());
        slot.record = std::move(record).value();
        slot.record.number = number;
    }
    return slot.record;
}

void RecordCache::Fill(const dbf::Table& table, uint32_t first, uint32_t count) {
    const auto held = [this](uint32_t number) {
        return slots_[number % kSlots].record.number == number;
    };
    uint32_t end = first + count;
    while (first < end && held(first))
        ++first;
    while (end > first && held(end - 1))
        --end;
    std::string bytes;
    if (first == end || !table.readBlock(first, end - first, bytes).ok())
        return;
    const size_t length = table.recordLength();
    for (uint32_t number = first; number < end; ++number) {
        if (held(number))
            continue;
        Slot& slot = slots_[number % kSlots];
        slot = {};
        slot.record.number = number;
        slot.record.bytes.assign(bytes, size_t(number - first) * length, length);
    }
}

void RecordCache::Clear() {
    for (Slot& slot : slots_)
        slot = {};
}

} // namespace data
