// SPDX-License-Identifier: MIT
// Index keys: what evaluating the key and FOR expressions of a table's tags costs per record,
// the work every post and append adds for each tag besides the index pages it writes.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

#include "dbf/File.h"
#include "dbf/Table.h"
#include "dbf/index/Expression.h"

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

} // namespace

BENCHMARK_MAIN();
