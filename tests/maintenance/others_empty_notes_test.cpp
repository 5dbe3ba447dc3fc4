// A library shared by two users: the notes beside its record file that one user's commands left
// empty (or that a kill left made and never written) are found by the other. For each note that
// one of this user's commands writes (the moves note of Relocate, the library-move note of
// Library > Move, the note of the tracks Tag Selection writes) and what stands at its name:
//   - this user's own empty note, or another user's (no byte, or no more than an emptied note or
//     a first write cut by a power cut holds) in a folder that lets this user replace it: the
//     load says nothing and the command runs, its note now this user's;
//   - another user's empty note in a folder with the sticky bit that another user owns: the load
//     says nothing; the command that needs the note stops with one message naming the file,
//     whose it is and what to do (Tag Selection writes its tracks without a note, as wherever
//     its note cannot be written), and the file stays the other user's;
//   - another user's note that holds something: said at the load, and the command stops before
//     its first step, the note left as it was.
// The program runs in a child process as the user 65534; another user's file is root's, so those
// cases need root.

#include "tests/maintenance/maintest.h"
#include "tests/tagedit/tagedit_fixture.h"

#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/shell/shell.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace maintest;

namespace {

// The user the program runs as when the tests run as root.
constexpr uid_t kChildUser = 65534;

enum class AtName {
    OwnEmpty,            // an empty note of this user's
    OthersEmpty,         // an empty note of another user's, in this user's folder
    OthersEmptied,       // another user's note that holds no more than an emptied or cut one
    OthersEmptySticky,   // the same in a folder with the sticky bit that another user owns
    OthersHoldingSome,   // another user's note that holds something
};

struct Note {
    const char* suffix;
    const char* command;
    QByteArray emptied;  // what such a note holds when it holds nothing (beyond no byte)
};
const Note kNotes[] = {
    {".moves", "Relocate", QByteArray("Tunarium moves in progress\n") + QByteArray(64, '\0')},
    {".library-move", "Library > Move", "Tunarium library move\n"},  // an earlier version's ended note
    {".writing", "Tag Selection", QByteArray(300, '\0')},            // a first write a power cut lost
};

struct Case {
    const Note* note;
    AtName at;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.note->suffix << " case " << int(c.at); }

std::vector<Case> Cases() {
    std::vector<Case> out;
    for (const Note& n : kNotes)
        for (AtName at : {AtName::OwnEmpty, AtName::OthersEmpty, AtName::OthersEmptied, AtName::OthersEmptySticky,
                          AtName::OthersHoldingSome})
            out.push_back({&n, at});
    return out;
}

class OthersEmptyNotes : public MaintenanceTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        const Case c = GetParam();
        if (c.at != AtName::OwnEmpty && ::geteuid() != 0) GTEST_SKIP() << "needs root for a file of another user's";
        tagedittest::ResetTagEditState();
        TagSelection.fill(true);
        window->InitiateCombosAndArrays();
        OpenLibrary();
        ASSERT_FALSE(HasFatalFailure());
        // Out of its place for Relocate (Abba/Gold is its folder).
        AddTrack("misc/a1.mp3", Tags("Abba", "Gold", "a1"));
        ASSERT_EQ(List().Count(), 1);
        note = TrackRecordFile + QLatin1String(c.note->suffix);
        window->CloseLibrary();
        QFile::remove(shell::LibraryLock::LockFileOf(records));
    }
    void TearDown() override {
        tagedittest::ResetTagEditState();
        MaintenanceTest::TearDown();
    }

    // The command of the note, run through in the child.
    void RunCommand() {
        List().SetSelectedItem(1);
        const QString command = QLatin1String(GetParam().note->command);
        if (command == QLatin1String("Relocate")) {
            boxes.Answer(ui::Yes);
            window->mnu_Library_Relocate_All_Click();
        } else if (command == QLatin1String("Library > Move")) {
            boxes.Answer(ui::OK).Folder(dir + QStringLiteral("/moved"));
            window->mnu_Library_Move_Click();
        } else {
            List().SetSelected(1, true);
            boxes.Input(QStringLiteral("New Artist"));
            window->mnu_Tag_sel_Artist->trigger();
        }
    }

    // Whether the command did its work: the row's track in its new place (by the folder scheme
    // the library file holds), the library in its
    // new folder, the track's new artist.
    bool CommandRan() const {
        const QString command = QLatin1String(GetParam().note->command);
        if (command == QLatin1String("Relocate"))
            return RowPath(1).endsWith(QLatin1String("/Abba/Gold/a1.mp3")) && QFileInfo::exists(RowPath(1)) &&
                   !QFileInfo::exists(Music("misc/a1.mp3"));
        if (command == QLatin1String("Library > Move")) return LibraryFolder == dir + QStringLiteral("/moved/");
        return List().SubItem(1, FieldArtist) == QLatin1String("New Artist");
    }

    QString note;
};

// What the child saw: the boxes of its load and of its command, and whether the command ran.
struct Seen {
    QStringList load, command;
    bool ran = false;
    QString failure;  // the child did not get as far
};

TEST_P(OthersEmptyNotes, TheLoadSaysNothingAndTheCommandTakesThePlaceOrSaysWhoseItIs) {
    const Case c = GetParam();
    const bool root = ::geteuid() == 0;
    const uid_t runner = root ? kChildUser : ::geteuid();
    const uid_t other = 0;
    const QByteArray holding = QByteArray(200, 'x');
    ASSERT_TRUE(testsupport::WriteAll(note, c.at == AtName::OthersHoldingSome ? holding
                                            : c.at == AtName::OthersEmptied   ? c.note->emptied
                                                                              : QByteArray()));
    // The program's own home and data folder, its user's.
    const QString home = testsupport::NewScratchFolder(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/data")));
    std::optional<testsupport::TreeGivenToUser> given;
    if (root) {
        given.emplace(dir, kChildUser);
        ASSERT_TRUE(given->ok());
        ASSERT_EQ(testsupport::Run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kChildUser), home}).exitCode, 0);
        const uid_t owner = c.at == AtName::OwnEmpty ? runner : other;
        ASSERT_EQ(::chown(QFile::encodeName(note).constData(), owner, owner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(note).constData(), 0644), 0);
    }
    const QString folder = QFileInfo(note).path();
    if (c.at == AtName::OthersEmptySticky) {
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), other, other), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    }
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(note).constData(), &before), 0);

    const QString seenFile = home + QStringLiteral("/seen.txt");
    const int child = testsupport::RunInChild(
        [&]() -> int {
            testsupport::QuietForkedChild(window.get(), 120);
            testsupport::PointHomeAt(home);
            DataFolder = home + QStringLiteral("/data/");
            QStringList lines;
            boxes.Clear();
            window->OpenLibrary(otl);
            const auto said = [&](const char* stage) {
                for (const ui::script::Shown& s : boxes.History())
                    lines << QStringLiteral("%1\t%2: %3").arg(QLatin1String(stage), s.title, s.text.simplified());
                boxes.Clear();
            };
            said("load");
            if (LibraryFile != otl) {
                lines << QStringLiteral("failure\tthe library did not open");
            } else {
                RunCommand();
                said("command");
                if (CommandRan()) lines << QStringLiteral("ran\t");
                else lines << QStringLiteral("command\tdid not run: row %1, folder %2, artist %3").arg(RowPath(1), LibraryFolder, List().SubItem(1, FieldArtist));
            }
            return testsupport::WriteAll(seenFile, lines.join(QLatin1Char('\n')).toUtf8()) ? 0 : 3;
        },
        root ? kChildUser : 0, 120);
    if (c.at == AtName::OthersEmptySticky) ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_EQ(child, 0);
    Seen seen;
    for (const QString& line : QString::fromUtf8(testsupport::ReadAll(seenFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString stage = line.section(QLatin1Char('\t'), 0, 0), text = line.section(QLatin1Char('\t'), 1);
        if (stage == QLatin1String("load")) seen.load << text;
        else if (stage == QLatin1String("command")) seen.command << text;
        else if (stage == QLatin1String("ran")) seen.ran = true;
        else if (stage == QLatin1String("failure")) seen.failure = text;
    }
    ASSERT_TRUE(seen.failure.isEmpty()) << seen.failure.toStdString();
    const auto naming = [&](const QStringList& texts) {
        QStringList out;
        for (const QString& t : texts)
            if (t.contains(note)) out << t;
        return out;
    };
    struct stat after {};
    const bool there = ::lstat(QFile::encodeName(note).constData(), &after) == 0;
    const std::string shown = (QStringLiteral("load: ") + seen.load.join(QStringLiteral(" | ")) + QStringLiteral("; command: ") +
                               seen.command.join(QStringLiteral(" | ")))
                                  .toStdString();
    switch (c.at) {
        case AtName::OwnEmpty:
        case AtName::OthersEmpty:
        case AtName::OthersEmptied:
            EXPECT_TRUE(naming(seen.load + seen.command).isEmpty()) << shown;
            EXPECT_TRUE(seen.ran) << shown;
            // The note is this user's now, and holds nothing once the command ended.
            ASSERT_TRUE(there);
            EXPECT_EQ(after.st_uid, runner);
            EXPECT_EQ(after.st_nlink, 1u);
            EXPECT_EQ(after.st_size, 0);
            // No work file is left beside it.
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
                EXPECT_TRUE(fs::KeyOfNameBeside(name).isEmpty()) << name.toStdString();
            break;
        case AtName::OthersEmptySticky: {
            EXPECT_TRUE(naming(seen.load).isEmpty()) << shown;
            const QStringList said = naming(seen.command);
            // No track is written without its note: the command says whose file stands there.
            ASSERT_EQ(said.size(), 1) << shown;
            EXPECT_TRUE(said.at(0).contains(QStringLiteral("belongs to the user root and holds nothing"))) << shown;
            EXPECT_TRUE(said.at(0).contains(QStringLiteral("Remove that file, or open the Library as root."))) << shown;
            EXPECT_FALSE(seen.ran) << shown;
            ASSERT_TRUE(there);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, other);
            EXPECT_EQ(after.st_size, 0);
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
                EXPECT_TRUE(fs::KeyOfNameBeside(name).isEmpty()) << name.toStdString();
            break;
        }
        case AtName::OthersHoldingSome:
            EXPECT_EQ(naming(seen.load).size(), 1) << shown;
            ASSERT_EQ(naming(seen.command).size(), 1) << shown;
            EXPECT_TRUE(naming(seen.command).at(0).contains(QStringLiteral("belongs to the user root"))) << shown;
            EXPECT_FALSE(seen.ran) << shown;
            ASSERT_TRUE(there);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(testsupport::ReadAll(note), holding);
            break;
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const kAt[] = {"OwnEmpty", "OthersEmpty", "OthersEmptied", "OthersEmptySticky", "OthersHoldingSome"};
    QString note = QString::fromLatin1(info.param.note->suffix).mid(1);
    note.remove(QLatin1Char('-'));
    return note.toStdString() + "_" + kAt[int(info.param.at)];
}

INSTANTIATE_TEST_SUITE_P(EachNote, OthersEmptyNotes, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
