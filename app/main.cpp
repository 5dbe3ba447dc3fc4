#include <QApplication>

#include "app/library/base.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    Base base;
    base.show();
    return app.exec();
}
