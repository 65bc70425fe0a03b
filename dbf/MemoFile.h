// SPDX-License-Identifier: MIT
// A memo file (.dbt in the dBASE III and dBASE IV layouts, .fpt): blocks of text or bytes
// that records point at by block number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "File.h"
#include "Status.h"

namespace dbf {

enum class MemoLayout { DBase3, DBase4, FoxPro };

enum class MemoType : uint32_t { Binary = 0, Text = 1, Object = 2 }; // FoxPro block types

// The bytes of a memo file read ahead, for a scan that reads memo after memo in file order
// (one for each thread): one read brings the first blocks of many short memos, where a read
// of each memo cost more in the kernel than all the rest of the scan.
class MemoWindow {
public:
    MemoWindow() = default;
    // How many bytes past a memo it hands out may be read, for scans that look at many at once.
    static constexpr size_t kReadablePast = 16;

private:
    friend class MemoFile;
    static constexpr size_t kBytes = size_t{64} << 10;
    std::unique_ptr<char[]> bytes_;
    const void* file_ = nullptr; // whose bytes it holds
    uint64_t start_ = 0;         // their offset in the file
    size_t held_ = 0;
    std::string memo_; // a memo the window does not hold whole, reused from memo to memo
};

class MemoFile {
public:
    // Reads the memo header. `layout` is what the table's version byte suggests; the
    // blocks themselves decide between the two .dbt layouts.
    static Result<std::unique_ptr<MemoFile>> open(std::unique_ptr<File> file, MemoLayout layout);

    MemoLayout layout() const;
    uint32_t blockSize() const;
    File& file();

    // The bytes of the memo starting at `block`, never reading past the end of the file
    // nor more than `limit` bytes; `longer`, when given, tells whether the memo goes on past
    // the limit (a dBASE III memo without its end marker goes on to the end of the file).
    // Fails with Corrupt for a block past the end.
    static constexpr uint64_t NoLimit = UINT64_MAX;
    Result<std::string> read(uint32_t block, uint64_t limit = NoLimit,
                             bool* longer = nullptr) const;
    // As read(), the first bytes served by `window` when it holds them and read ahead into it
    // when it does not; the bytes are seen where they lie in the window when it holds the whole
    // memo, else in a buffer of the window: valid until its next use, with
    // MemoWindow::kReadablePast bytes after them that may be read.
    Result<std::string_view> view(uint32_t block, uint64_t limit, bool& longer,
                                  MemoWindow& window) const;

    // The whole memo at `block`, as read() brings it without a limit, handed to `sink` in
    // order in pieces of at most `piece` bytes; no more than about one piece is held at a
    // time, whatever the memo's length. Fails as read() does, or with the sink's failure,
    // which ends the reading.
    using Sink = std::function<Status(std::string_view)>;
    Status readPieces(uint32_t block, size_t piece, const Sink& sink) const;

    // Writes `data` into newly allocated blocks at the end of the file in the file's own
    // layout, updates the next-free pointer and flushes, all under the memo file's lock
    // (waiting up to about 200 ms while another program holds it). Returns the first block.
    // On failure the file is as it was.
    Result<uint32_t> append(std::string_view data, MemoType type);

private:
    struct Impl;
    explicit MemoFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;

public:
    ~MemoFile();
};

} // namespace dbf
