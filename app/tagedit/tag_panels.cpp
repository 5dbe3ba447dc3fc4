// The main window's tag panels: the genre lists, the ID3v1.1 panel and the ID3v2.3 panel,
// the keyboard rules of their fields, the genre choice, the two copy buttons and the cover.

#include "app/tagedit/tagedit.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/txn/command_transaction.h"
#include "app/maintenance/maint_texts.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tagedit/genre_picker.h"
#include "app/tagedit/tagedit_internal.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "app/tags/tables.h"
#include "app/window/base.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>

#include <cstring>
#include <limits>
#include <unistd.h>

bool FilenameTaggingOpen = false;
std::function<void(const QString&, const QString&, const QString&, bool, int)> InitFilenameTag;
QString ChosenPicturePath;

namespace tagedit {

void FitTrackField(QLineEdit* field, int right) {
    // The text, the line edit's own margins on both sides (2 pixels each), its frame and
    // room for the cursor.
    const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
    const QMargins margins = field->textMargins();
    const int needed = field->fontMetrics().horizontalAdvance(QStringLiteral("00/00")) + 2 * 2 + 2 * frame +
                       margins.left() + margins.right() + 2;
    if (needed <= field->width()) return;
    field->resize(std::max(field->width(), std::min(needed, right - field->x())), field->height());
}

void ShowWholeText(QLineEdit* field, const QString& text, int width) {
    field->setMaxLength(std::max<int>(width, text.size()));
    field->setText(text);
    // A text wider than the field shows from its start.
    field->setCursorPosition(0);
}

quint8 Id3v1TrackByte(const QString& text) {
    const qint32 n = NumberAtStart(text);
    return n >= 0 && n <= 255 ? static_cast<quint8>(n) : 0;
}

QString LastTwoDigits(qint64 n, int offset) { return QString::number(n + offset).right(2); }

QString TrackTotal(const QString& text) {
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t'))) ++i;
    };
    skipBlanks();
    const qsizetype digits = i;
    while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128) ++i;
    if (i == digits) return QString();
    skipBlanks();
    if (i >= text.size() || text.at(i) != QLatin1Char('/')) return QString();
    const qint32 total = NumberAtStart(text.mid(i + 1));
    return total > 0 ? QString::number(total) : QString();
}

QString TrackTextToWrite(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QString();
    const QString total = TrackTotal(trimmed);
    // Two digits at least; a number of three or more keeps them all ("123", not "23").
    const qint32 n = NumberAtStart(trimmed);
    const QString number = n >= 100 ? QString::number(n) : LastTwoDigits(n, 1000);
    return total.isEmpty() ? number : number + QLatin1Char('/') + total;
}

bool IsPlainTrackNumber(const QString& text) {
    static const QRegularExpression plain(QStringLiteral("^[ \\t]*[0-9]{1,9}[ \\t]*(/[ \\t]*[0-9]{1,9}[ \\t]*)?$"));
    if (!plain.match(text).hasMatch()) return false;
    return !text.contains(QLatin1Char('/')) || !TrackTotal(text).isEmpty();
}

QString TrackToWrite(const QString& field, const QString& shown, const QString& read) {
    if (field == shown && !read.trimmed().isEmpty() && !IsPlainTrackNumber(read)) return read;
    return TrackTextToWrite(field);
}

QString CommentToWrite(const QString& field, const QString& read) {
    const QString comment = field.trimmed();
    if (comment.isEmpty()) return DefaultTagComment;
    if (!read.isEmpty() && comment == read.trimmed()) return read;
    return comment;
}

QString AlbumArtistToWrite(bool variousArtists, const QString& read) {
    static const QString kVarious = QStringLiteral("Various Artists");
    if (variousArtists) return kVarious;
    return read == kVarious ? QString() : read;
}

void ShowTag2UpdateError() {
    // A track whose note could not be written was not written at all: that note's reason is the
    // one to give (the writer's last refusal may be an older write's). A track the writer
    // refused (its reason given) is named by that reason.
    const QString unnoted = txn::TrackWriteNoteFailure();
    const QString refusal = unnoted.isEmpty() ? Id3v2WriteRefusal() : QString();
    const QString generic = QStringLiteral("An error occured whilst trying updating Tag3v2, changes are discarded");
    ui::MsgBox(!unnoted.isEmpty() ? generic + QStringLiteral("\n\r") + unnoted : refusal.isEmpty() ? generic : refusal,
               ui::OKOnly, QStringLiteral("Tag update error"));
}

bool HasId3v1Block(const QString& path) {
    // Opened as every tag read opens a track: a path that names a FIFO or a device (a record
    // can name anything) is not waited for.
    qint64 size = 0;
    const int fd = fs::OpenRegularFileToRead(path, &size);
    if (fd < 0) return false;
    char mark[3];
    const bool block = size >= 128 && fs::ReadAt(fd, mark, 3, size - 128) == 3 && std::memcmp(mark, "TAG", 3) == 0;
    ::close(fd);
    return block;
}

bool EndTagCommand(CommandTransaction& command) {
    QString reason;
    if (command.End(&reason)) return true;
    // A flush that failed is said first: the records may describe what is not on the disk.
    if (command.RecordsSaved() || fs::DurabilityBatch::Failed()) {
        ui::MsgBox(DiskWriteFailureText(reason), ui::OKOnly | ui::Exclamation, QStringLiteral("Tag update error"));
        return false;
    }
    ui::MsgBox(QStringLiteral("The tags were written to the track files,") + kLineBreak +
                   QStringLiteral("BUT, the tags could not be saved in the library-file.") + kLineBreak +
                   QStringLiteral("Please select the menufunction Libray => Refresh as soon as possible."),
               ui::OKOnly | ui::Exclamation, QStringLiteral("Library file update failure"));
    return false;
}

Id3v1Texts ReadId3v1Texts(const QString& path) {
    if (!HasId3v1Block(path)) return {};
    const Id3v1RecordType kept = Id3v1Record;
    ReadId3v1Tag(path);
    const Id3v1RecordType& r = Id3v1Record;
    const auto text = [](const QString& field) {
        const qsizetype zero = field.indexOf(QChar(0));
        return (zero < 0 ? field : field.left(zero)).trimmed();
    };
    Id3v1Texts t;
    t.title = text(r.Title);
    t.artist = text(r.Artist);
    t.album = text(r.Album);
    t.year = text(r.Year);
    t.comment = text(r.Comment);
    // A block whose byte before the track is not zero is ID3v1.0: those bytes are comment.
    if (r.ZeroByte == 0 && r.Track > 0) t.track = QString::number(r.Track);
    if (r.Genre < 148) t.genre = GenreNames.value(r.Genre);
    Id3v1Record = kept;
    return t;
}

QString StoredId3v1Comment(const QString& path) {
    const Id3v1RecordType kept = Id3v1Record;
    ReadId3v1Tag(path);
    const QString comment = Id3v1Record.Comment;
    Id3v1Record = kept;
    return comment;
}

QString RowGenre(const QString& genre) { return genre.isEmpty() ? GenreNames.value(148) : genre; }

int Id3v1GenreIndex(const QString& genre) {
    if (genre.isEmpty() || genre == GenreNames.value(148)) return 148;
    const qsizetype k = GenreNames.indexOf(genre);
    return k >= 0 && k <= 147 ? int(k) : 149;
}

namespace {

// The key and focus rules of one field.
class FieldKeys : public QObject {
public:
    FieldKeys(QWidget* field, std::function<QWidget*()> next, bool digitsOnly)
        : QObject(field), next_(std::move(next)), digitsOnly_(digitsOnly) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (QWidget* target = next_ ? next_() : nullptr) target->setFocus(Qt::TabFocusReason);
                return true;
            }
            if (digitsOnly_ && !key->text().isEmpty()) {
                const char16_t c = key->text().at(0).unicode();
                if (c > 31 && (c < u'0' || c > u'9')) return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
                edit->selectAll();
                // A mouse click that gave the focus would place the cursor after this; the
                // whole text is selected again once the click is handled.
                if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason) {
                    QPointer<QLineEdit> guarded(edit);
                    QTimer::singleShot(0, edit, [guarded] {
                        if (guarded && guarded->hasFocus()) guarded->selectAll();
                    });
                }
            }
        }
        return false;
    }

private:
    std::function<QWidget*()> next_;
    bool digitsOnly_;
};

}  // namespace

void ApplyGenreChoice(const QComboBox* genres, QLineEdit* genreText) {
    const int p = genres->currentIndex();
    if (p < 0) return;
    if (p <= 148) {
        genreText->setText(GenreNames.at(p));
        genreText->setEnabled(false);
    } else {
        genreText->setEnabled(true);
    }
}

QString AskForPicture(QWidget* owner) {
    if (ArtFolder.isEmpty()) ArtFolder = GetSpecialFolder(39);
    const QString filter = QStringLiteral("JPEG Image Files (*.jpg)") + QChar(0) + QStringLiteral("*.jpg") + QChar(0);
    const QString chosen =
        ShowFileDialog(owner, 1, QStringLiteral("Open"), QString(), filter, ArtFolder, QStringLiteral("jpg"), false);
    return chosen.isEmpty() || !FileExists(chosen) ? QString() : chosen;
}

void RememberPictureFolder(const QString& picture) {
    ArtFolder = GetParentFolder(picture);
    WriteSetting(QStringLiteral("Folders"), QStringLiteral("Art"), ArtFolder);
}

void InstallFieldKeys(QWidget* field, std::function<QWidget*()> next, bool digitsOnly) {
    field->installEventFilter(new FieldKeys(field, std::move(next), digitsOnly));
}

KeepSelection::KeepSelection(listview::ListView* list) : list_(list) {
    const int current = list->SelectedItem();
    if (current == 0) return;
    current_ = list->SubItem(current, FieldId);
    for (const int row : list->SelectedIndexes())
        if (row != current) selected_.insert(list->SubItem(row, FieldId));
}

KeepSelection::~KeepSelection() {
    if (current_.isEmpty()) return;
    // The usual case: the selection followed its rows, and nothing is looked up (a walk over
    // every row would make a one-track command cost as much as the library is long).
    if (const int selected = list_->SelectedItem(); selected != 0 && list_->SubItem(selected, FieldId) == current_) {
        list_->EnsureVisible(selected);
        return;
    }
    int current = 0;
    QVector<int> others;
    const int n = list_->Count();
    for (int r = 1; r <= n; ++r) {
        const QString id = list_->SubItem(r, FieldId);
        if (id == current_) current = r;
        else if (selected_.contains(id)) others.append(r);
    }
    if (current == 0) return;
    if (list_->SelectedItem() != current) {
        list_->SetSelectedItem(current);
        list_->SelectRows(others);
    }
    list_->EnsureVisible(current);
}

}  // namespace tagedit

using tagedit::InstallFieldKeys;

namespace {

// A fixed-width record text as a field shows it: up to its first zero character.
QString UpToZero(const QString& text) {
    const qsizetype zero = text.indexOf(QChar(0));
    return zero < 0 ? text : text.left(zero);
}

// A record text as the copy buttons show it: up to a zero, blanks at both ends removed.
QString Shown(const QString& text) { return UpToZero(text).trimmed(); }

}  // namespace

void Base::InitiateCombosAndArrays() {
    auto* picker = new frmGenre;
    genrePicker_ = picker;
    // The picker has no owner window; it goes with the main window.
    connect(this, &QObject::destroyed, picker, [picker] { delete picker; });
    for (QComboBox* box : {Tag1_Combo_Genre, Tag2_Combo_Genre, picker->Tag2_Combo_Genre}) {
        box->clear();
        box->addItems(GenreNames);
        // No genre is chosen until a track is shown (or the user picks one).
        box->setCurrentIndex(-1);
    }
    Tag2_Combo_VA->clear();
    Tag2_Combo_VA->addItems({QStringLiteral("No"), QStringLiteral("Yes")});
    Tag2_Combo_VA->setCurrentIndex(0);
    FillSeparatorLists();
}

void Base::ConnectTagEditControls() {
    // The buttons of the panels never act on Enter: the fields' Enter moves the focus only.
    for (QPushButton* button : {Command_Write_Tag1, CommandCopyTagv2, Command_Write_Tag2, CommandCopyTagv1,
                                CommandCover, CommandAlbumTag, CommandSuperTag}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(Command_Write_Tag1, &QPushButton::clicked, this, [this] { Command_Write_Tag1_Click(); });
    connect(Command_Write_Tag2, &QPushButton::clicked, this, [this] { Command_Write_Tag2_Click(); });
    connect(CommandCopyTagv2, &QPushButton::clicked, this, [this] { CommandCopyTagv2_Click(); });
    connect(CommandCopyTagv1, &QPushButton::clicked, this, [this] { CommandCopyTagv1_Click(); });
    connect(CommandCover, &QPushButton::clicked, this, [this] { CommandCover_Click(); });
    connect(Tag2_Combo_Genre, &QComboBox::activated, this, [this] { Tag2_Combo_Genre_Click(); });

    // The ID3v2.3 Track field shows a track with its total whole, up to the Year label.
    int trackRight = Tag2_Text_Year->x();
    for (const QLabel* label : FrameTag2->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->text() == QLatin1String("Year") && label->x() > Tag2_Text_Track->x())
            trackRight = std::min(trackRight, label->x() - 2);
    tagedit::FitTrackField(Tag2_Text_Track, trackRight);

    auto to = [](QWidget* w) { return [w] { return w; }; };
    InstallFieldKeys(Tag1_Text_Artist, to(Tag1_Text_Album));
    InstallFieldKeys(Tag1_Text_Album, to(Tag1_Text_Track));
    InstallFieldKeys(Tag1_Text_Track, to(Tag1_Text_Year), true);
    InstallFieldKeys(Tag1_Text_Year, to(Tag1_Text_Title), true);
    InstallFieldKeys(Tag1_Text_Title, to(Tag1_Combo_Genre));
    InstallFieldKeys(Tag1_Combo_Genre, to(Tag1_Text_Comment));
    InstallFieldKeys(Tag1_Text_Comment, to(Command_Write_Tag1));
    InstallFieldKeys(Tag2_Text_Artist, to(Tag2_Text_Album));
    InstallFieldKeys(Tag2_Text_Album, to(Tag2_Text_Track));
    InstallFieldKeys(Tag2_Text_Track, to(Tag2_Text_Year), true);
    InstallFieldKeys(Tag2_Text_Year, to(Tag2_Combo_VA), true);
    InstallFieldKeys(Tag2_Combo_VA, to(Tag2_Text_Title));
    InstallFieldKeys(Tag2_Text_Title, [this]() -> QWidget* {
        return Tag2_Text_Genre->isEnabled() ? static_cast<QWidget*>(Tag2_Text_Genre) : Tag2_Combo_Genre;
    });
    InstallFieldKeys(Tag2_Text_Genre, to(Tag2_Combo_Genre));
    InstallFieldKeys(Tag2_Text_Comment, to(Command_Write_Tag2));

    ConnectFilenameTagging();
}

void Base::Show_Tag1(const QString& track) {
    ReadId3v1Tag(track);
    Tag1_Text_Artist->setText(UpToZero(Id3v1Record.Artist.Text()));
    Tag1_Text_Album->setText(UpToZero(Id3v1Record.Album.Text()));
    Tag1_Text_Year->setText(UpToZero(Id3v1Record.Year.Text()));
    Tag1_Text_Title->setText(UpToZero(Id3v1Record.Title.Text()));
    // An ID3v1.0 comment of 30 characters is shown whole.
    QString comment = UpToZero(Id3v1Record.Comment.Text());
    if (comment.size() > 28 && comment.mid(28).trimmed().isEmpty()) comment.truncate(28);
    tagedit::ShowWholeText(Tag1_Text_Comment, comment, 28);
    Tag1_Text_Track->setText(tagedit::LastTwoDigits(Id3v1Record.Track, 100));
    // A file without an ID3v1.1 block has no genre: "Unknown", not the cleared record's 0
    // ("Blues"), which a write of the panel would then put into the file.
    const bool block = tagedit::HasId3v1Block(track);
    Tag1_Combo_Genre->setCurrentIndex(block && Id3v1Record.Genre < 150 ? Id3v1Record.Genre : 148);
}

void Base::Show_Tag2_Panel() {
    const Tag2PanelFields& p = Tag2Panel;
    tag2Read_.track = p.Track;
    tag2Read_.band = EditorTagSet.Band;
    tag2Read_.commentText = EditorTagSet.CommentText;
    tag2Read_.commentLanguage = EditorTagSet.CommentLanguage;
    tag2Read_.commentDescription = EditorTagSet.CommentDescription;
    Tag2_Text_Artist->setText(p.Artist);
    Tag2_Text_Album->setText(p.Album);
    // A tag's texts are shown whole: the field widths limit what the user types, not what the
    // tag holds ("1/12" in TRCK must not turn into "1/" on the next write).
    tagedit::ShowWholeText(Tag2_Text_Track, p.Track, tagedit::kTag2TrackWidth);
    tagedit::ShowWholeText(Tag2_Text_Year, p.Year, tagedit::kTag2YearWidth);
    Tag2_Text_Title->setText(p.Title);
    Tag2_Combo_VA->setCurrentIndex(p.VaIndex);
    Tag2_Text_Time->setText(p.TimeText);
    Tag2_Combo_Genre->setCurrentIndex(p.GenreIndex);
    Tag2_Text_Genre->setText(p.GenreText);
    Tag2_Text_Genre->setEnabled(p.GenreTextEnabled);
    Tag2_Text_Comment->setText(p.Comment);
}

void Base::ShowTrackInPanels(const QString& path) {
    Show_Tag1(path);
    ReadId3v2Tag(path, 0);
    BuildMpegInfoText(path);
    ShowMpegInfoPanel();
}

void Base::ShowSelectedTrackAgain() {
    const QString path = SelectedTrackPath;
    if (path.isEmpty() || !FileExists(path)) return;
    ShowTrackInPanels(path);
    if (Tag2_Text_Comment->text().isEmpty()) Tag2_Text_Comment->setText(DefaultTagComment);
}

void Base::Tag2_Combo_Genre_Click() { tagedit::ApplyGenreChoice(Tag2_Combo_Genre, Tag2_Text_Genre); }

void Base::SelectTag2Genre(int p) {
    Tag2_Combo_Genre->setCurrentIndex(p);
    Tag2_Combo_Genre_Click();
}

void Base::CommandCopyTagv2_Click() {
    Id3v1Record.Artist = Tag2_Text_Artist->text().trimmed();
    Id3v1Record.Album = Tag2_Text_Album->text().trimmed();
    Id3v1Record.Track = tagedit::Id3v1TrackByte(Tag2_Text_Track->text());
    Id3v1Record.Year = Tag2_Text_Year->text();
    Id3v1Record.Title = Tag2_Text_Title->text().trimmed();
    const int genre = Tag2_Combo_Genre->currentIndex();
    Id3v1Record.Genre = static_cast<quint8>(genre < 0 ? 148 : genre);
    Id3v1Record.ZeroByte = 0;

    Tag1_Text_Artist->setText(Shown(Id3v1Record.Artist.Text()));
    Tag1_Text_Album->setText(Shown(Id3v1Record.Album.Text()));
    Tag1_Text_Year->setText(Shown(Id3v1Record.Year.Text()));
    Tag1_Text_Title->setText(Shown(Id3v1Record.Title.Text()));
    Tag1_Text_Comment->setText(Shown(Id3v1Record.Comment.Text()));
    Tag1_Text_Track->setText(Id3v1Record.Track == 0 ? QString() : tagedit::LastTwoDigits(Id3v1Record.Track, 100));
    Tag1_Combo_Genre->setCurrentIndex(Id3v1Record.Genre);
}

void Base::CommandCopyTagv1_Click() {
    Id3v1Record.Artist = Tag1_Text_Artist->text();
    Id3v1Record.Album = Tag1_Text_Album->text();
    Id3v1Record.Track = tagedit::Id3v1TrackByte(Tag1_Text_Track->text());
    Id3v1Record.Year = Tag1_Text_Year->text();
    Id3v1Record.Title = Tag1_Text_Title->text();
    const int genre = Tag1_Combo_Genre->currentIndex();
    Id3v1Record.Genre = static_cast<quint8>(genre < 0 ? 148 : genre);
    Id3v1Record.ZeroByte = 0;

    Tag2_Text_Artist->setText(Shown(Id3v1Record.Artist.Text()));
    Tag2_Text_Album->setText(Shown(Id3v1Record.Album.Text()));
    Tag2_Text_Year->setText(Shown(Id3v1Record.Year.Text()));
    Tag2_Text_Title->setText(Shown(Id3v1Record.Title.Text()));
    Tag2_Text_Track->setText(Id3v1Record.Track == 0 ? QString() : tagedit::LastTwoDigits(Id3v1Record.Track, 100));
    // "Other", "Unknown" and "User Defined" say nothing about the ID3v2.3 genre: it stays.
    const int g = Id3v1Record.Genre;
    if (g != 12 && g != 148 && g != 149 && g < GenreNames.size()) {
        SelectTag2Genre(g);
        Tag2_Text_Genre->setText(GenreNames.at(g));
    }
}

void Base::CommandCover_Click() {
    const QString chosen = tagedit::AskForPicture(this);
    if (chosen.size() < 4 || chosen.at(chosen.size() - 4) != QLatin1Char('.') ||
        chosen.right(3).toLower() != QLatin1String("jpg"))
        return;
    tagedit::RememberPictureFolder(chosen);
    // The picture is copied over the work file safely: the data folder's own Cover.jpg chosen
    // again stays as it is, and a copy that fails leaves the previous choice.
    const QString cover = DataFolder + QStringLiteral("Cover.jpg");
    if (!fs::SameFile(chosen, cover) && !fs::ReplaceFileWithCopy(cover, chosen)) return;
    ChosenPicturePath = chosen;
    EditorTagSet.CoverFile = cover;
    Load_Tag_Cover();
}
