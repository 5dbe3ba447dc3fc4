// Small steps the maintenance commands share: freeing a track's record slot, showing the
// selected row and moving the library list to its last row.

#include "app/window/base.h"

#include "app/maintenance/maint_texts.h"

#include "app/library/global.h"
#include "app/library/records.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"

#include <QCoreApplication>
#include <QKeyEvent>

bool Base::FreeTrackSlot(qint32 id) {
    if (id <= 0) return false;
    // The record writers try a busy file 5 times themselves, yielding between the tries.
    if (id == IdCount) {
        if (!DeleteTrackRecord(id)) return false;
        IdCount = id - 1;
        ini::Write(LibraryFile, QStringLiteral("GENERAL"), QStringLiteral("ID_COUNT"), QString::number(IdCount));
        return true;
    }
    if (!ClearTrackRecord(id)) return false;
    if (FreeIds.isEmpty()) FreeIds.append(0);
    ++FreeIdCount;
    FreeIds.resize(FreeIdCount + 1);
    FreeIds[FreeIdCount] = id;
    WriteFreeIdFile(FreeIdFile, FreeIds, FreeIdCount);
    return true;
}

void Base::ShowSelectedLibraryRow() { MP3_List_Click(); }

void Base::SendEndKeyToLibraryList() {
    MP3_List->setFocus();
    MP3_List->Model()->FlushPending();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QCoreApplication::sendEvent(MP3_List, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_End, Qt::NoModifier);
    QCoreApplication::sendEvent(MP3_List, &release);
}

QString UnfreedRecordsText(int n) {
    return QString::number(n) + QStringLiteral(" tracks could not be removed (their records could not be freed).");
}

QString UnreadableNamesText(int n) {
    return QString::number(n) + QStringLiteral(" files with unreadable names were passed over");
}

QString DiskWriteFailureText(const QString& reason) {
    return QStringLiteral("Not everything could be written to the disk:") + QStringLiteral("\n\r") + reason;
}
