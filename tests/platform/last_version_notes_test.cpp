// The notes the last version left beside a library after a cut, in its own formats (built here
// byte by byte): after an update they are still read and finished, and one whose seal does not
// hold is not acted on.

#include "platform/fs/library_place.h"
#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
#include "platform/fs/writing_note.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class LastVersionNotes : public ::testing::Test {
protected:
    void SetUp() override {
        dir = QFileInfo(testsupport::TestFolder()).canonicalFilePath();
        ASSERT_FALSE(dir.isEmpty());
        testsupport::PointHomeAt(dir + QStringLiteral("/home"));
        place = {dir + QStringLiteral("/Trackfile001.tri"), dir + QStringLiteral("/Music/")};
        ASSERT_TRUE(WriteAll(place.recordFile, QByteArray()));
    }

    QString dir;
    fs::LibraryPlace place;  // the library the note lies beside
};

QByteArray MostSignificantFirst(quint32 n) {
    QByteArray out;
    for (int i = 3; i >= 0; --i) out.append(char((n >> (8 * i)) & 0xFF));
    return out;
}

// The last version's writing note: per track the path's length (most significant byte first),
// the path and the path's seal; no first line.
TEST_F(LastVersionNotes, TheWritingNoteNamesItsTracksUntilTheLoadEmptiesIt) {
    const QString a = dir + QStringLiteral("/Music/a.mp3"), b = dir + QStringLiteral("/Music/b.mp3");
    const QByteArray binding = fs::NoteBinding("writing", place.recordFile);
    QByteArray note;
    for (const QString& path : {a, b, a}) {
        const QByteArray bytes = path.toUtf8();
        note += MostSignificantFirst(quint32(bytes.size())) + bytes + fs::SealNote(binding, bytes);
    }
    struct Case {
        const char* what;
        QByteArray bytes;
        writingnote::Found::State state;
        QStringList paths;
    } cases[] = {
        {"whole", note, writingnote::Found::State::Tracks, {a, b}},
        {"ended by the zeros of a power cut", note + QByteArray(40, '\0'), writingnote::Found::State::Tracks, {a, b}},
        {"its last entry cut short", note.chopped(5), writingnote::Found::State::Tracks, {a, b}},
        {"a seal that does not hold", [&] {
             QByteArray spoilt = note;
             spoilt[4 + a.toUtf8().size()] = char(spoilt[4 + a.toUtf8().size()] ^ 1);
             return spoilt;
         }(), writingnote::Found::State::Refused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteAll(writingnote::NotePath(place), c.bytes));
        const writingnote::Found found = writingnote::Read(place);
        EXPECT_EQ(found.state, c.state);
        EXPECT_EQ(found.paths, c.paths);
    }

    // A note larger than any the program writes is not read, whatever its start holds: the
    // zeros after its entries would otherwise end them as a cut's do.
    {
        SCOPED_TRACE("larger than any note");
        ASSERT_TRUE(WriteAll(writingnote::NotePath(place), note));
        ASSERT_TRUE(QFile::resize(writingnote::NotePath(place), fs::kMostNoteBytes + 1));  // a hole
        const writingnote::Found found = writingnote::Read(place);
        EXPECT_EQ(found.state, writingnote::Found::State::Refused);
        EXPECT_TRUE(found.paths.isEmpty());
        EXPECT_TRUE(found.reason.contains(QStringLiteral("larger than"))) << found.reason.toStdString();
    }

    // Once the load took its tracks into their rows and emptied it, a command notes in the one
    // format, and what it notes is read back.
    ASSERT_TRUE(WriteAll(writingnote::NotePath(place), note));
    ASSERT_EQ(writingnote::Read(place).state, writingnote::Found::State::Tracks);
    writingnote::Clear(place);
    EXPECT_TRUE(ReadAll(writingnote::NotePath(place)).isEmpty());
    QString error;
    ASSERT_TRUE(writingnote::Note(place, b, &error)) << error.toStdString();
    writingnote::EndCommand(false);
    EXPECT_TRUE(ReadAll(writingnote::NotePath(place)).startsWith(fs::NoteHeadLine()));
    const writingnote::Found found = writingnote::Read(place);
    EXPECT_EQ(found.state, writingnote::Found::State::Tracks);
    EXPECT_EQ(found.paths, QStringList{b});
}

}  // namespace
