#pragma once
// The start of the benchmarks of the per-row library commands: the touched tracks (real-sized,
// each a tagged copy of one encoded track), a library of each size, and the main window the
// commands run in. Header only; used by the row-command and album-command benchmarks.

#include "app/tags/id3.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <memory>

namespace benchrows {

// Encodes the real-sized track once in `home` and puts a copy of it with a tag of its own at each
// of `paths` (benchsupport::MakeTaggedCopies); false, with the reason on stderr, when a step failed.
inline bool MakeTouchedTracks(const QString& home, const QStringList& paths) {
    QString bases[benchsupport::kTrackKinds];
    if (!benchsupport::MakeRealTracks(home, bases)) {
        std::fprintf(stderr, "could not encode the tracks\n");
        return false;
    }
    if (!benchsupport::MakeTaggedCopies(bases[benchsupport::kCbrInfo], paths)) {
        std::fprintf(stderr, "could not tag the tracks\n");
        return false;
    }
    return true;
}

// The touched tracks as they were made, a copy of each kept in the run's home, so that a
// benchmark of a writing command can put them back before each pass (not timed): every pass then
// writes every track, as the first did, instead of finding the program's own output that needs no
// write.
struct KeptTracks {
    QStringList paths, copies;
};
inline KeptTracks& Kept() {
    static KeptTracks kept;
    return kept;
}

// Keeps a copy of each of `paths` in `home`/kept; false when one could not be made.
inline bool KeepTouchedTracks(const QString& home, const QStringList& paths) {
    KeptTracks& kept = Kept();
    const QString folder = home + QStringLiteral("/kept");
    if (!QDir().mkpath(folder)) return false;
    for (int i = 0; i < paths.size(); ++i) {
        const QString copy = folder + QStringLiteral("/%1.mp3").arg(i);
        if (!benchsupport::PlainCopy(QFile::encodeName(paths.at(i)), QFile::encodeName(copy))) return false;
        kept.paths << paths.at(i);
        kept.copies << copy;
    }
    return true;
}

// Puts every touched track back as it was made (a copy of the kept one renamed over it) and
// flushes the filesystem, so that the next timed pass flushes only its own writes; false when a
// track could not be put back.
inline bool PutTouchedTracksBack() {
    const KeptTracks& kept = Kept();
    bool ok = true;
    for (int i = 0; i < kept.paths.size(); ++i) {
        const QByteArray path = QFile::encodeName(kept.paths.at(i));
        const QByteArray back = path + ".back";
        QFile::remove(QFile::decodeName(back));
        ok = benchsupport::PlainCopy(QFile::encodeName(kept.copies.at(i)), back) && std::rename(back.constData(), path.constData()) == 0 && ok;
    }
    if (!kept.paths.isEmpty()) benchsupport::SyncFilesystemOf(QFileInfo(kept.paths.first()).path());
    return ok;
}

// Makes the library of each size (1,000, 10,000 and 100,000 rows) by `make`; false, with the
// size on stderr, when one could not be made.
inline bool MakeLibraries(const std::function<bool(int rows)>& make) {
    for (const int rows : {1000, 10000, 100000}) {
        if (!make(rows)) {
            std::fprintf(stderr, "could not make the library of %d rows\n", rows);
            return false;
        }
    }
    return true;
}

// The main window the commands run in, shown: every tag is written, several rows can be selected,
// and a box a command shows is answered by the script and counted (the rows that name no file on
// disk are never touched). ui::script::Disable() ends the script.
inline std::unique_ptr<Base> ShowCommandWindow() {
    TagSelection.fill(true);
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    window->InitiateCombosAndArrays();
    window->MP3_List->SetMultiSelect(true);
    return window;
}

// The whole run of a row-command benchmark program: the run's home (`*home`) with the data folder
// in it, the library folder "<home>/music/" (`*music`), the touched tracks at `pathOf(music, i)`
// for i in 0..touched-1 (`*paths`), the libraries of each size by `make`, the command window
// (`*window` while the benchmarks run), then the benchmarks. The program's exit code.
inline int RunRowCommandBenchmarks(int argc, char** argv, int touched, const std::function<QString(const QString&, int)>& pathOf,
                                   const std::function<bool(int rows)>& make, QString* home, QString* music, QStringList* paths,
                                   Base** window) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    *home = start.Folder();
    benchlibrary::UseDataFolder(*home);
    *music = *home + QStringLiteral("/music/");
    for (int i = 0; i < touched; ++i) *paths << pathOf(*music, i);
    if (!MakeTouchedTracks(*home, *paths) || !KeepTouchedTracks(*home, *paths) || !MakeLibraries(make)) return 1;
    auto shown = ShowCommandWindow();
    *window = shown.get();
    benchsupport::RunBenchmarks(argc, argv);
    *window = nullptr;
    ui::script::Disable();
    return 0;
}

}  // namespace benchrows
