// The track-record file writers, the free-ID file and track-ID allocation, on real files.

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/fs/fs.h"
#include "platform/ini/ini.h"
#include "tests/support/failing_flush_state.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>

#include <string>
#include <utility>
#include <vector>

using testsupport::FileInode;
using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// One record as the file holds it, built by hand from the layout.
QByteArray Record(int id, const QByteArray& text) {
    QByteArray out = "TRCK" + QByteArray::number(1000000 + id).right(6);
    const quint32 size = static_cast<quint32>(text.size() + 1);
    out.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    return out + text + '\0';
}

QByteArray Le32(const QVector<qint32>& values) {
    QByteArray out;
    for (qint32 v : values) out.append(char(v)).append(char(v >> 8)).append(char(v >> 16)).append(char(v >> 24));
    return out;
}
QByteArray Le32(std::initializer_list<qint32> values) { return Le32(QVector<qint32>(values)); }

class RecordFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = NewScratchFolder(QStringLiteral("records"));
        TrackRecordFile = dir + QStringLiteral("/Trackfile001.tri");
        ASSERT_TRUE(WriteAll(TrackRecordFile, QByteArray()));
    }
    // The records as the library holds them (a change still in the journal counts).
    QByteArray Bytes() const {
        QByteArray data;
        EXPECT_TRUE(ReadTrackRecords(TrackRecordFile, &data));
        return data;
    }
    QString dir;
};

TEST_F(RecordFile, AppendWritesKeySizeTextAndTerminator) {
    ASSERT_TRUE(AppendTrackRecord(7, QStringLiteral("Abba|Gold")));
    ASSERT_TRUE(AppendTrackRecord(1234, QString()));
    const QString long300(300, QLatin1Char('x'));
    ASSERT_TRUE(AppendTrackRecord(2, long300));
    const QByteArray expected = QByteArray("TRCK000007\x00\x00\x00\x0A" "Abba|Gold\x00", 24) +
                                QByteArray("TRCK001234\x00\x00\x00\x01\x00", 15) +
                                QByteArray("TRCK000002\x00\x00\x01\x2D", 14) + QByteArray(300, 'x') + QByteArray(1, '\0');
    EXPECT_EQ(Bytes(), expected);
    // Text is UTF-8: the size counts bytes, not characters.
    ASSERT_TRUE(WriteAll(TrackRecordFile, QByteArray()));
    ASSERT_TRUE(AppendTrackRecord(3, QStringLiteral("Björk")));
    EXPECT_EQ(Bytes(), Record(3, "Bj\xC3\xB6rk"));
}

TEST_F(RecordFile, ReplaceClearAndDeleteWorkInPlace) {
    const QByteArray r1 = Record(1, "one"), r2 = Record(2, "two"), r3 = Record(3, "three"), r4 = Record(4, "four"),
                     r5 = Record(5, "five");
    ASSERT_TRUE(WriteAll(TrackRecordFile, r1 + r2 + r3 + r4 + r5));

    // Longer and shorter texts move the later records; their bytes stay as they were.
    ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("a much longer second text")));
    EXPECT_EQ(Bytes(), r1 + Record(2, "a much longer second text") + r3 + r4 + r5);
    ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("2")));
    EXPECT_EQ(Bytes(), r1 + Record(2, "2") + r3 + r4 + r5);

    // Clearing record 3 of 5 leaves a 15-byte free slot in its place.
    ASSERT_TRUE(ClearTrackRecord(3));
    EXPECT_EQ(Bytes(), r1 + Record(2, "2") + QByteArray("TRCK000003\x00\x00\x00\x01\x00", 15) + r4 + r5);

    // Deleting the last record leaves the file ending with the record before it; deleting one
    // that is not last cuts everything after it as well.
    ASSERT_TRUE(DeleteTrackRecord(5));
    EXPECT_EQ(Bytes(), r1 + Record(2, "2") + QByteArray("TRCK000003\x00\x00\x00\x01\x00", 15) + r4);
    ASSERT_TRUE(DeleteTrackRecord(2));
    EXPECT_EQ(Bytes(), r1);
    // No work files or stray temporary files are left beside the record file and its journal.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files),
              (QStringList{QStringLiteral("Trackfile001.tri"), QStringLiteral("Trackfile001.tri.journal")}));
}

// The last record is cut off the file in place, one after another; a last record whose text
// holds what looks like a record key is cut whole. While the journal holds changes, or the
// record is not the file's last, the file is rewritten (the journal's changes go in).
TEST_F(RecordFile, TheLastRecordIsCutOffInPlace) {
    const QByteArray r1 = Record(1, "one"), r2 = Record(2, "two"), r3 = Record(3, "a TRCK000003 in it"),
                     r4 = Record(4, QByteArray(65534, 'x')), r5 = Record(5, "five");
    ASSERT_TRUE(WriteAll(TrackRecordFile, r1 + r2 + r3 + r4 + r5));
    const auto inode = [] { return FileInode(TrackRecordFile); };
    const quint64 first = inode();
    ASSERT_TRUE(DeleteTrackRecord(5));
    EXPECT_EQ(ReadAll(TrackRecordFile), r1 + r2 + r3 + r4);
    ASSERT_TRUE(DeleteTrackRecord(4));
    ASSERT_TRUE(DeleteTrackRecord(3));
    EXPECT_EQ(ReadAll(TrackRecordFile), r1 + r2);
    EXPECT_EQ(inode(), first);
    // An append after the cuts goes behind the record before them.
    ASSERT_TRUE(AppendTrackRecord(3, QStringLiteral("three")));
    EXPECT_EQ(ReadAll(TrackRecordFile), r1 + r2 + Record(3, "three"));

    // A change in the journal: the removal rewrites the file with it.
    ASSERT_TRUE(ReplaceTrackRecord(1, QStringLiteral("uno")));
    ASSERT_TRUE(DeleteTrackRecord(3));
    EXPECT_EQ(ReadAll(TrackRecordFile), Record(1, "uno") + r2);
    EXPECT_EQ(ReadAll(TrackRecordJournalPath(TrackRecordFile)), QByteArray("TRJ1"));
    EXPECT_NE(inode(), first);
    // Not the last record: the file is rewritten, cut at it (as a removal always cuts).
    ASSERT_TRUE(WriteAll(TrackRecordFile, r1 + r5 + r2));
    ASSERT_TRUE(DeleteTrackRecord(5));
    EXPECT_EQ(ReadAll(TrackRecordFile), r1);
}

TEST_F(RecordFile, MissingKeyChangesNothing) {
    // Empty file first, then one with records: replace, clear and delete all answer False and
    // the file stays byte-identical.
    for (const QByteArray& content : {QByteArray(), Record(1, "one") + Record(2, "two")}) {
        ASSERT_TRUE(WriteAll(TrackRecordFile, content));
        EXPECT_FALSE(ReplaceTrackRecord(9, QStringLiteral("nine")));
        EXPECT_FALSE(ClearTrackRecord(9));
        EXPECT_FALSE(DeleteTrackRecord(9));
        EXPECT_EQ(Bytes(), content);
        EXPECT_TRUE(QFileInfo::exists(TrackRecordFile));
    }
    // Appending to an empty file puts the first record at offset 0.
    ASSERT_TRUE(WriteAll(TrackRecordFile, QByteArray()));
    ASSERT_TRUE(AppendTrackRecord(1, QStringLiteral("first")));
    EXPECT_EQ(Bytes(), Record(1, "first"));
}

// A record batch holds its changes and writes them in one rewrite when it ends: a record appended
// meanwhile can be changed too, an ID with no record is refused at once, and a writer that
// changes a held record outside the batch has the held change written before its own.
TEST_F(RecordFile, ABatchWritesItsChangesTogetherAndInOrder) {
    const QByteArray r1 = Record(1, "one"), r2 = Record(2, "two"), r3 = Record(3, "three");
    ASSERT_TRUE(WriteAll(TrackRecordFile, r1 + r2 + r3));
    const int writes = TrackRecordBatch::Writes();
    {
        TrackRecordBatch batch;
        EXPECT_TRUE(TrackRecordBatch::Active());
        EXPECT_TRUE(QueueTrackRecord(1, QStringLiteral("first")));
        EXPECT_TRUE(QueueTrackRecord(3, QStringLiteral("third")));
        EXPECT_FALSE(QueueTrackRecord(9, QStringLiteral("nine")));
        ASSERT_TRUE(AppendTrackRecord(4, QStringLiteral("four")));
        EXPECT_TRUE(QueueTrackRecord(4, QStringLiteral("fourth")));
        EXPECT_TRUE(QueueTrackRecord(1, QStringLiteral("first again")));
        // Held, not written yet.
        EXPECT_EQ(Bytes(), r1 + r2 + r3 + Record(4, "four"));
        EXPECT_EQ(TrackRecordBatch::Writes(), writes);
    }
    EXPECT_FALSE(TrackRecordBatch::Active());
    EXPECT_EQ(Bytes(), Record(1, "first again") + r2 + Record(3, "third") + Record(4, "fourth"));
    EXPECT_EQ(TrackRecordBatch::Writes(), writes + 1);

    {
        TrackRecordBatch batch;
        EXPECT_TRUE(QueueTrackRecord(2, QStringLiteral("held")));
        EXPECT_TRUE(QueueTrackRecord(3, QStringLiteral("held too")));
        ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("written at once")));
        EXPECT_EQ(Bytes(), Record(1, "first again") + Record(2, "written at once") + Record(3, "held too") +
                               Record(4, "fourth"));
    }
    EXPECT_EQ(TrackRecordBatch::Writes(), writes + 2);  // nothing was left to write at the end
    // Outside a batch the change is written at once.
    EXPECT_TRUE(QueueTrackRecord(4, QStringLiteral("4")));
    EXPECT_EQ(Bytes(), Record(1, "first again") + Record(2, "written at once") + Record(3, "held too") + Record(4, "4"));
}

// The descriptors of this process open on `path` (the record file held open for appends).
int DescriptorsOn(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        if (fd.symLinkTarget() == target) ++n;
    return n;
}

// Inside a record batch the appends share one open record file, yet each record is in the file
// as it is appended (a killed command leaves it there), and a file that has been replaced,
// or changed behind the writers' back, since the last append is never written through the old
// descriptor: the record goes into the file at the name, or, after a file ending in a cut
// record, nowhere.
TEST_F(RecordFile, AppendsInsideABatchReachTheFileAtItsNameOneByOne) {
    struct Case {
        const char* name;
        QByteArray between;  // the file put at the name between two appends ("" leaves it)
        bool newFile;        // put there as a new file (renamed over), else written in place
        bool appended;       // the second append is made
    };
    const QByteArray one = Record(1, "one"), two = Record(2, "two");
    const Case cases[] = {
        {"left as it is", {}, false, true},
        {"replaced by a longer file", one + two + Record(3, "three"), true, true},
        {"replaced by a file of the same length", Record(8, "eno") + Record(9, "owt"), true, true},
        {"grown in place", one + two + Record(3, "three"), false, true},
        {"cut in place inside a record", one + two.left(5), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(TrackRecordFile, QByteArray()));
        QByteArray expected;
        {
            fs::DurabilityBatch durable;
            TrackRecordBatch batch;
            ASSERT_TRUE(AppendTrackRecord(1, QStringLiteral("one")));
            EXPECT_EQ(ReadAll(TrackRecordFile), one);
            ASSERT_TRUE(AppendTrackRecord(2, QStringLiteral("two")));
            expected = one + two;
            EXPECT_EQ(ReadAll(TrackRecordFile), expected);
            if (!c.between.isEmpty()) {
                if (c.newFile) {
                    const QString other = dir + QStringLiteral("/other.tri");
                    ASSERT_TRUE(WriteAll(other, c.between));
                    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(TrackRecordFile).constData()), 0);
                } else {
                    QFile file(TrackRecordFile);
                    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                    ASSERT_TRUE(file.resize(0));
                    ASSERT_EQ(file.write(c.between), c.between.size());
                }
                expected = c.between;
            }
            EXPECT_EQ(AppendTrackRecord(4, QStringLiteral("four")), c.appended);
            if (c.appended) expected += Record(4, "four");
            EXPECT_EQ(ReadAll(TrackRecordFile), expected);
            EXPECT_TRUE(durable.End());
        }
        // The file is let go with the batch.
        EXPECT_EQ(DescriptorsOn(TrackRecordFile), 0);
        EXPECT_EQ(ReadAll(TrackRecordFile), expected);
    }
}

TEST_F(RecordFile, DuplicateKeysFirstOneWins) {
    ASSERT_TRUE(WriteAll(TrackRecordFile, Record(1, "one") + Record(2, "two")));
    ASSERT_TRUE(AppendTrackRecord(1, QStringLiteral("again")));
    EXPECT_EQ(Bytes(), Record(1, "one") + Record(2, "two") + Record(1, "again"));
    ASSERT_TRUE(ReplaceTrackRecord(1, QStringLiteral("new")));
    EXPECT_EQ(Bytes(), Record(1, "new") + Record(2, "two") + Record(1, "again"));
}

TEST_F(RecordFile, WritersRefuseFilesThatAreNotRecordFiles) {
    // A library file may name any path: the writers touch only record files.
    const QString foreign = dir + QStringLiteral("/notes.txt");
    const QByteArray notes = "These are my notes\nTRCK000001 is mentioned here\n";
    ASSERT_TRUE(WriteAll(foreign, notes));
    const QString folder = dir + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& target : {foreign, folder, dir + QStringLiteral("/missing.tri")}) {
        SCOPED_TRACE(target.toStdString());
        TrackRecordFile = target;
        EXPECT_FALSE(AppendTrackRecord(1, QStringLiteral("x")));
        EXPECT_FALSE(ReplaceTrackRecord(1, QStringLiteral("x")));
        EXPECT_FALSE(ClearTrackRecord(1));
        EXPECT_FALSE(DeleteTrackRecord(1));
    }
    EXPECT_EQ(ReadAll(foreign), notes);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/missing.tri")));
}

TEST_F(RecordFile, AFailedReplacementLeavesTheOldFileWhole) {
    // A name at the length limit is replaced as any other: its work name fits beside it.
    const QString name = QString(251, QLatin1Char('t')) + QStringLiteral(".tri");
    TrackRecordFile = dir + QLatin1Char('/') + name;
    const QByteArray content = Record(1, "one") + Record(2, "two");
    ASSERT_TRUE(WriteAll(TrackRecordFile, content));
    EXPECT_TRUE(ReplaceTrackRecord(1, QStringLiteral("one")));
    EXPECT_EQ(ReadAll(TrackRecordFile), content);
    // A folder that takes no new name leaves no room for the replacement, so every write
    // attempt fails; the old file must never have been deleted first.
    if (testsupport::Run(QStringLiteral("chattr"), {QStringLiteral("+i"), dir}).exitCode != 0)
        GTEST_SKIP() << "folders cannot be made immutable here";
    EXPECT_FALSE(ReplaceTrackRecord(1, QStringLiteral("changed")));
    EXPECT_FALSE(ClearTrackRecord(1));
    EXPECT_EQ(ReadAll(TrackRecordFile), content);
    // The file itself is a readable record file: an append and the removal of the last record,
    // which change it in place, work.
    EXPECT_TRUE(AppendTrackRecord(3, QStringLiteral("three")));
    EXPECT_TRUE(DeleteTrackRecord(3));
    EXPECT_TRUE(AppendTrackRecord(4, QStringLiteral("four")));
    testsupport::Run(QStringLiteral("chattr"), {QStringLiteral("-i"), dir});
    EXPECT_EQ(ReadAll(TrackRecordFile), content + Record(4, "four"));
}

TEST(TrackRecordText, FieldTextsCannotBreakTheRecord) {
    QStringList fields = {QStringLiteral("AC|DC"), QStringLiteral("Line\r\nbreak"), QStringLiteral("1"),
                          QStringLiteral("Nul") + QChar(0) + QStringLiteral("char")};
    const QString text = JoinTrackRecord(fields);
    const QStringList parts = text.split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), kTrackRecordFields);
    EXPECT_EQ(parts.at(0), QString::fromUtf8("AC\u00A6DC"));
    EXPECT_EQ(parts.at(1), QStringLiteral("Line  break"));
    EXPECT_EQ(parts.at(3), QStringLiteral("Nul char"));
    for (int i = 4; i < kTrackRecordFields; ++i) EXPECT_TRUE(parts.at(i).isEmpty());

    // Key and ID helpers.
    EXPECT_EQ(TrackRecordKey(7), QByteArray("TRCK000007"));
    EXPECT_EQ(TrackRecordKey(1234), QByteArray("TRCK001234"));
    EXPECT_EQ(TrackRecordKeyId("TRCK000042"), 42);
    EXPECT_EQ(TrackRecordKeyId("TRCK00004x"), -1);
    EXPECT_EQ(TrackIdText(7), QStringLiteral("TRACK 7"));
    EXPECT_EQ(TrackIdFromText(QStringLiteral("TRACK 12")), 12);
}

// A record built straight from the fields is byte for byte the record of the joined, cleaned
// text as Qt encodes it in UTF-8, for every kind of character a field can hold.
TEST(TrackRecordText, RecordsFromFieldsMatchTheJoinedText) {
    const QChar high(0xD83C), low(0xDFB8);  // the two halves of U+1F3B8
    const struct {
        const char* name;
        QString field;
    } cases[] = {
        {"plain", QStringLiteral("Plain ASCII 123")},
        {"separator and breaks", QStringLiteral("AC|DC\r\nlive\n|")},
        {"zero character", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"two-byte", QString::fromUtf8("Mot\u00f6rhead \u00c5nga \u00a6")},
        {"three-byte", QString::fromUtf8("\u5c71\u4e0b\u9054\u90ce \u20ac")},
        {"surrogate pair", QStringLiteral("Guitar ") + high + low},
        {"lone high surrogate", QStringLiteral("x") + high + QStringLiteral("y")},
        {"lone low surrogate", QStringLiteral("x") + low + QStringLiteral("y")},
        {"high surrogate at the end", QStringLiteral("x") + high},
        {"empty", QString()},
    };
    // Long fields with one character of each kind at every place, within and across runs of
    // plain characters (the edges of printable ASCII among them).
    const QString specials[] = {QStringLiteral("|"), QStringLiteral("\r"), QStringLiteral("\n"), QString(QChar(0)),
                                QStringLiteral("\t"), QString(QChar(0x1F)), QStringLiteral(" "), QStringLiteral("~"),
                                QString(QChar(0x7F)), QString(QChar(0x80)), QString::fromUtf8("\u00e9"),
                                QString::fromUtf8("\u5c71"), QString(QChar(0x8000)), QString(QChar(0xFFFF)),
                                QString(high) + low, QString(high), QString(low)};
    std::vector<std::pair<std::string, QString>> all;
    for (const auto& c : cases) all.emplace_back(c.name, c.field);
    for (const QString& special : specials) {
        for (int at = 0; at <= 20; ++at) {
            QString field = QStringLiteral("PlainTextOfTwenty.mp");
            field.insert(at, special);
            all.emplace_back("special U+" + std::to_string(special.at(0).unicode()) + " at " + std::to_string(at), field);
        }
    }
    for (const auto& c : all) {
        SCOPED_TRACE(c.first);
        QStringList fields;
        for (int f = 0; f < kTrackRecordFields; ++f) fields << (f % 3 == 0 ? c.second : QStringLiteral("f%1").arg(f));
        QStringView views[kTrackRecordFields];
        for (int f = 0; f < kTrackRecordFields; ++f) views[f] = fields.at(f);
        const QString joined = JoinTrackRecord(fields);
        QByteArray expected = TrackRecordKey(4711) + QByteArray(4, '\0') + joined.toUtf8() + QByteArray(1, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(joined.toUtf8().size() + 1), expected.data() + 10);
        QByteArray fromFields = "before";
        ASSERT_TRUE(AppendTrackRecordFromFields(4711, views, &fromFields));
        EXPECT_EQ(fromFields, "before" + expected);
        QByteArray fromText;
        ASSERT_TRUE(BuildTrackRecordBytes(4711, joined, &fromText));
        EXPECT_EQ(fromText, expected);
    }
    // A text too long for the size field leaves the bytes as they were.
    const QString longField(30000, QChar(0x00E9));  // 60,000 bytes in UTF-8
    QStringView views[kTrackRecordFields];
    views[0] = longField;
    views[1] = longField;
    QByteArray out = "kept";
    EXPECT_FALSE(AppendTrackRecordFromFields(1, views, &out));
    EXPECT_EQ(out, QByteArray("kept"));
    views[1] = QStringView();
    EXPECT_TRUE(AppendTrackRecordFromFields(1, views, &out));
}

TEST(TrackRecordReader, ReadsRecordsByTheirTerminator) {
    const QByteArray data = Record(1, "a|b") + QByteArray("TRCK000002\x00\x00\x00\x01\x00", 15) + Record(3, "c") +
                            QByteArray("TRCK000004\x00\x00", 12);  // a header cut short
    TrackRecordReader reader(data);
    QByteArrayView key, text;
    ASSERT_TRUE(reader.Next(&key, &text));
    EXPECT_EQ(key, QByteArrayView("TRCK000001"));
    EXPECT_EQ(text, QByteArrayView("a|b"));
    ASSERT_TRUE(reader.Next(&key, &text));
    EXPECT_TRUE(text.isEmpty());
    ASSERT_TRUE(reader.Next(&key, &text));
    EXPECT_EQ(text, QByteArrayView("c"));
    ASSERT_TRUE(reader.Next(&key, &text));
    EXPECT_TRUE(key.isEmpty());
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(reader.Next(&key, &text));
}

class TrackIds : public ::testing::Test {
protected:
    void SetUp() override {
        dir = NewScratchFolder(QStringLiteral("ids"));
        LibraryFile = dir + QStringLiteral("/Lib.otl");
        FreeIdFile = dir + QStringLiteral("/IDfile001.tri");
        ASSERT_TRUE(WriteAll(LibraryFile, "[GENERAL]\r\nID_COUNT=41\r\n"));
        ASSERT_TRUE(WriteAll(FreeIdFile, QByteArray()));
        IdCount = 41;
        SetFree({});
    }
    void TearDown() override {
        LibraryFile.clear();
        FreeIdFile.clear();
        IdCount = 0;
        SetFree({});
    }
    static void SetFree(const QVector<qint32>& ids) {
        FreeIds = QVector<qint32>{0} + ids;
        FreeIdCount = static_cast<qint32>(ids.size());
    }
    QString IdCountText() const { return ini::Read(LibraryFile, "GENERAL", "ID_COUNT"); }
    QString dir;
};

TEST_F(TrackIds, NewSlotWhenNothingIsFree) {
    const QByteArray freeBefore = Le32({});
    EXPECT_EQ(Get_ID(), QStringLiteral("TRACK 42"));
    EXPECT_EQ(IdCount, 42);
    EXPECT_EQ(IdCountText(), QStringLiteral("42"));
    EXPECT_EQ(ReadAll(FreeIdFile), freeBefore);
}

// ID_COUNT has one writer, the record store's: a value the library file holds already is not
// written again, whatever else the file's lines are like (here LF lines, as another editor left
// them, which a write would turn into CR LF); a new value changes that value alone.
TEST_F(TrackIds, IdCountIsWrittenOnlyWhenItChanges) {
    const QByteArray lf = "[GENERAL]\nALBUM_COUNT=40\nID_COUNT=41\n";
    ASSERT_TRUE(WriteAll(LibraryFile, lf));
    const QFileInfo before(LibraryFile);
    EXPECT_TRUE(WriteIdCount(41));
    EXPECT_EQ(ReadAll(LibraryFile), lf);
    EXPECT_EQ(QFileInfo(LibraryFile).fileTime(QFileDevice::FileModificationTime), before.fileTime(QFileDevice::FileModificationTime));
    EXPECT_TRUE(WriteIdCount(43));
    EXPECT_EQ(IdCountText(), QStringLiteral("43"));
    EXPECT_EQ(ini::Read(LibraryFile, "GENERAL", "ALBUM_COUNT"), QStringLiteral("40"));
}

// The ID_COUNT the library file on the disk holds (not what a batch holds for it).
int IdCountOnDisk(const QString& libraryFile) {
    const QByteArray data = ReadAll(libraryFile);
    const qsizetype at = data.indexOf("ID_COUNT=");
    return at < 0 ? -1 : data.mid(at + 9, data.indexOf('\r', at) - at - 9).toInt();
}

// Inside a record batch the records of new slots reach the record file as they are appended,
// while the batch's other writes (the library file's other count among them) wait for its
// flush: every record the file holds has its ID covered by the ID_COUNT the library file holds
// at that moment, written a few times per command rather than per track; after the command
// ID_COUNT counts the slots taken.
TEST_F(TrackIds, EveryAppendedRecordIsCoveredByTheIdCountOnTheDisk) {
    TrackRecordFile = dir + QStringLiteral("/Trackfile001.tri");
    ASSERT_TRUE(WriteAll(TrackRecordFile, QByteArray()));
    for (const int command : {1, 2}) {
        SCOPED_TRACE(command);
        QSet<int> idCounts;  // the values ID_COUNT took on the disk
        {
            fs::DurabilityBatch durable;
            TrackRecordBatch batch;
            for (int k = 0; k < 150; ++k) {
                const qint32 id = TrackIdFromText(Get_ID());
                ASSERT_EQ(id, 41 + (command - 1) * 150 + k + 1);
                ASSERT_GE(IdCountOnDisk(LibraryFile), id);
                idCounts.insert(IdCountOnDisk(LibraryFile));
                ASSERT_TRUE(AppendTrackRecord(id, QStringLiteral("track")));
                // The library file's other count, held for the batch's flush, as an added track
                // has it written; the batch flushes now and then.
                ASSERT_TRUE(ini::Write(LibraryFile, "GENERAL", "ALBUM_COUNT", QString::number(id)));
                if (k % 50 == 49) {
                    ASSERT_TRUE(fs::DurabilityBatch::FlushNow());
                }
            }
            EXPECT_TRUE(durable.End());
        }
        EXPECT_LE(idCounts.size(), 4);
        EXPECT_EQ(IdCount, 41 + command * 150);
        EXPECT_EQ(IdCountOnDisk(LibraryFile), IdCount);
    }
    TrackRecordFile.clear();
}

// A freed slot is added to the end of the free-ID file that holds the entries before it (the
// file is not written anew); a file of another length is written whole, a file that is no
// free-ID file not at all.
TEST_F(TrackIds, AFreedSlotIsAddedToTheEndOfTheFreeIdFile) {
    const auto inode = [] { return FileInode(FreeIdFile); };
    SetFree({9, 4});
    ASSERT_TRUE(WriteAll(FreeIdFile, Le32({9, 4})));
    const auto first = inode();
    GiveBackTrackId(7, false);
    GiveBackTrackId(3, false);
    EXPECT_EQ(ReadAll(FreeIdFile), Le32({9, 4, 7, 3}));
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(FreeIdCount, 4);

    struct Case {
        const char* name;
        QByteArray file, after;
    };
    const QByteArray notOurs = Le32({9, 4, -5, 3});  // a negative ID: no free-ID file
    const Case cases[] = {
        {"a stale partial entry at the end", Le32({9, 4, 7, 3}) + QByteArray("\x01\x02", 2), Le32({9, 4, 7, 3, 11})},
        {"an entry fewer than listed", Le32({9, 4, 7}), Le32({9, 4, 7, 3, 11})},
        {"no free-ID file", notOurs, notOurs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFree({9, 4, 7, 3});
        ASSERT_TRUE(WriteAll(FreeIdFile, c.file));
        GiveBackTrackId(11, false);
        EXPECT_EQ(ReadAll(FreeIdFile), c.after);
    }
}

TEST_F(TrackIds, LowestFreeFirstThenNewSlots) {
    SetFree({9, 4, 7});
    ASSERT_TRUE(WriteAll(FreeIdFile, Le32({9, 4, 7})));
    struct Step {
        const char* id;
        QByteArray file;
        int count;
        int idCount;
    };
    const Step steps[] = {
        {"TRACK 4", Le32({9, 7}), 2, 41},
        {"TRACK 7", Le32({9}), 1, 41},
        {"TRACK 9", QByteArray(), 0, 41},
        {"TRACK 42", QByteArray(), 0, 42},
        {"TRACK 43", QByteArray(), 0, 43},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        EXPECT_EQ(Get_ID(), QString::fromLatin1(s.id));
        EXPECT_EQ(ReadAll(FreeIdFile), s.file);
        EXPECT_EQ(FreeIdCount, s.count);
        EXPECT_EQ(IdCount, s.idCount);
        EXPECT_EQ(IdCountText(), QString::number(s.idCount));
    }
    // The entries kept stay in memory in file order.
    SetFree({12, 30, 5, 8});
    ASSERT_TRUE(WriteAll(FreeIdFile, Le32({12, 30, 5, 8})));
    EXPECT_EQ(Get_ID(), QStringLiteral("TRACK 5"));
    EXPECT_EQ(ReadAll(FreeIdFile), Le32({12, 30, 8}));
    EXPECT_EQ(FreeIds.mid(1), (QVector<qint32>{12, 30, 8}));
}

// Taking a free slot changes the free-ID file in place (the entry the last one moves into, and the
// file cut after the last one it keeps), not written anew; a file of another length is written whole,
// a file that is no free-ID file not at all (no ID is handed out then).
TEST_F(TrackIds, TakingAFreeSlotChangesTheFreeIdFileInPlace) {
    struct Take {
        const char* id;
        QVector<qint32> left;  // the file's entries after it, in order
    };
    struct InPlace {
        const char* name;
        QVector<qint32> free;
        std::vector<Take> takes;
    };
    const InPlace runs[] = {
        // The last entry takes the place of the one handed out; none moves when the last one is.
        {"entries apart", {12, 30, 5, 8, 40}, {{"TRACK 5", {12, 30, 40, 8}}, {"TRACK 8", {12, 30, 40}}}},
        {"entries in rising order", {1, 2, 3, 4, 5}, {{"TRACK 1", {5, 2, 3, 4}}, {"TRACK 2", {5, 4, 3}}}},
        {"the lowest twice", {6, 2, 9, 2}, {{"TRACK 2", {6, 2, 9}}, {"TRACK 2", {6, 9}}}},
    };
    for (const InPlace& run : runs) {
        SCOPED_TRACE(run.name);
        SetFree(run.free);
        ASSERT_TRUE(WriteAll(FreeIdFile, Le32(run.free)));
        const quint64 inode = FileInode(FreeIdFile);
        for (const Take& take : run.takes) {
            EXPECT_EQ(Get_ID(), QString::fromLatin1(take.id));
            EXPECT_EQ(ReadAll(FreeIdFile), Le32(take.left));
            EXPECT_EQ(FreeIds.mid(1), take.left);
        }
        EXPECT_EQ(FileInode(FreeIdFile), inode);
    }

    struct Case {
        const char* name;
        QByteArray file, after;
        const char* id;
    };
    const QByteArray notOurs = Le32({9, 4, -5});  // a negative ID: no free-ID file
    const Case cases[] = {
        {"a stale partial entry at the end", Le32({9, 4, 7}) + QByteArray("\x01\x02", 2), Le32({9, 7}), "TRACK 4"},
        {"an entry fewer than listed", Le32({9, 4}), Le32({9, 7}), "TRACK 4"},
        {"no free-ID file", notOurs, notOurs, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFree({9, 4, 7});
        ASSERT_TRUE(WriteAll(FreeIdFile, c.file));
        EXPECT_EQ(Get_ID(), QString::fromLatin1(c.id));
        EXPECT_EQ(ReadAll(FreeIdFile), c.after);
    }
}

// Where the free-ID file must be written whole (a stale partial entry at its end, or a change
// in place whose flush failed), it holds what the change in place gives: the last entry in the
// taken one's place, whichever entry was taken (the last one and the only one included).
TEST_F(TrackIds, AFreeIdFileWrittenWholeHoldsTheListLessTheTakenEntry) {
    struct Case {
        const char* name;
        QVector<qint32> free;
        QVector<qint32> left;  // the file's entries after "TRACK 3" was handed out
    };
    const Case cases[] = {
        {"the first taken", {3, 9, 7}, {7, 9}},
        {"one between taken", {9, 3, 7}, {9, 7}},
        {"the last taken", {9, 7, 3}, {9, 7}},
        {"the only one taken", {3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFree(c.free);
        ASSERT_TRUE(WriteAll(FreeIdFile, Le32(c.free) + QByteArray("\x01\x02", 2)));
        EXPECT_EQ(Get_ID(), QStringLiteral("TRACK 3"));
        EXPECT_EQ(ReadAll(FreeIdFile), Le32(c.left));
        EXPECT_EQ(FreeIds.mid(1), c.left);

        // The first flush (the change in place) fails; the file written whole then is flushed.
        SetFree(c.free);
        ASSERT_TRUE(WriteAll(FreeIdFile, Le32(c.free)));
        {
            failingflush::FailingDisk disk([](long, int) { return failingflush::gFailed > 0; });
            EXPECT_EQ(Get_ID(), QStringLiteral("TRACK 3"));
            EXPECT_EQ(failingflush::gFailed, 1);
        }
        EXPECT_EQ(ReadAll(FreeIdFile), Le32(c.left));
        EXPECT_EQ(FreeIds.mid(1), c.left);
    }
}

TEST_F(TrackIds, AZeroEntryIsNeverHandedOut) {
    SetFree({0});
    ASSERT_TRUE(WriteAll(FreeIdFile, Le32({0})));
    EXPECT_EQ(Get_ID(), QStringLiteral("TRACK 42"));
    EXPECT_EQ(IdCountText(), QStringLiteral("42"));
    EXPECT_EQ(ReadAll(FreeIdFile), QByteArray());
    EXPECT_EQ(FreeIdCount, 0);
}

TEST_F(TrackIds, NothingChangesWhenTheFreeIdFileIsNotOne) {
    SetFree({3, 5});
    const QByteArray foreign = "a text file, not a list of IDs\n";  // not whole 4-byte entries
    ASSERT_TRUE(WriteAll(FreeIdFile, foreign));
    EXPECT_EQ(Get_ID(), QString());
    EXPECT_EQ(ReadAll(FreeIdFile), foreign);
    EXPECT_EQ(FreeIdCount, 2);
    EXPECT_EQ(IdCount, 41);
    // No library open: no ID.
    LibraryFile.clear();
    SetFree({});
    EXPECT_EQ(Get_ID(), QString());
    EXPECT_EQ(IdCount, 41);
}

TEST(FreeIdFile, ReadsTheEntriesAskedForAndAcceptsAStaleTail) {
    const QString dir = NewScratchFolder(QStringLiteral("freeids"));
    const QString path = dir + QStringLiteral("/IDfile.tri");
    ASSERT_TRUE(WriteAll(path, Le32({5, 6})));
    QVector<qint32> entries;
    ASSERT_TRUE(ReadFreeIdEntries(path, 3, &entries));
    EXPECT_EQ(entries, (QVector<qint32>{5, 6}));  // the file ends before the third entry
    ASSERT_TRUE(ReadFreeIdEntries(path, 1, &entries));
    EXPECT_EQ(entries, (QVector<qint32>{5}));
    EXPECT_TRUE(IsFreeIdFile(path));
    EXPECT_TRUE(IsFreeIdFile(path, 2));
    EXPECT_FALSE(IsFreeIdFile(path, 1));  // longer than the entries a library can have
    // A partial entry at the end is a stale tail.
    ASSERT_TRUE(WriteAll(path, Le32({5}) + "xy"));
    EXPECT_TRUE(IsFreeIdFile(path));
    ASSERT_TRUE(WriteAll(path, "TRCK"));
    EXPECT_FALSE(IsFreeIdFile(path));
    EXPECT_FALSE(IsFreeIdFile(dir));
}

TEST(TrackRecordReader, TellsWholeRecordsFromCutOnesAndDamagedSizeFields) {
    const QByteArray one = Record(1, "first|track"), two = Record(2, "second"), three = Record(3, "third");
    QByteArray badSize = two;
    badSize[12] = '\x7f';  // the size field says 32 KB more
    using Shape = TrackRecordReader::Shape;
    struct Case {
        const char* name;
        QByteArray data;
        QVector<Shape> shapes;
        QByteArray mended;
    };
    const Case cases[] = {
        {"whole", one + two + three, {Shape::Whole, Shape::Whole, Shape::Whole}, one + two + three},
        {"cut at the end", one + two + three.left(17), {Shape::Whole, Shape::Whole, Shape::Cut}, one + two},
        {"cut in the header", one + two.left(12), {Shape::Whole, Shape::Cut}, one},
        {"cut, then appended to", one + two.left(17) + three, {Shape::Whole, Shape::Cut, Shape::Whole}, one + three},
        {"cut in the header, then appended to", one + two.left(6) + three, {Shape::Whole, Shape::Cut, Shape::Whole},
         one + three},
        {"damaged size field", one + badSize + three, {Shape::Whole, Shape::SizeDamaged, Shape::Whole},
         one + two + three},
        {"damaged size field last", one + badSize, {Shape::Whole, Shape::SizeDamaged}, one + two},
        {"no record at all", "no records here", {Shape::Cut}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackRecordReader reader(c.data);
        TrackRecordReader::Record r;
        QVector<Shape> shapes;
        qint64 end = 0;
        while (reader.Next(&r)) {
            EXPECT_EQ(r.offset, end);  // the records cover the data without gaps
            end = r.offset + r.length;
            shapes << r.shape;
            if (r.shape == Shape::Cut) {
                EXPECT_TRUE(r.text.isEmpty());
            }
        }
        EXPECT_EQ(end, c.data.size());
        EXPECT_EQ(shapes, c.shapes);
        EXPECT_EQ(reader.Damaged(), c.mended != c.data);
        EXPECT_EQ(MendedTrackRecords(c.data), c.mended);
    }
}

TEST_F(RecordFile, WritersWalkPastDamageAndNeverAppendBehindACutRecord) {
    const QByteArray one = Record(1, "one"), two = Record(2, "two");
    QByteArray badSize = two;
    badSize[11] = '\x01';
    // The writers find records behind a damaged size field.
    ASSERT_TRUE(WriteAll(TrackRecordFile, one + badSize + Record(3, "three")));
    ASSERT_TRUE(ReplaceTrackRecord(3, QStringLiteral("drei")));
    EXPECT_EQ(Bytes(), one + badSize + Record(3, "drei"));
    // A file ending in a cut record is not appended to: the new record would be lost in it.
    const QByteArray cut = one + two.left(16);
    ASSERT_TRUE(WriteAll(TrackRecordFile, cut));
    EXPECT_FALSE(AppendTrackRecord(4, QStringLiteral("four")));
    EXPECT_EQ(Bytes(), cut);
    // Once mended, appends go on; a file cut behind the writers' back is noticed again.
    ASSERT_TRUE(WriteAll(TrackRecordFile, MendedTrackRecords(cut)));
    ASSERT_TRUE(AppendTrackRecord(4, QStringLiteral("four")));
    EXPECT_EQ(Bytes(), one + Record(4, "four"));
    ASSERT_TRUE(WriteAll(TrackRecordFile, one + two.left(3)));
    EXPECT_FALSE(AppendTrackRecord(5, QStringLiteral("five")));
}

}  // namespace
