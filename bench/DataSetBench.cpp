// The table data set on generated tables of growing size: opening, First, Last and a jump
// far into the table on a freshly opened table (nothing learnt yet about deleted records),
// and moving by a page. Each should cost about the same at every size.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchSizes.h"
#include "TableGenerator.h"
#include "data/EDatabaseError.h"
#include "data/TTable.h"

namespace {

constexpr int kPage = 40;  // rows of a maximised grid

std::unique_ptr<data::TTable> openTable(int64_t records) {
    auto table = std::make_unique<data::TTable>(nullptr);
    table->SetTableName(bench::cachedTable(static_cast<uint32_t>(records)));
    table->Open();
    return table;
}

// Runs `step` on a table opened afresh for each iteration; the opening is not timed.
template <class Step>
void afterOpen(benchmark::State& state, Step step) {
    bench::cachedTable(static_cast<uint32_t>(state.range(0)));
    try {
        for (auto _ : state) {
            state.PauseTiming();
            auto table = openTable(state.range(0));
            state.ResumeTiming();
            step(*table);
            state.PauseTiming();
            table.reset();
            state.ResumeTiming();
        }
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}

void BM_Open(benchmark::State& state) {
    bench::cachedTable(static_cast<uint32_t>(state.range(0)));
    try {
        for (auto _ : state)
            benchmark::DoNotOptimize(openTable(state.range(0)));
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_Open)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

void BM_FirstAfterOpen(benchmark::State& state) {
    afterOpen(state, [](data::TTable& t) {
        t.First();
        benchmark::DoNotOptimize(t.RecNo());
    });
}
BENCHMARK(BM_FirstAfterOpen)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

void BM_LastAfterOpen(benchmark::State& state) {
    afterOpen(state, [](data::TTable& t) {
        t.Last();
        benchmark::DoNotOptimize(t.RecNo());
    });
}
BENCHMARK(BM_LastAfterOpen)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

// A jump to 90 % of the table, as dragging the scroll bar does.
void BM_SetRecNoFarAfterOpen(benchmark::State& state) {
    afterOpen(state, [](data::TTable& t) {
        t.SetRecNo(t.RecordCount() / 10 * 9);
        benchmark::DoNotOptimize(t.RecNo());
    });
}
BENCHMARK(BM_SetRecNoFarAfterOpen)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

// A page down and a page up in the middle of a table already walked there.
void BM_MoveByPage(benchmark::State& state) {
    try {
        auto table = openTable(state.range(0));
        table->SetRecNo(table->RecordCount() / 2);
        for (auto _ : state) {
            benchmark::DoNotOptimize(table->MoveBy(kPage));
            benchmark::DoNotOptimize(table->MoveBy(-kPage));
        }
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_MoveByPage)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
