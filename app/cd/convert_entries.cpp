// The conversion entries of the main window: the six buttons of FrameConvert and the six items
// of the Convert menu open the conversion window for their kind; the two album items open the
// album tagging window in its conversion mode.

#include "app/cd/convert_window.h"
#include "app/tagedit/super_tagging.h"
#include "app/search/searches.h"
#include "app/window/base.h"

#include <QPushButton>


std::function<void(Base* owner)> Base::ShowSuperTagging;

void Base::Command_Convert_Click(qint16 Index) {
    if (Index < 0 || Index > 5) return;
    // Re-opening during a batch would change the kind and the controls under it.
    if (ConvertWindow && ConvertWindow->BatchRunning()) {
        ConvertWindow->raise();
        ConvertWindow->activateWindow();
        return;
    }
    if (!ConvertWindow) ConvertWindow = new frmConvert(this);
    ConvertWindow->Open(Index);
}

void Base::mnu_convert_track_Click(qint16 Index) { Command_Convert_Click(Index); }

namespace {
void AlbumConversion(Base* window, qint16 source) {
    AlbumConvertMode = true;
    AlbumConvertSource = source;
    if (Base::ShowSuperTagging)
        Base::ShowSuperTagging(window);
    else
        window->AlbumTagWindow()->ShowModal();
    SearchLevel1();
}
}  // namespace

void Base::mnu_convert_album_from_wav_Click() { AlbumConversion(this, 1); }

void Base::mnu_convert_album_from_wma_Click() { AlbumConversion(this, 2); }

void Base::ConnectConvertEntries() {
    for (int i = 0; i < 6; ++i) {
        const auto index = static_cast<qint16>(i);
        connect(Command_Convert[i], &QPushButton::clicked, this, [this, index] { Command_Convert_Click(index); });
    }
}
