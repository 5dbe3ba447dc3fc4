#include "app/settings/filetypes.h"
#include "platform/shell/shell.h"
#include "tests/support/isolation.h"
#include "tests/support/support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::ReadAll;

namespace {

const auto Inode = testsupport::FileInode;

void StartUpRegistration() {
    RegisterFileType("OTLFile", "Orvo's MP3 Tunarium Library Files", "Open", "");
    AssociateExtension(".otl", "OTLFile");
}

// The desktop's own checker finds nothing wrong with the entry (when it is installed).
void ExpectValidDesktopEntry(const QString& file) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(validator, {file});
    ASSERT_TRUE(p.waitForFinished(20000));
    const QByteArray out = p.readAll();
    EXPECT_EQ(p.exitCode(), 0) << out.constData();
    EXPECT_FALSE(out.contains("error")) << out.constData();
    EXPECT_FALSE(out.contains("warning")) << out.constData();
}

}  // namespace

TEST(LibraryFileType, FirstStartAssociatesLaterStartsChangeNothing) {
    const testsupport::FreshHome home;  // the first start on a new account
    EXPECT_EQ(RegReadString(".otl", "", "unset"), "unset");
    EXPECT_EQ(IsExtensionAssociated(".otl", "OTLFile"), 0);
    const int notifiedBefore = shell::AssociationChangeCount();

    StartUpRegistration();
    EXPECT_EQ(shell::AssociationChangeCount(), notifiedBefore + 1);
    EXPECT_EQ(IsExtensionAssociated(".otl", "OTLFile"), 1);
    EXPECT_EQ(IsExtensionAssociated(".otl", "otlfile"), 0) << "the type is compared exactly";
    EXPECT_EQ(RegReadString(".otl", "OldAss", "unset"), "");
    EXPECT_EQ(RegReadString("OTLFile", ""), "Orvo's MP3 Tunarium Library Files");
    const QString program = QCoreApplication::applicationFilePath();
    EXPECT_EQ(RegReadString("OTLFile\\shell\\Open\\command", ""), program + " %1");
    EXPECT_EQ(RegReadString("OTLFile\\DefaultIcon", ""), program);
    EXPECT_EQ(RegReadString("OTLFile\\shell", "", "unset"), "");

    // The desktop's files: the MIME type with its pattern and the entry that opens it.
    const QByteArray xml = ReadAll(shell::MimePackageFile("OTLFile"));
    EXPECT_TRUE(xml.contains("<comment>Orvo's MP3 Tunarium Library Files</comment>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<glob pattern=\"*.otl\"/>"));
    const QByteArray entry = ReadAll(shell::DesktopEntryFile("OTLFile"));
    EXPECT_TRUE(entry.contains("MimeType=application/x-otlfile;\n"));
    EXPECT_TRUE(entry.contains(" %f\n"));
    // The program's entry in the desktop's menus, with its icon.
    EXPECT_TRUE(entry.contains("Name=Orvo's MP3 Tunarium\n"));
    EXPECT_TRUE(entry.contains("Icon=" + shell::AppIconFile().toUtf8() + "\n"));
    EXPECT_FALSE(entry.contains("NoDisplay"));
    ExpectValidDesktopEntry(shell::DesktopEntryFile("OTLFile"));
    // The desktop's MIME database learns the pattern once the message loop runs: the start does
    // not wait for the tool that rebuilds it.
    const QString globs = qEnvironmentVariable("XDG_DATA_HOME") + "/mime/globs2";
    EXPECT_FALSE(QFileInfo::exists(globs)) << "the cache tools start only when the message loop runs";
    if (QFileInfo::exists("/usr/bin/update-mime-database")) {
        QDeadlineTimer deadline(20000);
        while (!ReadAll(globs).contains("application/x-otlfile:*.otl") && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(ReadAll(globs).contains("application/x-otlfile:*.otl")) << ReadAll(globs).constData();
    }

    // Later starts write nothing and tell nobody.
    const ino_t xmlInode = Inode(shell::MimePackageFile("OTLFile"));
    const ino_t entryInode = Inode(shell::DesktopEntryFile("OTLFile"));
    const ino_t storeInode = Inode(shell::ClassesStoreFile());
    StartUpRegistration();
    StartUpRegistration();
    EXPECT_EQ(shell::AssociationChangeCount(), notifiedBefore + 1);
    EXPECT_EQ(Inode(shell::MimePackageFile("OTLFile")), xmlInode);
    EXPECT_EQ(Inode(shell::DesktopEntryFile("OTLFile")), entryInode);
    EXPECT_EQ(Inode(shell::ClassesStoreFile()), storeInode);

    // Another program took the extension over: its type is kept as the old association.
    RegWriteString(".otl", "", "OtherApp.Document");
    StartUpRegistration();
    EXPECT_EQ(RegReadString(".otl", "OldAss"), "OtherApp.Document");
    EXPECT_EQ(RegReadString(".otl", ""), "OTLFile");
    EXPECT_EQ(shell::AssociationChangeCount(), notifiedBefore + 2);
    EXPECT_TRUE(ReadAll(shell::MimePackageFile("OTLFile")).contains("*.otl"));
}

TEST(LibraryFileType, ReadingAMissingValueGivesTheDefaultExactly) {
    EXPECT_EQ(RegReadString("NoSuchKey", "", "  default  "), "  default  ");
    EXPECT_EQ(RegReadString("NoSuchKey", "Named"), "");
    RegWriteString("Some\\Deep\\Key", "Value", "text with = and ;");
    EXPECT_EQ(RegReadString("Some\\Deep\\Key", "Value"), "text with = and ;");
}
