#pragma once
// A library with a backup folder beside it for the backup and restore tests: tracks made with
// the tag engine, file times set by hand, and the boxes of one backup run scripted.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace backuptest {

using namespace maintest;

// Gives `path` the modification time `seconds` since the epoch.
inline void SetModified(const QString& path, qint64 seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

inline QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The report of a backup run.
inline QString BackupReport(int tracks, int added, int updated) {
    return QString::number(tracks) + " tracks in Library." + kBreak + QString::number(added) +
           " tracks added to backup folder." + kBreak + QString::number(updated) + " tracks updated.";
}

class BackupTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
    }
    QString Bak(const QString& relative = QString()) const {
        return relative.isEmpty() ? dir + "/bak" : dir + "/bak/" + relative;
    }
    // Library > Backup with the stored backup folder (or, with none stored, choosing `bak`).
    void Backup() {
        boxes.Answer(ui::Yes);  // Location check!
        if (BackupFolder.isEmpty()) {
            QDir().mkpath(Bak());
            boxes.Answer(ui::OK).Folder(Bak());  // Info, then the folder browser
        } else {
            boxes.Answer(ui::Yes);  // use the stored folder
        }
        window->mnu_Library_Backup_Click();
    }
    // The last "Backup report" text ("" when none was shown).
    QString LastReport() const {
        const auto shown = Boxes("Backup report");
        return shown.isEmpty() ? QString() : shown.last().text;
    }
    // A tagged track at `music/<relative>`, added to the library, dated `seconds`.
    int Track(const QString& relative, const QString& artist, const QString& album, qint64 seconds = 1'600'000'000) {
        const int row = AddTrack(relative, Tags(artist, album, QFileInfo(relative).baseName()));
        SetModified(Music(relative), seconds);
        return row;
    }
};

}  // namespace backuptest
