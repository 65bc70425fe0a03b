// SPDX-License-Identifier: MIT
// The pages the changes of one post make to an index file, written together: in the order
// they were put, then flushed once. When a write or the flush fails, the pages already written get
// their old bytes back and a file that grew is cut back, so the index is as before the change.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbf/File.h"
#include "dbf/index/IndexLock.h"

namespace dbf::index {

class PageBatch {
public:
    // A batch for a change remembers the pages it reads; one that only reads (a walk) does not.
    enum class Use { Read, Change };
    explicit PageBatch(File& file, Use use = Use::Read) : file_(file), use_(use) {}

    // The bytes at `offset`: those put in this batch, else those in the file (read once: under
    // the index lock nobody else changes it). Fails with Corrupt when the file ends before
    // `len` bytes.
    Result<std::string> read(uint64_t offset, size_t len) const;
    // read() into `out`, whose buffer is kept: a walk reads its pages without allocating.
    Status readInto(uint64_t offset, size_t len, std::string& out) const;
    // Replaces the bytes at `offset` when the batch is written.
    void put(uint64_t offset, std::string bytes);
    bool empty() const { return pages_.empty(); }
    // How many puts there were: a change that put nothing left the file as it was.
    size_t puts() const { return puts_; }
    // The file's size once the batch is written: pages put past its end make it grow.
    Result<uint64_t> size() const;

    // Writes every page put, then flushes. On failure the file is put back as it was.
    Status write() {
        DBF_TRY(writePages());
        return flush();
    }
    // write() in two steps, so that the writes of several files go to the disk together:
    // every page put written (the disk told to start on them), then flushed. On failure
    // either puts the file back as it was.
    Status writePages();
    Status flush();
    // After writePages, whether flushed or not: the file as it was before (another file of the
    // same change failed).
    void putBack();

private:
    struct Page {
        uint64_t offset;
        std::string bytes;
    };
    const Page* find(const std::vector<Page>& pages, uint64_t offset, size_t len) const;
    File& file_;
    Use use_;
    std::vector<Page> pages_;
    // The file's bytes as read, by offset and length, to put back on failure: a walk past many
    // equal keys reads many pages.
    mutable std::map<std::pair<uint64_t, size_t>, std::string> read_;
    size_t puts_ = 0;
    // What writePages replaced: the old bytes of the first `written_` pages, the old size.
    std::vector<std::string> old_;
    size_t written_ = 0;
    uint64_t oldSize_ = 0;
};

} // namespace dbf::index
