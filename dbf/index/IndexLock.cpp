// SPDX-License-Identifier: MIT
#include "IndexLock.h"

#include <thread>

#include "dbf/ErrorCodes.h"
#include "dbf/Messages.h"

namespace dbf::index {

namespace {
// Polls one byte of an index file until it is locked or a deadline passes, and ties the lock to an
// object whose destructor gives it back.
constexpr std::chrono::milliseconds LockRetry{2};
} // namespace

Result<IndexLock> IndexLock::take(File& file, uint64_t byte, std::chrono::milliseconds wait,
                                  Kind kind) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Status s = kind == Kind::Shared ? file.lockShared(byte, 1) : file.lock(byte, 1);
        if (s.ok())
            return IndexLock(file, byte);
        // Only Locked is retried. The deadline is checked after an attempt, so a wait of zero
        // still tries once.
        if (s.kind() != ErrorKind::Locked || std::chrono::steady_clock::now() >= deadline)
            return s.kind() == ErrorKind::Locked ? Status::error(ErrorKind::Locked, code::Locked,
                                                                 file.path(), msg::indexLocked())
                                                 : s;
        std::this_thread::sleep_for(LockRetry);
    }
}

IndexLock::~IndexLock() {
    // Null in a default or moved-from object, which has nothing to unlock.
    if (file_)
        file_->unlock(byte_, 1);
}

} // namespace dbf::index
