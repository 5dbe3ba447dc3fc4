// Library > Sort on a real offscreen main window: the row order, the rewritten record files,
// the selected row found again, and a sort whose writes fail.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/library/frozen_folder.h"
#include "tests/support/library_support.h"
#include "tests/support/support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QFile>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using librarytest::FreeIdBytes;
using librarytest::RecordBytes;
using testsupport::ReadAll;

namespace {

// The 13 fields of a row in `folder` named `file` with ID `id`.
QStringList Fields(const QString& folder, const QString& file, int id) {
    return {QStringLiteral("Artist ") + file, QStringLiteral("Album"), QStringLiteral("1"), QStringLiteral("Title ") + file,
            QStringLiteral("03:00"), QStringLiteral("2001"), QStringLiteral("Pop"), QStringLiteral("No"), folder, file,
            TrackIdText(id), QStringLiteral("01.02.2003 04:05:06"), QStringLiteral("1234")};
}

struct Row {
    const char* folder;
    const char* file;
    int id;
};

struct SortCase {
    const char* name;
    QVector<Row> rows;        // the records of the library, in file order, by ID
    QVector<int> freeSlots;   // free slots (record keys with no text), also in the free-ID file
    int idCount;
    const char* selected;     // the file name of the selected row before the sort ("" none)
    QStringList order;        // "folder/file" of the records after the sort
};

class SortTest : public librarytest::LibraryWindowTest {
protected:
    // Writes the records (and free slots, by ID order) and opens the library.
    void OpenWith(const SortCase& c) {
        QByteArray data;
        for (int id = 1; id <= c.idCount; ++id) {
            bool written = false;
            for (const Row& r : c.rows) {
                if (r.id != id) continue;
                data += RecordBytes(id, JoinTrackRecord(Fields(QString::fromUtf8(r.folder), QString::fromUtf8(r.file), id)));
                written = true;
            }
            if (!written && c.freeSlots.contains(id)) data += RecordBytes(id, QString());
        }
        QByteArray free;
        for (int id : c.freeSlots) free += FreeIdBytes({id});
        OpenLibrary(data, free, static_cast<int>(c.rows.size()), c.idCount);
    }
    // Non-"File not found" boxes shown (the rows name folders that are not on disk).
    QVector<ui::script::Shown> Boxes() const {
        QVector<ui::script::Shown> out;
        for (const auto& b : boxes.History())
            if (b.title != QStringLiteral("File not found")) out << b;
        return out;
    }
};

TEST_F(SortTest, RowsAndRecordFilesFollowFolderAndFileName) {
    const SortCase cases[] = {
        {"three rows in two folders",
         {{"/D/A", "b.mp3", 1}, {"/D/A", "a.mp3", 2}, {"/C/Z", "c.mp3", 3}},
         {},
         3,
         "a.mp3",
         {"/C/Z/c.mp3", "/D/A/a.mp3", "/D/A/b.mp3"}},
        {"five slots, two free",
         {{"/m/B", "x.mp3", 2}, {"/m/A", "y.mp3", 4}, {"/m/A", "w.mp3", 5}},
         {1, 3},
         5,
         "x.mp3",
         {"/m/A/w.mp3", "/m/A/y.mp3", "/m/B/x.mp3"}},
        {"no selected row",
         {{"/m/B", "x.mp3", 1}, {"/m/A", "y.mp3", 2}},
         {},
         2,
         "",
         {"/m/A/y.mp3", "/m/B/x.mp3"}},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<Base>();
        window->show();
        OpenWith(c);
        ASSERT_EQ(List().Count(), c.rows.size());
        List().SetMultiSelect(false);
        List().SetSelectedItem(0);
        for (int r = 1; r <= List().Count(); ++r)
            if (List().SubItem(r, FieldFilename) == QLatin1String(c.selected)) List().SetSelectedItem(r);
        QStringList itemTexts;
        QObject::connect(window->Label18, &CaptionLabel::CaptionSet, window.get(),
                         [&](const QString& t) { itemTexts << t; });
        boxes.Clear();

        window->mnu_Library_Sort_Click();

        // Records: one per row in row order, IDs 1..N, nothing else.
        const int n = static_cast<int>(c.order.size());
        QByteArray expected;
        QStringList rowPaths;
        for (int i = 1; i <= n; ++i) {
            rowPaths << RowPath(i);
            EXPECT_EQ(List().SubItem(i, FieldId), TrackIdText(i));
            expected += RecordBytes(i, JoinTrackRecord(List().RowTexts(i)));
        }
        EXPECT_EQ(rowPaths, c.order);
        EXPECT_EQ(ReadAll(records), expected);
        const QList<librarytest::Record> read = librarytest::ReadRecords(records);
        ASSERT_EQ(read.size(), n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(read[i].id, i + 1);
        EXPECT_EQ(QFileInfo(freeIds).size(), 0);
        EXPECT_EQ(General(QStringLiteral("ID_COUNT")), QString::number(n));
        EXPECT_EQ(IdCount, n);
        EXPECT_EQ(FreeIdCount, 0);
        EXPECT_TRUE(List().Sorted());
        EXPECT_EQ(List().SortKey(), FieldFolder);
        // The item text followed every row.
        for (int i = 1; i <= n; ++i)
            EXPECT_TRUE(itemTexts.contains(QStringLiteral("Saving Track %1 from %2: %3")
                                               .arg(i)
                                               .arg(n)
                                               .arg(List().SubItem(i, FieldFilename))))
                << i;
        // The row selected before is selected again; without one, none is.
        if (QByteArray(c.selected).isEmpty()) {
            EXPECT_EQ(List().SelectedItem(), 0);
        } else {
            ASSERT_GT(List().SelectedItem(), 0);
            EXPECT_EQ(List().SubItem(List().SelectedItem(), FieldFilename), QLatin1String(c.selected));
        }
        EXPECT_TRUE(Boxes().isEmpty());
        EXPECT_FALSE(window->ProgressBox->isVisible());
        EXPECT_TRUE(window->mnu_Library->isEnabled());
        window.reset();
        librarytest::ResetLibraryGlobals();
    }
}

// A sort that ends within a blink never yields: nothing (user input included) is handled while
// it runs, and the progress box is neither shown nor the controls locked and unlocked, each of
// which costs a paint of the whole window. A sort that waits in the message loop (its write
// failed and is tried again) does so with the box shown and the controls locked.
TEST_F(SortTest, AQuickSortTakesNoInputAndShowsNoBoxOneThatWaitsLocksTheControls) {
    const SortCase c{"quick", {{"/m/B", "x.mp3", 1}, {"/m/A", "y.mp3", 3}}, {2}, 3, "", {}};
    window->show();
    OpenWith(c);
    List().SetSelectedItem(0);
    QCoreApplication::processEvents();
    // What the window does while the sort runs.
    struct Watch : QObject {
        int boxShown = 0, lockChanged = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show) ++boxShown;
            if (e->type() == QEvent::EnabledChange) ++lockChanged;
            return false;
        }
    } watch;
    window->ProgressBox->installEventFilter(&watch);
    window->FrameLibrary->installEventFilter(&watch);
    struct Seen {
        bool ran = false, boxVisible = false, menuEnabled = true, listEnabled = true;
    };
    // An event waiting to be handled, as a click would: it runs when the sort yields.
    auto probe = [this](Seen* seen) {
        QTimer::singleShot(0, window.get(), [this, seen] {
            if (seen->ran) return;
            seen->ran = true;
            seen->boxVisible = window->ProgressBox->isVisible();
            seen->menuEnabled = window->mnu_Library->isEnabled();
            seen->listEnabled = window->FrameLibrary->isEnabled();
        });
    };

    // On a folder that refuses the new files the write is tried again after a wait.
    Seen waiting;
    {
        librarytest::FrozenFolder frozen(dir);
        if (!frozen.Available()) GTEST_SKIP() << "no way to make a folder refuse writes here";
        probe(&waiting);
        window->mnu_Library_Sort_Click();
    }
    ASSERT_TRUE(waiting.ran);
    EXPECT_TRUE(waiting.boxVisible);
    EXPECT_FALSE(waiting.menuEnabled);
    EXPECT_FALSE(waiting.listEnabled);
    EXPECT_EQ(watch.boxShown, 1);
    EXPECT_EQ(watch.lockChanged, 2);
    // Unlocked again at the end, the box gone, the failure said.
    EXPECT_FALSE(window->ProgressBox->isVisible());
    EXPECT_TRUE(window->mnu_Library->isEnabled());
    EXPECT_TRUE(window->FrameLibrary->isEnabled());
    EXPECT_EQ(Boxes().size(), 1);
    watch.boxShown = watch.lockChanged = 0;

    // With the folder writable again the same sort ends within a blink.
    Seen quick;
    probe(&quick);
    window->mnu_Library_Sort_Click();
    EXPECT_FALSE(quick.ran);
    EXPECT_EQ(watch.boxShown, 0);
    EXPECT_EQ(watch.lockChanged, 0);
    EXPECT_EQ(List().SubItem(1, FieldFilename), QStringLiteral("y.mp3"));
    EXPECT_EQ(List().SubItem(2, FieldId), TrackIdText(2));
    EXPECT_EQ(window->ProgressBar1->value(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(quick.ran);
}

TEST_F(SortTest, AnEmptyLibraryTouchesNothing) {
    OpenLibrary({}, FreeIdBytes({}), 0, 0);
    const QByteArray otlBefore = ReadAll(otl);
    const QDateTime recordsTime = QFileInfo(records).lastModified();
    const QDateTime freeTime = QFileInfo(freeIds).lastModified();
    const QDateTime otlTime = QFileInfo(otl).lastModified();
    window->mnu_Library_Sort_Click();
    EXPECT_EQ(ReadAll(otl), otlBefore);
    EXPECT_EQ(QFileInfo(records).lastModified(), recordsTime);
    EXPECT_EQ(QFileInfo(freeIds).lastModified(), freeTime);
    EXPECT_EQ(QFileInfo(otl).lastModified(), otlTime);
    EXPECT_TRUE(boxes.History().isEmpty());
}

TEST_F(SortTest, FailedWritesLeaveBothFilesAsTheyWereAndSayItOnce) {
    const SortCase c{"failing", {{"/m/B", "x.mp3", 1}, {"/m/A", "y.mp3", 3}}, {2}, 3, "x.mp3", {}};
    OpenWith(c);
    const QByteArray recordsBefore = ReadAll(records);
    const QByteArray freeBefore = ReadAll(freeIds);
    const QByteArray otlBefore = ReadAll(otl);
    ASSERT_EQ(freeBefore.size(), 4);
    boxes.Clear();
    {
        librarytest::FrozenFolder frozen(dir);
        if (!frozen.Available()) GTEST_SKIP() << "no way to make a folder refuse writes here";
        window->mnu_Library_Sort_Click();
    }
    const QVector<ui::script::Shown> shown = Boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("ID Sort failure"));
    EXPECT_EQ(shown[0].text, QStringLiteral("Sorting ID numbers of current librarytracks failed, no changes are made,\n\r"
                                            "please select the menufunction Libray => Sort later."));
    EXPECT_EQ(shown[0].icon, ui::Exclamation);
    EXPECT_EQ(shown[0].buttons, ui::OKOnly);
    EXPECT_EQ(ReadAll(records), recordsBefore);
    EXPECT_EQ(ReadAll(freeIds), freeBefore);
    EXPECT_EQ(ReadAll(otl), otlBefore);
    // The rows keep their IDs, so they still match their records; the window works again.
    QStringList ids;
    for (int r = 1; r <= List().Count(); ++r) ids << List().SubItem(r, FieldId);
    ids.sort();
    EXPECT_EQ(ids, (QStringList{TrackIdText(1), TrackIdText(3)}));
    EXPECT_EQ(FreeIdCount, 1);
    EXPECT_FALSE(window->ProgressBox->isVisible());
    EXPECT_TRUE(window->mnu_Library->isEnabled());
    // Afterwards the sort succeeds.
    window->mnu_Library_Sort_Click();
    EXPECT_EQ(librarytest::ReadRecords(records).size(), 2);
    EXPECT_EQ(QFileInfo(freeIds).size(), 0);
}

// A library already in order (every row with the ID of its place, the files holding what the
// sort would write, no free IDs) is sorted without writing any of its files.
TEST_F(SortTest, ASortedLibraryIsNotWrittenAgain) {
    const SortCase c{"in order", {{"/m/A", "a.mp3", 1}, {"/m/B", "b.mp3", 2}, {"/m/C", "c.mp3", 3}}, {}, 3, "a.mp3", {}};
    OpenWith(c);
    ASSERT_EQ(List().Count(), 3);
    const QByteArray before = ReadAll(records);
    const auto inode = testsupport::FileInode;
    const quint64 recordsInode = inode(records), freeInode = inode(freeIds), otlInode = inode(otl);
    boxes.Clear();
    window->mnu_Library_Sort_Click();
    EXPECT_EQ(ReadAll(records), before);
    EXPECT_EQ(inode(records), recordsInode);
    EXPECT_EQ(inode(freeIds), freeInode);
    EXPECT_EQ(inode(otl), otlInode);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(List().SubItem(i, FieldId), TrackIdText(i));
    EXPECT_TRUE(Boxes().isEmpty());
}

// A change held in the record file's journal (by the ID it had) goes into the file before the
// sort gives the records new IDs: it stays with its track and the journal is empty after it.
TEST_F(SortTest, AChangeInTheJournalStaysWithItsTrackThroughTheSort) {
    const SortCase c{"two out of order", {{"/m/B", "b.mp3", 1}, {"/m/A", "a.mp3", 2}}, {}, 2, "a.mp3", {}};
    OpenWith(c);
    ASSERT_EQ(List().Count(), 2);
    QStringList changed = Fields(QStringLiteral("/m/B"), QStringLiteral("b.mp3"), 1);
    changed[FieldTitle] = QStringLiteral("Changed");
    ASSERT_TRUE(ReplaceTrackRecord(1, JoinTrackRecord(changed)));
    List().SetSubItem(1, FieldTitle, QStringLiteral("Changed"));
    boxes.Clear();
    window->mnu_Library_Sort_Click();
    EXPECT_TRUE(Boxes().isEmpty());
    changed[FieldId] = TrackIdText(2);
    EXPECT_EQ(ReadAll(records), RecordBytes(1, JoinTrackRecord(Fields(QStringLiteral("/m/A"), QStringLiteral("a.mp3"), 1))) +
                                    RecordBytes(2, JoinTrackRecord(changed)));
    const QByteArray sortedRecords = ReadAll(records);
    // The journal still names the old file: the load does not apply it to the sorted one.
    window->OpenLibrary(otl);
    ASSERT_EQ(List().Count(), 2);
    EXPECT_EQ(ReadAll(records), sortedRecords);
    EXPECT_EQ(List().SubItem(2, FieldTitle), QStringLiteral("Changed"));
    EXPECT_EQ(List().SubItem(1, FieldTitle), QStringLiteral("Title a.mp3"));
    // The next change starts the journal anew for the sorted file, and the load takes it in.
    QStringList again = Fields(QStringLiteral("/m/A"), QStringLiteral("a.mp3"), 1);
    again[FieldTitle] = QStringLiteral("Again");
    ASSERT_TRUE(ReplaceTrackRecord(1, JoinTrackRecord(again)));
    window->OpenLibrary(otl);
    ASSERT_EQ(List().Count(), 2);
    EXPECT_EQ(List().SubItem(1, FieldTitle), QStringLiteral("Again"));
    EXPECT_EQ(List().SubItem(2, FieldTitle), QStringLiteral("Changed"));
}

}  // namespace
