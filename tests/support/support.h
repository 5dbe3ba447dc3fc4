#pragma once
// Shared test helpers: the per-run temporary home, scratch folders, and running the
// reference tools (lame, sox, ffprobe, python3 with mutagen) without a shell.

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <QStringList>

class QWidget;

namespace testsupport {

// The temporary folder that HOME and the XDG folders point into for this test program.
QString TempHome();

// Gives the tree `dir` (below the temporary home) to user and group `id`, and lets others pass
// through the temporary home for its lifetime, so that a child running as that user reaches the
// tree. ok() is false when either step failed.
class TreeGivenToUser {
public:
    TreeGivenToUser(const QString& dir, unsigned id);
    ~TreeGivenToUser();  // the temporary home's mode as it was
    TreeGivenToUser(const TreeGivenToUser&) = delete;
    TreeGivenToUser& operator=(const TreeGivenToUser&) = delete;
    bool ok() const { return ok_; }

private:
    unsigned homeMode_ = 0;
    bool homeOpened_ = false;
    bool ok_ = false;
};

// A fresh, empty folder below the temporary home (unique per call).
QString NewScratchFolder(const QString& hint = QStringLiteral("scratch"));

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program with arguments (no shell) and waits for it.
ProcessResult Run(const QString& program, const QStringList& args, const QByteArray& input = {});

// True when the program can be found on PATH.
bool HaveTool(const QString& program);

// Runs `body` in a child process (a fork of this one) and returns its result (0..255), or -1
// when the child did not end by itself within `seconds`. With `uid` (not 0) the child first drops
// to that user and group id, with no other groups: what root may do, the user may not (a folder
// it cannot write). The child never returns into the test.
int RunInChild(const std::function<int()>& body, unsigned uid = 0, unsigned seconds = 60);

// Makes a listening-less Unix socket at `path` (bound through its folder's descriptor, so that a
// long temporary path fits the 107 bytes a socket's address holds). True when it stands there.
bool BindSocketAt(const QString& path);

// Copies the regular file `from` to `to` (made anew: a file already at `to` is removed first),
// its holes left holes (a filesystem image is mostly holes). False when it cannot. The copy is a
// new file, not the old one emptied: an image unmounted lazily (something still held it) stays
// attached to its loop device until that goes, and may still write its last blocks into the old
// file, which must not be the new copy.
bool SparseCopy(const QString& from, const QString& to);

// Makes an MP3 file of `seconds` of a sine tone with lame. `lameArgs` are extra encoder
// arguments (for example {"-b", "128"} or {"-V", "2"}); sampleRate and channels shape the input.
// Output is repeatable for the same arguments.
bool MakeMp3(const QString& path, double seconds, const QStringList& lameArgs = {},
             int sampleRate = 44100, int channels = 2);

// Makes a WAV file of a sine tone with sox (repeatable).
bool MakeWav(const QString& path, double seconds, int sampleRate = 44100, int channels = 2,
             int bits = 16);

// Reads / writes a whole file.
QByteArray ReadAll(const QString& path);
bool WriteAll(const QString& path, const QByteArray& data);
// In a forked child that runs a command of the window `window`: the child ends itself after
// `seconds`, and nothing is painted (it has only the forking thread, and a paint may wait for
// others that did not come along).
void QuietForkedChild(QWidget* window, unsigned seconds = 60);

// The inode number of the file at `path` (0 when there is none): a file written anew under its
// name has another one, a file changed in place keeps it.
quint64 FileInode(const QString& path);

// ID3v2 byte helpers for hand-built tags: a 28-bit syncsafe number in 4 bytes, and the bytes
// unsynchronised (a zero after every FF that a byte of E0 or more, a zero or the end follows).
QByteArray Id3Syncsafe(quint32 n);
QByteArray Id3Unsynchronise(const QByteArray& bytes);

// Runs Debian's python3 (which has mutagen) with a script and arguments.
ProcessResult Python(const QString& script, const QStringList& args = {});

// While alive, the calling thread's file accesses are checked as an unprivileged user (as
// root: setfsuid and setfsgid to 65534, after everything below TempHome() has been opened to
// every user), so that a file whose mode grants nothing cannot be read, as it cannot for any
// user but root. Without root the thread's own user already meets that.
class UnprivilegedFileAccess {
public:
    UnprivilegedFileAccess();
    ~UnprivilegedFileAccess();
    UnprivilegedFileAccess(const UnprivilegedFileAccess&) = delete;
    UnprivilegedFileAccess& operator=(const UnprivilegedFileAccess&) = delete;

private:
    bool switched_ = false;
};

// Counts the paint events of the widgets it is installed on as an event filter.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// While it lives, closes each real modal box soon after it shows (its own message loop hands
// out the timer); `closed` counts them.
class ModalBoxCloser : public QObject {
public:
    ModalBoxCloser() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) return;
            // A box asked to close may stay the active one until its loop has ended.
            if (box != last_) ++closed;
            last_ = box;
            box->close();
        });
        timer_.start(5);
    }
    int closed = 0;

private:
    QTimer timer_;
    QPointer<QWidget> last_;
};

}  // namespace testsupport
