// Writing the tag panels into the track file (the two "Write" buttons and the two procedures
// the tag selection uses), and keeping the library row, its record, the search lists and the
// play list in step.

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/foreign_notes.h"
#include "app/library/txn/leftovers.h"
#include "app/library/store/records.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/player/player.h"
#include "app/search/searches.h"
#include "app/tagedit/tagedit_internal.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "app/window/base.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// The box of a failed ID3v1.1 write; a track the command could not note first is named by why.
void ShowTag1SaveFailure() {
    const QString why = txn::TrackWriteNoteFailure();
    ui::MsgBox(QStringLiteral("MP3 tag v1.1 could not been saved") + (why.isEmpty() ? QString() : QStringLiteral("\n\r") + why),
               ui::OKOnly, QStringLiteral("Tag Save Failure"));
}


// Takes away the work files that a killed or cut rewrite of `path` left beside it. The folder is
// listed once per durability batch and its candidates kept for the batch's other tracks: such
// leftovers come only from a run that ended before this command, and a listing per written
// track would cost a folder of n tracks n² entries. Outside a batch the folder is listed now.
void RemoveLeftoversOfTrack(const QString& path) {
    const quint64 batch = fs::DurabilityBatch::Serial();
    if (batch == 0) {
        RemoveWorkFilesBeside({path});
        return;
    }
    static quint64 listedIn = 0;
    static WorkFileSweep sweep;
    if (listedIn != batch) {
        listedIn = batch;
        sweep.Clear();
    }
    sweep.RemoveBeside(path);
}

// The rows that describe written copies which the running batch holds for its flush, by the
// copy's target, with their texts before; the flush tells which copies did not take their names.
struct RowOfHeldCopy {
    int row = 0;          // where the row stood (rows are known by their ID)
    QStringList before;   // its texts before the write
    QString path;         // the track's path as the row names it
};
struct RowsOfHeldCopies {
    QPointer<Base> owner;
    QHash<QString, RowOfHeldCopy> byTarget;
};
RowsOfHeldCopies& HeldRows() {
    static RowsOfHeldCopies rows;
    return rows;
}

// The key under which the batch knows the copy of the track `real` (the file itself).
QString HeldCopyKey(const QString& real) { return QDir::cleanPath(QFileInfo(real).absoluteFilePath()); }

// The tracks refused while a ReadOnlyTracks collects; null while none does.
QStringList* gReadOnlyRefused = nullptr;

// The track that RefuseReadOnlyTrack has just found writable, for the rewrite of that track that
// follows: it does not ask again (each ask is a look-up of the path and of who this process
// is). The replacement asks once more before a new file takes the track's place.
QString gFoundWritable;

void ShowReadOnlyTracks(const QStringList& paths) {
    const QString head = paths.size() == 1
                             ? QStringLiteral("The following track is read-only; its tags were not written:")
                             : QString::number(paths.size()) + QStringLiteral(" tracks are read-only; their tags were not written:");
    ui::MsgBox(NamedPathsText(head, paths), ui::OKOnly | ui::Exclamation, QStringLiteral("Read-only track"));
}

}  // namespace

bool tagedit::RefuseReadOnlyTrack(const QString& path) {
    // A track the command has just opened for its read is asked through that open file.
    const KeptTrackRead* kept = KeptTrackRead::Opened(path);
    if (!(kept ? IsReadOnlyTrack(*kept, path) : IsReadOnlyTrack(path))) {
        gFoundWritable = path;
        return false;
    }
    gFoundWritable.clear();
    if (gReadOnlyRefused) gReadOnlyRefused->append(path);
    else ShowReadOnlyTracks({path});
    return true;
}

tagedit::ReadOnlyTracks::ReadOnlyTracks() {
    if (gReadOnlyRefused) return;
    gReadOnlyRefused = new QStringList;
    collects_ = true;
}

tagedit::ReadOnlyTracks::~ReadOnlyTracks() {
    Report();
    if (!collects_) return;
    delete gReadOnlyRefused;
    gReadOnlyRefused = nullptr;
}

void tagedit::ReadOnlyTracks::Report() {
    if (!collects_ || gReadOnlyRefused->isEmpty()) return;
    const QStringList refused = std::exchange(*gReadOnlyRefused, {});
    ShowReadOnlyTracks(refused);
}

void Base::FillId3v1RecordFromPanel() {
    Id3v1Record.Artist = Tag1_Text_Artist->text().trimmed();
    Id3v1Record.Album = Tag1_Text_Album->text().trimmed();
    Id3v1Record.Track = tagedit::Id3v1TrackByte(Tag1_Text_Track->text());
    Id3v1Record.Year = Tag1_Text_Year->text();
    Id3v1Record.Title = Tag1_Text_Title->text().trimmed();
    Id3v1Record.Comment = Tag1_Text_Comment->text();
    // Before any track was shown no genre is chosen: "Unknown".
    const int genre = Tag1_Combo_Genre->currentIndex();
    Id3v1Record.Genre = static_cast<quint8>(genre < 0 ? 148 : genre);
    Id3v1Record.ZeroByte = 0;
}

void Base::FillEditorTagSetFromPanel(const QString& path) {
    EditorTagSetType& s = EditorTagSet;
    s.Artist = Tag2_Text_Artist->text().trimmed();
    s.Album = Tag2_Text_Album->text().trimmed();
    // A track text left as read is written as read ("A1" stays "A1").
    s.Track = tagedit::TrackToWrite(Tag2_Text_Track->text(), tag2Read_.track, tag2Read_.track);
    s.Year = Tag2_Text_Year->text().trimmed();
    s.Title = Tag2_Text_Title->text().trimmed();
    // A track that is no compilation keeps its album artist.
    s.Band = tagedit::AlbumArtistToWrite(Tag2_Combo_VA->currentIndex() == 1, tag2Read_.band);
    s.Genre = Tag2_Text_Genre->text().trimmed();
    NewCoverFlag = s.CoverFile != s.OriginalCoverFile;
    if (s.FrameCount.isEmpty()) {
        const qint32 frames = CountMpegFrames(path);
        if (frames > 0) s.FrameCount = QString::number(frames);
    }
    // The comment as read: a field that only differs from it by blanks around it leaves it
    // as it is, in its own language and description.
    s.CommentText = tag2Read_.commentText;
    s.CommentLanguage = tag2Read_.commentLanguage;
    s.CommentDescription = tag2Read_.commentDescription;
    s.Comment = tagedit::CommentToWrite(Tag2_Text_Comment->text(), tag2Read_.commentText);
}

namespace {

// The track's file itself: the file a link at `path` names, else `path`; "" for a link that
// names nothing. `named` receives the path's own status (lstat) when it could be looked at.
QString FileItselfOf(const QString& path, struct stat* named, bool* looked) {
    *looked = ::lstat(QFile::encodeName(path).constData(), named) == 0;
    return *looked && S_ISLNK(named->st_mode) ? QFileInfo(path).canonicalFilePath() : path;
}

// PlaceHeldCopyOf for the track's file itself (a link's own file); true when the batch held a
// copy of it, which now has its name.
bool PlaceHeldCopyOfFile(const QString& file) {
    if (!fs::DurabilityBatch::Active() || fs::HeldWorkFileFor(file).isEmpty()) return false;
    fs::DurabilityBatch::FlushNow();
    return true;
}

}  // namespace

QString tagedit::TrackFileItself(const QString& path) {
    struct stat named {};
    bool looked = false;
    return FileItselfOf(path, &named, &looked);
}

void tagedit::PlaceHeldCopyOf(const QString& path) {
    if (fs::DurabilityBatch::Active()) PlaceHeldCopyOfFile(TrackFileItself(path));
}

bool Base::RewriteThroughTempFile(const QString& path, bool (*write)(const QString&, const QString&),
                                  bool* replaced, bool withTag1, QString* written) {
    if (replaced) *replaced = false;
    if (written) *written = path;
    if (std::exchange(gFoundWritable, QString()) != path && IsReadOnlyTrack(path)) return false;
    // The look at the path. A track the command keeps open from a read that found the file
    // itself at the path (no link at its name) has it from that open: the decision that the
    // write changes nothing rests on it, and a write looks again below. Else the path is looked
    // at now.
    KeptTrackRead* kept = KeptTrackRead::Opened(path);
    const bool openLook = kept && kept->OpenedItself();
    struct stat named {};
    bool looked = false;
    // The copy is written beside the file itself (a link's own file), so that it takes its
    // place by a rename on the same filesystem.
    QString real = openLook ? path : FileItselfOf(path, &named, &looked);
    if (real.isEmpty()) return false;
    // A copy of this track that the batch still holds takes its name first: this write starts
    // from it.
    const bool placed = PlaceHeldCopyOfFile(real);
    // Work files that a killed or cut rewrite of this track left beside it.
    RemoveLeftoversOfTrack(path);
    // Else the look tells the track's kept read, when the command keeps one, whether the path
    // still names it: the writer's check that it may start from it.
    if (kept && !placed) {
        if (openLook) kept->StandOnOpenLook();
        else if (looked) kept->TakeLook(named);
    }
    // A write that would give the track as it is writes nothing (`replaced` stays false); one
    // whose tags keep their size is written in place.
    TagWriteDecision decision = DecideTagWrite(write, path, withTag1);
    if (decision.outcome == TagWriteInPlace::Unchanged) return true;
    if (openLook) {
        // The bytes change: the path is looked at now, and a decision made on a read that it no
        // longer names unchanged (another file put there, or written, since the open) is made
        // again from the path.
        real = FileItselfOf(path, &named, &looked);
        if (real.isEmpty()) return false;
        if (!placed && !(looked && kept->Names(named))) {
            decision = DecideTagWrite(write, path, withTag1);
            if (decision.outcome == TagWriteInPlace::Unchanged) return true;
        }
    }
    // The next load reads the track again into its row should the command be cut off: noted
    // once its bytes are to change and before they do (a write that changes nothing notes nothing).
    // A track the note cannot name is not written.
    if (!txn::NoteTrackWrite(path)) return false;
    switch (WriteDecidedInPlace(decision)) {
        case TagWriteInPlace::Unchanged: return true;
        case TagWriteInPlace::Written:
            if (replaced) *replaced = true;
            return true;
        case TagWriteInPlace::Failed: return false;
        case TagWriteInPlace::Rebuild: break;
    }
    // The work file stays open for the writer, which writes through it.
    const QString temp = fs::NewOpenWorkFileBeside(real);
    if (temp.isEmpty()) return false;
    const bool wrote = write(path, temp);
    fs::ReleaseOpenWorkFile();
    if (!wrote) {
        if (FileExists(temp)) txn::RemoveWorkFile(temp);
        return false;
    }
    // The written copy replaces the track safely: when that fails (a read-only folder, a
    // full disk) the track stays whole and the write counts as failed.
    // (A writer that leaves no copy writes nothing: the ID3v1.1 block then waits too.)
    if (!FileExists(temp)) return !withTag1;
    // Many tracks written in one command: their copies are flushed together at the batch's
    // flush, then named, before the records that describe them are written.
    const bool atFlush = written && TrackRecordBatch::Active() && fs::DurabilityBatch::Active();
    if ((withTag1 && !WriteId3v1Tag(temp)) || !ReplaceTrackWithWrittenFile(path, temp, atFlush)) {
        if (FileExists(temp)) txn::RemoveWorkFile(temp);
        return false;
    }
    if (written && atFlush) {
        const QString held = fs::HeldWorkFileFor(real);
        if (!held.isEmpty()) *written = held;
    }
    if (replaced) *replaced = true;
    return true;
}

namespace {

// The rows an IndexedLibraryRows holds: each row's (1-based) number under the hash of its folder
// and file name, in the order of the hashes and, for one hash, of the rows (no text is copied);
// the list and row count it was made of; and the folder whose tracks it holds (every row's when
// empty): only the rows in it or below it are hashed, so that a command over one folder of a
// large library pays a pass over the rows' folders, not a hash of every row (a hash of each
// of 100,000 rows cost 15-40 ms a command).
struct RowsByPath {
    const listview::ListModel* rows = nullptr;
    int count = 0;
    QString top;     // the folder, without a "/" at its end (but "/" itself); empty for all rows
    QString prefix;  // `top` with a "/" at its end
    std::vector<std::pair<size_t, int>> byHash;
    // Whether the rows of `folder` (a row's Folder text) are in the index.
    bool Holds(QStringView folder) const { return top.isEmpty() || folder == top || folder.startsWith(prefix); }
};
RowsByPath* gRowsByPath = nullptr;

size_t PathHash(QStringView folder, QStringView name) { return qHashMulti(0, folder, name); }

}  // namespace

tagedit::IndexedLibraryRows::IndexedLibraryRows(const listview::ListModel* rows, const QString& folder) {
    if (gRowsByPath) return;
    auto* index = new RowsByPath;
    index->rows = rows;
    index->count = rows->Count();
    if (!folder.isEmpty()) {
        index->top = dirlist::Normalized(folder);
        index->prefix = index->top.endsWith(QLatin1Char('/')) ? index->top : index->top + QLatin1Char('/');
    }
    for (int r = 0; r < index->count; ++r) {
        const QStringView rowFolder = rows->Cell(r, FieldFolder);
        if (index->Holds(rowFolder)) index->byHash.emplace_back(PathHash(rowFolder, rows->Cell(r, FieldFilename)), r + 1);
    }
    std::sort(index->byHash.begin(), index->byHash.end());
    gRowsByPath = index;
    owns_ = true;
}

tagedit::IndexedLibraryRows::~IndexedLibraryRows() {
    if (!owns_) return;
    delete gRowsByPath;
    gRowsByPath = nullptr;
}

int Base::FindLibraryRowByPath(const QString& path) const {
    const listview::ListModel* model = MP3_List->Model();
    const int n = model->Count();
    const QString name = GetFileNamePart(path);
    const QString folder = GetParentFolder(path);
    if (gRowsByPath && gRowsByPath->rows == model && gRowsByPath->count == n && gRowsByPath->Holds(folder)) {
        // The rows under the path's hash, first row first: the first that holds the path.
        const auto& byHash = gRowsByPath->byHash;
        const size_t hash = PathHash(folder, name);
        for (auto it = std::lower_bound(byHash.cbegin(), byHash.cend(), std::make_pair(hash, 0));
             it != byHash.cend() && it->first == hash; ++it) {
            const int r = it->second;
            if (r <= n && model->Cell(r - 1, FieldFilename) == name && model->Cell(r - 1, FieldFolder) == folder) return r;
        }
        return 0;
    }
    for (int r = 0; r < n; ++r)
        if (model->Cell(r, FieldFilename) == name && model->Cell(r, FieldFolder) == folder) return r + 1;
    return 0;
}

void Base::UpdatePlayListRowOf(const QString& path, const QString& artist, const QString& album,
                               const QString& title, const QString& time) {
    const qint16 i = FirstPlayListEntryOf(path);
    if (i == 0 || i > Play_List->Count()) return;
    Play_List->SetText(i, artist);
    Play_List->SetSubItem(i, 1, album);
    Play_List->SetSubItem(i, 2, title);
    Play_List->SetSubItem(i, 3, time);
}

void Base::KeepRowUntilCopyNamed(int row, const QStringList& before) {
    if (!TrackRecordBatch::Active() || !fs::DurabilityBatch::Active() || before.size() <= FieldId) return;
    const QString path = before.at(FieldFolder) + QLatin1Char('/') + before.at(FieldFilename);
    // The copy waits under the track's own path, or, for a link, under the path of its file.
    QString real = path;
    if (fs::HeldWorkFileFor(real).isEmpty()) {
        real = tagedit::TrackFileItself(path);
        if (real.isEmpty() || real == path || fs::HeldWorkFileFor(real).isEmpty()) return;
    }
    RowsOfHeldCopies& held = HeldRows();
    if (held.owner != this) {
        held.owner = this;
        held.byTarget.clear();
    }
    static const bool handled = [] {
        fs::SetHeldCopiesNamedHandler(&RestoreRowsOfLostCopies);
        return true;
    }();
    Q_UNUSED(handled);
    // A track written again in the batch had its first copy named first: the texts kept are
    // those of that copy.
    held.byTarget.insert(HeldCopyKey(real), RowOfHeldCopy{row, before, path});
}

// After the batch's flush named its held copies: a row whose track kept its old content (the
// copy could not be flushed or named) gets its old texts back, in the list, in the record the
// record batch holds for it, and in the play list.
void Base::RestoreRowsOfLostCopies(const QStringList& lost) {
    RowsOfHeldCopies& held = HeldRows();
    const QHash<QString, RowOfHeldCopy> rows = std::exchange(held.byTarget, {});
    Base* owner = held.owner;
    if (!owner) return;
    listview::ListView* list = owner->MP3_List;
    for (const QString& target : lost) {
        const auto it = rows.constFind(target);
        if (it == rows.constEnd()) continue;
        const RowOfHeldCopy& r = it.value();
        const QString& id = r.before.at(FieldId);
        int row = r.row <= list->Count() && list->SubItem(r.row, FieldId) == id ? r.row : 0;
        for (int i = 1; row == 0 && i <= list->Count(); ++i)
            if (list->SubItem(i, FieldId) == id) row = i;
        if (row == 0) continue;
        owner->StoreRowTexts(row, r.before);
        txn::RestoreHeldRecord(TrackIdFromText(id), JoinTrackRecord(r.before));
        owner->UpdatePlayListRowOf(r.path, r.before.at(FieldArtist), r.before.at(FieldAlbum),
                                   r.before.at(FieldTitle), r.before.at(FieldTime));
    }
}

void Base::StoreRowAndRecord(int row, const QStringList& fields, const QStringList* before) {
    // A row that keeps its texts (a track written as it was) keeps its record.
    if (fields == (before ? *before : MP3_List->RowTexts(row))) return;
    if (before) KeepRowUntilCopyNamed(row, *before);
    else if (TrackRecordBatch::Active() && fs::DurabilityBatch::Active()) KeepRowUntilCopyNamed(row, MP3_List->RowTexts(row));
    StoreRowTexts(row, fields);
    // The record writer tries a busy file 5 times, yielding between the tries; a change that
    // cannot be saved is counted by the command's transaction and said once when it ends.
    txn::QueueRecord(TrackIdFromText(fields.at(FieldId)), JoinTrackRecord(fields));
}

bool Base::WriteTargetPath(QString* path) {
    if (ActiveTagList == 1) {
        const int row = MP3_List->SelectedItem();
        if (row == 0) {
            MP3_List->setFocus();
            return false;
        }
        *path = MP3_List->SubItem(row, FieldFolder) + QLatin1Char('/') + MP3_List->SubItem(row, FieldFilename);
        return true;
    }
    if (ActiveTagList == 2) {
        const int row = Play_List->SelectedItem();
        if (row == 0) {
            Play_List->setFocus();
            return false;
        }
        *path = row <= PlayListCount && row < PlayListFiles.size() ? PlayListFiles[row] : QString();
        return true;
    }
    // Neither list has had the focus yet: there is no track to write.
    return false;
}

void Base::Command_Write_Tag1_Click() {
    QString path;
    if (!WriteTargetPath(&path)) return;
    tagedit::KeepSelection keep(MP3_List);
    if (txn::StopForForeignNotes(QStringLiteral("Tag Save Failure"), QStringLiteral("No track was tagged."))) return;
    if (tagedit::RefuseReadOnlyTrack(path)) return;
    // The record written after the file is flushed with it; a flush that fails is said.
    CommandTransaction command(CommandTransaction::Records::AtOnce);
    FillId3v1RecordFromPanel();
    const bool track = IsTrackFile(path);
    const bool written = track && txn::NoteTrackWrite(path) && WriteId3v1Tag(path);
    if (!written) ShowTag1SaveFailure();
    int row = 0;
    if (written) row = ActiveTagList == 1 ? MP3_List->SelectedItem() : FindLibraryRowByPath(path);
    if (row > 0) {
        QStringList fields = MP3_List->RowTexts(row);
        fields[FieldLastChanged] = TrackFileDateText(path);
        fields[FieldFilelength] = TrackFileLengthText(path);
        StoreRowAndRecord(row, fields);
    }
    tagedit::EndTagCommand(command);
    if (ActiveTagList == 1) MP3_List->setFocus();
    else Play_List->setFocus();
}

void Base::Command_Write_Tag2_Click() {
    QString path;
    if (!WriteTargetPath(&path)) return;
    // The written row may move in a list sorted by one of its columns: it stays the current,
    // shown row.
    tagedit::KeepSelection keep(MP3_List);
    if (ActiveTagList == 1) MP3_List->setFocus();
    else Play_List->setFocus();
    if (txn::StopForForeignNotes(QStringLiteral("Tag update error"), QStringLiteral("No track was tagged."))) return;
    if (tagedit::RefuseReadOnlyTrack(path)) return;

    // The track is flushed as it is replaced; its record goes to disk when the command ends, and
    // a flush that fails there is said. A write held for the batch's flush (in place) that does
    // not reach the track there (another program changed it meanwhile) gives the row its old
    // texts back before the record is written.
    CommandTransaction command;
    FillEditorTagSetFromPanel(path);
    // Only a regular file with MPEG audio is rewritten (a FIFO or device is never opened).
    if (!IsTrackFile(path) || !RewriteThroughTempFile(path, &WriteId3v2Tag)) {
        tagedit::ShowTag2UpdateError();
        ShowTrackInPanels(path);
        return;
    }
    ShowTrackInPanels(path);

    const QString artist = Tag2_Text_Artist->text().trimmed();
    const QString album = Tag2_Text_Album->text().trimmed();
    const QString title = Tag2_Text_Title->text().trimmed();
    const QString time = Tag2_Text_Time->text().trimmed();
    if (const int row = FindLibraryRowByPath(path); row > 0) {
        QStringList fields = MP3_List->RowTexts(row);
        fields[FieldArtist] = artist;
        fields[FieldAlbum] = album;
        fields[FieldTrack] = Tag2_Text_Track->text().trimmed();
        fields[FieldTitle] = title;
        fields[FieldTime] = time;
        fields[FieldYear] = Tag2_Text_Year->text().trimmed();
        fields[FieldGenre] = tagedit::RowGenre(Tag2_Text_Genre->text().trimmed());
        fields[FieldVA] = Tag2_Combo_VA->currentText();
        fields[FieldLastChanged] = TrackFileDateText(path);
        fields[FieldFilelength] = TrackFileLengthText(path);
        StoreRowAndRecord(row, fields);
        AddUniqueArtist(fields.at(FieldArtist));
        AddUniqueAlbum(fields.at(FieldAlbum));
        AddUniqueTitle(fields.at(FieldTitle));
        SearchLevel1();
    }
    UpdatePlayListRowOf(path, artist, album, title, time);
    if (!tagedit::EndTagCommand(command)) ShowTrackInPanels(path);
}

void Base::Write_Tag1_From_Fields(int Row) {
    FillId3v1RecordFromPanel();
    const QString path = MP3_List->SubItem(Row, FieldFolder) + QLatin1Char('/') + MP3_List->SubItem(Row, FieldFilename);
    if (!IsTrackFile(path) || !WriteId3v1Tag(path)) ShowTag1SaveFailure();
}

bool Base::Write_Tag2_From_Fields(int Row, bool withTag1) {
    const QString path = MP3_List->SubItem(Row, FieldFolder) + QLatin1Char('/') + MP3_List->SubItem(Row, FieldFilename);
    if (withTag1) FillId3v1RecordFromPanel();
    FillEditorTagSetFromPanel(path);
    bool replaced = false;
    // Nothing reads the track after this write: inside a record batch its copy may wait for
    // the batch's flush.
    QString written;
    return IsTrackFile(path) && RewriteThroughTempFile(path, &WriteId3v2Tag, &replaced, withTag1, &written);
}
