// The grid's model: the display texts of one page of rows, painted at the top, in the middle
// and at the end of generated tables of growing size. Each page paints rows not painted
// before (the view scrolls on), so no cache of recent records hides the cost.
#include <benchmark/benchmark.h>

#include <QModelIndex>
#include <QVariant>
#include <memory>

#include "BenchSizes.h"
#include "TableGenerator.h"
#include "data/EDatabaseError.h"
#include "data/TDataSource.h"
#include "data/TTable.h"
#include "ui/TDBGridModel.h"

namespace {

constexpr int kPage = 40;           // rows of a maximised grid
constexpr int kPagesScrolled = 100; // then the view jumps back and scrolls again

enum Where { Top, Middle, End };

struct Grid {
    data::TTable table{nullptr};
    data::TDataSource source{nullptr};
    ui::TDBGridModel model;

    explicit Grid(int64_t records) {
        table.SetTableName(bench::cachedTable(static_cast<uint32_t>(records)));
        table.Open();
        source.SetDataSet(&table);
        model.SetDataSource(&source);
    }
};

void BM_PageOfDisplayTexts(benchmark::State& state) {
    try {
        Grid grid(state.range(0));
        const auto where = static_cast<Where>(state.range(1));
        if (where == End)
            grid.table.Last(); // learns every deletion flag, so the end rows are known
        const int rows = static_cast<int>(grid.table.RecordCount());
        const int columns = grid.model.columnCount();
        const int span = std::min(rows, kPage * kPagesScrolled);
        const int first = where == Top ? 0 : where == Middle ? rows / 2 : rows - span;
        int row = first;
        for (auto _ : state) {
            for (int r = row; r < row + kPage && r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    benchmark::DoNotOptimize(
                        grid.model.data(grid.model.index(r, c), Qt::DisplayRole));
            row += kPage;
            if (row + kPage > first + span)
                row = first;
        }
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}

void pagesEverywhere(benchmark::internal::Benchmark* b) {
    b->ArgNames({"records", "where"});
    for (int64_t n : bench::tableSizes())
        for (int where : {Top, Middle, End})
            b->Args({n, where});
}
BENCHMARK(BM_PageOfDisplayTexts)->Apply(pagesEverywhere)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
