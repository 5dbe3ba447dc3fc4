// The album tagging window: activation in tag and convert mode, the album fields, genre and
// cover, editing and reordering entries, and OK (its controls and rows are in
// super_tagging_controls.cpp; its work, tagging the library tracks or converting the added files,
// in super_tagging_apply.cpp).

#include "app/tagedit/super_tagging.h"
#include "app/tagedit/super_tagging_internal.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/foreign_notes.h"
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

// Form_Activate reads this flag to choose between convert mode and tag mode. Both openers in this
// file set it to false before they show the window.
bool AlbumConvertMode = false;
// cmdAddTracks_Click offers WAV files for 1 and WMA files for 2. For any other value it returns
// without a dialog. Both openers in this file set it to 0.
qint16 AlbumConvertSource = 0;

namespace {

using automation::Variant;
using supertagging::RemoveIfExists;

using supertagging::Twips;

// The work file that Browse Cover copies the chosen picture into. It is shown when item 0 of the
// cover list is selected.
QString StbCoverFile() { return DataFolder + QStringLiteral("STBCover.jpg"); }
// The work file that a track's front cover is extracted into when item k ≥ 1 of the cover list is
// selected.
QString StCoverFile() { return DataFolder + QStringLiteral("STCover.jpg"); }

// Whether the file's ID3v2 tag has a genre frame with a text.
bool HasGenreFrame(const QString& path) {
    Id3v2Frames tag;
    // Pictures are not wanted here, so the read passes over them.
    tag.Read(path, false);
    // Only a readable TCON frame with a non-empty text counts. An empty or unreadable one lets the
    // search go on, and a tag without any gives false.
    for (const Id3v2Frame& f : tag.Frames())
        if (f.Id == "TCON" && f.Readable && !ReadTextFrame(f).isEmpty()) return true;
    return false;
}

// The fields a library row leaves empty (the list shows ID3v2 tags only) are taken from the
// file's ID3v1.1 block, as other programs show a file that has no ID3v2 frame for them.
void TakeId3v1Fields(AlbumEntry& e) {
    const QString path = AddTrailingBackslash(e.EntryFolder) + e.EntryFileName;
    // A genre shown as "Unknown" is still the ID3v2 tag's own when the tag has one ("(148)").
    const bool noGenre =
        e.EntryGenre.isEmpty() || (e.EntryGenre == GenreNames.value(148) && !HasGenreFrame(path));
    // A row whose six fields are all filled returns here, so no tag is read for it.
    if (!e.EntryArtist.isEmpty() && !e.EntryAlbum.isEmpty() && !e.EntryTitle.isEmpty() && !e.EntryYear.isEmpty() &&
        !e.EntryTrack.isEmpty() && !noGenre)
        return;
    // An artist, album or title whose frame the tag holds, even empty, stays the tag's own.
    const tagedit::Id3v1Texts v1 = tagedit::ReadId3v1Texts(path);
    // The IDs of every frame the ID3v2 tag holds, readable or not, looked up per field below.
    const QSet<QByteArray> held = HeldFrameIds(path);
    // Each tuple pairs an entry field, its ID3v1 text and the ID3v2 frame ID whose presence keeps
    // the field as the tag's own.
    const std::tuple<QString*, const QString*, const char*> fields[] = {
        {&e.EntryArtist, &v1.artist, "TPE1"}, {&e.EntryAlbum, &v1.album, "TALB"}, {&e.EntryTitle, &v1.title, "TIT2"},
        {&e.EntryYear, &v1.year, ""},         {&e.EntryTrack, &v1.track, ""}};
    // Only an empty field is filled. A text the library row already gave is never replaced by the
    // ID3v1 block.
    for (const auto& [field, value, id] : fields)
        if (field->isEmpty() && !held.contains(id)) *field = *value;
    // The genre is taken from ID3v1 only when it counted as missing above and the ID3v1 block
    // names one.
    if (noGenre && !v1.genre.isEmpty()) e.EntryGenre = v1.genre;
}

}  // namespace

void supertagging::RemoveIfExists(const QString& path) {
    // Nothing is attempted for a path that does not exist, so a missing work file is no error.
    if (FileExists(path)) txn::RemoveWorkFile(path);
}

// The converter's events reach the window's handlers.
class SuperTagging::ConverterEvents : public automation::EventSink {
public:
    explicit ConverterEvents(SuperTagging* window) : window_(window) {}
    // Missing arguments give 0 or an empty string, so an event that carries fewer values than
    // expected never indexes past the list.
    void Event(automation::DispId id, QList<Variant>& args) override {
        switch (id) {
            case wavomat::eventid::Progress:
                window_->cWavomat1_Progress(args.isEmpty() ? 0 : args[0].ToLong());
                break;
            case wavomat::eventid::Done: window_->cWavomat1_Done(); break;
            case wavomat::eventid::Error:
                window_->cWavomat1_Error(args.size() > 0 ? args[0].ToLong() : 0,
                                         args.size() > 1 ? args[1].ToString() : QString());
                break;
            case wavomat::eventid::Stoped:
                // A stopped conversion ends the wait without a finished file.
                window_->conversionStopped_ = true;
                break;
            default: break;
        }
    }

private:
    // Not owned. The window owns this sink through events_, so the sink never outlives the window
    // it calls.
    SuperTagging* window_;
};

SuperTagging::SuperTagging(Base* owner)
    : QWidget(owner, Qt::Dialog), owner_(owner), events_(std::make_unique<ConverterEvents>(this)) {
    setWindowTitle(QStringLiteral("Album Tagging"));
    setWindowModality(Qt::ApplicationModal);
    BuildControls();
    // A close asked for by the ending application or desktop session goes through.
    filters_.Own(new QuitWatcher(nullptr, [this] { quitting_ = true; }), {qApp});
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { quitting_ = true; });
    // The genre list holds the 150 genre names for as long as the window lives.
    Combo_Genre->addItems(GenreNames);
    Combo_Genre->setCurrentIndex(-1);
    // Form_Load: the picture dialogs start in the pictures folder until one was used.
    if (ArtFolder.isEmpty()) ArtFolder = GetSpecialFolder(39);
}

SuperTagging::~SuperTagging() {
    // The converter stops calling the sink before events_ is destroyed with the window.
    if (cWavomat1) cWavomat1->Unadvise(events_.get());
    // std::exchange leaves the member empty while the filters it held are deleted.
    qDeleteAll(std::exchange(rowFocusFilters_, {}));
}

// ---- Activation and reset -----------------------------------------------------------------

void SuperTagging::ClearAlbumWindow() {
    // The earlier value is saved and restored at the end, so a caller that already set
    // AlbumLoading (Form_Activate) keeps it set. Meanwhile the change handlers ignore the
    // clearing.
    const bool loading = AlbumLoading;
    AlbumLoading = true;
    for (int k = 0; k < kRows; ++k) {
        LabelNumber[k]->setText(TwoDigits(k + 1));
        TextVA[k]->clear();
        TextSong[k]->clear();
        TextVA[k]->setEnabled(false);
        TextSong[k]->setEnabled(false);
    }
    LabelName->clear();
    TextArtist->clear();
    TextArtist->setEnabled(true);
    TextAlbum->clear();
    TextGenre->clear();
    TextYear->clear();
    Combo_Genre->setCurrentIndex(-1);
    ComboCover->setCurrentIndex(-1);
    CheckVA->setChecked(false);
    CommandBrowseCover->setEnabled(false);
    CommandUp->setEnabled(false);
    CommandDown->setEnabled(false);
    // The empty name shows the default picture and leaves EditorTagSet.CoverFile untouched;
    // SetUpForMode has already emptied it.
    ShowCoverFile(QString());
    AlbumArtist.clear();
    AlbumName.clear();
    AlbumGenre.clear();
    AlbumYear.clear();
    AlbumGenreIndex = -1;
    SelectedRow = 0;
    // The cover list is emptied after its index is reset. In tag mode NumberAndShowEntries fills
    // it again.
    ComboCover->clear();
    AlbumLoading = loading;
}

void SuperTagging::Form_Activate() {
    // AlbumLoading stays set through the whole setup, so none of the programmatic text and index
    // changes are written back into the album fields or entries.
    AlbumLoading = true;
    const bool convert = AlbumConvertMode;
    // This must come first: it saves the shared tag set's cover and length and clears the entry
    // list before the entries are read.
    SetUpForMode(convert);
    if (convert) {
        ActivateForConversion();
    } else {
        // The entries come back sorted by track number, with their numbers, which
        // NumberAndShowEntries needs in the same order.
        const std::vector<qint32> numbers = ReadSelectedEntries();
        ShowFirstAlbumFields();
        NumberAndShowEntries(numbers);
        ShowCoverAndArtistChoice();
    }
    // Loading ends only after Settle, so events that arrive while settling still count as loading.
    Settle();
    AlbumLoading = false;
}

void SuperTagging::SetUpForMode(bool convert) {
    // The cover file, the cover source and TLEN of the shared tag set come back when the
    // window closes.
    SavedCoverPath = EditorTagSet.CoverFile;
    SavedReadCoverPath = EditorTagSet.OriginalCoverFile;
    SavedTLEN = EditorTagSet.LengthMs;
    EditorTagSet.CoverFile.clear();
    EditorTagSet.OriginalCoverFile.clear();
    EditorTagSet.LengthMs.clear();
    ProgressBar1->setVisible(false);

    // The controls of the mode: the add buttons or the cover list, the window's height and
    // caption; then the reset and an empty entry list.
    cmdAddTracks->setVisible(convert);
    cmdRemoveTrack->setVisible(convert);
    ComboCover->setVisible(!convert);
    // Twips converts the window's twip measures to pixels: in convert mode the cover button takes
    // the left edge, where the cover list would be.
    CommandBrowseCover->move(Twips(convert ? 120 : 2640), CommandBrowseCover->y());
    CommandOK->setEnabled(!convert);
    // The window is taller in convert mode (8640 against 8235 twips).
    setFixedSize(width(), Twips(convert ? 8640 : 8235) - 30);
    setWindowTitle(convert ? QStringLiteral("Album Converting & Tagging") : QStringLiteral("Album Tagging"));
    ClearAlbumWindow();
    EntryCount = 0;
    FileEntryCount = 0;
    entries_.clear();
}

void SuperTagging::ActivateForConversion() {
    // The converted files start empty, so there is nothing to scroll through yet.
    VScroll1->setValue(0);
    VScroll1->setEnabled(false);
    AlbumArtist.clear();
    TextArtist->clear();
    AlbumName.clear();
    TextAlbum->clear();
    // In convert mode the genre starts as list entry 148 with its text box locked.
    AlbumGenre = QStringLiteral("Unknown");
    TextGenre->setText(AlbumGenre);
    TextGenre->setEnabled(false);
    AlbumGenreIndex = 148;
    Combo_Genre->setCurrentIndex(148);
    AlbumYear.clear();
    TextYear->clear();
    CommandUp->setEnabled(false);
    CommandDown->setEnabled(false);
    CommandBrowseCover->setEnabled(true);
    // Cover files left from an earlier session are removed, so the window starts without a cover.
    RemoveIfExists(StbCoverFile());
    RemoveIfExists(StCoverFile());
    CheckVA->setChecked(false);
    // With the box unchecked this locks every per-track artist box and unlocks the album artist.
    CheckVA_Click();
    TextArtist->setEnabled(true);
    TextArtist->setFocus();
}

std::vector<qint32> SuperTagging::ReadSelectedEntries() {
    // The selected rows in list order, read off the selection (not asked row by row).
    for (const int i : owner_->MP3_List->SelectedIndexes()) {
        const QStringList f = owner_->MP3_List->RowTexts(i);
        AlbumEntry e;
        e.EntryRow = i;
        e.EntryArtist = f.value(FieldArtist);
        e.EntryAlbum = f.value(FieldAlbum);
        e.EntryTrack = f.value(FieldTrack);
        e.EntryTitle = f.value(FieldTitle);
        e.EntryTime = f.value(FieldTime);
        e.EntryYear = f.value(FieldYear);
        e.EntryGenre = f.value(FieldGenre);
        e.EntryVA = f.value(FieldVA);
        e.EntryFolder = f.value(FieldFolder);
        e.EntryFileName = f.value(FieldFilename);
        e.EntryHasFile = true;
        TakeId3v1Fields(e);
        e.EntryReadTrack = e.EntryTrack;
        entries_.append(e);
        EntryCount = int(entries_.size());
        FileEntryCount = EntryCount;
    }
    TextTrackCount->setText(QString::number(EntryCount));
    // Ordered by the number at the start of the track text by pairwise exchanges; each
    // entry's number is read once and moves with it.
    std::vector<qint32> numbers(size_t(EntryCount) + 1);
    // The vector is 1-based like Entry(i); index 0 is unused.
    for (int i = 1; i <= EntryCount; ++i) numbers[size_t(i)] = NumberAtStart(Entry(i).EntryTrack);
    // An exchange sort, which is not stable. With numbers 2, 2, 1, entry 3 is exchanged with entry
    // 1, giving 1, 2, 2 with the two 2s in reversed order.
    for (int i = 1; i < EntryCount; ++i)
        for (int j = i + 1; j <= EntryCount; ++j)
            if (numbers[size_t(j)] < numbers[size_t(i)]) {
                SwapEntries(i, j);
                std::swap(numbers[size_t(i)], numbers[size_t(j)]);
            }
    // numbers[i] belongs to Entry(i) in its sorted position.
    return numbers;
}

void SuperTagging::ShowFirstAlbumFields() {
    VScroll1->setValue(0);
    // The scroll bar covers all entries from the top before any row is shown.
    SetScrollRange(EntryCount);
    bool artist = false, album = false, genre = false, year = false;
    // Each album field comes from the first entry, in sorted order, that has a text for it.
    for (int i = 1; i <= EntryCount; ++i) {
        const AlbumEntry& e = Entry(i);
        if (!artist && !e.EntryArtist.isEmpty()) {
            artist = true;
            AlbumArtist = e.EntryArtist;
            TextArtist->setText(AlbumArtist);
        }
        if (!album && !e.EntryAlbum.isEmpty()) {
            album = true;
            AlbumName = e.EntryAlbum;
            TextAlbum->setText(AlbumName);
        }
        if (!genre && !e.EntryGenre.isEmpty()) {
            genre = true;
            AlbumGenre = e.EntryGenre;
            TextGenre->setText(AlbumGenre);
            // Only the first 148 names are searched. A genre not among them, including the name at
            // index 148, gets index 149, the user-defined entry, with its text box enabled.
            const int k = GenreNames.mid(0, 148).indexOf(AlbumGenre);
            AlbumGenreIndex = static_cast<qint16>(k >= 0 ? k : 149);
            Combo_Genre->setCurrentIndex(AlbumGenreIndex);
            // At index 149 this only unlocks TextGenre and keeps the text just set; at 0–147 it
            // rewrites the text from GenreNames and locks the box.
            Combo_Genre_Click();
            TextGenre->setEnabled(k < 0);
        }
        if (!year && !e.EntryYear.isEmpty()) {
            year = true;
            AlbumYear = e.EntryYear;
            TextYear->setText(AlbumYear);
        }
    }
    // No entry has a genre, so the album takes entry 148, and Combo_Genre_Click puts its name into
    // the text box.
    if (AlbumGenre.isEmpty()) {
        AlbumGenre = QStringLiteral("Unknown");
        AlbumGenreIndex = 148;
        Combo_Genre->setCurrentIndex(148);
        Combo_Genre_Click();
    }
}

void SuperTagging::NumberAndShowEntries(const std::vector<qint32>& numbers) {
    // The tracks keep their numbers (two discs may share them); a track without one gets
    // the lowest number that no other track of the album holds.
    ComboCover->addItem(QStringLiteral("Browse Cover"));
    QSet<qint32> held;
    for (int i = 1; i <= EntryCount; ++i) held.insert(numbers[size_t(i)]);
    // free only grows, so each numberless track takes the next unused number. With sorted numbers
    // 0, 1, 3, entry 1 gets 2.
    qint32 free = 1;
    for (int i = 1; i <= EntryCount; ++i) {
        // Only the first 25 entries get a row here; the rest are reached by scrolling.
        if (i < 26) {
            ShowRow(i - 1, i);
            TextSong[i - 1]->setEnabled(true);
            SetNumberColours(i - 1, false);
        }
        const qint32 own = numbers[size_t(i)];
        if (own <= 0) {
            while (held.contains(free)) ++free;
            held.insert(free);
        }
        // A track with its own number has it rewritten through TrackTextToWrite; a new number is
        // written with TwoDigits.
        Entry(i).EntryTrack = own <= 0 ? TwoDigits(free) : tagedit::TrackTextToWrite(QString::number(own));
        ComboCover->addItem(QStringLiteral("Track ") + Entry(i).EntryTrack + QStringLiteral(" Cover"));
    }
}

void SuperTagging::ShowCoverAndArtistChoice() {
    SelectRow(0);
    ComboCover->setCurrentIndex(0);
    CommandBrowseCover->setEnabled(true);
    RemoveIfExists(StbCoverFile());
    RemoveIfExists(StCoverFile());
    // The first entry's VA column decides whether the album starts as Various Artists.
    if (EntryCount > 0 && Entry(1).EntryVA == QLatin1String("Yes")) {
        CheckVA->setChecked(true);
        CheckVA_Click();
        TextArtist->setEnabled(false);
        TextVA[0]->setFocus();
    } else {
        CheckVA->setChecked(false);
        CheckVA_Click();
        TextArtist->setEnabled(true);
        TextArtist->setFocus();
    }
    // The album fields as they stand once loading is complete.
    shownArtist_ = AlbumArtist;
    shownAlbum_ = AlbumName;
    shownGenre_ = AlbumGenre;
    shownYear_ = AlbumYear;
    shownGenreIndex_ = Combo_Genre->currentIndex();
    shownVA_ = CheckVA->isChecked();
}

void SuperTagging::ShowModal() {
    show();
    raise();
    activateWindow();
    // The window is set up after it is shown. The wait ends when OK, Cancel or the close box hides
    // it.
    Form_Activate();
    tagedit::WaitUntilHidden(this);
}

// ---- Adding files --------------------------------------------------------------------------

void SuperTagging::AddTrackEntry(const QString& /*path*/, const QString& folder, const QString& fileName) {
    // Counts are capped at 32767; a file past that is not added.
    if (EntryCount >= 32767) return;
    // FileEntryCount counts the entries that stand for files. CommandTrackMin_Click never removes
    // below it.
    ++FileEntryCount;
    TextTrackCount->setText(QString::number(FileEntryCount));
    AlbumEntry& e = AppendEntry();
    const int n = EntryCount;
    // A file added for conversion has no tag yet, so it starts with these fixed texts.
    e.EntryTime = QStringLiteral("00:00");
    e.EntryYear = QStringLiteral("0000");
    e.EntryGenre = QStringLiteral("Unknown");
    e.EntryVA = CheckVA->isChecked() ? QStringLiteral("Yes") : QStringLiteral("No");
    e.EntryFolder = folder;
    e.EntryFileName = fileName;
    e.EntryHasFile = true;
    VScroll1->setValue(0);
    SetScrollRange(n);
    if (n < 26) {
        const bool loading = AlbumLoading;
        // Loading is set so that ShowRow's text changes are not written back into the entry just
        // made.
        AlbumLoading = true;
        ShowRow(n - 1, n);
        AlbumLoading = loading;
        TextSong[n - 1]->setEnabled(true);
        SetNumberColours(n - 1, false);
    }
    SelectRow(0);
    // OK is enabled once there is a file to convert, since SetUpForMode disabled it in convert
    // mode.
    CommandOK->setEnabled(true);
}

void SuperTagging::cmdAddTracks_Click() {
    if (addFolder_.isEmpty()) addFolder_ = GetSpecialFolder(13);
    QString filter, extension;
    if (AlbumConvertSource == 1) {
        // The filter's description and pattern are separated and ended by NUL characters.
        filter = QStringLiteral("WAV Audio File (*.wav)") + QChar(0) + QStringLiteral("*.wav") + QChar(0);
        extension = QStringLiteral("wav");
    } else if (AlbumConvertSource == 2) {
        filter = QStringLiteral("WMA Audio File (*.wma)") + QChar(0) + QStringLiteral("*.wma") + QChar(0);
        extension = QStringLiteral("wma");
    } else {
        return;
    }
    const QString result = ShowFileDialog(this, 1, QStringLiteral("Open"), QString(), filter, addFolder_, extension, true);
    if (result.isEmpty()) return;
    // One part is a whole path. Several parts are a folder followed by the chosen file names.
    const QStringList parts = result.split(QLatin1Char('|'));
    if (parts.size() == 1) {
        const QString name = GetFileNamePart(parts[0]);
        // The folder is the path without its file name, and it is remembered for the next dialog.
        addFolder_ = parts[0].left(parts[0].size() - name.size());
        if (FileExists(parts[0])) AddTrackEntry(parts[0], addFolder_, name);
        return;
    }
    addFolder_ = parts[0];
    for (int i = 1; i < parts.size(); ++i) {
        const QString path = AddTrailingBackslash(addFolder_) + parts[i];
        // Names chosen in the dialog are checked again: one that no longer exists is skipped.
        if (FileExists(path)) AddTrackEntry(path, addFolder_, parts[i]);
    }
}

// ---- OK, Cancel, close box ---------------------------------------------------------------

void SuperTagging::CommandOK_Click() {
    // OK changes the library: never inside another library command.
    LibraryCommandGuard guard;
    if (!guard) return;
    if (txn::StopForForeignNotes(QStringLiteral("Tag update error"), QStringLiteral("No track was tagged."))) return;
    // The window's contents stay locked while ApplyAlbumTags writes.
    Picture1->setEnabled(false);
    Frame1->setEnabled(false);
    ApplyAlbumTags();
    // Restored only after the writes, which used EditorTagSet for each track.
    EditorTagSet.CoverFile = SavedCoverPath;
    EditorTagSet.OriginalCoverFile = SavedReadCoverPath;
    EditorTagSet.LengthMs = SavedTLEN;
    // The writes above filled the tag panels' tag set with each track's values: the panels show
    // their track again as its file now holds it, so that a Write there starts from that.
    owner_->ShowSelectedTrackAgain();
    Frame1->setEnabled(true);
    Picture1->setEnabled(true);
    hide();
}

void SuperTagging::CommandCancel_Click() {
    EditorTagSet.CoverFile = SavedCoverPath;
    EditorTagSet.OriginalCoverFile = SavedReadCoverPath;
    EditorTagSet.LengthMs = SavedTLEN;
    hide();
}

void SuperTagging::closeEvent(QCloseEvent* event) {
    // The close box is Cancel: the window stays loaded (its genre list filled), only hidden.
    // An ending application or desktop session is not held up: its close is let through.
    if (quitting_) event->accept();
    else event->ignore();
    // Whether or not the close goes through, the shared tag set gets its saved values back.
    CommandCancel_Click();
}

// ---- Album fields, genre and cover --------------------------------------------------------

void SuperTagging::AlbumTextChanged(QLineEdit* box, QString* field) {
    // Programmatic changes while loading never overwrite the album field.
    if (AlbumLoading) return;
    *field = box->text();
}

void SuperTagging::CheckVA_Click() {
    if (!CheckVA->isChecked()) {
        for (QLineEdit* box : TextVA) box->setEnabled(false);
        TextArtist->setEnabled(true);
        return;
    }
    // Only the boxes of rows that have an entry are enabled.
    for (int i = 0; i < kRows; ++i) TextVA[i]->setEnabled(i < EntryCount);
    TextArtist->setEnabled(false);
}

void SuperTagging::Combo_Genre_Click() {
    const int k = Combo_Genre->currentIndex();
    // Indices 0–148 show their fixed name locked. 149 unlocks the box for a typed genre, and -1
    // changes nothing.
    if (k >= 0 && k <= 148) {
        TextGenre->setText(GenreNames.value(k));
        TextGenre->setEnabled(false);
    } else if (k == 149) {
        TextGenre->setEnabled(true);
    }
}

void SuperTagging::ShowCoverFile(const QString& file) {
    QPixmap picture;
    // A picture that does not load counts as none: the default picture and no cover file.
    if (!file.isEmpty() && FileExists(file) && picture.load(file)) {
        EditorTagSet.CoverFile = file;
    } else {
        if (!file.isEmpty()) EditorTagSet.CoverFile.clear();
        picture = owner_->DefaultCover->pixmap();
    }
    // Scaled 2 pixels smaller than the label each way, keeping the picture's proportions.
    TagCover->setPixmap(picture.scaled(TagCover->size() - QSize(2, 2), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    TagCover->repaint();
}

void SuperTagging::ComboCover_Click() {
    if (AlbumLoading) return;
    const int k = ComboCover->currentIndex();
    QString f;
    if (k != 0) {
        f = StCoverFile();
        // The previous track's extracted cover is removed first, so a track without one shows the
        // default picture rather than an old cover.
        RemoveIfExists(f);
        CommandBrowseCover->setEnabled(false);
        // A placeholder entry has no file, so nothing is extracted for it and the default picture
        // shows.
        if (k >= 1 && k <= EntryCount && Entry(k).EntryHasFile)
            ExtractTrackCover(AddTrailingBackslash(Entry(k).EntryFolder) + Entry(k).EntryFileName);
    } else {
        f = StbCoverFile();
        CommandBrowseCover->setEnabled(true);
    }
    if (!FileExists(f)) EditorTagSet.CoverFile.clear();
    ShowCoverFile(FileExists(f) ? f : QString());
}

void SuperTagging::CommandBrowseCover_Click() {
    const QString chosen = tagedit::AskForPicture(this);
    if (chosen.isEmpty()) return;
    // Only names ending in ".jpg", in any case, are taken. "a.JPG" passes; "a.jpeg" fails because
    // its fourth-last character is 'j', not '.'.
    if (chosen.size() < 4 || chosen.at(chosen.size() - 4) != QLatin1Char('.') ||
        chosen.right(3).toLower() != QLatin1String("jpg"))
        return;
    ChosenPicturePath = chosen;
    tagedit::RememberPictureFolder(chosen);
    const QString f = StbCoverFile();
    // The copy replaces the old one safely; picking the work file itself keeps it.
    if (!fs::SameFile(chosen, f) && !fs::ReplaceFileWithCopy(f, chosen)) txn::RemoveWorkFile(f);
    if (!FileExists(f)) EditorTagSet.CoverFile.clear();
    ShowCoverFile(FileExists(f) ? f : QString());
}

void SuperTagging::ExtractTrackCover(const QString& Path) {
    ExtractFrontCover(Path, StCoverFile());
}

// ---- Editing entries ----------------------------------------------------------------------

void SuperTagging::TextSong_Change(int index) {
    if (AlbumLoading) return;
    // The row's entry number is the scroll position plus the row plus one: row 0 at scroll 3 is
    // entry 4.
    const int p = VScroll1->value() + index + 1;
    if (p >= 1 && p <= EntryCount) Entry(p).EntryTitle = TextSong[index]->text();
}

void SuperTagging::TextVA_Change(int index) {
    if (AlbumLoading) return;
    const int p = VScroll1->value() + index + 1;
    if (p >= 1 && p <= EntryCount) Entry(p).EntryArtist = TextVA[index]->text();
}

void SuperTagging::RowGotFocus(int index) {
    if (AlbumLoading) return;
    SelectRow(index);
}

void SuperTagging::CommandUp_Click() {
    const int v = VScroll1->value();
    int r = SelectedRow;
    const int p = v + r + 1;
    // The first entry has nowhere to move up.
    if (p <= 1 || p > EntryCount) return;
    SwapEntries(p, p - 1);
    // After the entries are exchanged, their track texts are exchanged as well.
    std::swap(Entry(p).EntryTrack, Entry(p - 1).EntryTrack);
    // Inside the visible rows the selection moves up one row. At the top row the list scrolls
    // instead, and VScroll1_Change redraws it.
    if (r > 0) {
        AlbumLoading = true;
        SetNumberColours(r, false);
        ShowRow(r, p);
        --r;
        SelectedRow = static_cast<qint16>(r);
        SetNumberColours(r, true);
        ShowRow(r, p - 1);
        // The selection now stands on entry 1.
        if (v + r == 0) CommandUp->setEnabled(false);
        ShowEntryFileName(r);
        AlbumLoading = false;
    } else {
        VScroll1->setValue(v - 1);
    }
}

void SuperTagging::CommandDown_Click() {
    const int v = VScroll1->value();
    int r = SelectedRow;
    const int p = v + r + 1;
    // The last entry has nowhere to move down.
    if (p < 1 || p >= EntryCount) return;
    SwapEntries(p, p + 1);
    std::swap(Entry(p).EntryTrack, Entry(p + 1).EntryTrack);
    // The down move works like CommandUp_Click: within the rows the selection moves, and at the
    // bottom row the list scrolls.
    if (r < kRows - 1) {
        AlbumLoading = true;
        SetNumberColours(r, false);
        ShowRow(r, p);
        ++r;
        SelectedRow = static_cast<qint16>(r);
        SetNumberColours(r, true);
        ShowRow(r, p + 1);
        if (v + r + 1 == EntryCount) CommandDown->setEnabled(false);
        if (v + r > 0) CommandUp->setEnabled(true);
        ShowEntryFileName(r);
        AlbumLoading = false;
    } else {
        VScroll1->setValue(v + 1);
    }
}

void SuperTagging::VScroll1_Change() {
    if (AlbumLoading) return;
    const int v = VScroll1->value();
    // Each row is redrawn from entry v + 1 onwards.
    for (int r = 0; r < kRows; ++r) ShowRow(r, v + r + 1);
    ShowEntryFileName(SelectedRow);
    // Both buttons are re-enabled, then disabled only at the list's very first or very last entry.
    CommandUp->setEnabled(true);
    CommandDown->setEnabled(true);
    if (v != 0) {
        if (v == VScroll1->maximum() && SelectedRow == kRows - 1) CommandDown->setEnabled(false);
    } else if (SelectedRow == 0) {
        CommandUp->setEnabled(false);
    }
}

void SuperTagging::ClearRowsForRecount(bool artistBoxesToo) {
    // AlbumLoading is left set. ShowRowsAfterRecount fills the rows, and FinishRecount clears it,
    // so calls must come in that order.
    AlbumLoading = true;
    VScroll1->setValue(0);
    for (int r = 0; r < kRows; ++r) {
        LabelNumber[r]->setText(TwoDigits(r + 1));
        TextVA[r]->clear();
        TextSong[r]->clear();
        TextSong[r]->setEnabled(false);
        if (artistBoxesToo) TextVA[r]->setEnabled(false);
        SetNumberColours(r, false);
    }
}

void SuperTagging::ShowRowsAfterRecount() {
    const int n = EntryCount;
    SetScrollRange(n);
    // As in NumberAndShowEntries, at most 25 entries are shown.
    for (int i = 1; i <= n && i < 26; ++i) {
        if (CheckVA->isChecked()) TextVA[i - 1]->setEnabled(true);
        ShowRow(i - 1, i);
        TextSong[i - 1]->setEnabled(true);
    }
}

void SuperTagging::FinishRecount() {
    SelectRow(0);
    if (CheckVA->isChecked()) TextVA[0]->setFocus();
    else TextArtist->setFocus();
    // Settle runs before loading ends, as in Form_Activate.
    Settle();
    AlbumLoading = false;
}

AlbumEntry& SuperTagging::AppendEntry() {
    ++EntryCount;
    // The list grows before the new last entry is reset, so Entry(EntryCount) exists.
    ResizeEntries(EntryCount);
    AlbumEntry& e = Entry(EntryCount);
    // Reset first, so no value of an earlier entry that held this place remains.
    e = AlbumEntry{};
    e.EntryRow = EntryCount;
    e.EntryArtist = QStringLiteral("Artist");
    e.EntryAlbum = QStringLiteral("Album");
    e.EntryTrack = TwoDigits(EntryCount);
    e.EntryTitle = QStringLiteral("Title");
    return e;
}

void SuperTagging::CommandTrackPlus_Click() {
    if (EntryCount >= 32767) return;
    ClearRowsForRecount(false);
    AlbumEntry& e = AppendEntry();
    TextTrackCount->setText(QString::number(EntryCount));
    CommandTrackMin->setEnabled(true);
    e.EntryTime = QStringLiteral("Time");
    e.EntryYear = QStringLiteral("Year");
    e.EntryGenre = QStringLiteral("Genre");
    e.EntryVA = QStringLiteral("VA");
    e.EntryFolder = QStringLiteral("Path");
    e.EntryFileName = QStringLiteral("FileName");
    // A placeholder without a file; CommandTrackMin_Click removes only these.
    e.EntryHasFile = false;
    ShowRowsAfterRecount();
    // One cover item per entry keeps item k pointing at entry k.
    ComboCover->addItem(QStringLiteral("Track ") + e.EntryTrack + QStringLiteral(" Cover"));
    FinishRecount();
}

void SuperTagging::CommandTrackMin_Click() {
    // Only placeholders are removed: with none left the button does nothing.
    int k = EntryCount;
    while (k >= 1 && Entry(k).EntryHasFile) --k;
    if (k < 1) {
        CommandTrackMin->setEnabled(false);
        return;
    }
    ClearRowsForRecount(true);
    SwapEntries(EntryCount, k);
    --EntryCount;
    TextTrackCount->setText(QString::number(EntryCount));
    // Once only file entries remain, the button is disabled.
    if (EntryCount <= FileEntryCount) CommandTrackMin->setEnabled(false);
    ResizeEntries(EntryCount);
    ShowRowsAfterRecount();
    // The last cover item goes with the entry, keeping one item more than there are entries.
    if (ComboCover->count() > 0) ComboCover->removeItem(ComboCover->count() - 1);
    FinishRecount();
}

// ---- The main window's openers --------------------------------------------------------------

SuperTagging* Base::AlbumTagWindow() {
    // Made once, with this window as its Qt parent, and reused: its close box only hides it.
    if (!superTagging_) superTagging_ = new SuperTagging(this);
    return superTagging_;
}

void Base::ConnectAlbumTagging() {
    connect(CommandAlbumTag, &QPushButton::clicked, this, [this] { CommandAlbumTag_Click(); });
    connect(CommandSuperTag, &QPushButton::clicked, this, [this] { CommandSuperTag_Click(); });
}

void Base::CommandAlbumTag_Click() {
    const int current = MP3_List->SelectedItem();
    if (current == 0) return;
    // The VA column and album of the selected row decide which rows belong to its album.
    const bool va = MP3_List->SubItem(current, FieldVA) == QLatin1String("Yes");
    const QString artist = MP3_List->Text(current);
    const QString album = MP3_List->SubItem(current, FieldAlbum);
    const auto rowPath = [this](int row) {
        return MP3_List->SubItem(row, FieldFolder) + QLatin1Char('/') + MP3_List->SubItem(row, FieldFilename);
    };
    // A track with an album artist belongs to that artist's album, whoever plays on it (the
    // album's guests are other track artists).
    const QString band =
        va || album.isEmpty() ? QString() : tagedit::AlbumArtistToWrite(false, ReadAlbumArtist(rowPath(current)));
    if (va && album.isEmpty()) {
        ui::MsgBox(QStringLiteral("No Album known for this Track"), ui::OKOnly, QStringLiteral("Unknown Album"));
        return;
    }
    if (!va && band.isEmpty() && (artist.isEmpty() || album.isEmpty())) {
        ui::MsgBox(QStringLiteral("No Artist/Album known for this Track"), ui::OKOnly,
                   QStringLiteral("Unknown Artist/Album"));
        return;
    }
    bool first = true;
    const int n = MP3_List->Count();
    // VA albums match on album and VA. An album with an album artist matches non-VA rows of that
    // album whose files hold the same album artist. Otherwise artist and album must both match.
    for (int i = 1; i <= n; ++i) {
        bool match = false;
        if (va) {
            match = MP3_List->SubItem(i, FieldAlbum) == album && MP3_List->SubItem(i, FieldVA) == QLatin1String("Yes");
        } else if (!band.isEmpty()) {
            match = i == current || (MP3_List->SubItem(i, FieldAlbum) == album &&
                                     MP3_List->SubItem(i, FieldVA) != QLatin1String("Yes") &&
                                     ReadAlbumArtist(rowPath(i)) == band);
        } else {
            match = MP3_List->Text(i) == artist && MP3_List->SubItem(i, FieldAlbum) == album;
        }
        if (!match) continue;
        // The first match becomes the only selection by turning multi-select off briefly; later
        // matches are added to it.
        if (first) {
            first = false;
            MP3_List->SetMultiSelect(false);
            MP3_List->SetSelectedItem(i);
            MP3_List->SetMultiSelect(true);
        } else {
            MP3_List->SetSelected(i, true);
        }
    }
    // Tag mode: the window reads the rows just selected.
    AlbumConvertMode = false;
    AlbumConvertSource = 0;
    AlbumTagWindow()->ShowModal();
    // Runs after the window has been hidden, once its work is done.
    SearchLevel1();
}

void Base::CommandSuperTag_Click() {
    if (MP3_List->Count() == 0 || MP3_List->SelectedItem() == 0) return;
    // A selection of a single row is refused with a message; at least two are needed.
    if (MP3_List->SelectedIndexes().size() == 1) {
        ui::MsgBox(QStringLiteral("Use [Shift] and/or [Ctrl] keys in combination with [Up] [Down] or mouse to make "
                                  "multiple selection in library list."),
                   ui::OKOnly, QStringLiteral("Multiple file selection required"));
        return;
    }
    AlbumConvertMode = false;
    AlbumConvertSource = 0;
    AlbumTagWindow()->ShowModal();
    SearchLevel1();
}
