// SPDX-License-Identifier: MIT
// The grid on generated tables of growing size. Its model: the display texts of one page of
// rows at the top, in the middle and at the end; each page is one not painted before (the
// view scrolls on), so no cache of recent records hides the cost. The widget itself,
// offscreen: opening the table and painting the first rows, and a jump of the scroll bar to
// the middle or the end of a table just opened, painted (the longest the window can freeze).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QModelIndex>
#include <QScrollBar>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "BenchSizes.h"
#include "TableGenerator.h"
#include "data/EDatabaseError.h"
#include "data/TDataSource.h"
#include "data/TTable.h"
#include "dbf/File.h"
#include "dbf/Format.h"
#include "dbf/Table.h"
#include "ui/TDBGrid.h"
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
        grid.model.SetPageRows(kPage);
        for (auto _ : state) {
            grid.model.ScrollTo(row + 1);
            for (int r = 0; r < kPage && r < grid.model.rowCount(); ++r)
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

// The grid widget of the window, sized like a maximised one, on an open table.
struct GridWidget {
    data::TTable table{nullptr};
    data::TDataSource source{nullptr};
    ui::TDBGrid grid{nullptr, nullptr};

    explicit GridWidget(int64_t records)
        : GridWidget(bench::cachedTable(static_cast<uint32_t>(records))) {}
    explicit GridWidget(const std::string& path) {
        table.SetTableName(path);
        grid.resize(1200, 900);
        grid.show();
        source.SetDataSet(&table);
        grid.SetReference("DataSource", &source);
        table.Open();
    }
    void paint() { grid.viewport()->repaint(); }
};

void BM_OpenAndPaintFirstRows(benchmark::State& state) {
    bench::cachedTable(static_cast<uint32_t>(state.range(0)));
    try {
        for (auto _ : state) {
            GridWidget widget(state.range(0));
            widget.paint();
        }
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_OpenAndPaintFirstRows)->Apply(bench::overTableSizes)->Unit(benchmark::kMillisecond);

void BM_ScrollBarJumpAndPaint(benchmark::State& state) {
    bench::cachedTable(static_cast<uint32_t>(state.range(0)));
    try {
        for (auto _ : state) {
            state.PauseTiming();
            auto widget = std::make_unique<GridWidget>(state.range(0));
            widget->paint();
            QApplication::processEvents(); // the view lays out its rows and scroll bar late
            QScrollBar* bar = widget->grid.verticalScrollBar();
            if (bar->maximum() == 0)
                state.SkipWithError("the grid has no scroll range");
            state.ResumeTiming();
            bar->setValue(state.range(1) == Middle ? bar->maximum() / 2 : bar->maximum());
            widget->paint();
            state.PauseTiming();
            widget.reset();
            state.ResumeTiming();
        }
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}

// The refresh button: the data set tells the grid that everything changed, and the grid
// lays out its rows again and paints.
void BM_RefreshAndPaint(benchmark::State& state) {
    try {
        GridWidget widget(state.range(0));
        widget.paint();
        for (auto _ : state) {
            widget.table.Refresh();
            widget.paint();
        }
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_RefreshAndPaint)->Apply(bench::overTableSizes)->Unit(benchmark::kMillisecond);

// Deleting the current record (the question answered): one record fewer for the grid to
// lay out, then painted. On a copy of the table, so the cached one stays as generated.
void BM_DeleteAndPaint(benchmark::State& state) {
    try {
        GridWidget widget(bench::scratchTable(static_cast<uint32_t>(state.range(0))));
        widget.paint();
        for (auto _ : state) {
            widget.table.Delete();
            widget.paint();
        }
    } catch (const data::EDatabaseError& e) {
        state.SkipWithError(e.what());
    }
}
// A fixed number of deletions, below the smallest table's records: a quick delete must not
// run out of records to delete.
BENCHMARK(BM_DeleteAndPaint)
    ->Apply(bench::overTableSizes)
    ->Iterations(500)
    ->Unit(benchmark::kMillisecond);

// Visible records of a table, counted by the engine: what the grid's row count must become.
int64_t exactVisibleCount(const std::string& path) {
    auto table = dbf::Table::open(dbf::PosixFileSystem::instance(), path, {.readOnly = true});
    if (!table.ok())
        throw std::runtime_error(table.status().message());
    auto flags = (*table)->deletionFlags(1, (*table)->recordCount());
    if (!flags.ok())
        throw std::runtime_error(flags.status().message());
    return int64_t(flags->size()) -
           std::count(flags->begin(), flags->end(), dbf::format::DeletedFlag);
}

// The event loop of a window just opened, run until the grid shows the exact count (it
// learns the deleted records while idle). The time is how long the user waits for the
// exact count; longest_ms is the longest single pass of the loop, the worst freeze.
void BM_IdleUntilExactCount(benchmark::State& state) {
    const std::string path = bench::cachedTable(static_cast<uint32_t>(state.range(0)));
    double longest = 0;
    try {
        const int64_t exact = exactVisibleCount(path);
        for (auto _ : state) {
            state.PauseTiming();
            auto widget = std::make_unique<GridWidget>(path);
            widget->paint();
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            while (widget->table.RecordCount() != exact) {
                const auto before = std::chrono::steady_clock::now();
                QApplication::processEvents();
                const auto after = std::chrono::steady_clock::now();
                longest = std::max(
                    longest, std::chrono::duration<double, std::milli>(after - before).count());
                if (after - start > std::chrono::seconds(60)) {
                    state.SkipWithError("the grid's count was not exact after 60 s");
                    break;
                }
            }
            state.PauseTiming();
            widget.reset();
            state.ResumeTiming();
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_IdleUntilExactCount)->Apply(bench::overTableSizes)->Unit(benchmark::kMillisecond);

void jumps(benchmark::internal::Benchmark* b) {
    b->ArgNames({"records", "where"});
    for (int64_t n : bench::tableSizes())
        for (int where : {Middle, End})
            b->Args({n, where});
}
BENCHMARK(BM_ScrollBarJumpAndPaint)->Apply(jumps)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
