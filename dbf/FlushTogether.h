// SPDX-License-Identifier: MIT
// Flushes that run at the same time. On ext4 the fdatasync calls of several files that are
// under way together are committed in one journal transaction, where one after another each
// waits for a transaction of its own: a post that flushes the table and its index files
// waits about as long as for one file.
#pragma once

#include <functional>
#include <vector>

#include "Status.h"

namespace dbf {

// Runs every flush at once (the calling thread the first, a small pool of the engine's
// threads the others) and returns when all have ended: their results in order.
std::vector<Status> flushTogether(const std::vector<std::function<Status()>>& flushes);

} // namespace dbf
