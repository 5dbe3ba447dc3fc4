/*
 * Builds programs and sample libraries for the window tests. ResetProgram clears the stored
 * settings and library globals, sends playback to a fake sink, and makes any attempt to end the
 * process a test failure; StartProgram then runs Form_Load on a new window. MakeLibrary copies a
 * lame-made tone for each track into artist–album folders, tags it with the program's own ID3
 * writers, and writes library files whose records point at those copies. UseHomeIn and
 * ScreenshotStart move the home and XDG folders before the application exists. CutTexts measures a
 * window's labels, buttons and header sections and reports each text wider than its room.
 */
#include "tests/window/fixture.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "platform/cdrom/cdrom.h"
#include "platform/media/media.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui.h"
#include "tests/doubles/ripper_doubles.h"
#include "tests/support/library_support.h"
#include "tests/support/support.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace mainwindow {

namespace {

// The tone files, made once per program run by lame.
QString ToneFile(bool mpeg2) {
    // Cached per kind in statics, so each tone is made once per run; if lame fails the path is
    // kept anyway and later calls return it without retrying. The MPEG-2 tone is 22050 Hz at 64
    // kbit/s, the other 128 kbit/s with no rate given; both last one second.
    static QString mpeg1Path, mpeg2Path;
    QString& path = mpeg2 ? mpeg2Path : mpeg1Path;
    if (path.isEmpty()) {
        const QString folder = testsupport::NewScratchFolder(QStringLiteral("tones"));
        const QString candidate = folder + (mpeg2 ? QStringLiteral("/tone22.mp3") : QStringLiteral("/tone44.mp3"));
        const bool made = mpeg2 ? testsupport::MakeMp3(candidate, 1.0, {QStringLiteral("-b"), QStringLiteral("64")}, 22050)
                                : testsupport::MakeMp3(candidate, 1.0, {QStringLiteral("-b"), QStringLiteral("128")});
        EXPECT_TRUE(made) << "lame could not make " << candidate.toStdString();
        path = candidate;
    }
    return path;
}

void TagFile(const QString& path, const TrackSpec& t) {
    // Writes the version 2 tag through the program's editor globals, with every field selected, no
    // new cover, and Band set only for tracks marked "Yes"; the writer produces a separate file,
    // which then replaces the original.
    if (t.id3v2) {
        EditorTagSet = EditorTagSetType();
        EditorTagSet.Artist = t.artist;
        EditorTagSet.Album = t.album;
        EditorTagSet.Title = t.title;
        EditorTagSet.Track = t.track;
        EditorTagSet.Year = t.year;
        EditorTagSet.Genre = t.genre;
        EditorTagSet.Band = t.va == QLatin1String("Yes") ? QStringLiteral("Various Artists") : QString();
        EditorTagSet.Comment = QStringLiteral("Comment of ") + t.title;
        NewCoverFlag = false;
        TagSelection.fill(true);
        const QString written = path + QStringLiteral(".tagged");
        EXPECT_TRUE(WriteId3v2Tag(path, written));
        QFile::remove(path);
        EXPECT_TRUE(QFile::rename(written, path));
    }
    // The version 1 tag is written in place after version 2, so it stays at the end of the file; a
    // track text that is not a number becomes 0.
    if (t.id3v1) {
        Id3v1Record = Id3v1RecordType();
        Id3v1Record.Artist = t.artist;
        Id3v1Record.Album = t.album;
        Id3v1Record.Title = t.title;
        Id3v1Record.Year = t.year;
        Id3v1Record.Comment = QStringLiteral("v1 ") + t.title;
        Id3v1Record.Track = static_cast<quint8>(t.track.toInt());
        Id3v1Record.Genre = 17;  // Rock
        EXPECT_TRUE(WriteId3v1Tag(path));
    }
}

// The text as drawn: "&&" shows one "&", a single "&" marks the mnemonic and takes no room.
QString Drawn(QString text) {
    // QChar(1) holds the place of each "&&" while the single ampersands are removed: "R&&B &Mix"
    // becomes "R&B Mix".
    text.replace(QLatin1String("&&"), QString(QChar(1)));
    text.remove(QLatin1Char('&'));
    text.replace(QChar(1), QLatin1Char('&'));
    return text;
}

// The width of the widest line of the text.
int TextWidth(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    // For a multi-line text only the widest line counts, measured as Drawn shows it.
    for (const QString& line : Drawn(text).split(QLatin1Char('\n'))) widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

}  // namespace

QVector<TrackSpec> SampleTracks() {
    // Five tracks on three albums; Tides lists track 10 before track 2.
    QVector<TrackSpec> t(5);
    t[0].artist = QStringLiteral("Pianoforte"), t[0].album = QStringLiteral("Night Music"), t[0].title = QStringLiteral("Moonrise"), t[0].track = QStringLiteral("1");
    t[1].artist = QStringLiteral("Pianoforte"), t[1].album = QStringLiteral("Night Music"), t[1].title = QStringLiteral("Lanterns"), t[1].track = QStringLiteral("2");
    t[2].artist = QStringLiteral("Brass Harbour"), t[2].album = QStringLiteral("Tides"), t[2].title = QStringLiteral("Low Water"), t[2].track = QStringLiteral("10");
    t[3].artist = QStringLiteral("Cellar Quartet"), t[3].album = QStringLiteral("Rooms"), t[3].title = QStringLiteral("Attic"), t[3].track = QStringLiteral("3");
    t[4].artist = QStringLiteral("Brass Harbour"), t[4].album = QStringLiteral("Tides"), t[4].title = QStringLiteral("Flood"), t[4].track = QStringLiteral("2");
    return t;
}

TestLibrary MakeLibrary(const QVector<TrackSpec>& tracks, const QString& name) {
    TestLibrary lib;
    lib.dir = testsupport::NewScratchFolder(QStringLiteral("lib"));
    lib.otl = lib.dir + QLatin1Char('/') + name;
    lib.music = lib.dir + QStringLiteral("/music");
    QByteArray records;
    int id = 0;
    for (const TrackSpec& t : tracks) {
        ++id;
        const QString folder = lib.music + QLatin1Char('/') + t.artist + QStringLiteral(" - ") + t.album;
        QDir().mkpath(folder);
        // Default file names pad the track number to two digits: "01 - Moonrise.mp3", "10 - Low
        // Water.mp3".
        const QString fileName = t.fileName.isEmpty()
                                     ? QStringLiteral("%1 - %2.mp3").arg(t.track.rightJustified(2, QLatin1Char('0')), t.title)
                                     : t.fileName;
        const QString path = folder + QLatin1Char('/') + fileName;
        // A track with createFile false gets a record but no file, and its size field is then 0.
        if (t.createFile) {
            QFile::remove(path);
            EXPECT_TRUE(QFile::copy(ToneFile(t.mpeg2), path));
            // Owner read and write, so that the tag writers can replace the copied file.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            TagFile(path, t);
        }
        lib.paths << path;
        // The thirteen fields of a record in stored order, joined with '|'; the duration "00:01"
        // matches the one-second tones, and ids count from 1.
        const QStringList fields = {t.artist, t.album, t.track, t.title, QStringLiteral("00:01"), t.year, t.genre, t.va,
                                    folder, fileName, TrackIdText(id), QStringLiteral("01.02.2003 04:05:06"),
                                    QString::number(QFileInfo(path).size())};
        records += librarytest::RecordBytes(id, fields.join(QLatin1Char('|')));
    }
    EXPECT_TRUE(librarytest::WriteLibraryFileSet(lib.dir, lib.music + QLatin1Char('/'), records, QByteArray(),
                                                 tracks.size(), tracks.size(), name)
                    .written);
    return lib;
}

void ResetProgram() {
    // Every test starts from no stored settings, cleared library globals and no CD image drives.
    QFile::remove(settings::StoreFile(SettingsAppName));
    librarytest::ResetLibraryGlobals();
    LibraryFileName.clear();
    LibraryTitle.clear();
    BackupFolder.clear();
    LastUsedLibrary.clear();
    SpecificLibrary.clear();
    StartupOption = 0;
    PlayListCount = 0;
    OptionsValues.RipAsWMAVisible = true;
    cdrom::SetImageDrives({});
    // Playback never reaches a sound device.
    media::SetAudioSink(QStringLiteral("fakesink sync=false"));
    // The options dialog is made once per process, with the ripping control of the factory
    // in force then: every test runs with the scripted control (no codecs unless asked).
    testdoubles::UseScriptedTrackmill();
    // Any attempt to end the process fails the test; tests that do end it, such as the exit tests,
    // replace this after calling ResetProgram.
    Base::EndProcess = [](int) { ADD_FAILURE() << "the test process must not end"; };
}

std::unique_ptr<Base> StartProgram(const QString& commandLine) {
    auto base = std::make_unique<Base>();
    // Null when Form_Load fails, so callers assert on the result.
    if (!base->Form_Load(commandLine)) return nullptr;
    return base;
}

void UseHomeIn(const QString& root) {
    const QByteArray r = root.toLocal8Bit();
    // Must run before the QApplication is made, as ScreenshotStart does, because the folders and
    // the platform are read from the environment.
    setenv("HOME", (r + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", (r + "/home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (r + "/home/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (r + "/home/.cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (r + "/runtime").constData(), 1);
    setenv("TUNARIUM_TEST_HOME", r.constData(), 1);
    unsetenv("TUNARIUM_CD_IMAGE");
    for (const char* sub : {"/home/.config", "/home/.local/share", "/home/.cache", "/runtime"})
        QDir().mkpath(root + QString::fromLatin1(sub));
    // Owner-only access, as the XDG runtime directory rules require.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Offscreen unless the caller has already chosen a platform.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

std::unique_ptr<Base> StartSampleWindow(TestLibrary* library, bool sampleSize) {
    ResetProgram();
    // Here ending the program really exits, unlike the failing default that ResetProgram sets.
    Base::EndProcess = [](int code) { std::exit(code); };
    *library = MakeLibrary(SampleTracks(), QStringLiteral("My Music.otl"));
    std::unique_ptr<Base> base = StartProgram(library->otl);
    if (base && sampleSize)
        base->resize(base->ToPixels(18615 - Base::kNonClientWidthTwips),
                     base->ToPixels(13215 - Base::kNonClientHeightTwips));
    return base;
}

ScreenshotStart::ScreenshotStart(int& argc, char** argv) {
    // Without a usable temporary home nothing is set up, and Open then returns null.
    if (!home.isValid()) return;
    UseHomeIn(home.path());
    ui::PaintOnPaintingThread();
    app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
}

Base* ScreenshotStart::Open(bool sampleSize) {
    if (!app) return nullptr;
    base = StartSampleWindow(&library, sampleSize);
    return base.get();
}

bool SaveCoverPicture(const QString& path, const QColor& color, const QString& text) {
    QImage cover(120, 120, QImage::Format_RGB32);
    cover.fill(color);
    {
        QPainter p(&cover);
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14, QFont::Bold));
        p.drawText(cover.rect(), Qt::AlignCenter, text);
    }
    return cover.save(path, "JPEG");
}

QStringList LogLines() {
    QString text = QString::fromUtf8(testsupport::ReadAll(DataFolder + QStringLiteral("Tunarium.log")));
    // The log ends every line with CRLF; the final one is chopped so the split gives no empty last
    // element.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    text.chop(2);
    return text.split(QStringLiteral("\r\n"));
}

QString StoredSetting(const QString& section, const QString& key) {
    // "<missing>" tells an absent key apart from an empty stored value.
    return settings::GetSetting(SettingsAppName, section, key, QStringLiteral("<missing>"));
}

QList<CutText> CutTexts(QWidget* window) {
    QList<CutText> cut;
    // Records only texts that need more than their room, with the widget's class and object name,
    // the text and both widths.
    const auto add = [&cut](QWidget* w, const QString& text, int needed, int room) {
        if (needed > room)
            cut.append({QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName(), text,
                        needed, room});
    };
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Wrapped and rich texts are skipped, because a single-line width says nothing about them.
        if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText) continue;
        const QFontMetrics metrics = label->fontMetrics();
        int indent = label->indent();
        // A negative indent on a framed label stands for half the width of "x", as QLabel itself
        // treats it.
        if (indent < 0 && label->frameWidth() > 0) indent = metrics.horizontalAdvance(QLatin1Char('x')) / 2;
        const int room = label->contentsRect().width() - 2 * label->margin() - std::max(indent, 0);
        add(label, label->text(), TextWidth(metrics, label->text()), room);
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty()) continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        int iconRoom = 0;
        if (qobject_cast<QCheckBox*>(button)) {
            contents = QStyle::SE_CheckBoxContents;
        } else if (qobject_cast<QRadioButton*>(button)) {
            contents = QStyle::SE_RadioButtonContents;
        } else if (auto* push = qobject_cast<QPushButton*>(button)) {
            // Default and auto-default buttons are measured with the style's room for the default
            // frame; an icon adds its width plus 4 pixels.
            if (push->autoDefault() || push->isDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
            if (!push->icon().isNull()) iconRoom = push->iconSize().width() + 4;
        } else {
            continue;  // tool buttons show pictures
        }
        // The style's contents rectangle gives the room, which leaves out check and radio
        // indicators.
        const QRect room = button->style()->subElementRect(contents, &option, button);
        add(button, button->text(), TextWidth(button->fontMetrics(), button->text()) + iconRoom, room.width());
    }
    for (QTreeView* view : window->findChildren<QTreeView*>()) {
        QHeaderView* header = view->header();
        if (header->isHidden()) continue;
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        const QFontMetrics metrics = header->fontMetrics();
        for (int section = 0; section < header->count(); ++section) {
            // Hidden and zero-width sections are skipped; the sorted section also needs room for
            // the sort mark and one more margin.
            if (header->isSectionHidden(section) || header->sectionSize(section) == 0) continue;
            const QString text = view->model()->headerData(section, Qt::Horizontal).toString();
            if (text.isEmpty()) continue;
            int needed = metrics.horizontalAdvance(text) + 2 * margin;
            if (header->isSortIndicatorShown() && header->sortIndicatorSection() == section)
                needed += header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + margin;
            add(header, text, needed, header->sectionSize(section));
        }
    }
    return cut;
}

}  // namespace mainwindow
