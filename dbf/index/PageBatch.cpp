// SPDX-License-Identifier: MIT
#include "PageBatch.h"

#include <algorithm>

#include "dbf/ErrorCodes.h"
#include "dbf/Messages.h"

namespace dbf::index {

// Holds index pages in memory until they are written together, and undoes the write if it fails.
// Reads look first at the pages put, then at those already read, then at the file. writePages
// saves the old bytes, writes the pages in put order and starts the sync; flush must follow to
// wait for it. Either one calls putBack on a failed write or sync. A page matches only when both
// offset and length agree.
const PageBatch::Page* PageBatch::find(const std::vector<Page>& pages, uint64_t offset,
                                       size_t len) const {
    for (const Page& p : pages)
        if (p.offset == offset && p.bytes.size() == len)
            return &p;
    return nullptr;
}

Result<std::string> PageBatch::read(uint64_t offset, size_t len) const {
    std::string bytes;
    DBF_TRY(readInto(offset, len, bytes));
    return bytes;
}

Status PageBatch::readInto(uint64_t offset, size_t len, std::string& out) const {
    if (const Page* p = find(pages_, offset, len)) {
        out = p->bytes;
        return {};
    }
    if (auto known = read_.find({offset, len}); known != read_.end()) {
        out = known->second;
        return {};
    }
    out.resize(len);
    auto got = file_.readAt(offset, out.data(), len);
    if (!got)
        return got.status();
    if (*got != len)
        return Status::error(ErrorKind::Corrupt, code::BadIndex, file_.path(),
                             msg::indexPageBeyondFile(offset));
    // Kept so that writePages can take the old bytes from here instead of reading the file again.
    if (use_ == Use::Change)
        read_.emplace(std::pair(offset, len), out);
    return {};
}

void PageBatch::put(uint64_t offset, std::string bytes) {
    ++puts_;
    // A page put again moves to the end: what is put last (a header) is written last.
    auto it = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) {
        return p.offset == offset && p.bytes.size() == bytes.size();
    });
    if (it != pages_.end())
        pages_.erase(it);
    pages_.push_back({offset, std::move(bytes)});
}

Result<uint64_t> PageBatch::size() const {
    auto size = file_.size();
    if (!size)
        return size.status();
    // Pages not yet written count too: with a file of 2048 bytes and a 1024-byte page put at 2048,
    // the size is 3072.
    uint64_t end = *size;
    for (const Page& p : pages_)
        end = std::max<uint64_t>(end, p.offset + p.bytes.size());
    return end;
}

Status PageBatch::writePages() {
    if (pages_.empty())
        return {};
    auto size = file_.size();
    if (!size)
        return size.status();
    oldSize_ = *size;
    old_.clear();
    written_ = 0;
    // All old bytes are gathered before the first write, so a failed read leaves the file
    // untouched. old_[i] belongs to pages_[i], so pages_ must not change until flush is done.
    for (const Page& p : pages_) {
        if (auto known = read_.find({p.offset, p.bytes.size()}); known != read_.end()) {
            old_.push_back(known->second);
            continue;
        }
        std::string bytes(p.bytes.size(), '\0');
        auto got = file_.readAt(p.offset, bytes.data(), bytes.size());
        if (!got)
            return got.status();
        // A page wholly past the old end leaves an empty entry, which putBack skips because
        // truncating to oldSize_ removes that page.
        bytes.resize(*got);
        old_.push_back(std::move(bytes));
    }
    for (const Page& p : pages_) {
        ++written_; // a write that fails may have landed in part: it is put back too
        Status s = file_.writeAt(p.offset, p.bytes.data(), p.bytes.size());
        if (!s.ok()) {
            putBack();
            return s;
        }
    }
    file_.startSync();
    return {};
}

Status PageBatch::flush() {
    if (pages_.empty())
        return {};
    Status s = file_.sync();
    if (!s.ok())
        putBack();
    return s;
}

void PageBatch::putBack() {
    // Best effort: what cannot be put back is reported by the failure that led here.
    for (size_t i = written_; i-- > 0;)
        if (!old_[i].empty())
            (void)file_.writeAt(pages_[i].offset, old_[i].data(), old_[i].size());
    if (written_ > 0) {
        (void)file_.truncate(oldSize_);
        (void)file_.sync();
    }
    // A second call then has nothing to undo.
    written_ = 0;
}

} // namespace dbf::index
