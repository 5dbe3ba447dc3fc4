// PlayList > Scan Duplicates... on play lists of 1,000, 10,000 and 32,767 entries (the most a
// play list holds), on a shown (offscreen) main window: the scan the window makes when it opens
// (and again after every Remove), until it shows its first group. Every tenth entry repeats the
// artist and title of an earlier one, the rest are distinct; names are of the lengths a library
// has. Beside it, in the same run, the floor: the least any program must do to find the same
// groups, a plain loop that reads each entry's artist and title out of the list once and counts
// the pairs in a hash table. Counters: entry_us and floor_entry_us (medians per entry), "ratio"
// (median scan over median floor).
//
// The run's HOME and XDG folders are a temporary folder of its own.

#include "app/window/base.h"
#include "app/player/dupscan.h"
#include "app/player/player.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

Base* gWindow = nullptr;

// Fills the play list with `entries` entries (not timed).
void FillPlayList(int entries) {
    gWindow->mnu_PlayList_Clear_Click();
    for (int i = 1; i <= entries; ++i) {
        // Every tenth entry repeats the texts of the entry seven before it.
        const int like = i % 10 == 0 ? i - 7 : i;
        gWindow->Add_Track_To_Array(QStringLiteral("/music/Artist %1/Album/%2 - Song.mp3").arg(like / 12).arg(i));
        gWindow->Play_List->AddRow({QStringLiteral("Artist %1 and the Long Band Name").arg(like / 12),
                                    QStringLiteral("Album %1").arg(like / 12),
                                    QStringLiteral("Song number %1 of a title of usual length").arg(like),
                                    QStringLiteral("03:%1").arg(like % 60, 2, 10, QLatin1Char('0'))});
    }
    PlayListIndex = 1;
}

struct PairHash {
    size_t operator()(const std::pair<std::u16string, std::u16string>& p) const {
        return std::hash<std::u16string>()(p.first) * 31 + std::hash<std::u16string>()(p.second);
    }
};

// The floor: each entry's two texts read once and counted; returns the number of groups.
int FloorGroups(int entries) {
    std::unordered_map<std::pair<std::u16string, std::u16string>, int, PairHash> count;
    count.reserve(static_cast<size_t>(entries));
    int groups = 0;
    for (int i = 1; i <= entries; ++i) {
        const QString artist = gWindow->Play_List->Text(i);
        const QString title = gWindow->Play_List->SubItem(i, 2);
        if (++count[{title.toStdU16String(), artist.toStdU16String()}] == 2) ++groups;
    }
    return groups;
}

void BM_ScanDuplicates(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    FillPlayList(entries);
    if (PlayListCount != entries) {
        state.SkipWithError("the play list did not take every entry");
        return;
    }
    std::vector<double> scans, floors;
    int groups = 0, floorGroups = 0;
    for (auto _ : state) {
        FrmScanDups window(gWindow);
        DupFound = false;
        QElapsedTimer t;
        t.start();
        window.Form_Load();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        scans.push_back(s);
        groups = window.GroupCount;
        state.PauseTiming();
        t.start();
        floorGroups = FloorGroups(entries);
        floors.push_back(t.nsecsElapsed() / 1e9);
        state.ResumeTiming();
    }
    if (groups != floorGroups || groups != entries / 10) state.SkipWithError("the scan did not find every group");
    const double scan = benchsupport::Median(scans), floor = benchsupport::Median(floors);
    state.counters["entries"] = entries;
    state.counters["groups"] = groups;
    state.counters["entry_us"] = scan * 1e6 / entries;
    state.counters["floor_entry_us"] = floor * 1e6 / entries;
    state.counters["ratio"] = floor > 0 ? scan / floor : 0;
}

BENCHMARK(BM_ScanDuplicates)->Arg(1000)->Arg(10000)->Arg(kMaxPlayListEntries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    window->InitiateCombosAndArrays();
    gWindow = window.get();
    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    return 0;
}
