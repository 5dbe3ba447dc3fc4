// The notes of a library that a second home left (another key: another HOME and XDG folders; as
// root also another user's file): each note kind, empty, holding only what an emptied note
// keeps, this home's own, another home's, another user's. A note that holds something this home
// cannot read stops a command, and its text says whose it is and how to finish it; so does one of
// this home's own for the command in force (a cut command the load did not finish), whose text
// says to open the Library again, and not one of an earlier command.

#include "platform/fs/foreign_notes.h"
#include "platform/fs/library_place.h"
#include "platform/fs/moves_note.h"
#include "platform/fs/notes.h"
#include "platform/fs/writing_note.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>
#include <pwd.h>
#include <unistd.h>

using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

constexpr uid_t kOtherUser = 65534;

enum class Shape {
    Empty,        // no byte
    Emptied,      // what an emptied note keeps (the undo journal's sealed header), or zeros
    Ours,         // written by this home, holding a command
    AnotherHome,  // written under another home's key, holding a command
    AnotherUser,  // another user's file holding a command (root only)
    AnotherUsersEmptied,  // another user's file that holds nothing (root only)
    UsersOwnFile,  // a file of this user's at the note's name that is no note (its writer refuses it)
    OursEarlier,   // written by this home inside a command, and a later command came after it
};

// What the text says of the note.
enum class Says {
    Nothing,     // the note is not named: it stops nothing
    Whose,       // whose it is (another home, another user) and to finish it there
    Unfinished,  // this home's, for the command in force: to open the Library again
    NotOurs,     // named, but not as this home's command in force (the load cannot finish it)
};

struct Case {
    const char* suffix;
    Shape shape;
    Says says;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.suffix << " shape " << int(c.shape); }

const QString kUnfinished = QStringLiteral("holds a command of this home that was cut off and is not finished yet");

QByteArray LittleEndian(quint32 n) {
    QByteArray out;
    for (int i = 0; i < 4; ++i) out.append(char((n >> (8 * i)) & 0xFF));
    return out;
}

QByteArray BigEndian(quint32 n) {
    QByteArray out;
    for (int i = 3; i >= 0; --i) out.append(char((n >> (8 * i)) & 0xFF));
    return out;
}

class ForeignNotesBase : public ::testing::Test {
protected:
    void SetUp() override {
        dir = QFileInfo(testsupport::TestFolder()).canonicalFilePath();
        ASSERT_FALSE(dir.isEmpty());
        homeA = dir + QStringLiteral("/homeA");
        homeB = dir + QStringLiteral("/homeB");
        testsupport::PointHomeAt(homeA);
        place = {dir + QStringLiteral("/Trackfile001.tri"), dir + QStringLiteral("/Music/")};
        ASSERT_TRUE(WriteAll(place.recordFile, QByteArray()));
        track = dir + QStringLiteral("/Music/a.mp3");
    }
    void TearDown() override {
        testsupport::PointHomeAt(homeA);
    }

    // Writes a note of kind `suffix` that holds one command, under the key of the home now.
    void WriteHolding(const QString& suffix) {
        const QString path = place.recordFile + suffix;
        if (suffix == QLatin1String(".moves")) {
            QString error;
            ASSERT_TRUE(movesnote::Note(place, track, dir + QStringLiteral("/Music/b.mp3"), &error)) << error.toStdString();
        } else if (suffix == QLatin1String(".writing")) {
            QString error;
            ASSERT_TRUE(writingnote::Note(place, track, &error)) << error.toStdString();
            writingnote::EndCommand(false);
        } else if (suffix == QLatin1String(".inplace")) {
            const QByteArray binding = fs::NoteBinding("undo", place.recordFile);
            const QByteArray body = QByteArray(20, '\1') + QFile::encodeName(track);
            ASSERT_TRUE(WriteAll(path, UndoHeader() + LittleEndian(quint32(body.size())) + fs::SealNote(binding, body) + body));
        } else {
            const QByteArray entries = "M" + QFile::encodeName(dir + QStringLiteral("/Music/")) + '\0' +
                                       QFile::encodeName(dir + QStringLiteral("/New/")) + '\0';
            const QByteArray part = BigEndian(quint32(entries.size())) + entries;
            const QByteArray seal = fs::SealNote(fs::NoteBinding("library-move", place.recordFile), part);
            ASSERT_EQ(seal.size(), 32);
            ASSERT_TRUE(WriteAll(path, "Tunarium library move 2\n" + part + seal));
        }
        ASSERT_GT(QFileInfo(path).size(), 0);
    }

    // The undo journal's header, sealed under the key of the home now.
    QByteArray UndoHeader() const {
        const QByteArray magic("Tunarium tags written in place\n");
        return magic + fs::SealNote(fs::NoteBinding("undo", place.recordFile), magic);
    }

    // Writes what an emptied note of kind `suffix` keeps, under the key of the home now.
    void WriteEmptied(const QString& suffix) {
        const QString path = place.recordFile + suffix;
        QByteArray kept(64, '\0');  // a first write a power cut lost
        if (suffix == QLatin1String(".inplace")) kept = UndoHeader();
        else if (suffix == QLatin1String(".moves")) kept = "Tunarium moves in progress\n" + QByteArray(40, '\0');
        ASSERT_TRUE(WriteAll(path, kept));
    }

    QString dir, homeA, homeB, track;
    fs::LibraryPlace place;  // the library the notes lie beside
};

class ForeignNotes : public ForeignNotesBase, public ::testing::WithParamInterface<Case> {};

TEST_P(ForeignNotes, OnlyANoteHoldingWhatThisHomeCannotReadStops) {
    const Case c = GetParam();
    const QString suffix = QLatin1String(c.suffix);
    const QString path = place.recordFile + suffix;
    const bool otherUser = c.shape == Shape::AnotherUser || c.shape == Shape::AnotherUsersEmptied;
    if (otherUser && ::geteuid() != 0) GTEST_SKIP() << "needs root to give the note to another user";
    switch (c.shape) {
        case Shape::Empty: ASSERT_TRUE(WriteAll(path, QByteArray())); break;
        case Shape::Emptied:
            testsupport::PointHomeAt(homeB);  // whoever sealed it
            WriteEmptied(suffix);
            break;
        case Shape::Ours: WriteHolding(suffix); break;
        case Shape::AnotherHome:
            testsupport::PointHomeAt(homeB);
            WriteHolding(suffix);
            break;
        case Shape::AnotherUser: WriteHolding(suffix); break;
        case Shape::AnotherUsersEmptied: WriteEmptied(suffix); break;
        case Shape::UsersOwnFile: ASSERT_TRUE(WriteAll(path, "my own notes")); break;
        case Shape::OursEarlier: {
            {
                const fs::NoteCommand command;
                WriteHolding(suffix);
            }
            // A later command's first note moves the library's history on.
            const fs::NoteCommand later;
            ASSERT_EQ(fs::SealNote(fs::NoteBinding("moves", place.recordFile), "later").size(), 32);
            break;
        }
    }
    testsupport::PointHomeAt(homeA);
    if (otherUser) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
    }
    const QByteArray before = ReadAll(path);

    const QString text = fs::ForeignNotesText(place);
    if (c.says == Says::Nothing) {
        EXPECT_TRUE(text.isEmpty()) << text.toStdString();
    } else {
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("Open the Library"))) << text.toStdString();
        EXPECT_EQ(text.contains(kUnfinished), c.says == Says::Unfinished) << text.toStdString();
        if (c.says == Says::Unfinished) {
            EXPECT_TRUE(text.contains(QLatin1String("Open the Library again (Library > Open, or start the program again)")))
                << text.toStdString();
        } else if (c.says == Says::Whose) {
            const struct passwd* pw = ::getpwuid(kOtherUser);
            const QString whose = otherUser ? QStringLiteral("the user ") + (pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(kOtherUser))
                                            : QStringLiteral("another home");
            EXPECT_TRUE(text.contains(whose)) << text.toStdString();
        }
    }
    // Judging a note never changes it.
    EXPECT_EQ(ReadAll(path), before);
}

const Case kCases[] = {
    {".moves", Shape::Empty, Says::Nothing},
    {".moves", Shape::Emptied, Says::Nothing},
    {".moves", Shape::Ours, Says::Unfinished},
    {".moves", Shape::AnotherHome, Says::Whose},
    {".moves", Shape::AnotherUser, Says::Whose},
    {".moves", Shape::AnotherUsersEmptied, Says::Nothing},
    {".moves", Shape::UsersOwnFile, Says::Nothing},
    {".moves", Shape::OursEarlier, Says::NotOurs},
    {".writing", Shape::Empty, Says::Nothing},
    {".writing", Shape::Emptied, Says::Nothing},
    {".writing", Shape::Ours, Says::Unfinished},
    {".writing", Shape::AnotherHome, Says::Whose},
    {".writing", Shape::AnotherUser, Says::Whose},
    {".writing", Shape::AnotherUsersEmptied, Says::Nothing},
    {".writing", Shape::UsersOwnFile, Says::Nothing},
    {".writing", Shape::OursEarlier, Says::NotOurs},
    {".inplace", Shape::Empty, Says::Nothing},
    {".inplace", Shape::Emptied, Says::Nothing},
    {".inplace", Shape::Ours, Says::Unfinished},
    {".inplace", Shape::AnotherHome, Says::Whose},
    {".inplace", Shape::AnotherUser, Says::Whose},
    {".inplace", Shape::AnotherUsersEmptied, Says::Nothing},
    {".inplace", Shape::UsersOwnFile, Says::Nothing},
    {".inplace", Shape::OursEarlier, Says::NotOurs},
    {".library-move", Shape::Empty, Says::Nothing},
    {".library-move", Shape::Emptied, Says::Nothing},
    {".library-move", Shape::Ours, Says::Unfinished},
    {".library-move", Shape::AnotherHome, Says::Whose},
    {".library-move", Shape::AnotherUser, Says::Whose},
    {".library-move", Shape::AnotherUsersEmptied, Says::Nothing},
    {".library-move", Shape::UsersOwnFile, Says::Nothing},
    {".library-move", Shape::OursEarlier, Says::NotOurs},
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* shapes[] = {"Empty", "Emptied", "Ours", "AnotherHome", "AnotherUser", "AnotherUsersEmptied", "UsersOwnFile",
                                   "OursEarlier"};
    std::string kind = info.param.suffix + 1;
    for (char& ch : kind)
        if (ch == '-') ch = '_';
    return kind + "_" + shapes[int(info.param.shape)];
}

INSTANTIATE_TEST_SUITE_P(EachKind, ForeignNotes, ::testing::ValuesIn(kCases), CaseName);

// Notes of two homes at once are said in one text, each with whose it is; an emptied note beside
// them is not named.
using ForeignNotesTogether = ForeignNotesBase;

TEST_F(ForeignNotesTogether, SeveralNotesAreSaidInOneText) {
    testsupport::PointHomeAt(homeB);
    WriteHolding(QStringLiteral(".moves"));
    WriteHolding(QStringLiteral(".library-move"));
    WriteEmptied(QStringLiteral(".inplace"));
    testsupport::PointHomeAt(homeA);
    const QString text = fs::ForeignNotesText(place);
    EXPECT_TRUE(text.contains(place.recordFile + QStringLiteral(".moves "))) << text.toStdString();
    EXPECT_TRUE(text.contains(place.recordFile + QStringLiteral(".library-move "))) << text.toStdString();
    EXPECT_FALSE(text.contains(place.recordFile + QStringLiteral(".inplace"))) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1String("another home")), 2) << text.toStdString();
}

}  // namespace
