#pragma once
// The search's name lists and the level-1 search over them.
//
// The search never runs over the library rows themselves but over lists of distinct names:
// level 1 over every artist, album and title of the library, levels 2 and 3 over names taken
// from the rows that carry the names chosen above. The lists live for the whole run, start
// empty and are never saved. The library code fills the level-1 lists while it lists rows.
//
// `ResetSearch` and the level procedures also reset and fill the search panel's controls on
// the main window when one exists; without a main window only the lists and the state change.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

class Base;

// An ordered list of names. `AddUnique` keeps at most one entry per lower-cased name (the
// first added wins, stored as it was given). A hash index beside the list keeps it fast for
// large libraries; names are compared without making lower-cased copies, but for the few whose
// lower-case form is not made unit by unit. The names added are kept in shared blocks of text
// (each entry a QString that holds its block, its text ended by a zero), not one allocation
// each: a library's load adds a title for almost every row.
class NameList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Entry i, counted from 1.
    const QString& Item(int i) const { return items_.at(i - 1); }
    const QStringList& Items() const { return items_; }
    void Clear();
    // Appends the name unless an entry equal to it in lower case is already there.
    void AddUnique(QStringView name);
    // Appends without any test (match lists).
    void Append(const QString& name) { items_.append(name); }
    // Makes this list a copy of the other's entries (match lists: no index is copied).
    void Assign(const NameList& other);

private:
    // The form entry `index` is compared by: its lower-case form when it had to be lowered
    // whole, else the entry itself.
    QStringView LoweredOf(int index) const;
    // True when `probe` (a name, or the lower-case form of one lowered whole) is entry `index`
    // in lower case.
    bool SameFolded(QStringView probe, int index) const;
    // The hash of `name`'s lower-case form; `lowered` receives that form when the name had to be
    // lowered whole (a unit that lowers into more than one, a surrogate pair), else stays null.
    static quint32 FoldedForm(QStringView name, QString* lowered);
    void Index(int index, quint32 hash);
    void Rebuild();
    // A QString of `name`'s text, put into the block being filled.
    QString Stored(QStringView name);

    QStringList items_;
    std::vector<quint32> hashes_;     // hash of each indexed entry's lower-cased form
    std::vector<quint32> table_;      // open addressing: entry index + 1, 0 = empty slot
    QHash<int, QString> lowered_;     // lower-case form of the entries lowered whole
    int last_ = -1;                   // the entry the last AddUnique's name is, letter for letter
    QString block_;                   // the block being filled
    qsizetype blockUsed_ = 0;         // units of the block's room given to names
};

// Level-1 name lists and their match lists.
extern NameList ArtistList, AlbumList, TitleList;
extern NameList ArtistMatches, AlbumMatches, TitleMatches;
// Level-2 and level-3 name lists and match lists.
extern NameList Level2ArtistList, Level2AlbumList, Level2TitleList;
extern NameList Level2ArtistMatches, Level2AlbumMatches, Level2TitleMatches;
extern NameList Level3ArtistList, Level3AlbumList, Level3TitleList;
extern NameList Level3ArtistMatches, Level3AlbumMatches, Level3TitleMatches;

// Search state.
extern qint16 CurrentSearchLevel;  // 0: no choice in force; 1..3: the level the buttons act on
extern qint16 SearchOption1;       // level-1 field: 0 Artist, 1 Album, 2 Title
extern qint16 SearchOption2;       // level-2 field: the first (0) or second (1) of the other two
extern QString SearchText1, SearchText2, SearchText3;  // the results picked at each level

// Level-1 adds: an empty name is ignored.
void AddUniqueArtist(QStringView name);
void AddUniqueAlbum(QStringView name);
void AddUniqueTitle(QStringView name);
// Level-2 and level-3 adds: a name that is empty after removing blanks is ignored.
void AddLevel2Artist(QStringView name);
void AddLevel2Album(QStringView name);
void AddLevel2Title(QStringView name);
void AddLevel3Artist(QStringView name);
void AddLevel3Album(QStringView name);
void AddLevel3Title(QStringView name);

// Empties the level-1 lists and resets the panel's levels, buttons and state (run when a
// library is loaded or deleted).
void ResetSearch();
// Refills the level-1 result list from the name list of the chosen field, keeping every name
// that begins with the search text (lower-cased), and shows the match count.
void SearchLevel1();
// SearchLevel1 at once; while a SearchLevel1Hold is alive, only noted, and run once when the
// outermost hold ends. For code that changes the level-1 name lists one track at a time.
void SearchLevel1Soon();
// Holds back the level-1 search that SearchLevel1Soon asks for while a command adds many
// tracks: each search would refill the result list from the whole name list, so that adding n
// tracks would cost n searches. The panel shows at the end what a search after the last add
// would show. User-interface thread only; holds nest.
class SearchLevel1Hold {
public:
    SearchLevel1Hold();
    ~SearchLevel1Hold();
    SearchLevel1Hold(const SearchLevel1Hold&) = delete;
    SearchLevel1Hold& operator=(const SearchLevel1Hold&) = delete;
};
// Refills the level-2 result list from the level-2 name list of the field that the selected
// level-2 button names, and the level-3 list from the level-3 name list of the field left
// over by `SearchOption1` and `SearchOption2`; the same prefix rule as level 1.
void SearchLevel2();
void SearchLevel3();
// Empty a level (and the levels below it) and disable the levels below; the clear procedures
// also empty the level's name lists, the reset procedures keep them. Both write the buttons'
// captions for the choices that remain and set `CurrentSearchLevel`.
void ClearSearchLevel2();
void ClearSearchLevel3();
void ResetSearchFromLevel1();
void ResetSearchFromLevel2();
void ResetSearchFromLevel3();

// The play and add buttons' captions for the choices made at levels 1, 1-2 and 1-2-3
// ("Play " and the chosen texts joined by " - "; "Add " ... " to PlayList").
void ShowLevel1Captions(Base* w);
void ShowLevel2Captions(Base* w);
void ShowLevel3Captions(Base* w);

// The fields a search level works on: 0 Artist, 1 Album, 2 Title; -1 when the options name
// none. Level 2 takes, in the order Artist, Album, Title, the first (option2 0) or second
// (option2 1) of the fields that level 1 does not use; level 3 the one left over.
enum SearchField : int { SearchNoField = -1, SearchArtist = 0, SearchAlbum = 1, SearchTitle = 2 };
int Level1Field(int option1);
int Level2Field(int option1, int option2);
int Level3Field(int option1, int option2);
// The library list column that holds a field (the row text, sub-item 1 or sub-item 3).
int SearchFieldColumn(int field);
// The caption of a field ("Artist", "Album", "Title").
QString SearchFieldName(int field);

// The text without its leading and trailing blanks (code 32 only; tabs and other white
// space stay).
QStringView BlanksTrimmed(QStringView text);

// True when `text` lower-cased equals `lowered` (a text already lower-cased); plain ASCII
// texts are compared without making a lower-cased copy.
bool LowerCaseEquals(QStringView text, QStringView lowered);
// True when the first lowered.size() characters of `text` (all of it when it is shorter),
// lower-cased, equal `lowered`.
bool LowerCasePrefixEquals(QStringView text, QStringView lowered);
