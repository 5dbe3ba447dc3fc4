// Takes pictures of the five Help windows, each as it opens over the main window:
//   tunarium_help_screenshots <output folder>
// Writes frmAbout.png, frmAbout2.png, frmAbout3.png, frmAbout4.png and FormRevision.png. It
// runs in a temporary home (the user's settings and data are not touched).

#include "tests/window/fixture.h"

#include "app/window/help_windows.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

bool Save(QDialog* window, Base* owner, const QString& folder) {
    CenterOverOwner(window, owner);
    window->show();
    QTest::qWait(100);
    const QString file = folder + QLatin1Char('/') + window->objectName() + QStringLiteral(".png");
    const bool ok = window->grab().toImage().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "cannot write", qPrintable(file));
    window->close();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    mainwindow::ScreenshotStart start(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    if (!start.Open()) return 1;
    std::unique_ptr<Base>& base = start.base;
    QTest::qWait(100);

    bool ok = true;
    auto about = std::make_unique<frmAbout>(base.get());
    about->Form_Load();
    ok = Save(about.get(), base.get(), folder) && ok;
    ok = Save(std::make_unique<frmAbout2>(base.get()).get(), base.get(), folder) && ok;
    ok = Save(std::make_unique<frmAbout3>(base.get()).get(), base.get(), folder) && ok;
    ok = Save(std::make_unique<frmAbout4>(base.get()).get(), base.get(), folder) && ok;
    auto revision = std::make_unique<FormRevision>(base.get());
    revision->Form_Load();
    ok = Save(revision.get(), base.get(), folder) && ok;
    return ok ? 0 : 1;
}
