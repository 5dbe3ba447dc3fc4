/*
 * Chooses the call counts at which to kill a workload and runs it once per count in a forked
 * child. The cap comes from the environment, Spread turns a call total into at most that many kill
 * points, and RunKilledAt arms the fault layer in the child and tells the parent whether the child
 * died by SIGKILL.
 */
#include "tests/faultmatrix/kill_points.h"

#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/support/support.h"

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <unistd.h>

namespace killpoints {

int PointCap(const char* variable, int fallback) {
    const char* e = std::getenv(variable);
    const int n = e && *e ? std::atoi(e) : fallback;
    // A zero, negative or unparsable value means no cap.
    return n <= 0 ? 1 << 30 : n;
}

QVector<int> Spread(int n, int cap, int alone) {
    QVector<int> out;
    if (n <= 0) return out;
    if (n <= cap) {
        for (int i = 1; i <= n; ++i) out << i;
        return out;
    }
    // With a cap of 1 only the caller's `alone` point is run.
    if (cap <= 1) return {alone};
    for (int i = 0; i < cap; ++i) {
        // Evenly spaced from 1 to n, for example n=10, cap=4 gives 1, 4, 7, 10.
        const int v = 1 + static_cast<int>((static_cast<long long>(n - 1) * i) / (cap - 1));
        if (out.isEmpty() || out.last() != v) out << v;
    }
    return out;
}

KilledRun RunKilledAt(QWidget* window, int killAt, const std::function<void()>& run) {
    // Flushing before the fork keeps pending output from being written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        testsupport::QuietForkedChild(window);
        faultcalls::Calls().killAt = killAt;
        faultcalls::Arm();
        // If the child is never killed it leaves through _exit(0), so `killed` ends up false.
        run();
        ::_exit(0);
    }
    KilledRun ended;
    ended.started = true;
    ::waitpid(pid, &ended.status, 0);
    // Only SIGKILL counts as a kill, so any other fatal signal is reported as not killed.
    ended.killed = WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL;
    return ended;
}

}  // namespace killpoints
