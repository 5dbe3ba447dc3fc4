// A program that runs Library > Move on a library file and nothing else, for the test that ends
// it at chosen moments: move_child <library file> <data folder> <new main folder>. It stops
// itself (SIGSTOP) once the library is open, right before the move, so that a tracing parent
// can count the move's own file operations from there.

#include "app/library/global.h"
#include "app/window/base.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>

#include <csignal>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const QString otl = QString::fromLocal8Bit(argv[1]);
    DataFolder = QString::fromLocal8Bit(argv[2]);
    const QString to = QString::fromLocal8Bit(argv[3]);
    ui::script::Enable();
    auto window = std::make_unique<Base>();
    window->show();
    window->OpenLibrary(otl);
    if (LibraryFile != otl) return 3;
    ui::script::Clear();
    ui::script::QueueAnswer(ui::OK);
    ui::script::QueueFolder(to);
    std::raise(SIGSTOP);
    window->mnu_Library_Move_Click();
    return LibraryFolder == to + QLatin1Char('/') ? 0 : 4;
}
