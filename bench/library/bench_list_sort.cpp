// Sorting a shown library list of 100,000 rows by a column, as a column click does: a text
// column (Artist, Title) in the user's language order, and a number column (Track) in
// character order. Beside them, the same text sort done by collating the two texts at every
// comparison, the way the list does not do it: the reason it makes one collation key per row.

#include "bench/support/bench_support.h"
#include "platform/listview/listview.h"

#include <QApplication>
#include <QCollator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kArtist = 0, kTrack = 2, kTitle = 3;
listview::ListView* gList = nullptr;

// Names with accents and mixed letter case, in no particular order.
QString Name(int i, const char* kind) {
    static const char* const starts[] = {"Östen", "Zoë", "abba", "Émile", "ärzte", "Bob", "cara", "Ånga", "delta", "Ïris"};
    return QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(starts[(i * 7919) % 10]), QString::fromLatin1(kind)).arg((i * 104729) % 9973);
}

void Fill(listview::ListView* list) {
    QStringList row(13);
    for (int i = 0; i < kRows; ++i) {
        row[kArtist] = Name(i / 48, "artist");
        row[1] = Name(i / 12, "album");
        row[kTrack] = QString::number(i % 12 + 1);
        row[kTitle] = Name(i, "title");
        row[8] = QStringLiteral("/home/user/Music/%1").arg(row[kArtist]);
        list->AddRow(row);
    }
    QCoreApplication::processEvents();
}

// Sorts by `column` from an order that another column left.
void SortBy(benchmark::State& state, int column, int other) {
    gList->SetSorted(true);
    for (auto _ : state) {
        state.PauseTiming();
        gList->SetSortKey(other);
        state.ResumeTiming();
        gList->SetSortKey(column);
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = gList->Count();
}

void BM_SortByArtist(benchmark::State& state) { SortBy(state, kArtist, kTitle); }
void BM_SortByTitle(benchmark::State& state) { SortBy(state, kTitle, kArtist); }
void BM_SortByTrack(benchmark::State& state) { SortBy(state, kTrack, kTitle); }

// The reference: a stable sort that collates the two texts at every comparison.
void BM_SortByTitleComparingTexts(benchmark::State& state) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const listview::ListModel* model = gList->Model();
    std::vector<int> perm(static_cast<size_t>(kRows));
    for (auto _ : state) {
        std::iota(perm.begin(), perm.end(), 0);
        std::stable_sort(perm.begin(), perm.end(),
                         [&](int a, int b) { return collator.compare(model->Cell(a, kTitle), model->Cell(b, kTitle)) < 0; });
        benchmark::DoNotOptimize(perm.data());
    }
}

// Takes every state.range(0)-th row out of the shown list of 100,000 rows in one call, as Refresh
// and Remove > Selection do with the rows of gone or selected tracks that lie apart: with
// state.range(1) 0 one row half-way down is selected (Refresh), with 1 the rows taken out are
// the selected ones (Remove > Selection). Counter: the rows taken out.
void BM_RemoveScattered(benchmark::State& state) {
    const int step = static_cast<int>(state.range(0));
    const bool selected = state.range(1) != 0;
    QVector<int> indexes;
    for (auto _ : state) {
        state.PauseTiming();
        gList->Clear();
        gList->SetSorted(false);
        Fill(gList);
        gList->SetMultiSelect(selected);
        gList->SetSelectedItem(kRows / 2 + 1);
        indexes.clear();
        for (int index = 1; index <= kRows; index += step) indexes.append(index);
        if (selected)
            for (const int index : std::as_const(indexes)) gList->SetSelected(index, true);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        gList->RemoveMany(indexes);
        QCoreApplication::processEvents();
    }
    state.counters["removed"] = static_cast<double>(indexes.size());
    state.counters["rows_left"] = gList->Count();
}

BENCHMARK(BM_SortByArtist)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortByTitle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortByTrack)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortByTitleComparingTexts)->Unit(benchmark::kMillisecond)->Iterations(3);
// (Selecting 50,000 rows apart one by one, outside the timed part, takes minutes.)
BENCHMARK(BM_RemoveScattered)->ArgsProduct({{1000, 100, 10, 2}, {0}})->ArgsProduct({{1000, 100, 10}, {1}})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv);
    if (!start.ok()) return 1;
    auto list = std::make_unique<listview::ListView>(13);
    list->Model()->SetCollated(kTrack, false);
    list->resize(1200, 700);
    list->show();
    Fill(list.get());
    gList = list.get();

    benchsupport::RunBenchmarks(argc, argv);
    gList = nullptr;
    return 0;
}
