// SPDX-License-Identifier: MIT
#include "UsableCores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tools {
namespace {

// Counts the cores the process can keep busy as the smaller of its affinity mask and its cgroup v2
// CPU quota. For the quota it finds the mount, takes the process's own group and climbs to the
// root, with coresOfQuota turning each cpu.max line into whole cores. Whatever can't be read or
// parsed sets no quota, and the mask alone decides.
std::optional<unsigned long long> number(std::string_view s) {
    unsigned long long n = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    // The digits must fill the whole text. "max" fails here too, which is how an unlimited group
    // comes to have no quota.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return n;
}

unsigned affinityCores() {
    cpu_set_t set;
    // Fails, for instance, when the kernel's mask is larger than cpu_set_t. hardware_concurrency
    // may return 0, hence the lower bound.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1u, std::thread::hardware_concurrency());
    return unsigned(std::max(1, CPU_COUNT(&set)));
}

// Where the cgroup v2 hierarchy is mounted: /sys/fs/cgroup on most systems,
// /sys/fs/cgroup/unified on hybrid ones.
std::string cgroup2Mount() {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // "... MOUNTPOINT OPTIONS [TAGS] - FSTYPE SOURCE SUPEROPTIONS"
        const size_t dash = line.find(" - ");
        // The number of tags varies, so the type is found by the separator, not by counting
        // fields.
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint)
            return mountPoint;
    }
    return {};
}

// This process's cgroup v2 path ("/a/b"), from the "0::" line of /proc/self/cgroup.
std::string cgroup2Path() {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);)
        if (line.rfind("0::", 0) == 0)
            return line.substr(3);
    return {};
}

// The tightest quota of the process's cgroup and its ancestors: each limits all below it.
std::optional<unsigned> quotaCores() {
    const std::string mount = cgroup2Mount();
    if (mount.empty())
        return std::nullopt;
    std::optional<unsigned> tightest;
    for (std::string group = cgroup2Path(); !group.empty();) {
        std::ifstream file(mount + group + "/cpu.max");
        std::string line;
        if (std::getline(file, line))
            if (auto cores = coresOfQuota(line); cores && (!tightest || *cores < *tightest))
                tightest = cores;
        if (group == "/")
            break;
        const size_t slash = group.rfind('/');
        // Climbs "/a/b", "/a", "/"; a group without a readable cpu.max is simply passed over.
        group = slash == 0 ? "/" : group.substr(0, slash);
    }
    return tightest;
}

} // namespace

std::optional<unsigned> coresOfQuota(std::string_view cpuMax) {
    const size_t blank = cpuMax.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const auto quota = number(cpuMax.substr(0, blank));
    const auto period = number(cpuMax.substr(blank + 1));
    if (!quota || !period || *period == 0)
        return std::nullopt;
    // Rounds up: 150000 of 100000 gives 249999 / 100000 = 2. A quota of 0 would give 0 and is
    // raised to 1.
    return unsigned(std::max<unsigned long long>(1, (*quota + *period - 1) / *period));
}

unsigned usableCores() {
    const unsigned cores = affinityCores();
    const auto quota = quotaCores();
    return quota ? std::min(cores, *quota) : cores;
}

} // namespace tools
