// Library open, load and close: bringing a library file set into the library list and the
// library globals, and taking it out again.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/library_load_records.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/leftovers.h"
#include "app/library/txn/library_place.h"
#include "app/library/store/records.h"
#include "app/maintenance/maint_texts.h"
#include "app/search/searches.h"
#include "app/settings/naming.h"
#include "app/core/services.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "platform/fs/fs.h"
#include "platform/fs/notes.h"
#include "platform/fs/inside.h"
#include "platform/fs/moves_note.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/shell/shell.h"
#include "platform/ui/ui.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>
#include <cstring>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using libraryload::CheckRecordFile;
using libraryload::PackAsciiRecord;
using libraryload::PackRecordFields;
using libraryload::RecordBytes;
using libraryload::RecordFileState;

const QString kLoadLF = QStringLiteral("\n");
const QString kLoadCR = QStringLiteral("\r");
// The load's progress box is painted at most this often.
constexpr qint64 kLoadPaintIntervalMs = 100;

QString ReadGeneral(const QString& file, const QString& key, const QString& def = QString()) {
    return ini::Read(file, kLibrarySection, key, def, kLibraryValueBuffer);
}

// A count of the library file: the leading decimal number of the value (anything else reads
// as 0), at most the highest track ID.
qint32 LeadingCount(const QString& text) {
    qint32 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        value = std::min<qint32>(value * 10 + (c.unicode() - '0'), kMaxTrackId);
    }
    return value;
}

// A companion file named by the library file (ALBUMLIB_NAME, FREEID_NAME) is taken only when
// it is a file of its kind, or missing in an existing folder (it is then created empty). Any
// other path (a folder, a device, a dangling link, somebody else's file) is refused, so that
// a library file from elsewhere cannot make the program write over other files.
template <typename IsKind>
bool AcceptableCompanion(const QString& path, IsKind isKind) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (info.exists()) return isKind(path);
    if (info.isSymLink()) return false;
    return QFileInfo(info.absolutePath()).isDir();
}

bool SamePath(const QString& a, const QString& b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath() || fs::SameTarget(a, b);
}

// A row's place as the record gives it: its file name is one plain name (or none) and its
// folder holds no "." or ".." level. A row naming any other place (a crafted record file, a
// library from an archive) would have the commands that make a file at the row's name make it
// outside the folder they mean: it is left out of the list.
bool RowPlaceIsPlain(QStringView folder, QStringView fileName) {
    return (fileName.isEmpty() || fs::IsPlainName(fileName)) && fs::IsPlainPath(folder);
}

// True when the load may make and tidy the quarantine folder in the library folder `folder`:
// an absolute path below the file system's root, with no "." or ".." level. A library file
// that names any other (the root itself, a path relative to wherever the program runs) has the
// load make, flush and remove nothing there.
bool LibraryFolderIsOwnPlace(const QString& folder) {
    return folder.startsWith(QLatin1Char('/')) && fs::IsPlainPath(folder) &&
           QStringView(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts).size() > 0;
}

// No library is open: no library title, and the caption names the program alone.
void ShowNoLibraryTitle(QWidget* window) {
    LibraryTitle.clear();
    window->setWindowTitle(QStringLiteral("Orvo's MP3 Tunarium"));
}

// The text of the box said in place of the corrupt-library one by the next OpenLibraryFailure
// (a record file that is not here is no damage).
QString nextOpenFailureText;

// Why the record file `records` of the library `library` (counting `tracks` tracks) is not here
// to be read, "" when it is (or is missing in a folder of this user's where it is to be made
// empty). A library made by another account or on another computer names a record file in that
// account's data folder: here the folder is missing, not this user's to read, or lacks the file.
QString RecordFileNotHere(const QString& records, qint32 tracks) {
    const QByteArray name = QFile::encodeName(records);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return QString();  // not a record file: the load's other checks say so
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return QString();
        }
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    const int err = errno;
    if (err != ENOENT) return QString::fromLocal8Bit(std::strerror(err));
    struct stat folder {};
    const QByteArray parent = QFile::encodeName(QFileInfo(records).absolutePath());
    if (::stat(parent.constData(), &folder) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(folder.st_mode)) return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    // Missing in a folder that is here: made empty for a library without tracks, as a new one.
    return tracks > 0 ? QString::fromLocal8Bit(std::strerror(ENOENT)) : QString();
}

QString RecordFileNotHereText(const QString& library, const QString& records, const QString& reason) {
    const QString CrLf = kLoadCR + kLoadLF;
    return QStringLiteral("The record file of the Library ") + library + QStringLiteral(" is not here:") + CrLf +
           records + CrLf + QStringLiteral("(") + reason + QStringLiteral(")") + CrLf + kLoadLF +
           QStringLiteral("This Library was made by another account or on another computer, whose data folder "
                          "holds its record files.") +
           CrLf + QStringLiteral("Open it from that account or computer; the Library file itself was left as it is.");
}

// The box of a library file or record file that cannot be read as one (a FIFO, a folder, more
// holes or records than any library of this program leaves): the file and what is wrong with it.
QString UnreadableFileText(const QString& library, const QString& file, const QString& reason) {
    const QString CrLf = kLoadCR + kLoadLF;
    return QStringLiteral("The Library ") + library + QStringLiteral(" cannot be opened:") + CrLf + file + CrLf +
           QStringLiteral("(") + reason + QStringLiteral(")") + CrLf + kLoadLF +
           QStringLiteral("Nothing of it was read or written.");
}

QString RowsLeftOutText(const QStringList& places) {
    return NamedPathsText(QString::number(places.size()) +
                              QStringLiteral(" tracks were left out of the list: their records name a file outside "
                                             "their folder (a file name holding \"/\", or a name \".\" or \"..\"). "
                                             "The record file keeps them as they are:"),
                          places);
}

bool CreateIfMissing(const QString& path) {
    if (QFileInfo::exists(path)) return true;
    return txn::MakeEmptyFile(path);
}

QString InvalidItemsText(const QStringList& parts) {
    static const char* const kLabels[kTrackRecordFields] = {
        "Artist: ", "Album: ", "Track: ", "Title: ", "Time: ", "Year: ", "Genre: ", "VA: ",
        "Folder: ", "Filename: ", "ID: ", "Last Changed: ", "Filelength: "};
    QString text;
    for (int k = 0; k < parts.size(); ++k) {
        if (k < kTrackRecordFields)
            text += QString::fromLatin1(kLabels[k]) + parts.at(k) + kLoadLF + kLoadCR;
        else
            text += QStringLiteral("Unknown Item ") + QString::number(k - 12) + QStringLiteral(": ") + parts.at(k) +
                    kLoadLF + kLoadCR;
    }
    return text + kLoadCR + QStringLiteral("Do you accept the known items?");
}

// A row's search names: its artist, album and title, as the load packed them (without their
// surrounding blanks).
void AddRowSearchNames(QStringView artist, QStringView album, QStringView title) {
    AddUniqueArtist(artist);
    AddUniqueAlbum(album);
    AddUniqueTitle(title);
}

// The text of cell `column` of a packed row whose `cells` cells end at `ends` in `text`.
QStringView PackedCell(QStringView text, const quint32* ends, int cells, int column) {
    if (column >= cells) return {};
    const quint32 from = column == 0 ? 0 : ends[column - 1];
    return text.mid(from, ends[column] - from);
}

// Gives the memory the heap keeps of a closed library's rows (many small blocks, freed but
// kept) back to the system before the next record file, of `recordBytes` bytes and
// `tracks` tracks, is read, unless the new rows take it. A library of about as many rows or
// more takes it, where the trim cost a call per free stretch (each making every processor that
// ran one of the program's threads drop its view of the memory) and the new rows then took
// fresh pages; a library of fewer than half the rows would leave the rest kept. A record file
// of 16 MB or more is read after a trim all the same: the walk gives its pages back as it goes
// (RecordBytes::ReleaseBefore) and its rows take their place, so the old blocks would come on
// top of them. A small library's few blocks are not worth it.
void GiveBackClosedRows(int closedRows, qint32 tracks, qint64 recordBytes) {
#if defined(__GLIBC__)
    constexpr int kTrimRows = 10000;
    constexpr qint64 kReleasedFile = 8 * RecordBytes::kLargePage;
    if (closedRows >= kTrimRows && (recordBytes >= kReleasedFile || tracks < closedRows / 2)) ::malloc_trim(0);
#else
    Q_UNUSED(closedRows);
    Q_UNUSED(tracks);
    Q_UNUSED(recordBytes);
#endif
}

// The state of each track-ID slot as the record walk found it.
enum SlotState : quint8 { SlotUnknown = 0, SlotFree = 1, SlotUsed = 2 };

// Notes the state of the slot of an ID a record holds (used, or free where no record used it),
// the states grown to take an ID beyond them.
inline void NoteKeySlot(std::vector<quint8>& slotStates, qint32 key, bool used) {
    if (static_cast<size_t>(key) >= slotStates.size())
        slotStates.resize(std::min<size_t>(std::max<size_t>(static_cast<size_t>(key) + 1, slotStates.size() * 2),
                                           kMaxTrackId + 1),
                          SlotUnknown);
    if (used) {
        slotStates[key] = SlotUsed;
    } else if (slotStates[key] == SlotUnknown) {
        slotStates[key] = SlotFree;
    }
}

// Asks the bytes a few records ahead of a record into the cache (four lines, a record's worth):
// the check read them long ago, and the rows built since pushed them out.
inline void PrefetchRecordsAhead(const char* bytes, qint64 offset, qint64 size) {
    constexpr qint64 kPrefetchAhead = 1024, kLine = 64;
    if (offset + kPrefetchAhead + 4 * kLine <= size)
        for (int line = 0; line < 4; ++line) __builtin_prefetch(bytes + offset + kPrefetchAhead + kLine * line);
}

// Shows the walk's place and the file name of the row it is building.
void ShowImportingTrack(CaptionLabel* label, int slot, int trackCount, const QString& text, const quint32* ends,
                        int rowFields) {
    const QStringView fileName =
        rowFields > FieldFilename
            ? QStringView(text).mid(ends[FieldFilename - 1], ends[FieldFilename] - ends[FieldFilename - 1])
            : QStringView();
    label->SetCaption(QStringLiteral("Importing Track ") + QString::number(slot) + QStringLiteral(" from ") +
                      QString::number(trackCount) + QStringLiteral(": ") + fileName.toString());
}

// Finishes or undoes the tags a cut command was writing in place (see fs::FinishUndoJournal), and
// writes this library's tags in place from now on only under a journal that holds nothing
// else. A file at the journal's name that this user's program did not write for this library
// is left as it is and said once; the tracks are then written whole.
void FinishTagsWrittenInPlace(const QString& journal, const QString& libraryFolder,
                              const std::function<bool(const QString&)>& isRowTrack) {
    const fs::UndoJournalRecovery undo = fs::FinishUndoJournal(journal, libraryFolder, isRowTrack);
    fs::UseUndoJournal(undo.foreign || undo.failed > 0 ? QString() : journal);
    if (!undo.foreign) return;
    const QString CrLf = kLoadCR + kLoadLF;
    ui::MsgBox(QStringLiteral("The file ") + journal +
                   QStringLiteral(" stands at the name of the Library's journal of tags written in place and was left as it is.") +
                   CrLf + undo.reason + CrLf + QStringLiteral("Tags are written into new copies of the tracks instead."),
               ui::OKOnly | ui::Exclamation, QStringLiteral("Library journal"));
}

}  // namespace

void Base::OpenLibrary(const QString& path) {
    if (!path.isEmpty() && FileExists(path) && path.endsWith(QLatin1String(".otl"), Qt::CaseSensitive)) {
        LoadLibraryFile(path);
    } else {
        LibraryFile.clear();
    }
}

void Base::LoadLibraryFile(const QString& path) {
    if (loading_) return;
    bool resort = false;
    if (!LoadLibrarySteps(path, false, &resort)) return;
    FinishLoad(resort);
}

void Base::mnu_Library_Open_Click() {
    if (loading_) return;
    bool resort = false;
    if (LibraryDataFolder.isEmpty())
        LibraryDataFolder = AppFolder.isEmpty() ? QCoreApplication::applicationDirPath() : AppFolder;
    const QString filter = QStringLiteral("Orvo's MP3 Tunarium Library Files (*.otl)") + QChar(0) +
                           QStringLiteral("*.otl") + QChar(0);
    const QString chosen = ShowFileDialog(this, 1, QStringLiteral("Open Library"), QString(), filter,
                                          LibraryDataFolder, QStringLiteral("otl"), false);
    if (!chosen.isEmpty() && FileExists(chosen) && chosen.endsWith(QLatin1String(".otl"), Qt::CaseSensitive)) {
        if (!LoadLibrarySteps(chosen, true, &resort)) return;
    }
    FinishLoad(resort);
}

void Base::FinishLoad(bool resort) {
    // Focus to the list and the Home key: the first row becomes the current, selected row.
    MP3_List->setFocus();
    MP3_List->Model()->FlushPending();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(MP3_List, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(MP3_List, &release);
    if (resort) {
        CommandTransaction command(CommandTransaction::Records::AtOnce);
        mnu_Library_Sort_Click();
    }
}

void Base::OpenLibraryFailure(bool fromMenu) {
    ProgressBox->hide();
    LibShield->hide();
    MP3_List->show();
    MP3_List->setEnabled(true);
    ProgressBar1->setValue(0);
    ShowFolderSettings();
    MenuRefreshPending = true;
    UnlockControlsOfStep();
    ClearLibraryGlobals();
    ShowNoLibraryTitle(this);
    MP3_List->setFocus();
    const QString CrLf = kLoadCR + kLoadLF;
    if (!nextOpenFailureText.isEmpty()) {
        const QString said = std::exchange(nextOpenFailureText, QString());
        ui::MsgBox(said, ui::OKOnly | ui::Exclamation, QStringLiteral("Open Library Failure"));
        return;
    }
    const QString text = QStringLiteral("An error occured whilst trying to open the ") +
                         (fromMenu ? QStringLiteral("selected") : QStringLiteral("initial")) +
                         QStringLiteral(" Library.") + CrLf + QStringLiteral("Please try again later.") + CrLf + kLoadLF +
                         QStringLiteral("If this error occurs always for this Library,") + CrLf +
                         QStringLiteral("then most certainly the Library file is corrupt.") + CrLf +
                         QStringLiteral("If so, you better remove that library.") + CrLf +
                         QStringLiteral("(menu function 'Library > Delete...')") + CrLf +
                         QStringLiteral("Then rebuild it again.") + CrLf + QStringLiteral("(menu function 'Library > New')");
    ui::MsgBox(text, ui::OKOnly | ui::Exclamation, QStringLiteral("Open Library Failure"));
}

// What the steps of one library load share.
struct Base::LibraryLoad {
    QString path;
    bool fromMenu = false;
    bool resort = false;  // the load ends with a sort that writes the library's files anew
    // The library file's values.
    QString recordPath, freeIdPath, libFolder, backupFolder;
    qint32 trackCount = 0, storedIdCount = 0;
    // The free-ID file's entries, and whether it could be read.
    QVector<qint32> freeEntries;
    bool freeIdsRead = true;
    // The track-record file's bytes, whether they were read to the file's end, and what they
    // say before the walk.
    RecordBytes records;
    bool walkComplete = true;
    RecordFileState recordState;
    // The read of the bytes that recordState describes (see RecordBytes::Generation).
    quint64 checkedGeneration = 0;
    // What the record walk found: the state of each ID's slot, the slots it read, the highest
    // record key, and whether any record was cut or had damaged size fields.
    std::vector<quint8> slotStates;
    int slotCount = 0;
    int highestKey = 0;
    bool recordsToMend = false;
    // The search names were taken in the walk, row by row as the rows were built (see
    // LoadStepWalkRecords).
    bool namesInWalk = false;
    // The rows of the library this load closed (see GiveBackClosedRows).
    int closedRows = 0;
    // The places of the rows the walk left out (RowPlaceIsPlain), said once after it.
    QStringList leftOut;
    // The progress box is painted at most ten times a second, from the walk on.
    QElapsedTimer paintClock;
    // A library refused before it opened leaves the caption naming the program alone.
    static void GiveTitleBack(Base* window) { ShowNoLibraryTitle(window); }

    // Reads the track-record file whole; false when it cannot be opened. It is opened as the
    // record store judges it (a regular file, without waiting, within its bounds), so that a
    // file put at its name after the checks cannot hold the load or cost memory by its length.
    bool ReadRecords() {
        qint64 size = 0;
        const int fd = OpenTrackRecordFile(recordPath, &size);
        QFile f;
        if (fd < 0) return false;
        if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        records.Read(f);
        walkComplete = f.error() == QFileDevice::NoError && records.Size() == f.size();
        return true;
    }
};

bool Base::LoadLibrarySteps(const QString& path, bool fromMenu, bool* resort) {
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(loading_);

    LibraryLoad load;
    load.path = path;
    load.fromMenu = fromMenu;
    *resort = false;
    // Each step before the walk ends the load when the library cannot be opened (and says why).
    if (!LoadStepTakeLibrary(load) || !LoadStepReadLibraryFile(load) || !LoadStepReadRecords(load) ||
        !LoadStepPrepareFiles(load)) {
        GiveBackClosedRows(load.closedRows, 0, 0);  // no rows come
        return false;
    }
    LoadStepWalkRecords(load);
    // The repairs and what the rest of the load writes back (the schemes, the settings) are one
    // command's writes, flushed together when the load ends. A flush that failed is said: what
    // was mended may be lost by a power cut (the next load mends it again). A load inside
    // another command's batch leaves that to the command.
    const bool outermost = !fs::DurabilityBatch::Active();
    CommandTransaction command(CommandTransaction::Records::AtOnce);
    LoadStepRepair(load);
    LoadStepSearchNames(load);
    LoadStepFinish(load);
    *resort = load.resort;
    if (QString reason; !command.End(&reason) && outermost)
        ui::MsgBox(DiskWriteFailureText(reason), ui::OKOnly | ui::Exclamation, QStringLiteral("Library file update failure"));
    return true;
}

bool Base::TakeLibraryLock(const QString& path, const QString& recordFile, bool create) {
    QString note;
    const shell::LibraryLock::Result taken = OpenLibraryLock().Take(recordFile, &note, create);
    if (taken == shell::LibraryLock::Result::Held || taken == shell::LibraryLock::Result::Absent) return true;
    ClearLibraryGlobals();
    MenuRefreshPending = true;
    UnlockControlsOfStep();
    MP3_List->setFocus();
    const QString CrLf = kLoadCR + kLoadLF;
    if (taken == shell::LibraryLock::Result::InUse) {
        ui::MsgBox(QStringLiteral("The Library ") + path + QStringLiteral(" is in use by another program:") + CrLf +
                       (note.isEmpty() ? QStringLiteral("(unknown)") : note) + CrLf + kLoadLF +
                       QStringLiteral("It can be opened once that program has closed it."),
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Library in use"));
    } else {
        // Nobody holds it: the lock file cannot be made or taken here.
        ui::MsgBox(QStringLiteral("The Library ") + path + QStringLiteral(" cannot be locked for this program:") +
                       CrLf + note + CrLf + kLoadLF + QStringLiteral("It was not opened."),
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Open Library Failure"));
    }
    return false;
}

bool Base::LoadStepTakeLibrary(LibraryLoad& load) {
    // Locked once the load lets the message loop run; a load that ends before that (a small
    // library) has taken no input meanwhile, and spares the window a paint of every control.
    LockControlsWhenEventsRun();
    if (!LibraryFile.isEmpty()) {
        load.closedRows = MP3_List->Count();
        CloseLibrary();
        // The old library's search names go with its rows: they were taken as the rows were
        // built and lie among them on the heap, where they would keep the rows' pages (what
        // the heap keeps of them is given back or reused when the record file is read:
        // GiveBackClosedRows).
        ResetSearch();
    }
    LibraryFile = load.path;
    LibraryFileName = GetFileNamePart(load.path);
    LibraryDataFolder = GetParentFolder(load.path);
    LibraryTitle = LibraryFileName.left(LibraryFileName.size() - 4);
    setWindowTitle(QStringLiteral("Orvo's MP3 Tunarium - ") + LibraryTitle);
    WriteSetting(QStringLiteral("Folders"), QStringLiteral("Album"), LibraryDataFolder);
    return true;
}

bool Base::LoadStepReadLibraryFile(LibraryLoad& load) {
    const QString& path = load.path;
    // A library file that is no regular file, or larger than any this program writes, is said
    // with what stands there.
    if (const QString why = ini::Unreadable(path); !why.isEmpty()) {
        nextOpenFailureText = UnreadableFileText(path, path, why);
        OpenLibraryFailure(load.fromMenu);
        return false;
    }
    // Every path of the library file must be readable text, and the companion files of
    // their kind, before anything is written or created: a path with bytes that are not UTF-8
    // would name some other file once written back.
    bool decoded = true;
    {
        // The library file's values on one read of it.
        const ini::KeptFile keptLibraryFile(path);
        auto readPath = [&](const char* key, const QString& def = QString()) {
            bool valid = true;
            const QString value =
                ini::ReadChecked(path, kLibrarySection, QString::fromLatin1(key), &valid, def, kLibraryValueBuffer);
            // A NUL names no file: a file call would take the path cut short at it.
            decoded = decoded && valid && !value.contains(QChar(0));
            return value;
        };
        load.recordPath = readPath("ALBUMLIB_NAME");
        load.freeIdPath = readPath("FREEID_NAME");
        load.libFolder = readPath("LIB_FOLDER", GetSpecialFolder(13));
        load.backupFolder = readPath("BAK_FOLDER");
        load.trackCount = LeadingCount(ReadGeneral(path, QStringLiteral("ALBUM_COUNT")));
        load.storedIdCount = LeadingCount(ReadGeneral(path, QStringLiteral("ID_COUNT")));
    }
    // A record file that is not here (the library of another account or computer) is said as
    // such, before its lock is looked for beside it.
    if (!load.recordPath.isEmpty() && decoded) {
        if (const QString reason = RecordFileNotHere(load.recordPath, std::max(load.trackCount, load.storedIdCount));
            !reason.isEmpty()) {
            nextOpenFailureText = RecordFileNotHereText(path, load.recordPath, reason);
            OpenLibraryFailure(load.fromMenu);
            return false;
        }
    }
    // One program per library: a library another program has open (through this library file
    // or any other that names its record file) is not opened here, and nothing more of it is
    // read or written. Its lock file is made once the library is taken for one, after its
    // files are read.
    if (!load.recordPath.isEmpty() && !TakeLibraryLock(path, load.recordPath, false)) {
        load.GiveTitleBack(this);
        return false;
    }
    const QString& recordPath = load.recordPath;
    const QString& freeIdPath = load.freeIdPath;
    const bool companionsOk =
        decoded && AcceptableCompanion(recordPath, IsTrackRecordFile) &&
        AcceptableCompanion(freeIdPath, [&](const QString& p) { return IsFreeIdFileOfLibrary(p, load.storedIdCount); }) &&
        !SamePath(recordPath, freeIdPath) && !SamePath(recordPath, path) && !SamePath(freeIdPath, path);
    if (!companionsOk) {
        OpenLibraryFailure(load.fromMenu);
        return false;
    }

    // The free IDs: ID_COUNT - ALBUM_COUNT entries, or as many as the file holds. An entry of 0
    // or beyond ID_COUNT names no slot of this library: the file is not this library's, and
    // the load ends before it writes anything.
    if (load.storedIdCount > load.trackCount && QFileInfo::exists(freeIdPath)) {
        load.freeIdsRead = ReadFreeIdEntries(freeIdPath, load.storedIdCount - load.trackCount, &load.freeEntries);
        for (const qint32 id : std::as_const(load.freeEntries)) {
            if (id < 1 || id > load.storedIdCount) {
                OpenLibraryFailure(load.fromMenu);
                return false;
            }
        }
    }
    return true;
}

bool Base::LoadStepReadRecords(LibraryLoad& load) {
    GiveBackClosedRows(std::exchange(load.closedRows, 0), load.trackCount, QFileInfo(load.recordPath).size());
    // The track-record file (created empty later when missing), read before anything is
    // written: a damaged one is an open failure, not an empty or short library.
    if (QFileInfo::exists(load.recordPath) && !load.ReadRecords()) {
        OpenLibraryFailure(load.fromMenu);
        return false;
    }
    load.recordState = load.walkComplete ? CheckRecordFile(load.records.View(), load.trackCount) : RecordFileState{};
    load.checkedGeneration = load.records.Generation();
    if (load.recordState.damaged) {
        OpenLibraryFailure(load.fromMenu);
        return false;
    }
    return true;
}

bool Base::LoadStepPrepareFiles(LibraryLoad& load) {
    const QString& path = load.path;
    // The library is this program's from here on: its lock (made now when the library had none).
    if (!OpenLibraryLock().Held() && !TakeLibraryLock(path, load.recordPath, true)) {
        load.GiveTitleBack(this);
        ProgressBox->hide();
        return false;
    }

    // Work files that a killed command left beside the library's three files go (only the
    // program's own names beside them).
    RemoveWorkFilesBeside({path, load.recordPath, load.freeIdPath});

    LibraryFolder = AddTrailingBackslash(load.libFolder);
    ini::Write(path, kLibrarySection, QStringLiteral("LIB_FOLDER"), LibraryFolder);
    QuarantineFolder = LibraryFolder + QStringLiteral("Quarantaine");
    if (LibraryFolderIsOwnPlace(LibraryFolder)) {
        txn::MakeFolder(QuarantineFolder);
        // Copies into it that a killed Import or Add MP3 left unfinished.
        RemoveQuarantineLeftovers(QuarantineFolder);
    }
    BackupFolder = load.backupFolder;
    if (!BackupFolder.isEmpty()) {
        BackupFolder = AddTrailingBackslash(BackupFolder);
        ini::Write(path, kLibrarySection, QStringLiteral("BAK_FOLDER"), BackupFolder);
    }
    TrackRecordFile = load.recordPath;
    if (!CreateIfMissing(TrackRecordFile)) {
        OpenLibraryFailure(load.fromMenu);
        return false;
    }
    // A file at the change journal's name that is not the program's journal is the user's: it
    // is left alone, said here once, and the changes go into the record file itself.
    if (const QString why = UnusableTrackRecordJournal(TrackRecordFile); !why.isEmpty()) {
        const QString CrLf = kLoadCR + kLoadLF;
        ui::MsgBox(QStringLiteral("The file ") + TrackRecordJournalPath(TrackRecordFile) +
                       QStringLiteral(" stands at the name of the Library's change journal and was left as it is.") +
                       CrLf + why + CrLf + QStringLiteral("The Library's changes are written into its record file instead."),
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Library journal"));
    }
    // Changes a killed run left in the change journal go into the record file, and the records
    // are read again with them. Should that fail (a disk that takes no writes), the journal keeps
    // them for the next rewrite, and the rows are made with them all the same: a change the
    // journal holds is never shown undone.
    bool journalFolded = false;
    const bool journalIn = FoldTrackRecordJournal(true, &journalFolded);
    if (journalFolded && !load.ReadRecords()) {
        OpenLibraryFailure(load.fromMenu);
        return false;
    }
    if (!journalIn && load.walkComplete) load.records.Hold(TrackRecordsWithJournal(load.records.View().toByteArray()));

    FreeIdFile = load.freeIdPath;
    IdCount = load.storedIdCount;
    if (!CreateIfMissing(FreeIdFile) || !load.freeIdsRead) load.resort = true;
    if (!load.freeEntries.isEmpty()) {
        FreeIdCount = static_cast<qint32>(load.freeEntries.size());
        FreeIds = QVector<qint32>{0} + load.freeEntries;
    }
    if (load.fromMenu) MP3_List->Clear();
    // The search name lists are emptied before the walk, which fills them again (a list sorted
    // after the walk is filled after it); the emptied search panel is painted with the progress
    // box.
    ResetSearch();
    return true;
}

void Base::LoadStepWalkRecords(LibraryLoad& load) {
    InitProgressBox();
    ShowProgressBoxWhenEventsRun();
    // The box is painted with the walk's progress, a tenth of a second into it: a paint of the
    // window costs as much as building tens of thousands of rows, and a library listed sooner
    // than that shows no box that would stand for a moment only.
    Label17->SetCaption(QStringLiteral("Reading Library File: ") + load.path);
    ProgressBar1->setMaximum(std::max<int>(IdCount, 1));

    // The record walk: IdCount slots from the start of the file, and on to the file's end, so
    // that no record is left behind when ID_COUNT is too low.
    // The state of each ID's slot, for the IDs ID_COUNT names, grown when a record's key lies
    // beyond them (a million IDs zeroed for every load cost a library of a thousand tracks a
    // tenth of its load).
    std::vector<quint8>& slotStates = load.slotStates;
    slotStates.assign(static_cast<size_t>(std::clamp<int>(IdCount, 0, kMaxTrackId)) + 1, SlotUnknown);
    TrackRecordReader reader(load.records.View());
    // Bytes the check before found whole (and not read again since, with a journal's changes)
    // are taken record by record through their size fields: looking for each terminator was
    // done once, in the check.
    const bool checkedWhole = load.walkComplete && load.recordState.whole &&
                              load.records.Generation() == load.checkedGeneration;
    const auto nextRecord = [&reader, checkedWhole](TrackRecordReader::Record* record) {
        return checkedWhole ? reader.NextOfWholeData(record) : reader.Next(record);
    };
    MP3_List->Model()->Reserve(IdCount);
    // The search names are taken from each row as it is built, while its text is at hand: the
    // names are in list order, as the rows are listed in walk order. A list that sorts itself
    // after the walk has another order: its names are taken after the sort.
    load.namesInWalk = !MP3_List->Sorted();
    // A list sorted by a column (its header clicked while no library was open) takes the rows
    // in file order and is sorted once after the walk: each row placed at its sorted place moved
    // every row behind it, a library of 100,000 rows n² / 4 row moves.
    const listview::SortPause sortAfterWalk(MP3_List);
    // Where every record is whole, the walk gives the pages it has passed back as it goes (a
    // file with records to mend is kept whole for the mending after the walk).
    const bool releaseBehind = load.walkComplete && load.recordState.whole;
    const char* const bytes = load.records.View().data();
    load.paintClock.start();
    for (int i = 1; i <= kMaxTrackId; ++i) {
        // A cut record is no slot: it adds nothing and is left out when the file is mended.
        TrackRecordReader::Record record;
        bool haveRecord = nextRecord(&record);
        while (haveRecord && record.shape == TrackRecordReader::Shape::Cut) haveRecord = nextRecord(&record);
        const QByteArrayView keyBytes = record.key, textBytes = record.text;
        if (!haveRecord && i > IdCount) break;
        if ((i & 255) == 0 && load.paintClock.elapsed() >= kLoadPaintIntervalMs) {
            ProgressBar1->setValue(std::min<int>(i, ProgressBar1->maximum()));
            YieldSometimes(true);
            load.paintClock.start();
        }
        if (!haveRecord) continue;
        PrefetchRecordsAhead(bytes, record.offset, load.records.Size());
        if (releaseBehind) load.records.ReleaseBefore(record.offset);
        load.slotCount = i;
        if (const qint32 key = TrackRecordKeyId(keyBytes); key > 0) {
            load.highestKey = std::max(load.highestKey, key);
            NoteKeySlot(slotStates, key, !textBytes.isEmpty());
        }
        if (textBytes.isEmpty()) continue;
        QString text;
        quint32 ends[kTrackRecordFields];
        int fieldCount = 0;
        if (!PackAsciiRecord(textBytes, &text, ends, &fieldCount)) {
            text = QString::fromUtf8(textBytes);
            fieldCount = PackRecordFields(text, ends);
        }
        {
            const int packed = std::min(fieldCount, kTrackRecordFields);
            const QStringView folder = PackedCell(text, ends, packed, FieldFolder);
            const QStringView fileName = PackedCell(text, ends, packed, FieldFilename);
            if (!RowPlaceIsPlain(folder, fileName)) {
                // Kept in the record file as it is, through every sort, as a refused record is.
                RefusedRecords.append(textBytes.toByteArray());
                load.leftOut.append(folder.toString() + QLatin1Char('/') + fileName.toString());
                continue;
            }
        }
        if (fieldCount > kTrackRecordFields) {
            const QStringList shown = QString::fromUtf8(textBytes).split(QLatin1Char('|'));
            if (ui::MsgBox(InvalidItemsText(shown), ui::YesNo, QStringLiteral("Invalid MP3 Items")) == ui::No) {
                RefusedRecords.append(textBytes.toByteArray());
                continue;
            }
        }
        const int rowFields = std::min(fieldCount, kTrackRecordFields);
        if (i % 25 == 0 || i == IdCount) ShowImportingTrack(Label18, i, load.trackCount, text, ends, rowFields);
        if (load.namesInWalk)
            AddRowSearchNames(PackedCell(text, ends, rowFields, FieldArtist), PackedCell(text, ends, rowFields, FieldAlbum),
                              PackedCell(text, ends, rowFields, FieldTitle));
        MP3_List->AddPackedRow(std::move(text), ends, rowFields);
    }
    ProgressBar1->setValue(std::min<int>(std::max(load.slotCount, static_cast<int>(IdCount)), ProgressBar1->maximum()));
    load.recordsToMend = reader.Damaged();
    if (!load.leftOut.isEmpty())
        ui::MsgBox(RowsLeftOutText(load.leftOut), ui::OKOnly | ui::Exclamation, QStringLiteral("Tracks left out"));
}

void Base::LoadStepRepair(LibraryLoad& load) {
    // Repairs: a record file with cut records or damaged size fields is mended before anything
    // is appended to it, and ID_COUNT covers every slot the walk read (a free slot at the end
    // included), so that Get_ID never opens a slot twice.
    const bool walkComplete = load.walkComplete;
    if (load.recordsToMend && walkComplete)
        MendTrackRecordFile(load.records.View());
    load.records.Release();
    if ((load.slotCount > IdCount || load.highestKey > IdCount) && walkComplete) {
        IdCount = std::min(std::max({static_cast<int>(IdCount), load.slotCount, load.highestKey}), kMaxTrackId);
        WriteIdCount(IdCount);
        load.resort = true;
    }
    // Fewer slots than ID_COUNT (a torn addition cut off above, or a sort killed between writing
    // the record file and the counts): the sort after the load writes the counts of what is
    // there, so that a second start does not find the library as the first one did.
    if (walkComplete && (load.recordState.tornTail > 0 || load.slotCount < IdCount)) load.resort = true;
    // The free IDs: the listed entries that name free slots, in file order, and after them every
    // other empty slot the walk read. An entry that names a live slot is dropped and the files
    // are re-sorted; an empty slot that no entry names (left by a command that stopped between
    // its writes) is listed again, so Get_ID hands it out and the next load sees it listed.
    if (FreeIdCount > 0 || walkComplete) {
        std::vector<quint8>& slotStates = load.slotStates;
        if (slotStates.size() < static_cast<size_t>(IdCount) + 1) slotStates.resize(static_cast<size_t>(IdCount) + 1, SlotUnknown);
        std::vector<bool> listed(static_cast<size_t>(IdCount) + 1, false);
        QVector<qint32> kept(1, 0);
        for (int k = 1; k <= FreeIdCount; ++k) {
            const qint32 id = FreeIds.at(k);
            const bool ok = id >= 1 && id <= IdCount && !listed[id] && (!walkComplete || slotStates[id] == SlotFree);
            if (!ok) continue;
            listed[id] = true;
            kept.append(id);
        }
        const bool dropped = kept.size() - 1 != FreeIdCount;
        bool added = false;
        if (walkComplete) {
            for (qint32 id = 1; id <= IdCount; ++id) {
                if (slotStates[id] != SlotFree || listed[id]) continue;
                kept.append(id);
                added = true;
            }
        }
        if (dropped || added) {
            FreeIds = kept;
            FreeIdCount = static_cast<qint32>(kept.size() - 1);
        }
        if (dropped)
            load.resort = true;
        else if (added)
            WriteFreeIdFile(FreeIdFile, FreeIds, FreeIdCount);
    }
    // Records that could not be read must not be dropped by a rewrite from the list.
    if (!walkComplete) load.resort = false;

    // A track file that a command cut off by a power cut left under two names (see platform/fs/moves_note.h)
    // keeps the one its row names.
    if (walkComplete) {
        QSet<QString> rowPaths;
        const auto isRowTrack = [&](const QString& file) {
            if (rowPaths.isEmpty()) {
                const listview::ListModel* model = MP3_List->Model();
                for (int r = 0, n = MP3_List->Count(); r < n; ++r)
                    rowPaths.insert(AddTrailingBackslash(model->CellText(r, FieldFolder)) + model->CellText(r, FieldFilename));
            }
            return rowPaths.contains(file);
        };
        // Finishing a cut command is that command's story: a note sealed on the way takes its
        // place in the library's history and moves none on, so a note read after another was
        // written is still judged as the cut command's (platform/fs/notes.h).
        const fs::NoteRecovery recovery;
        // Tags that a cut command was writing in place are finished or undone before anything
        // reads the tracks; this library's tags are written in place only under a journal that
        // holds nothing else.
        FinishTagsWrittenInPlace(TrackRecordFile + QStringLiteral(".inplace"), LibraryFolder, isRowTrack);
        QString untrustedMoves;
        movesnote::Finish(txn::OpenLibraryPlace(), isRowTrack, &untrustedMoves);
        if (!untrustedMoves.isEmpty()) ui::MsgBox(untrustedMoves, ui::OKOnly | ui::Exclamation, QStringLiteral("Library note"));
        // A Library > Move cut off before its tracks were committed is taken back.
        FinishCutLibraryMove();
        // Tags a cut command was writing: its tracks read again into their rows.
        FinishCutTagWrites();
    }
}

void Base::LoadStepSearchNames(LibraryLoad& load) {
    // The search names of the rows, in row order: taken in the walk already, or here from the
    // list sorted after it.
    const int rows = MP3_List->Count();
    const bool showProgress = !load.fromMenu && rows > 0;
    if (showProgress) {
        ProgressBar1->setMinimum(0);
        ProgressBar1->setMaximum(rows);
        Label17->SetCaption(QStringLiteral("Collecting Search Info: "));
        if (load.paintClock.elapsed() >= kLoadPaintIntervalMs) {
            YieldSometimes(true);
            load.paintClock.start();
        }
    }
    const listview::ListModel* model = MP3_List->Model();
    constexpr int kPrefetchAhead = 8;
    for (int r = 0; r < rows && !load.namesInWalk; ++r) {
        // The rows were built a while ago: the next rows' texts are asked into the cache
        // while this one is read.
        model->PrefetchRow(r + kPrefetchAhead);
        AddRowSearchNames(model->Cell(r, FieldArtist), model->Cell(r, FieldAlbum), model->Cell(r, FieldTitle));
    }
    if (showProgress) {
        ProgressBar1->setValue(rows);
        Label18->SetCaption(model->CellText(rows - 1, FieldFilename));
        MP3_List->SetMultiSelect(false);
        MP3_List->SetSelectedItem(1);
        MP3_List->SetMultiSelect(true);
    }
    SearchLevel1();
}

void Base::LoadStepFinish(LibraryLoad& load) {
    // Sort column "Folder" (after "Filename"); the sorted switch stays off, so nothing moves.
    MP3_List->SetSortKey(FieldFilename);
    MP3_List->SetSortOrder(listview::SortAscending);
    MP3_List->SetSortKey(FieldFolder);
    MP3_List->SetSortOrder(listview::SortAscending);

    LoadFileNameScheme();
    ShowFileNameScheme();
    SaveFileNameScheme();
    LoadFolderScheme();
    ShowFolderScheme();
    SaveFolderScheme();

    HideProgressBox();
    if (!LibraryFile.isEmpty() && FileExists(LibraryFile)) {
        LastUsedLibrary = LibraryFile;
        WriteSetting(QStringLiteral("Startup"), QStringLiteral("Last_Used_Lib"), LastUsedLibrary);
    }
    if (load.fromMenu) {
        ShowFolderSettings();
        MenuRefreshPending = true;
    }
    UnlockControlsOfStep();
}

void Base::CloseLibrary() {
    MP3_List->Clear();
    MP3_List->SetSortOrder(listview::SortAscending);
    MP3_List->SetSorted(false);
    // A closed library's record file holds all its records itself.
    FoldTrackRecordJournal();
    ClearLibraryGlobals();
    ClearTrackPanels();
    ShowNoLibraryTitle(this);
}
