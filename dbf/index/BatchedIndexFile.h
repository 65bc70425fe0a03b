// SPDX-License-Identifier: MIT
// The frame every change of a B-tree index file (.ntx, .ndx, .mdx) takes: the format's index
// lock taken once, each entry changed on the pages of one batch as the file is now (another
// program may have changed the tree since), and the batch written and flushed once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/File.h"
#include "dbf/index/IndexFile.h"
#include "dbf/index/PageBatch.h"

namespace dbf::index {

class BatchedIndexFile : public IndexFile {
public:
    const std::string& path() const final { return file_->path(); }
    Result<IndexLock> lockForReading() const final {
        return IndexLock::take(*file_, lockByte_, IndexLock::DefaultWait, IndexLock::Kind::Shared);
    }
    // All edits under one hold of the index lock, their pages written and flushed together.
    Result<std::unique_ptr<WrittenChange>> write(const std::vector<EntryEdit>& edits) final;

protected:
    // `lockByte`: the byte of the format's index lock scheme.
    BatchedIndexFile(std::unique_ptr<File> file, uint64_t lockByte)
        : file_(std::move(file)), lockByte_(lockByte) {}

    // Whether the engine can make `edit` on this file: its tag, its key length, the tag's order.
    virtual Status checkEdit(const EntryEdit& edit) const = 0;
    // Makes `edit` on the pages in `batch`, the file's headers included; `batch` holds the
    // edits before it in the same change. Puts nothing when the tree stays as it is.
    virtual Status applyEdit(PageBatch& batch, const EntryEdit& edit) = 0;

    std::unique_ptr<File> file_;

private:
    uint64_t lockByte_;
};

} // namespace dbf::index
