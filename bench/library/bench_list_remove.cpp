// The list control's part of Library > Remove on a shown list of 1,000, 10,000 and 100,000 rows:
// 50 selected rows taken out together (RemoveMany, without scrolling meanwhile), the row after
// them made current and scrolled into view, and the list painted, as the command ends. BM_RemoveTogether takes out 50 adjacent
// rows from the top, BM_RemoveApart 50 rows spread evenly through the list (each its own run).
// Each in both list modes: unsorted (as a load leaves it) and sorted (kept in folder and file
// name order, as Sort, Relocate and Library > New leave it).
// The list is filled anew before each pass (not timed). Counter: us_per_row (the median over the
// removed rows, with remove_ms and show_ms, the medians of its parts); a cost that grows with
// the list shows as a time per row that grows with it.

#include "bench/support/bench_support.h"
#include "platform/listview/listview.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kRemoved = 50;
listview::ListView* gList = nullptr;

void Fill(int rows, bool sorted) {
    gList->SetSorted(false);
    gList->Clear();
    QStringList row(13);
    for (int i = 0; i < rows; ++i) {
        row[0] = QStringLiteral("Artist %1").arg(i / 48);
        row[1] = QStringLiteral("Album %1").arg(i / 12);
        row[2] = QString::number(i % 12 + 1);
        row[3] = QStringLiteral("A song with the title %1").arg(i);
        row[8] = QStringLiteral("/home/user/Music/Artist %1/Album %2").arg(i / 48).arg(i / 12);
        row[9] = QStringLiteral("%1 - A song with the title %2.mp3").arg(i % 12 + 1).arg(i);
        gList->AddRow(row);
    }
    if (sorted) gList->SortBy({8, 9}, listview::SortAscending);
    QCoreApplication::processEvents();
}

void Remove(benchmark::State& state, bool apart) {
    const int rows = int(state.range(0));
    const bool sorted = state.range(1) != 0;
    const int step = apart ? rows / kRemoved : 1;
    std::vector<double> times, removing, showing;
    for (auto _ : state) {
        state.PauseTiming();
        Fill(rows, sorted);
        QVector<int> selected;
        for (int k = 0; k < kRemoved; ++k) selected.append(1 + k * step);
        gList->SetSelectedItem(selected.first());
        gList->SelectRows(selected);
        gList->EnsureVisible(selected.first());
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const int first = gList->SelectedIndexes().first();
        // As the command does: the current row taken out does not scroll the list to its
        // successor (a scroll lays out every row) before the removal is over.
        gList->setAutoScroll(false);
        gList->RemoveMany(gList->SelectedIndexes());
        gList->setAutoScroll(true);
        const double removed = t.nsecsElapsed() / 1e9;
        if (gList->SelectedItem() == 0) gList->SetSelectedItem(std::min(first, gList->Count()));
        gList->EnsureVisible(gList->SelectedItem());
        const double shown = t.nsecsElapsed() / 1e9;
        gList->viewport()->repaint();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        times.push_back(s);
        removing.push_back(removed);
        showing.push_back(shown - removed);
        if (gList->Count() != rows - kRemoved) state.SkipWithError("the rows were not removed");
        if (gList->Sorted() != sorted) state.SkipWithError("the list changed its mode");
    }
    state.counters["rows"] = rows;
    state.counters["us_per_row"] = benchsupport::Median(times) * 1e6 / kRemoved;
    // The parts: taking the rows out, and making the next row current and scrolling to it (where
    // the view lays its rows out again).
    state.counters["remove_ms"] = benchsupport::Median(removing) * 1e3;
    state.counters["show_ms"] = benchsupport::Median(showing) * 1e3;
}

void BM_RemoveTogether(benchmark::State& state) { Remove(state, false); }
void BM_RemoveApart(benchmark::State& state) { Remove(state, true); }

void Sizes(benchmark::internal::Benchmark* b) {
    benchsupport::RowSizesInBothModes(b, 9);
}
BENCHMARK(BM_RemoveTogether)->Apply(Sizes);
BENCHMARK(BM_RemoveApart)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    auto list = std::make_unique<listview::ListView>(13);
    list->SetMultiSelect(true);
    list->resize(1200, 700);
    list->show();
    gList = list.get();
    benchsupport::RunBenchmarks(argc, argv);
    gList = nullptr;
    return 0;
}
