#pragma once
// Helpers of the main window tests: a library file set with real, tagged MP3 files, a fresh
// program state per test, and the start-up log.

#include "app/window/base.h"

#include <QApplication>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

namespace mainwindow {

struct TrackSpec {
    QString artist, album, title, track, year = QStringLiteral("2001"), genre = QStringLiteral("Rock");
    QString fileName;         // "" = "<track> - <title>.mp3"
    bool id3v2 = true;        // write an ID3v2.3 tag
    bool id3v1 = true;        // write an ID3v1.1 record
    bool mpeg2 = false;       // an MPEG-2 Layer III file (not MPEG-1)
    bool createFile = true;   // false: only the row exists, the file is missing
    QString va = QStringLiteral("No");
};

struct TestLibrary {
    QString dir;    // the folder of the library file set
    QString otl;    // the library file
    QString music;  // the library main folder (the tracks lie in its album folder)
    QStringList paths;  // each track's full path, in row order
};

// Writes the tracks (a short tone, tagged by the tag engine) and the library file set.
TestLibrary MakeLibrary(const QVector<TrackSpec>& tracks, const QString& name = QStringLiteral("Lib.otl"));

// A small library of five tracks by three artists.
QVector<TrackSpec> SampleTracks();

// Puts the program's shared state back to how a new process finds it: no library, empty
// settings store, no play list, WMA rip frame visible, no disc-image drives, and a scripted
// ripping control that lists no WMA codec (testdoubles::Ripper()).
void ResetProgram();

// A new main window that has run its start-up with `commandLine`; null when start-up refused.
std::unique_ptr<Base> StartProgram(const QString& commandLine = QString());

// For a program that runs outside the test main (the screenshot tools): points HOME and the
// XDG folders into `root` (the folders are made) and runs offscreen unless a platform is set.
void UseHomeIn(const QString& root);

// For the screenshot tools: a fresh program state and the sample library, opened in a main
// window of the design size (or as it started, without `sampleSize`); the process may end from
// Library > Exit. Null when start-up refused.
std::unique_ptr<Base> StartSampleWindow(TestLibrary* library, bool sampleSize = true);

// The common start of a screenshot tool: a temporary home (UseHomeIn) and the application named
// as the program; Open() then starts the sample window (StartSampleWindow). Declared first in
// main, so that the window goes before the application and the home.
struct ScreenshotStart {
    ScreenshotStart(int& argc, char** argv);
    // The sample window; null when the home could not be made or start-up refused.
    Base* Open(bool sampleSize = true);

    QTemporaryDir home;
    std::unique_ptr<QApplication> app;
    TestLibrary library;
    std::unique_ptr<Base> base;
};

// For the screenshot tools: a 120 × 120 cover picture of `color` with `text` centred in white,
// saved as a JPEG file at `path`.
bool SaveCoverPicture(const QString& path, const QColor& color, const QString& text);

// The start-up log's lines (split at CR LF).
QStringList LogLines();

// The settings store's value (no default).
QString StoredSetting(const QString& section, const QString& key);

// A text that its control cannot show whole.
struct CutText {
    QString control;  // class and object name or text
    QString text;
    int needed = 0;   // pixels the text takes
    int room = 0;     // pixels the control gives it
};

// Every label, push button, check box, option button and column header under `window` that
// cannot show its whole text with its own font: a label has its contents less its margin and
// indent, a button the contents rectangle its style draws the text into (inside the frame,
// past the indicator of a check box or option button), a column header its section less the
// style's header margins on both sides.
QList<CutText> CutTexts(QWidget* window);

}  // namespace mainwindow
