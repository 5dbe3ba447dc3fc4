// The options window's "Rip/Conversion Options" page: the formats, their settings and the
// folders of rips and conversions.

#include "app/settings/options.h"
#include "app/settings/options_internal.h"

#include "app/library/global.h"
#include "app/settings/naming.h"
#include "app/core/services.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "app/tags/tables.h"
#include "platform/fs/fs.h"
#include "platform/ripper/ripper.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>

using namespace optionswindow;

// =============================================================================================
// "Rip/Conversion Options"

bool Options::GetWMACodecs() {
    // Refills cboCodecsWMA from cTrackmill1. It returns false when cTrackmill1 is null or a call
    // throws. On success the list is replaced, the first codec is selected and its formats are
    // loaded.
    if (!cTrackmill1) return false;
    OptionsCombo& codecs = OptionsValues.cboCodecsWMA;
    try {
        cTrackmill1->InitRipper(QString());
        const QStringList names = cTrackmill1->WmaCodecList();
        codecs.items.clear();
        codecs.listIndex = -1;
        for (const QString& name : names) {
            // Pending events are handled between names while the list fills.
            QCoreApplication::processEvents();
            codecs.items.append(name);
        }
        cTrackmill1->DeInitRipper();
    } catch (...) {
        // The control is missing or cannot list its codecs: the list keeps what it holds.
        OptionsValuesChanged();
        return false;
    }
    // An empty codec list leaves listIndex at -1 and does not touch the format list.
    if (!codecs.items.isEmpty()) {
        codecs.listIndex = 0;
        GetWMAFormats();
    }
    OptionsValuesChanged();
    return true;
}

// Clears the formats and asks for those of the codec at cboCodecsWMA.listIndex. With no
// cTrackmill1 it returns with the list empty and without calling OptionsValuesChanged.
void Options::GetWMAFormats() {
    OptionsCombo& formats = OptionsValues.cboFormatWMA;
    formats.items.clear();
    formats.listIndex = -1;
    if (!cTrackmill1) return;
    try {
        cTrackmill1->InitRipper(QString());
        formats.items = cTrackmill1->WmaFormatList(OptionsValues.cboCodecsWMA.listIndex);
        cTrackmill1->DeInitRipper();
    } catch (...) {
        // A control that fails here leaves the format list empty.
        formats.items.clear();
        // After a failure, DeInitRipper is still tried, and any exception it throws is ignored.
        try {
            cTrackmill1->DeInitRipper();
        } catch (...) {
        }
    }
    // The first format is selected only when there is one; otherwise listIndex stays at -1.
    if (!formats.items.isEmpty()) formats.listIndex = 0;
    OptionsValuesChanged();
}

void Options::chkVBRMP3_Click() {
    OptionsData& o = OptionsValues;
    o.chkVBRMP3.checked = chkVBRMP3->isChecked();
    // The VBR quality and maximum combos are enabled only while VBR is ticked.
    o.cboVBRQualityMP3.enabled = o.cboMaxVBRBitrateMP3.enabled = o.chkVBRMP3.checked;
    OptionsValuesChanged();
}

void Options::chkDestLibrary_Click() {
    OptionsData& o = OptionsValues;
    o.chkDestLibrary.checked = chkDestLibrary->isChecked();
    // The MP3 folder edit and its Browse button are enabled only when the rip does not go into the
    // library.
    o.txtDestMP3.enabled = o.cmdBrowseMP3Enabled = !o.chkDestLibrary.checked;
    OptionsValuesChanged();
}

void Options::cmdBrowseMP3_Click() {
    // An empty path from BrowseForFolder leaves the folder unchanged. The same holds for the WAV
    // and WMA buttons below.
    const QString path = BrowseForFolder();
    if (path.isEmpty()) return;
    OptionsValues.txtDestMP3.text = path;
    OptionsValuesChanged();
}

void Options::cmdBrowseWAV_Click() {
    const QString path = BrowseForFolder();
    if (path.isEmpty()) return;
    OptionsValues.txtDestWAV.text = path;
    OptionsValuesChanged();
}

void Options::cmdBrowseWMA_Click() {
    const QString path = BrowseForFolder();
    if (path.isEmpty()) return;
    OptionsValues.txtDestWMA.text = path;
    OptionsValuesChanged();
}

// The codec's index is stored before GetWMAFormats reads it to fetch the formats.
void Options::cboCodecsWMA_Click() {
    OptionsValues.cboCodecsWMA.listIndex = cboCodecsWMA->currentIndex();
    GetWMAFormats();
    OptionsValuesChanged();
}

void Options::cmdSetDefaults_Click() {
    OptionsData& o = OptionsValues;
    o.cboConvertAs.Select(0);
    if (RipperWindowOpen && SetRipperCommandRipCaption) SetRipperCommandRipCaption(QStringLiteral("Rip As MP3"));
    o.cboBitrateMP3.Select(8);
    o.chkVBRMP3.checked = true;
    o.cboVBRQualityMP3.enabled = o.cboMaxVBRBitrateMP3.enabled = true;
    o.cboVBRQualityMP3.Select(0);
    o.cboMaxVBRBitrateMP3.Select(8);
    // Ripping into the library needs an open library.
    o.chkDestLibrary.checked = !LibraryFile.isEmpty();
    o.txtDestMP3.enabled = o.cmdBrowseMP3Enabled = !o.chkDestLibrary.checked;
    o.cboBitrateWAV.Select(0);
    o.cboSamplesWAV.Select(1);
    o.cboChannelsWAV.Select(1);
    // The formats are reloaded only when selecting codec 0 reports true.
    if (o.cboCodecsWMA.Select(0)) GetWMAFormats();
    o.cboFormatWMA.Select(0);
    OptionsValuesChanged();
}

// Copies the page's values into RipSettings. Each IndexOr call is given the stored setting as its
// other value.
void Options::AcceptRipOptions() {
    const OptionsData& o = OptionsValues;
    RipSettingsType& r = RipSettings;
    r.Rip_As = IndexOr(o.cboConvertAs, r.Rip_As);
    r.MP3_Bitrate = IndexOr(o.cboBitrateMP3, r.MP3_Bitrate);
    r.MP3_VBR = o.chkVBRMP3.checked;
    r.MP3_VBR_Quality = IndexOr(o.cboVBRQualityMP3, r.MP3_VBR_Quality);
    r.MP3_Max_VBR = IndexOr(o.cboMaxVBRBitrateMP3, r.MP3_Max_VBR);
    r.MP3_Rip_To = o.chkDestLibrary.checked;
    r.MP3_Rip_To_Folder = o.txtDestMP3.text;
    r.WAV_Bitrate = IndexOr(o.cboBitrateWAV, r.WAV_Bitrate);
    r.WAV_Samples = IndexOr(o.cboSamplesWAV, r.WAV_Samples);
    r.WAV_Channels = IndexOr(o.cboChannelsWAV, r.WAV_Channels);
    r.WAV_Rip_To_Folder = o.txtDestWAV.text;
    // The WMA controls only hold the settings when the codecs could be listed; otherwise they
    // were never filled and the stored WMA settings stay as they are.
    if (WmaCodecsListed) {
        r.WMA_Codecs = IndexOr(o.cboCodecsWMA, r.WMA_Codecs);
        r.WMA_Format = IndexOr(o.cboFormatWMA, r.WMA_Format);
        r.WMA_Rip_To_Folder = o.txtDestWMA.text;
    }

    // With the ripper window closed, only RipSettings changes. Otherwise its rip caption and
    // status line follow the new choice.
    if (!RipperWindowOpen) return;
    if (SetRipperCommandRipCaption) SetRipperCommandRipCaption(QStringLiteral("Rip As ") + o.cboConvertAs.Text());
    QString status;
    // Rip_As 0 is MP3, 1 is WAV and 2 is WMA. Any other value returns without setting a status.
    switch (r.Rip_As) {
        case 0:
            status = r.MP3_Rip_To ? QStringLiteral("Tracks will be ripped as MP3 to the current Library")
                                  : QStringLiteral("Target Folder: ") + o.txtDestMP3.text;
            break;
        case 1: status = QStringLiteral("Target Folder: ") + o.txtDestWAV.text; break;
        case 2: status = QStringLiteral("Target Folder: ") + o.txtDestWMA.text; break;
        default: return;
    }
    if (SetRipperStatusText) SetRipperStatusText(status);
}
