#include "app/search/searches.h"

#include "app/library/store/records.h"
#include "app/window/base.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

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

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

void AddLevelName(NameList& list, QStringView name) {
    if (BlanksTrimmed(name).isEmpty()) return;
    list.AddUnique(name);
}

void AddLevel1Name(NameList& list, QStringView name) {
    if (name.isEmpty()) return;
    list.AddUnique(name);
}

// What QString::toLower makes of one UTF-16 unit, when that is one unit; 0 for a unit that
// lowers into more than one (U+0130) or only with its neighbour (a surrogate), for which a
// name is lowered whole. Each unit's form is asked of QString::toLower once, at its first use,
// so that a name lowered unit by unit is that function's lower-case form to the unit. (The
// name lists are used on the user-interface thread only.)
char16_t LoweredUnit(char16_t u) {
    if (u < 0x80) return FoldAscii(u);
    if (QChar::isSurrogate(u)) return 0;
    constexpr char16_t kNotAsked = 0, kWhole = 0xFFFF;  // U+FFFF, no character, is not asked
    if (u == kWhole) return u;
    static std::vector<char16_t> known(0x10000, kNotAsked);
    char16_t& lowered = known[u];
    if (lowered == kNotAsked) {
        const QString whole = QString(QChar(u)).toLower();
        const bool alone = whole.size() == 1 && !whole.at(0).isSurrogate() && whole.at(0).unicode() != kWhole;
        lowered = alone ? whole.at(0).unicode() : kWhole;
    }
    return lowered == kWhole ? 0 : lowered;
}

// A unit of a name or of a lower-cased form as it compares: lowered where it lowers alone.
char16_t FoldedUnit(char16_t u) {
    const char16_t lowered = LoweredUnit(u);
    return lowered ? lowered : u;
}

// One step of FNV-1a over UTF-16 units.
constexpr quint32 kFnvBasis = 2166136261u;
quint32 FnvStep(quint32 hash, char16_t unit) { return (hash ^ unit) * 16777619u; }

// FNV-1a over the units of `name` lowered one by one; false when some unit lowers only with
// the whole name (see LoweredUnit).
bool UnitFoldedHash(QStringView name, quint32* hash) {
    quint32 h = kFnvBasis;
    for (const QChar c : name) {
        const char16_t lowered = LoweredUnit(c.unicode());
        if (!lowered) return false;
        h = FnvStep(h, lowered);
    }
    *hash = h;
    return true;
}

}  // namespace

QStringView BlanksTrimmed(QStringView text) {
    qsizetype start = 0, end = text.size();
    while (start < end && text.at(start) == QLatin1Char(' ')) ++start;
    while (end > start && text.at(end - 1) == QLatin1Char(' ')) --end;
    return text.mid(start, end - start);
}

QStringView NameList::LoweredOf(int index) const {
    // An entry that lowers unit by unit is compared as it is (FoldedUnit lowers it on the way);
    // only one that had to be lowered whole keeps its lower-case form.
    const auto it = lowered_.constFind(index);
    return it != lowered_.constEnd() ? QStringView(*it) : QStringView(items_.at(index));
}

bool NameList::SameFolded(QStringView probe, int index) const {
    const QStringView entry = LoweredOf(index);
    if (probe.size() != entry.size()) return false;
    for (qsizetype i = 0; i < probe.size(); ++i)
        if (FoldedUnit(probe.at(i).unicode()) != FoldedUnit(entry.at(i).unicode())) return false;
    return true;
}

quint32 NameList::FoldedForm(QStringView name, QString* lowered) {
    quint32 hash = 0;
    if (UnitFoldedHash(name, &hash)) return hash;
    // Lowered whole: the hash is that of the form's units (lowering them again changes none).
    *lowered = name.toString().toLower();
    hash = kFnvBasis;
    for (const QChar c : std::as_const(*lowered)) hash = FnvStep(hash, FoldedUnit(c.unicode()));
    return hash;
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
    last_ = -1;
    hashes_.clear();
    table_.clear();
    lowered_.clear();
    for (int k = 0; k < items_.size(); ++k) {
        QString lowered;
        const quint32 hash = FoldedForm(items_.at(k), &lowered);
        if (!lowered.isNull()) lowered_.insert(k, lowered);
        Index(k, hash);
    }
}

void NameList::Assign(const NameList& other) {
    Clear();
    items_ = other.items_;
}

QString NameList::Stored(QStringView name) {
    // Blocks grow from small (the level-2 and level-3 lists hold a few names) to kMostBlock
    // units; a name of more than a quarter of that gets a string of its own.
    constexpr qsizetype kFirstBlock = 256, kMostBlock = 16384;
    const qsizetype need = name.size() + 1;  // the text and its ending zero
    if (need > kMostBlock / 4) return name.toString();
    if (block_.size() - blockUsed_ < need) {
        const qsizetype room = std::max(std::clamp<qsizetype>(block_.size() * 2, kFirstBlock, kMostBlock), need);
        // A block of that many units (not room reserved: a string made with room reserved
        // passes the whole room on to every copy of a name that is changed).
        block_ = QString(room, Qt::Uninitialized);
        blockUsed_ = 0;
    }
    // Each name holds a reference to its block, so that a name changed later is copied first,
    // and the block lives as long as a name in it. The block's own string is never read.
    QString::DataPointer& block = block_.data_ptr();
    char16_t* const at = block.data() + blockUsed_;
    std::copy(name.utf16(), name.utf16() + name.size(), at);
    at[name.size()] = u'\0';
    blockUsed_ += need;
    block.d_ptr()->ref();
    return QString(QString::DataPointer(block.d_ptr(), at, name.size()));
}

void NameList::Clear() {
    items_.clear();
    block_ = QString();
    blockUsed_ = 0;
    last_ = -1;
    hashes_.clear();
    table_.clear();
    lowered_.clear();
}

void NameList::AddUnique(QStringView name) {
    if (hashes_.size() != static_cast<size_t>(items_.size())) Rebuild();
    // Tracks of one album follow each other: the same name as last time is in the list.
    if (last_ >= 0 && name == items_.at(last_)) return;
    // A name is compared by its lower-case form: lowered unit by unit where every unit lowers
    // alone (no copy is made), else lowered whole.
    QString lowered;
    const quint32 hash = FoldedForm(name, &lowered);
    const QStringView probe = lowered.isNull() ? name : QStringView(lowered);
    if (!table_.empty()) {
        const size_t mask = table_.size() - 1;
        for (size_t slot = hash & mask; table_[slot]; slot = (slot + 1) & mask) {
            const int k = static_cast<int>(table_[slot]) - 1;
            if (hashes_[k] == hash && SameFolded(probe, k)) {
                if (name == items_.at(k)) last_ = k;
                return;
            }
        }
    }
    const int index = static_cast<int>(items_.size());
    items_.append(Stored(name));
    last_ = index;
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

// ---------------------------------------------------------------------------------------------
// Fields of the levels and case-insensitive comparison

int Level1Field(int option1) { return option1 >= 0 && option1 <= 2 ? option1 : SearchNoField; }

int Level2Field(int option1, int option2) {
    if (Level1Field(option1) == SearchNoField || option2 < 0 || option2 > 1) return SearchNoField;
    // The two fields other than level 1's, in the order Artist, Album, Title.
    int seen = 0;
    for (int field = SearchArtist; field <= SearchTitle; ++field) {
        if (field == option1) continue;
        if (seen++ == option2) return field;
    }
    return SearchNoField;
}

int Level3Field(int option1, int option2) {
    const int second = Level2Field(option1, option2);
    if (second == SearchNoField) return SearchNoField;
    return 3 - option1 - second;  // the one of 0, 1, 2 left over
}

int SearchFieldColumn(int field) {
    static constexpr int kColumns[3] = {FieldArtist, FieldAlbum, FieldTitle};
    return kColumns[field];
}

QString SearchFieldName(int field) {
    switch (field) {
        case SearchArtist: return QStringLiteral("Artist");
        case SearchAlbum: return QStringLiteral("Album");
        case SearchTitle: return QStringLiteral("Title");
        default: return QString();
    }
}

namespace {

// Compares `text` lower-cased with `lowered` in one pass while the text is plain ASCII (whose
// lower-case form has the same length); a text with other characters is compared by its full
// lower-case form. `prefix`: only the first lowered.size() characters of the text count.
//
// Lower-casing never shortens a text and changes its length only where a character expands
// (as U+0130 does). So a text longer than `lowered` never equals it, and where the lengths are
// the same the mapping is one to one: an ASCII character that differs at any position decides.
// The last position is tried first, where names that share their beginning usually differ.
bool LowerCaseCompare(QStringView text, QStringView lowered, bool prefix) {
    const qsizetype n = lowered.size();
    const QStringView head = prefix ? text.left(n) : text;
    if (head.size() > n) return false;
    if (head.size() < n) {
        // Only a character that lower-cases to more than one can make up the difference.
        for (const QChar c : head)
            if (c.unicode() >= 0x80) return head.toString().toLower() == lowered;
        return false;
    }
    if (n > 0) {
        const char16_t last = head.at(n - 1).unicode();
        if (last < 0x80 && FoldAscii(last) != lowered.at(n - 1).unicode()) return false;
    }
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = head.at(i).unicode();
        if (c >= 0x80) return head.toString().toLower() == lowered;
        // An ASCII text up to here lower-cases character for character: a difference holds.
        if (FoldAscii(c) != lowered.at(i).unicode()) return false;
    }
    return true;
}

}  // namespace

bool LowerCaseEquals(QStringView text, QStringView lowered) { return LowerCaseCompare(text, lowered, false); }

bool LowerCasePrefixEquals(QStringView text, QStringView lowered) { return LowerCaseCompare(text, lowered, true); }

// ---------------------------------------------------------------------------------------------
// The panel's controls

namespace {

const QString kNoMatches = QStringLiteral("Match count: 0");

// Sets a text box's text; the box's change handling runs when the text changes.
void SetText(QLineEdit* box, const QString& text) { box->setText(text); }

// Empties a result list. Filling or emptying a list from code is no choice of the user: the
// list's click handling (which follows changes of the selected entry) does not run (the list
// box drops its selection without a signal).
void ClearList(ui::TextListBox* list) { list->clear(); }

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

// Level 2 disabled, both buttons disabled with the captions for no choice, and no level in
// force.
void NoChoiceInForce(Base* w) {
    if (w) {
        DisableLevel2(w);
        w->CommandPlay->setText(QStringLiteral("Play Artist"));
        w->CommandAdd->setText(QStringLiteral("Add Artist to PlayList"));
        w->CommandPlay->setEnabled(false);
        w->CommandAdd->setEnabled(false);
    }
    CurrentSearchLevel = 0;
}

// The name lists and match lists of each field (Artist, Album, Title) per level.
NameList* const kLevel2Names[3] = {&Level2ArtistList, &Level2AlbumList, &Level2TitleList};
NameList* const kLevel2Matches[3] = {&Level2ArtistMatches, &Level2AlbumMatches, &Level2TitleMatches};
NameList* const kLevel3Names[3] = {&Level3ArtistList, &Level3AlbumList, &Level3TitleList};
NameList* const kLevel3Matches[3] = {&Level3ArtistMatches, &Level3AlbumMatches, &Level3TitleMatches};

// One level search: every entry of `names` that begins with the box's text (blanks removed,
// lower-cased on both sides) goes into `matches` and the result list, and the label shows
// their count. An empty name list leaves everything as it was.
void RunLevelSearch(const NameList& names, NameList& matches, QLineEdit* box, ui::TextListBox* list, QLabel* label) {
    if (names.Count() == 0) return;
    const QString q = BlanksTrimmed(box->text()).toString().toLower();
    if (q.isEmpty()) {
        matches.Assign(names);
    } else {
        matches.Clear();
        // Most names differ from the text in their first character: where that is plain
        // ASCII, its lower-case form is the first character of the name's lower-case form,
        // and a difference there decides without looking further.
        const char16_t first = q.front().unicode();
        for (const QString& e : names.Items()) {
            const char16_t c = e.isEmpty() ? 0 : e.front().unicode();
            if (c < 0x80 && FoldAscii(c) != first) continue;
            if (LowerCasePrefixEquals(e, q)) matches.Append(e);
        }
    }
    list->SetItems(matches.Items());
    label->setText(QStringLiteral("Match count: ") + QString::number(matches.Count()));
}

}  // namespace

namespace {

// A button caption that names library texts: an "&" in a name is shown as itself, not taken
// as a keyboard shortcut.
void SetPlayAddCaptions(Base* w, const QString& chosen) {
    QString shown = chosen;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    w->CommandPlay->setText(QStringLiteral("Play ") + shown);
    w->CommandAdd->setText(QStringLiteral("Add ") + shown + QStringLiteral(" to PlayList"));
}

}  // namespace

void ShowLevel1Captions(Base* w) { SetPlayAddCaptions(w, SearchText1); }

void ShowLevel2Captions(Base* w) { SetPlayAddCaptions(w, SearchText1 + QStringLiteral(" - ") + SearchText2); }

void ShowLevel3Captions(Base* w) {
    SetPlayAddCaptions(w, SearchText1 + QStringLiteral(" - ") + SearchText2 + QStringLiteral(" - ") + SearchText3);
}

void ResetSearch() {
    ArtistList.Clear();
    AlbumList.Clear();
    TitleList.Clear();
    Base* w = MainWindow;
    if (w) {
        ClearList(w->ListSearchResult);
        SetText(w->TextSearch, QString());
        // Selecting the Artist field runs its click handling when another field was selected.
        w->SelectSearchOption(w->OptionSearchOn[0]);
    }
    SearchOption1 = 0;
    ArtistMatches.Clear();
    AlbumMatches.Clear();
    TitleMatches.Clear();
    ClearSearchLevel2();
    NoChoiceInForce(w);
}

void SearchLevel1() {
    Base* w = MainWindow;
    if (!w) return;
    const int field = w->OptionSearchOn[0]->isChecked()   ? SearchArtist
                      : w->OptionSearchOn[1]->isChecked() ? SearchAlbum
                                                          : SearchTitle;
    NameList* const names[3] = {&ArtistList, &AlbumList, &TitleList};
    NameList* const matches[3] = {&ArtistMatches, &AlbumMatches, &TitleMatches};
    RunLevelSearch(*names[field], *matches[field], w->TextSearch, w->ListSearchResult, w->LabelCount);
}

namespace {

int searchLevel1Holds = 0;
bool searchLevel1Asked = false;

}  // namespace

void SearchLevel1Soon() {
    if (searchLevel1Holds > 0) {
        searchLevel1Asked = true;
        return;
    }
    SearchLevel1();
}

SearchLevel1Hold::SearchLevel1Hold() { ++searchLevel1Holds; }

SearchLevel1Hold::~SearchLevel1Hold() {
    if (--searchLevel1Holds > 0 || !searchLevel1Asked) return;
    searchLevel1Asked = false;
    SearchLevel1();
}

void SearchLevel2() {
    Base* w = MainWindow;
    if (!w) return;
    const int field = Level2Field(SearchOption1, w->OptionSearchOn2[0]->isChecked() ? 0 : 1);
    if (field == SearchNoField) return;
    RunLevelSearch(*kLevel2Names[field], *kLevel2Matches[field], w->TextSearch2, w->ListSearchResult2,
                   w->LabelCount2);
}

void SearchLevel3() {
    Base* w = MainWindow;
    if (!w) return;
    const int field = Level3Field(SearchOption1, SearchOption2);
    if (field == SearchNoField) return;
    RunLevelSearch(*kLevel3Names[field], *kLevel3Matches[field], w->TextSearch3, w->ListSearchResult3,
                   w->LabelCount3);
}

namespace {

// Empties a level's result list, text box (its change handling runs when it held text) and
// count.
void EmptyLevel(ui::TextListBox* list, QLineEdit* box, QLabel* label) {
    ClearList(list);
    SetText(box, QString());
    label->setText(kNoMatches);
}

void ClearLists(NameList* const (&lists)[3]) {
    for (NameList* list : lists) list->Clear();
}

}  // namespace

void ResetSearchFromLevel1() {
    Base* w = MainWindow;
    if (w) EmptyLevel(w->ListSearchResult, w->TextSearch, w->LabelCount);
    ResetSearchFromLevel2();
    NoChoiceInForce(w);
}

void ClearSearchLevel2() {
    ClearLists(kLevel2Names);
    Base* w = MainWindow;
    if (w) {
        EmptyLevel(w->ListSearchResult2, w->TextSearch2, w->LabelCount2);
        DisableLevel2(w);
    }
    ClearLists(kLevel2Matches);
    ClearSearchLevel3();
    if (w) ShowLevel1Captions(w);
    CurrentSearchLevel = 1;
}

void ResetSearchFromLevel2() {
    Base* w = MainWindow;
    if (w) EmptyLevel(w->ListSearchResult2, w->TextSearch2, w->LabelCount2);
    ResetSearchFromLevel3();
    if (w) {
        DisableLevel3(w);
        ShowLevel1Captions(w);
    }
    CurrentSearchLevel = 1;
}

void ClearSearchLevel3() {
    ClearLists(kLevel3Names);
    Base* w = MainWindow;
    if (w) {
        EmptyLevel(w->ListSearchResult3, w->TextSearch3, w->LabelCount3);
        DisableLevel3(w);
    }
    ClearLists(kLevel3Matches);
    if (w) ShowLevel2Captions(w);
    CurrentSearchLevel = 2;
}

void ResetSearchFromLevel3() {
    if (Base* w = MainWindow) EmptyLevel(w->ListSearchResult3, w->TextSearch3, w->LabelCount3);
}
