#include "app/library/moves_note.h"

#include "app/core/folders.h"
#include "platform/fs/fs.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movesnote {

QString NotePath() { return DataFolder.isEmpty() ? QString() : DataFolder + QStringLiteral("Moves in progress"); }

bool Note(const QString& oldPath, const QString& newPath) {
    const QString path = NotePath();
    if (path.isEmpty()) return false;  // no data folder: never a note in the working folder
    const QByteArray encoded = QFile::encodeName(path);
    // Made when missing: a new note's name reaches the disk with the flush of its content.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    // Two paths, each ended by a 0 byte (no path holds one).
    QByteArray entry = oldPath.toUtf8();
    entry += '\0';
    entry += newPath.toUtf8();
    entry += '\0';
    return fs::AppendToFile(path, entry);
}

void Clear() {
    if (fs::DurabilityBatch::Active() || NotePath().isEmpty()) return;  // the old names' removal is not on disk yet
    const QByteArray encoded = QFile::encodeName(NotePath());
    struct stat st {};
    if (::stat(encoded.constData(), &st) == 0 && st.st_size > 0) ::truncate(encoded.constData(), 0);
}

namespace {

// True when `a` and `b` are two directory entries of one regular file (two names of it).
bool TwoNamesOfOneFile(const QString& a, const QString& b) {
    struct stat sa {}, sb {}, fa {}, fb {};
    if (::lstat(QFile::encodeName(a).constData(), &sa) != 0 || ::lstat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino)
        return false;
    // One entry reached through two spellings of its folder (a link, a bind mount) is one name.
    const QFileInfo ia(a), ib(b);
    if (::stat(QFile::encodeName(ia.absolutePath()).constData(), &fa) != 0 ||
        ::stat(QFile::encodeName(ib.absolutePath()).constData(), &fb) != 0)
        return false;
    return !(fa.st_dev == fb.st_dev && fa.st_ino == fb.st_ino && ia.fileName() == ib.fileName());
}

}  // namespace

int Finish(const std::function<bool(const QString&)>& named) {
    if (NotePath().isEmpty()) return 0;
    QFile f(NotePath());
    if (f.size() == 0 || !f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split('\0');
    f.close();
    int removed = 0;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString oldPath = QString::fromUtf8(parts.at(i)), newPath = QString::fromUtf8(parts.at(i + 1));
        if (oldPath.isEmpty() || newPath.isEmpty() || !TwoNamesOfOneFile(oldPath, newPath)) continue;
        const bool oldNamed = named(oldPath), newNamed = named(newPath);
        if (oldNamed == newNamed) continue;  // both named, or neither: not for this note to decide
        if (fs::RemoveName(newNamed ? oldPath : newPath)) ++removed;
    }
    if (!fs::DurabilityBatch::Active() || fs::DurabilityBatch::FlushNow()) {
        const QByteArray encoded = QFile::encodeName(NotePath());
        ::truncate(encoded.constData(), 0);
    }
    return removed;
}

}  // namespace movesnote
