/*
 * These are the checks a cut run and the load after it are judged by. Each returns its problems as
 * sentences and an empty list when all holds. LoadAgain reopens the library from nothing held in
 * memory. The other checks compare the list's rows, the track files on the disk, the record file
 * and the library file with one another. File reads made for judging run inside
 * faultcalls::Quietly, and rows are counted from 1, each mapped to its file by the caller's
 * rowPath.
 */
#include "tests/faultmatrix/library_judge.h"

#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/support/library_support.h"
#include "tests/support/support.h"
#include "tests/tagedit/tagedit_fixture.h"

#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/settings/options.h"
#include "app/settings/options_data.h"
#include "app/settings/options_fill.h"
#include "app/tags/id3.h"
#include "app/window/base.h"
#include "platform/fs/fs.h"
#include "platform/ini/ini.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QSet>

#include <sys/stat.h>

namespace libraryjudge {

// The boxes, the list and the library globals are all emptied before the open, so nothing of the
// library that was open carries into the new load. The session is emptied again after its history
// is taken, so later checks see only boxes shown after this call.
QVector<ui::script::Shown> LoadAgain(Base& window, ui::script::Session& boxes, const QString& otl) {
    boxes.Clear();
    window.MP3_List->Clear();
    librarytest::ResetLibraryGlobals();
    window.OpenLibrary(otl);
    QVector<ui::script::Shown> shown = boxes.History();
    boxes.Clear();
    return shown;
}

bool IsWorkFile(const QString& name) { return !fs::KeyOfNameBeside(name).isEmpty(); }

// ".mp3" may stand anywhere in the name, so a trash's second name such as "x.mp3.2" counts as a
// track name.
bool IsTrackName(const QString& name) {
    return name.contains(QLatin1String(".mp3"), Qt::CaseInsensitive) && !IsWorkFile(name) &&
           !name.endsWith(QLatin1String(".trashinfo"));
}

// The title is read only when the file's audio bytes equal `audio` exactly; any difference leaves
// the empty string.
QString WholeTrackTitle(const QString& path, const QByteArray& audio) {
    QString title;
    faultcalls::Quietly([&] {
        if (tagedittest::AudioBytes(path) == audio) title = tagedittest::TagLibFrames(path).value(QStringLiteral("TIT2"));
    });
    return title;
}

// The first name list is rebuilt in order: the four fields switched on, then Genre and Year
// switched off. The separator list is filled only when it is empty, and the result of choosing its
// sixth entry is returned.
bool UseFileNameSchemeA() {
    OptionsCheckList& names = OptionsValues.Details_List[0];
    names.Clear();
    for (const char* f : {"Artist", "Album", "Tracknumber", "Title"}) names.Add(QString::fromLatin1(f), true);
    names.Add(QStringLiteral("Genre"), false);
    names.Add(QStringLiteral("Year"), false);
    if (OptionsValues.Combo_Separator[0].items.isEmpty()) FillSeparatorLists();
    return OptionsValues.Combo_Separator[0].Select(5);  // " - "
}

// ReadLibraryTrackTag fills the global EditorTagSet, so the caller's set is saved here and put
// back at the end. `inFile` is built in the same order as kTagColumns, so index i pairs each
// column with its value from the file.
QStringList RowsNotAsTheirTracks(const listview::ListView& list, const std::function<QString(int row)>& rowPath,
                                 const QByteArray& audio) {
    static const int kTagColumns[] = {FieldArtist, FieldAlbum, FieldTrack, FieldTitle,
                                      FieldTime,   FieldYear,  FieldGenre, FieldVA};
    QStringList problems;
    const EditorTagSetType shown = EditorTagSet;
    for (int r = 1; r <= list.Count(); ++r) {
        const QString path = rowPath(r);
        if (WholeTrackTitle(path, audio).isEmpty()) continue;
        QString time;
        faultcalls::Quietly([&] { time = ReadLibraryTrackTag(path); });
        const EditorTagSetType& s = EditorTagSet;
        const QStringList inFile{s.Artist, s.Album, s.Track, s.Title, time, s.Year, s.Genre, s.Band};
        QStringList differ;
        for (int i = 0; i < inFile.size(); ++i) {
            const QString row = list.SubItem(r, kTagColumns[i]);
            // For the track, a row's "1" matches the file's "01". The emptiness test keeps an
            // empty cell from matching a filled one that has the same leading number.
            const bool same = kTagColumns[i] == FieldTrack
                                  ? NumberAtStart(row) == NumberAtStart(inFile.at(i)) && !row.isEmpty() == !inFile.at(i).isEmpty()
                                  : row == inFile.at(i);
            if (!same) differ << QStringLiteral("column %1 \"%2\", the file \"%3\"").arg(kTagColumns[i]).arg(row, inFile.at(i));
        }
        if (!differ.isEmpty())
            problems << QStringLiteral("row %1 (%2) is not as its track %3: %4")
                            .arg(r)
                            .arg(list.SubItem(r, FieldTitle), path, differ.join(QStringLiteral(", ")));
    }
    EditorTagSet = shown;
    return problems;
}

// The file is read whole and walked record by record. Any record whose shape is not Whole counts
// as torn, and the file's byte count is added to the message.
QStringList TornRecords(const QString& path) {
    QByteArray data;
    faultcalls::Quietly([&] { data = testsupport::ReadAll(path); });
    TrackRecordReader reader(data);
    TrackRecordReader::Record record;
    int torn = 0;
    while (reader.Next(&record))
        if (record.shape != TrackRecordReader::Shape::Whole) ++torn;
    if (torn == 0) return {};
    return {QStringLiteral("the record file holds %1 torn records (%2 bytes)").arg(torn).arg(data.size())};
}

// Files are keyed by device and inode. Because lstat does not follow links, a symbolic link is
// never regular and is passed over, and only files with two or more links are looked at. The first
// path seen for a key is kept, and each later path is reported beside it, so three names of one
// file give two problems.
QStringList SecondNames(const QStringList& files) {
    QStringList problems;
    QHash<QPair<quint64, quint64>, QString> names;
    faultcalls::Quietly([&] {
        for (const QString& path : files) {
            struct stat st {};
            if (!IsTrackName(QFileInfo(path).fileName()) || ::lstat(QFile::encodeName(path).constData(), &st) != 0 ||
                !S_ISREG(st.st_mode) || st.st_nlink < 2)
                continue;
            const QPair<quint64, quint64> key{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
            const auto other = names.constFind(key);
            if (other != names.constEnd())
                problems << QStringLiteral("a track file has two names: %1 and %2").arg(other.value(), path);
            else
                names.insert(key, path);
        }
    });
    return problems;
}

QStringList WorkFilesLeft(const QStringList& files) {
    QStringList problems;
    for (const QString& path : files)
        if (IsWorkFile(QFileInfo(path).fileName())) problems << QStringLiteral("a work file is left: %1").arg(path);
    return problems;
}

// Paths are compared as exact strings, so a track file spelled otherwise than its row's path is
// reported as unnamed.
QStringList TrackFilesNoRowNames(const QStringList& files, const listview::ListView& list,
                                 const std::function<QString(int row)>& rowPath) {
    QSet<QString> named;
    for (int r = 1; r <= list.Count(); ++r) named.insert(rowPath(r));
    QStringList problems;
    for (const QString& path : files)
        if (IsTrackName(QFileInfo(path).fileName()) && !named.contains(path))
            problems << QStringLiteral("a track file no row names: %1").arg(path);
    return problems;
}

// LIB_FOLDER must equal LibraryFolder as a string. Each row's folder gets a trailing '/' before
// the prefix test, so a row lying in the main folder itself passes when LIB_FOLDER ends in '/'. A
// move note with any content left in it is a problem.
QStringList MainFolderProblems(const QString& otl, const listview::ListView& list) {
    QStringList problems;
    faultcalls::Quietly([&] {
        const QString main = ini::Read(otl, QStringLiteral("GENERAL"), QStringLiteral("LIB_FOLDER"));
        if (main != LibraryFolder)
            problems << QStringLiteral("LIB_FOLDER is %1, the library's main folder %2").arg(main, LibraryFolder);
        for (int r = 1; r <= list.Count(); ++r) {
            const QString folder = list.SubItem(r, FieldFolder) + QLatin1Char('/');
            if (!folder.startsWith(main))
                problems << QStringLiteral("row %1 lies outside LIB_FOLDER %2: %3").arg(r).arg(main, folder);
        }
        if (!testsupport::ReadAll(TrackRecordFile + QStringLiteral(".library-move")).isEmpty())
            problems << QStringLiteral("the library-move note is left");
    });
    return problems;
}

}  // namespace libraryjudge
