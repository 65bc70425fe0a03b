// SPDX-License-Identifier: MIT
// Index keys: what evaluating the key and FOR expressions of a table's tags costs per record,
// the work every post and append adds for each tag besides the index pages it writes, the
// lookup that decides whether a key of a unique tag is taken, and opening a table of a database
// container, whose long field names only index keys use.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/File.h"
#include "dbf/Table.h"
#include "dbf/index/Expression.h"
#include "dbf/index/NtxFile.h"

namespace {

// The eight tags Harbour made for its FoxPro fixture: character, numeric, date and compound
// keys, two FOR conditions.
constexpr const char* kExpressions[] = {
    "UPPER(NAME)", "ID",     "DTOS(D)",     "UPPER(CITY)+DTOS(D)+STR(ID,6)",
    "ACTIVE",      "AMOUNT", "UPPER(CITY)", "!DELETED()"};

void BM_EvaluateEightTags(benchmark::State& state) {
    auto table = dbf::Table::open(dbf::PosixFileSystem::instance(),
                                  VELDRIN_SOURCE_DIR "/tests/fixtures/harbour/fox_tiny_850.dbf",
                                  {.readOnly = true});
    if (!table.ok())
        throw std::runtime_error(table.status().message());
    const dbf::index::ExpressionScope scope{(*table)->fields(), (*table)->codePage(),
                                            (*table)->dialect(), "fox_tiny_850",
                                            dbf::index::IndexWriter::Harbour};
    std::vector<dbf::index::Expression> keys;
    for (const char* text : kExpressions)
        keys.push_back(*dbf::index::Expression::compile(text, scope));
    const auto record = (*table)->read(1);
    if (!record.ok())
        throw std::runtime_error(record.status().message());
    for (auto _ : state)
        for (const auto& key : keys)
            benchmark::DoNotOptimize(key.evaluate(record->bytes, 1));
}
BENCHMARK(BM_EvaluateEightTags);

// A unique Clipper index of N numeric keys, inserted in a shuffled order, in memory.
std::unique_ptr<dbf::index::IndexFile> uniqueNtx(dbf::MemoryFileSystem& fs, uint32_t keys) {
    std::ifstream in(VELDRIN_SOURCE_DIR "/tests/fixtures/harbour/clip_tiny_id.ntx",
                     std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    bytes.at(278) = 1; // unique
    fs.put("u.ntx", bytes);
    auto ntx = dbf::index::openNtx(fs, "u.ntx", dbf::OpenMode::ReadWrite);
    if (!ntx.ok())
        throw std::runtime_error(ntx.status().message());
    std::vector<uint32_t> records(keys);
    for (uint32_t i = 0; i < keys; ++i)
        records[i] = 10 + i;
    std::shuffle(records.begin(), records.end(), std::mt19937(1));
    std::vector<dbf::index::EntryEdit> edits;
    std::vector<std::string> held;
    for (uint32_t r : records)
        held.push_back(std::to_string(1000000 + r).substr(1));
    for (size_t i = 0; i < records.size(); ++i)
        edits.push_back({true, 0, held[i], records[i]});
    if (!(*ntx)->change(edits).ok())
        throw std::runtime_error("keys not inserted");
    return std::move(*ntx);
}

// Whether a key of a unique tag is taken: by the tag's own search (descent:1), or by walking
// the tag as the default lookup does (descent:0). Each post that changes a unique key asks
// this twice.
void BM_UniqueKeyLookup(benchmark::State& state) {
    dbf::MemoryFileSystem fs;
    const auto ntx = uniqueNtx(fs, static_cast<uint32_t>(state.range(0)));
    const bool descent = state.range(1) != 0;
    uint64_t n = 0;
    for (auto _ : state) {
        // Keys spread over the whole tag: a walk stops at the key it looks for.
        const uint64_t at = n++ * 7919 % static_cast<uint64_t>(state.range(0));
        const std::string key = std::to_string(1000000 + 10 + at).substr(1);
        benchmark::DoNotOptimize(descent ? ntx->findKey(0, key) : ntx->IndexFile::findKey(0, key));
    }
}
BENCHMARK(BM_UniqueKeyLookup)
    ->ArgNames({"keys", "descent"})
    ->ArgsProduct({{10000, 200000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A read-only open of a Visual FoxPro table whose header names its database container: the
// container's long names wait until an index expression or a caller needs them.
void BM_OpenContainerMember(benchmark::State& state) {
    const std::string path = VELDRIN_SOURCE_DIR "/tests/fixtures/infused-dbf/types.dbf";
    for (auto _ : state) {
        auto table = dbf::Table::open(dbf::PosixFileSystem::instance(), path, {.readOnly = true});
        if (!table.ok())
            throw std::runtime_error(table.status().message());
        if (state.range(0) != 0)
            benchmark::DoNotOptimize((*table)->longFieldNames());
    }
}
BENCHMARK(BM_OpenContainerMember)
    ->ArgName("longNames")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
