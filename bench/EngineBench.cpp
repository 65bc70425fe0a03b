// SPDX-License-Identifier: MIT
// The engine on generated tables of growing size: opening, reading one record at the start,
// the end and anywhere, learning the deletion flags, and a full scan that decodes every value.
// Opening and reading by number should cost the same at every size.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "BenchSizes.h"
#include "TableGenerator.h"
#include "dbf/File.h"
#include "dbf/Table.h"

namespace {

std::unique_ptr<dbf::Table> openTable(const std::string& path) {
    auto table = dbf::Table::open(dbf::PosixFileSystem::instance(), path, {.readOnly = true});
    if (!table.ok())
        throw std::runtime_error(table.status().message());
    return std::move(table).value();
}

// One open table per size, shared by the reading benchmarks.
dbf::Table& table(int64_t records) {
    static std::map<int64_t, std::unique_ptr<dbf::Table>> open;
    auto& t = open[records];
    if (!t)
        t = openTable(bench::cachedTable(static_cast<uint32_t>(records)));
    return *t;
}

void readOrFail(benchmark::State& state, const dbf::Table& t, uint32_t number) {
    auto record = t.read(number);
    if (!record.ok())
        state.SkipWithError(record.status().message().c_str());
    benchmark::DoNotOptimize(record);
}

void BM_Open(benchmark::State& state) {
    const std::string path = bench::cachedTable(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(openTable(path));
}
BENCHMARK(BM_Open)->Apply(bench::overTableSizes)->Unit(benchmark::kMicrosecond);

void BM_ReadFirstRecord(benchmark::State& state) {
    const dbf::Table& t = table(state.range(0));
    for (auto _ : state)
        readOrFail(state, t, 1);
}
BENCHMARK(BM_ReadFirstRecord)->Apply(bench::overTableSizes);

void BM_ReadLastRecord(benchmark::State& state) {
    const dbf::Table& t = table(state.range(0));
    for (auto _ : state)
        readOrFail(state, t, t.recordCount());
}
BENCHMARK(BM_ReadLastRecord)->Apply(bench::overTableSizes);

// Record numbers spread over the whole table, so no read finds its neighbour's block cached.
void BM_ReadRecordAnywhere(benchmark::State& state) {
    const dbf::Table& t = table(state.range(0));
    const uint32_t count = t.recordCount();
    uint32_t number = 1;
    for (auto _ : state) {
        readOrFail(state, t, number);
        number = static_cast<uint32_t>((uint64_t{number} * 48271 + 11) % count) + 1;
    }
}
BENCHMARK(BM_ReadRecordAnywhere)->Apply(bench::overTableSizes);

// What a data set does to learn where the deleted records are: the flags of the whole table.
void BM_DeletionFlagsOfAll(benchmark::State& state) {
    const dbf::Table& t = table(state.range(0));
    constexpr uint32_t kSlice = 1u << 20;
    for (auto _ : state) {
        for (uint32_t first = 1; first <= t.recordCount(); first += kSlice) {
            auto flags = t.deletionFlags(first, std::min(kSlice, t.recordCount() - first + 1));
            if (!flags.ok())
                state.SkipWithError(flags.status().message().c_str());
            benchmark::DoNotOptimize(flags);
        }
    }
    state.SetItemsProcessed(state.iterations() * t.recordCount());
}
BENCHMARK(BM_DeletionFlagsOfAll)->Apply(bench::overTableSizes)->Unit(benchmark::kMillisecond);

// Every field of every visible record decoded, memos included: the work of an export.
void BM_FullScanDecodingEveryValue(benchmark::State& state) {
    const dbf::Table& t = table(state.range(0));
    const size_t fields = t.fields().size();
    for (auto _ : state) {
        for (uint32_t n = 1; n <= t.recordCount(); ++n) {
            auto record = t.read(n);
            if (!record.ok()) {
                state.SkipWithError(record.status().message().c_str());
                break;
            }
            if (record->deleted())
                continue;
            for (size_t f = 0; f < fields; ++f)
                benchmark::DoNotOptimize(t.value(*record, f));
        }
    }
    state.SetItemsProcessed(state.iterations() * t.recordCount());
    state.SetBytesProcessed(state.iterations() * uint64_t{t.recordCount()} * bench::kRecordLength);
}
BENCHMARK(BM_FullScanDecodingEveryValue)
    ->Apply(bench::overTableSizes)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
