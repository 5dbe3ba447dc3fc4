// Connects the Tracks > Relocate and Tracks > Rename menu items to their handlers.

#include "app/window/base.h"

#include <QAction>

namespace {

// Runs `handler` on `window` each time `item` is triggered; a null item is skipped, so a menu
// without that entry connects nothing.
void Connect(Base* window, QAction* item, void (Base::*handler)()) {
    if (!item) return;
    // With `window` as the context object, Qt drops the connection when the window is destroyed,
    // so the lambda never calls into a deleted window.
    QObject::connect(item, &QAction::triggered, window, [window, handler] { (window->*handler)(); });
}

}  // namespace

// Meant to be called once: each further call adds another connection, and each click would then
// run its handler again.
void Base::ConnectTracksMenus() {
    Connect(this, mnu_Library_Relocate_Track, &Base::mnu_Library_Relocate_Track_Click);
    Connect(this, mnu_Library_Relocate_Album, &Base::mnu_Library_Relocate_Album_Click);
    Connect(this, mnu_Library_Relocate_Selection, &Base::mnu_Library_Relocate_Selection_Click);
    Connect(this, mnu_Library_Relocate_All, &Base::mnu_Library_Relocate_All_Click);
    Connect(this, mnu_Library_Rename_Track, &Base::mnu_Library_Rename_Track_Click);
    Connect(this, mnu_Library_Rename_Album, &Base::mnu_Library_Rename_Album_Click);
    Connect(this, mnu_Library_Rename_Selection, &Base::mnu_Library_Rename_Selection_Click);
    Connect(this, mnu_Library_Rename_All, &Base::mnu_Library_Rename_All_Click);
}
