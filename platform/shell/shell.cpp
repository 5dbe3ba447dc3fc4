#include "platform/shell/shell.h"

#include "platform/fs/fs.h"
#include "platform/ini/ini.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTimer>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace shell {
namespace {

const QString kProgramName = QStringLiteral("Orvo's MP3 Tunarium");

QString DataHome() {
    QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

QString WithoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// The record keeps a key's default value under the name "@".
QString ValueKey(const QString& valueName) { return valueName.isEmpty() ? QStringLiteral("@") : valueName; }

QString XmlEscape(const QString& text) { return text.toHtmlEscaped(); }

// A desktop-entry string value: backslash and control characters escaped.
QString DesktopString(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
        else out += c;
    }
    return out;
}

// One argument of an Exec line, quoted when it holds anything but plain characters.
QString ExecArgument(const QString& arg) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    bool plain = !arg.isEmpty();
    for (const QChar c : arg) {
        if (reserved.contains(c)) plain = false;
    }
    if (plain) return arg;
    QString out = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

bool WriteIfDifferent(const QString& file, const QByteArray& content) {
    QFile in(file);
    if (in.open(QIODevice::ReadOnly) && in.readAll() == content) return false;
    in.close();
    QDir().mkpath(QFileInfo(file).absolutePath());
    return fs::ReplaceFileWithData(file, content);
}

// The program path of a command "path %1".
QString ProgramOfCommand(QString command) {
    if (command.endsWith(QStringLiteral(" %1"))) command.chop(3);
    command = command.trimmed();
    if (command.size() >= 2 && command.startsWith(QLatin1Char('"')) && command.endsWith(QLatin1Char('"'))) {
        command = command.mid(1, command.size() - 2);
    }
    return command;
}

int g_notifications = 0;

void RunQuietly(const QString& tool, const QStringList& args) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) return;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000)) return;
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
    }
}

// The tools that rebuild the desktop's caches of the folders that exist, with their arguments.
std::vector<std::pair<QString, QStringList>> CacheTools() {
    const QString home = DataHome();
    std::vector<std::pair<QString, QStringList>> tools;
    if (QDir(home + QStringLiteral("/mime/packages")).exists())
        tools.emplace_back(QStringLiteral("update-mime-database"), QStringList{home + QStringLiteral("/mime")});
    if (QDir(home + QStringLiteral("/applications")).exists())
        tools.emplace_back(QStringLiteral("update-desktop-database"), QStringList{home + QStringLiteral("/applications")});
    return tools;
}

// Starts `tool` without waiting for it; the process object goes when the tool ends.
void StartInBackground(QObject* owner, const QString& tool, const QStringList& args) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) return;
    auto* p = new QProcess(owner);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    QObject::connect(p, &QProcess::errorOccurred, p, [p](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) p->deleteLater();
    });
    p->start(program, args);
}

}  // namespace

QString SpecialFolder(int id) {
    switch (id) {
        case MusicFolderId:
            return WithoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
        case LocalAppDataFolderId: return DataHome();
        case PicturesFolderId:
            return WithoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
        default: return QString();
    }
}

bool MakePrivateFolder(const QString& path) {
    const QString folder = WithoutTrailingSlash(path);
    if (folder.isEmpty()) return false;
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno != ENOENT) return false;
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent != folder && !QDir().mkpath(parent)) return false;
        // The mode is given to mkdir itself: the folder never exists with wider rights. The
        // umask may only take bits away, so the mode is checked below all the same.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
        if (::stat(native.constData(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 07777) == 0700) return true;
    return ::chmod(native.constData(), 0700) == 0;
}

QString ClassesStoreFile() { return DataHome() + QStringLiteral("/OrvoTunarium/filetypes.ini"); }

QString ClassesRead(const QString& keyPath, const QString& valueName, const QString& def) {
    return ini::ReadExact(ClassesStoreFile(), keyPath, ValueKey(valueName), def);
}

void ClassesWrite(const QString& keyPath, const QString& valueName, const QString& value) {
    const QString file = ClassesStoreFile();
    MakePrivateFolder(QFileInfo(file).absolutePath());
    ini::Write(file, keyPath, ValueKey(valueName), value);
}

QString MimeTypeName(const QString& type) { return QStringLiteral("application/x-") + type.toLower(); }

QString MimePackageFile(const QString& type) {
    return DataHome() + QStringLiteral("/mime/packages/orvotunarium-") + type.toLower() + QStringLiteral(".xml");
}

QString DesktopEntryFile(const QString& type) {
    return DataHome() + QStringLiteral("/applications/orvotunarium-") + type.toLower() + QStringLiteral(".desktop");
}

bool PublishFileType(const QString& type) {
    const QString store = ClassesStoreFile();
    const QString description = ClassesRead(type, QString());

    // Extensions whose default value names this type, in the record's order.
    QStringList globs;
    for (const QString& section : ini::Sections(store)) {
        if (section.startsWith(QLatin1Char('.')) && ClassesRead(section, QString()) == type) {
            globs << QLatin1Char('*') + section.toLower();
        }
    }

    QString xml;
    xml += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    xml += QStringLiteral("<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n");
    xml += QStringLiteral("  <mime-type type=\"%1\">\n").arg(MimeTypeName(type));
    xml += QStringLiteral("    <comment>%1</comment>\n").arg(XmlEscape(description));
    for (const QString& glob : globs) xml += QStringLiteral("    <glob pattern=\"%1\"/>\n").arg(XmlEscape(glob));
    xml += QStringLiteral("  </mime-type>\n</mime-info>\n");
    bool changed = WriteIfDifferent(MimePackageFile(type), xml.toUtf8());

    // The first verb with a command opens the file.
    QString program;
    const QString shellKey = type + QStringLiteral("\\shell\\");
    for (const QString& section : ini::Sections(store)) {
        if (section.startsWith(shellKey, Qt::CaseInsensitive) && section.endsWith(QStringLiteral("\\command"), Qt::CaseInsensitive)) {
            program = ProgramOfCommand(ClassesRead(section, QString()));
            if (!program.isEmpty()) break;
        }
    }
    if (program.isEmpty()) return changed;
    QString icon = ClassesRead(type + QStringLiteral("\\DefaultIcon"), QString());
    if (icon.isEmpty() || icon == program) icon = AppIconFile();

    QString entry;
    entry += QStringLiteral("[Desktop Entry]\n");
    entry += QStringLiteral("Type=Application\n");
    entry += QStringLiteral("Name=%1\n").arg(DesktopString(kProgramName));
    if (!description.isEmpty()) entry += QStringLiteral("Comment=%1\n").arg(DesktopString(description));
    entry += QStringLiteral("Exec=%1 %f\n").arg(DesktopString(ExecArgument(program)));
    entry += QStringLiteral("MimeType=%1;\n").arg(MimeTypeName(type));
    entry += QStringLiteral("Icon=%1\n").arg(DesktopString(icon));
    entry += QStringLiteral("Categories=AudioVideo;Audio;\n");
    entry += QStringLiteral("Terminal=false\n");
    changed = WriteIfDifferent(DesktopEntryFile(type), entry.toUtf8()) || changed;
    return changed;
}

QString AppIconName() { return QStringLiteral("orvotunarium"); }

QString AppIconFile() { return DataHome() + QStringLiteral("/icons/") + AppIconName() + QStringLiteral(".svg"); }

namespace {

// Where earlier versions installed the icon: a theme folder of the user's own, which has no icon
// cache, so that Qt looked up every themed icon in each of the theme's hundred folders there.
QString ThemedAppIconFile() {
    return DataHome() + QStringLiteral("/icons/hicolor/scalable/apps/") + AppIconName() + QStringLiteral(".svg");
}

// Takes away the themed copy when it is the drawing the program installs now (a file of somebody
// else's at that name stays), and then the theme folders it leaves empty.
void RemoveThemedAppIcon(const QByteArray& svg) {
    const QString file = ThemedAppIconFile();
    QFile in(file);
    if (QFileInfo(file).isSymLink() || !in.open(QIODevice::ReadOnly) || in.readAll() != svg) return;
    in.close();
    if (!fs::RemoveName(file)) return;
    QDir folder = QFileInfo(file).dir();
    for (int up = 0; up < 3 && QDir().rmdir(folder.absolutePath()); ++up) folder.cdUp();
}

}  // namespace

bool InstallAppIcon(const QByteArray& svg) {
    if (svg.isEmpty()) return false;
    const bool written = WriteIfDifferent(AppIconFile(), svg);
    RemoveThemedAppIcon(svg);
    return written;
}

void NotifyAssociationChanged() {
    ++g_notifications;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        for (const auto& [tool, args] : CacheTools()) RunQuietly(tool, args);
        return;
    }
    // The caches take the two tools up to seconds on a first start: they run once the message
    // loop runs (the main window shows first), side by side, and nobody waits for them. A tool
    // still running when the program ends is stopped with it.
    static bool pending = false;
    if (pending) return;
    pending = true;
    QTimer::singleShot(0, app, [app] {
        pending = false;
        for (const auto& [tool, args] : CacheTools()) StartInBackground(app, tool, args);
    });
}

int AssociationChangeCount() { return g_notifications; }

InstanceLock::InstanceLock(const QString& name) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = DataHome() + QStringLiteral("/OrvoTunarium");
        MakePrivateFolder(folder);
    }
    file_ = WithoutTrailingSlash(folder) + QLatin1Char('/') + name + QStringLiteral(".lock");
    lock_ = std::make_unique<QLockFile>(file_);
    // Only a lock whose process is gone counts as stale, however old it is.
    lock_->setStaleLockTime(0);
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::TryLock() {
    if (lock_->isLocked()) return true;
    if (lock_->tryLock(0)) return true;
    if (lock_->error() == QLockFile::LockFailedError) {
        // The holder may have crashed without its lock file being seen as stale yet.
        if (lock_->removeStaleLockFile()) return lock_->tryLock(0);
    }
    return false;
}

void InstanceLock::Unlock() { lock_->unlock(); }

bool InstanceLock::IsLocked() const { return lock_->isLocked(); }

bool OpenUrl(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

bool OpenPath(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

}  // namespace shell
