#pragma once
// The ripping control over image drives: one image drive per test, and a rip run to its end
// (RipDone or RipError) while the test waits in the event loop.

#include "platform/cdrom/cdrom.h"
#include "platform/ripper/ripper.h"
#include "tests/doubles/audio_disc_images.h"
#include "tests/support/support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace riptest {

struct RipResult {
    bool done = false;
    bool failed = false;
    qint32 errorNumber = 0;
    QString errorText;
    QVector<int> progress;
    bool offThread = false;  // an event arrived on another thread than the user-interface one
};

// Starts the rip and yields until the control reports its end (at most two minutes).
inline RipResult RunRip(ripper::cTrackmill& c) {
    RipResult r;
    auto onUiThread = [&r] { r.offThread |= QThread::currentThread() != QCoreApplication::instance()->thread(); };
    auto a = QObject::connect(&c, &ripper::cTrackmill::RipProgress, [&](qint32& p) {
        onUiThread();
        r.progress << p;
    });
    auto b = QObject::connect(&c, &ripper::cTrackmill::RipDone, [&] {
        onUiThread();
        r.done = true;
    });
    auto e = QObject::connect(&c, &ripper::cTrackmill::RipError, [&](qint32 n, const QString& t) {
        onUiThread();
        r.failed = true;
        r.errorNumber = n;
        r.errorText = t;
    });
    c.StartRip();
    QElapsedTimer t;
    t.start();
    while (!r.done && !r.failed && t.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(e);
    return r;
}

// Makes the listed discs the image drives (D:, E:, ... when the machine has no CD drive).
inline int ImageDriveIndex(const QString& cue) {
    const QVector<cdrom::Drive>& drives = cdrom::Drives();
    for (int i = 0; i < drives.size(); ++i) {
        if (drives[i].device == cue) return i;
    }
    return -1;
}

}  // namespace riptest
