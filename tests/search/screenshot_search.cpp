// Takes a picture of the search panel at level 3 over a small library:
//   tunarium_search_screenshot <output.png>
// (the panel alone; "<output>-window.png" holds the whole main window). It runs in a
// temporary home (the user's settings and data are not touched).

#include "tests/window/fixture.h"

#include "app/search/searches.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void Pick(QListWidget* list, const QString& text) {
    const auto found = list->findItems(text, Qt::MatchExactly);
    if (!found.isEmpty()) list->setCurrentItem(found.first());
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const QByteArray root = home.path().toLocal8Bit();
    setenv("HOME", (root + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/home/.cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    setenv("TUNARIUM_TEST_HOME", root.constData(), 1);
    for (const char* sub : {"/home/.config", "/home/.local/share", "/home/.cache", "/runtime"})
        QDir().mkpath(home.path() + QString::fromLatin1(sub));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("search.png");

    mainwindow::ResetProgram();
    Base::EndProcess = [](int code) { std::exit(code); };
    ui::script::Enable();
    const mainwindow::TestLibrary lib = mainwindow::MakeLibrary(mainwindow::SampleTracks(), QStringLiteral("My Music.otl"));
    std::unique_ptr<Base> base = mainwindow::StartProgram(lib.otl);
    if (!base) return 1;
    base->Main_Timer->stop();
    base->resize(base->ToPixels(18615 - Base::kNonClientWidthTwips), base->ToPixels(13215 - Base::kNonClientHeightTwips));
    QTest::qWait(100);
    base->mnu_Extra_Search->trigger();
    Pick(base->ListSearchResult, QStringLiteral("Brass Harbour"));
    base->OptionSearchOn2[1]->click();
    Pick(base->ListSearchResult2, QStringLiteral("Flood"));
    Pick(base->ListSearchResult3, QStringLiteral("Tides"));
    QTest::qWait(300);
    std::fprintf(stderr, "level %d\n", int(CurrentSearchLevel));
    if (!base->SearchBox->grab().toImage().save(output)) return 1;
    QString whole = output;
    whole.replace(QStringLiteral(".png"), QStringLiteral("-window.png"));
    return base->grab().toImage().save(whole) ? 0 : 1;
}
