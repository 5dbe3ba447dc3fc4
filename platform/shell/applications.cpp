// The desktop's default application for a MIME type and starting a desktop entry, the
// freedesktop way (mimeapps.list, desktop entries), with no shell.

#include "platform/shell/shell.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QUrl>

namespace shell {
namespace {

// An empty variable counts the same as an unset one, so XDG_CONFIG_HOME="" still gives the home
// folder plus "/.config".
QString EnvOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// Empty parts are dropped, so "/a::/b:" gives just "/a" and "/b".
QStringList SplitDirs(const QString& list) {
    QStringList dirs;
    for (const QString& d : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) dirs.append(d);
    return dirs;
}

QString HomePath() { return QDir::homePath(); }

QString ConfigHome() { return EnvOr("XDG_CONFIG_HOME", HomePath() + QStringLiteral("/.config")); }
QStringList ConfigDirs() { return SplitDirs(EnvOr("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"))); }
QString DataHomeDir() { return EnvOr("XDG_DATA_HOME", HomePath() + QStringLiteral("/.local/share")); }
QStringList DataDirs() { return SplitDirs(EnvOr("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"))); }

// The applications folders, most important first.
QStringList ApplicationDirs() {
    // The user's data folder comes first and then each data folder in list order. IndexEntries
    // relies on this order when two folders hold the same ID.
    QStringList dirs{DataHomeDir() + QStringLiteral("/applications")};
    for (const QString& d : DataDirs()) dirs.append(d + QStringLiteral("/applications"));
    return dirs;
}

// The groups of a key file: group name -> (key -> value), keys in file order.
using KeyFile = QHash<QString, QList<QPair<QString, QString>>>;

// An unreadable file gives no groups. Lines before the first header are skipped, and so are lines
// with no "=" or an empty key. A header that appears twice adds to the same group. A repeated key
// is kept twice, and Value only sees the first one.
KeyFile ReadKeyFile(const QString& path) {
    KeyFile groups;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return groups;
    QString group;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (QByteArray raw : lines) {
        if (raw.endsWith('\r')) raw.chop(1);
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // "[Desktop Entry]" gives "Desktop Entry". "[]" gives an empty name, and the check
            // below then drops that group's keys.
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || group.isEmpty()) continue;
        groups[group].append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return groups;
}

// This is a linear search in file order, so the first matching key wins. A missing group or key
// gives an empty string.
QString Value(const KeyFile& file, const QString& group, const QString& key) {
    const auto it = file.constFind(group);
    if (it == file.constEnd()) return {};
    for (const auto& kv : *it)
        if (kv.first == key) return kv.second;
    return {};
}

// Items are trimmed and blanks are dropped: "a.desktop; ;b.desktop;" gives "a.desktop" and
// "b.desktop".
QStringList ListValue(const QString& value) {
    QStringList items;
    for (const QString& item : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString t = item.trimmed();
        if (!t.isEmpty()) items.append(t);
    }
    return items;
}

// The desktop-file IDs of every entry below the applications folders and their files: a
// file in a sub-folder has the folders joined with "-" in its ID. The first folder wins.
struct EntryIndex {
    QStringList order;              // IDs in the order found
    QHash<QString, QString> files;  // ID -> file
};

// Within one folder the paths are sorted, so the order does not depend on the iterator. For
// example, "kde/foo.desktop" under a folder gets the ID "kde-foo.desktop".
EntryIndex IndexEntries() {
    EntryIndex index;
    for (const QString& dir : ApplicationDirs()) {
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList found;
        while (it.hasNext()) found.append(it.next());
        found.sort();
        for (const QString& file : std::as_const(found)) {
            QString id = QDir(dir).relativeFilePath(file);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            // An ID already taken from an earlier folder keeps its file, so the user's own entries
            // shadow system ones.
            if (index.files.contains(id)) continue;
            index.files.insert(id, file);
            index.order.append(id);
        }
    }
    return index;
}

// A usable entry: an application that is not hidden and has a command.
bool Usable(const QString& file) {
    // The file is read again on each call. A missing Type counts as an application.
    const KeyFile entry = ReadKeyFile(file);
    const QString group = QStringLiteral("Desktop Entry");
    if (!entry.contains(group)) return false;
    if (Value(entry, group, QStringLiteral("Hidden")) == QLatin1String("true")) return false;
    const QString type = Value(entry, group, QStringLiteral("Type"));
    if (!type.isEmpty() && type != QLatin1String("Application")) return false;
    return !Value(entry, group, QStringLiteral("Exec")).isEmpty();
}

// The mimeapps.list files in the order they count.
QStringList MimeAppsLists() {
    // The desktop names are lowercased, so XDG_CURRENT_DESKTOP="GNOME:Unity" gives, for each
    // folder, gnome-mimeapps.list, then unity-mimeapps.list, then mimeapps.list. The files need
    // not exist, because ReadKeyFile gives nothing for a missing one.
    QStringList desktops;
    for (const QString& d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops.append(d.toLower());
    QStringList folders{ConfigHome()};
    folders += ConfigDirs();
    folders.append(DataHomeDir() + QStringLiteral("/applications"));
    for (const QString& d : DataDirs()) folders.append(d + QStringLiteral("/applications"));
    QStringList lists;
    for (const QString& folder : std::as_const(folders)) {
        for (const QString& desktop : std::as_const(desktops))
            lists.append(folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list"));
        lists.append(folder + QStringLiteral("/mimeapps.list"));
    }
    return lists;
}

// Undoes the string escapes of a desktop entry value (\s, \n, \t, \r, \\).
QString UnescapeValue(const QString& value) {
    // An unknown escape keeps its backslash, so "\q" stays "\q", and a trailing lone backslash is
    // kept. "a\sb" becomes "a b".
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(++i);
        if (n == QLatin1Char('s')) out += QLatin1Char(' ');
        else if (n == QLatin1Char('n')) out += QLatin1Char('\n');
        else if (n == QLatin1Char('t')) out += QLatin1Char('\t');
        else if (n == QLatin1Char('r')) out += QLatin1Char('\r');
        else if (n == QLatin1Char('\\')) out += QLatin1Char('\\');
        else out += QLatin1Char('\\') + QString(n);
    }
    return out;
}

// Splits an Exec value into words: blanks separate words; a word in double quotes keeps its
// blanks and takes \" \` \$ \\ as the characters. Each word comes with whether it was quoted.
bool SplitExec(const QString& exec, QList<QPair<QString, bool>>* words) {
    // For example, prog "a b" %f gives prog (unquoted), a b (quoted) and %f (unquoted). Inside
    // quotes a backslash takes any next character literally. Outside quotes backslashes stay in
    // the word.
    qsizetype i = 0;
    const qsizetype n = exec.size();
    while (i < n) {
        while (i < n && (exec.at(i) == QLatin1Char(' ') || exec.at(i) == QLatin1Char('\t'))) ++i;
        if (i >= n) break;
        if (exec.at(i) == QLatin1Char('"')) {
            QString word;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = exec.at(i);
                if (c == QLatin1Char('"')) {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == QLatin1Char('\\') && i + 1 < n) {
                    word += exec.at(i + 1);
                    i += 2;
                    continue;
                }
                word += c;
                ++i;
            }
            // An unclosed quote fails the whole line, and so does a backslash just before the end
            // inside quotes.
            if (!closed) return false;
            words->append({word, true});
        } else {
            QString word;
            while (i < n && exec.at(i) != QLatin1Char(' ') && exec.at(i) != QLatin1Char('\t')) word += exec.at(i++);
            words->append({word, false});
        }
    }
    // A blank Exec value yields no words and counts as failure.
    return !words->isEmpty();
}

}  // namespace

// Returns the entry's file path, or an empty string when nothing fits. An ID only counts when it
// is in the index and Usable; otherwise the next ID is tried.
QString DefaultApplicationEntry(const QString& mimeType) {
    const EntryIndex index = IndexEntries();
    QSet<QString> removed;
    const QStringList lists = MimeAppsLists();
    // The defaults of the lists in order; then the associations they add.
    for (const char* group : {"Default Applications", "Added Associations"}) {
        // The set is rebuilt on each pass as the lists are walked. A list's removals therefore
        // hide IDs only in lists after it. Without the clear, the first pass's removals from every
        // list would also hide IDs in earlier lists during the second pass.
        removed.clear();
        for (const QString& list : lists) {
            const KeyFile file = ReadKeyFile(list);
            for (const QString& id : ListValue(Value(file, QString::fromLatin1(group), mimeType))) {
                if (removed.contains(id)) continue;
                const QString entry = index.files.value(id);
                if (!entry.isEmpty() && Usable(entry)) return entry;
            }
            // These are read after this list's own IDs, so a list cannot remove what it names
            // itself.
            for (const QString& id : ListValue(Value(file, QStringLiteral("Removed Associations"), mimeType)))
                removed.insert(id);
        }
    }
    // Any entry that lists the type and that no list removes.
    for (const QString& id : index.order) {
        if (removed.contains(id)) continue;
        const QString file = index.files.value(id);
        const KeyFile entry = ReadKeyFile(file);
        // The MimeType entries are matched exactly and with letter case.
        if (!ListValue(Value(entry, QStringLiteral("Desktop Entry"), QStringLiteral("MimeType"))).contains(mimeType))
            continue;
        if (Usable(file)) return file;
    }
    return {};
}

bool ExpandDesktopExec(const QString& exec, const QString& address, const QString& entryFile, const QString& name,
                       const QString& icon, QString* program, QStringList* arguments) {
    QList<QPair<QString, bool>> words;
    if (!SplitExec(UnescapeValue(exec), &words)) return false;
    const bool local = !address.contains(QStringLiteral("://"));
    const QString asPath = local ? address : (QUrl(address).isLocalFile() ? QUrl(address).toLocalFile() : address);
    const QString asUrl = local ? QUrl::fromLocalFile(address).toString() : address;

    QStringList out;
    bool addressPassed = false;
    for (const auto& [word, quoted] : std::as_const(words)) {
        // A code that stands alone may become no argument or several.
        if (!quoted && word.size() == 2 && word.at(0) == QLatin1Char('%')) {
            const QChar code = word.at(1);
            if (code == QLatin1Char('u') || code == QLatin1Char('U')) {
                out.append(asUrl);
                addressPassed = true;
                continue;
            }
            if (code == QLatin1Char('f') || code == QLatin1Char('F')) {
                out.append(asPath);
                addressPassed = true;
                continue;
            }
            if (code == QLatin1Char('i')) {
                if (!icon.isEmpty()) out << QStringLiteral("--icon") << icon;
                continue;
            }
            // The deprecated codes stand for nothing: their word goes.
            if (QStringLiteral("dDnNvm").contains(code)) continue;
        }
        QString expanded;
        // Codes inside a word: "--file=%f" gives "--file=/m/a.mp3", "%%" gives "%", and a trailing
        // "%" is kept.
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QChar c = word.at(i);
            if (c != QLatin1Char('%') || i + 1 >= word.size()) {
                expanded += c;
                continue;
            }
            const QChar code = word.at(++i);
            switch (code.unicode()) {
            case '%': expanded += QLatin1Char('%'); break;
            case 'u': case 'U': expanded += asUrl; addressPassed = true; break;
            case 'f': case 'F': expanded += asPath; addressPassed = true; break;
            case 'c': expanded += name; break;
            case 'k': expanded += entryFile; break;
            case 'i': expanded += icon; break;
            default: break;  // deprecated or unknown codes are dropped
            }
        }
        out.append(expanded);
    }
    // The first word becomes the program, so an empty first word fails.
    if (out.isEmpty() || out.first().isEmpty()) return false;
    // When no code passed the address, it goes last: a path for a local address, otherwise the
    // address as given.
    if (!addressPassed) out.append(local ? asPath : address);
    *program = out.takeFirst();
    *arguments = out;
    return true;
}

// The Name and Icon values fill %c and %i, the entry's own path fills %k, and a non-empty Path
// becomes the working folder. On failure the reason goes to *error when it is non-null.
bool StartDesktopEntry(const QString& entryFile, const QString& address, QString* error) {
    const KeyFile entry = ReadKeyFile(entryFile);
    const QString group = QStringLiteral("Desktop Entry");
    QString program;
    QStringList arguments;
    if (!ExpandDesktopExec(Value(entry, group, QStringLiteral("Exec")), address, entryFile,
                           Value(entry, group, QStringLiteral("Name")), Value(entry, group, QStringLiteral("Icon")),
                           &program, &arguments)) {
        if (error) *error = QStringLiteral("The desktop entry has no command it can run: ") + entryFile;
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    const QString path = Value(entry, group, QStringLiteral("Path"));
    if (!path.isEmpty()) process.setWorkingDirectory(path);
    // The program is started on its own and not waited for. A program that cannot be started
    // yields false with QProcess's reason.
    if (!process.startDetached()) {
        if (error) *error = process.errorString();
        return false;
    }
    return true;
}

}  // namespace shell
