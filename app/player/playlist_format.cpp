// Reading and writing play-list files.

#include "app/player/playlist_format.h"

#include "app/tags/mpeg.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace playlistfile {

namespace {

const QByteArray kMarkedHeader = QByteArrayLiteral("#ORVOM3U");
const QByteArray kExtendedHeader = QByteArrayLiteral("#EXTM3U");
const QString kInfoMarker = QStringLiteral("#ORVOINF:");
const QString kFieldSeparator = QStringLiteral(" | ");

// Windows-1252 characters of the bytes 80h to 9Fh (the five unassigned bytes keep their code).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString FromCp1252(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(kCp1252High[b - 0x80]) : QChar(char16_t(b)));
    }
    return text;
}

// A CR or LF would end the line early: they are written as blanks.
QString OneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

}  // namespace

QString DecodeLine(const QByteArray& bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    return FromCp1252(bytes);
}

QString ResolvePath(const QString& line, const QString& folder) {
    if (line.startsWith(QLatin1Char('/'))) return line;
    if (folder.endsWith(QLatin1Char('/'))) return folder + line;
    return folder + QLatin1Char('/') + line;
}

bool AcceptPath(const QString& path) {
    if (path.isEmpty()) return false;
    // Only regular files: the frame search of a FIFO or a device would block or never end.
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    return IsMpeg1Layer3(path);
}

Reader::Reader(const QString& path, const QString& folder) : file_(path), folder_(folder) {
    // A FIFO or device is never opened (the open itself could block).
    open_ = QFileInfo(path).isFile() && file_.open(QIODevice::ReadOnly);
}

bool Reader::ReadLine(QString* line) {
    if (!open_ || ended_) return false;
    if (beforeLine) beforeLine();
    if (file_.atEnd()) {
        ended_ = true;
        return false;
    }
    QByteArray bytes = file_.readLine();
    if (bytes.endsWith('\n')) bytes.chop(1);
    if (bytes.endsWith('\r')) bytes.chop(1);
    *line = DecodeLine(bytes);
    return true;
}

bool Reader::Next(Item* item) {
    if (!started_) {
        started_ = true;
        QString first;
        if (!ReadLine(&first)) return false;
        if (first == QLatin1String(kMarkedHeader)) {
            kind_ = Kind::Marked;
        } else if (first == QLatin1String(kExtendedHeader)) {
            kind_ = Kind::Extended;
        } else {
            kind_ = Kind::Plain;
            pending_ = true;
            pendingLine_ = first;
        }
    }
    QString line;
    for (;;) {
        if (pending_) {
            pending_ = false;
            line = pendingLine_;
        } else if (!ReadLine(&line)) {
            return false;
        }
        *item = Item();
        if (kind_ == Kind::Marked) {
            if (line.startsWith(kInfoMarker)) {
                const QStringList fields = line.mid(kInfoMarker.size()).split(kFieldSeparator);
                for (int f = 0; f < 4 && f < fields.size(); ++f) item->info[f] = fields[f];
                item->hasInfo = true;
                // A file that ends after its information line gives no further entry.
                if (!ReadLine(&line)) return false;
            }
            item->path = line;
        } else {
            if (line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("http:")) ||
                line.startsWith(QLatin1String("www.")))
                continue;
            item->path = ResolvePath(line, folder_);
        }
        if (AcceptPath(item->path)) return true;
    }
}

QByteArray WriteMarked(const QVector<Item>& entries) {
    QByteArray out = kMarkedHeader + "\r\n";
    for (const Item& e : entries) {
        if (e.path.contains(QLatin1Char('\r')) || e.path.contains(QLatin1Char('\n'))) continue;
        QString info = kInfoMarker;
        for (int f = 0; f < 4; ++f) {
            if (f > 0) info += kFieldSeparator;
            info += OneLine(e.info[f]);
        }
        out += info.toUtf8() + "\r\n" + e.path.toUtf8() + "\r\n";
    }
    return out;
}

}  // namespace playlistfile
