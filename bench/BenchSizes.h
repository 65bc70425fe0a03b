// SPDX-License-Identifier: MIT
// Table sizes the benchmarks run on: VELDRIN_BENCH_SIZES="10000,1000000" or the default
// 10 thousand, 1 million and 5 million records (755 MB).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

inline std::vector<int64_t> tableSizes() {
    const char* env = std::getenv("VELDRIN_BENCH_SIZES");
    std::string list = env && *env ? env : "10000,1000000,5000000";
    std::vector<int64_t> sizes;
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        sizes.push_back(std::stoll(list.substr(at, comma - at)));
        at = comma + 1;
    }
    return sizes;
}

// Registers one run per table size; the benchmark reads the size with state.range(0).
inline void overTableSizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : tableSizes())
        b->Arg(n);
}

} // namespace bench
