// One whole process of Tracks > Quick Retag > All, for timing against other taggers' processes
// over the same files (bench/compare_retag.sh):
//   retag_process prepare <library folder> <music folder>  makes a library there over every
//                                                           MP3 file of the music folder;
//   retag_process retag <library folder>                   opens it and retags every track;
//   retag_process artist <library folder> <artist>         opens it and gives every track the
//                                                           artist by Tag Selection > Artist.
// The process has a temporary HOME and XDG folders of its own. Exit status 0 when every step
// went through (for the retag: without a message box).

#include "app/library/global.h"
#include "app/tags/id3.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool prepare = argc == 4 && std::strcmp(argv[1], "prepare") == 0;
    const bool artist = argc == 4 && std::strcmp(argv[1], "artist") == 0;
    if (!prepare && !artist && !(argc == 3 && std::strcmp(argv[1], "retag") == 0)) {
        std::fprintf(stderr,
                     "usage: %s prepare <library folder> <music folder> | retag <library folder> | "
                     "artist <library folder> <artist>\n",
                     argv[0]);
        return 2;
    }
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    benchlibrary::UseDataFolder(start.Folder());
    const QString root = QString::fromLocal8Bit(argv[2]);
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    window->InitiateCombosAndArrays();
    bool ok = false;
    if (prepare) {
        QString music = QString::fromLocal8Bit(argv[3]);
        if (!music.endsWith(QLatin1Char('/'))) music += QLatin1Char('/');
        const QString library = benchlibrary::WriteLibraryFiles(root, music);
        window->OpenLibrary(library);
        window->mnu_Library_Refresh_Click();
        ok = !library.isEmpty() && window->MP3_List->Count() > 0;
        std::printf("%d tracks taken in\n", window->MP3_List->Count());
    } else {
        TagSelection.fill(true);
        window->OpenLibrary(root + QStringLiteral("/Bench.otl"));
        ok = window->MP3_List->Count() > 0;
        if (ok && artist) {
            window->MP3_List->SetSelectedItem(1);
            for (int r = 1; r <= window->MP3_List->Count(); ++r) window->MP3_List->SetSelected(r, true);
            ui::script::QueueInput(QString::fromLocal8Bit(argv[3]));
            window->mnu_Tag_sel_Artist_Click();
        } else if (ok) {
            window->MP3_List->SetSelectedItem(1);
            window->mnu_Retag_All_Click();
        }
    }
    // The refresh reports what it took in in a box; the retag and the tag selection show one only on
    // a failure.
    if (!prepare)
        for (const ui::script::Shown& shown : ui::script::History()) ok = ok && shown.kind != QLatin1String("msgbox");
    ui::script::Disable();
    return ok ? 0 : 1;
}
