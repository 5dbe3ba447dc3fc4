// The read-only store of machine-wide values (see shell.h).

#include "platform/shell/shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace shell {
namespace {

// Key paths compare ignoring letter case, with "/" and "\" alike and no outer separators.
QString KeyPathForm(QString path) {
    // Example: "/Software/Foo/" and "software\FOO" both become "software\foo".
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (path.startsWith(QLatin1Char('\\'))) path.remove(0, 1);
    while (path.endsWith(QLatin1Char('\\'))) path.chop(1);
    return path.toCaseFolded();
}

// The lines of the section of `keyPath`; false when the store or the section is missing.
bool SectionLines(const QString& keyPath, QList<QByteArray>* lines) {
    // The whole store is read on each call. Lines of every section with a matching name are joined
    // in file order, trimmed. A matching header with no lines still gives true.
    const QString file = MachineStoreFile();
    if (file.isEmpty()) return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QString wanted = KeyPathForm(keyPath);
    bool inSection = false, found = false;
    for (QByteArray line : f.readAll().split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        const QByteArray t = line.trimmed();
        if (t.startsWith('[') && t.endsWith(']')) {
            inSection = KeyPathForm(QString::fromUtf8(t.mid(1, t.size() - 2))) == wanted;
            found = found || inSection;
            continue;
        }
        if (inSection) lines->append(t);
    }
    return found;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted string value with its escapes undone; false when it is not one.
bool ParseString(const QByteArray& text, QByteArray* out) {
    // Only \\, \" and \0 are escapes. An unescaped inner quote or a trailing lone backslash fails,
    // and "a\"b" gives a"b.
    if (text.size() < 2 || !text.startsWith('"') || !text.endsWith('"')) return false;
    out->clear();
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        char c = text.at(i);
        if (c == '\\') {
            if (i + 1 >= text.size() - 1) return false;
            c = text.at(++i);
            if (c == '0') c = '\0';
            else if (c != '\\' && c != '"') return false;
        } else if (c == '"') {
            return false;
        }
        out->append(c);
    }
    return true;
}

}  // namespace

// Returns the first existing file in XDG_CONFIG_DIRS order, with "/etc/xdg" when that is unset or
// empty, or an empty string when none exists.
QString MachineStoreFile() {
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/etc/xdg");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString file = dir + QStringLiteral("/OrvoTunarium/machine.ini");
        if (QFileInfo(file).isFile()) return file;
    }
    return {};
}

bool MachineKeyExists(const QString& keyPath) {
    QList<QByteArray> lines;
    return SectionLines(keyPath, &lines);
}

// The first line whose name matches without letter case decides. A bad value there gives false,
// and later lines are not tried.
bool ReadMachineValue(const QString& keyPath, const QString& valueName, MachineValueType* type, QByteArray* data) {
    *type = MachineValueType::None;
    data->clear();
    QList<QByteArray> lines;
    if (!SectionLines(keyPath, &lines)) return false;
    for (const QByteArray& line : std::as_const(lines)) {
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        // The name: quoted (it may then hold "="), or plain up to the "=".
        QByteArray name;
        qsizetype eq = -1;
        if (line.startsWith('"')) {
            const qsizetype close = line.indexOf('"', 1);
            if (close < 0) continue;
            name = line.mid(1, close - 1);
            eq = line.indexOf('=', close + 1);
            // Only blanks may stand between the closing quote and "=".
            if (eq < 0 || !line.mid(close + 1, eq - close - 1).trimmed().isEmpty()) continue;
        } else {
            eq = line.indexOf('=');
            if (eq <= 0) continue;
            name = line.left(eq).trimmed();
        }
        if (QString::fromUtf8(name).compare(valueName, Qt::CaseInsensitive) != 0) continue;
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (value.startsWith("dword:")) {
            const QByteArray hex = value.mid(6);
            // Exactly eight hex digits are needed, so "dword:2a" fails.
            if (hex.size() != 8) return false;
            quint32 number = 0;
            for (const char c : hex) {
                const int d = HexDigit(c);
                if (d < 0) return false;
                number = number * 16 + static_cast<quint32>(d);
            }
            // The bytes are stored least significant first: dword:0000012a gives 2a 01 00 00.
            for (int k = 0; k < 4; ++k) data->append(static_cast<char>((number >> (8 * k)) & 0xFF));
            *type = MachineValueType::Dword;
            return true;
        }
        if (!ParseString(value, data)) return false;
        *type = MachineValueType::String;
        return true;
    }
    return false;
}

}  // namespace shell
