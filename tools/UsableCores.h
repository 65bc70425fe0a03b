// SPDX-License-Identifier: MIT
// How many cores this process may use: those of its CPU affinity mask, fewer when a cgroup v2
// CPU quota (cpu.max) allows less. CI runners and containers restrict both; the machine's
// core count (hardware_concurrency) knows neither.
#pragma once

#include <optional>
#include <string_view>

namespace tools {

// Whole cores a cgroup v2 cpu.max line ("QUOTA PERIOD", or "max PERIOD") grants, rounded up;
// nothing when it sets no limit or cannot be read.
std::optional<unsigned> coresOfQuota(std::string_view cpuMax);

// At least 1.
unsigned usableCores();

} // namespace tools
