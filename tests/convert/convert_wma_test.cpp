// The WMA conversions of the conversion window over a converter double served under the
// converter's ProgID (the machine may have no WMA codec): the calls and their order, the WMA,
// MP3 and WAV settings taken from the options window, a WMA to MP3 conversion into the
// library, and a converter error onto an existing file, which the window leaves as it was.

#include "app/cd/convert_window.h"
#include "app/library/global.h"
#include "app/settings/options_data.h"
#include "app/window/base.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/support/support.h"
#include "tests/window/fixture.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ConvertWmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainwindow::ResetProgram();
        // Points the program at the folder holding the converter double, so conversions run
        // without a real WMA codec on the machine.
        automation::SetLibraryFolder(QStringLiteral(WAVOMAT_DOUBLE_DIR));
        dir = testsupport::NewScratchFolder(QStringLiteral("wma"));
        log = dir + QStringLiteral("/calls.log");
        mp3 = dir + QStringLiteral("/made.mp3");
        // The half-second MP3 exists before the program starts, and its path goes to the double
        // through WAVOMAT_DOUBLE_MP3 below.
        ASSERT_TRUE(testsupport::MakeMp3(mp3, 0.5));
        // Exported before StartProgram so the double sees both variables; the final 1 overwrites
        // any value an earlier test left.
        setenv("WAVOMAT_DOUBLE_LOG", log.toLocal8Bit().constData(), 1);
        setenv("WAVOMAT_DOUBLE_MP3", mp3.toLocal8Bit().constData(), 1);
        library = mainwindow::MakeLibrary(mainwindow::SampleTracks());
        window = mainwindow::StartProgram(library.otl);
        ASSERT_TRUE(window);
        window->show();
        // The codec lists of the options window, as the ripping control fills them.
        OptionsValues.cboCodecsWMA.items = {QStringLiteral("Windows Media Audio V2"),
                                            QStringLiteral("Windows Media Audio V1")};
        // Index 1 ("Windows Media Audio V1") is what the first row of
        // TheCallsOfEachKindWithTheOptionsSettings expects as WMA_Codec=1.
        OptionsValues.cboCodecsWMA.Select(1);
        OptionsValues.cboFormatWMA.items = {QStringLiteral("48 kbps"), QStringLiteral("32 kbps"),
                                            QStringLiteral("20 kbps")};
        // Index 2 ("20 kbps") shows up as WMA_Format=2 in the WMA row.
        OptionsValues.cboFormatWMA.Select(2);
        // Without this call the convert window would not see the codec and format choices just
        // made.
        OptionsValuesChanged();
        // Cleared after start-up so that History() counts only the dialogs the test itself causes.
        boxes.Clear();
    }
    void TearDown() override {
        // The window is destroyed first, while the double's variables are still set; after that
        // the environment is restored for the next test.
        window.reset();
        unsetenv("WAVOMAT_DOUBLE_LOG");
        unsetenv("WAVOMAT_DOUBLE_MP3");
    }

    // Opens kind `kind`, chooses `source` as the file and converts; returns the calls made.
    QStringList Convert(int kind, const QString& source, int target) {
        // Removing the log first means the returned list holds only this conversion's calls.
        QFile::remove(log);
        window->Command_Convert_Click(static_cast<qint16>(kind));
        frmConvert& w = *window->ConvertWindow;
        // If the converter could not be created, its error text is printed so the failure can be
        // read.
        EXPECT_TRUE(w.ConverterCreated()) << w.ConverterError().toStdString();
        // The scripted answer is queued before the source button opens its file dialog.
        boxes.File(source);
        w.cmdSource[0]->click();
        // Index 1 writes next to the source (see the first test's destinations); index 0 writes
        // into QuarantineFolder (see WmaToMp3IntoTheLibrary).
        w.Option2[target]->click();
        EXPECT_TRUE(w.cmdConvert->isEnabled());
        w.cmdConvert->click();
        QString text = QString::fromUtf8(testsupport::ReadAll(log));
        // The log ends in a newline; chopping it keeps split() from adding an empty last element.
        text.chop(1);
        return text.split(QLatin1Char('\n'));
    }
    QString Path(const QString& name) const { return dir + QLatin1Char('/') + name; }

    ui::script::Session boxes;
    std::unique_ptr<Base> window;
    mainwindow::TestLibrary library;
    QString dir, log, mp3;
};

// Every conversion starts with this prefix: Init, then the seven tag calls.
const QStringList kFixedTags = {
    QStringLiteral("Init"),
    QStringLiteral("Tag_Album=Tag_Album"),     QStringLiteral("Tag_Artist=Tag_Artist"),
    QStringLiteral("Tag_Comment=Tag_Comment"), QStringLiteral("Tag_Genre=Tag_Genre"),
    QStringLiteral("Tag_SongYear=Tag_Year"),   QStringLiteral("Tag_Title=Tag_Title"),
    QStringLiteral("Tag_TrackNumber=Tag_Track"),
};

TEST_F(ConvertWmaTest, TheCallsOfEachKindWithTheOptionsSettings) {
    ASSERT_TRUE(testsupport::MakeWav(Path(QStringLiteral("song.wav")), 0.2));
    // The upper-case ".WMA" checks that the destination keeps the base name "Song" and only swaps
    // the extension, giving Song.wav and Song.mp3.
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("Song.WMA")), "wma bytes"));
    struct Row {
        int kind;
        QString source;
        int target;
        QString destination;
        QStringList format;
    };
    const Row rows[] = {
        {4, Path(QStringLiteral("song.wav")), 1, Path(QStringLiteral("song.wma")),
         {QStringLiteral("ConvertTo=3"), QStringLiteral("WMA_Codec=1"), QStringLiteral("WMA_Format=2")}},
        {5, Path(QStringLiteral("Song.WMA")), 1, Path(QStringLiteral("Song.wav")),
         {QStringLiteral("ConvertTo=1"), QStringLiteral("WAV_SampleRate=44100"), QStringLiteral("WAV_BitsPerSample=16"),
          QStringLiteral("WAV_Cahnnels=1")}},
        {3, Path(QStringLiteral("Song.WMA")), 1, Path(QStringLiteral("Song.mp3")),
         {QStringLiteral("ConvertTo=2"), QStringLiteral("MP3_Bitrate=128"), QStringLiteral("MP3_MaxVBR=128"),
          QStringLiteral("MP3_VBR=True"), QStringLiteral("MP3_VBRQuality=0")}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        // Expected order is the prefix, then SourceFile, then the target's format settings, then
        // Destination, Convert and DeInit.
        const QStringList expected = kFixedTags + QStringList{QStringLiteral("SourceFile=") + r.source} + r.format +
                                     QStringList{QStringLiteral("Destination=") + r.destination,
                                                 QStringLiteral("Convert"), QStringLiteral("DeInit")};
        EXPECT_EQ(Convert(r.kind, r.source, r.target), expected);
        EXPECT_TRUE(QFileInfo::exists(r.destination));
        // The current-file progress bar goes back to 0 after each finished conversion.
        EXPECT_EQ(window->ConvertWindow->PrgCurrent->value(), 0);
    }
    EXPECT_TRUE(boxes.History().size() == 3);  // the three file dialogs
}

TEST_F(ConvertWmaTest, WmaToMp3IntoTheLibrary) {
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("Live Take.wma")), "wma bytes"));
    // The row count is taken before converting, so exactly one new row can be checked.
    const int rows = window->MP3_List->Count();
    Convert(3, Path(QStringLiteral("Live Take.wma")), 0);
    const QString target = QuarantineFolder + QStringLiteral("/Live Take.mp3");
    EXPECT_TRUE(QFileInfo::exists(target));
    ASSERT_EQ(window->MP3_List->Count(), rows + 1);
    // The new row's index equals the new count rows + 1; sub-items 8 and 9 are its folder and its
    // file name.
    EXPECT_EQ(window->MP3_List->SubItem(rows + 1, 8), QuarantineFolder);
    EXPECT_EQ(window->MP3_List->SubItem(rows + 1, 9), QStringLiteral("Live Take.mp3"));
}

TEST_F(ConvertWmaTest, AnErrorLeavesAnExistingTargetAndRemovesNothingElse) {
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("fail.wma")), "wma bytes"));
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("fail.wav")), "an older file"));
    // Answers the overwrite question that comes up because fail.wav already exists.
    boxes.Answer(ui::Yes);
    const QStringList calls = Convert(5, Path(QStringLiteral("fail.wma")), 1);
    // DeInit is still the last call when the conversion failed.
    EXPECT_EQ(calls.last(), QStringLiteral("DeInit"));
    bool errorShown = false;
    for (const auto& s : boxes.History()) {
        if (s.title == QLatin1String("Error")) {
            errorShown = true;
            EXPECT_EQ(s.text, QStringLiteral("Error Number: 7\n\r Can't open source file"));
        }
    }
    EXPECT_TRUE(errorShown);
    // The older file keeps its bytes after the failure.
    EXPECT_EQ(testsupport::ReadAll(Path(QStringLiteral("fail.wav"))), QByteArray("an older file"));
    // Without an existing target the part the converter wrote is removed.
    QFile::remove(Path(QStringLiteral("fail.wav")));
    // Nothing is overwritten this time, so the overwrite question does not come up.
    Convert(5, Path(QStringLiteral("fail.wma")), 1);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("fail.wav"))));
}

TEST_F(ConvertWmaTest, StopLeavesAnExistingTargetAsItWas) {
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("take.wma")), "wma bytes"));
    ASSERT_TRUE(testsupport::WriteAll(Path(QStringLiteral("take.wav")), "an older file"));
    // Stop before the converter's timer: the file the user agreed to overwrite stays whole (the
    // converter only drops its work file), without a message.
    boxes.Answer(ui::Yes);
    // A zero-delay shot runs at the first event-loop turn inside the conversion, so Stop is
    // pressed before the converter's own timer fires.
    QTimer::singleShot(0, [this] { window->ConvertWindow->cmdStop->click(); });
    QStringList calls = Convert(5, Path(QStringLiteral("take.wma")), 1);
    EXPECT_EQ(calls.mid(calls.size() - 3), (QStringList{QStringLiteral("Convert"), QStringLiteral("Cancel"),
                                                         QStringLiteral("DeInit")}));
    EXPECT_EQ(testsupport::ReadAll(Path(QStringLiteral("take.wav"))), QByteArray("an older file"));
    // Only two dialogs appear, which means no error or stop message was shown.
    EXPECT_EQ(boxes.History().size(), 2);  // the file dialog and the overwrite question
    // Close is enabled again once the conversion has been stopped.
    EXPECT_TRUE(window->ConvertWindow->cmdClose->isEnabled());
}

}  // namespace
