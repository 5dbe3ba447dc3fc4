// Small steps the maintenance commands share: freeing a track's record slot (and taking it
// again), showing the selected row or clearing the panels, and moving the library list to its
// last row.

#include "app/window/base.h"

#include "app/maintenance/maint_texts.h"
#include "app/maintenance/tracks_files.h"

#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/tags/mpeg.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

bool Base::FreeTrackSlot(qint32 id) {
    if (id <= 0) return false;
    // The record writers try a busy file 5 times themselves, yielding between the tries.
    // The last slot is cut off the record file and ID_COUNT counts one slot fewer; any other is
    // emptied (inside a record batch with the batch's other changes) and listed as free.
    const bool last = id == IdCount;
    if (!(last ? txn::DeleteRecord(id) : txn::QueueRecord(id, QString()))) return false;
    GiveBackTrackId(id, last);
    return true;
}

bool Base::RetakeTrackSlot(qint32 id, const QString& text) {
    if (id <= 0) return false;
    if (id > IdCount) {
        // The last slot was cut off the record file: it comes back at the end, with ID_COUNT
        // covering it before its record is there.
        if (!CoverIdInIdCount(id)) return false;
        if (!txn::AppendRecord(id, text)) {
            WriteIdCount(IdCount);
            return false;
        }
        IdCount = id;
        return true;
    }
    if (!txn::ReplaceRecord(id, text)) return false;
    const qsizetype at = FreeIds.lastIndexOf(id);
    if (at >= 1 && at <= FreeIdCount) {
        FreeIds.remove(at);
        --FreeIdCount;
        WriteFreeIdFile(FreeIdFile, FreeIds, FreeIdCount);
    }
    return true;
}

void Base::ShowSelectedLibraryRow() { MP3_List_Click(); }

void Base::ShowCurrentRowAfterRemoval(int position) {
    const int n = MP3_List->Count();
    if (n > 0 && MP3_List->SelectedItem() == 0) MP3_List->SetSelectedItem(std::min(std::max(position, 1), n));
    if (MP3_List->SelectedItem() > 0) {
        MP3_List->EnsureVisible(MP3_List->SelectedItem());
        MP3_List_Click();
    } else {
        ClearTrackPanels();
    }
}

void Base::ClearTrackPanels() {
    MpegInfoPanel = BlankMpegInfoCaptions();
    ShowMpegInfoPanel();
    for (QLineEdit* e : {Tag1_Text_Artist, Tag1_Text_Album, Tag1_Text_Track, Tag1_Text_Year, Tag1_Text_Title,
                         Tag1_Text_Comment})
        e->setText(QString());
    Tag1_Combo_Genre->setCurrentIndex(-1);
    for (QLineEdit* e : {Tag2_Text_Artist, Tag2_Text_Album, Tag2_Text_Track, Tag2_Text_Year, Tag2_Text_Title,
                         Tag2_Text_Time, Tag2_Text_Genre, Tag2_Text_Comment})
        e->setText(QString());
    if (Tag2_Combo_VA->count() > 0) Tag2_Combo_VA->setCurrentIndex(0);
    Tag2_Combo_Genre->setCurrentIndex(-1);
    SelectedTrackPath.clear();
}

void Base::SendEndKeyToLibraryList() {
    MP3_List->setFocus();
    MP3_List->Model()->FlushPending();
    // Qt's tree view takes the key of a list without a current row to its first row, whatever
    // the key. A list that kept the focus while its first rows came in (a command over before it
    // ever let the message loop run, so that the list was never hidden and focused again) has
    // none: the last row is made current and selected as the key would, and the key then only
    // tells the list's own handlers.
    if (!MP3_List->currentIndex().isValid() && MP3_List->Count() > 0)
        MP3_List->selectionModel()->setCurrentIndex(MP3_List->Model()->index(MP3_List->Count() - 1, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QCoreApplication::sendEvent(MP3_List, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_End, Qt::NoModifier);
    QCoreApplication::sendEvent(MP3_List, &release);
}

QString UnfreedRecordsText(int n) {
    return QString::number(n) + QStringLiteral(" tracks could not be removed (their records could not be freed).");
}

QString UnreadableNamesText(int n, const QStringList& folders) {
    return NamedPathsText(QString::number(n) + QStringLiteral(" files with unreadable names were passed over in:"),
                          folders);
}

QString DiskWriteFailureText(const QString& reason) {
    return QStringLiteral("Not everything could be written to the disk:") + QStringLiteral("\n\r") + reason;
}

QString UnreadableTracksText(const QStringList& paths) {
    return NamedPathsText(QString::number(paths.size()) + QStringLiteral(" tracks could not be read:"), paths);
}

bool TrackCannotBeRead(const QString& path) {
    // Only a regular file itself is tried: a link, a missing file or anything else is passed
    // over here (the command's own steps deal with those).
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // Opened without waiting, so that a FIFO swapped in for the file holds nothing up.
    const int fd = fs::OpenRegularFileToRead(path);
    if (fd < 0) return true;
    // A failing disk under the file (EIO) lets it open but not be read: its first page, where
    // the tag begins, is read once here (the tag reader reads it again from the cache).
    char page[4096];
    const bool failed = fs::ReadAt(fd, page, sizeof page, 0) < 0;
    ::close(fd);
    return failed;
}

namespace {

void SayDiskWriteFailure(const QString& reason) {
    ui::MsgBox(DiskWriteFailureText(reason), ui::OKOnly | ui::Exclamation, QStringLiteral("Library file update failure"));
}

}  // namespace

TrackFileCommand::TrackFileCommand() : CommandTransaction(Records::Held, SayDiskWriteFailure) {}

void EndTrackFileCommand(TrackFileCommand& command) {
    QString reason;
    if (!command.End(&reason)) SayDiskWriteFailure(reason);
}
