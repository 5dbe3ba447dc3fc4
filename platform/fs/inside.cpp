#include "platform/fs/inside.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

bool IsPlainName(QStringView name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool IsPlainPath(QStringView path) {
    // Taken level by level without a list of them: the load asks it of every row.
    for (const QStringView level : path.tokenize(QLatin1Char('/')))
        if (level == QLatin1String(".") || level == QLatin1String("..")) return false;
    return !path.contains(QChar(0));
}

QString OutsideReason(const QString& folder, const QString& path) {
    QString top = folder;
    while (top.size() > 1 && top.endsWith(QLatin1Char('/'))) top.chop(1);
    const QString outside = path + QStringLiteral(" does not lie inside ") + folder;
    if (top.isEmpty()) return outside;
    const QString prefix = top == QLatin1String("/") ? top : top + QLatin1Char('/');
    QString rest = path;
    while (rest.size() > prefix.size() && rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    if (rest == top || rest == prefix) return QString();  // the folder itself
    if (!rest.startsWith(prefix)) return outside;
    const QStringList names = rest.mid(prefix.size()).split(QLatin1Char('/'));
    for (const QString& name : names)
        if (!IsPlainName(name)) return outside;

    // Each folder on the way, opened from the one before without following a link.
    int at = ::open(QFile::encodeName(top).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return QString();  // nothing on the way yet: made inside, or not at all
    QString walked = top;
    QString reason;
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names.at(i));
        walked = walked == QLatin1String("/") ? walked + names.at(i) : walked + QLatin1Char('/') + names.at(i);
        const int next = ::openat(at, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link leads out; anything else that is no folder (a file, nothing yet, a folder
            // this user may not pass) leads nowhere: making the name there fails by itself,
            // with the system's reason.
            struct stat st {};
            if (::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                reason = outside + QStringLiteral(": the symbolic link ") + walked + QStringLiteral(" is on the way");
            break;
        }
        ::close(at);
        at = next;
    }
    ::close(at);
    return reason;
}

QString FileInFolderReason(const QString& top, const QString& folder, const QString& name) {
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    path += path == QLatin1String("/") ? name : QLatin1Char('/') + name;
    if (!IsPlainName(name)) return path + QStringLiteral(" does not lie inside ") + folder;
    return OutsideReason(top, path);
}

}  // namespace fs
