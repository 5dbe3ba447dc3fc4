// Library sort: orders the library list by folder and file name and rewrites the record files
// to match (record i = row i, IDs 1..N, no free IDs).

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/store/records.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProgressBar>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace {

constexpr QStringView kSavingTrack = u"Saving Track ";
// A sort that ends within a blink shows no progress box and locks nothing: it never yields, so
// no input can reach the window meanwhile, and the window is painted once, after it. A longer
// one shows the box from then on and paints it at the window's yield's rate.
constexpr qint64 kBlinkMs = Base::kBlinkMs;

}  // namespace

void Base::mnu_Library_Sort_Click() {
    if (MP3_List->Count() == 0) return;
    const int selected = MP3_List->SelectedItem();
    const QString remembered = selected > 0 ? MP3_List->SubItem(selected, FieldFilename) : QString();
    SortLibraryFile();
    // The row of the file that was selected before becomes the selected, visible row again
    // and the tag panels show it. With no row selected there is nothing to find.
    if (!remembered.isEmpty()) MP3Find(remembered, 1, 1, true);
}

// The library's new record file as the sort builds it from the rows (record i = row i).
struct Base::SortedLibrary {
    QByteArray data;
    bool built = false;   // every record could be made
    bool inOrder = true;  // every row had the ID of its place already
    // The rows' old IDs, to be put back should the files not be written: as numbers, and the
    // text of an "ID" field that is not "TRACK " and its number as it was.
    std::vector<qint32> oldIds;
    QHash<int, QString> oddIds;
    QList<QByteArray> refused;  // the records the load refused, renumbered after the rows
    // Why a file that took its new content could not be flushed to the disk ("" when all were).
    mutable QString flushError;

    // The progress box and the control lock, taken only once the sort has run for a blink.
    class Progress {
    public:
        // `started`: when the command began.
        Progress(Base* window, const QElapsedTimer& started) : window_(window), sinceStart_(started) {
            // The caption is set now (the box's followers see the sort begin); the box is
            // shown only by Show.
            window_->InitProgressBox();
            window_->Label17->SetCaption(QStringLiteral("Sorting Library File"));
        }
        ~Progress() { Close(); }
        // Lets the window paint the box and its bar at `value` through its one yield, once the
        // sort has run for a blink (the controls locked from then on).
        void Paint(int value) {
            if (!shown_) {
                if (sinceStart_.elapsed() < kBlinkMs) return;
                Show();
                window_->YieldToMessageLoop(value, true);
                return;
            }
            window_->YieldToMessageLoop(value);
        }
        // Locks the controls and shows the box now (before a step that waits in the message
        // loop).
        void Show() {
            if (shown_) return;
            shown_ = true;
            window_->DisableControls();
            // The box as ShowProgressOverList shows it, with the captions and the bar the sort
            // has set so far.
            window_->LibShield->raise();
            window_->LibShield->show();
            window_->ProgressBox->raise();
            window_->ProgressBox->show();
        }
        void Close() {
            if (shown_) {
                window_->HideProgressOverList();
                window_->EnableControls();
                shown_ = false;
            } else {
                window_->ProgressBar1->setValue(0);
            }
        }

    private:
        Base* window_;
        QElapsedTimer sinceStart_;
        bool shown_ = false;
    };
    Progress* progress = nullptr;
};

void Base::SortLibraryFile() {
    const int n = MP3_List->Count();
    if (n == 0) return;
    QElapsedTimer started;
    started.start();
    // By Folder and, within a folder, by File name, with rows equal in both in their earlier
    // order: what sorting by File name and then by Folder gives, reached with one sort. The list
    // keeps itself in Folder order afterwards.
    MP3_List->SortBy({FieldFolder, FieldFilename}, listview::SortAscending);

    // Record changes that a running command holds are written before the records are
    // renumbered. On its own the sort replaces at most three files (the free-ID file, the record
    // file, the library file), each flushed as it is replaced: its data, then its name, then
    // its folder once. Inside another command they are flushed when the sort's own transaction
    // ends (with that command's files so far), and a flush that failed before the sort is that
    // command's to report.
    txn::WriteRecordsNow();
    std::optional<CommandTransaction> command;
    if (CommandTransaction::Active()) command.emplace(CommandTransaction::Records::AtOnce);
    SortedLibrary sorted;
    SortedLibrary::Progress progress(this, started);
    ProgressBar1->setMaximum(n);
    sorted.progress = &progress;
    BuildSortedLibrary(sorted);
    const bool done = WriteSortedLibrary(sorted);
    ApplySortedLibrary(sorted, done);
    // The rows and the files (as the system holds them) agree either way; files that could not
    // be flushed to the disk may be lost by a power cut, and the sort is reported as failed.
    QString flushError = sorted.flushError;
    bool flushed = flushError.isEmpty();
    if (command) flushed = command->End(&flushError) && flushed;
    progress.Close();
    const QString later = QStringLiteral("\n\r") + QStringLiteral("please select the menufunction Libray => Sort later.");
    if (!done) {
        ui::MsgBox(QStringLiteral("Sorting ID numbers of current librarytracks failed, no changes are made,") + later,
                   ui::OKOnly | ui::Exclamation, QStringLiteral("ID Sort failure"));
    } else if (!flushed) {
        ui::MsgBox(QStringLiteral("Sorting ID numbers of current librarytracks failed, the library files could not be "
                                  "written to the disk: ") +
                       flushError + QStringLiteral(",") + later,
                   ui::OKOnly | ui::Exclamation, QStringLiteral("ID Sort failure"));
    }
}

void Base::BuildSortedLibrary(SortedLibrary& sorted) {
    const int n = MP3_List->Count();
    // The new record file, built in memory and put in place in one step.
    listview::ListModel* rows = MP3_List->Model();
    QByteArray& data = sorted.data;
    ReserveRecordBuffer(&data, static_cast<qsizetype>(QFileInfo(TrackRecordFile).size()) + n * 4);
    const QString from = QStringLiteral(" from ") + QString::number(n) + QStringLiteral(": ");
    // Each row's "ID" field gets its new ID while the row is at hand; the old ones are kept as
    // numbers (a text that is not "TRACK " and its number as it was) to be put back should the
    // files not be written.
    sorted.oldIds.reserve(static_cast<size_t>(n));
    bool built = true;
    // The item text is put together in one buffer that every row reuses.
    std::vector<char16_t> caption(kSavingTrack.utf16(), kSavingTrack.utf16() + kSavingTrack.size());
    char16_t idText[16] = u"TRACK ";
    constexpr int kIdPrefix = 6;
    for (int i = 1; i <= n && built; ++i) {
        // The record is built from the row's cells, with the new ID in place of the old, and the
        // row then gets the new ID.
        char digits[12];
        const char* const digitsEnd = std::to_chars(digits, digits + sizeof digits, i).ptr;
        std::copy(static_cast<const char*>(digits), digitsEnd, idText + kIdPrefix);
        const QStringView id(idText, kIdPrefix + (digitsEnd - digits));
        // The rows lie anywhere in memory after the sort: the one a few rows on is asked for now.
        if (i + 4 <= n) rows->PrefetchRow(i + 3);
        QStringView cells[kTrackRecordFields];
        for (int field = 0; field < kTrackRecordFields; ++field) cells[field] = rows->Cell(i - 1, field);
        const qint32 oldId = TrackIdFromText(cells[FieldId]);
        sorted.oldIds.push_back(oldId);
        if (oldId != i || cells[FieldId] != id) {
            sorted.inOrder = false;
            // The usual "TRACK n" is kept as its number n alone.
            char16_t oldText[16] = u"TRACK ";
            char oldDigits[12];
            const char* const oldEnd = std::to_chars(oldDigits, oldDigits + sizeof oldDigits, oldId).ptr;
            std::copy(static_cast<const char*>(oldDigits), oldEnd, oldText + kIdPrefix);
            if (cells[FieldId] != QStringView(oldText, kIdPrefix + (oldEnd - oldDigits)))
                sorted.oddIds.insert(i - 1, cells[FieldId].toString());
        }
        cells[FieldId] = id;
        built = AppendTrackRecordFromFields(i, cells, &data);
        rows->SetCellQuietly(i - 1, FieldId, id);
        // The item text follows every row. It and the bar are painted when the loop yields, so
        // the bar is set then (and at the last row).
        const QStringView fileName = rows->Cell(i - 1, FieldFilename);
        caption.resize(static_cast<size_t>(kSavingTrack.size() + (digitsEnd - digits) + from.size() + fileName.size()));
        char16_t* put = std::copy(static_cast<const char*>(digits), digitsEnd, caption.data() + kSavingTrack.size());
        put = std::copy(from.utf16(), from.utf16() + from.size(), put);
        std::copy(fileName.utf16(), fileName.utf16() + fileName.size(), put);
        Label18->SetCaptionCopy(QStringView(caption.data(), static_cast<qsizetype>(caption.size())));
        if (i == n) ProgressBar1->setValue(i);
        if ((i & 63) == 0) sorted.progress->Paint(i);
    }
    // Records the load showed as invalid and the user did not accept stay in the file, after
    // the rows, with the IDs that follow theirs.
    for (qsizetype k = 0; k < RefusedRecords.size() && built; ++k) {
        QStringList fields = QString::fromUtf8(RefusedRecords.at(k)).split(QLatin1Char('|'));
        const qint32 id = n + static_cast<qint32>(k) + 1;
        if (fields.size() > FieldId) fields[FieldId] = TrackIdText(id);
        sorted.refused.append(fields.join(QLatin1Char('|')).toUtf8());
        built = AppendTrackRecordBytes(id, QString::fromUtf8(sorted.refused.last()), &data);
    }
    sorted.built = built;

}

bool Base::WriteSortedLibrary(const SortedLibrary& sorted) {
    // The record store writes the new records and empties the free-ID file; a library whose
    // rows all have the IDs of their places already, whose files hold what the sort would
    // write, stays as it is. A sort that has run for a blink shows its box while the files are
    // written, and the window takes no input while the sort waits for another attempt.
    const int rows = static_cast<int>(sorted.oldIds.size());
    return sorted.built &&
           ReplaceTrackRecordsRenumbered(sorted.data, sorted.inOrder && sorted.refused.isEmpty(),
                                         [&](int attempt) {
                                             if (attempt == 1) {
                                                 sorted.progress->Paint(rows);
                                                 return;
                                             }
                                             sorted.progress->Show();
                                             QCoreApplication::processEvents();
                                         },
                                         &sorted.flushError);
}

void Base::ApplySortedLibrary(const SortedLibrary& sorted, bool done) {
    const int n = MP3_List->Count();
    listview::ListModel* rows = MP3_List->Model();
    // The rows keep their old IDs when the files stay as they were.
    if (!done) {
        for (size_t r = 0; r < sorted.oldIds.size(); ++r) {
            const auto odd = sorted.oddIds.constFind(static_cast<int>(r));
            rows->SetCellQuietly(static_cast<int>(r), FieldId, odd != sorted.oddIds.constEnd() ? odd.value() : TrackIdText(sorted.oldIds[r]));
        }
    }
    rows->AnnounceColumn(FieldId);
    if (done) {
        FreeIdCount = 0;
        FreeIds.fill(0, 1);
        const qint32 slotTotal = n + static_cast<qint32>(sorted.refused.size());
        IdCount = slotTotal;
        RefusedRecords = sorted.refused;
        // A count the library file could not take is a failure to write it to the disk.
        bool counted = WriteIdCount(slotTotal);
        // After a load that repaired the counts ALBUM_COUNT may differ from the rows.
        if (ini::Read(LibraryFile, kLibrarySection, QStringLiteral("ALBUM_COUNT"), QString(), kLibraryValueBuffer) !=
            QString::number(n))
            counted = ini::Write(LibraryFile, kLibrarySection, QStringLiteral("ALBUM_COUNT"), QString::number(n)) && counted;
        if (!counted && sorted.flushError.isEmpty()) sorted.flushError = QFileInfo(LibraryFile).fileName();
    }
}
