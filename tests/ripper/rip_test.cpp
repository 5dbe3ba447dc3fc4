// Ripping the checked rows of the ripper window on disc images: WAV rips into their folder (the
// disc track each row names, sample by sample), the replace question with both answers, a
// failing rip that keeps the old file, cancel after the current track, and no checked row.

#include "tests/ripper/window_fixture.h"

#include "tests/doubles/wma_writer_double.h"

#include "app/settings/naming.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace riptest;

namespace {

// Rips to WAV in a scratch folder under fixed options and puts back every shared setting a test
// changes. Rows are addressed by 1-based position.
class RipRun : public RipperWindow {
protected:
    void SetUp() override {
        RipperWindow::SetUp();
        // RipSettings and the three WAV combos are global. They are copied here and restored in
        // TearDown before the base fixture closes the windows.
        saved = RipSettings;
        savedWav = {OptionsValues.cboBitrateWAV, OptionsValues.cboSamplesWAV, OptionsValues.cboChannelsWAV};
        target = folder + QStringLiteral("/wav");
        QDir().mkpath(target);
        // All four scheme lists are reset, so Name(), which builds with file-name scheme 0,
        // predicts the name the window gives.
        for (qint16 list = 0; list < 4; ++list) SetDefaultSchemeList(list);
        // Rip_As 1 sends rips to WAV_Rip_To_Folder. 44100 Hz, 16 bits and Stereo (indices 0, 1, 1)
        // are the settings under which the tests compare each data chunk byte for byte with the
        // image's PCM.
        RipSettings.Rip_As = 1;
        RipSettings.WAV_Rip_To_Folder = target;
        OptionsValues.cboBitrateWAV.items = {"44100", "22050", "11025", "8000"};
        OptionsValues.cboBitrateWAV.listIndex = 0;
        OptionsValues.cboSamplesWAV.items = {"8", "16"};
        OptionsValues.cboSamplesWAV.listIndex = 1;
        OptionsValues.cboChannelsWAV.items = {"Mono", "Stereo"};
        OptionsValues.cboChannelsWAV.listIndex = 1;
    }
    void TearDown() override {
        RipSettings = saved;
        OptionsValues.cboBitrateWAV = savedWav[0];
        OptionsValues.cboSamplesWAV = savedWav[1];
        OptionsValues.cboChannelsWAV = savedWav[2];
        RipperWindow::TearDown();
    }
    // Opens the window on a disc image with every row checked.
    Jack* OpenOn(const testdoubles::AudioDiscImage& image) {
        Jack* j = Open();
        if (!j) return nullptr;
        Pick(j, IndexOf(image));
        return j;
    }
    static void Check(Jack* j, int position, bool on) {
        // Position p maps to top-level item p - 1, so Check(j, 2, false) unchecks the second row.
        j->List_CD_Tracks->topLevelItem(position - 1)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    static bool Checked(Jack* j, int position) {
        return j->List_CD_Tracks->topLevelItem(position - 1)->checkState(0) == Qt::Checked;
    }
    // The data chunk of a WAV file.
    static QByteArray WavData(const QString& path) {
        const QByteArray all = testsupport::ReadAll(path);
        // Skips the "data" marker and its 4-byte size, so at + 8 is the first sample. A file
        // without the marker gives an empty array.
        const int at = all.indexOf("data");
        return at < 0 ? QByteArray() : all.mid(at + 8);
    }
    // The name the file-name scheme gives row `p` of an artist album with the ".wav" end.
    static QString Name(Jack* j, int p) {
        const QTreeWidgetItem* r = j->List_CD_Tracks->topLevelItem(p - 1);
        const QString n = BuildTargetFileName(0, qint16(p), j->LabelArtist->text(), j->LabelAlbum->text(), r->text(2),
                                              j->LabelGenre->text(), j->LabelYear->text());
        // Swaps the last three characters for "wav", so "Band - Record - 02 - Song Two.mp3"
        // becomes "Band - Record - 02 - Song Two.wav".
        return n.left(n.size() - 3) + QStringLiteral("wav");
    }
    QStringList Written() const { return QDir(target).entryList(QDir::Files); }

    RipSettingsType saved;
    std::array<OptionsCombo, 3> savedWav;
    QString target;
};

TEST_F(RipRun, DataFirstDiscRipsTheTrackItsRowNames) {
    Jack* j = OpenOn(dataFirst);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(j->List_CD_Tracks->topLevelItemCount(), 2);
    // Two rows for a disc whose first track is data. With row 2 unchecked only row 1 is ripped,
    // and its audio must match pcm[1], not pcm[0].
    Check(j, 2, false);
    QStringList captions;
    QObject::connect(j, &QWidget::windowTitleChanged, j, [&](const QString& t) { captions << t; });
    j->CommandRip->click();
    // The file is numbered by row position, its audio is disc track 2.
    ASSERT_EQ(Written(), QStringList{Name(j, 1)}) << Written().join(',').toStdString();
    const QByteArray data = WavData(target + QLatin1Char('/') + Name(j, 1));
    ASSERT_EQ(data.size(), dataFirst.pcm[1].size());
    EXPECT_TRUE(data == dataFirst.pcm[1]);
    // A finished run unchecks the ripped row and returns the title, RipBusy and the controls to
    // their idle state.
    EXPECT_FALSE(Checked(j, 1));
    EXPECT_FALSE(Checked(j, 2));
    EXPECT_TRUE(captions.contains(QStringLiteral("Yarl The Ripper!!! - Ripping track 1")));
    EXPECT_EQ(j->windowTitle(), QStringLiteral("Yarl The Ripper!!!"));
    EXPECT_FALSE(j->RipBusy);
    EXPECT_TRUE(j->LabelArtist->isEnabled());
    EXPECT_FALSE(j->CommandCancel->isEnabled());
}

TEST_F(RipRun, NoCheckedRowWritesNothing) {
    Jack* j = OpenOn(good);
    ASSERT_NE(j, nullptr);
    // All three rows of the good disc are unchecked, so the click must return with nothing written
    // and the controls still usable.
    for (int p = 1; p <= 3; ++p) Check(j, p, false);
    j->CommandRip->click();
    EXPECT_TRUE(Written().isEmpty());
    EXPECT_TRUE(j->LabelArtist->isEnabled());
    EXPECT_FALSE(j->CommandCancel->isEnabled());
}

TEST_F(RipRun, ReplaceQuestionNoSkipsTheRowYesRipsAgain) {
    Jack* j = OpenOn(good);
    ASSERT_NE(j, nullptr);
    Check(j, 2, false);
    Check(j, 3, false);
    const QString file = target + QLatin1Char('/') + Name(j, 1);
    ASSERT_TRUE(testsupport::WriteAll(file, "old file"));
    // No to the replacement question keeps the old bytes, yet the row is still unchecked
    // afterwards.
    boxes->Answer(ui::No);
    j->CommandRip->click();
    const auto shown = boxes->Last();
    EXPECT_EQ(shown.title, QStringLiteral("Confirm replacement"));
    EXPECT_EQ(shown.text, file + QStringLiteral(" exists.\n\rDo you want to replace this file?"));
    EXPECT_EQ(testsupport::ReadAll(file), QByteArray("old file"));
    EXPECT_FALSE(Checked(j, 1));

    // On the second pass the row is checked again and Yes is scripted, so the rip overwrites the
    // file with disc track 1.
    Check(j, 1, true);
    boxes->Answer(ui::Yes);
    j->CommandRip->click();
    EXPECT_TRUE(WavData(file) == good.pcm[0]);
    EXPECT_FALSE(Checked(j, 1));
}

TEST_F(RipRun, FailingRipKeepsTheOldFileAndEndsTheRun) {
    const QString shortFolder = folder + QStringLiteral("/short");
    QDir().mkpath(shortFolder);
    const auto cut = testdoubles::ShortDisc(shortFolder);
    ASSERT_FALSE(cut.cue.isEmpty());
    // Only the short image is a drive now, so IndexOf finds it and the base fixture's discs are
    // out of this test.
    UseDiscs({cut.cue});
    Jack* j = OpenOn(cut);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(j->List_CD_Tracks->topLevelItemCount(), 2);
    const QString file = target + QLatin1Char('/') + Name(j, 1);
    ASSERT_TRUE(testsupport::WriteAll(file, "old file"));
    // Yes lets the rip start replacing the file, so the checks show that a failed write leaves the
    // old bytes in place.
    boxes->Answer(ui::Yes);
    j->CommandRip->click();
    // The error message, the old file as it was, nothing else written, the row still checked
    // and the run ended before row 2.
    const auto shown = boxes->Last();
    EXPECT_EQ(shown.icon, ui::Critical);
    EXPECT_TRUE(shown.text.endsWith(QStringLiteral(")")));
    EXPECT_EQ(testsupport::ReadAll(file), QByteArray("old file"));
    EXPECT_EQ(Written(), QStringList{Name(j, 1)});
    EXPECT_TRUE(Checked(j, 1));
    EXPECT_TRUE(Checked(j, 2));
    EXPECT_FALSE(j->RipBusy);
    EXPECT_EQ(j->windowTitle(), QStringLiteral("Yarl The Ripper!!!"));
}

TEST_F(RipRun, CancelFinishesTheCurrentTrackAndLeavesLaterRowsChecked) {
    Jack* j = OpenOn(good);
    ASSERT_NE(j, nullptr);
    // OK is scripted for the next message box, so the cancel path does not wait on one.
    boxes->Answer(ui::OK);
    // Cancel while the first track is being ripped.
    QObject::connect(j, &QWidget::windowTitleChanged, j, [j](const QString& t) {
        // The click is posted with a zero-delay timer, so it runs from the event loop during the
        // rip, not inside the title signal.
        if (t.endsWith(QStringLiteral("Ripping track 1"))) QTimer::singleShot(0, j, [j] { j->CommandCancel->click(); });
    });
    j->CommandRip->click();
    EXPECT_EQ(Written(), QStringList{Name(j, 1)});
    EXPECT_TRUE(WavData(target + QLatin1Char('/') + Name(j, 1)) == good.pcm[0]);
    EXPECT_FALSE(Checked(j, 1));
    EXPECT_TRUE(Checked(j, 2));
    EXPECT_TRUE(Checked(j, 3));
}

TEST_F(RipRun, WmaRipTakesTheOptionsAtRipTimeAndIsUntagged) {
    const QString wma = folder + QStringLiteral("/wma");
    QDir().mkpath(wma);
    // The WMA combos are copied so they can be restored after the click. The writer double records
    // in log the codec and format it receives.
    const OptionsCombo codecs = OptionsValues.cboCodecsWMA, formats = OptionsValues.cboFormatWMA;
    testdoubles::WmaWriterLog log;
    testdoubles::UseRawWmaWriter(log);
    RipSettings.Rip_As = 2;
    RipSettings.WMA_Rip_To_Folder = wma;
    Jack* j = OpenOn(good);
    ASSERT_NE(j, nullptr);
    Check(j, 1, false);
    Check(j, 3, false);
    // Chosen after the window opened: read when the rip starts.
    OptionsValues.cboCodecsWMA.listIndex = 1;
    OptionsValues.cboFormatWMA.listIndex = 2;
    j->CommandRip->click();
    // The factory is cleared right after the rip, so nothing later writes through the double.
    ripper::SetWmaWriterFactory({});
    OptionsValues.cboCodecsWMA = codecs;
    OptionsValues.cboFormatWMA = formats;

    QString name = Name(j, 2);
    // The name is the WAV name with its last three characters swapped for "wma".
    name = name.left(name.size() - 3) + QStringLiteral("wma");
    ASSERT_EQ(QDir(wma).entryList(QDir::Files), QStringList{name});
    EXPECT_EQ(log.codec, 1);
    EXPECT_EQ(log.format, 2);
    // The writer's bytes as they were: no tag was added.
    EXPECT_TRUE(testsupport::ReadAll(wma + QLatin1Char('/') + name) == good.pcm[1]);
    EXPECT_FALSE(Checked(j, 2));
}

}  // namespace
