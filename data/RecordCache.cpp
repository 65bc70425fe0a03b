#include "RecordCache.h"

#include "EDatabaseError.h"

namespace data {

const dbf::Record& RecordCache::Get(const dbf::Table& table, uint32_t number) {
    dbf::Record& slot = slots_[number % kSlots];
    if (slot.number != number) {
        auto record = table.read(number);
        if (!record.ok()) {
            slot = {};
            throw EDatabaseError(record.status());
        }
        slot = std::move(record).value();
        slot.number = number;
    }
    return slot;
}

void RecordCache::Clear() {
    for (dbf::Record& slot : slots_)
        slot = {};
}

} // namespace data
