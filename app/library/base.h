#pragma once
// The main window `Base`. It owns the named controls that every subsystem reaches; the
// handlers and procedures of each subsystem are defined in that subsystem's folder.

#include <QMainWindow>

class Base : public QMainWindow {
    Q_OBJECT
public:
    explicit Base(QWidget* parent = nullptr);
};

// The one main window of the running program (null before it is created).
extern Base* MainWindow;
