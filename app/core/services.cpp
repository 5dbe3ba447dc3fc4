/*
 * Implements the helpers declared in services.h: splitting and joining "/"-separated paths,
 * formatting lengths given in seconds, a wait that keeps the event loop running, reading a leading
 * number, cutting text at a NUL, listing names for a report and expanding environment references.
 * The functions keep no state between calls apart from one compiled pattern. Special folders come
 * from the shell layer.
 */
#include "app/core/services.h"

#include "platform/shell/shell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

bool FileExists(const QString& path) {
    if (path.isEmpty()) return false;
    return QFileInfo::exists(path);
}

QString GetFileNamePart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return path;
    return path.mid(slash + 1);
}

QString GetParentFolder(const QString& path) {
    // Length minus the name minus its slash: "/music/a.mp3" gives 12 - 5 - 1 = 6, so "/music";
    // "a.mp3" gives -1 and so ""; "/a" gives 0, so an entry at the root has an empty parent.
    const qsizetype keep = path.size() - GetFileNamePart(path).size() - 1;
    if (keep < 0) return QString();
    return path.left(keep);
}

QString AddTrailingBackslash(const QString& path) {
    if (path.endsWith(QLatin1Char('/'))) return path;
    return path + QLatin1Char('/');
}

QString FormatMinSec(qint32 seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString FormatDuration(qint32 seconds) {
    const qint32 hours = seconds / 3600;
    const qint32 minutes = (seconds / 60) % 60;
    const qint32 rest = seconds % 60;
    // The digit writing below assumes hours, minutes and seconds of zero or more; negative lengths
    // take the arg path at the end instead.
    if (seconds >= 0) {
        // Written digit by digit: a play list formats one length per entry.
        char text[24];
        char* p = text;
        if (hours > 0) {
            // Hours under ten get a leading zero and larger ones are written in full, so 36000
            // gives "10:00:00".
            if (hours < 10) *p++ = '0';
            p = std::to_chars(p, text + sizeof text, hours).ptr;
            *p++ = ':';
        }
        *p++ = char('0' + minutes / 10);
        *p++ = char('0' + minutes % 10);
        *p++ = ':';
        *p++ = char('0' + rest / 10);
        *p++ = char('0' + rest % 10);
        return QString::fromLatin1(text, p - text);
    }
    QString text;
    if (hours > 0) text = QStringLiteral("%1:").arg(hours, 2, 10, QLatin1Char('0'));
    text += QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    return text;
}

void WaitMilliseconds(double milliseconds) {
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents();
    if (milliseconds <= 0) return;
    // Between events the wait sleeps in the event loop (a loop that only polled kept a
    // processor busy for the whole wait); a timer due at the end wakes it then.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    // Rounded up plus one millisecond so the wake-up falls after the deadline: 2.3 ms starts a 4
    // ms timer, and the loop ends once 3 ms have elapsed.
    wake.start(static_cast<int>(std::ceil(milliseconds)) + 1);
    while (timer.elapsed() <= milliseconds) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

qint32 NumberAtStart(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t'))) ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        // Clamped at 2^31 on every digit so a long run of digits cannot overflow; 2^31 still lets
        // "-2147483648" come out exact, while a positive value is cut to 2147483647 below.
        value = std::min<qint64>(value * 10 + (text.at(i).unicode() - '0'), qint64(1) << 31);
    }
    if (negative) return qint32(std::max<qint64>(-value, std::numeric_limits<qint32>::min()));
    return qint32(std::min<qint64>(value, std::numeric_limits<qint32>::max()));
}

QString TrimAtNull(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

QString NamedPathsText(const QString& head, const QStringList& names) {
    constexpr int kNamed = 20;
    QString text = head;
    for (int i = 0; i < names.size() && i < kNamed; ++i) text += QStringLiteral("\n\r") + names.at(i);
    if (names.size() > kNamed) text += QStringLiteral("\n\r...");
    return text;
}

QString GetShortPath(const QString& path) { return FileExists(path) ? path : QString(); }

QString ExpandEnvString(const QString& text) {
    // Compiled once. Group 1 holds a ${NAME} name and group 2 a bare $NAME; text that fits
    // neither, such as "$1", is copied unchanged.
    static const QRegularExpression ref(QStringLiteral(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)\}|\$([A-Za-z_][A-Za-z0-9_]*))"));
    QString out;
    qsizetype last = 0;
    auto it = ref.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        // An unset variable expands to nothing, so its reference disappears from the result.
        out += qEnvironmentVariable(name.toLocal8Bit().constData());
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QString GetSpecialFolder(qint32 folderId) { return shell::SpecialFolder(folderId); }
