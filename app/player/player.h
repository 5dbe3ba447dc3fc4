#pragma once
// The player's shared state: what plays, the volumes, the play order switches and the light
// colours. One user-interface thread uses it.

#include <QString>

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
extern qint16 LibraryPlayRow;    // the MP3_List row of library play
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
extern bool LoopPlay;
extern bool RandomPlay;
extern qint16 PlayListCount;
extern qint16 PlayListIndex;
extern bool CoverWindowOpen;
extern bool MainVolumeUpdating;
extern bool CoverVolumeUpdating;

// The colour of the four light panels (red, green, blue), stepped on every main-timer tick.
extern std::array<qint16, 3> LightColor;

// The graph volume of a Volume_Slider position: value x 70 - 7000.
qint16 SliderVolume(qint32 sliderValue);

// One step of the light colours around the colour wheel (red, yellow, green, cyan, blue,
// magenta and back), 4 per step within 0..255.
void StepLightColor(std::array<qint16, 3>& color);
