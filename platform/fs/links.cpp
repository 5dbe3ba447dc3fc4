/*
 * Makes a symbolic link at a free name in an open folder and has the new name reach the disk with
 * its folder; when that flush fails, the link is taken away again.
 */
#include "platform/fs/links.h"

#include "platform/fs/replacement.h"

#include <cerrno>
#include <unistd.h>

namespace fs {

MoveOutcome PlaceLinkNoReplaceAt(int folder, const QByteArray& name, const QByteArray& text, const QString& target,
                                 QString* error) {
    if (::symlinkat(text.constData(), folder, name.constData()) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            detail::SetError(error, QStringLiteral("%1 exists already").arg(target));
            return MoveOutcome::Conflict;
        }
        detail::SetError(error, QStringLiteral("%1: %2").arg(target, detail::SystemReason(err)));
        return MoveOutcome::Failed;
    }
    QString reason;
    if (detail::SyncFolderNowOrLater(target, &reason)) return MoveOutcome::Moved;
    ::unlinkat(folder, name.constData(), 0);
    detail::SetError(error, reason);
    return MoveOutcome::Failed;
}

}  // namespace fs
