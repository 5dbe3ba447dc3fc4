// The search over a library of 100,000 tracks on a shown (offscreen) main window: a level-1
// result click (the walk over every row that fills level 2, the row selection and the refill
// of level 2) and one keystroke in the level-1 text box (the prefix search over the level-1
// title list and the refill of its result list), each beside the floor measured in the same
// run: one pass reading the Artist, Album and Title of every row, every character of each (the
// rows' texts lie apart in memory, so touching them is most of the cost). The counter "ratio"
// is the step's time / the floor's time.

#include "app/window/base.h"
#include "app/library/records.h"
#include "app/search/searches.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kTracks = 100000;
Base* gWindow = nullptr;

// Twelve tracks to an album, four albums to an artist (about 8,300 albums and 2,100 artists);
// every title differs. The level-1 name lists are filled as the library load fills them.
void FillLibrary(Base& w) {
    listview::ListView* list = w.MP3_List;
    for (int i = 1; i <= kTracks; ++i) {
        const int album = (i - 1) / 12, artist = album / 4;
        QStringList fields = {QStringLiteral("Artist %1").arg(artist), QStringLiteral("Album number %1").arg(album),
                              QString::number((i - 1) % 12 + 1), QStringLiteral("A song with the title %1").arg(i),
                              QStringLiteral("03:20"), QStringLiteral("1999"), QStringLiteral("Rock"), QStringLiteral("No"),
                              QStringLiteral("/nowhere/Artist %1/Album number %2").arg(artist).arg(album),
                              QStringLiteral("%1.mp3").arg(i), TrackIdText(i), QStringLiteral("2023-05-17 12:34:56"),
                              QStringLiteral("3000000")};
        list->AddRow(fields);
        AddUniqueArtist(fields[0]);
        AddUniqueAlbum(fields[1]);
        AddUniqueTitle(fields[3]);
    }
}

// One pass reading the three searched fields of every row: every character of each.
double FloorSeconds() {
    QElapsedTimer t;
    t.start();
    const listview::ListModel* rows = gWindow->MP3_List->Model();
    quint32 sum = 0;
    for (int r = 0; r < rows->Count(); ++r)
        for (const int column : {int(FieldArtist), int(FieldAlbum), int(FieldTitle)})
            for (const QChar c : rows->Cell(r, column)) sum += c.unicode();
    benchmark::DoNotOptimize(sum);
    return t.nsecsElapsed() / 1e9;
}

void BM_ReadThreeFields(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(FloorSeconds());
}

// Runs `step` (which returns its own time) per iteration and reports the ratio to the floor.
template <typename Step>
void RunBesideFloor(benchmark::State& state, Step step) {
    double total = 0, floor = 1e9;
    int n = 0;
    for (auto _ : state) {
        const double s = step(n);
        state.SetIterationTime(s);
        total += s;
        ++n;
        state.PauseTiming();
        floor = std::min(floor, FloorSeconds());
        state.ResumeTiming();
    }
    state.counters["ratio"] = n > 0 && floor > 0 ? (total / n) / floor : 0;
}

void BM_Level1ResultClick(benchmark::State& state) {
    Base& w = *gWindow;
    w.TextSearch->setText(QString());
    w.OptionSearchOn[0]->click();  // Artist
    w.TextSearch->setText(QStringLiteral("Artist 10"));
    const QStringList picks = {QStringLiteral("Artist 1000"), QStringLiteral("Artist 1001")};
    RunBesideFloor(state, [&](int n) {
        QListWidgetItem* item = w.ListSearchResult->findItems(picks[n % 2], Qt::MatchExactly).value(0);
        QElapsedTimer t;
        t.start();
        w.ListSearchResult->setCurrentItem(item);  // a change of the selected entry: the click
        return t.nsecsElapsed() / 1e9;
    });
    if (CurrentSearchLevel != 1 || Level2TitleList.Count() != 48) state.SkipWithError("level 2 was not filled");
    state.counters["level2_titles"] = Level2TitleList.Count();
}

void BM_Level1Keystroke(benchmark::State& state) {
    Base& w = *gWindow;
    w.TextSearch->setText(QString());
    w.OptionSearchOn[2]->click();  // Title
    // The text ends with one more typed digit each time: 11,111 of the 100,000 titles match.
    const QStringList texts = {QStringLiteral("A song with the title 1"), QStringLiteral("A song with the title 2")};
    w.TextSearch->setText(texts[1]);
    RunBesideFloor(state, [&](int n) {
        QElapsedTimer t;
        t.start();
        w.TextSearch->setText(texts[n % 2]);
        return t.nsecsElapsed() / 1e9;
    });
    if (w.ListSearchResult->count() != 11111) state.SkipWithError("wrong match count");
    state.counters["matches"] = w.ListSearchResult->count();
}

BENCHMARK(BM_ReadThreeFields)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Level1ResultClick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Level1Keystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    // The generated rows name files that are not on disk: the row shown after a click meets
    // a "File not found" box, which the script answers.
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();
    ResetSearch();
    FillLibrary(*window);
    window->mnu_Extra_Search_Click();

    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    return 0;
}
