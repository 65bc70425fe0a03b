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
