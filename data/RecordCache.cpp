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

void RecordCache::Clear() {
    for (Slot& slot : slots_)
        slot = {};
}

} // namespace data
