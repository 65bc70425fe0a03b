// SPDX-License-Identifier: MIT
#include "BatchedIndexFile.h"

namespace dbf::index {

Status BatchedIndexFile::change(const std::vector<EntryEdit>& edits) {
    for (const EntryEdit& e : edits)
        DBF_TRY(checkEdit(e));
    auto lock = IndexLock::take(*file_, lockByte_);
    if (!lock)
        return lock.status();
    PageBatch batch(*file_, PageBatch::Use::Change);
    for (const EntryEdit& e : edits)
        DBF_TRY(applyEdit(batch, e));
    if (batch.empty())
        return {};
    return batch.write();
}

} // namespace dbf::index
