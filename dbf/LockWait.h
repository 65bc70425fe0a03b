// SPDX-License-Identifier: MIT
// Header and memo locks are held by another program's append for a few milliseconds: a write
// that meets one waits that long, but never without end.
#pragma once

#include <chrono>
#include <thread>

#include "Status.h"

namespace dbf {

inline constexpr std::chrono::milliseconds BriefLockWait{200};
inline constexpr std::chrono::milliseconds BriefLockRetry{2};

inline const Status& statusOf(const Status& s) {
    return s;
}
template <class T> const Status& statusOf(const Result<T>& r) {
    return r.status();
}

// Calls `attempt` (returning a Status or Result) again while it fails with Locked, for up to
// BriefLockWait; returns its last outcome.
template <class Attempt> auto retryWhileBrieflyLocked(Attempt attempt) {
    auto outcome = attempt();
    const auto deadline = std::chrono::steady_clock::now() + BriefLockWait;
    while (!outcome.ok() && statusOf(outcome).kind() == ErrorKind::Locked &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(BriefLockRetry);
        outcome = attempt();
    }
    return outcome;
}

} // namespace dbf
