// Reading and writing play-list files.

#include "app/player/playlist_format.h"

#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "platform/fs/fs.h"

#include <QFileInfo>
#include <QUrl>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

QString FromCp1252(QByteArrayView bytes) {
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

QString DecodeLine(QByteArrayView bytes) {
    // Most lines are plain ASCII, the same in both encodings.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) < 0x80; });
    if (ascii) return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    return FromCp1252(bytes);
}

QString ResolvePath(const QString& line, const QString& folder) {
    if (line.startsWith(QLatin1Char('/'))) return line;
    // Other players write a local file as a URL ("file:///home/me/My%20Song.mp3", also with
    // one slash, or with spaces left as they are).
    if (line.startsWith(QLatin1String("file:/"))) {
        const QUrl url(line, QUrl::TolerantMode);
        if (url.isValid() && (url.host().isEmpty() || url.host() == QLatin1String("localhost")) &&
            url.path().startsWith(QLatin1Char('/')))
            return url.path(QUrl::FullyDecoded);
    }
    if (folder.endsWith(QLatin1Char('/'))) return folder + line;
    return folder + QLatin1Char('/') + line;
}

namespace {

constexpr qsizetype kAskTheEngine = -2;
constexpr qsizetype kReadOn = -3;
// The engine's frame search reads a block of this many bytes from where it starts.
constexpr qsizetype kSearchBlock = 4096;

// The first MPEG audio frame at or after the 0-based offset `start` of the bytes, searched as
// the engine's frame search reads its first 4096-byte block from there: the offset of its sync
// byte, -1 when that block holds none, or kAskTheEngine at a free-format header. `complete`:
// the file ends after the bytes (the search reads zeros there). Otherwise a search that comes
// to the bytes' end, or to a sync byte without the two bytes after it, answers kReadOn.
qsizetype FirstFrameInBlock(const char* bytes, qsizetype size, qsizetype start, bool complete) {
    const auto at = [&](qsizetype i) { return i < size ? quint8(bytes[i]) : quint8(0); };
    for (qsizetype i = start; i < start + kSearchBlock; ++i) {
        if (i + 2 >= size) {
            if (!complete) return kReadOn;
            if (i >= size) break;
        }
        if (at(i) != 0xFF) continue;
        if (IsFrameSync(0xFF, at(i + 1), at(i + 2))) return i;
        // A free-format header: whether it starts a frame only the engine's search can tell.
        if (IsFreeFormatSync(0xFF, at(i + 1), at(i + 2))) return kAskTheEngine;
    }
    return -1;
}

// AcceptPath's decision for the file `path` opened as `fd` (which it closes), `size` bytes
// long. Mostly one read of the first page: it holds the tag's header and, behind a tag of the
// usual size, the first frame; a longer tag (a picture in it) or a first frame near the page's
// end costs one read more, of the block after the tag.
bool CheckOpened(int fd, qint64 size, const QString& path) {
    char head[4096];
    const qsizetype got = fs::ReadAt(fd, head, sizeof head, 0);
    if (got < 0) {
        ::close(fd);
        return false;
    }
    // The search starts after an ID3v2 tag (any version, as the engine's own search), else at
    // the first byte.
    const qsizetype start = qsizetype(Id3v2TagBytes(head, got));
    const char* block = head;
    qsizetype frame = FirstFrameInBlock(head, got, start, got < qsizetype(sizeof head));
    char after[kSearchBlock + 2];
    if (frame == kReadOn) {
        const qsizetype read = fs::ReadAt(fd, after, sizeof after, start);
        if (read < 0) {
            ::close(fd);
            return false;
        }
        block = after;
        frame = FirstFrameInBlock(after, read, 0, true);
    }
    ::close(fd);
    // A free-format frame, or a first frame further on: the engine's own search decides.
    if (frame == kAskTheEngine) return IsMpeg1Layer3(path);
    if (frame < 0) return size > start + kSearchBlock && IsMpeg1Layer3(path);
    // MPEG-1 (version bits 11) Layer 3 (layer bits 01).
    const quint8 b2 = quint8(block[frame + 1]);
    return ((b2 >> 3) & 3) == 3 && ((b2 >> 1) & 3) == 1;
}

}  // namespace

bool AcceptPath(const QString& path) {
    // One status, one open and mostly one read. Only regular files are opened: the frame
    // search of a FIFO or a device would block or never end, and opening a device may act on
    // it. A path swapped for a FIFO after the status is opened without waiting for a writer,
    // and its read fails.
    qint64 size = 0;
    const int fd = fs::OpenRegularFileToRead(path, &size);
    return fd >= 0 && CheckOpened(fd, size, path);
}

FileCheck::~FileCheck() { Forget(); }

void FileCheck::Forget() {
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    folder_.clear();
}

bool FileCheck::Accept(const QString& path) {
    qint64 size = 0;
    const int fd = Open(path, &size);
    return fd >= 0 && CheckOpened(fd, size, path);
}

int FileCheck::Open(const QString& path, qint64* size) {
    const QByteArray name = QFile::encodeName(path);
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArrayView folder = slash >= 0 ? QByteArrayView(name).first(slash + 1) : QByteArrayView();
    // A path without a folder, or naming a folder ("/music/"), is opened as it stands.
    if (slash < 0 || slash + 1 == name.size()) return fs::OpenRegularFileToReadAt(AT_FDCWD, name, size);
    if (folder != QByteArrayView(folder_)) {
        // Another folder: kept open only once a second path in it comes.
        Forget();
        folder_ = folder.toByteArray();
        return fs::OpenRegularFileToReadAt(AT_FDCWD, name, size);
    }
    if (folderFd_ < 0) {
        // O_PATH: the folder is only looked up from, never read.
        folderFd_ = ::open(folder_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd_ < 0) return fs::OpenRegularFileToReadAt(AT_FDCWD, name, size);
    }
    return fs::OpenRegularFileToReadAt(folderFd_, name.sliced(slash + 1), size);
}

Reader::Reader(const QString& path, const QString& folder) : file_(path), folder_(folder) {
    // A FIFO or device is never opened (the open itself could block).
    open_ = QFileInfo(path).isFile() && file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool Reader::ReadLine(QString* line) {
    if (!open_ || ended_) return false;
    if (yield && yield()) check_.Forget();
    // The file is read once, in pieces of a megabyte (far fewer system calls than small ones
    // on a long file), and each byte is looked at once. A line ends at
    // LF, and a CR before it is dropped. A line too long to name a file is passed over without
    // being kept: only its end is looked for.
    constexpr qsizetype kPiece = 1 << 20;
    for (;;) {
        if (used_ == piece_.size()) {
            if (atEnd_) {
                ended_ = true;
                // The last line may lack its end.
                if (skipping_ || line_.isEmpty()) return false;
            } else {
                if (skipping_ && yield && yield()) check_.Forget();
                piece_.resize(kPiece);
                const qint64 got = file_.read(piece_.data(), kPiece);
                piece_.resize(std::max<qint64>(got, 0));
                used_ = 0;
                if (got <= 0) atEnd_ = true;
                continue;
            }
        } else {
            const char* begin = piece_.constData() + used_;
            const qsizetype left = piece_.size() - used_;
            const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', size_t(left)));
            const qsizetype length = lf ? lf - begin : left;
            used_ += lf ? length + 1 : length;
            if (!skipping_) {
                // Room for a CR before the LF.
                if (line_.size() + length > kLongestLine + 1) {
                    skipping_ = true;
                    line_ = QByteArray();
                } else {
                    line_.append(begin, length);
                }
            }
            if (!lf) continue;
            if (skipping_) {
                skipping_ = false;
                continue;
            }
        }
        qsizetype length = line_.size();
        if (length > 0 && line_[length - 1] == '\r') --length;
        // One byte more than the longest line that is not a CR: too long as well.
        const bool tooLong = length > kLongestLine;
        if (!tooLong) *line = DecodeLine(QByteArrayView(line_.constData(), length));
        line_.resize(0);
        if (!tooLong) return true;
        if (ended_) return false;
    }
}

bool Reader::Accepted(Item* item) {
    auto known = accepted_.constFind(item->path);
    if (known == accepted_.constEnd()) {
        const bool taken = accept ? accept(*item) : check_.Accept(item->path);
        known = accepted_.insert(item->path, taken ? acceptedPaths_++ : -1);
    }
    item->pathNumber = *known;
    return *known >= 0;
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
        if (Accepted(item)) return true;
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
