#include "platform/fs/fs.h"
#include "platform/ini/ini.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

const auto Inode = testsupport::FileInode;

}  // namespace

TEST(Ini, ReadsLfAndCrlfIgnoringCaseWithTheCallsTrimmingAndCutting) {
    const QString dir = NewScratchFolder();
    for (const QByteArray& eol : {QByteArray("\n"), QByteArray("\r\n")}) {
        const QString file = dir + (eol.size() == 1 ? "/lf.otl" : "/crlf.otl");
        QByteArray text = "; a comment\n[General]\n  LIB_FOLDER =  /music/lib/  \nEMPTY=\nQUOTED=\"  padded  \"\n"
                          "LONG=0123456789\n[ details ]\nDETAIL_A1=Artist\nNOEQUALS\n";
        text.replace("\n", eol);
        ASSERT_TRUE(WriteAll(file, text));

        EXPECT_EQ(ini::Read(file, "GENERAL", "lib_folder"), "/music/lib/");
        EXPECT_EQ(ini::Read(file, "general", "EMPTY", "dflt"), "") << "a present empty value is not the default";
        EXPECT_EQ(ini::Read(file, "GENERAL", "QUOTED"), "  padded  ");
        EXPECT_EQ(ini::Read(file, "GENERAL", "LONG", "", 5), "0123");
        EXPECT_EQ(ini::Read(file, "GENERAL", "LONG", "", 0), "0123456789");
        EXPECT_EQ(ini::Read(file, "DETAILS", "detail_a1"), "Artist");
        EXPECT_EQ(ini::Read(file, "DETAILS", "MISSING", "Year"), "Year");
        EXPECT_EQ(ini::Read(file, "NOSECTION", "DETAIL_A1", "x"), "x");
        EXPECT_EQ(ini::Read(dir + "/missing.otl", "GENERAL", "A", "d"), "d");
        EXPECT_EQ(ini::ReadExact(file, "GENERAL", "LIB_FOLDER"), "  /music/lib/  ");
        EXPECT_EQ(ini::Keys(file, "general"), QStringList({"LIB_FOLDER", "EMPTY", "QUOTED", "LONG"}));
        EXPECT_EQ(ini::Sections(file), QStringList({"General", "details"}));
    }
}

TEST(Ini, WritesKeepOrderUseCrlfAndStayOnOneLine) {
    const QString file = NewScratchFolder() + "/lib.otl";
    ASSERT_TRUE(WriteAll(file, "[GENERAL]\nB=1\nA=2\n\n[DETAILS]\nX=1\n"));

    ASSERT_TRUE(ini::Write(file, "general", "a", "two"));        // existing key, other case
    ASSERT_TRUE(ini::Write(file, "GENERAL", "C", "3"));          // new key: end of its section
    ASSERT_TRUE(ini::Write(file, "EXTRA", "K", "line1\r\nline2\nx\r"));  // new section at the end
    ASSERT_TRUE(ini::Write(file, "DETAILS", "Y", "  spaced = value  "));

    EXPECT_EQ(ReadAll(file), QByteArray("[GENERAL]\r\nB=1\r\nA=two\r\nC=3\r\n\r\n[DETAILS]\r\nX=1\r\n"
                                        "Y=  spaced = value  \r\n[EXTRA]\r\nK=line1  line2 x \r\n"));
    EXPECT_EQ(ini::Read(file, "DETAILS", "Y"), "spaced = value");
    EXPECT_EQ(ini::Keys(file, "GENERAL"), QStringList({"B", "A", "C"}));

    // A new file gets its section and key; a missing folder is a failure that creates nothing.
    const QString fresh = NewScratchFolder() + "/new.otl";
    ASSERT_TRUE(ini::Write(fresh, "GENERAL", "ID_COUNT", "0"));
    EXPECT_EQ(ReadAll(fresh), QByteArray("[GENERAL]\r\nID_COUNT=0\r\n"));
    EXPECT_FALSE(ini::Write(NewScratchFolder() + "/no/such/folder/x.otl", "A", "B", "C"));

    // UTF-8 values come back as written.
    ASSERT_TRUE(ini::Write(fresh, "GENERAL", "LIB_FOLDER", "/mü/Åsa/"));
    EXPECT_EQ(ini::Read(fresh, "GENERAL", "LIB_FOLDER"), "/mü/Åsa/");
}

TEST(Ini, WriteThroughAndUnchangedFilesAreLeftAlone) {
    const QString file = NewScratchFolder() + "/lib.otl";
    ASSERT_TRUE(ini::Write(file, "GENERAL", "A", "1"));
    const ino_t before = Inode(file);
    ASSERT_TRUE(ini::Write(file, "general", "a", "1"));
    EXPECT_EQ(Inode(file), before) << "a write that changes nothing must not rewrite the file";
    ASSERT_TRUE(ini::Write(file, "GENERAL", "A", "2"));
    EXPECT_EQ(ReadAll(file), QByteArray("[GENERAL]\r\nA=2\r\n"));

    // An LF file is rewritten in the one style even when the value is the same.
    ASSERT_TRUE(WriteAll(file, "[GENERAL]\nA=2\n"));
    ASSERT_TRUE(ini::Write(file, "GENERAL", "A", "2"));
    EXPECT_EQ(ReadAll(file), QByteArray("[GENERAL]\r\nA=2\r\n"));
}

// Writes a large value while this process may write files of at most `limit` bytes (a limit
// holds for every user, also root); the write must fail and leave the old file whole.
void ExpectFailedWriteKeepsOldFile(rlim_t limit) {
    const QString file = NewScratchFolder() + "/lib.otl";
    ASSERT_TRUE(ini::Write(file, "GENERAL", "LIB_FOLDER", "/music/"));
    const QByteArray old = ReadAll(file);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = ini::Write(file, "GENERAL", "BIG", QString(5000, QLatin1Char('x')));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadAll(file).size(), old.size());
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A write that fails at once (full disk) must not replace the old file.
TEST(Ini, AFailedWriteLeavesTheOldFileWhole) { ExpectFailedWriteKeepsOldFile(0); }
// A write cut short by the filesystem (here after 1024 bytes) must count as failed too.
TEST(Ini, AShortWriteLeavesTheOldFileWhole) { ExpectFailedWriteKeepsOldFile(1024); }

TEST(Ini, LinesThatAreNotWrittenStayByteForByte) {
    const QString file = NewScratchFolder() + "/lib.otl";
    // A Latin-1 path (not UTF-8), a comment with a stray byte, a quoted value with odd spacing.
    const QByteArray latin1Path = "ALBUMLIB_NAME=/data/M\xFCsik/Trackfile001.tri";
    const QByteArray before = "[GENERAL]\r\n" + latin1Path + "\r\n; n\xF6tes \xFF\r\nQ = ' x ' \r\nID_COUNT=1\r\n";
    ASSERT_TRUE(WriteAll(file, before));

    ASSERT_TRUE(ini::Write(file, "GENERAL", "ID_COUNT", "2"));
    QByteArray expected = before;
    expected.replace("ID_COUNT=1", "ID_COUNT=2");
    EXPECT_EQ(ReadAll(file), expected);

    // The reader says which values are not UTF-8.
    bool valid = true;
    EXPECT_EQ(ini::ReadChecked(file, "GENERAL", "ALBUMLIB_NAME", &valid, QString(), 1000),
              QString::fromUtf8("/data/M\uFFFDsik/Trackfile001.tri"));
    EXPECT_FALSE(valid);
    EXPECT_EQ(ini::ReadChecked(file, "GENERAL", "ID_COUNT", &valid), "2");
    EXPECT_TRUE(valid);
    ini::ReadChecked(file, "GENERAL", "MISSING", &valid, "dflt");
    EXPECT_TRUE(valid);
}

TEST(Ini, AValueOfMegabytesIsCutWhereTheBufferEnds) {
    const QString file = NewScratchFolder() + "/lib.otl";
    // Four megabytes of two-byte characters in one line, then more keys.
    const QByteArray big = QString(2 * 1024 * 1024, QChar(0x00E9)).toUtf8();
    ASSERT_TRUE(WriteAll(file, "[GENERAL]\r\nBIG=" + big + "\r\nAFTER=yes\r\n"));
    bool valid = false;
    EXPECT_EQ(ini::ReadChecked(file, "GENERAL", "BIG", &valid, QString(), 1000), QString(999, QChar(0x00E9)));
    EXPECT_TRUE(valid);
    EXPECT_EQ(ini::Read(file, "GENERAL", "AFTER", QString(), 1000), "yes");
    // A character cut in two by the end of what is read is no decoding failure; one inside is.
    const QByteArray threeByte = QString(5000, QChar(0x20AC)).toUtf8();  // "€"
    ASSERT_TRUE(WriteAll(file, "[GENERAL]\r\nA=" + threeByte + "\r\nB=" + threeByte.left(30) + "\xE2\x82 x\r\n"));
    EXPECT_EQ(ini::ReadChecked(file, "GENERAL", "A", &valid, QString(), 8), QString(7, QChar(0x20AC)));
    EXPECT_TRUE(valid);
    ini::ReadChecked(file, "GENERAL", "B", &valid, QString(), 1000);
    EXPECT_FALSE(valid);
    // Writing another key keeps the long line as it was.
    ASSERT_TRUE(ini::Write(file, "GENERAL", "C", "1"));
    EXPECT_TRUE(ReadAll(file).startsWith("[GENERAL]\r\nA=" + threeByte + "\r\n"));
}

TEST(Ini, InsideADurabilityBatchWritesAreReadBackAndReachTheFileAtItsEnd) {
    const QString file = NewScratchFolder() + "/lib.otl";
    ASSERT_TRUE(WriteAll(file, "[GENERAL]\r\nID_COUNT=0\r\n"));
    {
        fs::DurabilityBatch batch;
        for (int i = 1; i <= 200; ++i) {
            ASSERT_TRUE(ini::Write(file, "GENERAL", "ID_COUNT", QString::number(i)));
            ASSERT_TRUE(ini::Write(file, "GENERAL", "ALBUM_COUNT", QString::number(i)));
        }
        EXPECT_EQ(ini::Read(file, "GENERAL", "ID_COUNT"), "200");
        EXPECT_EQ(ini::Keys(file, "GENERAL"), QStringList({"ID_COUNT", "ALBUM_COUNT"}));
    }
    EXPECT_EQ(ReadAll(file), QByteArray("[GENERAL]\r\nID_COUNT=200\r\nALBUM_COUNT=200\r\n"));
}

// Runs of writes of a few keys (the counts written for every track a command adds) change
// the line of their key in the content as it is at each write: after writes of other keys that
// moved the line, of the same key in another section, a change of the file from outside,
// another file written in between, and in the content a durability batch holds.
TEST(Ini, RepeatedWritesChangeTheirLineWhereverTheFileHasMovedIt) {
    const QString dir = NewScratchFolder();
    const QString file = dir + "/lib.otl", other = dir + "/other.otl";
    ASSERT_TRUE(WriteAll(other, "[GENERAL]\r\nID_COUNT=7\r\n"));
    const QByteArray start = "[DETAILS]\r\nID_COUNT=d\r\n[GENERAL]\r\nALBUM_COUNT=0\r\n  ID_COUNT = 1\r\nLAST=x\r\n";
    struct Step {
        const char* what;      // "GENERAL"/"DETAILS": `key`=`value` written there; "outside": the
                               // file becomes `expected`; "other": the other file is written
        const char* key;
        const char* value;
        QByteArray expected;   // the file after the step
    };
    const Step steps[] = {
        {"GENERAL", "ALBUM_COUNT", "1", "[DETAILS]\r\nID_COUNT=d\r\n[GENERAL]\r\nALBUM_COUNT=1\r\n  ID_COUNT = 1\r\nLAST=x\r\n"},
        {"GENERAL", "ID_COUNT", "2", "[DETAILS]\r\nID_COUNT=d\r\n[GENERAL]\r\nALBUM_COUNT=1\r\nID_COUNT=2\r\nLAST=x\r\n"},
        {"GENERAL", "ALBUM_COUNT", "1000", "[DETAILS]\r\nID_COUNT=d\r\n[GENERAL]\r\nALBUM_COUNT=1000\r\nID_COUNT=2\r\nLAST=x\r\n"},
        {"GENERAL", "ID_COUNT", "3", "[DETAILS]\r\nID_COUNT=d\r\n[GENERAL]\r\nALBUM_COUNT=1000\r\nID_COUNT=3\r\nLAST=x\r\n"},
        {"GENERAL", "ALBUM_COUNT", "9", "[DETAILS]\r\nID_COUNT=d\r\n[GENERAL]\r\nALBUM_COUNT=9\r\nID_COUNT=3\r\nLAST=x\r\n"},
        {"DETAILS", "ID_COUNT", "dd", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nALBUM_COUNT=9\r\nID_COUNT=3\r\nLAST=x\r\n"},
        {"GENERAL", "ID_COUNT", "4", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nALBUM_COUNT=9\r\nID_COUNT=4\r\nLAST=x\r\n"},
        {"GENERAL", "id_count", "5", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nALBUM_COUNT=9\r\nID_COUNT=5\r\nLAST=x\r\n"},
        {"outside", nullptr, nullptr, "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nNEW=line\r\nID_COUNT=5\r\nALBUM_COUNT=9\r\nLAST=x\r\n"},
        {"GENERAL", "ID_COUNT", "6", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nNEW=line\r\nID_COUNT=6\r\nALBUM_COUNT=9\r\nLAST=x\r\n"},
        {"GENERAL", "ALBUM_COUNT", "10", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nNEW=line\r\nID_COUNT=6\r\nALBUM_COUNT=10\r\nLAST=x\r\n"},
        {"other", nullptr, nullptr, "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nNEW=line\r\nID_COUNT=6\r\nALBUM_COUNT=10\r\nLAST=x\r\n"},
        {"GENERAL", "NEW", "longer line", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nNEW=longer line\r\nID_COUNT=6\r\nALBUM_COUNT=10\r\nLAST=x\r\n"},
        {"GENERAL", "ID_COUNT", "7", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nNEW=longer line\r\nID_COUNT=7\r\nALBUM_COUNT=10\r\nLAST=x\r\n"},
        {"GENERAL", "ALBUM_COUNT", "11", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nNEW=longer line\r\nID_COUNT=7\r\nALBUM_COUNT=11\r\nLAST=x\r\n"},
        {"GENERAL", "ALBUM_COUNT", "11", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nNEW=longer line\r\nID_COUNT=7\r\nALBUM_COUNT=11\r\nLAST=x\r\n"},
        {"GENERAL", "ID_COUNT", "8", "[DETAILS]\r\nID_COUNT=dd\r\n[GENERAL]\r\nNEW=longer line\r\nID_COUNT=8\r\nALBUM_COUNT=11\r\nLAST=x\r\n"},
    };
    for (const bool inBatch : {false, true}) {
        SCOPED_TRACE(inBatch ? "inside a durability batch" : "written at once");
        ASSERT_TRUE(WriteAll(file, start));
        std::optional<fs::DurabilityBatch> batch;
        if (inBatch) batch.emplace();
        for (const Step& step : steps) {
            const QString what = QString::fromLatin1(step.what);
            SCOPED_TRACE(std::string(step.what) + " " + (step.key ? step.key : "") + "=" + (step.value ? step.value : ""));
            if (what == "outside") {
                if (batch) {
                    ASSERT_TRUE(batch->End());
                }
                batch.reset();
                ASSERT_TRUE(WriteAll(file, step.expected));
                if (inBatch) batch.emplace();
            } else if (what == "other") {
                ASSERT_TRUE(ini::Write(other, "GENERAL", "ID_COUNT", "8"));
            } else {
                ASSERT_TRUE(ini::Write(file, what, step.key, step.value));
            }
            // Read back (from what a batch holds), and on the disk once it is flushed.
            EXPECT_EQ(ini::Read(file, "DETAILS", "ID_COUNT"), step.expected.contains("=dd") ? "dd" : "d");
            if (batch) {
                ASSERT_TRUE(batch->End());
            }
            batch.reset();
            EXPECT_EQ(ReadAll(file), step.expected);
            if (inBatch) batch.emplace();
        }
    }
    EXPECT_EQ(ReadAll(other), QByteArray("[GENERAL]\r\nID_COUNT=8\r\n"));
}

TEST(Ini, AKeptFileIsReadOnceAndFollowsTheWritesMadeMeanwhile) {
    const QString dir = NewScratchFolder();
    const QString file = dir + "/lib.otl", other = dir + "/other.otl";
    ASSERT_TRUE(WriteAll(file, "[DETAILS]\r\nA=1\r\nB=2\r\n"));
    ASSERT_TRUE(WriteAll(other, "[DETAILS]\r\nA=x\r\n"));
    {
        const ini::KeptFile kept(file);
        EXPECT_EQ(ini::Read(file, "DETAILS", "A"), "1");
        // Read once: a change made behind the module's back is not seen while the file is kept.
        ASSERT_TRUE(WriteAll(file, "[DETAILS]\r\nA=9\r\nB=2\r\n"));
        EXPECT_EQ(ini::Read(file, "DETAILS", "A"), "1");
        // Another file, and a second keeper, are not kept.
        const ini::KeptFile second(other);
        ASSERT_TRUE(WriteAll(other, "[DETAILS]\r\nA=y\r\n"));
        EXPECT_EQ(ini::Read(other, "DETAILS", "A"), "y");
    }
    EXPECT_EQ(ini::Read(file, "DETAILS", "A"), "9");

    // Writes reach the file at once (or at the batch's flush) and the kept content follows them.
    {
        fs::DurabilityBatch batch;
        const ini::KeptFile kept(file);
        ASSERT_TRUE(ini::Write(file, "DETAILS", "B", "3"));
        ASSERT_TRUE(ini::Write(file, "DETAILS", "C", "4"));
        EXPECT_EQ(ini::Read(file, "DETAILS", "B"), "3");
        EXPECT_EQ(ini::Keys(file, "DETAILS"), QStringList({"A", "B", "C"}));
    }
    EXPECT_EQ(ReadAll(file), QByteArray("[DETAILS]\r\nA=9\r\nB=3\r\nC=4\r\n"));
    {
        const ini::KeptFile kept(file);
        ASSERT_TRUE(ini::Write(file, "DETAILS", "A", "5"));
        EXPECT_EQ(ReadAll(file), QByteArray("[DETAILS]\r\nA=5\r\nB=3\r\nC=4\r\n"));
        EXPECT_EQ(ini::Read(file, "DETAILS", "A"), "5");
    }
}

// A FIFO, a socket, a folder and a device at the file's name: every read gives its default at
// once (none waits for a writer), a write is refused and leaves it as it is, and Unreadable says
// what stands there. Run in a child that an alarm ends, so that a read that waits fails.
TEST(Ini, AFileThatIsNoRegularFileIsRefusedAtOnceWithWhatItIs) {
    struct Case {
        const char* name;
        std::function<bool(const QByteArray&)> plant;
        const char* said;
    } cases[] = {
        {"a FIFO", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600) == 0; }, "It is a FIFO (named pipe), not a file."},
        {"a folder", [](const QByteArray& p) { return ::mkdir(p.constData(), 0700) == 0; }, "It is a folder, not a file."},
        {"a socket",
         [](const QByteArray& p) { return testsupport::BindSocketAt(QFile::decodeName(p)); },
         "It is a socket, not a file."},
        {"a character device (root only)",
         [](const QByteArray& p) { return ::geteuid() == 0 && ::mknod(p.constData(), S_IFCHR | 0600, ::makedev(1, 3)) == 0; },
         "It is a character device, not a file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = NewScratchFolder() + "/Lib.otl";
        if (!c.plant(QFile::encodeName(file))) {
            ASSERT_NE(::geteuid(), 0u) << "only a device needs root";
            continue;
        }
        const int code = testsupport::RunInChild(
            [&] {
                if (ini::Read(file, "GENERAL", "ALBUMLIB_NAME", "none") != "none") return 1;
                if (ini::HasKey(file, "GENERAL", "ALBUMLIB_NAME") || !ini::Sections(file).isEmpty()) return 2;
                if (ini::Write(file, "GENERAL", "ID_COUNT", "1")) return 3;
                if (ini::Unreadable(file) != QString::fromLatin1(c.said)) return 4;
                return 0;
            },
            0, 30);
        EXPECT_EQ(code, 0) << "-1: a read waited (the alarm ended it)";
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it is";
    }
    EXPECT_EQ(ini::Unreadable(NewScratchFolder() + "/missing.otl"), QString()) << "a missing file reads as empty";
}

// A file larger than any library or settings file is refused before it is read, a sparse one of
// a gigabyte too (it costs no memory by its length), and left as it is; one of the bound's size
// is read.
TEST(Ini, AFileLargerThanTheBoundIsRefusedBeforeItIsRead) {
    const QString file = NewScratchFolder() + "/Lib.otl";
    const QByteArray last = "\r\n[GENERAL]\r\nLAST=here\r\n";
    struct Case {
        const char* name;
        qint64 size;
        bool refused;
    } cases[] = {
        {"the bound's size", ini::kMostFileBytes, false},
        {"a byte more", ini::kMostFileBytes + 1, true},
        {"a sparse gigabyte", qint64(1) << 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A comment line fills the file up to its last lines.
        ASSERT_TRUE(WriteAll(file, ";" + QByteArray(std::min<qint64>(c.size, ini::kMostFileBytes) - 1 - last.size(), 'x') + last));
        ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), c.size), 0);
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        const QString value = ini::Read(file, "GENERAL", "LAST", "none");
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        if (!c.refused) {
            EXPECT_EQ(value, "here");
            EXPECT_EQ(ini::Unreadable(file), QString());
            continue;
        }
        EXPECT_EQ(value, "none");
        EXPECT_EQ(ini::Unreadable(file),
                  QStringLiteral("It is larger than 8 MB, more than any library or settings file holds."));
        EXPECT_FALSE(ini::Write(file, "GENERAL", "LAST", "there"));
        EXPECT_EQ(QFileInfo(file).size(), c.size) << "left as it is";
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB more at the peak";
    }
}
