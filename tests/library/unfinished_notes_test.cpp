// A note of this home's own that the load could not finish (a cut command's, sealed for the
// command in force in the library's history) acts only until a later command moves that history
// on. So every command that moves or writes tracks stops before its first step while one holds
// something, says which note and to open the Library again, and changes nothing; once the load
// finished the note, the commands run. And a track whose writing note cannot be written is not
// written: the command says why.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/library_place.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/super_tagging.h"
#include "app/tagedit/tagedit.h"
#include "platform/fs/foreign_notes.h"
#include "platform/fs/moves_note.h"
#include "platform/fs/notes.h"
#include "platform/fs/writing_note.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>
#include <QAction>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace maintest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

const QString kUnfinished = QStringLiteral("is not finished yet. Open the Library again");

class UnfinishedNotes : public MaintenanceTest {
public:
    // For the commands of the tables below.
    using MaintenanceTest::boxes;
    using MaintenanceTest::dir;
    using MaintenanceTest::List;
    using MaintenanceTest::Music;
    using MaintenanceTest::Outside;
    using MaintenanceTest::window;
    using MaintenanceTest::ClickRow;
    using MaintenanceTest::RowOfTitle;

    QString Bak(const QString& relative = QString()) const { return dir + "/bak/" + relative; }

    // Selects the rows of the tracks titled `titles` (the first of them current); each is there.
    void Select(const QStringList& titles) {
        ASSERT_EQ(SelectTitles(titles), titles.size()) << titles.join(QStringLiteral(", ")).toStdString();
    }

    // The filename window opened on the row of the track titled `title` (clicked before and after
    // it opens, as the user picks the track there); null when it did not open.
    FilenameTag* FilenameWindowOf(const QString& title) {
        const int row = RowOfTitle(title);
        ClickRow(row);
        window->mnu_Extra_Filename_Tag->trigger();
        auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
        if (ft) ClickRow(row);
        return ft;
    }

    // Every file below the scratch folder and the notes' own folder, with its bytes: what a
    // command that stops must leave as it is (the library's history, which a command moves on at
    // its first note, among them).
    QMap<QString, QByteArray> Files() const {
        QMap<QString, QByteArray> files;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            files.insert(path, info.isFile() ? ReadAll(path) : QByteArray("(not a file)"));
        }
        return files;
    }

    void Reload() {
        window->CloseLibrary();
        boxes.Clear();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
    }

    // The library of every case: two tracks in their album folder, one outside the library
    // folder, and what the imports and the restore would bring in.
    void Populate() {
        AddTrack("Abba/Gold/a1.mp3", Tags("Abba", "Gold", "a1"));
        AddTrack("Abba/Gold/a2.mp3", Tags("Abba", "Gold", "a2"));
        // A row outside the library folder (the backup relocates it first).
        MakeTrack(Outside("o1.mp3"), Tags("Outer", "Space", "o1"));
        ASSERT_TRUE(window->Add_MP3(Outside("o1.mp3")));
        // What the imports and the restore would bring in.
        MakeTrack(Outside("cd/x1.mp3"), Tags("Band", "Disc", "x1"));
        MakeTrack(Outside("new.mp3"), Tags("Band", "Disc", "new"));
        MakeTrack(Bak("Abba/Gold/a3.mp3"), Tags("Abba", "Gold", "a3"));
        boxes.Clear();
    }

protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        ForgetTheFilenameWindow();
        OpenLibrary();
        Populate();
    }
    void TearDown() override {
        ForgetTheFilenameWindow();
        MaintenanceTest::TearDown();
    }
    // The filename window of an earlier test's main window is gone with it: a row click no
    // longer loads into it.
    static void ForgetTheFilenameWindow() {
        FilenameTaggingOpen = false;
        InitFilenameTag = nullptr;
    }
};

// A command that moves or writes tracks, driven as the user drives it, and the title of the box
// in which it stops.
struct Command {
    const char* name;
    QString title;
    std::function<void(UnfinishedNotes& t)> run;
    bool changesFiles = true;  // when it runs (Library > Move is cancelled at its folder dialog)
};

std::vector<Command> Commands() {
    return {
        {"Relocate > Selection", QStringLiteral("Relocate failure"),
         [](UnfinishedNotes& t) {
             t.Select({QStringLiteral("o1")});
             t.window->mnu_Library_Relocate_Selection_Click();
         }},
        {"Rename > Track", QStringLiteral("Rename failure"),
         [](UnfinishedNotes& t) {
             t.Select({QStringLiteral("a1")});
             t.window->mnu_Library_Rename_Track_Click();
         }},
        {"Tag Selection > Artist", QStringLiteral("Tag Save Failure"),
         [](UnfinishedNotes& t) {
             t.Select({QStringLiteral("a1"), QStringLiteral("a2")});
             t.boxes.Input(QStringLiteral("New Artist"));
             t.window->mnu_Tag_sel_Artist->trigger();
         }},
        {"Import > Folder", QStringLiteral("Import Report"),
         [](UnfinishedNotes& t) {
             t.boxes.Folder(t.Outside("cd"));
             t.window->mnu_Library_Scan_Folder_Click();
         }},
        {"Import > Add MP3", QStringLiteral("Import Report"),
         [](UnfinishedNotes& t) {
             t.boxes.File(t.Outside("new.mp3"));
             t.window->mnu_Library_Add_MP3_Click();
         }},
        {"Restore", QStringLiteral("Restore failed"),
         [](UnfinishedNotes& t) {
             BackupFolder = t.Bak();
             t.boxes.Answer(ui::Yes).Answer(ui::No);  // confirm; refresh report: no sort
             t.window->mnu_Library_Restore_Click();
         }},
        {"Backup", QStringLiteral("Backup report"),
         [](UnfinishedNotes& t) {
             BackupFolder.clear();
             QDir().mkpath(t.Bak());
             t.boxes.Answer(ui::Yes).Answer(ui::OK).Folder(t.Bak());  // location check, folder
             t.window->mnu_Library_Backup_Click();
         }},
        {"Tag panel > Write ID3v1.1", QStringLiteral("Tag Save Failure"),
         [](UnfinishedNotes& t) {
             t.ClickRow(t.RowOfTitle(QStringLiteral("a2")));
             t.window->Tag1_Text_Year->setText(QStringLiteral("1999"));
             t.window->Command_Write_Tag1->click();
         }},
        {"Tag panel > Write ID3v2.3", QStringLiteral("Tag update error"),
         [](UnfinishedNotes& t) {
             t.ClickRow(t.RowOfTitle(QStringLiteral("a2")));
             t.window->Tag2_Text_Year->setText(QStringLiteral("1999"));
             t.window->Command_Write_Tag2->click();
         }},
        {"Quick Retag > Selection", QStringLiteral("Tag update error"),
         [](UnfinishedNotes& t) {
             t.Select({QStringLiteral("a1"), QStringLiteral("a2")});
             t.window->mnu_Retag_Selection->trigger();
         },
         false},  // the tracks hold their tags as Quick Retag would write them
        {"Album window > OK", QStringLiteral("Tag update error"),
         [](UnfinishedNotes& t) {
             t.Select({QStringLiteral("a1"), QStringLiteral("a2")});
             SuperTagging* album = t.window->AlbumTagWindow();
             album->SettleMilliseconds = 0;
             AlbumConvertMode = false;
             album->Form_Activate();
             album->TextAlbum->setText(QStringLiteral("Gold (remaster)"));
             album->CommandOK_Click();
             album->CommandCancel_Click();
         }},
        {"Filename window > Write", QStringLiteral("Tag Save Failure"),
         [](UnfinishedNotes& t) {
             FilenameTag* ft = t.FilenameWindowOf(QStringLiteral("a2"));
             ASSERT_NE(ft, nullptr);
             ft->FT_Tag2_Text_Year->setText(QStringLiteral("1998"));
             ft->FT_Command_Write_Tag->click();
             ft->close();
         }},
        // Last: its folder dialog is cancelled, so that the library stays where it is.
        {"Library > Move", QStringLiteral("Move report"),
         [](UnfinishedNotes& t) {
             t.boxes.Folder(QString());
             t.window->mnu_Library_Move_Click();
         },
         false},
    };
}

// The files of `before` and `after` that differ (added, gone or changed).
QStringList Changed(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after) {
    QStringList changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key()) || after.value(it.key()) != it.value()) changed << it.key();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key())) changed << it.key();
    return changed;
}

// The boxes of `title` that say an unfinished note of this home stops the command.
int StopBoxes(const UnfinishedNotes& t, const QString& title, const QString& note) {
    int n = 0;
    for (const auto& box : t.boxes.History())
        if (box.title == title && box.text.contains(note) && box.text.contains(kUnfinished)) ++n;
    return n;
}

// Each command, run while the note holds its cut command, stops with the one box and changes no
// file; after the load finished the note, each runs and changes files.
void ExpectEachCommandStopsUntilReopened(UnfinishedNotes& t, const QString& note) {
    for (const Command& c : Commands()) {
        SCOPED_TRACE(c.name);
        const QMap<QString, QByteArray> before = t.Files();
        const int rows = t.List().Count();
        t.boxes.Clear();
        c.run(t);
        EXPECT_EQ(StopBoxes(t, c.title, note), 1);
        EXPECT_EQ(t.boxes.Count(), 1);
        EXPECT_EQ(t.List().Count(), rows);
        EXPECT_EQ(Changed(before, t.Files()), QStringList());
    }
}

void ExpectEachCommandRuns(UnfinishedNotes& t, const QString& note) {
    EXPECT_TRUE(fs::ForeignNotesText(txn::OpenLibraryPlace()).isEmpty()) << fs::ForeignNotesText(txn::OpenLibraryPlace()).toStdString();
    for (const Command& c : Commands()) {
        SCOPED_TRACE(c.name);
        const QMap<QString, QByteArray> before = t.Files();
        t.boxes.Clear();
        c.run(t);
        EXPECT_EQ(StopBoxes(t, c.title, note), 0);
        if (c.changesFiles) EXPECT_NE(Changed(before, t.Files()), QStringList()) << "the command changed nothing";
    }
}

// The notes of a cut command, as each writer leaves them inside its command, put back after the
// command ended: nothing since moved the library's history on, so they are the command in force,
// as a note the load could not finish is.
TEST_F(UnfinishedNotes, EveryCommandThatMovesOrWritesTracksStopsUntilTheLoadFinishedTheNote) {
    struct Kind {
        const char* suffix;
        std::function<void(UnfinishedNotes& t)> write;  // inside the cut command
    };
    const std::vector<Kind> kinds = {
        {".moves",
         [](UnfinishedNotes& t) {
             EXPECT_TRUE(txn::NoteMoves({{t.Music("Abba/Gold/a1.mp3"), t.Music("Abba/Gold/a1 (moved).mp3")}}));
         }},
        {".writing",
         [](UnfinishedNotes& t) {
             EXPECT_TRUE(txn::NoteTrackWrite(t.Music("Abba/Gold/a1.mp3")));
             EXPECT_TRUE(fs::DurabilityBatch::FlushNow());
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.suffix);
        if (&kind != &kinds.front()) {
            OpenNewLibrary();
            if (HasFatalFailure()) return;
            Populate();
        }
        const QString note = TrackRecordFile + kind.suffix;
        QByteArray kept;
        {
            CommandTransaction command(CommandTransaction::Records::AtOnce);
            kind.write(*this);
            kept = ReadAll(note);
            ASSERT_TRUE(command.End());
        }
        ASSERT_FALSE(kept.isEmpty());
        ASSERT_TRUE(WriteAll(note, kept));
        ExpectEachCommandStopsUntilReopened(*this, note);
        EXPECT_EQ(ReadAll(note), kept);

        Reload();
        if (HasFatalFailure()) return;
        EXPECT_LT(ReadAll(note).size(), kept.size()) << "the load did not finish the note";
        ExpectEachCommandRuns(*this, note);
        if (HasFatalFailure()) return;
    }
}

// A real obstacle: a Rename cut after its second name was made, in a folder the load then cannot
// write. The load keeps the note; every command stops; once the folder is writable again, the
// next load takes the second name away and empties the note, and the commands run.
TEST_F(UnfinishedNotes, ANoteTheLoadCouldNotFinishStopsUntilTheObstacleIsGoneAndTheLibraryIsOpenedAgain) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder: the load would finish the note";
    const QString note = movesnote::NotePath(txn::OpenLibraryPlace());
    const QString a1 = Music("Abba/Gold/a1.mp3");
    const QString moved = Music("Abba/Gold/a1 (moved).mp3");
    QByteArray kept;
    {
        CommandTransaction command(CommandTransaction::Records::AtOnce);
        QString error;
        ASSERT_EQ(txn::PlaceSecondName(a1, moved, &error), fs::MoveOutcome::Moved) << error.toStdString();
        kept = ReadAll(note);
        ASSERT_TRUE(command.End());
    }
    ASSERT_FALSE(kept.isEmpty());
    // Cut there: the note holds the move, the second name stands, the row names the old one.
    ASSERT_TRUE(WriteAll(note, kept));
    ASSERT_TRUE(QFileInfo::exists(moved));
    const QByteArray folder = QFile::encodeName(Music("Abba/Gold"));
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    Reload();
    if (HasFatalFailure()) return;
    EXPECT_EQ(ReadAll(note), kept);
    EXPECT_TRUE(QFileInfo::exists(moved));
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    ExpectEachCommandStopsUntilReopened(*this, note);
    EXPECT_TRUE(QFileInfo::exists(moved));

    Reload();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(QFileInfo::exists(moved));
    EXPECT_TRUE(QFileInfo::exists(a1));
    ExpectEachCommandRuns(*this, note);
}

// A track whose writing note cannot be written (a FIFO at the note's name, which is never opened
// to write) is not written by any writer; the box of its failure says why.
TEST_F(UnfinishedNotes, ATrackWhoseWritingNoteCannotBeWrittenIsNotWritten) {
    const QString note = writingnote::NotePath(txn::OpenLibraryPlace());
    ASSERT_EQ(::mkfifo(QFile::encodeName(note).constData(), 0600), 0);
    struct Writer {
        const char* name;
        QString title;
        bool saysWhy;  // the box names the note (the others say the write failed as they do)
        std::function<void(UnfinishedNotes& t)> run;
    };
    const std::vector<Writer> writers = {
        {"Tag panel > Write ID3v1.1", QStringLiteral("Tag Save Failure"), true,
         [](UnfinishedNotes& t) {
             t.ClickRow(t.RowOfTitle(QStringLiteral("a2")));
             t.window->Tag1_Text_Year->setText(QStringLiteral("1999"));
             t.window->Command_Write_Tag1->click();
         }},
        {"Tag panel > Write ID3v2.3", QStringLiteral("Tag update error"), false,
         [](UnfinishedNotes& t) {
             t.ClickRow(t.RowOfTitle(QStringLiteral("a2")));
             t.window->Tag2_Text_Year->setText(QStringLiteral("1999"));
             t.window->Command_Write_Tag2->click();
         }},
        {"Tag Selection > Artist", QStringLiteral("Tag update error"), false,
         [](UnfinishedNotes& t) {
             t.Select({QStringLiteral("a1"), QStringLiteral("a2")});
             t.boxes.Input(QStringLiteral("New Artist"));
             t.window->mnu_Tag_sel_Artist->trigger();
         }},
        {"Filename window > Write ID3v1.1", QStringLiteral("Tag Save Failure"), true,
         [](UnfinishedNotes& t) {
             FilenameTag* ft = t.FilenameWindowOf(QStringLiteral("a2"));
             ASSERT_NE(ft, nullptr);
             ft->FT_Option1[0]->setChecked(true);  // the ID3v1.1 block alone
             ft->FT_Tag2_Text_Year->setText(QStringLiteral("1998"));
             ft->FT_Command_Write_Tag->click();
             ft->close();
         }},
        {"Import > Add MP3", QStringLiteral("File error"), true,
         [](UnfinishedNotes& t) {
             t.boxes.File(t.Outside("new.mp3"));
             t.window->mnu_Library_Add_MP3_Click();
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const QMap<QString, QByteArray> before = Files();
        const int rows = List().Count();
        boxes.Clear();
        w.run(*this);
        int failures = 0;
        for (const auto& box : boxes.History()) {
            if (box.title != w.title) continue;
            ++failures;
            if (w.saysWhy) EXPECT_TRUE(box.text.contains(note)) << box.text.toStdString();
        }
        EXPECT_GE(failures, 1);
        EXPECT_EQ(List().Count(), rows);
        // No track, nor any file of the library, changed (the FIFO is no file to compare).
        EXPECT_EQ(Changed(before, Files()), QStringList());
    }
}

}  // namespace
