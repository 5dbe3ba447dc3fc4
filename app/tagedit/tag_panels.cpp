// The main window's tag panels: the genre lists, the ID3v1.1 panel and the ID3v2.3 panel.

#include "app/tagedit/tagedit.h"

#include "app/window/base.h"
#include "app/settings/options_data.h"
#include "app/tags/id3.h"
#include "app/tags/tables.h"

#include <QComboBox>
#include <QLineEdit>

bool FilenameTaggingOpen = false;
std::function<void(const QString&, const QString&, const QString&, bool, int)> InitFilenameTag;

namespace {

// A fixed-width record text as a field shows it: up to its first zero character.
QString UpToZero(const QString& text) {
    const qsizetype zero = text.indexOf(QChar(0));
    return zero < 0 ? text : text.left(zero);
}

}  // namespace

void Base::InitiateCombosAndArrays() {
    for (QComboBox* box : {Tag1_Combo_Genre, Tag2_Combo_Genre}) {
        box->clear();
        box->addItems(GenreNames);
    }
    Tag2_Combo_VA->clear();
    Tag2_Combo_VA->addItems({QStringLiteral("No"), QStringLiteral("Yes")});
    Tag2_Combo_VA->setCurrentIndex(0);
    FillSeparatorLists();
}

void Base::Show_Tag1(const QString& track) {
    ReadId3v1Tag(track);
    Tag1_Text_Artist->setText(UpToZero(Id3v1Record.Artist.Text()));
    Tag1_Text_Album->setText(UpToZero(Id3v1Record.Album.Text()));
    Tag1_Text_Year->setText(UpToZero(Id3v1Record.Year.Text()));
    Tag1_Text_Title->setText(UpToZero(Id3v1Record.Title.Text()));
    Tag1_Text_Comment->setText(UpToZero(Id3v1Record.Comment.Text()));
    Tag1_Text_Track->setText(QString::number(Id3v1Record.Track + 100).right(2));
    Tag1_Combo_Genre->setCurrentIndex(Id3v1Record.Genre < 150 ? Id3v1Record.Genre : 148);
}

void Base::Show_Tag2_Panel() {
    const Tag2PanelFields& p = Tag2Panel;
    Tag2_Text_Artist->setText(p.Artist);
    Tag2_Text_Album->setText(p.Album);
    Tag2_Text_Track->setText(p.Track);
    Tag2_Text_Year->setText(p.Year);
    Tag2_Text_Title->setText(p.Title);
    Tag2_Combo_VA->setCurrentIndex(p.VaIndex);
    Tag2_Text_Time->setText(p.TimeText);
    Tag2_Combo_Genre->setCurrentIndex(p.GenreIndex);
    Tag2_Text_Genre->setText(p.GenreText);
    Tag2_Text_Genre->setEnabled(p.GenreTextEnabled);
    Tag2_Text_Comment->setText(p.Comment);
}
