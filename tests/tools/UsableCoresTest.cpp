// SPDX-License-Identifier: MIT
// The default number of dbfcat's workers: the cores the process may use.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UsableCores.h"

namespace tools {
namespace {

// Derives the default worker count from two sides: coresOfQuota runs over a table of cpu.max lines
// without touching the system, while usableCores runs in a forked child that has bound itself to a
// single core. The child's exit status carries the answer back to the parent.
struct QuotaCase {
    const char* name;
    const char* cpuMax;
    std::optional<unsigned> cores;
};

// gtest finds this by argument-dependent lookup and prints a failing case by name instead of as
// raw bytes.
void PrintTo(const QuotaCase& c, std::ostream* os) {
    *os << c.name;
}

class CoresOfQuotaTest : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CoresOfQuotaTest, WholeCoresRoundedUp) {
    EXPECT_EQ(coresOfQuota(GetParam().cpuMax), GetParam().cores) << GetParam().cpuMax;
}

const QuotaCase kQuotas[] = {
    {"NoLimit", "max 100000", std::nullopt},
    {"TwoCores", "200000 100000", 2u},
    {"PartOfACoreIsOne", "50000 100000", 1u},
    {"OneAndAHalfIsTwo", "150000 100000", 2u},
    {"OtherPeriod", "4000000 1000000", 4u},
    {"ZeroPeriod", "100000 0", std::nullopt},
    {"Empty", "", std::nullopt},
    {"Garbage", "zwei kerne", std::nullopt},
    {"MissingPeriod", "200000", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(CpuMax, CoresOfQuotaTest, ::testing::ValuesIn(kQuotas),
                         [](const auto& info) { return std::string(info.param.name); });

// In a child, so that this process keeps its cores for the other tests.
TEST(UsableCoresTest, FollowsTheAffinityMask) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int first = 0;
    // Core 0 may be missing from the mask, so the child binds to the lowest core it really has.
    while (!CPU_ISSET(first, &mine))
        ++first;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            _exit(2);
        // Status 0 means one core, 1 another count, 2 a failed binding; _exit keeps the child out
        // of gtest's own teardown.
        _exit(usableCores() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a process bound to one core counts "
                                      << (WEXITSTATUS(status) == 2 ? "(could not bind)" : "more");
    // Only an upper bound, since a cgroup quota can push the count below the mask.
    EXPECT_LE(usableCores(), unsigned(CPU_COUNT(&mine)));
}

} // namespace
} // namespace tools
