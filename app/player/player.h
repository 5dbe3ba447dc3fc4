#pragma once
// The player's shared state: what plays, the volumes, the play order switches and the light
// colours. One user-interface thread uses it.

#include <QHash>
#include <QString>
#include <QVector>

#include <array>
#include <memory>

namespace media {
class Graph;
}

// The playback graph of the file now playing. The three names are the graph's control,
// position and audio sides; they share one graph, which ends when the last is released.
extern std::shared_ptr<media::Graph> MediaControl;
extern std::shared_ptr<media::Graph> MediaPosition;
extern std::shared_ptr<media::Graph> BasicAudio;

extern bool IsPlaying;           // a graph runs (or is paused) for the playing entry
extern bool SkipRequested;       // the end-of-track step asked for the next entry
extern bool LibraryPlayMode;     // a library row plays directly, outside the play list
extern qint32 LibraryPlayRow;    // the MP3_List row of library play
extern QString LibraryPlayPath;  // its track path
extern QString PlayTempFile;     // the file handed to the graph (a data-folder copy or the file itself)
extern QString PlayingFile;      // full path of the playing entry's source file
extern QString PlayingArtist;
extern QString PlayingAlbum;
extern QString PlayingTime;      // the Time text of the playing entry
extern QString SongText;         // the scrolling title
extern QString ElapsedText;      // elapsed time as FormatMinSec gives it
extern qint16 PlayVolume;        // graph volume when not muted (hundredths of a decibel, 0 = full)
extern qint16 MuteVolume;        // graph volume when muted
extern bool HasSyncedLyrics;     // the playing MP3 has synced lyrics
extern qint16 LyricIndex;        // the lyric line the cover window shows
extern QString CoverCaption;     // the cover window's caption

// ---- The play list: entry i (1 .. PlayListCount) is PlayListFiles[i] and row i of Play_List.
extern QVector<QString> PlayListFiles;  // index 0 unused; slots above the count are stale
// The random play order: slots 1 .. PlayListCount hold each entry number once.
extern QVector<qint16> PlayOrder;       // index 0 unused
extern bool LoopPlay;
extern bool RandomPlay;
extern qint16 PlayListCount;
// The current position: an entry number, or a slot of PlayOrder while RandomPlay is on.
extern qint16 PlayListIndex;
extern QString PlayListFile;     // the play-list file opened or saved last
extern bool CoverWindowOpen;
extern bool MainVolumeUpdating;
extern bool CoverVolumeUpdating;

// The colour of the four light panels (red, green, blue), stepped on every main-timer tick.
extern std::array<qint16, 3> LightColor;

// The graph volume of a Volume_Slider position: value x 70 - 7000.
qint16 SliderVolume(qint32 sliderValue);

// The most entries the play list holds (its count is a 16-bit number).
constexpr qint16 kMaxPlayListEntries = 32767;

// PlayListIndex where it is read as a position: an index outside 1 .. PlayListCount counts as 1.
qint16 CurrentPlayPosition();
// The entry number at a position: PlayOrder's slot in random mode, else the position itself.
qint16 EntryAtPosition(qint16 position);

// Appends `track` as entry PlayListCount + 1 and gives it a random slot of PlayOrder (from the
// third entry on: a slot below the new last one other than the current slot, whose entry moves
// to the last slot). False, and nothing added, when the list is full.
bool AppendPlayListEntry(const QString& track);
// Removes entry `d` from PlayListFiles and PlayOrder and keeps PlayListIndex on the current
// entry; PlayListCount becomes one less. The caller has stopped or moved the player first.
void RemovePlayListEntry(qint16 d);

// The first entry (1 .. PlayListCount) whose path is `path` (exact, case-sensitive); 0 when none
// is. Found in an index of the entries' paths, made again after the entries changed: a command
// over many tracks looks up each of them, which a walk over the whole list made cost tracks x
// entries. Every change of PlayListFiles, its size or PlayListCount is seen; one that writes an
// entry in place must call PlayListEntriesChanged.
qint16 FirstPlayListEntryOf(const QString& path);
// Sets the first entry whose path is `oldPath` to `newPath` (later entries are left as they
// are); false when no entry has `oldPath`.
bool RenameFirstPlayListEntry(const QString& oldPath, const QString& newPath);
// Sets every entry whose path is a key of `moved` to the path it maps to; how many changed.
int RenamePlayListEntries(const QHash<QString, QString>& moved);
void PlayListEntriesChanged();

// One step of the light colours around the colour wheel (red, yellow, green, cyan, blue,
// magenta and back), 4 per step within 0..255.
void StepLightColor(std::array<qint16, 3>& color);

// The album sort key of a library row: the last three digits of (the number at the start of its
// Track text + 1000), a blank and its Title ("7", "Intro" -> "007 Intro"). A Track text that
// starts with no number, or with one beyond 16 bits, counts as 0.
QString AlbumSortKey(const QString& track, const QString& title);
