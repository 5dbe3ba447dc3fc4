#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include "app/window/base.h"
#include "platform/ui/ui.h"

int main(int argc, char** argv) {
    ui::PaintOnPaintingThread();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));

    // The command line after the program's name, as one text; a relative library path is
    // taken from the current folder.
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) args.removeFirst();
    QString commandLine = args.join(QLatin1Char(' '));
    if (!commandLine.isEmpty() && QFileInfo(commandLine).isRelative() && QFileInfo::exists(commandLine))
        commandLine = QFileInfo(commandLine).absoluteFilePath();

    Base base;
    if (!base.Form_Load(commandLine)) return 0;
    return app.exec();
}
