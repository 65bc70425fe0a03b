// SPDX-License-Identifier: MIT
// The one order in which the engine changes a file: keep what a write covers, write, flush;
// when any step fails, put the kept bytes and the file's length back. Every write path of
// tables, memo files and indexes goes through it, so a failed action leaves no trace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "File.h"
#include "Status.h"

namespace dbf {

class WriteJournal {
public:
    explicit WriteJournal(File& file) : file_(file) {}
    // A journal not committed puts everything back (an early return of its action).
    ~WriteJournal() { rollBack(); }
    WriteJournal(const WriteJournal&) = delete;
    WriteJournal& operator=(const WriteJournal&) = delete;

    // Keeps the bytes at [offset, offset + data.size()) as they are on the disk now, and the
    // file's length before the first write, then writes `data` there, unless they are there.
    Status write(uint64_t offset, std::string_view data);
    // Flushes what was written so far; success means it is on the disk.
    Status sync();
    // Flushes and keeps the writes: nothing is put back any more. On failure the writes are
    // put back (as rollBack) and the flush's error returned.
    Status commit();
    // Puts back the kept bytes, newest first, and the file's length, then flushes. Best
    // effort: the action has failed already, and its error is what the caller reports.
    void rollBack();

private:
    struct Kept {
        uint64_t offset;
        std::string bytes; // what was there; shorter than the write where the file ended
    };
    File& file_;
    std::vector<Kept> kept_;
    uint64_t originalSize_ = 0;
    bool sizeKnown_ = false;
};

} // namespace dbf
