// The main timer and the menu state: one 200 ms tick drives the light colours, the title, the
// play time, the CD panel and the menu refresh.

#include "app/window/base.h"

#include "app/library/global.h"
#include "app/player/player.h"
#include "app/settings/options.h"
#include "app/settings/options_data.h"

#include <QAction>
#include <QFrame>

// Each tick advances a counter that wraps from 9 back to 0, cycles the light colours and scrolls
// the marquee text; it runs a pending menu refresh once and clears the flag, and it fires the
// play-time and CD-status updates on fixed ticks of that ten-step cycle. UpdateMenus enables the
// menu items from two facts: whether a library file is open and whether the play list has entries.
// PaintLightPanels colours four panels from LightColor.
void Base::Main_Timer_Timer() {
    tickCounter_ = static_cast<qint16>((tickCounter_ + 1) % 10);
    CycleLightColors();
    ScrollMarqueeText();
    if (MenuRefreshPending) {
        UpdateMenus();
        MenuRefreshPending = false;
    }
    // Ticks 0 and 5 are every fifth tick, so at 200 ms the play time updates once a second.
    if (tickCounter_ == 0 || tickCounter_ == 5) UpdatePlayTime();
    // Ticks 2 and 7 also repeat every fifth tick but never coincide with the play-time ticks, and
    // run only while the CD panel is active.
    if ((tickCounter_ == 2 || tickCounter_ == 7) && CdPanelActive) UpdateCDPlayerStatus();
}

void Base::UpdateMenus() {
    const bool library = !LibraryFile.isEmpty();
    const bool entries = PlayListCount != 0;
    mnu_Library_New->setEnabled(true);
    mnu_Library_Open->setEnabled(true);
    mnu_Library_Delete->setEnabled(true);
    mnu_Library_Move->setEnabled(library);
    mnu_Library_Refresh->setEnabled(library);
    mnu_Library_Sort->setEnabled(library);
    mnu_Library_Backup->setEnabled(library);
    // Restore also needs a known backup folder, which is empty until one is set.
    mnu_Library_Restore->setEnabled(library && !BackupFolder.isEmpty());
    mnu_Library_Print->setEnabled(library);
    mnu_Library_Exit->setEnabled(true);
    mnu_Library_Add->setEnabled(library);
    mnu_Library_Remove->setEnabled(library);
    mnu_Tracks_Copy->setEnabled(library);
    mnu_Tracks_Delete->setEnabled(library);
    mnu_Library_Relocate->setEnabled(library);
    mnu_Library_Rename->setEnabled(library);
    mnu_Extra_Search->setEnabled(library);
    mnu_PlayList_Open->setEnabled(true);
    mnu_PlayList_Save->setEnabled(entries);
    mnu_PlayList_Save_As->setEnabled(entries);
    mnu_PlayList_Export->setEnabled(entries);
    mnu_play->setEnabled(library);
    mnu_add->setEnabled(library);
    mnu_Track_Delete->setEnabled(entries);
    mnu_PlayList_Clear->setEnabled(entries);
    // This only ever enables the CD player item, when ripping is enabled; otherwise it is left as
    // it was.
    if (mnu_Extra_Rip->isEnabled()) mnu_Extra_CD_Player->setEnabled(true);
    SetRipToLibraryBox(library);
    mnu_Extra_Filename_Tag->setEnabled(true);
    mnu_Extra_Options->setEnabled(true);
}

void Base::PaintLightPanels() {
    const QColor color(LightColor[0], LightColor[1], LightColor[2]);
    // Panels 0 and 1 get the colour and panels 2 and 3 its per-channel complement, e.g. (255, 0,
    // 0) gives (0, 255, 255).
    const QColor complement(255 - LightColor[0], 255 - LightColor[1], 255 - LightColor[2]);
    for (int i = 0; i < 4; ++i) {
        QPalette palette = Picture2[i]->palette();
        palette.setColor(QPalette::Window, i < 2 ? color : complement);
        Picture2[i]->setPalette(palette);
    }
}

void Base::mnu_Extra_Options_Click() { ShowOptionsDialog(this); }
