#pragma once
// Keeping tests apart: a fresh home or folder per test, waiting for a state with a bound
// instead of a fixed sleep, and the sanitizer options of a traced child.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace testsupport {

// A fresh, empty folder of the test that runs now: the same folder for the rest of that test, a
// new one for the next test and for each repetition of this one.
QString TestFolder();

// Counts the tests as they start, for TestFolder, and empties the shared home's desktop trash
// before each (the test main installs it).
void CountTestStarts();

// Points HOME and the XDG folders at folders below `root` (made, the runtime folder for the user
// alone).
void PointHomeAt(const QString& root);

// Points HOME and the XDG folders at a fresh, empty home below the temporary home while it
// lives, and back where they were when it ends: for a test that checks what a first start on a
// new account does, and so must not see what an earlier test (or an earlier repetition of
// itself) left in the program's shared home.
class FreshHome {
public:
    FreshHome();
    ~FreshHome();
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;
    QString Home() const { return home_; }

private:
    QString home_;
    QList<QPair<QByteArray, QByteArray>> saved_;  // variable, value before
    QList<QByteArray> unset_;                      // variables that were not set before
};

// Checks `done` every 20 ms, processing no events meanwhile, until it holds or `limitMs` has
// passed; true when it held. For a state that another thread (a media pipeline) reaches in its
// own time: the bound is for a machine that is busy, not a measure of speed.
bool WaitUntil(const std::function<bool()>& done, int limitMs = 60000);

// The value of ASAN_OPTIONS for a child that runs traced (ptrace, strace): this process's
// options with the leak check at exit turned off (the leak checker cannot work in a traced
// process). Run() uses it for a program run under strace.
QByteArray AsanOptionsForATracedChild();

}  // namespace testsupport
