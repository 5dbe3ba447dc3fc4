#pragma once
// The kill points of a command's run, shared by the programs that kill a run at its file calls
// (the fault matrix, the second home): how many points a run takes, which of them, and one run
// killed at one point in a child process.

#include <QVector>

#include <functional>

#include <sys/wait.h>

class QWidget;

namespace killpoints {

// How many points a run takes: the number in the environment variable `variable`, else
// `fallback`; 0 or less (in either) is every point.
int PointCap(const char* variable, int fallback);

// Up to `cap` of 1..n, spread evenly, the first and the last among them; with a cap of one (and
// more than one point) `alone` only. None when n is 0.
QVector<int> Spread(int n, int cap, int alone);

// How a run killed at one point ended.
struct KilledRun {
    bool started = false;  // false: the child could not be made
    bool killed = false;   // ended by SIGKILL at its kill point
    int status = 0;        // the child's wait status
    // Killed, or ran through to its end (the kill point fell after its last file call).
    bool Ended() const { return started && (killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)); }
};

// Runs `run` in a fork of this process (`window` kept from painting there) with the fault layer
// armed to kill it at the entry of its file call `killAt` (0: never), and waits for it.
KilledRun RunKilledAt(QWidget* window, int killAt, const std::function<void()>& run);

}  // namespace killpoints
