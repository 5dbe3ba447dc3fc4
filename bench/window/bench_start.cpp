// The program's start: from exec to its first top-level window mapped on the X display, a first
// start (a new user: nothing in HOME) and a later start (HOME as an earlier start left it), against
// a plain Qt Widgets program that shows a window of the same kinds of widgets (the floor: what any
// Qt Widgets program of that window pays). Needs an X display: run it under xvfb-run.
//
//   xvfb-run -a build/bench/window/bench_start
//
// BENCH_START_PROGRAM names another build's program to time in place of this build's.

#include "bench/support/bench_support.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Display {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    bool ok = false;
};

// One connection for the run, watching the root window for the windows that processes map on it.
Display& TheDisplay() {
    static Display display = [] {
        Display d;
        int screenNumber = 0;
        d.connection = xcb_connect(nullptr, &screenNumber);
        if (!d.connection || xcb_connection_has_error(d.connection)) return d;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(d.connection));
        for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
        d.root = it.data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(d.connection, d.root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(d.connection);
        d.ok = true;
        return d;
    }();
    return display;
}

// Drops the events that are already queued (windows of an earlier pass).
void DrainEvents(Display& d) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(d.connection)) std::free(e);
}

// Waits at most `ms` for a top-level window (not a menu or tooltip: override-redirect windows are
// passed over) to be mapped on the root window.
bool WaitForTopLevelMap(Display& d, int ms) {
    QElapsedTimer clock;
    clock.start();
    const int fd = xcb_get_file_descriptor(d.connection);
    while (clock.elapsed() < ms) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(d.connection)) {
            const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
            std::free(e);
            if (mapped) return true;
        }
        if (xcb_connection_has_error(d.connection)) return false;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    return false;
}

// The environment of a started program: ours, with HOME and the XDG folders under `home` and Qt
// on the X display.
std::vector<std::string> EnvironmentFor(const QString& home) {
    std::vector<std::string> env;
    const char* replaced[] = {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                              "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM="};
    for (char** e = environ; *e; ++e) {
        bool keep = true;
        for (const char* name : replaced) keep = keep && std::strncmp(*e, name, std::strlen(name)) != 0;
        if (keep) env.emplace_back(*e);
    }
    const std::string h = QDir(home).absolutePath().toStdString();
    env.push_back("HOME=" + h);
    env.push_back("XDG_CONFIG_HOME=" + h + "/.config");
    env.push_back("XDG_DATA_HOME=" + h + "/.local/share");
    env.push_back("XDG_CACHE_HOME=" + h + "/.cache");
    env.push_back("XDG_RUNTIME_DIR=" + h + "/runtime");
    env.push_back("QT_QPA_PLATFORM=xcb");
    return env;
}

// Starts `program` with HOME under `home` in a process group of its own and returns the time from
// the exec to its first top-level window mapped, in seconds (negative when it showed none in 30 s);
// then ends the program and whatever it started.
double TimeToFirstWindow(const char* program, const QString& home) {
    Display& d = TheDisplay();
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    std::vector<std::string> env = EnvironmentFor(home);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    DrainEvents(d);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, nullptr, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return -1;
    const bool shown = WaitForTopLevelMap(d, 30000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return shown ? seconds : -1;
}

void Start(benchmark::State& state, const char* program, bool later) {
    if (!TheDisplay().ok) {
        state.SkipWithError("needs an X display (run under xvfb-run -a)");
        return;
    }
    QTemporaryDir homes;
    QString home = homes.path() + QStringLiteral("/later");
    // A later start finds HOME as a first start left it (the program is ended once its window
    // shows and its background work has had a second).
    if (later && TimeToFirstWindow(program, home) < 0) {
        state.SkipWithError("the program showed no window");
        return;
    }
    int pass = 0;
    for (auto _ : state) {
        if (!later) home = homes.path() + QStringLiteral("/first%1").arg(pass++);
        const double seconds = TimeToFirstWindow(program, home);
        if (seconds < 0) {
            state.SkipWithError("the program showed no window");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

const char* Program() {
    const char* other = std::getenv("BENCH_START_PROGRAM");
    return other && *other ? other : TUNARIUM_PROGRAM;
}

void BM_Start_Program_First(benchmark::State& state) { Start(state, Program(), false); }
void BM_Start_Program_Later(benchmark::State& state) { Start(state, Program(), true); }
void BM_Start_Reference_First(benchmark::State& state) { Start(state, REFERENCE_PROGRAM, false); }
void BM_Start_Reference_Later(benchmark::State& state) { Start(state, REFERENCE_PROGRAM, true); }

BENCHMARK(BM_Start_Program_First)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start_Reference_First)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start_Program_Later)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start_Reference_Later)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv);
    if (!start.ok()) return 1;
    benchsupport::RunBenchmarks(argc, argv);
    return 0;
}
