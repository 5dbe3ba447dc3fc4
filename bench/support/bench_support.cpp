/*
 * Support code for the benchmark programs, in four groups: setting up a run (a private HOME, the
 * application, the benchmark runner), making test audio with the sox, lame and Python tools, timed
 * floors that open, read, copy or flush files with plain system calls, and a report that keeps
 * each benchmark's mean time. The tools run as child processes, and each helper is judged only by
 * its exit status. The floors encode every file name before their timer starts, so the timed part
 * holds only file work.
 */
#include "bench/support/bench_support.h"

#include "platform/ui/ui.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace benchsupport {

void RowSizesInBothModes(benchmark::internal::Benchmark* b, int iterations) {
    // The sorted flag is the outer loop, so the six runs are all three sizes unsorted, then all
    // three sorted.
    b->ArgNames({"rows", "sorted"});
    for (const int sorted : {0, 1})
        for (const int rows : {1000, 10000, 100000}) b->Args({rows, sorted});
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
}

void UseTemporaryHome(const QString& root) {
    for (const char* sub : {"/home", "/home/.config", "/home/.local/share", "/runtime"})
        QDir().mkpath(root + QString::fromLatin1(sub));
    setenv("HOME", QFile::encodeName(root + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", QFile::encodeName(root + "/home/.local/share").constData(), 1);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/runtime").constData(), 1);
    // The XDG base directory rules want the runtime folder usable only by its owner, so it is set
    // to mode 0700.
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

BenchStart::BenchStart(int& argc, char** argv, const QString& applicationName) {
    if (!temp_.isValid()) return;
    // The environment has to be set before the QApplication below is made, because that object
    // reads the platform and the folders when it is built.
    UseTemporaryHome(temp_.path());
    // The windows are painted as the program paints them.
    ui::PaintOnPaintingThread();
    app_ = std::make_unique<QApplication>(argc, argv);
    if (!applicationName.isEmpty()) QApplication::setApplicationName(applicationName);
}

bool RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // No timeout is set, so this waits as long as the tool runs; a crash counts as failure even if
    // the exit code is 0.
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void Timed(benchmark::State& state, const std::function<bool()>& step, const char* error) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const bool ok = step();
        // The time is recorded even when the step failed, so the iteration still has a manual
        // time.
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (!ok) state.SkipWithError(error);
    }
}

bool MakeSoxWav(const QString& path, const QStringList& effects) {
    // "-n" gives sox a null input, so `effects` must synthesize the audio; the output path comes
    // before the effects, as sox's command line requires.
    return RunTool(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
                                                      QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                                                      QStringLiteral("-b"), QStringLiteral("16"), path} +
                                              effects);
}

bool MakeToneAndNoiseWav(const QString& path, int seconds) {
    return MakeSoxWav(path, {QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"),
                             QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.4")});
}

void RunBenchmarks(int& argc, char** argv, MeanTimeReporter* reporter) {
    // Initialize takes the benchmark flags out of argc and argv, so the caller sees only the
    // arguments left over.
    benchmark::Initialize(&argc, argv);
    if (reporter)
        benchmark::RunSpecifiedBenchmarks(reporter);
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

bool MakePlainMp3(const QString& path) {
    QByteArray pcm;
    // 22050 samples at 44100 Hz is half a second; an amplitude of 8000 stays well inside the
    // 16-bit range.
    const int samples = 22050;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const qint16 v = static_cast<qint16>(8000 * std::sin(i * 2 * M_PI * 440 / 44100.0));
        // The low byte is written first, to match the --little-endian raw input that lame reads
        // from stdin ("-").
        pcm.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    QProcess lame;
    lame.start(QStringLiteral("lame"), {"--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian",
                                        "-m", "m", "-b", "64", "-", path});
    if (!lame.waitForStarted()) return false;
    lame.write(pcm);
    lame.closeWriteChannel();
    return lame.waitForFinished(60000) && lame.exitCode() == 0 && QFile::exists(path);
}

const char* TrackKindName(int kind) {
    static const char* const kNames[kTrackKinds] = {"vbr_xing", "cbr_info", "cbr_plain"};
    // Any kind outside 0..2 gives "?" instead of reading past the table.
    return kind >= 0 && kind < kTrackKinds ? kNames[kind] : "?";
}

int RealTrackCount(int fallback) {
    const int n = qEnvironmentVariableIntValue("TUNARIUM_BENCH_FILES");
    // qEnvironmentVariableIntValue gives 0 when the variable is unset or not a number, so that
    // case, like a negative value, falls back.
    return n > 0 ? n : fallback;
}

bool MakeRealTracks(const QString& folder, QString bases[kTrackKinds], int seconds) {
    const QString wav = folder + QStringLiteral("/source.wav");
    // A tone on the left, pink noise on the right: audio that a VBR encoder cannot squeeze.
    if (!MakeSoxWav(wav, {QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"),
                          QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.4")}))
        return false;
    const QStringList options[kTrackKinds] = {
        {QStringLiteral("-V"), QStringLiteral("4")},
        {QStringLiteral("-b"), QStringLiteral("128")},
        {QStringLiteral("-b"), QStringLiteral("128"), QStringLiteral("-t")},
    };
    // The three encodings run side by side.
    std::vector<std::unique_ptr<QProcess>> encoders;
    // All three encoders are started before any is waited on, so the encodes run side by side;
    // `bases` is filled even if a start fails.
    for (int kind = 0; kind < kTrackKinds; ++kind) {
        bases[kind] = folder + QStringLiteral("/base-%1.mp3").arg(QString::fromLatin1(TrackKindName(kind)));
        auto lame = std::make_unique<QProcess>();
        lame->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        lame->start(QStringLiteral("lame"), QStringList{QStringLiteral("--quiet")} + options[kind] + QStringList{wav, bases[kind]});
        encoders.push_back(std::move(lame));
    }
    bool ok = true;
    for (auto& lame : encoders)
        ok = lame->waitForFinished(-1) && lame->exitStatus() == QProcess::NormalExit && lame->exitCode() == 0 && ok;
    // The WAV is removed whether or not the encodes succeeded.
    QFile::remove(wav);
    return ok;
}

bool MakeTaggedCopies(const QString& base, const QStringList& targets) {
    static const char* const kScript = R"PY(
import os, shutil, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON
base = sys.argv[1]

def tag_of(n):
    tag = ID3()
    tag.add(TIT2(encoding=3, text="Song %d" % n))
    tag.add(TPE1(encoding=3, text="Artist %d" % (n // 100)))
    tag.add(TALB(encoding=3, text="Album %d" % (n // 10)))
    tag.add(TRCK(encoding=3, text="%d/10" % (n % 10 + 1)))
    tag.add(TDRC(encoding=3, text="2004"))
    tag.add(TCON(encoding=3, text="Rock"))
    return tag

# copy_file_range lets a filesystem that can (XFS, btrfs) share the copy's data with the source:
# ten thousand real-sized files then take the room of one.
def clone(source, target):
    with open(source, "rb") as i, open(target, "wb") as o:
        left = os.fstat(i.fileno()).st_size
        while left > 0:
            n = os.copy_file_range(i.fileno(), o.fileno(), left)
            if n <= 0:
                raise OSError("short copy of " + source)
            left -= n

# The copies start from one that has a tag and mutagen's padding already, so that each copy's own
# tag is written in that room (the audio stays where it is, shared where it can be).
template = base + ".tagged"
shutil.copyfile(base, template)
tag_of(0).save(template)
for n, path in enumerate(sys.stdin.read().splitlines(), 1):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    clone(template, path)
    tag_of(n).save(path)
os.remove(template)
)PY";
    // The script reads the target paths from stdin, one per line, and numbers them from 1, because
    // the template takes tag 0. For example, copy 37 gets "Song 37", "Artist 0", "Album 3" and
    // track "8/10".
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's own Python, which has mutagen.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kScript), base});
    if (!python.waitForStarted()) return false;
    python.write(targets.join(QLatin1Char('\n')).toUtf8());
    // Closing stdin ends the script's read, which would otherwise block forever.
    python.closeWriteChannel();
    return python.waitForFinished(-1) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

namespace {

// Opens every file of `paths` for reading in turn and passes it to `read`, which returns the
// bytes it read; the seconds it all took (the names encoded beforehand, untimed).
double EachFileSeconds(const QStringList& paths, const std::function<qint64(int fd)>& read) {
    std::vector<QByteArray> names;
    names.reserve(size_t(paths.size()));
    for (const QString& p : paths) names.push_back(QFile::encodeName(p));
    QElapsedTimer t;
    t.start();
    qint64 total = 0;
    for (const QByteArray& name : names) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened is skipped without notice, and adds no time beyond the
        // failed open.
        if (fd < 0) continue;
        total += read(fd);
        ::close(fd);
    }
    // The byte total is kept live so the reads cannot be optimised away.
    benchmark::DoNotOptimize(total);
    return double(t.nsecsElapsed()) / 1e9;
}

}  // namespace

double ReadEachOnceSeconds(const QStringList& paths) {
    // The static buffer is made on the first call, before the timer inside EachFileSeconds starts,
    // and later calls reuse it.
    static std::vector<char> buffer(256 * 1024);
    return EachFileSeconds(paths, [](int fd) {
        qint64 total = 0;
        ssize_t r = 0;
        while ((r = ::read(fd, buffer.data(), buffer.size())) > 0) total += r;
        return total;
    });
}

double ReadTagsOnceSeconds(const QStringList& paths) {
    static std::vector<char> buffer(1 << 20);
    return EachFileSeconds(paths, [](int fd) -> qint64 {
        unsigned char h[10] = {};
        // A file without an "ID3" header adds no bytes, but its open and header read still count
        // in the time.
        if (::pread(fd, h, 10, 0) != 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return 0;
        // The ID3v2 size is four 7-bit bytes, each with its top bit ignored. For example, bytes 00
        // 00 02 01 give 2<<7 | 1 = 257 bytes after the 10-byte header.
        const size_t size = (size_t(h[6] & 0x7F) << 21) | (size_t(h[7] & 0x7F) << 14) | (size_t(h[8] & 0x7F) << 7) |
                            size_t(h[9] & 0x7F);
        // The tag is cut to the 1 MB buffer; a failed pread counts as 0 bytes.
        return std::max<qint64>(0, ::pread(fd, buffer.data(), std::min(size, buffer.size()), 10));
    });
}

bool CopyBytes(int in, int out) {
    // Read and written through a buffer: no copy_file_range, which on XFS and btrfs shares the
    // extents instead of writing the bytes, and would be no floor there.
    static std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        // A read of 0 bytes is end of file, which is success.
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the bytes, so the loop goes on until the whole chunk is
        // written; an interrupted write is tried again.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

bool PlainCopy(const QByteArray& from, const QByteArray& to) {
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    ::fstat(in, &st);
    // O_EXCL makes the copy fail if `to` already exists, so a caller must remove any leftover
    // target first. Only the permission bits of the source's mode are kept.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = CopyBytes(in, out);
    // The access and modification times are copied from the source, as `cp -a` does.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::futimens(out, times) == 0;
    ::close(in);
    // The result of close counts, because a deferred write error can surface only there.
    return ::close(out) == 0 && ok;
}

void SyncFilesystemOf(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// Only whether the variable is set matters, so even an empty value turns it on.
bool ColdCache() { return qEnvironmentVariableIsSet("TUNARIUM_BENCH_COLD"); }

void EvictFromCache(const QStringList& paths) {
    for (const QString& p : paths) {
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void MeanTimeReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
        // Runs that failed or had no iterations are left out, which also avoids a division by
        // zero.
        if (r.error_occurred || r.iterations == 0) continue;
        const std::string& name = r.run_name.function_name;
        // Runs of one function with different arguments share this key, so the run reported last
        // is the one kept.
        seconds[name] = r.real_accumulated_time / double(r.iterations);
        for (const auto& [key, counter] : r.counters) counters[name][key] = counter.value;
    }
}

void MeanTimeReporter::PrintRatio(const char* what, const std::string& control, const std::string& tool) const {
    const auto c = seconds.find(control), t = seconds.find(tool);
    // Nothing is printed unless both ran and the control time is above 0. For example, a tool time
    // of 3 s against a control of 1.5 s prints 2.00.
    if (c != seconds.end() && t != seconds.end() && c->second > 0)
        std::printf("%s speed ratio (%s time / control time): %.2f\n", what, tool.c_str(), t->second / c->second);
}

double ProcessorSeconds() {
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // For example, {3,1,2} sorts to 1,2,3 and gives 2, while {4,1,3,2} gives (2+3)/2 = 2.5.
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace benchsupport
