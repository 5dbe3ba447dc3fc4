/*
 * Asks the open library's place for its foreign notes and, when there are any, shows them in a box
 * so the command stops.
 */
#include "app/library/txn/foreign_notes.h"

#include "app/library/txn/library_place.h"
#include "platform/fs/foreign_notes.h"
#include "platform/ui/ui.h"

namespace txn {

bool StopForForeignNotes(const QString& title, const QString& stopped) {
    const QString text = fs::ForeignNotesText(OpenLibraryPlace());
    // Empty text means no note blocks the command: no box, and false lets it proceed.
    if (text.isEmpty()) return false;
    ui::MsgBox(stopped + QStringLiteral("\n\r") + text, ui::OKOnly | ui::Exclamation, title);
    return true;
}

}  // namespace txn
