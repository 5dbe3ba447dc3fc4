// The ripping engine of the CD ripper window: the Rip button, the four rip routines (one run
// with four variants), the ripping control's event handlers, and the tagging and adding of
// MP3 rips.

#include "app/cd/ripper_window.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/search/searches.h"
#include "app/settings/naming.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "app/window/base.h"
#include "platform/fs/fs.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace {

const QString kRipCaption = QStringLiteral("Yarl The Ripper!!!");

// Tries to delete a partly written file: at most 5 tries, yielding between them.
void DeletePartialFile(const QString& path) {
    for (int attempt = 0; attempt < 5 && QFile::exists(path); ++attempt) {
        if (txn::RemoveName(path)) break;
        ui::DoEvents();
    }
}

// The artist of a ripped track, for its file name and its tag alike: the row's own on a
// various-artists disc, the album artist otherwise.
QString TrackArtist(const QTreeWidgetItem& row, bool variousArtists, const QLineEdit& albumArtist) {
    return variousArtists ? row.text(1) : albumArtist.text();
}

}  // namespace

void Jack::CommandRip_Click() {
    switch (RipSettings.Rip_As) {
        case 0:
            if (RipSettings.MP3_Rip_To) RipToLibraryMp3();
            else RipToFolderMp3();
            break;
        case 1: RipToFolderWav(); break;
        case 2: RipToFolderWma(); break;
        default: break;
    }
}

void Jack::RipToLibraryMp3() { RipRun(RipVariant::LibraryMp3); }
void Jack::RipToFolderMp3() { RipRun(RipVariant::FolderMp3); }
void Jack::RipToFolderWav() { RipRun(RipVariant::FolderWav); }
void Jack::RipToFolderWma() { RipRun(RipVariant::FolderWma); }

void Jack::cTrackmill1_RipProgress(qint32 percent) { ProgressBar1->setValue(qBound(0, percent, 100)); }

void Jack::cTrackmill1_RipDone() { TrackDone = true; }

void Jack::cTrackmill1_RipError(qint32 number, const QString& description) {
    ui::MsgBox(description + QStringLiteral("(") + QString::number(number) + QStringLiteral(")"), ui::Critical);
    RipFailed = true;
}

void Jack::ToggleRunControls() {
    for (QWidget* w : std::initializer_list<QWidget*>{LabelArtist, LabelAlbum, LabelYear, Combo_Genre, CommandCancel})
        w->setEnabled(!w->isEnabled());
    LabelGenre->setEnabled(false);
}

void Jack::SetRipEncoderSettings(RipVariant variant) {
    ripper::cTrackmill* t = cTrackmill1.get();
    switch (variant) {
        case RipVariant::LibraryMp3:
        case RipVariant::FolderMp3: {
            t->SetRipFormat(2);
            t->SetRipMp3Bitrate(OptionsValues.cboBitrateMP3.Text().toInt());
            t->SetRipMp3MaxVbr(OptionsValues.cboMaxVBRBitrateMP3.Text().toInt());
            bool vbr = RipSettings.MP3_VBR;
            t->SetRipMp3Vbr(vbr);
            t->SetRipMp3VbrQuality(OptionsValues.cboVBRQualityMP3.listIndex);
            break;
        }
        case RipVariant::FolderWav:
            t->SetRipFormat(1);
            t->SetRipWavSampleRate(OptionsValues.cboBitrateWAV.Text().toInt());
            t->SetRipWavBitsPerSample(static_cast<qint16>(OptionsValues.cboSamplesWAV.Text().toInt()));
            t->SetRipWavChannels(static_cast<qint16>(OptionsValues.cboChannelsWAV.listIndex + 1));
            t->SetRipWavFlag(true);
            break;
        case RipVariant::FolderWma:
            t->SetRipFormat(3);
            t->SetRipWmaCodec(OptionsValues.cboCodecsWMA.listIndex);
            t->SetRipWmaFormat(OptionsValues.cboFormatWMA.listIndex);
            break;
    }
}

void Jack::RipRun(RipVariant variant) {
    if (RipBusy) return;
    RipBusy = true;
    ToggleRunControls();
    CancelAfterTrack = false;
    ProgressBar1->setRange(0, 100);
    RipFailed = false;
    bool ripped = false;
    bool added = false;
    const int drive = Combo_CD_Drives->currentIndex();
    cTrackmill1->SetRipDrive(drive);
    const bool va = CheckVA->isChecked();

    for (int p = 1; p <= List_CD_Tracks->topLevelItemCount(); ++p) {
        ProgressBar1->setValue(0);
        QTreeWidgetItem* row = List_CD_Tracks->topLevelItem(p - 1);
        if (!row || row->checkState(0) != Qt::Checked) continue;
        if (CancelAfterTrack || RipFailed) break;
        SelectRow(p);

        QString folder;
        switch (variant) {
            case RipVariant::LibraryMp3:
                folder = BuildTargetFolder(va ? 3 : 2, LabelArtist->text(), LabelAlbum->text(), LabelGenre->text(),
                                           LabelYear->text());
                if (folder.isEmpty()) continue;  // no library folder: nothing can be written
                folder += QLatin1Char('/');
                break;
            case RipVariant::FolderMp3: folder = AddTrailingBackslash(RipSettings.MP3_Rip_To_Folder); break;
            case RipVariant::FolderWav: folder = AddTrailingBackslash(RipSettings.WAV_Rip_To_Folder); break;
            case RipVariant::FolderWma: folder = AddTrailingBackslash(RipSettings.WMA_Rip_To_Folder); break;
        }
        QString name = BuildTargetFileName(va ? 1 : 0, static_cast<qint16>(p), TrackArtist(*row, va, *LabelArtist),
                                           LabelAlbum->text(), row->text(2), LabelGenre->text(), LabelYear->text());
        if (variant == RipVariant::FolderWav) name = name.left(name.size() - 3) + QStringLiteral("wav");
        if (variant == RipVariant::FolderWma) name = name.left(name.size() - 3) + QStringLiteral("wma");
        const QString target = folder + name;

        // The control rips the disc track the row names (its text), not the row position.
        cTrackmill1->SetRipTrack(row->text(0).toInt());
        SetRipEncoderSettings(variant);

        const bool existed = FileExists(target);
        if (existed) {
            const int answer = ui::MsgBox(target + QStringLiteral(" exists.\n\rDo you want to replace this file?"),
                                          ui::YesNo, QStringLiteral("Confirm replacement"));
            if (answer != ui::Yes) {
                row->setCheckState(0, Qt::Unchecked);
                continue;
            }
            // The old file stays until the control puts a whole new rip in its place.
        }

        cTrackmill1->SetRipTarget(target);
        setWindowTitle(kRipCaption + QStringLiteral(" - Ripping track ") + QString::number(p));
        TrackDone = false;
        cTrackmill1->StartRip();
        // The control's events come as queued calls from its reading thread: sleep until the
        // next event instead of spinning a core for the length of the rip.
        while (!TrackDone && !RipFailed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (RipFailed) {
            // The control writes beside the target and replaces it only with a whole rip, so
            // an old file is kept; anything at a target that was free is a partial file.
            if (!existed) DeletePartialFile(target);
            break;
        }

        if (variant == RipVariant::LibraryMp3 || variant == RipVariant::FolderMp3) {
            setWindowTitle(kRipCaption + QStringLiteral(" - Updating ID3v2.3 Tag"));
            TagRippedTrack(p, target);
        }
        ripped = true;
        if (variant == RipVariant::LibraryMp3) {
            setWindowTitle(kRipCaption + QStringLiteral(" - Adding to Library"));
            if (AddRippedTrackToLibrary(target)) {
                main_->MP3Find(GetFileNamePart(target), 1, 1, false);
                added = true;
            }
        }
        row->setCheckState(0, Qt::Unchecked);
    }

    ProgressBar1->setValue(0);
    if ((variant == RipVariant::LibraryMp3 && ripped && added) || (variant == RipVariant::FolderMp3 && ripped))
        RefreshSearchCounts();
    ToggleRunControls();
    RipBusy = false;
    setWindowTitle(kRipCaption);
}

// ---- Tagging and adding MP3 rips

void Jack::TagRippedTrack(int row, const QString& path) {
    const bool library = RipSettings.Rip_As == 0 && RipSettings.MP3_Rip_To;
    QTreeWidgetItem* item = List_CD_Tracks->topLevelItem(row - 1);
    if (!item) return;
    const QString temp = TempTagFile();
    if (QFile::exists(temp)) txn::RemoveWorkFile(temp);

    EditorTagSet = EditorTagSetType{};
    EditorTagSet.Album = LabelAlbum->text();
    if (library) AddUniqueAlbum(EditorTagSet.Album.trimmed());
    EditorTagSet.Track = QString::number(NumberAtStart(item->text(0)) + 100).right(2);
    EditorTagSet.Title = item->text(2);
    if (library) AddUniqueTitle(EditorTagSet.Title.trimmed());
    EditorTagSet.TimeText = item->text(3).left(5);
    if (CheckVA->isChecked()) EditorTagSet.Band = QStringLiteral("Various Artists");
    EditorTagSet.Artist = TrackArtist(*item, CheckVA->isChecked(), *LabelArtist);
    if (library) AddUniqueArtist(EditorTagSet.Artist.trimmed());
    EditorTagSet.Year = LabelYear->text();
    EditorTagSet.Genre = LabelGenre->text();
    const qint32 frames = CountMpegFrames(path);
    if (frames > 0) {
        EditorTagSet.FrameCount = QString::number(frames);
        const double d = GetFrameDuration(path);
        if (d > 0) EditorTagSet.LengthMs = QString::number(static_cast<qint64>(d * frames * 1000.0));
    }
    EditorTagSet.Comment = DefaultTagComment;
    NewCoverFlag = false;
    if (!RipCoverFile.isEmpty()) {
        EditorTagSet.CoverFile = RipCoverFile;
        NewCoverFlag = true;
    }

    Id3v1Record = Id3v1RecordType{};
    Id3v1Record.Artist = EditorTagSet.Artist;
    Id3v1Record.Album = EditorTagSet.Album;
    Id3v1Record.Year = EditorTagSet.Year;
    Id3v1Record.Title = EditorTagSet.Title;
    Id3v1Record.Comment = QString();
    Id3v1Record.ZeroByte = 0;
    Id3v1Record.Track = static_cast<quint8>(EditorTagSet.Track.toInt());
    Id3v1Record.Genre = static_cast<quint8>(qBound(0, Combo_Genre->currentIndex(), 255));

    // The new tag goes into the work file, which then replaces the rip safely: on any failure
    // the rip stays whole (with what was written so far).
    if (WriteId3v1Tag(path) && WriteId3v2Tag(path, temp)) ReplaceTrackWithWrittenFile(path, temp);
    if (QFile::exists(temp)) txn::RemoveWorkFile(temp);
}

bool Jack::AddRippedTrackToLibrary(const QString& path) {
    if (path.isEmpty() || !FileExists(path)) return true;
    listview::ListView* list = main_->MP3_List;
    list->SetSortOrder(listview::SortAscending);
    list->SetSorted(false);

    const QString fileName = GetFileNamePart(path);
    QStringList fields;
    fields << EditorTagSet.Artist << EditorTagSet.Album << EditorTagSet.Track << EditorTagSet.Title
           << EditorTagSet.TimeText << EditorTagSet.Year << EditorTagSet.Genre
           << (EditorTagSet.Band == QLatin1String("Various Artists") ? QStringLiteral("Yes") : QStringLiteral("No"))
           << GetParentFolder(path) << fileName;
    // Only Get_ID knows whether it opened a new slot (IdCount raised) or reused a free one.
    const qint32 countBefore = IdCount;
    const QString idText = Get_ID();
    const qint32 id = TrackIdFromText(idText);
    const auto fail = [&] {
        ui::MsgBox(fileName + QStringLiteral(" failed on importing to the Library."), ui::OKOnly,
                   QStringLiteral("Add MP3 Error"));
        return false;
    };
    if (id <= 0) return fail();
    const bool newSlot = IdCount > countBefore && id == IdCount;
    fields << idText << TrackFileDateText(path) << TrackFileLengthText(path);
    // The record writer cleans the fields, so no "|" or line break from a name splits a record.
    const QString record = JoinTrackRecord(fields);
    fields = record.split(QLatin1Char('|'));

    // The record writers try a busy file 5 times, yielding between tries.
    const bool written = newSlot ? txn::AppendRecord(id, record) : txn::ReplaceRecord(id, record);
    if (!written) {
        GiveBackTrackId(id, newSlot);
        return fail();
    }
    list->AddRow(fields);
    ini::Write(LibraryFile, kLibrarySection, QStringLiteral("ALBUM_COUNT"), QString::number(list->Count()));
    return true;
}

void Jack::RefreshSearchCounts() {
    Base* w = main_;
    w->OptionSearchOn3[0]->setEnabled(false);
    w->TextSearch3->clear();
    w->TextSearch3->setEnabled(false);
    w->LabelCount3->setText(QStringLiteral("Match count: 0"));
    w->ListSearchResult3->clear();
    w->ListSearchResult3->setEnabled(false);
    w->OptionSearchOn2[0]->setEnabled(false);
    w->OptionSearchOn2[1]->setEnabled(false);
    w->TextSearch2->clear();
    w->TextSearch2->setEnabled(false);
    w->LabelCount2->setText(QStringLiteral("Match count: 0"));
    w->ListSearchResult2->clear();
    w->ListSearchResult2->setEnabled(false);
    w->TextSearch->clear();
    w->ListSearchResult->clear();
    w->CommandPlay->setText(QStringLiteral("Play Artist"));
    w->CommandAdd->setText(QStringLiteral("Add Artist to PlayList"));
    w->CommandPlay->setEnabled(false);
    w->CommandAdd->setEnabled(false);
    CurrentSearchLevel = 0;
    // The level-1 search with an empty search text lists every name of the chosen field.
    SearchLevel1();
}
