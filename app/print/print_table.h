#pragma once
// The track table of a print report and the state of the album sheet during one print job.
// No window code: the reports on the main window fill and print these.

#include <QString>

#include <algorithm>
#include <array>
#include <vector>

// The two forms of an album sheet: an album of one artist, or a compilation whose track lines
// also name each track's artist.
enum class SheetForm : int { Artist = 0, VariousArtists = 1 };

// What a report's sort orders by: the upper-cased Artist or Album, or the Track key as it is.
enum class PrintSortKey : int { Artist = 0, Album = 1, Track = 2 };

// One entry: eight texts taken from one library row.
struct PrintTrackEntry {
    enum Field : int { Artist = 0, Album = 1, Track = 2, Title = 3, Time = 4, Year = 5, Genre = 6, File = 7 };
    std::array<QString, 8> field;
    // The Artist and Album upper-cased once, for the sorts.
    QString artistKey, albumKey;
};

// The table of a report, entries numbered from 1. Counts and indices are 32-bit, so a library
// of any size fits.
class PrintTrackTable {
public:
    qint32 Count() const { return static_cast<qint32>(entries_.size()); }
    PrintTrackEntry& operator()(qint32 i) { return entries_[static_cast<size_t>(i - 1)]; }
    const PrintTrackEntry& operator()(qint32 i) const { return entries_[static_cast<size_t>(i - 1)]; }
    void Reserve(qint32 n) { entries_.reserve(static_cast<size_t>(n)); }
    // Appends an entry made from a row's texts: artist, album, track text, title, time, year,
    // genre, folder, file name.
    void Append(const QString& artist, const QString& album, const QString& track, const QString& title,
                const QString& time, const QString& year, const QString& genre, const QString& folder,
                const QString& fileName);
    // Keeps the first `n` entries.
    void CutBack(qint32 n) { entries_.resize(static_cast<size_t>(n)); }
    void Clear() { entries_.clear(); }
    // Orders the entries lo..hi (1-based, inclusive) so that the keys fall from lo to hi;
    // entries with equal keys keep their order. `progress` is called now and then with the
    // number of comparisons made so far.
    template <typename Progress>
    void SortFalling(qint32 lo, qint32 hi, PrintSortKey key, Progress progress);

private:
    std::vector<PrintTrackEntry> entries_;
};

// The two-digit track key: "00" for an empty text; otherwise the text read as a whole number,
// plus 100, of which the last two characters are kept (7 gives "07", 112 gives "12"). A text
// that is not a whole number is keyed by the number at its start ("7/12" gives "07"), or "00".
QString TrackKey(const QString& track);

// The text of one entry's sort key.
inline const QString& SortKeyText(const PrintTrackEntry& e, PrintSortKey key) {
    switch (key) {
        case PrintSortKey::Artist: return e.artistKey;
        case PrintSortKey::Album: return e.albumKey;
        case PrintSortKey::Track: break;
    }
    return e.field[PrintTrackEntry::Track];
}

// State of the album sheet during one print job.
extern qint32 SheetY;          // top of the next album block on the page (millimetres)
extern qint32 PageLineStart;   // tracks of the current block printed on earlier pages
extern QString PrintCoverFile;  // the cover work file: DataFolder + "PrintCover.jpg"
// The printer object's device name before the printer dialog, given back at the end.
extern QString SavedPrinterName;

// Gives the program's printer object back to the printer `name` (exact name); nothing
// happens for an empty name. The system's default printer is never changed.
void SwitchDefaultPrinter(const QString& name);


template <typename Progress>
void PrintTrackTable::SortFalling(qint32 lo, qint32 hi, PrintSortKey key, Progress progress) {
    if (hi - lo < 1) return;
    qint64 comparisons = 0;
    std::stable_sort(entries_.begin() + (lo - 1), entries_.begin() + hi,
                     [&](const PrintTrackEntry& a, const PrintTrackEntry& b) {
                         if ((++comparisons & 1023) == 0) progress(comparisons);
                         return SortKeyText(a, key) > SortKeyText(b, key);
                     });
}
