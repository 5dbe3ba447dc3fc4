// The "Rip/Conversion Options" and "ID3 Tag v2.3 Options" pages: enabling rules, the WMA
// codec and format listing through the ripping control, "Set Defaults", OK storing the
// settings and bringing the ripper window up to date, and the tag switches.

#include "tests/options/options_fixture.h"

using testdoubles::Ripper;

// Clicking the VBR box switches its four controls on and off together, and clicking the
// rip-to-library box switches only the MP3 target's label, field and browse button. The library is
// opened before StartUp so that the box starts ticked and enabled, which leaves the MP3 folder
// disabled.
TEST_F(OptionsTest, VbrAndRipToLibraryBoxesSwitchTheirControls) {
    OpenLibrary();
    StartUp();
    OpenDialog([&](Options& d) {
        EXPECT_TRUE(d.chkVBRMP3->isChecked());
        EXPECT_TRUE(d.chkDestLibrary->isChecked());
        EXPECT_FALSE(d.txtDestMP3->isEnabled());

        // One click turns VBR off. The loop below then expects all four VBR controls to be
        // disabled at once, not just the quality combo.
        d.chkVBRMP3->click();
        // The static_casts give the braced list one element type. A range-for over a braced list
        // deduces std::initializer_list<T>, and that fails when the elements are pointers to
        // different widget classes.
        for (QWidget* w : {static_cast<QWidget*>(d.lblVBRQualityMP3), static_cast<QWidget*>(d.cboVBRQualityMP3),
                           static_cast<QWidget*>(d.lblMaxVBRBitrateMP3), static_cast<QWidget*>(d.cboMaxVBRBitrateMP3)}) {
            EXPECT_FALSE(w->isEnabled());
        }
        d.chkVBRMP3->click();
        EXPECT_TRUE(d.lblVBRQualityMP3->isEnabled());
        EXPECT_TRUE(d.cboMaxVBRBitrateMP3->isEnabled());

        // With the box cleared, the MP3 target is chosen by the user, so the label, the field and
        // the browse button all become usable.
        d.chkDestLibrary->click();
        EXPECT_TRUE(d.lblTargetMP3->isEnabled());
        EXPECT_TRUE(d.txtDestMP3->isEnabled());
        EXPECT_TRUE(d.cmdBrowseMP3->isEnabled());
        d.chkDestLibrary->click();
        EXPECT_FALSE(d.lblTargetMP3->isEnabled());
        EXPECT_FALSE(d.txtDestMP3->isEnabled());
        EXPECT_FALSE(d.cmdBrowseMP3->isEnabled());
        // The library box governs only the MP3 destination. The WAV and WMA folders and their
        // browse buttons stay enabled whichever state it is in.
        EXPECT_TRUE(d.txtDestWAV->isEnabled());
        EXPECT_TRUE(d.cmdBrowseWAV->isEnabled());
        EXPECT_TRUE(d.txtDestWMA->isEnabled());
        EXPECT_TRUE(d.cmdBrowseWMA->isEnabled());

        // The menu-state rule with no library open: cleared and disabled, MP3 folder usable.
        SetRipToLibraryBox(false);
        EXPECT_FALSE(d.chkDestLibrary->isChecked());
        EXPECT_FALSE(d.chkDestLibrary->isEnabled());
        EXPECT_TRUE(d.txtDestMP3->isEnabled());
        // Enabling the box again does not restore the earlier tick: it stays cleared until the
        // user ticks it.
        SetRipToLibraryBox(true);
        EXPECT_TRUE(d.chkDestLibrary->isEnabled());
        EXPECT_FALSE(d.chkDestLibrary->isChecked());
        d.CommandCancel->click();
    });
}

TEST_F(OptionsTest, BrowsedRipFoldersAreTakenAsReturnedAndOkStoresEveryRipSetting) {
    OpenLibrary();
    StartUp();
    // The session answers the folder pickers in the order they open. The four browse clicks below
    // take "/rips/mp3", then "" (the cancelled one), then "/rips/wav", then "/rips/wma".
    ui::script::Session boxes;
    boxes.Folder("/rips/mp3").Folder("").Folder("/rips/wav").Folder("/rips/wma");
    OpenDialog([&](Options& d) {
        d.cboConvertAs->setCurrentIndex(1);
        d.cboBitrateMP3->setCurrentIndex(13);
        // VBR starts ticked, so this single click is why MP3_VBR is expected as "False" below.
        d.chkVBRMP3->click();
        d.cboVBRQualityMP3->setCurrentIndex(5);
        d.cboMaxVBRBitrateMP3->setCurrentIndex(10);
        // Clearing rip-to-library while a library is open makes the MP3 folder usable for
        // browsing, and it is why MP3_Rip_To is stored as "False".
        d.chkDestLibrary->click();
        d.cmdBrowseMP3->click();
        EXPECT_EQ(d.txtDestMP3->text(), "/rips/mp3");  // no "/" added
        d.cmdBrowseMP3->click();                       // cancelled: unchanged
        EXPECT_EQ(d.txtDestMP3->text(), "/rips/mp3");
        d.cboBitrateWAV->setCurrentIndex(3);
        d.cboSamplesWAV->setCurrentIndex(0);
        d.cboChannelsWAV->setCurrentIndex(1);
        d.cmdBrowseWAV->click();
        d.cboCodecsWMA->setCurrentIndex(1);
        d.cboFormatWMA->setCurrentIndex(1);
        d.cmdBrowseWMA->click();
        // The typed text replaces the browsed "/rips/wav". OK stores whatever the field holds, so
        // WAV_Rip_To_Folder ends up as "/typed/wav folder".
        d.txtDestWAV->setText("/typed/wav folder");
        d.CommandOK->click();
    });
    const struct {
        const char* key;
        const char* value;
    } expected[] = {
        {"Rip_As", "1"},        {"MP3_Bitrate", "13"},   {"MP3_VBR", "False"},
        {"MP3_VBR_Quality", "5"}, {"MP3_Max_VBR", "10"},  {"MP3_Rip_To", "False"},
        {"MP3_Rip_To_Folder", "/rips/mp3"}, {"WAV_Bitrate", "3"}, {"WAV_Samples", "0"},
        {"WAV_Channels", "1"},  {"WAV_Rip_To_Folder", "/typed/wav folder"},
        {"WMA_Codecs", "1"},    {"WMA_Format", "1"},     {"WMA_Rip_To_Folder", "/rips/wma"},
    };
    // Stored returns "<missing>" for a key that OK never wrote. A wrong value therefore shows up
    // separately from an absent key.
    for (const auto& e : expected) EXPECT_EQ(Stored("RipData", e.key), e.value) << e.key;

    // What the ripper reads from the hidden dialog.
    const OptionsData& o = OptionsValues;
    // Besides the store, the hidden dialog's values keep the chosen entries' texts. For example,
    // WAV bitrate index 3 reads back as "8000" and samples index 0 as "8".
    EXPECT_EQ(o.cboBitrateWAV.Text(), "8000");
    EXPECT_EQ(o.cboSamplesWAV.Text(), "8");
    EXPECT_EQ(o.cboCodecsWMA.listIndex, 1);
    EXPECT_EQ(o.cboFormatWMA.Text(), "32 kbps, 22 kHz, mono CBR");
}

// The test runs twice, first without a library and then with one. Of the keys checked, only
// MP3_Rip_To is expected to differ: after Set Defaults it is "True" exactly when a library is
// open.
TEST_F(OptionsTest, SetDefaultsThenOkStoresTheRipDefaults) {
    struct Case {
        bool library;
        const char* ripTo;
    };
    for (const Case c : {Case{false, "False"}, Case{true, "True"}}) {
        // LibraryFile is cleared at the end of each pass, so the first pass runs with no library
        // and only the second opens one.
        if (c.library) OpenLibrary();
        // Non-default values are stored before StartUp, so that loading shows them and Set
        // Defaults has a visible change to make on each control.
        settings::SaveSetting("OrvoTunarium", "RipData", "Rip_As", "2");
        settings::SaveSetting("OrvoTunarium", "RipData", "MP3_Bitrate", "3");
        settings::SaveSetting("OrvoTunarium", "RipData", "MP3_VBR", "False");
        settings::SaveSetting("OrvoTunarium", "RipData", "MP3_VBR_Quality", "7");
        settings::SaveSetting("OrvoTunarium", "RipData", "MP3_Max_VBR", "2");
        settings::SaveSetting("OrvoTunarium", "RipData", "MP3_Rip_To", "False");
        settings::SaveSetting("OrvoTunarium", "RipData", "MP3_Rip_To_Folder", "/kept/mp3");
        settings::SaveSetting("OrvoTunarium", "RipData", "WAV_Bitrate", "2");
        settings::SaveSetting("OrvoTunarium", "RipData", "WAV_Samples", "0");
        settings::SaveSetting("OrvoTunarium", "RipData", "WAV_Channels", "0");
        settings::SaveSetting("OrvoTunarium", "RipData", "WMA_Codecs", "1");
        settings::SaveSetting("OrvoTunarium", "RipData", "WMA_Format", "1");
        StartUp();
        OpenDialog([&](Options& d) {
            // A stored Rip_As of "2" loads as WMA, and the stored codec and format indexes load
            // too. This confirms the starting state before the defaults replace it.
            EXPECT_EQ(d.cboConvertAs->currentText(), "WMA");
            EXPECT_EQ(d.cboCodecsWMA->currentIndex(), 1);
            EXPECT_EQ(d.cboFormatWMA->currentText(), "32 kbps, 22 kHz, mono CBR");
            d.cmdSetDefaults->click();
            EXPECT_EQ(d.cboConvertAs->currentText(), "MP3");
            EXPECT_EQ(d.cboBitrateMP3->currentText(), "128");
            EXPECT_TRUE(d.chkVBRMP3->isChecked());
            EXPECT_TRUE(d.cboVBRQualityMP3->isEnabled());
            EXPECT_EQ(d.cboVBRQualityMP3->currentText(), "Very High");
            EXPECT_EQ(d.cboMaxVBRBitrateMP3->currentText(), "128");
            // The default rip-to-library tick follows whether a library is open. The MP3 folder
            // and its browse button are enabled exactly when that box is not ticked.
            EXPECT_EQ(d.chkDestLibrary->isChecked(), c.library);
            EXPECT_EQ(d.txtDestMP3->isEnabled(), !c.library);
            EXPECT_EQ(d.cmdBrowseMP3->isEnabled(), !c.library);
            EXPECT_EQ(d.cboBitrateWAV->currentText(), "44100");
            EXPECT_EQ(d.cboSamplesWAV->currentText(), "16");
            EXPECT_EQ(d.cboChannelsWAV->currentText(), "Stereo");
            EXPECT_EQ(d.cboCodecsWMA->currentIndex(), 0);
            EXPECT_EQ(d.cboFormatWMA->currentText(), "128 kbps, 44 kHz, stereo CBR");
            // Set Defaults leaves the MP3 folder text alone, so OK writes "/kept/mp3" back
            // unchanged.
            EXPECT_EQ(d.txtDestMP3->text(), "/kept/mp3");
            // Nothing stored before OK.
            EXPECT_EQ(Stored("RipData", "Rip_As"), "2");
            // Only this click writes the default indexes. Before it, the store still held the
            // values saved at the start of the pass.
            d.CommandOK->click();
        });
        const struct {
            const char* key;
            const char* value;
        } expected[] = {
            {"Rip_As", "0"},      {"MP3_Bitrate", "8"},  {"MP3_VBR", "True"},     {"MP3_VBR_Quality", "0"},
            {"MP3_Max_VBR", "8"}, {"MP3_Rip_To", c.ripTo}, {"WAV_Bitrate", "0"},  {"WAV_Samples", "1"},
            {"WAV_Channels", "1"}, {"WMA_Codecs", "0"},  {"WMA_Format", "0"},     {"MP3_Rip_To_Folder", "/kept/mp3"},
        };
        for (const auto& e : expected) EXPECT_EQ(Stored("RipData", e.key), e.value) << e.key << " library " << c.library;
        // The library is dropped so that the next pass, or the end of the test, begins with no
        // library file set.
        LibraryFile.clear();
    }
}

TEST_F(OptionsTest, WmaListingThroughTheRippingControl) {
    StartUp();
    EXPECT_TRUE(WmaCodecsListed);
    // Every Init on the ripping control must be matched by a DeInit once the listing is done, so
    // the two counters stay equal.
    EXPECT_EQ(Ripper().initCalls, Ripper().deinitCalls);
    OpenDialog([&](Options& d) {
        EXPECT_TRUE(d.RipAsWMA->isVisibleTo(&d));
        EXPECT_EQ(d.cboCodecsWMA->count(), 2);
        EXPECT_EQ(d.cboCodecsWMA->itemText(0), "Windows Media Audio V2");
        EXPECT_EQ(d.cboFormatWMA->count(), 3);

        // Another codec relists the formats and chooses the first.
        Ripper().formatRequests.clear();
        // formatRequests was emptied just before this line. The single entry 1 then proves that
        // changing the codec asks for that codec's formats exactly once.
        d.cboCodecsWMA->setCurrentIndex(1);
        EXPECT_EQ(Ripper().formatRequests, QVector<int>({1}));
        EXPECT_EQ(d.cboFormatWMA->count(), 2);
        EXPECT_EQ(d.cboFormatWMA->currentIndex(), 0);
        EXPECT_EQ(Ripper().initCalls, Ripper().deinitCalls);

        // A control that lists no codec: True, empty lists, nothing chosen.
        Ripper().codecs.clear();
        // With an empty codec list the call still reports success, but the codec combo is left
        // with no items and no current entry.
        EXPECT_TRUE(d.GetWMACodecs());
        EXPECT_EQ(d.cboCodecsWMA->count(), 0);
        EXPECT_EQ(d.cboCodecsWMA->currentIndex(), -1);

        // A control that fails: False, no message, the list keeps what it held, no DeInit.
        ui::script::Session boxes;
        // Relisting with two codecs first gives the stored list a known size of 2, which the
        // failed call must then leave intact.
        Ripper().SetTwoCodecs();
        EXPECT_TRUE(d.GetWMACodecs());
        Ripper().failCodecList = true;
        // The DeInit count is captured before the failing call, so any DeInit that call made would
        // show up as a difference.
        const int deinits = Ripper().deinitCalls;
        EXPECT_FALSE(d.GetWMACodecs());
        EXPECT_EQ(Ripper().deinitCalls, deinits);
        EXPECT_EQ(OptionsValues.cboCodecsWMA.items.size(), 2);
        EXPECT_EQ(boxes.Count(), 0);
        d.CommandCancel->click();
    });
    EXPECT_FALSE(WmaCodecsListed);  // Cancel's refill could not list them
}

TEST_F(OptionsTest, WmaFrameHiddenWhenNoCodecCanBeListed) {
    struct Case {
        const char* name;
        bool drive;
        bool fails;
        bool shown;
    };
    const Case cases[] = {
        {"codecs listed", true, false, true},
        {"control fails", true, true, false},
        {"no CD drive", false, false, false},
    };
    for (const Case& c : cases) {
        // The dialog and its values are rebuilt the way SetUp does, so each case goes through
        // StartUp's codec listing with its own drive and failure settings.
        delete OptionsWindow();
        OptionsValues = OptionsData();
        FillSeparatorLists();
        OptionsWindow();
        Ripper().failInit = c.fails;
        CdDriveFound = c.drive;
        // The control's call count is taken before StartUp. With no CD drive, the codec list must
        // not be requested at all.
        const int codecCalls = Ripper().codecListCalls;
        StartUp();
        EXPECT_EQ(WmaCodecsListed, c.shown) << c.name;
        if (!c.drive) {
            EXPECT_EQ(Ripper().codecListCalls, codecCalls) << c.name;
        }
        OpenDialog([&](Options& d) {
            EXPECT_EQ(d.RipAsWMA->isVisibleTo(&d), c.shown) << c.name;
            EXPECT_TRUE(d.RipAsMP3->isVisibleTo(&d));
            d.CommandCancel->click();
        });
    }
    // Once hidden, the frame stays hidden for the run even when a later refill lists codecs.
    Ripper().failInit = false;
    CdDriveFound = true;
    // The last case hid the frame. Now that listing works, the refill sets WmaCodecsListed again,
    // yet the frame is expected to stay hidden.
    OpenDialog([&](Options& d) {
        EXPECT_TRUE(WmaCodecsListed);
        EXPECT_FALSE(d.RipAsWMA->isVisibleTo(&d));
        d.CommandCancel->click();
    });
}

TEST_F(OptionsTest, UnlistedWmaSettingsSurviveOk) {
    settings::SaveSetting("OrvoTunarium", "RipData", "WMA_Codecs", "1");
    settings::SaveSetting("OrvoTunarium", "RipData", "WMA_Format", "2");
    settings::SaveSetting("OrvoTunarium", "RipData", "WMA_Rip_To_Folder", "/my/wma");
    // Without a drive no codecs are listed. OK must then keep the stored WMA index, format and
    // folder rather than write anything taken from empty combos.
    CdDriveFound = false;
    StartUp();
    OpenDialog([](Options& d) {
        d.cboConvertAs->setCurrentIndex(1);
        d.CommandOK->click();
    });
    EXPECT_EQ(Stored("RipData", "Rip_As"), "1");
    EXPECT_EQ(Stored("RipData", "WMA_Codecs"), "1");
    EXPECT_EQ(Stored("RipData", "WMA_Format"), "2");
    EXPECT_EQ(Stored("RipData", "WMA_Rip_To_Folder"), "/my/wma");
}

TEST_F(OptionsTest, AcceptedRipSettingsUpdateAnOpenRipperWindow) {
    OpenLibrary();
    StartUp();
    QStringList captions, statuses;
    // Each callback collects every text sent to the ripper window, so the test can count the sends
    // as well as check their wording.
    SetRipperCommandRipCaption = [&](const QString& text) { captions << text; };
    SetRipperStatusText = [&](const QString& text) { statuses << text; };

    // Closed ripper window: nothing is sent.
    OpenDialog([](Options& d) {
        d.cmdSetDefaults->click();
        d.CommandOK->click();
    });
    EXPECT_TRUE(captions.isEmpty());
    EXPECT_TRUE(statuses.isEmpty());

    RipperWindowOpen = true;
    struct Case {
        int format;
        bool toLibrary;
        QString caption;
        QString status;
    };
    const Case cases[] = {
        {0, true, "Rip As MP3", "Tracks will be ripped as MP3 to the current Library"},
        {0, false, "Rip As MP3", "Target Folder: /out/mp3"},
        {1, false, "Rip As WAV", "Target Folder: /out/wav"},
        {2, false, "Rip As WMA", "Target Folder: /out/wma"},
    };
    for (const Case& c : cases) {
        captions.clear();
        statuses.clear();
        OpenDialog([&](Options& d) {
            d.cboConvertAs->setCurrentIndex(c.format);
            // The box is clicked only when its state differs from the case, because each click
            // toggles it.
            if (d.chkDestLibrary->isChecked() != c.toLibrary) d.chkDestLibrary->click();
            d.txtDestMP3->setText("/out/mp3");
            d.txtDestWAV->setText("/out/wav");
            d.txtDestWMA->setText("/out/wma");
            // Changing the controls sends nothing. Only OK sends, and then exactly one caption and
            // one status.
            EXPECT_TRUE(captions.isEmpty());  // only on OK
            d.CommandOK->click();
        });
        // The status names the current library only for MP3 ripped to the library. Otherwise it
        // gives the chosen format's own folder, for example "/out/wav" for format 1.
        EXPECT_EQ(captions, QStringList({c.caption})) << c.format;
        EXPECT_EQ(statuses, QStringList({c.status})) << c.format;
    }

    // The rip defaults name MP3 on the ripper's button at once.
    captions.clear();
    OpenDialog([&](Options& d) {
        // While the ripper window is open, Set Defaults sends "Rip As MP3" at once, before OK.
        // Cancel follows, and nothing else is expected.
        d.cmdSetDefaults->click();
        EXPECT_EQ(captions, QStringList({"Rip As MP3"}));
        d.CommandCancel->click();
    });
}

TEST_F(OptionsTest, TagSwitchesStandardBoxesFixedAndSetDefaultsStored) {
    // These values are stored before StartUp loads them. TAG_03 "False" shows Tracknumber cleared,
    // and TAG_11 "True" shows Discard other Pictures ticked.
    settings::SaveSetting("OrvoTunarium", "TagData", "TAG_03", "False");
    settings::SaveSetting("OrvoTunarium", "TagData", "TAG_09", "False");
    settings::SaveSetting("OrvoTunarium", "TagData", "TAG_11", "True");
    settings::SaveSetting("OrvoTunarium", "TagData", "TAG_12", "True");
    settings::SaveSetting("OrvoTunarium", "TagData", "TAG_13", "False");
    StartUp();
    const char* const captions[14] = {"Artist", "Title", "Album", "Tracknumber", "Year", "Genre", "'Various Artists' Flag",
                                      "Comment", "Cover Picture", "Number of Audio Frames", "Time",
                                      "Discard other Pictures", "Discard any tag that is not listed here", "Synced Lyrics"};
    OpenDialog([&](Options& d) {
        for (int i = 0; i < 14; ++i) EXPECT_EQ(d.Check1[i]->text(), captions[i]);
        // Boxes 0, 1, 2 and 5 are always ticked and disabled, so a click cannot clear them.
        for (int i : {0, 1, 2, 5}) {
            EXPECT_TRUE(d.Check1[i]->isChecked()) << i;
            EXPECT_FALSE(d.Check1[i]->isEnabled()) << i;
            d.Check1[i]->click();  // a disabled box does not change
            EXPECT_TRUE(d.Check1[i]->isChecked()) << i;
        }
        // The switches sit in different containers: three frames, and box 12 directly on the tag
        // page.
        EXPECT_EQ(d.Check1[0]->parentWidget(), d.FrameTags[0]);
        EXPECT_EQ(d.Check1[13]->parentWidget(), d.FrameTags[1]);
        EXPECT_EQ(d.Check1[10]->parentWidget(), d.FrameTags[2]);
        EXPECT_EQ(d.Check1[12]->parentWidget(), d.OptionTab[4]);
        EXPECT_FALSE(d.Check1[3]->isChecked());
        EXPECT_TRUE(d.Check1[11]->isChecked());

        // After this click every switch is ticked except 11 and 12. OK then copies that into
        // TagSelection and the store.
        d.Command1->click();
        for (int i = 0; i < 14; ++i) EXPECT_EQ(d.Check1[i]->isChecked(), i != 11 && i != 12) << i;
        d.CommandOK->click();
    });
    for (int i = 0; i < 14; ++i) EXPECT_EQ(TagSelection[i], i != 11 && i != 12) << i;
    for (int i : {3, 4, 6, 7, 8, 9, 10, 13}) {
        // The keys are zero-padded to two digits, so switch 3 is stored as "TAG_03".
        EXPECT_EQ(Stored("TagData", QString("TAG_%1").arg(i, 2, 10, QChar('0'))), "True") << i;
    }
    EXPECT_EQ(Stored("TagData", "TAG_11"), "False");
    EXPECT_EQ(Stored("TagData", "TAG_12"), "False");
    // TAG_05, the fixed Genre box, is expected to have no stored key even after OK.
    EXPECT_EQ(Stored("TagData", "TAG_05"), "<missing>");

    // A single switch cleared by the user is stored as cleared.
    OpenDialog([](Options& d) {
        // Box 7 was ticked by the previous defaults, so one click clears it, and OK stores
        // "False".
        d.Check1[7]->click();
        d.CommandOK->click();
    });
    EXPECT_FALSE(TagSelection[7]);
    EXPECT_EQ(Stored("TagData", "TAG_07"), "False");
}

TEST_F(OptionsTest, StartUpsRipSettingsCreateTheDialogToListTheCodecs) {
    // As at program start: no dialog yet, nobody has provided the listing.
    delete OptionsWindow();
    OptionsValues = OptionsData();
    FillSeparatorLists();
    // OptionsValues has no listing set at this point. The one codec-list call counted below is
    // expected to happen while ShowRipSettings runs, and afterwards the dialog exists with the
    // codecs listed.
    ASSERT_FALSE(OptionsValues.GetWMACodecs);
    const int calls = Ripper().codecListCalls;
    LoadRipSettings();
    ShowRipSettings();
    EXPECT_EQ(Ripper().codecListCalls, calls + 1);
    EXPECT_TRUE(WmaCodecsListed);
    // The new dialog holds the two scripted codecs, and its format combo shows the first codec's
    // default entry.
    EXPECT_EQ(OptionsWindow()->cboCodecsWMA->count(), 2);
    EXPECT_EQ(OptionsWindow()->cboFormatWMA->currentText(), "128 kbps, 44 kHz, stereo CBR");
}
