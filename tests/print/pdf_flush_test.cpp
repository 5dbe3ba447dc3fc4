// Print to PDF as the system sees it: this program stands in for the system's flushes (fsync,
// fdatasync) and renames (rename, renameat, renameat2) with calls of its own that record each
// one and pass it on. The PDF a command prints must be on the disk when the command returns:
// its data flushed before it takes the file's name, and the folder that holds the name flushed
// after, so that a power cut after the command leaves the whole new PDF (or the old one), never
// an empty file at its name.

#include "tests/print/printfixture.h"

#include "platform/print/print.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QVector>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace printtest;

namespace {

struct Call {
    QString what, path, to;  // "flush" of `path`, or "rename" of `path` to `to`
};
bool gRecording = false;
QVector<Call> gCalls;

QString PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = static_cast<ssize_t>(::syscall(SYS_readlink, link, target, sizeof target - 1));
    return n > 0 ? QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n))) : QString();
}

QString Absolute(int dirfd, const char* path) {
    const QString p = QFile::decodeName(path);
    if (p.startsWith(QLatin1Char('/')) || dirfd == AT_FDCWD) return QFileInfo(p).absoluteFilePath();
    return PathOf(dirfd) + QLatin1Char('/') + p;
}

int Flushed(long call, int fd) {
    const int result = static_cast<int>(::syscall(call, fd));
    if (gRecording && result == 0) gCalls.append({QStringLiteral("flush"), PathOf(fd), {}});
    return result;
}

int Renamed(long result, int olddir, const char* from, int newdir, const char* to) {
    if (gRecording && result == 0) gCalls.append({QStringLiteral("rename"), Absolute(olddir, from), Absolute(newdir, to)});
    return static_cast<int>(result);
}

}  // namespace

extern "C" {
int fsync(int fd) { return Flushed(SYS_fsync, fd); }
int fdatasync(int fd) { return Flushed(SYS_fdatasync, fd); }
int rename(const char* from, const char* to) {
    return Renamed(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0), AT_FDCWD, from, AT_FDCWD, to);
}
int renameat(int olddir, const char* from, int newdir, const char* to) {
    return Renamed(::syscall(SYS_renameat2, olddir, from, newdir, to, 0), olddir, from, newdir, to);
}
int renameat2(int olddir, const char* from, int newdir, const char* to, unsigned int flags) {
    return Renamed(::syscall(SYS_renameat2, olddir, from, newdir, to, flags), olddir, from, newdir, to);
}
}

namespace {

class PdfFlush : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        Row("Ann", "First", "1", "Opening");
        Row("Ann", "First", "2", "Closing");
        base->MP3_List->SetSelectedItem(1);
    }
};

// Printed into a new file and over an existing one: by the time the command returns, the PDF's
// data was flushed before the rename that gave it its name, and its folder after that rename.
TEST_F(PdfFlush, ThePdfIsOnTheDiskWhenTheCommandReturns) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing PDF" : "a new PDF");
        const QString pdf = folder + QStringLiteral("/flushed%1.pdf").arg(existing ? 2 : 1);
        if (existing) ASSERT_TRUE(QFile(pdf).open(QIODevice::WriteOnly));
        boxes.Printer(printing::kPdfPrinterName, pdf);
        gCalls.clear();
        gRecording = true;
        base->mnu_Library_Print_CurrentAlbum_Click();
        gRecording = false;
        ASSERT_TRUE(QFileInfo(pdf).size() > 0);
        // The PDF took its name by a rename of the whole file written beside it.
        qsizetype named = -1;
        for (qsizetype i = 0; i < gCalls.size(); ++i)
            if (gCalls.at(i).what == QLatin1String("rename") && gCalls.at(i).to == pdf) named = i;
        ASSERT_GE(named, 0) << "the PDF never took its name by a rename";
        const QString work = gCalls.at(named).path;
        bool dataFlushed = false, folderFlushed = false;
        for (qsizetype i = 0; i < gCalls.size(); ++i) {
            if (gCalls.at(i).what != QLatin1String("flush")) continue;
            if (i < named && gCalls.at(i).path == work) dataFlushed = true;
            if (i > named && gCalls.at(i).path == QFileInfo(pdf).absolutePath()) folderFlushed = true;
        }
        EXPECT_TRUE(dataFlushed) << "the PDF's data was not flushed before it took its name";
        EXPECT_TRUE(folderFlushed) << "the PDF's folder was not flushed after it took its name";
    }
}

}  // namespace
