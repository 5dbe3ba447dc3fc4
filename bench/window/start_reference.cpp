// A plain Qt Widgets program with a main window of the kinds of widgets the program's own shows:
// a menu bar of ten menus and about ninety items, a list of ten columns, media buttons with the
// style's icons, two sliders, labels, text boxes and a status bar. The start benchmark's reference.

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    for (int m = 0; m < 10; ++m) {
        QMenu* menu = window.menuBar()->addMenu(QStringLiteral("Menu %1").arg(m));
        for (int i = 0; i < 9; ++i) menu->addAction(QStringLiteral("Item %1").arg(i));
    }
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* list = new QTreeWidget;
    list->setColumnCount(10);
    list->setHeaderLabels({QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Track"),
                           QStringLiteral("Title"), QStringLiteral("Time"), QStringLiteral("Year"),
                           QStringLiteral("Genre"), QStringLiteral("VA"), QStringLiteral("Folder"),
                           QStringLiteral("Filename")});
    layout->addWidget(list);
    auto* buttons = new QHBoxLayout;
    const QStyle::StandardPixmap icons[] = {QStyle::SP_MediaSkipBackward, QStyle::SP_MediaPlay,
                                            QStyle::SP_MediaPause,        QStyle::SP_MediaStop,
                                            QStyle::SP_MediaSkipForward,  QStyle::SP_ArrowUp,
                                            QStyle::SP_ArrowDown};
    for (QStyle::StandardPixmap icon : icons) {
        auto* button = new QPushButton;
        button->setIcon(window.style()->standardIcon(icon));
        buttons->addWidget(button);
    }
    for (int i = 0; i < 2; ++i) buttons->addWidget(new QSlider(Qt::Horizontal));
    layout->addLayout(buttons);
    auto* fields = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        fields->addWidget(new QLabel(QStringLiteral("Field %1").arg(i)));
        fields->addWidget(new QLineEdit);
    }
    layout->addLayout(fields);
    window.setCentralWidget(central);
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(1000, 700);
    window.show();
    return app.exec();
}
