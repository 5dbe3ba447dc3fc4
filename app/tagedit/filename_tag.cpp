// The filename tagging window: its controls and field rules, loading a file (from a folder or
// the library list) with the words of its name offered as choices, reading the file's tag into
// the window, the cover choice, writing the tags and moving between files.

#include "app/tagedit/filename_tag.h"
#include "app/tagedit/filename_tag_read.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/foreign_notes.h"
#include "app/library/store/records.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/search/searches.h"
#include "app/tagedit/tagedit.h"
#include "app/tagedit/tagedit_internal.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "app/tags/tables.h"
#include "app/window/base.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSessionManager>

#include <cmath>
#include <limits>

namespace filenametag {

QString CleanName(const QString& name) {
    QString text = name.trimmed();
    text.replace(QStringLiteral("%20"), QStringLiteral(" "));
    for (QChar c : {QLatin1Char('%'), QLatin1Char('_'), QLatin1Char('-')}) text.replace(c, QLatin1Char(' '));
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

QStringList NamePhrases(const QString& name) {
    const QStringList words = CleanName(name).split(QLatin1Char(' '));
    const qsizetype k = words.size();
    QStringList phrases;
    phrases.reserve(k * (k + 1) / 2);
    for (qsizetype s = 0; s < k; ++s) {
        QString phrase;
        for (qsizetype e = s; e < k; ++e) {
            if (e > s) phrase += QLatin1Char(' ');
            phrase += words.at(e);
            phrases.append(phrase);
        }
    }
    return phrases;
}

}  // namespace filenametag

namespace {

bool IsBlanksOnly(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char(' ')) return false;
    return !text.isEmpty();
}

// The whole milliseconds of a TLEN text; false when it is no non-negative decimal number.
bool TlenMilliseconds(const QString& tlen, qint64* ms) {
    if (tlen.isEmpty()) return false;
    for (QChar c : tlen)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    bool ok = false;
    *ms = tlen.toLongLong(&ok);
    return ok;
}

// The length text of a TLEN text: its seconds rounded halves to even; "" when it is no number.
QString LengthText(const QString& tlen) {
    qint64 ms = 0;
    if (!TlenMilliseconds(tlen, &ms)) return QString();
    const double seconds = std::nearbyint(double(ms) / 1000.0);
    if (seconds > std::numeric_limits<qint32>::max()) return QString();
    return FormatDuration(qint32(seconds));
}

// The Year field's text for a TYER (or TDRC) text: a whole date ("2004-05-06") gives its year;
// any other text longer than the field's four digits stands for no year.
QString YearShown(const QString& year) {
    if (year.size() <= 4) return year;
    for (int i = 0; i < 4; ++i)
        if (year.at(i) < QLatin1Char('0') || year.at(i) > QLatin1Char('9')) return QStringLiteral("0000");
    return year.at(4) == QLatin1Char('-') || year.at(4) == QLatin1Char('T') ? year.left(4) : QStringLiteral("0000");
}

// The genre text a loaded file starts with.
const QString kUserDefined = QStringLiteral("User defined");

void EmptyList(QComboBox* list) {
    list->clear();
    list->setCurrentIndex(-1);
    list->clearEditText();
}

// Places the window's controls at design pixels, as the main window scales them.
struct ControlPlacer {
    const Base* main;
    int Px(int pixels) const { return main->ToPixels(pixels * 15); }
    QLabel* Label(QWidget* parent, const char* text, int x, int y, int w) const {
        auto* l = new QLabel(QString::fromLatin1(text), parent);
        l->setTextFormat(Qt::PlainText);
        l->setGeometry(Px(x), Px(y), Px(w), Px(20));
        return l;
    }
    QPushButton* Button(QWidget* parent, const char* text, int x, int y, int w) const {
        auto* b = new QPushButton(QString::fromLatin1(text), parent);
        b->setGeometry(Px(x), Px(y), Px(w), Px(26));
        // Enter in a field only moves the focus: no button acts on it.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    }
    QFrame* Frame(QWidget* parent, int x, int y, int w, int h) const {
        auto* f = new QFrame(parent);
        f->setFrameShape(QFrame::StyledPanel);
        f->setGeometry(Px(x), Px(y), Px(w), Px(h));
        return f;
    }
};

}  // namespace

FilenameTag::FilenameTag(Base* main) : QWidget(main, Qt::Tool), main_(main) {
    BuildControls();
    // A tool window of the main window: it stays above it while the user clicks the library
    // rows it loads (as the album window does), and goes with it.
    // A close asked for by the ending application or desktop session goes through.
    filters_.Own(new QuitWatcher(nullptr, [this] { quitting_ = true; }), {qApp});
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { quitting_ = true; });
}

FilenameTag::~FilenameTag() {
    if (hooked_) {
        ::InitFilenameTag = nullptr;
        FilenameTaggingOpen = false;
    }
}

void FilenameTag::BuildControls() {
    setWindowTitle(QStringLiteral("Filename Tagging"));
    setFixedSize(main_->ToPixels(7440), main_->ToPixels(7560));
    const ControlPlacer place{main_};
    FrameFilenameTag = place.Frame(this, 6, 6, 484, 492);
    Label30 = place.Label(FrameFilenameTag, "Filename:", 8, 6, 100);
    FilenameText = new QPlainTextEdit(FrameFilenameTag);
    FilenameText->setGeometry(place.Px(8), place.Px(26), place.Px(466), place.Px(44));
    filters_.Install(this, {FilenameText->viewport()});
    BuildTagBox();
    BuildUpdateBox();

    // Tab order of the design.
    QWidget* const order[] = {FT_Tag2_Combo_Artist, FT_Tag2_Combo_Album, FT_Tag2_Combo_Title, FT_Tag2_Text_Track,
                              FT_Tag2_Text_Year,    FT_Tag2_VA,          FT_Tag2_Text_Genre,  FT_Tag2_Combo_Genre,
                              FT_Tag2_Text_Comment, FT_CommandCover,     FT_Command_Write_Tag, FT_Check_Autoselect,
                              FT_Command_Previous,  FT_Command_Next,     FT_Option1[0],       FT_Option1[1],
                              FT_Option1[2],        Command2,            FilenameText};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    ConnectControls();

    FilenameText->setPlainText(QStringLiteral("DoubleClick this textbox to select a folder, or select a track from the library list..."));
    SetNavigationEnabled(false);
}

// The tag fields, the cover and the Write button.
void FilenameTag::BuildTagBox() {
    const ControlPlacer place{main_};
    SubTagBox = place.Frame(FrameFilenameTag, 8, 78, 466, 262);
    place.Label(SubTagBox, "Artist", 4, 12, 60);
    place.Label(SubTagBox, "Album", 4, 42, 60);
    place.Label(SubTagBox, "Title", 4, 72, 60);
    auto combo = [&](int y) {
        auto* c = new QComboBox(SubTagBox);
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMaxVisibleItems(20);
        c->setGeometry(place.Px(66), place.Px(y), place.Px(238), place.Px(24));
        return c;
    };
    FT_Tag2_Combo_Artist = combo(10);
    FT_Tag2_Combo_Album = combo(40);
    FT_Tag2_Combo_Title = combo(70);
    place.Label(SubTagBox, "Track", 4, 102, 60);
    FT_Tag2_Text_Track = new QLineEdit(SubTagBox);
    FT_Tag2_Text_Track->setGeometry(place.Px(66), place.Px(100), place.Px(34), place.Px(22));
    FT_Tag2_Text_Track->setMaxLength(tagedit::kTag2TrackWidth);
    const QLabel* yearLabel = place.Label(SubTagBox, "Year", 110, 102, 34);
    tagedit::FitTrackField(FT_Tag2_Text_Track, yearLabel->x() - 2);
    FT_Tag2_Text_Year = new QLineEdit(SubTagBox);
    FT_Tag2_Text_Year->setGeometry(place.Px(146), place.Px(100), place.Px(50), place.Px(22));
    FT_Tag2_Text_Year->setMaxLength(4);
    FT_Tag2_VA = new QCheckBox(QStringLiteral("Various Artists"), SubTagBox);
    FT_Tag2_VA->setGeometry(place.Px(206), place.Px(100), place.Px(110), place.Px(22));
    place.Label(SubTagBox, "Genre", 4, 132, 60);
    FT_Tag2_Combo_Genre = new QComboBox(SubTagBox);
    FT_Tag2_Combo_Genre->setGeometry(place.Px(66), place.Px(130), place.Px(118), place.Px(24));
    FT_Tag2_Combo_Genre->addItems(GenreNames);
    FT_Tag2_Combo_Genre->setCurrentIndex(-1);
    FT_Tag2_Text_Genre = new QLineEdit(SubTagBox);
    FT_Tag2_Text_Genre->setGeometry(place.Px(188), place.Px(131), place.Px(116), place.Px(22));
    FT_Tag2_Text_Genre->setEnabled(false);
    place.Label(SubTagBox, "Comment", 4, 162, 60);
    FT_Tag2_Text_Comment = new QLineEdit(SubTagBox);
    FT_Tag2_Text_Comment->setGeometry(place.Px(66), place.Px(160), place.Px(238), place.Px(22));
    FT_Tag2_Text_Comment->setText(DefaultTagComment);

    FT_Cover_Tag = new QLabel(SubTagBox);
    FT_Cover_Tag->setGeometry(place.Px(316), place.Px(10), main_->ToPixels(2025), main_->ToPixels(2025));
    FT_Cover_Tag->setFrameShape(QFrame::Panel);
    FT_Cover_Tag->setFrameShadow(QFrame::Sunken);
    FT_Cover_Tag->setAlignment(Qt::AlignCenter);
    FT_Cover_Tag->setToolTip(QStringLiteral("DoubleClick to toggle none/original/new image..."));
    filters_.Install(this, {FT_Cover_Tag});
    FT_Cover_Tag->setPixmap(main_->DefaultCover->pixmap().scaled(FT_Cover_Tag->size(), Qt::KeepAspectRatio,
                                                                 Qt::SmoothTransformation));
    FT_CommandCover = place.Button(SubTagBox, "Browse Cover Art...", 316, 152, 136);
    FT_Command_Write_Tag = place.Button(SubTagBox, "Write", 66, 200, 100);
}

// The tag versions to write, the auto-select choice and the navigation buttons.
void FilenameTag::BuildUpdateBox() {
    const ControlPlacer place{main_};
    TagUpdateBox = place.Frame(FrameFilenameTag, 8, 348, 466, 134);
    const char* options[3] = {"Tag v1.1 only", "Tag v2.3 only", "Tag v1.1 + v2.3"};
    for (int i = 0; i < 3; ++i) {
        FT_Option1[i] = new QRadioButton(QString::fromLatin1(options[i]), TagUpdateBox);
        FT_Option1[i]->setGeometry(place.Px(8 + i * 150), place.Px(8), place.Px(146), place.Px(22));
    }
    FT_Option1[2]->setChecked(true);
    FT_Check_Autoselect =
        new QCheckBox(QStringLiteral("Auto-select next track in library/folder after writing current tag(s)"), TagUpdateBox);
    FT_Check_Autoselect->setGeometry(place.Px(8), place.Px(38), place.Px(450), place.Px(22));
    FT_Check_Autoselect->setChecked(true);
    FT_Command_Previous = place.Button(TagUpdateBox, "Previous track", 8, 96, 120);
    FT_Command_Next = place.Button(TagUpdateBox, "Next track", 134, 96, 120);
    Command2 = place.Button(TagUpdateBox, "Close", 358, 96, 100);
}

// The buttons' handlers and the fields' Enter keys.
void FilenameTag::ConnectControls() {
    connect(FT_CommandCover, &QPushButton::clicked, this, [this] { FT_CommandCover_Click(); });
    connect(FT_Command_Write_Tag, &QPushButton::clicked, this, [this] { FT_Command_Write_Tag_Click(); });
    connect(FT_Command_Previous, &QPushButton::clicked, this, [this] { FT_Command_Previous_Click(); });
    connect(FT_Command_Next, &QPushButton::clicked, this, [this] { FT_Command_Next_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(FT_Tag2_Combo_Genre, &QComboBox::activated, this, [this] { FT_Tag2_Combo_Genre_Click(); });

    using tagedit::InstallFieldKeys;
    auto to = [](QWidget* w) { return [w] { return w; }; };
    InstallFieldKeys(FT_Tag2_Combo_Artist, to(FT_Tag2_Combo_Album));
    InstallFieldKeys(FT_Tag2_Combo_Album, to(FT_Tag2_Combo_Title));
    InstallFieldKeys(FT_Tag2_Combo_Title, to(FT_Tag2_Text_Track));
    InstallFieldKeys(FT_Tag2_Text_Track, to(FT_Tag2_Text_Year), true);
    InstallFieldKeys(
        FT_Tag2_Text_Year,
        [this]() -> QWidget* {
            return FT_Tag2_Text_Genre->isEnabled() ? static_cast<QWidget*>(FT_Tag2_Text_Genre) : FT_Tag2_Combo_Genre;
        },
        true);
    InstallFieldKeys(FT_Tag2_Combo_Genre, [this]() -> QWidget* {
        FT_Tag2_Combo_Genre_Click();
        return nullptr;
    });
    InstallFieldKeys(FT_Tag2_Text_Genre, to(FT_Tag2_Text_Comment));
    InstallFieldKeys(FT_Tag2_Text_Comment, to(FT_Command_Write_Tag));
}

bool FilenameTag::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == FilenameText->viewport()) {
            FilenameText_DblClick();
            return true;
        }
        if (watched == FT_Cover_Tag) {
            FT_Cover_Tag_DblClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FilenameTag::closeEvent(QCloseEvent* event) {
    // The close box does nothing: Close hides the window. An ending application or desktop
    // session is not held up.
    if (quitting_) event->accept();
    else event->ignore();
}

void FilenameTag::SetNavigationEnabled(bool enabled) {
    for (QPushButton* b : {FT_Command_Write_Tag, FT_Command_Previous, FT_Command_Next}) b->setEnabled(enabled);
}

// ---------------------------------------------------------------------------------------------
// Opening, loading and the field rules

void FilenameTag::OpenWindow() {
    FilenameText->setPlainText(
        QStringLiteral("DoubleClick this textbox to select a folder, or select a track from the library list..."));
    for (QComboBox* list : {FT_Tag2_Combo_Artist, FT_Tag2_Combo_Album, FT_Tag2_Combo_Title}) EmptyList(list);
    tagedit::ShowWholeText(FT_Tag2_Text_Track, QString(), tagedit::kTag2TrackWidth);
    FT_Tag2_Text_Year->clear();
    FT_Tag2_VA->setChecked(false);
    FT_Tag2_Text_Genre->clear();
    SelectGenre(148);
    FT_Tag2_Text_Comment->clear();
    FileNameTagSetType& s = FileNameTagSet;
    for (QString* field : {&s.Artist, &s.Album, &s.Title, &s.Track, &s.Year, &s.Band, &s.Genre, &s.Comment,
                           &s.LengthMs, &s.FrameCount})
        field->clear();
    // The fields are empty until a file is loaded: writing or moving on would act on a file
    // remembered from an earlier opening with these empty fields.
    SetNavigationEnabled(false);
    // From now on clicks on library rows and tag-selection steps load their row here.
    ::InitFilenameTag = [this](const QString& track, const QString& folder, const QString& file, bool libFile,
                               int row) { InitFilenameTag(track, folder, file, libFile, row); };
    hooked_ = true;
    FilenameTaggingOpen = true;
    show();
    raise();
    activateWindow();
}

void FilenameTag::InitFilenameTag(const QString& Track, const QString& Path, const QString& File, bool LibFile,
                                  int LibraryIndex) {
    track_ = Track;
    path_ = Path;
    file_ = File;
    libFile_ = LibFile;
    libraryIndex_ = LibraryIndex;
    SetNavigationEnabled(true);
    const QString name = File.left(std::max<qsizetype>(0, File.size() - 4));
    FilenameText->setPlainText(name);
    LoadTagIntoForm(Track);

    const QStringList phrases = filenametag::NamePhrases(name);
    const QString chosen[3] = {tagArtist_, tagAlbum_, tagTitle_};
    QComboBox* const lists[3] = {FT_Tag2_Combo_Artist, FT_Tag2_Combo_Album, FT_Tag2_Combo_Title};
    for (int i = 0; i < 3; ++i) {
        lists[i]->addItems(phrases);
        // No phrase is preselected: only the tag's own value becomes the edit text.
        lists[i]->setCurrentIndex(chosen[i].isEmpty() ? -1 : 0);
        lists[i]->setEditText(chosen[i]);
    }
}

void FilenameTag::SelectGenre(int n) {
    FT_Tag2_Combo_Genre->setCurrentIndex(n);
    FT_Tag2_Combo_Genre_Click();
}

void FilenameTag::FT_Tag2_Combo_Genre_Click() {
    const int p = FT_Tag2_Combo_Genre->currentIndex();
    tagedit::ApplyGenreChoice(FT_Tag2_Combo_Genre, FT_Tag2_Text_Genre);
    if (p < 0) return;
    // Moving the focus while the window is hidden does nothing.
    if (p <= 148) FT_Tag2_Text_Comment->setFocus();
    else FT_Tag2_Text_Genre->setFocus();
}

void FilenameTag::FilenameText_DblClick() {
    const QString folder = BrowseForFolder();
    if (folder.isEmpty()) return;
    File1.SetPath(folder);
    File1.SetPattern(QStringLiteral("*.mp3"));
    File1.Refresh();
    if (File1.Count() == 0) {
        ui::MsgBox(QStringLiteral("There are no mp3-tracks in this folder!"), ui::OKOnly, QStringLiteral("File error"));
        return;
    }
    const QString name = File1.Name(0);
    InitFilenameTag(AddTrailingBackslash(folder) + name, folder, name, false, 0);
    FT_Tag2_Combo_Artist->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Reading the tag into the window

void FilenameTag::LoadTagIntoForm(const QString& file) {
    for (QComboBox* list : {FT_Tag2_Combo_Artist, FT_Tag2_Combo_Album, FT_Tag2_Combo_Title}) EmptyList(list);
    tagedit::ShowWholeText(FT_Tag2_Text_Track, QString(), tagedit::kTag2TrackWidth);
    FT_Tag2_Text_Year->clear();
    FT_Tag2_VA->setChecked(false);
    FT_Tag2_Text_Genre->clear();
    SelectGenre(149);
    FT_Tag2_Text_Genre->setText(kUserDefined);
    FT_Tag2_Text_Comment->setText(DefaultTagComment);
    FileNameTagSetType& s = FileNameTagSet;
    for (QString* field : {&s.Artist, &s.Album, &s.Title, &s.Track, &s.Year, &s.Band, &s.Genre, &s.Comment,
                           &s.TimeText, &s.LengthMs, &s.FrameCount})
        field->clear();
    if (s.CoverFiles[1].isEmpty()) s.CoverFiles[1] = DataFolder + QStringLiteral("FT_Cover.jpg");
    if (FileExists(s.CoverFiles[1])) txn::RemoveWorkFile(s.CoverFiles[1]);
    for (QString* field : {&tagArtist_, &tagAlbum_, &tagTitle_, &tagTrack_, &tagTrackShown_, &tagYear_, &tagYearShown_, &tagBand_,
                           &tagCommentText_, &tagCommentLanguage_, &tagCommentDescription_})
        field->clear();

    FileNameTagFrames f = ReadFileNameTagFrames(file, s.CoverFiles[1]);
    const bool tagComment = !f.comment.isEmpty();
    genreRead_ = !f.genre.isEmpty();
    // What the ID3v2 tag does not hold the ID3v1.1 block gives, as other programs show such a
    // file: a write that changes nothing then keeps it.
    {
        // An artist, album or title whose frame the tag holds, even empty, stays the tag's own.
        const tagedit::Id3v1Texts v1 = tagedit::ReadId3v1Texts(file);
        const QSet<QByteArray> held = HeldFrameIds(file);
        const std::tuple<QString*, const QString*, const char*> fields[] = {
            {&f.artist, &v1.artist, "TPE1"}, {&f.album, &v1.album, "TALB"}, {&f.title, &v1.title, "TIT2"},
            {&f.track, &v1.track, ""},       {&f.year, &v1.year, ""},       {&f.genre, &v1.genre, ""},
            {&f.comment, &v1.comment, ""}};
        for (const auto& [field, value, id] : fields)
            if (field->isEmpty() && !held.contains(id)) *field = *value;
    }
    const QString &artist = f.artist, &album = f.album, &title = f.title, &track = f.track, &year = f.year,
                  &band = f.band, &genre = f.genre, &tlen = f.tlen, &tfrm = f.tfrm, &comment = f.comment;
    // A front cover the window cannot show (a PNG, an unusual MIME type) is still the file's:
    // choice 1 keeps it as it is.
    const bool cover = f.cover || f.frontCover;

    if (!artist.isEmpty()) {
        s.Artist = tagArtist_ = artist;
        FT_Tag2_Combo_Artist->addItem(artist);
    }
    if (!album.isEmpty()) {
        s.Album = tagAlbum_ = album;
        FT_Tag2_Combo_Album->addItem(album);
    }
    if (!title.isEmpty()) {
        s.Title = tagTitle_ = title;
        FT_Tag2_Combo_Title->addItem(title);
    }
    if (!track.isEmpty()) {
        // A track with its total ("3/12") is shown as it will be written ("03/12"); any other
        // text ("7", "A1", "123") is shown whole, and a text no number holds is written as read
        // unless the user changes it.
        tagTrack_ = track;
        s.Track = tagedit::TrackTotal(track).isEmpty() ? track : tagedit::TrackTextToWrite(track);
        tagedit::ShowWholeText(FT_Tag2_Text_Track, s.Track, tagedit::kTag2TrackWidth);
        tagTrackShown_ = FT_Tag2_Text_Track->text();
    }
    if (!year.isEmpty()) {
        s.Year = YearShown(year);
        FT_Tag2_Text_Year->setText(s.Year);
        // A year the field cannot show whole ("c1954", "1974-05-12") is written as read unless
        // the user changes it.
        tagYear_ = year;
        tagYearShown_ = FT_Tag2_Text_Year->text().trimmed();
    }
    if (!band.isEmpty()) {
        s.Band = tagBand_ = band;
        if (band == QLatin1String("Various Artists")) FT_Tag2_VA->setChecked(true);
    }
    if (!genre.isEmpty()) ShowTagGenre(genre);
    if (!comment.isEmpty()) {
        s.Comment = IsBlanksOnly(comment) ? DefaultTagComment : comment;
        FT_Tag2_Text_Comment->setText(s.Comment);
        // Only a comment of the ID3v2 tag has a frame to keep.
        if (tagComment) {
            tagCommentText_ = s.CommentText;
            tagCommentLanguage_ = s.CommentLanguage;
            tagCommentDescription_ = s.CommentDescription;
        }
    }
    if (cover) {
        s.CoverSlot = 1;
        Load_FT_Cover();
    }
    // A length below one second, or one that is no number, is dropped.
    if (tlen.size() >= 4) {
        s.TimeText = LengthText(tlen);
        if (!s.TimeText.isEmpty()) s.LengthMs = tlen;
    }
    if (!tfrm.isEmpty() && !s.LengthMs.isEmpty() && tfrm != QLatin1String("0")) s.FrameCount = tfrm;
}

void FilenameTag::ShowTagGenre(const QString& tcon) {
    if (!tcon.startsWith(QLatin1Char('('))) {
        FT_Tag2_Text_Genre->setText(tcon);
        const qsizetype n = GenreNames.indexOf(tcon);
        SelectGenre(n >= 0 && n <= 147 ? int(n) : 149);
        return;
    }
    // The refinements Remix and Cover are free texts; any other code names its list entry,
    // and a code that is no list position (not a number, negative, 148 or more) "Unknown".
    const QString code = tcon.size() >= 4 && tcon.at(3) == QLatin1Char(')') ? tcon.mid(1, 2) : QString();
    if (code == QLatin1String("RX") || code == QLatin1String("CR")) {
        FT_Tag2_Text_Genre->setText(code == QLatin1String("RX") ? QStringLiteral("Remix") : QStringLiteral("Cover"));
        SelectGenre(149);
        return;
    }
    const qsizetype n = GenreNames.indexOf(GenreFromTcon(tcon));
    SelectGenre(n >= 0 && n <= 148 ? int(n) : 148);
}

// ---------------------------------------------------------------------------------------------
// Cover choice

void FilenameTag::Load_FT_Cover() {
    FileNameTagSetType& s = FileNameTagSet;
    if (s.CoverSlot < 0 || s.CoverSlot > 2) s.CoverSlot = 0;
    const QString p = s.CoverFiles[s.CoverSlot];
    QPixmap picture;
    if (!p.isEmpty() && FileExists(p)) {
        QImageReader reader(p);
        reader.setScaledSize(QSize(200, 200));
        const QImage image = reader.read();
        if (!image.isNull()) picture = QPixmap::fromImage(image);
    }
    main_->ShowCover(FT_Cover_Tag, picture);
}

void FilenameTag::FT_Cover_Tag_DblClick() {
    FileNameTagSet.CoverSlot = static_cast<qint16>((FileNameTagSet.CoverSlot + 1) % 3);
    Load_FT_Cover();
}

void FilenameTag::FT_CommandCover_Click() {
    const QString chosen = tagedit::AskForPicture(this);
    if (chosen.size() < 4 || chosen.at(chosen.size() - 4) != QLatin1Char('.') ||
        chosen.right(3).toLower() != QLatin1String("jpg"))
        return;
    tagedit::RememberPictureFolder(chosen);
    ChosenPicturePath = chosen;
    FileNameTagSet.CoverFiles[2] = chosen;
    FileNameTagSet.CoverSlot = 2;
    Load_FT_Cover();
}

// ---------------------------------------------------------------------------------------------
// Writing

void FilenameTag::FillTagSetFromWindow(const QString& trackPath) {
    FileNameTagSetType& s = FileNameTagSet;
    s.Artist = FT_Tag2_Combo_Artist->currentText().trimmed();
    s.Album = FT_Tag2_Combo_Album->currentText().trimmed();
    s.Title = FT_Tag2_Combo_Title->currentText().trimmed();
    s.Track = tagedit::TrackToWrite(FT_Tag2_Text_Track->text(), tagTrackShown_, tagTrack_);
    s.Year = FT_Tag2_Text_Year->text().trimmed();
    if (!tagYear_.isEmpty() && s.Year == tagYearShown_) s.Year = tagYear_;
    // A track that is no compilation keeps its album artist.
    s.Band = tagedit::AlbumArtistToWrite(FT_Tag2_VA->isChecked(), tagBand_);
    s.Genre = FT_Tag2_Text_Genre->text().trimmed();
    // The reset's "User defined" only fills the field: a file that had no genre gets none
    // unless the user gives one.
    if (!genreRead_ && FT_Tag2_Combo_Genre->currentIndex() == 149 && FT_Tag2_Text_Genre->text() == kUserDefined)
        s.Genre.clear();
    if (s.FrameCount.isEmpty()) {
        const qint32 frames = CountMpegFrames(trackPath);
        if (frames > 0) s.FrameCount = QString::number(frames);
    }
    // The comment as read: a field that only differs from it by blanks around it leaves it
    // as it is, in its own language and description.
    s.CommentText = tagCommentText_;
    s.CommentLanguage = tagCommentLanguage_;
    s.CommentDescription = tagCommentDescription_;
    s.Comment = tagedit::CommentToWrite(FT_Tag2_Text_Comment->text(), tagCommentText_);
    if (s.TimeText.isEmpty()) {
        GetTrackTimeText(trackPath);
        s.TimeText = LengthText(s.LengthMs);
    }
}

void FilenameTag::FT_Command_Write_Tag_Click() {
    const QString path = AddTrailingBackslash(path_) + file_;
    // The library's current row stays selected and in view when the written row moves.
    tagedit::KeepSelection keep(main_->MP3_List);
    if (txn::StopForForeignNotes(QStringLiteral("Tag Save Failure"), QStringLiteral("No track was tagged."))) return;
    if (tagedit::RefuseReadOnlyTrack(path)) return;
    // The file is flushed as it is written; the record when the command ends (a failure is said).
    CommandTransaction command(CommandTransaction::Records::AtOnce);
    if (FileExists(TempTagFile())) txn::RemoveWorkFile(TempTagFile());
    FillTagSetFromWindow(path);
    const FileNameTagSetType& s = FileNameTagSet;
    const bool v1 = FT_Option1[0]->isChecked() || FT_Option1[2]->isChecked();
    const bool v2 = FT_Option1[1]->isChecked() || FT_Option1[2]->isChecked();

    if (v1) {
        Id3v1Record.Artist = s.Artist;
        Id3v1Record.Album = s.Album;
        Id3v1Record.Track = tagedit::Id3v1TrackByte(s.Track);
        Id3v1Record.Year = FT_Tag2_Text_Year->text().trimmed();
        Id3v1Record.Title = s.Title;
        Id3v1Record.Comment = s.Comment;
        // No genre is "Unknown", not the list's "User Defined".
        const int genre = s.Genre.isEmpty() ? 148 : FT_Tag2_Combo_Genre->currentIndex();
        Id3v1Record.Genre = static_cast<quint8>(genre < 0 ? 148 : genre);
        Id3v1Record.ZeroByte = 0;
    }
    // The ID3v1.1 block alone is patched in place. With the ID3v2.3 tag it goes into the same
    // written copy that takes the track's place, so that the track holds both new tags or both
    // old ones (never the new block beside the old ID3v2.3 tag).
    if (v1 && !v2 && (!txn::NoteTrackWrite(path) || !WriteId3v1Tag(path))) {
        // A track the command could not note first is named by why.
        const QString why = txn::TrackWriteNoteFailure();
        ui::MsgBox(QStringLiteral("MP3 tag v1.1 could not been saved") + (why.isEmpty() ? QString() : QStringLiteral("\n\r") + why),
                   ui::OKOnly, QStringLiteral("Tag Save Failure"));
    }

    if (!v2) {
        // The library shows ID3v2.3 values: only the file's date and length change.
        if (const int row = main_->FindLibraryRowByPath(path); row > 0) {
            QStringList fields = main_->MP3_List->RowTexts(row);
            fields[FieldLastChanged] = TrackFileDateText(path);
            fields[FieldFilelength] = TrackFileLengthText(path);
            main_->StoreRowAndRecord(row, fields);
        }
    } else if (!IsTrackFile(path) || !main_->RewriteThroughTempFile(path, &WriteFileNameId3v2Tag, nullptr, v1)) {
        // The track is whole; the library and the play list stay as they are.
        tagedit::ShowTag2UpdateError();
    } else {
        if (const int row = main_->FindLibraryRowByPath(path); row > 0) {
            QStringList fields = main_->MP3_List->RowTexts(row);
            fields[FieldArtist] = s.Artist;
            fields[FieldAlbum] = s.Album;
            fields[FieldTrack] = s.Track;
            fields[FieldTitle] = s.Title;
            fields[FieldTime] = s.TimeText;
            fields[FieldYear] = s.Year;
            fields[FieldGenre] = tagedit::RowGenre(s.Genre);
            fields[FieldVA] = FT_Tag2_VA->isChecked() ? QStringLiteral("Yes") : QStringLiteral("No");
            fields[FieldLastChanged] = TrackFileDateText(path);
            fields[FieldFilelength] = TrackFileLengthText(path);
            main_->StoreRowAndRecord(row, fields);
            AddUniqueArtist(fields.at(FieldArtist));
            AddUniqueAlbum(fields.at(FieldAlbum));
            AddUniqueTitle(fields.at(FieldTitle));
            SearchLevel1();
        }
        main_->UpdatePlayListRowOf(path, s.Artist, s.Album, s.Title, s.TimeText);
    }

    tagedit::EndTagCommand(command);
    if (FT_Check_Autoselect->isChecked()) AutoSelectNext();
}

// ---------------------------------------------------------------------------------------------
// Moving between files

bool FilenameTag::ListLoadedFolder() {
    File1.SetPath(path_);
    File1.SetPattern(QStringLiteral("*.mp3"));
    File1.Refresh();
    return File1.Count() > 0;
}

int FilenameTag::LibraryRowOf(const QString& path, int from, int to) const {
    const listview::ListView* list = main_->MP3_List;
    for (int r = std::max(1, from); r <= to && r <= list->Count(); ++r)
        if (list->SubItem(r, FieldFolder) + QLatin1Char('/') + list->SubItem(r, FieldFilename) == path) return r;
    return 0;
}

void FilenameTag::LoadLibraryRow(int row, int index) {
    const listview::ListView* list = main_->MP3_List;
    const QString folder = list->SubItem(row, FieldFolder);
    const QString file = list->SubItem(row, FieldFilename);
    InitFilenameTag(folder + QLatin1Char('/') + file, folder, file, true, index);
}

void FilenameTag::AutoSelectNext() {
    const QString path = AddTrailingBackslash(path_) + file_;
    if (libFile_) {
        const int count = main_->MP3_List->Count();
        if (count == 0) return;
        if (const int i = LibraryRowOf(path, 1, count - 1); i > 0) LoadLibraryRow(i + 1, i + 1);
    } else {
        if (!ListLoadedFolder()) return;
        const int i = static_cast<int>(File1.Names().indexOf(file_)) + 1;
        if (i >= 1 && i <= File1.Count() - 1) {
            const QString next = File1.Name(i);
            InitFilenameTag(AddTrailingBackslash(path_) + next, path_, next, false, i);
        }
    }
    FT_Tag2_Combo_Artist->setFocus();
}

void FilenameTag::FT_Command_Previous_Click() {
    if (libFile_) {
        const int count = main_->MP3_List->Count();
        if (count == 0) return;
        if (const int i = LibraryRowOf(AddTrailingBackslash(path_) + file_, 2, count); i > 0) LoadLibraryRow(i - 1, i - 1);
        return;
    }
    if (!ListLoadedFolder()) return;
    const int i = static_cast<int>(File1.Names().indexOf(file_, 1)) + 1;
    if (i >= 2) {
        const QString previous = File1.Name(i - 2);
        InitFilenameTag(AddTrailingBackslash(path_) + previous, path_, previous, false, i - 2);
    }
}

void FilenameTag::FT_Command_Next_Click() {
    if (libFile_) {
        const int count = main_->MP3_List->Count();
        if (count == 0) return;
        if (const int i = LibraryRowOf(AddTrailingBackslash(path_) + file_, 1, count - 1); i > 0)
            LoadLibraryRow(i + 1, i + 1);
        return;
    }
    if (!ListLoadedFolder()) return;
    const int i = static_cast<int>(File1.Names().indexOf(file_)) + 1;
    if (i >= 1 && i <= File1.Count() - 1) {
        const QString next = File1.Name(i);
        InitFilenameTag(AddTrailingBackslash(path_) + next, path_, next, false, i);
    }
}

void FilenameTag::Command2_Click() {
    FilenameTaggingOpen = false;
    hide();
    main_->mnu_Extra_Filename_Tag->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// The main window's side: the menu command and the window's creation

void Base::ConnectFilenameTagging() {
    CreateFilenameTagWindow = [](Base* owner) -> QWidget* { return new ::FilenameTag(owner); };
}

void Base::mnu_Extra_Filename_Tag_Click() {
    mnu_Extra_Filename_Tag->setEnabled(false);
    if (!FilenameTag && CreateFilenameTagWindow) FilenameTag = CreateFilenameTagWindow(this);
    if (auto* window = qobject_cast<::FilenameTag*>(FilenameTag.data())) window->OpenWindow();
}
