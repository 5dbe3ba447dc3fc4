// The album tagging window's OK: the album's fields written into the library tracks, or the
// added files converted to MP3 through the converter control and tagged.

#include "app/tagedit/super_tagging.h"
#include "app/tagedit/super_tagging_internal.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/player/player.h"
#include "app/search/searches.h"
#include "app/settings/naming.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tagedit/filename_tag_read.h"
#include "app/tagedit/tagedit.h"
#include "app/tagedit/tagedit_internal.h"
#include "app/tags/id3.h"
#include "app/tags/id3frames.h"
#include "app/tags/mpeg.h"
#include "app/tags/tables.h"
#include "app/window/base.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "wavomat/wavomat.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSessionManager>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using automation::Variant;
using supertagging::RemoveIfExists;
namespace wdisp = wavomat::dispid;

// The number at the start of an options text ("128 kbit/s" -> 128).
qint32 LeadingNumber(const QString& text) { return std::max(NumberAtStart(text), 0); }

// The temporary file a conversion writes beside its target.
QString ConversionTempFile(const QString& target) {
    return GetParentFolder(target) + QStringLiteral("/.~") + GetFileNamePart(target);
}

// Puts a finished file in place of `target` (replacing an existing one safely).
bool PutInPlace(const QString& written, const QString& target) {
    if (QFileInfo(target).isFile()) return ReplaceTrackWithWrittenFile(target, written);
    return fs::SyncFile(written) && txn::MoveFileReplacing(written, target);
}

}  // namespace

// ---- Applying the album ----------------------------------------------------------------------

namespace {

// The TFRM and TLEN texts of a file.
void MeasureFrames(const QString& path) {
    EditorTagSet.FrameCount.clear();
    EditorTagSet.LengthMs.clear();
    const qint32 frames = CountMpegFrames(path);
    const double seconds = GetFrameDuration(path);
    if (frames > 0) EditorTagSet.FrameCount = QString::number(frames);
    if (frames > 0 && seconds > 0) EditorTagSet.LengthMs = QString::number(qint64(seconds * frames * 1000.0));
}

// The window has no comment field: a track keeps the comment its file shows (its text,
// language and description), and only a track without one gets the program's comment. The
// comment of another track read before has no part in it. An empty path is a new file.
void SetWindowComment(const QString& path) {
    CommentAsRead own;
    if (!path.isEmpty() && ReadShownComment(path, &own)) {
        EditorTagSet.Comment = own.text;
        EditorTagSet.CommentText = own.text;
        EditorTagSet.CommentLanguage = own.language;
        EditorTagSet.CommentDescription = own.description;
        return;
    }
    EditorTagSet.Comment = DefaultTagComment;
    EditorTagSet.CommentText.clear();
    EditorTagSet.CommentLanguage = QStringLiteral("eng");
    EditorTagSet.CommentDescription.clear();
}

// `comment` is the ID3v1.1 comment to write: the window has no comment field, so a track keeps
// the one its file holds.
void FillId3v1FromTagSet(int genreIndex, const QString& comment) {
    Id3v1Record.Title = EditorTagSet.Title;
    Id3v1Record.Artist = EditorTagSet.Artist;
    Id3v1Record.Album = EditorTagSet.Album;
    Id3v1Record.Year = EditorTagSet.Year;
    Id3v1Record.Comment = comment;
    Id3v1Record.ZeroByte = 0;
    Id3v1Record.Track = tagedit::Id3v1TrackByte(EditorTagSet.Track);
    Id3v1Record.Genre = static_cast<quint8>(genreIndex >= 0 && genreIndex <= 255 ? genreIndex : 148);
}

}  // namespace

namespace {

// The track number an album entry's row and tag get: the track's own where the entry keeps its
// number, written as any writer writes a text left as read; else the entry's place in the album,
// with the total that the track's own text carried.
QString AlbumTrackText(const AlbumEntry& e) {
    if (NumberAtStart(e.EntryTrack) == NumberAtStart(e.EntryReadTrack))
        return tagedit::TrackToWrite(e.EntryReadTrack, e.EntryReadTrack, e.EntryReadTrack);
    const QString total = tagedit::TrackTotal(e.EntryReadTrack);
    return tagedit::TrackTextToWrite(total.isEmpty() ? e.EntryTrack : e.EntryTrack + QLatin1Char('/') + total);
}

// The file the i-th entry of the album is converted into, named by the naming schemes (each
// track's own artist in a various-artists album); empty where the schemes give no folder.
QString ConvertedEntryTarget(const SuperTagging& album, bool variousArtists, int i, const AlbumEntry& e) {
    const QString& artist = variousArtists ? e.EntryArtist : album.AlbumArtist;
    const QString folder = BuildTargetFolder(variousArtists ? 3 : 2, artist, album.AlbumName, album.AlbumGenre,
                                             album.AlbumYear);
    const QString name = BuildTargetFileName(variousArtists ? 1 : 0, static_cast<qint16>(i), artist, album.AlbumName,
                                             e.EntryTitle, album.AlbumGenre, album.AlbumYear);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

}  // namespace

void SuperTagging::ApplyAlbumTags() {
    ProgressBar1->setMaximum(std::max<int>(EntryCount, 1));
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(true);
    converterMessageShown_ = false;
    if (!CheckVA->isChecked()) AddUniqueArtist(AlbumArtist.trimmed());
    AddUniqueAlbum(AlbumName.trimmed());
    // Each entry moves the bar (never past its maximum); a placeholder is skipped with a note.
    auto skipped = [this](int i) {
        ProgressBar1->setValue(std::min(i, ProgressBar1->maximum()));
        if (Entry(i).EntryHasFile) return false;
        LabelName->setText(QStringLiteral("Skipping empty track entree"));
        owner_->YieldToMessageLoop(-1, i == EntryCount);
        return true;
    };

    if (!AlbumConvertMode) {
        listview::ListView* list = owner_->MP3_List;
        tagedit::ReadOnlyTracks readOnly;
        tagedit::SortPause pause(list);
        CommandTransaction command;
        // An album field left as activation showed it gives each track its own value.
        const bool artistKept = !CheckVA->isChecked() && !shownVA_ && AlbumArtist == shownArtist_;
        const bool albumKept = AlbumName == shownAlbum_;
        const bool vaKept = CheckVA->isChecked() == shownVA_;
        const bool yearKept = AlbumYear == shownYear_;
        genreKept_ = AlbumGenre == shownGenre_ && Combo_Genre->currentIndex() == shownGenreIndex_;
        for (int i = 1; i <= EntryCount; ++i) {
            if (LibraryCommandStopRequested) break;
            if (skipped(i)) continue;
            const AlbumEntry& e = Entry(i);
            const int r = e.EntryRow;
            if (r < 1 || r > list->Count()) continue;
            // The bar and the name are painted when the window yields: at the screen's rate and at
            // the last entry.
            LabelName->setText(QStringLiteral("Updating ") + list->SubItem(r, FieldFilename));
            owner_->YieldToMessageLoop(-1, i == EntryCount);
            if (LibraryCommandStopRequested) break;
            const QStringList before = list->RowTexts(r);
            QStringList f = before;
            if (CheckVA->isChecked()) {
                f[FieldArtist] = e.EntryArtist.trimmed();
                AddUniqueArtist(f[FieldArtist]);
            } else {
                f[FieldArtist] = (artistKept ? e.EntryArtist : AlbumArtist).trimmed();
                if (artistKept) AddUniqueArtist(f[FieldArtist]);
            }
            // The various-artists mark as activation showed it leaves each track its own.
            const bool va = vaKept ? e.EntryVA == QLatin1String("Yes") : CheckVA->isChecked();
            f[FieldVA] = va ? QStringLiteral("Yes") : QStringLiteral("No");
            f[FieldAlbum] = (albumKept ? e.EntryAlbum : AlbumName).trimmed();
            if (albumKept) AddUniqueAlbum(f[FieldAlbum]);
            f[FieldTrack] = AlbumTrackText(e);
            f[FieldTitle] = e.EntryTitle.trimmed();
            f[FieldYear] = yearKept ? e.EntryYear : AlbumYear;
            f[FieldGenre] = tagedit::RowGenre(genreKept_ ? e.EntryGenre : AlbumGenre);
            AddUniqueTitle(f[FieldTitle]);
            owner_->StoreRowTexts(r, f);
            // A track whose ID3v2.3 tag could not be written keeps its old row, like its file
            // and record.
            if (!TagLibraryEntry(r, before)) owner_->StoreRowTexts(r, before);
        }
        genreKept_ = false;
        tagedit::EndTagCommand(command);
    } else if (LibraryFile.isEmpty() || LibraryFolder.isEmpty()) {
        // The album folders lie in the library folder: without an open library there is none.
        ui::MsgBox(QStringLiteral("Open a library before converting an album into it."), ui::OKOnly,
                   QStringLiteral("No library"));
    } else {
        ProgressBar1->setMaximum(100);
        CommandTransaction command(CommandTransaction::Records::AtOnce);
        for (int i = 1; i <= EntryCount; ++i) {
            if (LibraryCommandStopRequested) break;
            if (skipped(i)) continue;
            const AlbumEntry& e = Entry(i);
            const QString target = ConvertedEntryTarget(*this, CheckVA->isChecked(), i, e);
            if (target.isEmpty()) continue;
            const QString source = AddTrailingBackslash(e.EntryFolder) + e.EntryFileName;
            if (!ConvertEntryToMp3(source, target, i)) continue;
            TagConvertedEntry(i, target);
            owner_->AddOrReadAgain(target);
        }
        tagedit::EndTagCommand(command);
    }
    ProgressBar1->setVisible(false);
}

bool SuperTagging::TagLibraryEntry(int Row, const QStringList& before) {
    listview::ListView* list = owner_->MP3_List;
    QStringList f = list->RowTexts(Row);
    const QString path = f[FieldFolder] + QLatin1Char('/') + f[FieldFilename];
    if (tagedit::RefuseReadOnlyTrack(path)) return false;
    RemoveIfExists(TempTagFile());
    EditorTagSet.Artist = f[FieldArtist];
    EditorTagSet.Album = f[FieldAlbum];
    EditorTagSet.Track = f[FieldTrack];
    EditorTagSet.Year = f[FieldYear];
    EditorTagSet.Title = f[FieldTitle];
    // A track that is no compilation keeps the album artist its file holds.
    EditorTagSet.Band = tagedit::AlbumArtistToWrite(f[FieldVA] == QLatin1String("Yes"), ReadAlbumArtist(path));
    EditorTagSet.Genre = f[FieldGenre];
    SetWindowComment(path);
    MeasureFrames(path);
    NewCoverFlag = !EditorTagSet.CoverFile.isEmpty();
    FillId3v1FromTagSet(genreKept_ ? tagedit::Id3v1GenreIndex(f[FieldGenre]) : Combo_Genre->currentIndex(),
                        tagedit::StoredId3v1Comment(path));

    // Both tags go into one copy of the track, which replaces it: the track takes both or keeps
    // both as they were. Inside the window's batch the copy waits for the batch's flush, which
    // flushes the copies of the album together and then names them; `written` holds the new
    // content meanwhile.
    bool replaced = false;
    QString written;
    if (!IsTrackFile(path) || !owner_->RewriteThroughTempFile(path, &WriteId3v2Tag, &replaced, true, &written)) {
        // A track whose note could not be written was not written: that is the reason to give.
        const QString unnoted = txn::TrackWriteNoteFailure();
        const QString refusal = unnoted.isEmpty() ? Id3v2WriteRefusal() : unnoted;
        ui::MsgBox(QStringLiteral("An error occured whilst trying updating ") + f[FieldFilename] +
                       (refusal.isEmpty() ? QStringLiteral(", changes are discarded") : QStringLiteral(": ") + refusal),
                   ui::OKOnly, QStringLiteral("Tag update error"));
        RemoveIfExists(TempTagFile());
        return false;
    }
    f[FieldLastChanged] = TrackFileDateText(written);
    f[FieldFilelength] = TrackFileLengthText(written);
    // The record itself is held by the window's record batch and written after the flush.
    if (!LibraryFile.isEmpty()) owner_->StoreRowAndRecord(Row, f, &before);
    else owner_->StoreRowTexts(Row, f);
    if (const qint16 i = FirstPlayListEntryOf(path); i != 0 && i <= owner_->Play_List->Count()) {
        owner_->Play_List->SetText(i, EditorTagSet.Artist);
        owner_->Play_List->SetSubItem(i, 1, EditorTagSet.Album);
        owner_->Play_List->SetSubItem(i, 2, EditorTagSet.Title);
    }
    return true;
}

automation::DispatchObject* SuperTagging::Converter() {
    if (cWavomat1) return cWavomat1.get();
    QString error;
    cWavomat1 = automation::CreateObject(QLatin1String(wavomat::kProgId), &error);
    if (!cWavomat1) {
        if (!converterMessageShown_) {
            converterMessageShown_ = true;
            ui::MsgBox(QStringLiteral("The audio converter could not be started:") + tagedit::kLineBreak + error,
                       ui::OKOnly, QStringLiteral("Error"));
        }
        return nullptr;
    }
    cWavomat1->Advise(events_.get());
    return cWavomat1.get();
}

bool SuperTagging::ConvertEntryToMp3(const QString& Source, const QString& Target, int Entry) {
    automation::DispatchObject* c = Converter();
    if (!c) return false;
    const AlbumEntry& e = this->Entry(Entry);
    const QString temp = ConversionTempFile(Target);
    bool result = false;
    bool prepared = true;
    auto call = [&](automation::DispId id) {
        automation::CallStatus s;
        if (prepared) automation::CallMethod(*c, id, {}, &s);
        prepared = prepared && s.ok();
    };
    auto put = [&](automation::DispId id, const Variant& v) {
        if (prepared) prepared = automation::PutProperty(*c, id, v).ok();
    };
    auto text = [](const QString& t) { return Variant::FromString(t); };
    call(wdisp::Init);
    put(wdisp::Tag_Album, text(AlbumName));
    put(wdisp::Tag_Artist, text(CheckVA->isChecked() ? e.EntryArtist : AlbumArtist));
    put(wdisp::Tag_Comment, text(DefaultTagComment));
    put(wdisp::Tag_Genre, text(AlbumGenre));
    put(wdisp::Tag_SongYear, text(AlbumYear));
    put(wdisp::Tag_Title, text(e.EntryTitle));
    put(wdisp::Tag_TrackNumber, text(e.EntryTrack));
    put(wdisp::SourceFile, text(Source));
    put(wdisp::ConvertTo, Variant::FromInteger(wavomat::CONVERT_TO_MP3));
    put(wdisp::MP3_Bitrate, Variant::FromLong(LeadingNumber(OptionsValues.cboBitrateMP3.Text())));
    put(wdisp::MP3_MaxVBR, Variant::FromLong(LeadingNumber(OptionsValues.cboMaxVBRBitrateMP3.Text())));
    put(wdisp::MP3_VBR, Variant::FromBoolean(RipSettings.MP3_VBR));
    put(wdisp::MP3_VBRQuality, Variant::FromLong(std::max(OptionsValues.cboVBRQualityMP3.listIndex, 0)));
    LabelName->setText(QStringLiteral("Converting ") + GetFileNamePart(Source));
    LabelName->repaint();
    RemoveIfExists(temp);
    put(wdisp::Destination, text(temp));
    ConversionDone = false;
    ConversionFailed = false;
    conversionStopped_ = false;
    call(wdisp::Convert);
    if (prepared) {
        // The conversion runs from the control's timer; its events end the wait, and so does
        // the program's exit.
        while (!ConversionDone && !ConversionFailed && !conversionStopped_ && !LibraryCommandStopRequested)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        result = ConversionDone && !ConversionFailed && !conversionStopped_;
    }
    QList<Variant> none;
    c->Invoke(wdisp::DeInit, automation::CallKind::Method, none, nullptr);
    // The finished file takes the target's place only now, so a failed conversion never
    // touches an existing file there.
    if (result && !PutInPlace(temp, Target)) result = false;
    RemoveIfExists(temp);
    ProgressBar1->setValue(0);
    return result;
}

void SuperTagging::FillConvertedTagSet(int entry, const QString& target) {
    const AlbumEntry& e = Entry(entry);
    EditorTagSet.Artist = CheckVA->isChecked() ? e.EntryArtist : AlbumArtist;
    EditorTagSet.Album = AlbumName;
    EditorTagSet.Track = e.EntryTrack;
    EditorTagSet.Year = AlbumYear;
    EditorTagSet.Title = e.EntryTitle;
    EditorTagSet.Band = CheckVA->isChecked() ? QStringLiteral("Various Artists") : QString();
    EditorTagSet.Genre = AlbumGenre;
    SetWindowComment(QString());
    MeasureFrames(target);
    NewCoverFlag = !EditorTagSet.CoverFile.isEmpty();
    FillId3v1FromTagSet(Combo_Genre->currentIndex(), QString());
}

bool SuperTagging::TagConvertedEntry(int Entry, const QString& Target) {
    RemoveIfExists(TempTagFile());
    FillConvertedTagSet(Entry, Target);
    if (!WriteId3v1Tag(Target)) return false;
    return owner_->RewriteThroughTempFile(Target, &WriteId3v2Tag);
}

void SuperTagging::cWavomat1_Progress(qint32 lPercent) {
    if (lPercent > 0) ProgressBar1->setValue(std::min(lPercent, ProgressBar1->maximum()));
}

void SuperTagging::cWavomat1_Done() { ConversionDone = true; }

void SuperTagging::cWavomat1_Error(qint32 lErrNum, const QString& sErrDescription) {
    ui::MsgBox(QStringLiteral("Error Number: ") + QString::number(lErrNum) + QStringLiteral("\n\r ") + sErrDescription,
               ui::OKOnly, QStringLiteral("Error"));
    ConversionFailed = true;
}

namespace tagedit {

void WaitUntilHidden(QWidget* window) {
    if (!window->isVisible()) return;
    QEventLoop loop;
    struct HideWatcher : QObject {
        QEventLoop* loop;
        explicit HideWatcher(QEventLoop* l) : loop(l) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Hide) loop->quit();
            return false;
        }
    } watcher(&loop);
    window->installEventFilter(&watcher);
    if (window->isVisible()) loop.exec();
    window->removeEventFilter(&watcher);
}

}  // namespace tagedit

