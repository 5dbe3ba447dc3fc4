// The folder and file listing of the folder walks, on real folders.

#include "platform/dirlist/dirlist.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the parent folders first, so a path several levels deep (root + "/a/b/deep.mp3" makes root
// + "/a/b") can be written in one call; a failed write ends this helper, not the calling test.
void Touch(const QString& path) {
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    ASSERT_TRUE(testsupport::WriteAll(path, QByteArrayLiteral("x")));
}

// QFile::link makes a symbolic link whose target need not exist, which the dangling link below
// relies on.
bool Link(const QString& target, const QString& link) { return QFile::link(target, link); }

// Every folder and file below `folder`, as a walk lists them: a folder's sub-folders (and all
// below them) before its own files.
QStringList Walk(const QString& folder, const QString& pattern, dirlist::LoopGuard& guard, int depth = 0) {
    QStringList out;
    // The depth cap and the guard stop the walk in a loop; a refused or too-deep folder adds
    // nothing. Leave is reached only after Enter has succeeded, because the check short-circuits,
    // so every Leave pairs with an Enter.
    if (depth > 64 || !guard.Enter(folder)) return out;
    QStringList subs, files;
    // A folder that cannot be listed gives no entries, but the guard is still left below.
    if (dirlist::ListFolder(folder, pattern, &subs, &files)) {
        for (const QString& s : subs) {
            // Folders get a trailing slash so the expected lists tell them from files.
            out << dirlist::Join(folder, s) + QLatin1Char('/');
            out << Walk(dirlist::Join(folder, s), pattern, guard, depth + 1);
        }
        for (const QString& f : files) out << dirlist::Join(folder, f);
    }
    // Pops this folder off the guard's way down, so the same folder may be entered again later by
    // another path.
    guard.Leave();
    return out;
}

TEST(DirList, PatternMatchingIgnoresLetterCase) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"song.mp3", "*.mp3", true},     {"SONG.MP3", "*.mp3", true},    {"Song.Mp3", "*.mp3", true},
        {"song.mp3x", "*.mp3", false},   {"mp3", "*.mp3", false},        {".mp3", "*.mp3", true},
        {"song.mp3.wav", "*.mp3", false}, {"README", "*.*", true},       {"a.b", "*.*", true},
        {"Folder.JPG", "folder.jpg", true}, {"track01.mp3", "track??.MP3", true}, {"track1.mp3", "track??.mp3", false},
        {"a-b-c.mp3", "a*c.mp3", true},  {"abc", "a*x", false},          {"Äpfel.mp3", "äpfel.*", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(dirlist::Matches(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.match);
    }
}

TEST(DirList, ListsSortedFoldersAndMatchingFilesWithoutFollowingFolderLinks) {
    const QString root = testsupport::NewScratchFolder(QStringLiteral("dirlist"));
    for (const char* f : {"b.mp3", "A.MP3", "c.Mp3", "a.mp3", "notes.txt", "x.mp3x", ".hidden.mp3"})
        Touch(root + QLatin1Char('/') + QLatin1String(f));
    // Both "Alpha" and "alpha" are made, so the expected order needs a case-sensitive filesystem;
    // they sort letter-case blind, with "Alpha" first.
    for (const char* d : {"beta", "Alpha", "alpha", "Gamma"}) QDir().mkpath(root + QLatin1Char('/') + QLatin1String(d));
    // A folder named like a match is listed among the folders, not the files.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/folder.mp3")));  // a folder, not a file
    // The link to a folder is absent from the sub-folders below, while the link to a file is
    // listed as a file; the dangling link and the pipe are in neither list.
    ASSERT_TRUE(Link(root + QStringLiteral("/beta"), root + QStringLiteral("/zlink")));         // to a folder
    ASSERT_TRUE(Link(root + QStringLiteral("/b.mp3"), root + QStringLiteral("/linked.mp3")));   // to a file
    ASSERT_TRUE(Link(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling.mp3")));  // to nothing
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.mp3")).constData(), 0600), 0);

    QStringList subs, files;
    ASSERT_TRUE(dirlist::ListFolder(root, QStringLiteral("*.mp3"), &subs, &files));
    EXPECT_EQ(subs, (QStringList{"Alpha", "alpha", "beta", "folder.mp3", "Gamma"}));
    EXPECT_EQ(files, (QStringList{".hidden.mp3", "A.MP3", "a.mp3", "b.mp3", "c.Mp3", "linked.mp3"}));

    // Sub-folders may be skipped with nullptr; "*.*" then takes files of any extension, but still
    // not the pipe.
    ASSERT_TRUE(dirlist::ListFolder(root, QStringLiteral("*.*"), nullptr, &files));
    EXPECT_TRUE(files.contains(QStringLiteral("notes.txt")));
    EXPECT_TRUE(files.contains(QStringLiteral("x.mp3x")));
    EXPECT_FALSE(files.contains(QStringLiteral("pipe.mp3")));

    // A missing folder returns false and empties both lists, which still held the earlier results.
    EXPECT_FALSE(dirlist::ListFolder(root + QStringLiteral("/missing"), QStringLiteral("*.mp3"), &subs, &files));
    EXPECT_TRUE(subs.isEmpty());
    EXPECT_TRUE(files.isEmpty());
}

// The links under a/b name folders, which the listing leaves out, so they add nothing to the walk.
TEST(DirList, WalkEndsInLinkLoopsAndPassesOverFoldersItCannotEnter) {
    const QString root = testsupport::NewScratchFolder(QStringLiteral("walk"));
    Touch(root + QStringLiteral("/top.mp3"));
    Touch(root + QStringLiteral("/a/b/deep.mp3"));
    Touch(root + QStringLiteral("/a/mid.mp3"));
    ASSERT_TRUE(Link(root, root + QStringLiteral("/a/b/back-to-root")));
    ASSERT_TRUE(Link(root + QStringLiteral("/a"), root + QStringLiteral("/a/b/back-to-a")));
    const QString locked = root + QStringLiteral("/locked");
    Touch(locked + QStringLiteral("/secret.mp3"));
    // With mode 0, a non-root user cannot enter the folder, and the listing of root then leaves it
    // out altogether; the mode is restored right after the walk so the scratch folder can be
    // removed.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);

    dirlist::LoopGuard guard;
    const QStringList walked = Walk(root, QStringLiteral("*.mp3"), guard);
    ::chmod(QFile::encodeName(locked).constData(), 0700);

    // Sub-folders and everything below them come before a folder's own files: a/b/deep.mp3 before
    // a/mid.mp3, and top.mp3 last.
    QStringList expected{root + "/a/", root + "/a/b/", root + "/a/b/deep.mp3", root + "/a/mid.mp3"};
    // Root can enter any folder: the locked folder is then walked like the others.
    if (::geteuid() == 0) expected << root + "/locked/" << root + "/locked/secret.mp3";
    expected << root + "/top.mp3";
    EXPECT_EQ(walked, expected);
}

// The guard knows folders by identity, not by path text: /alias is refused while /a is on the way
// down, and accepted once both Leaves have emptied the way.
TEST(DirList, LoopGuardRefusesAFolderMetAgainBelowItselfByAnotherPath) {
    const QString root = testsupport::NewScratchFolder(QStringLiteral("guard"));
    QDir().mkpath(root + QStringLiteral("/a/b"));
    ASSERT_TRUE(Link(root + QStringLiteral("/a"), root + QStringLiteral("/alias")));
    dirlist::LoopGuard guard;
    EXPECT_TRUE(guard.Enter(root + QStringLiteral("/a")));
    EXPECT_TRUE(guard.Enter(root + QStringLiteral("/a/b")));
    EXPECT_FALSE(guard.Enter(root + QStringLiteral("/alias")));  // the same folder as /a
    guard.Leave();
    guard.Leave();
    EXPECT_TRUE(guard.Enter(root + QStringLiteral("/alias")));   // no longer on the way
}

TEST(DirList, WalkerMovesOnlyIntoFoldersAndBackToTheParent) {
    const QString root = testsupport::NewScratchFolder(QStringLiteral("walker"));
    QDir().mkpath(root + QStringLiteral("/one/inner"));
    QDir().mkpath(root + QStringLiteral("/Two"));
    Touch(root + QStringLiteral("/file.mp3"));

    // The walker counts only folders: file.mp3 is not among its two entries, which sort
    // letter-case blind ("one" before "Two"). Entry(-1) is the folder itself and Entry(-2) its
    // parent; the trailing slash given to SetPath is dropped from Path().
    dirlist::FolderWalker walker;
    ASSERT_TRUE(walker.SetPath(root + QLatin1Char('/')));
    EXPECT_EQ(walker.Path(), root);
    EXPECT_EQ(walker.Count(), 2);
    EXPECT_EQ(walker.Entry(0), root + QStringLiteral("/one"));
    EXPECT_EQ(walker.Entry(1), root + QStringLiteral("/Two"));
    EXPECT_EQ(walker.Entry(-1), root);
    EXPECT_EQ(walker.Entry(-2), root.left(root.lastIndexOf(QLatin1Char('/'))));

    // A missing path and a file are refused; an empty path is accepted and keeps the current
    // folder.
    EXPECT_FALSE(walker.SetPath(root + QStringLiteral("/missing")));
    EXPECT_FALSE(walker.SetPath(root + QStringLiteral("/file.mp3")));
    EXPECT_TRUE(walker.SetPath(QString()));
    EXPECT_EQ(walker.Path(), root);

    // Into "one", whose only entry is "inner", then back to root.
    ASSERT_TRUE(walker.SetPath(walker.Entry(0)));
    EXPECT_EQ(walker.Count(), 1);
    EXPECT_TRUE(walker.ToParent());
    EXPECT_EQ(walker.Path(), root);

    // At "/" there is no parent: ToParent fails and the path stays; Join adds no second slash
    // there.
    ASSERT_TRUE(walker.SetPath(QStringLiteral("/")));
    EXPECT_FALSE(walker.ToParent());
    EXPECT_EQ(walker.Path(), QStringLiteral("/"));
    EXPECT_EQ(dirlist::Join(QStringLiteral("/"), QStringLiteral("x")), QStringLiteral("/x"));

    // The pattern "*.MP3" finds file.mp3 by letter-case blind matching; a Name index past the end
    // gives an empty string.
    dirlist::FileLister files;
    files.SetPath(root);
    files.SetPattern(QStringLiteral("*.MP3"));
    ASSERT_TRUE(files.Refresh());
    EXPECT_EQ(files.Names(), QStringList{QStringLiteral("file.mp3")});
    EXPECT_EQ(files.Name(5), QString());
}

// Makes a file or folder whose name holds the raw bytes `name` (not valid UTF-8 when asked).
void MakeRawName(const QString& folder, const QByteArray& name, bool isFolder) {
    // The raw bytes are appended after encoding the folder, so the name never passes through a
    // QString.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    if (isFolder) {
        ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
    } else {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

// Names that are not UTF-8 are left out of the lists but counted: "caf\xe9.mp3" and the folder
// make 2, while the .txt name, which fails the pattern, is not counted.
TEST(DirList, NamesThatAreNotUtf8AreCountedNotDropped) {
    const QString root = testsupport::NewScratchFolder(QStringLiteral("latin1"));
    Touch(root + QStringLiteral("/ok.mp3"));
    MakeRawName(root, QByteArray("caf\xe9.mp3"), false);     // Latin-1 "café.mp3"
    MakeRawName(root, QByteArray("caf\xe9.txt"), false);     // would not match "*.mp3"
    MakeRawName(root, QByteArray("Bj\xf6rk"), true);         // a folder
    QStringList subs, files;
    int unreadable = 0;
    ASSERT_TRUE(dirlist::ListFolder(root, QStringLiteral("*.mp3"), &subs, &files, &unreadable));
    EXPECT_EQ(files, QStringList{QStringLiteral("ok.mp3")});
    EXPECT_TRUE(subs.isEmpty());
    EXPECT_EQ(unreadable, 2) << "the .mp3 file and the folder";
    unreadable = 0;
    // With no folder list asked for, only the file is counted.
    ASSERT_TRUE(dirlist::ListFolder(root, QStringLiteral("*.mp3"), nullptr, &files, &unreadable));
    EXPECT_EQ(unreadable, 1) << "folders are counted only when they are listed";
}

// IsWithin goes by the real folders: album-link's target lies in the library; elsewhere/up leads
// to root, which holds the library but is not inside it.
TEST(DirList, IsWithinFollowsTheRealParentsOfALinkedFolder) {
    const QString root = testsupport::NewScratchFolder(QStringLiteral("within"));
    const QString library = root + QStringLiteral("/music");
    ASSERT_TRUE(QDir().mkpath(library + QStringLiteral("/Artist/Album")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/elsewhere")));
    ASSERT_TRUE(Link(library + QStringLiteral("/Artist/Album"), root + QStringLiteral("/album-link")));
    ASSERT_TRUE(Link(root, root + QStringLiteral("/elsewhere/up")));
    struct Case {
        const char* folder;
        bool within;
    } cases[] = {
        {"/music", true},
        {"/music/Artist/Album", true},
        {"/album-link", true},  // the text lies outside, the folder inside
        {"/elsewhere", false},
        {"/elsewhere/up", false},  // a link to a folder that holds the library
        {"", false},
        {"/missing", false},
    };
    for (const Case& c : cases) {
        // An empty case text stands for an empty folder path, which is never within.
        const QString folder = *c.folder ? root + QLatin1String(c.folder) : QString();
        EXPECT_EQ(dirlist::IsWithin(folder, library), c.within) << c.folder;
    }
    // A library folder that does not exist contains nothing.
    EXPECT_FALSE(dirlist::IsWithin(library, root + QStringLiteral("/missing")));
}

}  // namespace
