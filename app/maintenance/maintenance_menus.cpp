/*
 * Connects each library and track menu item to the Base handler of the same name, so that choosing
 * the item runs that command.
 */
#include "app/window/base.h"

#include <QAction>

// Each call adds one more connection per item, so calling it twice would run every handler twice
// per click.
void Base::ConnectMaintenanceMenus() {
    // The menu items may not all exist (a window built without them): each is connected only
    // when it is there.
    const auto hook = [this](QAction* action, void (Base::*handler)()) {
        // The handler's member pointer is captured by value and called on this; with this as the
        // context object, Qt drops the connection when the window is destroyed.
        if (action) connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    };
    // Each line pairs one action with the handler its triggered signal runs.
    hook(mnu_Library_Refresh, &Base::mnu_Library_Refresh_Click);
    hook(mnu_Library_Add_MP3, &Base::mnu_Library_Add_MP3_Click);
    hook(mnu_Library_Scan_Folder, &Base::mnu_Library_Scan_Folder_Click);
    hook(mnu_Library_Scan_Tree, &Base::mnu_Library_Scan_Tree_Click);
    hook(mnu_Library_Remove_MP3, &Base::mnu_Library_Remove_MP3_Click);
    hook(mnu_Library_Remove_Album, &Base::mnu_Library_Remove_Album_Click);
    hook(mnu_Library_Remove_Selection, &Base::mnu_Library_Remove_Selection_Click);
    hook(mnu_Tracks_Delete_Track, &Base::mnu_Tracks_Delete_Track_Click);
    hook(mnu_Tracks_Delete_Album, &Base::mnu_Tracks_Delete_Album_Click);
    hook(mnu_Tracks_Delete_Selection, &Base::mnu_Tracks_Delete_Selection_Click);
    hook(mnu_Library_Move, &Base::mnu_Library_Move_Click);
    hook(mnu_Tracks_Copy_Track, &Base::mnu_Tracks_Copy_Track_Click);
    hook(mnu_Tracks_Copy_Album, &Base::mnu_Tracks_Copy_Album_Click);
    hook(mnu_Tracks_Copy_Selection, &Base::mnu_Tracks_Copy_Selection_Click);
    hook(mnu_Library_Backup, &Base::mnu_Library_Backup_Click);
    hook(mnu_Library_Restore, &Base::mnu_Library_Restore_Click);
}
