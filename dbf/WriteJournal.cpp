// SPDX-License-Identifier: MIT
#include "WriteJournal.h"

namespace dbf {

Status WriteJournal::write(uint64_t offset, std::string_view data) {
    if (!sizeKnown_) {
        auto size = file_.size();
        if (!size)
            return size.status();
        originalSize_ = *size;
        sizeKnown_ = true;
    }
    Kept kept{offset, std::string()};
    // Nothing to keep past the original end: the length put back drops it.
    if (offset < originalSize_) {
        kept.bytes.resize(std::min<uint64_t>(data.size(), originalSize_ - offset));
        auto n = file_.readAt(offset, kept.bytes.data(), kept.bytes.size());
        if (!n)
            return n.status();
        kept.bytes.resize(*n);
        // Bytes the disk holds already (the date of a second edit on one day) are not
        // written: each block written is one more for the flush to wait for.
        if (kept.bytes == data)
            return {};
    }
    kept_.push_back(std::move(kept));
    return file_.writeAt(offset, data.data(), data.size());
}

Status WriteJournal::sync() {
    return file_.sync();
}

Status WriteJournal::commit() {
    Status s = file_.sync();
    if (!s.ok())
        rollBack();
    kept_.clear();
    sizeKnown_ = false;
    return s;
}

void WriteJournal::rollBack() {
    if (kept_.empty())
        return;
    // Where writes overlap, the bytes kept first are the oldest and must land last.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
        (void)file_.writeAt(it->offset, it->bytes.data(), it->bytes.size());
    auto size = file_.size();
    if (!size || *size != originalSize_)
        (void)file_.truncate(originalSize_);
    (void)file_.sync();
    kept_.clear();
    sizeKnown_ = false;
}

} // namespace dbf
