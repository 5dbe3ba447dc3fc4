#include "app/library/base.h"

Base* MainWindow = nullptr;

Base::Base(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Orvo's MP3 Tunarium"));
    resize(1024, 700);
    MainWindow = this;
}
