// Tracks > Tag Selection: one tag field gets one value on every selected library row. Each
// row's track is loaded into the tag panels, the field set there, both tags written with the
// panels' writers, and the row, its record, the search lists and the play-list row follow.

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/library/txn/foreign_notes.h"
#include "app/search/searches.h"
#include "app/tagedit/genre_picker.h"
#include "app/tagedit/tagedit.h"
#include "app/tagedit/tagedit_internal.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "app/tags/tables.h"
#include "app/window/base.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>

namespace {

enum TagSelectionMode : qint16 { ModeArtist = 1, ModeAlbum, ModeYear, ModeGenre, ModeVA, ModeCover };

// A year answer is taken when it is exactly four digits.
bool IsYearAnswer(const QString& text) {
    if (text.size() != 4) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

}  // namespace

QVector<int> Base::TagSelectionRows() const {
    if (MP3_List->SelectedItem() == 0) return {};
    QVector<int> rows = MP3_List->SelectedIndexes();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void Base::TagSelectedRows(const QVector<int>& rows, qint16 mode, const QString& value) {
    // The column a row gets may be the list's sort column: rows keep their places meanwhile.
    // The window paints the rows written so far at the screen's rate; the controls are locked
    // once it first does, so the input it takes meanwhile reaches none of them.
    // Read-only tracks are named in one message at the end.
    tagedit::ReadOnlyTracks readOnly;
    tagedit::SortPause pause(MP3_List);
    // The search panel follows the rows' new names once, at the end: a search after each row
    // went through the whole name list each time.
    SearchLevel1Hold search;
    CommandTransaction command;
    LockControlsWhenEventsRun();
    for (const int row : rows) {
        if (LibraryCommandStopRequested || row > MP3_List->Count()) break;
        Tag_Selected_Track(row, mode, value);
        YieldToMessageLoop();
    }
    UnlockControlsOfStep();
    tagedit::EndTagCommand(command);
}

void Base::RunTagSelectionCommand(qint16 mode, const std::function<QString()>& ask) {
    LibraryCommandGuard guard;
    if (!guard) return;
    const QVector<int> rows = TagSelectionRows();
    if (rows.isEmpty()) return;
    // A note of this library that this home cannot read: the command it holds is finished where it was cut.
    if (txn::StopForForeignNotes(QStringLiteral("Tag Save Failure"), QStringLiteral("No track was tagged."))) return;
    // Every row is collected before the value is asked for; no answer ends the command.
    const QString value = ask();
    if (value.isEmpty()) return;
    TagSelectedRows(rows, mode, value);
}

void Base::mnu_Tag_sel_Artist_Click() {
    RunTagSelectionCommand(ModeArtist, [] {
        return ui::InputBox(QStringLiteral("Please fill in the name of the artist"), QStringLiteral("Tag Artist"));
    });
}

void Base::mnu_Tag_sel_Album_Click() {
    RunTagSelectionCommand(ModeAlbum, [] {
        return ui::InputBox(QStringLiteral("Please fill in the name of the album"), QStringLiteral("Tag Album"));
    });
}

void Base::mnu_Tag_sel_Year_Click() {
    RunTagSelectionCommand(ModeYear, [] {
        // Asked again until the answer is four digits or nothing.
        for (;;) {
            const QString answer =
                ui::InputBox(QStringLiteral("Please fill in the year of the album"), QStringLiteral("Tag Year"));
            if (answer.isEmpty() || IsYearAnswer(answer)) return answer;
        }
    });
}

void Base::mnu_Tag_sel_Genre_Click() {
    RunTagSelectionCommand(ModeGenre, [this] {
        auto* picker = static_cast<frmGenre*>(genrePicker_);
        if (!picker) return QString();
        picker->ShowModal();
        return picker->Tag == QLatin1String("Cancel") ? QString() : picker->Tag;
    });
}

void Base::mnu_Tag_sel_VA_On_Click() {
    RunTagSelectionCommand(ModeVA, [] { return QStringLiteral("On"); });
}

void Base::mnu_Tag_sel_VA_Off_Click() {
    RunTagSelectionCommand(ModeVA, [] { return QStringLiteral("Off"); });
}

void Base::mnu_Tag_sel_Cover_Click() {
    RunTagSelectionCommand(ModeCover, [this] {
        const QString chosen = tagedit::AskForPicture(this);
        if (chosen.isEmpty()) return QString();
        ChosenPicturePath = chosen;
        tagedit::RememberPictureFolder(chosen);
        return DataFolder + QStringLiteral("Cover.jpg");
    });
}

void Base::Tag_Selected_Track(int row, qint16 mode, const QString& value) {
    const QString folder = MP3_List->SubItem(row, FieldFolder);
    const QString file = MP3_List->SubItem(row, FieldFilename);
    const QString path = folder + QLatin1Char('/') + file;
    // A file that is not there is reported and left alone; so is a file without MPEG audio,
    // which is said as such (it is there: "File not found" would send the user looking for it).
    if (!IsTrackFile(path)) {
        if (QFileInfo(path).isFile())
            ui::MsgBox(path + tagedit::kLineBreak + QStringLiteral("This file holds no MPEG audio; its tags were not written."),
                       ui::OKOnly | ui::Exclamation, QStringLiteral("No MPEG audio"));
        else
            ui::MsgBox(path, ui::OKOnly, QStringLiteral("File not found"));
        return;
    }
    // A read-only track is named once and left as it is.
    if (tagedit::RefuseReadOnlyTrack(path)) return;
    // The panels show the track as written so far in this command.
    tagedit::PlaceHeldCopyOf(path);
    ShowTrackInPanels(path);
    SelectedTrackPath = path;
    if (Tag2_Text_Comment->text().isEmpty()) Tag2_Text_Comment->setText(DefaultTagComment);
    if (FilenameTaggingOpen && InitFilenameTag) {
        InitFilenameTag(path, folder, file, true, row);
        if (FilenameTag) {
            FilenameTag->activateWindow();
            FilenameTag->setFocus();
        }
    }

    switch (mode) {
        case ModeArtist:
            Tag1_Text_Artist->setText(value.trimmed());
            Tag2_Text_Artist->setText(value);
            break;
        case ModeAlbum:
            Tag1_Text_Album->setText(value.trimmed());
            Tag2_Text_Album->setText(value);
            break;
        case ModeYear:
            Tag1_Text_Year->setText(value.trimmed());
            Tag2_Text_Year->setText(value);
            break;
        case ModeGenre: {
            SelectTag2Genre(value.left(3).toInt());
            const int p = Tag2_Combo_Genre->currentIndex();
            if (p >= 0 && p <= 148) {
                Tag1_Combo_Genre->setCurrentIndex(p);
                Tag2_Text_Genre->setText(GenreNames.at(p));
                Tag2_Text_Genre->setEnabled(false);
            } else if (p == 149) {
                Tag1_Combo_Genre->setCurrentIndex(148);
                Tag2_Text_Genre->setEnabled(true);
                Tag2_Text_Genre->setText(value.mid(3));
            }
            break;
        }
        case ModeVA:
            Tag2_Combo_VA->setCurrentIndex(value == QLatin1String("On") ? 1 : 0);
            break;
        case ModeCover:
            // The chosen picture becomes the picture to embed; when it cannot be copied the
            // track keeps its own picture.
            if (fs::SameFile(ChosenPicturePath, value) || fs::ReplaceFileWithCopy(value, ChosenPicturePath)) {
                EditorTagSet.CoverFile = value;
                Load_Tag_Cover();
            }
            break;
        default:
            break;
    }

    // Both tags in one replacement of the file: the track takes both, or keeps both as they
    // were.
    if (!Write_Tag2_From_Fields(row, true)) {
        // The track keeps both tags: the user is told, as every other ID3v2.3 writer tells,
        // and the panels show the file as it is. The row, its record and the lists stay as
        // they were.
        tagedit::ShowTag2UpdateError();
        ShowTrackInPanels(path);
        return;
    }

    QStringList fields = MP3_List->RowTexts(row);
    switch (mode) {
        case ModeArtist: fields[FieldArtist] = Tag2_Text_Artist->text().trimmed(); break;
        case ModeAlbum: fields[FieldAlbum] = Tag2_Text_Album->text().trimmed(); break;
        case ModeYear: fields[FieldYear] = Tag2_Text_Year->text().trimmed(); break;
        case ModeGenre: fields[FieldGenre] = tagedit::RowGenre(Tag2_Text_Genre->text().trimmed()); break;
        case ModeVA: fields[FieldVA] = Tag2_Combo_VA->currentText(); break;
        default: break;
    }
    StoreRowAndRecord(row, fields);
    AddUniqueArtist(fields.at(FieldArtist));
    AddUniqueAlbum(fields.at(FieldAlbum));
    AddUniqueTitle(fields.at(FieldTitle));
    SearchLevel1Soon();
    UpdatePlayListRowOf(path, Tag2_Text_Artist->text().trimmed(), Tag2_Text_Album->text().trimmed(),
                        Tag2_Text_Title->text().trimmed(), Tag2_Text_Time->text().trimmed());
}
