// SPDX-License-Identifier: MIT
#include "BatchedIndexFile.h"

namespace dbf::index {

namespace {
// Holds the index lock from before the first page is read until the change is flushed or put back.
// Members go in reverse order, so the batch is destroyed while the lock is still held.
struct BatchedChange final : WrittenChange {
    BatchedChange(IndexLock held, File& file)
        : lock(std::move(held)), batch(file, PageBatch::Use::Change) {}
    Status flush() override { return batch.flush(); }
    void putBack() override { batch.putBack(); }
    IndexLock lock; // until the change is flushed or put back
    PageBatch batch;
};
} // namespace

Result<std::unique_ptr<WrittenChange>>
BatchedIndexFile::write(const std::vector<EntryEdit>& edits) {
    // Every edit is checked before the lock is taken, so a refused one costs no wait and touches
    // no page.
    for (const EntryEdit& e : edits)
        DBF_TRY(checkEdit(e));
    auto lock = IndexLock::take(*file_, lockByte_, lockWait_);
    if (!lock)
        return lock.status();
    auto change = std::make_unique<BatchedChange>(std::move(*lock), *file_);
    for (const EntryEdit& e : edits)
        DBF_TRY(applyEdit(change->batch, e));
    // An edit that failed above has returned already, so pages are written only when all edits
    // were applied.
    DBF_TRY(change->batch.writePages());
    return std::unique_ptr<WrittenChange>(std::move(change));
}

Result<std::optional<uint32_t>> BatchedIndexFile::findKey(size_t tag, std::string_view key) const {
    // The range test comes first because tags()[tag] is indexed right after it.
    if (tag >= tags().size() || !tags()[tag].unique || !knowsOrder(tag))
        return IndexFile::findKey(tag, key);
    PageBatch reader(*file_);
    return searchUnique(reader, tag, key);
}

} // namespace dbf::index
