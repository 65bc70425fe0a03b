// SPDX-License-Identifier: MIT
// The lock byte of an index file, held as long as the object lives: exclusive while the engine
// changes the file, shared while it reads the trees (other programs' readers share it, and a
// writer of another program, who holds it only while writing a change, is waited for).
#pragma once

#include <chrono>
#include <cstdint>

#include "dbf/File.h"

namespace dbf::index {

class IndexLock {
public:
    enum class Kind { Exclusive, Shared };
    // Another program holds the lock only while it writes a change: a short wait is enough.
    static constexpr std::chrono::milliseconds DefaultWait{500};
    static Result<IndexLock> take(File& file, uint64_t byte,
                                  std::chrono::milliseconds wait = DefaultWait,
                                  Kind kind = Kind::Exclusive);
    // Holds nothing: for files of a format that has no lock.
    IndexLock() = default;
    IndexLock(IndexLock&& other) noexcept : file_(other.file_), byte_(other.byte_) {
        other.file_ = nullptr;
    }
    IndexLock& operator=(IndexLock&&) = delete;
    ~IndexLock();

private:
    IndexLock(File& file, uint64_t byte) : file_(&file), byte_(byte) {}
    File* file_ = nullptr;
    uint64_t byte_ = 0;
};

} // namespace dbf::index
