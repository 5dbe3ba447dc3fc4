/*
 * Keeps the four naming schemes in globals and moves them between the DETAILS section of the
 * library file, the globals and the options dialog's check lists. It also builds folder paths and
 * file names from those lists. Load reads each key with the built-in default as fallback, Save
 * writes every key back, Show copies the globals into the dialog's lists, and Reset puts the
 * defaults into both the lists and the globals. The builders read the dialog's lists in
 * OptionsValues, not the globals, so they follow whatever the lists hold at the moment. File-name
 * schemes use lists 0 and 1, folder schemes lists 2 and 3.
 */
#include "app/settings/naming.h"

#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tags/tables.h"
#include "platform/ini/ini.h"

#include <algorithm>
#include <limits>

std::array<FileNameSchemeType, 2> FileNameSchemes;
// References to the array's elements, so a change made through either name is seen through the
// other.
FileNameSchemeType& FileNameSchemeA = FileNameSchemes[0];
FileNameSchemeType& FileNameSchemeB = FileNameSchemes[1];
std::array<FolderSchemeType, 2> FolderSchemes;
FolderSchemeType& FolderSchemeC = FolderSchemes[0];
FolderSchemeType& FolderSchemeD = FolderSchemes[1];
QString FolderPrefix;

namespace {

const QString kDetails = QStringLiteral("DETAILS");
// Separator index used whenever a stored one is missing, unreadable or outside 0..7; it equals the
// struct's own default.
constexpr qint16 kDefaultSeparator = 5;

// Key letters by scheme number: file-name schemes 0 and 1 store under A and B, folder schemes 0
// and 1 under C and D.
const char* const kFileNameLetters[2] = {"A", "B"};
const char* const kFolderLetters[2] = {"C", "D"};

// Default field words per scheme in list order; scheme B leads with the album and puts the artist
// after the track number.
const std::array<std::array<const char*, 6>, 2> kFileNameDefaults = {{
    {"Artist", "Album", "Tracknumber", "Title", "Genre", "Year"},
    {"Album", "Tracknumber", "Artist", "Title", "Genre", "Year"},
}};
// Default ticks by position, shared by both file-name schemes: the first four fields are used,
// Genre and Year are not.
const std::array<bool, 6> kFileNameDefaultUsed = {true, true, true, true, false, false};
// Scheme D's first field is the literal word "Various Artists", which TargetFolderPath turns into
// a fixed folder name instead of the artist tag.
const std::array<std::array<const char*, 4>, 2> kFolderDefaults = {{
    {"Artist", "Album", "Genre", "Year"},
    {"Various Artists", "Album", "Genre", "Year"},
}};
const std::array<bool, 4> kFolderDefaultUsed = {true, true, false, false};

QString Key(const char* letter, int position, bool state) {
    // Key("A", 3, true) gives "DETAIL_A3_STATE" and Key("A", 3, false) gives "DETAIL_A3";
    // positions are counted from 1.
    return QStringLiteral("DETAIL_%1%2%3").arg(QLatin1String(letter)).arg(position).arg(state ? QStringLiteral("_STATE") : QString());
}

QString ReadDetail(const QString& key, const QString& def) {
    return ini::Read(LibraryFile, kDetails, key, def, kLibraryValueBuffer);
}

void WriteDetail(const QString& key, const QString& value) { ini::Write(LibraryFile, kDetails, key, value); }

// VB-style Trim: blanks only.
QString TrimSpaces(const QString& s) {
    // Only U+0020 is cut from each end; tabs and other white space stay, and an all-blank text
    // becomes empty.
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b) == QLatin1Char(' ')) ++b;
    while (e > b && s.at(e - 1) == QLatin1Char(' ')) --e;
    return s.mid(b, e - b);
}

// Selects the two schemes' separators; when a list cannot take its index (the lists are
// still empty), both lists get the eight separator entries first.
void SelectSeparators() {
    OptionsData& o = OptionsValues;
    for (int n = 0; n < 2; ++n) {
        if (!o.Combo_Separator[n].Select(FileNameSchemes[n].separator)) {
            // A failure at scheme 1 also refills, so scheme 0, selected a moment earlier in the
            // old list, is selected again in the new one.
            FillSeparatorLists();
            for (int m = 0; m < 2; ++m) o.Combo_Separator[m].Select(FileNameSchemes[m].separator);
            return;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File-name schemes

void LoadFileNameScheme() {
    // With no library file the defaults are put into the dialog and taken into the globals instead
    // of being read.
    if (LibraryFile.isEmpty()) {
        ResetFileNameScheme();
        return;
    }
    // The scheme's values on one read of the library file.
    const ini::KeptFile kept(LibraryFile);
    for (int n = 0; n < 2; ++n) {
        FileNameSchemeType& s = FileNameSchemes[n];
        const char* letter = kFileNameLetters[n];
        for (int i = 0; i < 6; ++i) {
            s.entries[i].name = ReadDetail(Key(letter, i + 1, false), QLatin1String(kFileNameDefaults[n][i]));
        }
        for (int i = 0; i < 6; ++i) {
            // The tick is stored as text; FlagValue gets the built-in tick as its fallback, as
            // ReadDetail does for a missing key.
            s.entries[i].used = FlagValue(ReadDetail(Key(letter, i + 1, true), FlagText(kFileNameDefaultUsed[i])),
                                          kFileNameDefaultUsed[i]);
        }
        const qint16 sep = IntegerValue(
            ReadDetail(QStringLiteral("SEPARATOR_%1").arg(QLatin1String(letter)), QString::number(kDefaultSeparator)),
            kDefaultSeparator);
        // Only the eight separators exist; anything else is taken as the default.
        s.separator = sep >= 0 && sep < 8 ? sep : kDefaultSeparator;
    }
}

void SaveFileNameScheme() {
    // Nothing is written when no library file is open, and the globals stay as they are.
    if (LibraryFile.isEmpty()) return;
    // The scheme's values on one read of the library file (each write still goes to the file).
    const ini::KeptFile kept(LibraryFile);
    for (int n = 0; n < 2; ++n) {
        const FileNameSchemeType& s = FileNameSchemes[n];
        const char* letter = kFileNameLetters[n];
        for (int i = 0; i < 6; ++i) WriteDetail(Key(letter, i + 1, false), s.entries[i].name);
        for (int i = 0; i < 6; ++i) WriteDetail(Key(letter, i + 1, true), FlagText(s.entries[i].used));
        WriteDetail(QStringLiteral("SEPARATOR_%1").arg(QLatin1String(letter)), QString::number(s.separator));
    }
}

void ShowFileNameScheme() {
    OptionsData& o = OptionsValues;
    for (int n = 0; n < 2; ++n) {
        OptionsCheckList& list = o.Details_List[n];
        // Each list is rebuilt from nothing, so its items match the scheme's six entries in order.
        list.Clear();
        for (const SchemeEntry& e : FileNameSchemes[n].entries) list.Add(e.name, e.used);
    }
    // The separators are selected after both lists are filled, and the dialog is told of the
    // change once at the end.
    SelectSeparators();
    OptionsValuesChanged();
}

void ResetFileNameScheme() {
    OptionsData& o = OptionsValues;
    for (int n = 0; n < 2; ++n) {
        OptionsCheckList& list = o.Details_List[n];
        list.Clear();
        for (int i = 0; i < 6; ++i) list.Add(QLatin1String(kFileNameDefaults[n][i]), kFileNameDefaultUsed[i]);
    }
    for (int n = 0; n < 2; ++n) {
        FileNameSchemeType& s = FileNameSchemes[n];
        for (int i = 0; i < 6; ++i) {
            // The globals are taken back from the items just added, so they hold exactly what the
            // lists now show; this relies on the six items added above.
            s.entries[i].name = o.Details_List[n].items.at(i).text;
            s.entries[i].used = o.Details_List[n].items.at(i).checked;
        }
        s.separator = kDefaultSeparator;
    }
    SelectSeparators();
    OptionsValuesChanged();
}

// ---------------------------------------------------------------------------------------------
// Folder schemes

void LoadFolderScheme() {
    if (LibraryFile.isEmpty()) {
        ResetFolderScheme();
        return;
    }
    // The scheme's values on one read of the library file.
    const ini::KeptFile kept(LibraryFile);
    for (int n = 0; n < 2; ++n) {
        FolderSchemeType& s = FolderSchemes[n];
        const char* letter = kFolderLetters[n];
        for (int i = 0; i < 4; ++i) {
            s.entries[i].name = ReadDetail(Key(letter, i + 1, false), QLatin1String(kFolderDefaults[n][i]));
        }
        for (int i = 0; i < 4; ++i) {
            s.entries[i].used = FlagValue(ReadDetail(Key(letter, i + 1, true), FlagText(kFolderDefaultUsed[i])),
                                          kFolderDefaultUsed[i]);
        }
        // The prefix is one value for the whole library, read only together with scheme C and
        // defaulting to "True".
        if (n == 0) FolderPrefix = ReadDetail(QStringLiteral("PREFIX"), QStringLiteral("True"));
    }
}

void SaveFolderScheme() {
    if (LibraryFile.isEmpty()) return;
    // The scheme's values on one read of the library file (each write still goes to the file).
    const ini::KeptFile kept(LibraryFile);
    for (int n = 0; n < 2; ++n) {
        const FolderSchemeType& s = FolderSchemes[n];
        const char* letter = kFolderLetters[n];
        for (int i = 0; i < 4; ++i) WriteDetail(Key(letter, i + 1, false), s.entries[i].name);
        for (int i = 0; i < 4; ++i) WriteDetail(Key(letter, i + 1, true), FlagText(s.entries[i].used));
        // Written once, with scheme C, under the single key it was read from.
        if (n == 0) WriteDetail(QStringLiteral("PREFIX"), FolderPrefix);
    }
}

void ShowFolderScheme() {
    OptionsData& o = OptionsValues;
    for (int n = 0; n < 2; ++n) {
        OptionsCheckList& list = o.Details_List[n + 2];
        list.Clear();
        for (const SchemeEntry& e : FolderSchemes[n].entries) list.Add(e.name, e.used);
    }
    // Any text other than exactly "True" ("true", "False", empty) leaves the box unticked.
    o.CheckPrefix.checked = FolderPrefix == QLatin1String("True");
    OptionsValuesChanged();
}

void ResetFolderScheme() {
    OptionsData& o = OptionsValues;
    for (int n = 0; n < 2; ++n) {
        OptionsCheckList& list = o.Details_List[n + 2];
        list.Clear();
        for (int i = 0; i < 4; ++i) list.Add(QLatin1String(kFolderDefaults[n][i]), kFolderDefaultUsed[i]);
    }
    o.CheckPrefix.checked = true;
    for (int n = 0; n < 2; ++n) {
        for (int i = 0; i < 4; ++i) {
            FolderSchemes[n].entries[i].name = o.Details_List[n + 2].items.at(i).text;
            FolderSchemes[n].entries[i].used = o.Details_List[n + 2].items.at(i).checked;
        }
    }
    // The global is set to the text form that ShowFolderScheme and TargetFolderPath's prefix box
    // agree on.
    FolderPrefix = QStringLiteral("True");
    OptionsValuesChanged();
}

void SetDefaultSchemeList(qint16 list) {
    // An index outside 0..3 is ignored and no list is touched.
    if (list < 0 || list > 3) return;
    OptionsCheckList& items = OptionsValues.Details_List[list];
    items.Clear();
    if (list < 2) {
        for (int i = 0; i < 6; ++i) items.Add(QLatin1String(kFileNameDefaults[list][i]), kFileNameDefaultUsed[i]);
    } else {
        // List 2 takes scheme C's defaults and list 3 scheme D's.
        for (int i = 0; i < 4; ++i) items.Add(QLatin1String(kFolderDefaults[list - 2][i]), kFolderDefaultUsed[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Names

QString MakeLegalFileName(const QString& text) {
    // "AC/DC: Live?" becomes "AC_DC_ Live": the slash and colon turn into "_" and the question
    // mark is dropped.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '/':
            case '\\':
            case '*':
            case '<':
            case '>':
            case '|':
            case ':':
            case '"': out += QLatin1Char('_'); break;
            case '?': break;
            default:
                // Control characters (a NUL, line breaks, tabs ...) cannot stand in a name.
                if (c.unicode() < 0x20 || c.unicode() == 0x7F) break;
                out += c;
        }
    }
    // "." and ".." (and any name of dots only) would name the folder itself or its parent.
    if (!out.isEmpty() && out.count(QLatin1Char('.')) == out.size()) return QStringLiteral("_");
    // An empty result (empty input, or only "?" and control characters) is returned as it is;
    // TargetFolderPath adds no level for it.
    return out;
}

QString BuildTargetFolder(qint16 schemeList, const QString& artist, const QString& album, const QString& genre,
                          const QString& year) {
    // With LibraryFolder "/music/" and no level added, the path is "/music", which equals it once
    // "/" is appended, so nothing is made.
    const QString path = TargetFolderPath(schemeList, artist, album, genre, year);
    // Every level added below the library folder is made (the library folder itself is not).
    if (!path.isEmpty() && path + QLatin1Char('/') != LibraryFolder && path != LibraryFolder) txn::MakeFolder(path);
    return path;
}

QString TargetFolderPath(qint16 schemeList, const QString& artist, const QString& album, const QString& genre,
                         const QString& year) {
    // With no library folder there is no target: "" is returned before any scheme is looked at.
    if (LibraryFolder.isEmpty()) return QString();
    QString path = LibraryFolder;
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    // Any list other than the two folder schemes gives just the library folder, with no levels.
    if (schemeList != 2 && schemeList != 3) return path.isEmpty() ? QStringLiteral("/") : path;
    const OptionsData& o = OptionsValues;

    // Each added level is one legal name, so the path stays below the library folder.
    auto addLevel = [&path](const QString& name) { path += QLatin1Char('/') + name; };

    // Only scheme C takes the first-letter level, and only while the dialog's prefix box is
    // ticked; it comes before all field levels. Artist " abba" is trimmed to "abba" and "a" is
    // raised to "A", giving "/music/A"; "2Pac" gives "/music/0-9".
    if (schemeList == 2 && o.CheckPrefix.checked) {
        const QString name = MakeLegalFileName(TrimSpaces(artist));
        // An artist that is empty after trimming and cleaning adds no prefix level.
        if (!name.isEmpty()) {
            // By character code only, upper-cased in ASCII: a letter outside a-z/A-Z (even one
            // whose Unicode capital is a Latin letter, as "ı" or "ſ") goes to "_#_".
            char16_t c = name.at(0).unicode();
            if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
            if (c >= u'0' && c <= u'9') addLevel(QStringLiteral("0-9"));
            else if (c >= u'A' && c <= u'Z') addLevel(QString(QChar(c)));
            else addLevel(QStringLiteral("_#_"));
        }
    }

    const OptionsCheckList& list = o.Details_List[schemeList];
    // Only the first four items count; an unticked item, an unknown field word or an empty value
    // adds no level.
    for (qsizetype i = 0; i < list.items.size() && i < 4; ++i) {
        if (!list.items.at(i).checked) continue;
        const QString field = TrimSpaces(list.items.at(i).text);
        QString value;
        if (field == QLatin1String("Artist")) value = MakeLegalFileName(TrimSpaces(artist));
        else if (field == QLatin1String("Various Artists")) value = QStringLiteral("Various Artists");
        else if (field == QLatin1String("Album")) value = MakeLegalFileName(TrimSpaces(album));
        else if (field == QLatin1String("Genre")) value = MakeLegalFileName(TrimSpaces(genre));
        else if (field == QLatin1String("Year")) value = MakeLegalFileName(TrimSpaces(year));
        if (!value.isEmpty()) addLevel(value);
    }
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QString BuildTargetFileName(qint16 schemeList, qint16 track, const QString& artist, const QString& album,
                            const QString& title, const QString& genre, const QString& year) {
    // Any list but 0 or 1 gives the bare extension, with no name in front.
    if (schemeList != 0 && schemeList != 1) return QStringLiteral(".mp3");
    const OptionsData& o = OptionsValues;
    const OptionsCheckList& list = o.Details_List[schemeList];
    // Only the first six items count, however many the list holds.
    const qsizetype count = std::min<qsizetype>(list.items.size(), 6);
    // Counts the ticked fields so that the loop below can tell which ticked field is the last.
    int remaining = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (list.items.at(i).checked) ++remaining;
    }
    // The separator comes from the text the dialog's list shows, not from the scheme's stored
    // index.
    const QString separator = SeparatorOf(o.Combo_Separator[schemeList].Text());

    QString name;
    for (qsizetype i = 0; i < count; ++i) {
        if (!list.items.at(i).checked) continue;
        const QString field = TrimSpaces(list.items.at(i).text);
        if (field == QLatin1String("Artist")) name += MakeLegalFileName(TrimSpaces(artist));
        else if (field == QLatin1String("Album")) name += MakeLegalFileName(TrimSpaces(album));
        else if (field == QLatin1String("Title")) name += MakeLegalFileName(TrimSpaces(title));
        else if (field == QLatin1String("Genre")) name += MakeLegalFileName(TrimSpaces(genre));
        else if (field == QLatin1String("Year")) name += MakeLegalFileName(TrimSpaces(year));
        else if (field == QLatin1String("Tracknumber")) name += QString::number(int(track) + 1000).right(2);
        // The separator follows every ticked field but the last, even a field that added nothing.
        // With Artist, Album, Tracknumber and Title ticked and a separator text of " - ", track 7
        // gives "Artist - Album - 07 - Title.mp3".
        if (remaining > 1) {
            name += separator;
            --remaining;
        }
    }
    return name + QStringLiteral(".mp3");
}

QString BuildTargetFileName(qint16 schemeList, const QString& track, const QString& artist, const QString& album,
                            const QString& title, const QString& genre, const QString& year) {
    // "12/14" gives 12; a number above 32767 is held at 32767 so that it fits the qint16 overload.
    const qint32 number = std::clamp<qint32>(NumberAtStart(track), 0, std::numeric_limits<qint16>::max());
    return BuildTargetFileName(schemeList, qint16(number), artist, album, title, genre, year);
}
