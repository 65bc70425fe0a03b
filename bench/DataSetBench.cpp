// SPDX-License-Identifier: MIT
// The table data set on generated tables of growing size: opening, First, Last and a jump
// far into the table on a freshly opened table (nothing learnt yet about deleted records),
// moving by a page, and posting an edit next to its floor (one pwrite and one fdatasync).
// Each should cost about the same at every size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "BenchSizes.h"
#include "TableGenerator.h"
#include "data/EDatabaseError.h"
#include "data/TTable.h"

namespace {

constexpr int kPage = 40; // rows of a maximised grid

std::unique_ptr<data::TTable> openTable(int64_t records) {
    auto table = std::make_unique<data::TTable>(nullptr);
    table->SetTableName(bench::cachedTable(static_cast<uint32_t>(records)));
    table->Open();
    return table;
}

// Runs `step` on a table opened afresh for each iteration; the opening is not timed.
template <class Step> void afterOpen(benchmark::State& state, Step step) {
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

// The refresh button at the end of a table: the header read again, the cursor kept.
void BM_RefreshAtEnd(benchmark::State& state) {
    try {
        auto table = openTable(state.range(0));
        table->Last();
        for (auto _ : state)
            table->Refresh();
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_RefreshAtEnd)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

// One changed number in the middle of the table, posted: lock, write, flush, unlock.
void BM_PostOneChangedValue(benchmark::State& state) {
    const std::string& path = bench::scratchTable(static_cast<uint32_t>(state.range(0)));
    try {
        data::TTable table(nullptr);
        table.SetTableName(path);
        table.Open();
        table.SetRecNo(table.RecordCount() / 2);
        data::TField* field = table.FindField("MENGE");
        int64_t value = 0;
        for (auto _ : state) {
            field->SetEditText(std::to_string(++value % 100000));
            table.Post();
        }
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_PostOneChangedValue)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

// A new record appended and posted on a table just opened: the header lock, the count read
// again under it, the record, the header and the end marker written, flushed.
void BM_AppendAndPostAfterOpen(benchmark::State& state) {
    const std::string& path = bench::scratchTable(static_cast<uint32_t>(state.range(0)));
    try {
        for (auto _ : state) {
            state.PauseTiming();
            auto table = std::make_unique<data::TTable>(nullptr);
            table->SetTableName(path);
            table->Open();
            state.ResumeTiming();
            table->Append();
            table->FindField("NAME")->SetEditText("Neukunde, Jürgen");
            table->Post();
            state.PauseTiming();
            table.reset();
            state.ResumeTiming();
        }
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_AppendAndPostAfterOpen)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

// The least a post can cost: the record's bytes written in place and flushed.
void BM_PostFloorWriteAndSync(benchmark::State& state) {
    const std::string& path = bench::scratchTable(static_cast<uint32_t>(state.range(0)));
    const int fd = ::open(path.c_str(), O_RDWR);
    char record[bench::kRecordLength];
    const off_t at = bench::kHeaderLength + off_t(state.range(0) / 2) * bench::kRecordLength;
    if (fd < 0 || ::pread(fd, record, sizeof record, at) != ssize_t(sizeof record))
        state.SkipWithError("cannot read the scratch table");
    for (auto _ : state) {
        if (::pwrite(fd, record, sizeof record, at) != ssize_t(sizeof record) ||
            ::fdatasync(fd) != 0)
            state.SkipWithError("cannot write the scratch table");
    }
    if (fd >= 0)
        ::close(fd);
}
BENCHMARK(BM_PostFloorWriteAndSync)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
