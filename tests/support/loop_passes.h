#pragma once
// Counts the passes of the message loop: a test's check that a command lets the loop run no more
// often than it should.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace testsupport {

// Posts itself an event that the next pass of the message loop hands out (an event posted while
// posted events are handed out waits for the next pass), and counts those passes.
class LoopPasses : public QObject {
public:
    LoopPasses() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    int passes = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++passes;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return true;
    }
};

}  // namespace testsupport
