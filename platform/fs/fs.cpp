#include "platform/fs/fs.h"
#include "platform/fs/replacement.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace fs {
namespace {

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

}  // namespace

bool ReplaceFileWithData(const QString& target, const QByteArray& data, QString* error) {
    return detail::ReplaceFile(
        target, [&](detail::ReplacementWriter& w, QString* e) { return w.Write(data.constData(), data.size(), e); },
        error);
}

bool ReplaceFileWithCopy(const QString& target, const QString& source, QString* error) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        SetError(error, in.errorString());
        return false;
    }
    return detail::ReplaceFile(
        target,
        [&](detail::ReplacementWriter& w, QString* e) {
            QByteArray buffer(1 << 16, Qt::Uninitialized);
            qint64 copied = 0;
            for (;;) {
                const qint64 n = in.read(buffer.data(), buffer.size());
                if (n < 0) {
                    SetError(e, in.errorString());
                    return false;
                }
                if (n == 0) break;
                if (!w.Write(buffer.constData(), n, e)) return false;
                copied += n;
            }
            if (copied != in.size()) {
                SetError(e, QStringLiteral("short read from %1").arg(source));
                return false;
            }
            return true;
        },
        error);
}

bool MoveFileReplacing(const QString& source, const QString& target, QString* error) {
    if (!QFileInfo(source).isFile()) {
        SetError(error, QStringLiteral("%1 does not exist").arg(source));
        return false;
    }
    if (SameFile(source, target)) return true;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (std::rename(from.constData(), to.constData()) == 0) return true;
    if (errno != EXDEV) {
        SetError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const qint64 size = QFileInfo(source).size();
    if (!ReplaceFileWithCopy(target, source, error)) return false;
    if (QFileInfo(target).size() != size) {
        SetError(error, QStringLiteral("copy of %1 is incomplete").arg(source));
        return false;
    }
    if (!QFile::remove(source)) {
        // The copy is whole; a source that cannot be removed leaves two copies, never none.
        SetError(error, QStringLiteral("%1 could not be removed after copying").arg(source));
        return false;
    }
    return true;
}

bool SameFile(const QString& a, const QString& b) {
    struct stat sa{}, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace fs
