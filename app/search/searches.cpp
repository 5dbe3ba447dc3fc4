#include "app/search/searches.h"

#include "app/window/base.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

NameList ArtistList, AlbumList, TitleList;
NameList ArtistMatches, AlbumMatches, TitleMatches;
NameList Level2ArtistList, Level2AlbumList, Level2TitleList;
NameList Level2ArtistMatches, Level2AlbumMatches, Level2TitleMatches;
NameList Level3ArtistList, Level3AlbumList, Level3TitleList;
NameList Level3ArtistMatches, Level3AlbumMatches, Level3TitleMatches;

qint16 CurrentSearchLevel = 0;
qint16 SearchOption1 = 0;
qint16 SearchOption2 = 0;
QString SearchText1, SearchText2, SearchText3;

namespace {

// Only the blank (code 32) counts as a space here; tabs and other white space stay.
QStringView TrimBlanks(QStringView text) {
    qsizetype start = 0, end = text.size();
    while (start < end && text.at(start) == QLatin1Char(' ')) ++start;
    while (end > start && text.at(end - 1) == QLatin1Char(' ')) --end;
    return text.mid(start, end - start);
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool IsAscii(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

void AddLevelName(NameList& list, QStringView name) {
    if (TrimBlanks(name).isEmpty()) return;
    list.AddUnique(name);
}

void AddLevel1Name(NameList& list, QStringView name) {
    if (name.isEmpty()) return;
    list.AddUnique(name);
}

// Sets a text box's text; Qt runs the box's change handling only when the text changes.
void SetText(QLineEdit* box, const QString& text) {
    if (box) box->setText(text);
}

void DisableLevel2(Base* w) {
    w->OptionSearchOn2[0]->setEnabled(false);
    w->OptionSearchOn2[1]->setEnabled(false);
    w->TextSearch2->setEnabled(false);
    w->ListSearchResult2->setEnabled(false);
}

void DisableLevel3(Base* w) {
    w->OptionSearchOn3[0]->setEnabled(false);
    w->TextSearch3->setEnabled(false);
    w->ListSearchResult3->setEnabled(false);
}

void ShowLevel1Captions(Base* w) {
    w->CommandPlay->setText(QStringLiteral("Play ") + SearchText1);
    w->CommandAdd->setText(QStringLiteral("Add ") + SearchText1 + QStringLiteral(" to PlayList"));
}

void ShowLevel2Captions(Base* w) {
    w->CommandPlay->setText(QStringLiteral("Play ") + SearchText1 + QStringLiteral(" - ") + SearchText2);
    w->CommandAdd->setText(QStringLiteral("Add ") + SearchText1 + QStringLiteral(" - ") + SearchText2 +
                           QStringLiteral(" to PlayList"));
}

}  // namespace

quint32 FoldedHash(QStringView text) {
    // FNV-1a over the UTF-16 units with A-Z taken as a-z.
    quint32 h = 2166136261u;
    for (const QChar c : text) {
        h ^= FoldAscii(c.unicode());
        h *= 16777619u;
    }
    return h;
}

bool FoldedEqual(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAscii(a.at(i).unicode()) != FoldAscii(b.at(i).unicode())) return false;
    return true;
}

QStringView NameList::LoweredOf(int index) const {
    // A plain ASCII entry is its own lower-cased form once A-Z are folded.
    const auto it = lowered_.constFind(index);
    return it != lowered_.constEnd() ? QStringView(*it) : QStringView(items_.at(index));
}

void NameList::Index(int index, quint32 hash) {
    if ((hashes_.size() + 1) * 2 > table_.size()) {
        // Grow to keep the table at most half full, and place every entry anew.
        std::vector<quint32> bigger(std::max<size_t>(64, table_.size() * 2), 0);
        const size_t mask = bigger.size() - 1;
        for (size_t k = 0; k < hashes_.size(); ++k) {
            size_t slot = hashes_[k] & mask;
            while (bigger[slot]) slot = (slot + 1) & mask;
            bigger[slot] = static_cast<quint32>(k + 1);
        }
        table_.swap(bigger);
    }
    hashes_.push_back(hash);
    const size_t mask = table_.size() - 1;
    size_t slot = hash & mask;
    while (table_[slot]) slot = (slot + 1) & mask;
    table_[slot] = static_cast<quint32>(index + 1);
}

void NameList::Rebuild() {
    // Entries added without the index (a copied match list) are indexed here.
    last_ = QString();
    hashes_.clear();
    table_.clear();
    lowered_.clear();
    for (int k = 0; k < items_.size(); ++k) {
        if (!IsAscii(items_.at(k))) lowered_.insert(k, items_.at(k).toLower());
        Index(k, FoldedHash(LoweredOf(k)));
    }
}

void NameList::Clear() {
    items_.clear();
    last_ = QString();
    hashes_.clear();
    table_.clear();
    lowered_.clear();
}

void NameList::AddUnique(QStringView name) {
    if (hashes_.size() != static_cast<size_t>(items_.size())) Rebuild();
    // Tracks of one album follow each other: the same name as last time is in the list.
    if (!last_.isNull() && name == last_) return;
    last_ = name.toString();
    // An ASCII name is compared folded as it is; any other name by its full lower-case form.
    QString lowered;
    QStringView probe = name;
    quint32 hash = 2166136261u;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            lowered = name.toString().toLower();
            probe = lowered;
            hash = FoldedHash(probe);
            break;
        }
        hash ^= FoldAscii(u);
        hash *= 16777619u;
    }
    if (!table_.empty()) {
        const size_t mask = table_.size() - 1;
        for (size_t slot = hash & mask; table_[slot]; slot = (slot + 1) & mask) {
            const int k = static_cast<int>(table_[slot]) - 1;
            if (hashes_[k] == hash && FoldedEqual(probe, LoweredOf(k))) return;
        }
    }
    const int index = static_cast<int>(items_.size());
    items_.append(last_);
    if (!lowered.isNull()) lowered_.insert(index, lowered);
    Index(index, hash);
}

void AddUniqueArtist(QStringView name) { AddLevel1Name(ArtistList, name); }
void AddUniqueAlbum(QStringView name) { AddLevel1Name(AlbumList, name); }
void AddUniqueTitle(QStringView name) { AddLevel1Name(TitleList, name); }
void AddLevel2Artist(QStringView name) { AddLevelName(Level2ArtistList, name); }
void AddLevel2Album(QStringView name) { AddLevelName(Level2AlbumList, name); }
void AddLevel2Title(QStringView name) { AddLevelName(Level2TitleList, name); }
void AddLevel3Artist(QStringView name) { AddLevelName(Level3ArtistList, name); }
void AddLevel3Album(QStringView name) { AddLevelName(Level3AlbumList, name); }
void AddLevel3Title(QStringView name) { AddLevelName(Level3TitleList, name); }

void ResetSearch() {
    ArtistList.Clear();
    AlbumList.Clear();
    TitleList.Clear();
    Base* w = MainWindow;
    if (w) {
        w->ListSearchResult->clear();
        SetText(w->TextSearch, QString());
        // Selecting the Artist field from code runs its click handling when it was not selected.
        const bool wasSelected = w->OptionSearchOn[0]->isChecked();
        w->OptionSearchOn[0]->setChecked(true);
        if (!wasSelected) emit w->OptionSearchOn[0]->clicked(true);
    }
    SearchOption1 = 0;
    ArtistMatches.Clear();
    AlbumMatches.Clear();
    TitleMatches.Clear();
    ClearSearchLevel2();
    if (w) {
        DisableLevel2(w);
        w->CommandPlay->setText(QStringLiteral("Play Artist"));
        w->CommandPlay->setEnabled(false);
        w->CommandAdd->setText(QStringLiteral("Add Artist to PlayList"));
        w->CommandAdd->setEnabled(false);
    }
    CurrentSearchLevel = 0;
}

void SearchLevel1() {
    Base* w = MainWindow;
    if (!w) return;
    NameList* names;
    NameList* matches;
    if (w->OptionSearchOn[0]->isChecked()) {
        names = &ArtistList;
        matches = &ArtistMatches;
    } else if (w->OptionSearchOn[1]->isChecked()) {
        names = &AlbumList;
        matches = &AlbumMatches;
    } else {
        names = &TitleList;
        matches = &TitleMatches;
    }
    if (names->Count() == 0) return;
    const QString q = TrimBlanks(w->TextSearch->text()).toString().toLower();
    const qsizetype n = q.size();
    if (n == 0) {
        matches->Assign(*names);
    } else {
        matches->Clear();
        for (const QString& e : names->Items())
            if (e.left(n).toLower() == q) matches->Append(e);
    }
    w->ListSearchResult->setUpdatesEnabled(false);
    w->ListSearchResult->clear();
    w->ListSearchResult->addItems(matches->Items());
    w->ListSearchResult->setUpdatesEnabled(true);
    w->LabelCount->setText(QStringLiteral("Match count: ") + QString::number(matches->Count()));
}

void ClearSearchLevel2() {
    Level2ArtistList.Clear();
    Level2AlbumList.Clear();
    Level2TitleList.Clear();
    Base* w = MainWindow;
    if (w) {
        w->ListSearchResult2->clear();
        SetText(w->TextSearch2, QString());
        w->LabelCount2->setText(QStringLiteral("Match count: 0"));
        DisableLevel2(w);
    }
    Level2ArtistMatches.Clear();
    Level2AlbumMatches.Clear();
    Level2TitleMatches.Clear();
    ClearSearchLevel3();
    if (w) ShowLevel1Captions(w);
    CurrentSearchLevel = 1;
}

void ClearSearchLevel3() {
    Level3ArtistList.Clear();
    Level3AlbumList.Clear();
    Level3TitleList.Clear();
    Base* w = MainWindow;
    if (w) {
        w->ListSearchResult3->clear();
        SetText(w->TextSearch3, QString());
        w->LabelCount3->setText(QStringLiteral("Match count: 0"));
        DisableLevel3(w);
    }
    Level3ArtistMatches.Clear();
    Level3AlbumMatches.Clear();
    Level3TitleMatches.Clear();
    if (w) ShowLevel2Captions(w);
    CurrentSearchLevel = 2;
}
