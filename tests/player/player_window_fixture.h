#pragma once
// The main window the player tests drive: a fresh program with a library open, its timer
// stopped and random play off, entries added by path, and playback stopped after each test.

#include "tests/window/fixture.h"

#include "app/core/folders.h"
#include "app/player/player.h"
#include "platform/ui/ui.h"

#include <QCheckBox>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace playertest {

class PlayerWindowTest : public ::testing::Test {
protected:
    // A library of the first `count` sample tracks.
    static mainwindow::TestLibrary SampleLibrary(int count) {
        QVector<mainwindow::TrackSpec> tracks = mainwindow::SampleTracks();
        tracks.resize(count);
        return mainwindow::MakeLibrary(tracks);
    }
    // A fresh program state and a main window started on `otl`, the timer stopped and random
    // play off. What an earlier test's playback left is gone: the player's state and the work
    // files of the data folder (a program that ends removes them).
    void StartWindow(const QString& otl) {
        mainwindow::ResetProgram();
        ResetPlayerState();
        base = mainwindow::StartProgram(otl);
        ASSERT_TRUE(base);
        base->Main_Timer->stop();
        base->CheckRandom->setChecked(false);
        ASSERT_FALSE(DataFolder.isEmpty());
        for (const QString& name : Base::WorkFileNames()) QFile::remove(DataFolder + name);
    }
    // The player's state that a start leaves as the last process had it.
    static void ResetPlayerState() {
        IsPlaying = false;
        SkipRequested = false;
        HasSyncedLyrics = false;
        LyricIndex = 0;
        CoverCaption.clear();
    }
    void TearDown() override {
        if (base) base->Stop_Track_Click();
    }
    // Appends files as entries read from their tags and makes entry 1 current.
    void Entries(const QStringList& paths) {
        for (const QString& p : paths) base->Add_Entree_To_PlayList(p);
        PlayListIndex = 1;
    }

    ui::script::Session boxes;
    std::unique_ptr<Base> base;
};

}  // namespace playertest
