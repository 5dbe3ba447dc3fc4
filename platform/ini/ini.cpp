#include "platform/ini/ini.h"

#include "platform/fs/fs.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ini {
namespace {

const QByteArray kBom("\xEF\xBB\xBF");

// The file as lines of bytes. Lines are kept as read: a write changes only the line of its
// key, so every other line (a path in some other encoding, a comment) stays byte for byte.
struct Document {
    QByteArray raw;  // the file's bytes as read
    bool existed = false;
    bool bom = false;
    QList<QByteArrayView> lines;  // views into `raw`, without line ends
    QList<QByteArray> changed;    // storage of lines written in this document
    bool canonical = true;        // `raw` is as Serialize writes it (every line ends in CR LF)
};

// The content of the file a KeptFile keeps on this thread.
struct Kept {
    QString file;       // empty while no KeptFile lives
    bool read = false;  // `raw` and `existed` hold the file's content
    bool existed = false;
    QByteArray raw;
};
thread_local Kept kept;

// The file's bytes (none for a missing file, with `existed` false); false only when an existing
// file cannot be read, `why` (when given) receiving the reason. Only a regular file is opened,
// without waiting, and only one of at most kMostFileBytes is taken: it is read in pieces up to a
// byte past the bound, so a larger file (or one of holes) costs no more than that.
bool ReadRaw(const QString& file, QByteArray* raw, bool* existed, QString* why = nullptr) {
    // A command's durability batch may hold the newest content of the file.
    if (fs::HeldContent(file, raw)) {
        *existed = true;
        return true;
    }
    const auto refuse = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    qint64 size = 0;
    const int fd = fs::OpenRegularFile(file, O_RDONLY, &size);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? true : refuse(NotAFileReason(file, errno));
    const auto tooLarge = [&] {
        return refuse(QStringLiteral("It is larger than %1 MB, more than any library or settings file holds.")
                          .arg(kMostFileBytes >> 20));
    };
    // Read up to a byte past the bound, whatever length the file claims: its length and a byte
    // (the end seen at once), then in pieces should it have grown.
    QByteArray bytes;
    constexpr qint64 kPiece = 64 * 1024;
    for (;;) {
        const qint64 at = bytes.size();
        const qint64 want = std::min(at == 0 ? size + 1 : kPiece, kMostFileBytes + 1 - at);
        bytes.resize(at + want);
        const qint64 got = fs::ReadAt(fd, bytes.data() + at, want, at);
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return refuse(NotAFileReason(file, error));
        }
        bytes.truncate(at + got);
        if (got < want || bytes.size() > kMostFileBytes) break;
    }
    ::close(fd);
    if (bytes.size() > kMostFileBytes) return tooLarge();
    *raw = std::move(bytes);
    *existed = true;
    return true;
}

// The file's bytes as Load takes them: the kept content, the content a batch holds, or the
// file's own.
bool ContentOf(const QString& file, QByteArray* raw, bool* existed) {
    if (!kept.file.isEmpty() && kept.file == file) {
        if (!kept.read) {
            kept.raw.clear();
            kept.existed = false;
            if (!ReadRaw(file, &kept.raw, &kept.existed)) return false;
            kept.read = true;
        }
        *raw = kept.raw;
        *existed = kept.existed;
        return true;
    }
    return ReadRaw(file, raw, existed);
}

// Splits the content `doc.raw` into lines.
void Parse(Document& doc) {
    QByteArrayView rest(doc.raw);
    if (rest.startsWith(kBom)) {
        doc.bom = true;
        rest = rest.sliced(kBom.size());
    }
    while (!rest.isEmpty()) {
        const qsizetype eol = rest.indexOf('\n');
        QByteArrayView line = eol < 0 ? rest : rest.first(eol);
        if (line.endsWith('\r')) {
            line.chop(1);
        } else {
            doc.canonical = false;
        }
        if (eol < 0) doc.canonical = false;
        doc.lines.append(line);
        rest = eol < 0 ? QByteArrayView() : rest.sliced(eol + 1);
    }
}

// Reads the file into lines. A missing file is an empty document; false only when an
// existing file cannot be read.
bool Load(const QString& file, Document& doc) {
    if (!ContentOf(file, &doc.raw, &doc.existed)) return false;
    Parse(doc);
    return true;
}

QByteArray Serialize(const Document& doc) {
    QByteArray out;
    out.reserve(doc.raw.size() + 2 * doc.lines.size() + 256);
    if (doc.bom) out += kBom;
    for (const QByteArrayView line : doc.lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView TrimBlanks(QByteArrayView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s.at(b))) ++b;
    while (e > b && IsBlank(s.at(e - 1))) --e;
    return s.sliced(b, e - b);
}

QString TrimBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s.at(b) == QLatin1Char(' ') || s.at(b) == QLatin1Char('\t'))) ++b;
    while (e > b && (s.at(e - 1) == QLatin1Char(' ') || s.at(e - 1) == QLatin1Char('\t'))) --e;
    return s.mid(b, e - b);
}

// The section name of a header line, or a null string when the line is no header.
QString SectionOf(QByteArrayView line) {
    const QByteArrayView t = TrimBlanks(line);
    if (!t.startsWith('[')) return QString();
    qsizetype close = t.indexOf(']');
    if (close < 0) close = t.size();
    QString name = QString::fromUtf8(TrimBlanks(t.sliced(1, close - 1)));
    if (name.isNull()) name = QLatin1String("");
    return name;
}

// Splits a key line; false for comments, headers and lines without "=".
bool SplitKey(QByteArrayView line, QByteArrayView& key, QByteArrayView& value) {
    const QByteArrayView t = TrimBlanks(line);
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('[')) return false;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) return false;
    key = TrimBlanks(line.first(eq));
    value = line.sliced(eq + 1);
    return true;
}

bool IsAscii(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

bool SameName(QByteArrayView stored, const QString& wanted) {
    // The usual names are ASCII: compared as they are, with no decoding.
    if (IsAscii(wanted))
        return stored.size() == wanted.size() &&
               QLatin1StringView(stored.data(), stored.size()).compare(wanted, Qt::CaseInsensitive) == 0;
    // Names are short; a line whose name part is long cannot be one of ours.
    if (stored.size() > 4 * wanted.size() + 4) return false;
    return QString::fromUtf8(stored).compare(wanted, Qt::CaseInsensitive) == 0;
}

// Line range [first, end) of the section's body; first = -1 when the section is missing.
void FindSection(const Document& doc, const QString& section, qsizetype& first, qsizetype& end) {
    first = -1;
    end = -1;
    const QString wanted = TrimBlanks(section);
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const QString name = SectionOf(doc.lines.at(i));
        if (name.isNull()) continue;
        if (first >= 0) {
            end = i;
            return;
        }
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) first = i + 1;
    }
    if (first >= 0) end = doc.lines.size();
}

// Index of the key's line inside the section, or -1.
qsizetype FindKey(const Document& doc, qsizetype first, qsizetype end, const QString& key, QByteArrayView* value,
                  QByteArrayView* storedKey = nullptr) {
    const QString wanted = TrimBlanks(key);
    for (qsizetype i = first; i < end; ++i) {
        QByteArrayView k, v;
        if (!SplitKey(doc.lines.at(i), k, v)) continue;
        if (SameName(k, wanted)) {
            if (value) *value = v;
            if (storedKey) *storedKey = k;
            return i;
        }
    }
    return -1;
}

// Gives the file the content `after` (at the running batch's next flush, if any); a kept
// content follows it, and is read again after a write that failed.
bool Store(const QString& file, const QByteArray& after, bool now = false) {
    bool stored = now ? fs::ReplaceFileWithData(file, after) : fs::ReplaceFileAtFlush(file, after);
    // A batch that holds older content for the file would give that to readers and put it at the
    // name with its flush: it holds the new content instead.
    QByteArray held;
    if (now && stored && fs::HeldContent(file, &held)) stored = fs::ReplaceFileAtFlush(file, after);
    if (!kept.file.isEmpty() && kept.file == file) {
        kept.read = stored;
        kept.existed = stored;
        kept.raw = stored ? after : QByteArray();
    }
    return stored;
}

// Where the lines of keys written lately stand in the file's content as this thread last wrote
// it: a run of writes of a few keys (a command that counts each track it adds) changes the
// line of its key without reading the whole file into lines and looking for it again each time.
// The places hold only while the content is byte for byte the one they were found in.
struct WrittenLines {
    static constexpr int kMax = 4;
    struct Line {
        QString section, key;   // as the write named them
        qsizetype start = 0;    // the line, without its line end
        qsizetype length = 0;
        qsizetype keyLength = 0;  // the stored key's bytes at its start (up to the blanks before "=")
    };
    QString file;
    QByteArray raw;  // the content the places are of
    QList<Line> lines;
};
thread_local WrittenLines written;

// The line of `key` in `section` that a write of `file` found in the content `raw`; null when
// none is known for that content.
const WrittenLines::Line* WrittenLine(const QString& file, const QByteArray& raw, const QString& section,
                                      const QString& key) {
    if (written.file != file || written.raw != raw) return nullptr;
    for (const WrittenLines::Line& line : written.lines)
        if (line.key == key && line.section == section) return &line;
    return nullptr;
}

// Gives `file` the content `after`, `raw` with the line at `start` (`oldLength` bytes) now
// `line`, and keeps the places of the lines written for it.
bool StoreChangedLine(const QString& file, const QByteArray& raw, const QByteArray& after, qsizetype start,
                      qsizetype oldLength, const WrittenLines::Line& line, bool now);

// Finds the key's value bytes; `doc` keeps them alive.
bool Lookup(Document& doc, const QString& file, const QString& section, const QString& key, QByteArrayView& value) {
    // A key written lately is read from its line where that write left it.
    if (!ContentOf(file, &doc.raw, &doc.existed)) return false;
    if (const WrittenLines::Line* line = doc.existed ? WrittenLine(file, doc.raw, TrimBlanks(section), TrimBlanks(key)) : nullptr) {
        value = QByteArrayView(doc.raw).sliced(line->start + line->keyLength + 1, line->length - line->keyLength - 1);
        return true;
    }
    Parse(doc);
    qsizetype first, end;
    FindSection(doc, section, first, end);
    if (first < 0) return false;
    return FindKey(doc, first, end, key, &value) >= 0;
}

QString OneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString Cut(const QString& text, int bufferSize) {
    if (bufferSize <= 0) return text;
    return text.left(bufferSize - 1);
}

// The text of `bytes` cut to `bufferSize - 1` characters, as the platform call fills its
// buffer. Only the bytes that can reach the buffer are decoded, so a value of megabytes
// costs no more than a short one. `valid` tells whether those bytes are valid UTF-8.
QString DecodeCut(QByteArrayView bytes, int bufferSize, bool* valid) {
    if (bufferSize > 0) {
        // A UTF-16 unit takes at most 3 bytes of UTF-8 (4 bytes make two units).
        const qsizetype reach = 3 * static_cast<qsizetype>(bufferSize) + 4;
        if (bytes.size() > reach) {
            bytes = bytes.first(reach);
            // Leave out a character cut in two by the end of the reach.
            qsizetype end = bytes.size();
            while (end > 0 && (static_cast<uchar>(bytes.at(end - 1)) & 0xC0) == 0x80) --end;
            if (end > 0 && static_cast<uchar>(bytes.at(end - 1)) >= 0xC0) --end;
            bytes = bytes.first(end);
        }
    }
    if (valid) *valid = bytes.isValidUtf8();
    return Cut(QString::fromUtf8(bytes), bufferSize);
}

QString ReadValue(const QString& file, const QString& section, const QString& key, const QString& def,
                  int bufferSize, bool* valid) {
    if (valid) *valid = true;
    Document doc;
    QByteArrayView raw;
    if (!Lookup(doc, file, section, key, raw)) return Cut(TrimBlanks(def), bufferSize);
    QByteArrayView v = TrimBlanks(raw);
    if (v.size() >= 2) {
        const char q = v.front();
        if ((q == '"' || q == '\'') && v.back() == q) v = v.sliced(1, v.size() - 2);
    }
    return DecodeCut(v, bufferSize, valid);
}

}  // namespace

QString Read(const QString& file, const QString& section, const QString& key, const QString& def, int bufferSize) {
    return ReadValue(file, section, key, def, bufferSize, nullptr);
}

QString ReadChecked(const QString& file, const QString& section, const QString& key, bool* valid,
                    const QString& def, int bufferSize) {
    return ReadValue(file, section, key, def, bufferSize, valid);
}

QString ReadExact(const QString& file, const QString& section, const QString& key, const QString& def) {
    Document doc;
    QByteArrayView raw;
    if (!Lookup(doc, file, section, key, raw)) return def;
    return QString::fromUtf8(raw);
}

bool HasKey(const QString& file, const QString& section, const QString& key) {
    Document doc;
    QByteArrayView raw;
    return Lookup(doc, file, section, key, raw);
}

namespace {

// The content `raw` with the `oldLength` bytes at `start` replaced by `line`.
QByteArray WithLine(QByteArrayView raw, qsizetype start, qsizetype oldLength, QByteArrayView line) {
    QByteArray after;
    after.reserve(raw.size() - oldLength + line.size());
    after.append(raw.first(start)).append(line).append(raw.sliced(start + oldLength));
    return after;
}

bool StoreChangedLine(const QString& file, const QByteArray& raw, const QByteArray& after, qsizetype start,
                      qsizetype oldLength, const WrittenLines::Line& line, bool now) {
    if (written.file != file || written.raw != raw) {
        written = WrittenLines();
        written.file = file;
    }
    const qsizetype shift = line.length - oldLength;
    bool known = false;
    for (WrittenLines::Line& other : written.lines) {
        if (other.start == start) {
            other = line;
            known = true;
        } else if (other.start > start) {
            other.start += shift;
        }
    }
    if (!known) {
        if (written.lines.size() >= WrittenLines::kMax) written.lines.removeFirst();
        written.lines.append(line);
    }
    if (!Store(file, after, now)) {
        written = WrittenLines();
        return false;
    }
    written.raw = after;
    return true;
}

bool WriteValue(const QString& file, const QString& section, const QString& key, const QString& value, bool now) {
    const QString cleanSection = OneLine(TrimBlanks(section));
    const QString cleanKey = OneLine(TrimBlanks(key));
    const QByteArray cleanValue = OneLine(value).toUtf8();
    Document doc;
    if (!ContentOf(file, &doc.raw, &doc.existed)) return false;
    // A key whose line a write found in this very content: only that line changes.
    if (const WrittenLines::Line* known = doc.existed ? WrittenLine(file, doc.raw, cleanSection, cleanKey) : nullptr) {
        const QByteArrayView old = QByteArrayView(doc.raw).sliced(known->start, known->length);
        const QByteArray line = old.first(known->keyLength).toByteArray() + '=' + cleanValue;
        if (old == line) return true;
        WrittenLines::Line changed = *known;
        changed.length = line.size();
        return StoreChangedLine(file, doc.raw, WithLine(doc.raw, known->start, known->length, line), known->start,
                                known->length, changed, now);
    }
    Parse(doc);

    qsizetype first, end;
    FindSection(doc, cleanSection, first, end);
    if (first < 0) {
        doc.changed << QStringLiteral("[%1]").arg(cleanSection).toUtf8() << cleanKey.toUtf8() + '=' + cleanValue;
        doc.lines << doc.changed.at(0) << doc.changed.at(1);
    } else {
        QByteArrayView storedKey;
        const qsizetype at = FindKey(doc, first, end, cleanKey, nullptr, &storedKey);
        if (at >= 0) {
            const QByteArray line = storedKey.toByteArray() + '=' + cleanValue;
            if (doc.canonical && doc.existed) {
                // Only this line changes: the rest of the file is taken over as it is.
                const QByteArrayView old = doc.lines.at(at);
                if (old == line) return true;
                const qsizetype start = old.data() - doc.raw.constData();
                const WrittenLines::Line place{cleanSection, cleanKey, start, line.size(), storedKey.size()};
                return StoreChangedLine(file, doc.raw, WithLine(doc.raw, start, old.size(), line), start, old.size(), place,
                                        now);
            }
            doc.changed << line;
            doc.lines[at] = doc.changed.last();
        } else {
            // New keys go after the section's last non-blank line.
            qsizetype insertAt = end;
            while (insertAt > first && TrimBlanks(doc.lines.at(insertAt - 1)).isEmpty()) --insertAt;
            doc.changed << cleanKey.toUtf8() + '=' + cleanValue;
            doc.lines.insert(insertAt, doc.changed.last());
        }
    }
    const QByteArray after = Serialize(doc);
    // Unchanged bytes leave the file alone (a file in LF style is rewritten in CRLF).
    if (doc.existed && after == doc.raw) return true;
    // Inside a command's durability batch the file is written at the batch's next flush.
    return Store(file, after, now);
}

}  // namespace

bool Write(const QString& file, const QString& section, const QString& key, const QString& value) {
    return WriteValue(file, section, key, value, false);
}

bool WriteNow(const QString& file, const QString& section, const QString& key, const QString& value) {
    return WriteValue(file, section, key, value, true);
}

QStringList Keys(const QString& file, const QString& section) {
    QStringList keys;
    Document doc;
    if (!Load(file, doc)) return keys;
    qsizetype first, end;
    FindSection(doc, section, first, end);
    if (first < 0) return keys;
    for (qsizetype i = first; i < end; ++i) {
        QByteArrayView k, v;
        if (SplitKey(doc.lines.at(i), k, v)) keys << QString::fromUtf8(k);
    }
    return keys;
}

KeptFile::KeptFile(const QString& file) {
    if (!kept.file.isEmpty() || file.isEmpty()) return;
    kept = Kept();
    kept.file = file;
    owns_ = true;
}

KeptFile::~KeptFile() {
    if (owns_) kept = Kept();
}

QStringList Sections(const QString& file) {
    QStringList sections;
    Document doc;
    if (!Load(file, doc)) return sections;
    for (const QByteArrayView line : doc.lines) {
        const QString name = SectionOf(line);
        if (!name.isNull()) sections << name;
    }
    return sections;
}

QString Unreadable(const QString& file) {
    QByteArray raw;
    bool existed = false;
    QString why;
    return ReadRaw(file, &raw, &existed, &why) ? QString() : why;
}

QString NotAFileReason(const QString& path, int error) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a FIFO (named pipe)"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                           : S_ISCHR(st.st_mode)  ? "a character device"
                           : S_ISBLK(st.st_mode)  ? "a block device"
                                                  : "no regular file";
        return QStringLiteral("It is %1, not a file.").arg(QLatin1String(kind));
    }
    return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.');
}

}  // namespace ini
