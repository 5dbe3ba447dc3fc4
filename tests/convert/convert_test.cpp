// The conversion window and the main window's conversion entries: the opening presets of the six
// kinds, the readiness rules and the remembered folders, the target names, and real conversions
// through the real converter control on real files (WAV and MP3, checked with ffprobe and
// TagLib), with the overwrite question, converter errors, Stop and the close rules.

#include "app/cd/convert_window.h"
#include "app/tagedit/super_tagging.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/search/searches.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "app/window/base.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/support/support.h"
#include "tests/window/fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using mainwindow::TestLibrary;

// The stream shape ffprobe reads: sample rate, channels, codec.
struct Shape {
    QString rate, channels, codec;
};
Shape Probe(const QString& path) {
    const auto r = testsupport::Run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                     QStringLiteral("stream=sample_rate,channels,codec_name"), QStringLiteral("-of"),
                                     QStringLiteral("default=noprint_wrappers=1"), path});
    Shape s;
    for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("sample_rate="))) s.rate = line.mid(12);
        if (line.startsWith(QLatin1String("channels="))) s.channels = line.mid(9);
        if (line.startsWith(QLatin1String("codec_name="))) s.codec = line.mid(11);
    }
    return s;
}

// True when ffmpeg decodes the whole file without an error.
bool Decodes(const QString& path) {
    const auto r = testsupport::Run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                               QStringLiteral("-i"), path, QStringLiteral("-f"),
                                                               QStringLiteral("null"), QStringLiteral("-")});
    return r.exitCode == 0 && r.err.isEmpty();
}

// Title, artist, album, year, track, genre and comment of an MP3's ID3v2 tag as TagLib reads it.
QStringList TagLibTexts(const QString& path) {
    TagLib::MPEG::File f(QFile::encodeName(path).constData());
    TagLib::ID3v2::Tag* t = f.ID3v2Tag();
    if (!t) return {};
    auto q = [](const TagLib::String& s) { return QString::fromStdWString(s.toWString()); };
    return {q(t->title()), q(t->artist()), q(t->album()), QString::number(t->year()), QString::number(t->track()),
            q(t->genre()), q(t->comment())};
}

class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainwindow::ResetProgram();
        automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
        dir = testsupport::NewScratchFolder(QStringLiteral("convert"));
    }
    void TearDown() override {
        Base::ShowSuperTagging = nullptr;
        window.reset();
    }

    // Starts the program with the sample library (five tagged tracks) or with none.
    void Start(bool withLibrary) {
        if (withLibrary) {
            library = mainwindow::MakeLibrary(mainwindow::SampleTracks());
            window = mainwindow::StartProgram(library.otl);
        } else {
            window = mainwindow::StartProgram();
        }
        ASSERT_TRUE(window);
        window->show();
        boxes.Clear();
    }
    frmConvert& Window() { return *window->ConvertWindow; }
    // Opens the window for a kind through its button.
    frmConvert& OpenKind(int kind) {
        window->Command_Convert[kind]->click();
        EXPECT_TRUE(window->ConvertWindow);
        return Window();
    }
    static int Checked(const std::array<QRadioButton*, 3>& options) {
        for (int i = 0; i < 3; ++i) {
            if (options[i]->isChecked()) return i;
        }
        return 3;
    }
    QString Path(const QString& name) const { return dir + QLatin1Char('/') + name; }
    // Chooses `folder` as the source folder through the folder dialog.
    void ChooseSourceFolder(frmConvert& w, const QString& folder) {
        boxes.Folder(folder);
        w.Option1[2]->click();
        w.cmdSource[1]->click();
    }
    int Rows() const { return window->MP3_List->Count(); }
    // Converts a new wave, "New Song.wav", into the quarantine folder, where it becomes a track
    // of the library; gives the new file's path.
    QString ConvertNewSongIntoTheLibrary(frmConvert& w) {
        EXPECT_TRUE(testsupport::MakeWav(Path(QStringLiteral("New Song.wav")), 0.3));
        boxes.File(Path(QStringLiteral("New Song.wav")));
        w.cmdSource[0]->click();
        w.cmdConvert->click();
        return QuarantineFolder + QStringLiteral("/New Song.mp3");
    }
    // Runs `action` whenever the window's progress bar first shows a value above 0 for a file.
    void OnProgress(std::function<void(int file)> action) {
        QObject::connect(Window().PrgCurrent, &QProgressBar::valueChanged, Window().PrgCurrent,
                         [this, action, shown = false](int value) mutable {
                             if (value > 0 && !shown) {
                                 shown = true;
                                 action(++filesSeen);
                             } else if (value == 0) {
                                 shown = false;
                             }
                         });
    }
    // The message boxes titled `title`.
    QVector<ui::script::Shown> Boxes(const QString& title) const {
        QVector<ui::script::Shown> found;
        for (const auto& s : boxes.History()) {
            if (s.title == title) found << s;
        }
        return found;
    }

    ui::script::Session boxes;
    std::unique_ptr<Base> window;
    TestLibrary library;
    QString dir;
    int filesSeen = 0;
};

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(ConvertTest, OpeningPresetsOfTheSixKindsWithAndWithoutALibrary) {
    struct Row {
        int kind;
        bool library;
        const char* caption;
        int source, target;
        bool option1Zero, option2Zero;  // Option1(0) and Option2(0) enabled
    };
    const Row rows[] = {
        {0, false, "Convert MP3 to WAV", 0, 1, true, false},  {0, true, "Convert MP3 to WAV", 0, 1, true, false},
        {1, false, "Convert WAV to MP3", 1, 1, false, false}, {1, true, "Convert WAV to MP3", 1, 0, false, true},
        {2, false, "Convert MP3 to WMA", 0, 1, true, false},  {2, true, "Convert MP3 to WMA", 0, 1, true, false},
        {3, false, "Convert WMA to MP3", 1, 1, false, false}, {3, true, "Convert WMA to MP3", 1, 0, false, true},
        {4, false, "Convert WAV to WMA", 1, 1, false, false}, {4, true, "Convert WAV to WMA", 1, 1, false, false},
        {5, false, "Convert WMA to WAV", 1, 1, false, false}, {5, true, "Convert WMA to WAV", 1, 1, false, false},
    };
    for (bool withLibrary : {false, true}) {
        Start(withLibrary);
        // Without a WMA codec the two conversions to WMA are hidden; open them from code.
        for (const Row& row : rows) {
            if (row.library != withLibrary) continue;
            for (int entry = 0; entry < 2; ++entry) {
                SCOPED_TRACE(QStringLiteral("kind %1, library %2, %3")
                                 .arg(row.kind)
                                 .arg(withLibrary)
                                 .arg(entry ? "menu" : "button")
                                 .toStdString());
                if (entry == 0) window->Command_Convert_Click(static_cast<qint16>(row.kind));
                else window->mnu_convert_track[row.kind]->trigger();
                frmConvert& w = Window();
                EXPECT_EQ(w.windowTitle(), QLatin1String(row.caption));
                EXPECT_EQ(w.Tag, QString::number(row.kind));
                EXPECT_TRUE(w.isVisible());
                EXPECT_EQ(Checked(w.Option1), row.source);
                EXPECT_EQ(Checked(w.Option2), row.target);
                EXPECT_EQ(w.SourceChoice, row.source);
                EXPECT_EQ(w.TargetChoice, row.target);
                EXPECT_EQ(w.Option1[0]->isEnabled(), row.option1Zero);
                EXPECT_EQ(w.Option2[0]->isEnabled(), row.option2Zero);
                // Nothing chosen: nothing to convert, but for a library selection (an opened
                // library selects its first row).
                const bool selection = !window->MP3_List->SelectedIndexes().isEmpty();
                EXPECT_EQ(w.cmdConvert->isEnabled(), row.source == 0 && selection);
                EXPECT_EQ(selection, withLibrary);
                EXPECT_TRUE(w.txtSource[0]->text().isEmpty());
                EXPECT_EQ(w.PrgCurrent->value(), 0);
                // The file box is usable for a file source; the folder box for none of the presets.
                EXPECT_EQ(w.cmdSource[0]->isEnabled(), row.source == 1);
                EXPECT_FALSE(w.cmdSource[1]->isEnabled());
                EXPECT_FALSE(w.cmdDest->isEnabled());
            }
        }
        EXPECT_EQ(boxes.Count(), 0);
        window.reset();
    }
    // The two conversions to WMA are hidden without a WMA codec; the others are there.
    Start(false);
    for (int i = 0; i < 6; ++i) {
        const bool toWma = i == 2 || i == 4;
        EXPECT_EQ(window->Command_Convert[i]->isHidden(), toWma) << i;
        EXPECT_EQ(window->mnu_convert_track[i]->isVisible(), !toWma) << i;
    }
}

TEST_F(ConvertTest, LibrarySelectionEnablesConvertForTheKindsThatReadMp3) {
    Start(true);
    for (int row : window->MP3_List->SelectedIndexes()) window->MP3_List->SetSelected(row, false);
    OpenKind(0);
    EXPECT_FALSE(Window().cmdConvert->isEnabled());
    window->MP3_List->SetSelected(2, true);
    OpenKind(0);
    EXPECT_TRUE(Window().cmdConvert->isEnabled());
    // The same window serves every opening.
    frmConvert* first = &Window();
    OpenKind(1);
    EXPECT_EQ(&Window(), first);
    EXPECT_FALSE(Window().cmdConvert->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Readiness and the remembered folders

TEST_F(ConvertTest, SourceFileAndFolderReadiness) {
    Start(false);
    frmConvert& w = OpenKind(1);
    // The folders default to the user's music folder.
    EXPECT_EQ(w.SourceFolder, GetSpecialFolder(13));
    EXPECT_EQ(w.txtDest->text(), GetSpecialFolder(13));

    QDir().mkpath(Path(QStringLiteral("in")));
    ASSERT_TRUE(testsupport::MakeWav(Path(QStringLiteral("in/Upper.WAV")), 0.2));
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("in/other.mp3")), "x"));

    struct FileCase {
        QString chosen;
        bool changes;  // the box takes the path
        bool ready;
    };
    const FileCase files[] = {
        {Path(QStringLiteral("in/Upper.WAV")), true, true},       // extension in another letter case
        {Path(QStringLiteral("in/other.mp3")), true, false},      // not the source type
        {Path(QStringLiteral("in/missing.wav")), false, false},   // no such file: nothing changes
        {QString(), false, false},                                // cancelled
    };
    QString shown;
    for (const FileCase& c : files) {
        SCOPED_TRACE(c.chosen.toStdString());
        const QString before = w.txtSource[0]->text();
        boxes.File(c.chosen);
        w.cmdSource[0]->click();
        const auto dialog = boxes.Last();
        EXPECT_EQ(dialog.kind, QStringLiteral("file"));
        EXPECT_EQ(dialog.title, QStringLiteral("Open WAV Audio Track"));
        EXPECT_EQ(dialog.filter, QStringLiteral("WAV Files (*.wav)") + QChar(0) + QStringLiteral("*.wav") + QChar(0));
        EXPECT_EQ(dialog.defaultExtension, QStringLiteral("wav"));
        EXPECT_EQ(w.txtSource[0]->text(), c.changes ? c.chosen : before);
        if (c.changes) {
            EXPECT_EQ(mainwindow::StoredSetting(QStringLiteral("Convert"), QStringLiteral("SourceFolder")),
                      Path(QStringLiteral("in/")));
            EXPECT_EQ(w.cmdConvert->isEnabled(), c.ready);
            // The next dialog starts in the folder of the chosen file.
            shown = Path(QStringLiteral("in/"));
        }
    }
    EXPECT_EQ(boxes.Last().folder, shown);
    // A chosen file that disappears no longer counts.
    boxes.File(Path(QStringLiteral("in/Upper.WAV")));
    w.cmdSource[0]->click();
    EXPECT_TRUE(w.cmdConvert->isEnabled());
    QFile::rename(Path(QStringLiteral("in/Upper.WAV")), Path(QStringLiteral("in/gone.wav")));
    w.Option1[1]->click();
    EXPECT_FALSE(w.cmdConvert->isEnabled());
    QFile::rename(Path(QStringLiteral("in/gone.wav")), Path(QStringLiteral("in/Upper.WAV")));

    // Folders: one without files of the type, one with; cancelled dialogs change nothing.
    QDir().mkpath(Path(QStringLiteral("empty")));
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("empty/a.mp3")), "x"));
    w.Option1[2]->click();
    const QString folderBefore = w.txtSource[1]->text();
    boxes.Folder(Path(QStringLiteral("empty")));
    w.cmdSource[1]->click();
    ASSERT_EQ(Boxes(QStringLiteral("File error")).size(), 1);
    EXPECT_EQ(Boxes(QStringLiteral("File error"))[0].text, QStringLiteral("There are no wav-tracks in this folder!"));
    EXPECT_EQ(Boxes(QStringLiteral("File error"))[0].buttons, ui::OKOnly);
    EXPECT_EQ(w.txtSource[1]->text(), folderBefore);
    boxes.Folder(QString());
    w.cmdSource[1]->click();
    EXPECT_EQ(w.txtSource[1]->text(), folderBefore);
    boxes.Folder(Path(QStringLiteral("in")));
    w.cmdSource[1]->click();
    EXPECT_EQ(w.txtSource[1]->text(), Path(QStringLiteral("in")));
    EXPECT_EQ(w.SourceFolder, Path(QStringLiteral("in")));
    EXPECT_EQ(mainwindow::StoredSetting(QStringLiteral("Convert"), QStringLiteral("SourceFolder")),
              Path(QStringLiteral("in")));
    EXPECT_TRUE(w.cmdConvert->isEnabled());

    // The chosen target folder: empty leaves Convert off; a chosen folder is remembered.
    w.txtDest->clear();
    w.Option2[2]->click();
    EXPECT_TRUE(w.cmdDest->isEnabled());
    EXPECT_FALSE(w.cmdConvert->isEnabled());
    boxes.Folder(QString());
    w.cmdDest->click();
    EXPECT_TRUE(w.txtDest->text().isEmpty());
    boxes.Folder(Path(QStringLiteral("out")));
    w.cmdDest->click();
    EXPECT_EQ(w.txtDest->text(), Path(QStringLiteral("out")));
    EXPECT_EQ(mainwindow::StoredSetting(QStringLiteral("Convert"), QStringLiteral("TargetFolder")),
              Path(QStringLiteral("out")));
    EXPECT_TRUE(w.cmdConvert->isEnabled());

    // Both settings are read again on activation.
    WriteSetting(QStringLiteral("Convert"), QStringLiteral("TargetFolder"), Path(QStringLiteral("elsewhere")));
    w.Form_Activate();
    EXPECT_EQ(w.TargetFolder, Path(QStringLiteral("elsewhere")));
    EXPECT_EQ(w.txtDest->text(), Path(QStringLiteral("elsewhere")));

    // A source folder that vanished: the box shows "/" and Convert keeps its state.
    QDir(Path(QStringLiteral("in"))).removeRecursively();
    w.Option1[2]->click();
    EXPECT_EQ(w.txtSource[1]->text(), QStringLiteral("/"));
    EXPECT_TRUE(w.cmdConvert->isEnabled());
    // ... and the batch over it has no sources and ends normally.
    w.cmdConvert_Click();
    EXPECT_TRUE(w.cmdConvert->isEnabled());
    EXPECT_TRUE(w.cmdClose->isEnabled());
    EXPECT_EQ(Boxes(QStringLiteral("Error")).size(), 0);
}

TEST_F(ConvertTest, TargetNames) {
    QuarantineFolder = QStringLiteral("/lib/music/Quarantaine");
    struct Row {
        int kind, choice;
        const char* source;
        const char* folder;
        const char* target;
    };
    const Row rows[] = {
        {1, 1, "/music/a b.WAV", "", "/music/a b.mp3"},
        {1, 0, "/music/a b.WAV", "", "/lib/music/Quarantaine/a b.mp3"},
        {0, 1, "/x/song.MP3", "", "/x/song.wav"},
        {0, 2, "/x/song.MP3", "/out", "/out/song.wav"},
        {0, 2, "/x/song.MP3", "/out/", "/out/song.wav"},
        {4, 2, "/x/a.b.c.wav", "/out", "/out/a.b.c.wma"},
        {5, 1, "/x/v1.2 mix.WMA", "", "/x/v1.2 mix.wav"},
        {3, 0, "/x/My.Song.wma", "", "/lib/music/Quarantaine/My.Song.mp3"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(frmConvert::TargetName(r.kind, r.choice, QString::fromUtf8(r.source), QString::fromUtf8(r.folder)),
                  QString::fromUtf8(r.target))
            << r.source;
    }
    QuarantineFolder.clear();
}

// ---------------------------------------------------------------------------------------------
// Real conversions

TEST_F(ConvertTest, SelectedLibraryMp3sToWavCarryTheirTags) {
    Start(true);
    for (int row : window->MP3_List->SelectedIndexes()) window->MP3_List->SetSelected(row, false);
    for (int row : {1, 3, 4}) window->MP3_List->SetSelected(row, true);
    frmConvert& w = OpenKind(0);
    ASSERT_TRUE(w.ConverterCreated()) << w.ConverterError().toStdString();
    ASSERT_TRUE(w.cmdConvert->isEnabled());
    bool lockedDuringBatch = false;
    // Runs inside the first file's wait.
    QTimer::singleShot(0, &w, [&] {
        lockedDuringBatch = !w.cmdConvert->isEnabled() && !w.cmdClose->isEnabled() && !w.frmSource->isEnabled() &&
                            !w.frmTarget->isEnabled() && w.cmdStop->isEnabled() &&
                            w.lblProgress->text().startsWith(QLatin1String("Converting "));
    });
    QuickTagSet = {};
    int lastSelected = -1;
    w.cmdConvert->click();
    EXPECT_TRUE(lockedDuringBatch);
    EXPECT_EQ(Boxes(QStringLiteral("Error")).size(), 0);
    const listview::ListView& list = *window->MP3_List;
    for (int row = 1; row <= list.Count(); ++row) {
        const QString source = list.SubItem(row, 8) + QLatin1Char('/') + list.SubItem(row, 9);
        const QString wav = frmConvert::TargetName(0, 1, source, QString());
        SCOPED_TRACE(wav.toStdString());
        if (!list.Selected(row)) {
            EXPECT_FALSE(QFileInfo::exists(wav));
            continue;
        }
        ASSERT_TRUE(QFileInfo::exists(wav));
        // The options' WAV settings by default: 44100 Hz, 16 bits, mono.
        const Shape s = Probe(wav);
        EXPECT_EQ(s.rate, QStringLiteral("44100"));
        EXPECT_EQ(s.channels, QStringLiteral("1"));
        EXPECT_EQ(s.codec, QStringLiteral("pcm_s16le"));
        EXPECT_TRUE(Decodes(wav));
        lastSelected = row;
    }
    // Each source's tag was read for its conversion: the last one's is in the quick tag set.
    ASSERT_GT(lastSelected, 0);
    EXPECT_EQ(QuickTagSet.Artist, list.Text(lastSelected));
    EXPECT_EQ(QuickTagSet.Title, list.SubItem(lastSelected, 3));
    EXPECT_EQ(QuickTagSet.Album, list.SubItem(lastSelected, 1));
    EXPECT_EQ(w.PrgCurrent->value(), 0);
    EXPECT_EQ(w.lblProgress->text(), QStringLiteral("Progress"));
    EXPECT_TRUE(w.cmdConvert->isEnabled());
    EXPECT_TRUE(w.cmdClose->isEnabled());
    EXPECT_TRUE(w.frmSource->isEnabled());
}

// A row that climbs out of its folder (a crafted record: the folder's sub-folder and "../") has
// no target made for it: the target lies outside the folder the row names, and that is said.
TEST_F(ConvertTest, ATargetOutsideTheRowsFolderIsNotMade) {
    Start(true);
    listview::ListView& list = *window->MP3_List;
    for (int row : list.SelectedIndexes()) list.SetSelected(row, false);
    const QString folder = list.SubItem(1, 8), name = list.SubItem(1, 9);
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    list.SetSubItem(1, 8, folder + QStringLiteral("/sub"));
    list.SetSubItem(1, 9, QStringLiteral("../") + name);
    list.SetSelected(1, true);
    frmConvert& w = OpenKind(0);
    ASSERT_TRUE(w.cmdConvert->isEnabled());
    w.cmdConvert->click();
    const QString wav = frmConvert::TargetName(0, 1, folder + QLatin1Char('/') + name, QString());
    EXPECT_FALSE(QFileInfo::exists(wav)) << wav.toStdString();
    ASSERT_EQ(Boxes(QStringLiteral("Convert failure")).size(), 1);
    EXPECT_TRUE(Boxes(QStringLiteral("Convert failure")).at(0).text.contains(QStringLiteral("does not lie inside")));
}

TEST_F(ConvertTest, TheSelectionIsTakenBeforeTheFirstConversion) {
    Start(true);
    listview::ListView& list = *window->MP3_List;
    for (int row : list.SelectedIndexes()) list.SetSelected(row, false);
    QStringList selected;
    for (int row : {2, 4, 5}) {
        list.SetSelected(row, true);
        selected << list.SubItem(row, 8) + QLatin1Char('/') + list.SubItem(row, 9);
    }
    frmConvert& w = OpenKind(0);
    // The main window stays usable: the last selected row goes while the first file converts.
    QTimer::singleShot(0, &w, [&] { list.Remove(5); });
    w.cmdConvert->click();
    EXPECT_EQ(list.Count(), 4);
    for (const QString& source : selected) EXPECT_TRUE(Decodes(frmConvert::TargetName(0, 1, source, QString())));
}

TEST_F(ConvertTest, WavToMp3IntoTheLibraryAndTheOverwriteQuestion) {
    Start(true);
    const QString wav = Path(QStringLiteral("New Song.WAV"));
    ASSERT_TRUE(testsupport::MakeWav(wav, 0.5));
    frmConvert& w = OpenKind(1);
    EXPECT_EQ(w.TargetChoice, 0);
    boxes.File(wav);
    w.cmdSource[0]->click();
    ASSERT_TRUE(w.cmdConvert->isEnabled());
    const int rows = Rows();
    w.cmdConvert->click();
    const QString target = QuarantineFolder + QStringLiteral("/New Song.mp3");
    ASSERT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(Boxes(QStringLiteral("Error")).size(), 0);
    // Added where it lies: a new row and record for the quarantine file.
    ASSERT_EQ(Rows(), rows + 1);
    bool found = false;
    for (int i = 1; i <= Rows(); ++i) {
        if (window->MP3_List->SubItem(i, 9) == QLatin1String("New Song.mp3")) {
            found = true;
            EXPECT_EQ(window->MP3_List->SubItem(i, 8), QuarantineFolder);
            EXPECT_EQ(window->MP3_List->Text(i), QStringLiteral("Tag_Artist"));
        }
    }
    EXPECT_TRUE(found);
    const QString records = QString::fromUtf8(testsupport::ReadAll(library.dir + QStringLiteral("/Trackfile001.tri")));
    EXPECT_TRUE(records.contains(QStringLiteral("New Song.mp3")));
    const Shape s = Probe(target);
    EXPECT_EQ(s.codec, QStringLiteral("mp3"));
    EXPECT_EQ(s.rate, QStringLiteral("44100"));
    EXPECT_EQ(s.channels, QStringLiteral("2"));
    EXPECT_TRUE(Decodes(target));
    EXPECT_EQ(TagLibTexts(target), (QStringList{QStringLiteral("Tag_Title"), QStringLiteral("Tag_Artist"),
                                                QStringLiteral("Tag_Album"), QStringLiteral("0"), QStringLiteral("0"),
                                                QStringLiteral("Tag_Genre"), QStringLiteral("Tag_Comment")}));

    // A target that exists and that no row names. No: the file stays byte for byte; Yes:
    // replaced and not added.
    const QString other = QuarantineFolder + QStringLiteral("/Old Song.mp3");
    ASSERT_TRUE(testsupport::WriteAll(other, "an older file"));
    ASSERT_TRUE(testsupport::MakeWav(Path(QStringLiteral("Old Song.WAV")), 0.5));
    boxes.File(Path(QStringLiteral("Old Song.WAV")));
    w.cmdSource[0]->click();
    boxes.Answer(ui::No);
    w.cmdConvert->click();
    const auto question = Boxes(QStringLiteral("Duplicate Filename"));
    ASSERT_EQ(question.size(), 1);
    EXPECT_EQ(question[0].text, QStringLiteral("Target file:\r\n") + other +
                                    QStringLiteral("\r\nallready exists!\r\nDo you want to overwrite this file?"));
    EXPECT_EQ(question[0].buttons, ui::YesNo);
    EXPECT_EQ(question[0].icon, ui::Exclamation);
    EXPECT_EQ(testsupport::ReadAll(other), QByteArray("an older file"));
    boxes.Answer(ui::Yes);
    w.cmdConvert->click();
    EXPECT_EQ(Boxes(QStringLiteral("Duplicate Filename")).size(), 2);
    EXPECT_TRUE(Decodes(other));
    EXPECT_EQ(Rows(), rows + 1);
    EXPECT_TRUE(boxes.AllUsed());
}

// A target that a row of the library names is that track's file: the conversion never writes
// over it, asks nothing, says the clash and goes on with the next source.
TEST_F(ConvertTest, ATargetThatARowNamesStaysAndTheClashIsSaid) {
    Start(true);
    const int rows = Rows();
    // The new song converted into the quarantine folder is a track of the library now.
    frmConvert& w = OpenKind(1);
    const QString added = ConvertNewSongIntoTheLibrary(w);
    ASSERT_EQ(Rows(), rows + 1);
    const QByteArray addedBytes = testsupport::ReadAll(added);
    // Beside a library track: a wave of its name, converted into its own folder.
    const QString track = library.paths.at(0);
    ASSERT_TRUE(track.endsWith(QLatin1String(".mp3")));
    const QString beside = track.chopped(4) + QStringLiteral(".wav");
    ASSERT_TRUE(testsupport::MakeWav(beside, 0.3));
    const QByteArray trackBytes = testsupport::ReadAll(track);

    const auto clashText = [](const QString& target) {
        return QStringLiteral("Target file:\r\n") + target +
               QStringLiteral("\r\nis a track of the Library and is not overwritten.");
    };
    struct Case {
        const char* what;
        QString source, target;
        int targetChoice;
        QByteArray bytes;
    };
    for (const Case& c : {Case{"into the quarantine folder", Path(QStringLiteral("New Song.wav")), added, 0, addedBytes},
                          Case{"into the source's folder", beside, track, 1, trackBytes}}) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        boxes.File(c.source);
        w.cmdSource[0]->click();
        w.Option2[c.targetChoice]->click();
        ASSERT_TRUE(w.cmdConvert->isEnabled());
        w.cmdConvert->click();
        const auto said = Boxes(QStringLiteral("Duplicate Filename"));
        ASSERT_EQ(said.size(), 1);
        EXPECT_EQ(said[0].text, clashText(c.target));
        EXPECT_EQ(said[0].buttons, ui::OKOnly);
        EXPECT_EQ(said[0].icon, ui::Exclamation);
        EXPECT_EQ(testsupport::ReadAll(c.target), c.bytes);
        EXPECT_EQ(Rows(), rows + 1);
        EXPECT_TRUE(boxes.AllUsed());
    }
}

// A row whose file is missing names the target: the new file is that row's, read into it, and no
// second row names the same file.
TEST_F(ConvertTest, ATargetThatARowNamesButThatIsMissingIsReadIntoThatRow) {
    Start(true);
    const int rows = Rows();
    frmConvert& w = OpenKind(1);
    const QString added = ConvertNewSongIntoTheLibrary(w);
    ASSERT_EQ(Rows(), rows + 1);
    // The rows that name the file (folder 8 and name 9 of a row's cells).
    const auto rowsNaming = [&](const QString& path) {
        QList<int> named;
        for (int r = 1; r <= Rows(); ++r)
            if (window->MP3_List->SubItem(r, 8) + QLatin1Char('/') + window->MP3_List->SubItem(r, 9) == path) named << r;
        return named;
    };
    const QList<int> row = rowsNaming(added);
    ASSERT_EQ(row.size(), 1);
    // The file goes while its row stays, and the row's time (cell 4) no longer fits the file
    // converted next.
    ASSERT_TRUE(QFile::remove(added));
    window->MP3_List->SetSubItem(row[0], 4, QStringLiteral("59:59"));

    ASSERT_EQ(ConvertNewSongIntoTheLibrary(w), added);
    EXPECT_TRUE(Decodes(added));
    EXPECT_EQ(Rows(), rows + 1);
    EXPECT_EQ(rowsNaming(added), row);
    EXPECT_NE(window->MP3_List->SubItem(row[0], 4), QStringLiteral("59:59"));
    EXPECT_TRUE(Boxes(QStringLiteral("Duplicate Filename")).isEmpty());
    EXPECT_TRUE(boxes.AllUsed());
}

TEST_F(ConvertTest, ErrorOnTheSecondOfThreeAndAFailureOntoAnExistingFile) {
    Start(false);
    QDir().mkpath(Path(QStringLiteral("in")));
    ASSERT_TRUE(testsupport::MakeWav(Path(QStringLiteral("in/a.wav")), 0.3));
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("in/b.wav")), QByteArray("RIFF not a wave at all", 22)));
    ASSERT_TRUE(testsupport::MakeWav(Path(QStringLiteral("in/c.wav")), 0.3));
    frmConvert& w = OpenKind(1);
    ChooseSourceFolder(w, Path(QStringLiteral("in")));
    ASSERT_TRUE(w.cmdConvert->isEnabled());
    w.cmdConvert->click();
    const auto errors = Boxes(QStringLiteral("Error"));
    // The control reports the unreadable source (it may raise more than one error for it).
    ASSERT_GE(errors.size(), 1);
    for (const auto& e : errors) {
        EXPECT_TRUE(e.text.startsWith(QLatin1String("Error Number: "))) << e.text.toStdString();
        EXPECT_TRUE(e.text.contains(QLatin1String("\n\r "))) << e.text.toStdString();
        EXPECT_EQ(e.buttons, ui::OKOnly);
    }
    EXPECT_TRUE(Decodes(Path(QStringLiteral("in/a.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("in/b.mp3"))));
    EXPECT_TRUE(Decodes(Path(QStringLiteral("in/c.mp3"))));
    EXPECT_EQ(w.PrgCurrent->value(), 0);
    EXPECT_EQ(w.lblProgress->text(), QStringLiteral("Progress"));

    // A failing conversion onto an existing file leaves that file as it was.
    boxes.Clear();
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("in/b.mp3")), "keep me"));
    boxes.File(Path(QStringLiteral("in/b.wav")));
    w.Option1[1]->click();
    w.cmdSource[0]->click();
    ASSERT_TRUE(w.cmdConvert->isEnabled());
    boxes.Answer(ui::Yes);
    w.cmdConvert->click();
    EXPECT_EQ(Boxes(QStringLiteral("Duplicate Filename")).size(), 1);
    EXPECT_GE(Boxes(QStringLiteral("Error")).size(), 1);
    EXPECT_EQ(testsupport::ReadAll(Path(QStringLiteral("in/b.mp3"))), QByteArray("keep me"));
}

TEST_F(ConvertTest, StopLeavesAnExistingTargetWholeAndOnlyTheWorkFileGoes) {
    Start(false);
    QDir().mkpath(Path(QStringLiteral("in")));
    ASSERT_TRUE(testsupport::MakeWav(Path(QStringLiteral("in/long.wav")), 30));
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("in/long.mp3")), "an older file"));
    frmConvert& w = OpenKind(1);
    ChooseSourceFolder(w, Path(QStringLiteral("in")));
    ASSERT_TRUE(w.cmdConvert->isEnabled());
    boxes.Answer(ui::Yes);  // overwrite long.mp3
    OnProgress([&](int) { w.cmdStop->click(); });
    w.cmdConvert->click();
    EXPECT_EQ(filesSeen, 1);
    EXPECT_EQ(Boxes(QStringLiteral("Error")).size(), 0);
    EXPECT_EQ(testsupport::ReadAll(Path(QStringLiteral("in/long.mp3"))), QByteArray("an older file"));
    EXPECT_EQ(QDir(Path(QStringLiteral("in"))).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("long.mp3"), QStringLiteral("long.wav")}));
}

TEST_F(ConvertTest, StopEndsTheRunningFileAndTheBatchGoesOn) {
    Start(false);
    QDir().mkpath(Path(QStringLiteral("in")));
    ASSERT_TRUE(testsupport::MakeWav(Path(QStringLiteral("in/long.wav")), 30));
    ASSERT_TRUE(testsupport::MakeWav(Path(QStringLiteral("in/short.wav")), 0.3));
    frmConvert& w = OpenKind(1);
    ChooseSourceFolder(w, Path(QStringLiteral("in")));
    ASSERT_TRUE(w.cmdConvert->isEnabled());
    QString titleDuringBatch;
    OnProgress([&](int file) {
        if (file != 1) return;
        // The close box is refused, Close is off, and re-opening only brings the window up.
        EXPECT_FALSE(w.close());
        EXPECT_FALSE(w.cmdClose->isEnabled());
        window->Command_Convert_Click(5);
        titleDuringBatch = w.windowTitle();
        EXPECT_EQ(w.Tag, QStringLiteral("1"));
        w.cmdStop->click();
    });
    w.cmdConvert->click();
    EXPECT_EQ(titleDuringBatch, QStringLiteral("Convert WAV to MP3"));
    EXPECT_EQ(filesSeen, 2);
    EXPECT_EQ(Boxes(QStringLiteral("Error")).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("in/long.mp3"))));
    EXPECT_TRUE(Decodes(Path(QStringLiteral("in/short.mp3"))));
    EXPECT_EQ(w.PrgCurrent->value(), 0);
    EXPECT_EQ(w.lblProgress->text(), QStringLiteral("Progress"));
    EXPECT_TRUE(w.cmdClose->isEnabled());

    // Stop outside a batch is harmless; the next conversion runs to its end.
    w.cmdStop->click();
    QFile::remove(Path(QStringLiteral("in/short.mp3")));
    QFile::remove(Path(QStringLiteral("in/long.wav")));
    w.cmdConvert->click();
    EXPECT_TRUE(Decodes(Path(QStringLiteral("in/short.mp3"))));

    // The close box is refused when idle too; Close unloads the window.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    QPointer<frmConvert> alive = &w;
    w.cmdClose->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
    EXPECT_FALSE(window->ConvertWindow);
    // The next opening loads a new window.
    OpenKind(1);
    EXPECT_TRUE(Window().isVisible());
}

// ---------------------------------------------------------------------------------------------
// The album entries

TEST_F(ConvertTest, AlbumEntriesSetTheModeShowTheAlbumWindowAndRefreshTheSearch) {
    Start(true);
    struct Seen {
        bool mode;
        qint16 source;
    };
    QVector<Seen> seen;
    Base::ShowSuperTagging = [&](Base* owner) {
        EXPECT_EQ(owner, window.get());
        seen << Seen{AlbumConvertMode, AlbumConvertSource};
        // The album window closes (OK or Cancel); the search list is stale until refreshed.
        window->ListSearchResult->clear();
    };
    AlbumConvertMode = false;
    AlbumConvertSource = 0;
    window->mnu_convert_album_from_wav->trigger();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].mode);
    EXPECT_EQ(seen[0].source, 1);
    EXPECT_GT(window->ListSearchResult->count(), 0);
    window->mnu_convert_album_from_wma->trigger();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[1].mode);
    EXPECT_EQ(seen[1].source, 2);
    EXPECT_GT(window->ListSearchResult->count(), 0);
    // The globals are left as they are.
    EXPECT_TRUE(AlbumConvertMode);
    EXPECT_EQ(AlbumConvertSource, 2);
}

TEST_F(ConvertTest, AnAlbumEntryOpensTheAlbumWindowInConvertMode) {
    Start(true);
    QString title;
    bool visible = false;
    QTimer::singleShot(0, [&] {
        SuperTagging* album = window->AlbumTagWindow();
        visible = album->isVisible();
        title = album->windowTitle();
        album->CommandCancel->click();
    });
    window->mnu_convert_album_from_wma->trigger();
    EXPECT_TRUE(visible);
    EXPECT_EQ(title, QStringLiteral("Album Converting & Tagging"));
    EXPECT_FALSE(window->AlbumTagWindow()->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Pictures of the window for each kind (and during a conversion) when a folder is named.

TEST_F(ConvertTest, Screenshots) {
    const QByteArray out = qgetenv("TUNARIUM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "TUNARIUM_SCREENSHOT_DIR not set";
    Start(true);
    window->MP3_List->SetSelected(1, true);
    for (int kind = 0; kind < 6; ++kind) {
        frmConvert& w = OpenKind(kind);
        QCoreApplication::processEvents();
        w.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/convert_kind%1.png").arg(kind));
    }
    const QString wav = Path(QStringLiteral("Screenshot Song.wav"));
    ASSERT_TRUE(testsupport::MakeWav(wav, 20));
    frmConvert& w = OpenKind(1);
    w.Option2[1]->click();
    boxes.File(wav);
    w.cmdSource[0]->click();
    OnProgress([&](int) {});
    QObject::connect(w.PrgCurrent, &QProgressBar::valueChanged, &w, [&](int value) {
        if (value >= 40 && !QFileInfo::exists(QString::fromLocal8Bit(out) + QStringLiteral("/convert_running.png"))) {
            w.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/convert_running.png"));
        }
    });
    w.cmdConvert->click();
    w.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/convert_after.png"));
}

}  // namespace
