// SPDX-License-Identifier: MIT
// The frame every change of a B-tree index file (.ntx, .ndx, .mdx, .cdx, .idx) takes: the format's
// index lock taken once, each entry changed on the pages of one batch as the file is now (another
// program may have changed the tree since), and the batch written and flushed once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/File.h"
#include "dbf/index/IndexFile.h"
#include "dbf/index/PageBatch.h"

namespace dbf::index {

class BatchedIndexFile : public IndexFile {
public:
    const std::string& path() const final { return file_->path(); }
    Result<IndexLock> lockForReading() const final {
        return IndexLock::take(*file_, lockByte_, lockWait_, IndexLock::Kind::Shared);
    }
    // All edits under one hold of the index lock, their pages written and flushed together.
    Result<std::unique_ptr<WrittenChange>> write(const std::vector<EntryEdit>& edits) final;
    // A unique tag of known order is searched by one descent of its tree; any other is walked.
    Result<std::optional<uint32_t>> findKey(size_t tag, std::string_view key) const final;

protected:
    // `lockByte`: the byte of the format's index lock scheme; `lockWait`: how long another
    // program's hold of it is waited for.
    BatchedIndexFile(std::unique_ptr<File> file, uint64_t lockByte,
                     std::chrono::milliseconds lockWait = IndexLock::DefaultWait)
        : file_(std::move(file)), lockByte_(lockByte), lockWait_(lockWait) {}

    // Whether the engine can make `edit` on this file: its tag, its key length, the tag's order.
    virtual Status checkEdit(const EntryEdit& edit) const = 0;
    // Makes `edit` on the pages in `batch`, the file's headers included; `batch` holds the
    // edits before it in the same change. Puts nothing when the tree stays as it is.
    virtual Status applyEdit(PageBatch& batch, const EntryEdit& edit) = 0;
    // The record of the entry whose key is exactly `key` in the unique tag `tag`, by one descent
    // (the tag holds one entry that sorts as `key`); nothing when there is none.
    virtual Result<std::optional<uint32_t>> searchUnique(const PageBatch& reader, size_t tag,
                                                         std::string_view key) const = 0;

    std::unique_ptr<File> file_;

private:
    uint64_t lockByte_;
    std::chrono::milliseconds lockWait_;
};

} // namespace dbf::index
