/*
 * Reads and rewrites a file of track records, each a ten-byte key ("TRCK" and six digits), a
 * four-byte big-endian size, then UTF-8 text closed by a zero byte. Replacing, clearing or
 * deleting one record reads the whole file and finds the record by walking the size fields. It
 * then splices new bytes in and replaces the file, trying up to kWriteAttempts times with pending
 * events run between tries. Appends instead write onto the file's end and cut a failed write off
 * again. Helpers build and parse keys, the "TRACK n" ID text and the "|"-joined fields, and check,
 * read and write a file of little-endian 32-bit free IDs.
 */
#include "app/library/records.h"

#include "app/library/global.h"
#include "platform/fs/fs.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr int kWriteAttempts = 5;
constexpr qint64 kMaxRecordTextBytes = 65534;  // the size field's two high bytes stay 0

void Yield() { QCoreApplication::processEvents(); }

// Up to `n` bytes of `view` from `pos` (fewer at the end, none past it).
QByteArrayView Slice(QByteArrayView view, qint64 pos, qint64 n = -1) {
    if (pos >= view.size()) return QByteArrayView();
    const qint64 left = view.size() - pos;
    // Example: a view of 10 bytes with pos 8 and n 5 leaves 2, so 2 bytes come back.
    return view.sliced(pos, n < 0 || n > left ? left : n);
}

quint32 HeaderSize(QByteArrayView header) {
    // Reads bytes 10 to 13 as big-endian, so the caller must pass a full header.
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(header.data()) + 10);
}

// Reads the whole file when it is an acceptable record file.
bool ReadRecordFile(const QString& path, QByteArray* data) {
    if (!IsTrackRecordFile(path)) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    *data = f.readAll();
    return f.error() == QFileDevice::NoError;
}

// Offset of the first record with `key`, walking by the size fields; -1 when not found.
qint64 FindRecord(const QByteArray& data, const QByteArray& key) {
    qint64 pos = 0;
    while (pos < data.size()) {
        const QByteArrayView header = Slice(data, pos, kTrackRecordHeaderSize);
        if (header.size() < kTrackRecordHeaderSize) return -1;
        // The first matching key wins; a later duplicate is never reached.
        if (header.first(10) == key) return pos;
        // A size field pointing past the end ends the loop through the while test.
        pos += kTrackRecordHeaderSize + static_cast<qint64>(HeaderSize(header));
    }
    return -1;
}

enum class Change { Replace, Clear, Delete };

// Clear writes a record with empty text, which is a lone zero byte.
bool ChangeRecord(qint32 id, Change change, const QString& text) {
    QByteArray record;
    // The record is built before any attempt, so a text that is too long fails without touching
    // the file.
    if (change != Change::Delete &&
        !BuildTrackRecordBytes(id, change == Change::Replace ? text : QString(), &record))
        return false;
    const QByteArray key = TrackRecordKey(id);
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (attempt > 1) Yield();
        QByteArray data;
        // Each attempt reads the file again, so a change made between attempts is kept.
        if (!ReadRecordFile(TrackRecordFile, &data)) {
            // A file that is not ours is never retried; a read failure may be passing.
            if (!IsTrackRecordFile(TrackRecordFile)) return false;
            continue;
        }
        const qint64 start = FindRecord(data, key);
        // A missing key is final and is not retried.
        if (start < 0) return false;
        QByteArray out = data.left(start);
        if (change != Change::Delete) {
            const quint32 oldSize = HeaderSize(Slice(data, start, kTrackRecordHeaderSize));
            out += record;
            const qint64 rest = start + kTrackRecordHeaderSize + static_cast<qint64>(oldSize);
            // When the old size runs to or past the end, nothing follows the new record.
            if (rest < data.size()) out += Slice(data, rest);
        }
        if (fs::ReplaceFileWithData(TrackRecordFile, out)) return true;
    }
    return false;
}

}  // namespace

QStringList TrackFieldHeaders() {
    return {QStringLiteral("Artist"), QStringLiteral("Album"),  QStringLiteral("Track"),
            QStringLiteral("Title"),  QStringLiteral("Time"),   QStringLiteral("Year"),
            QStringLiteral("Genre"),  QStringLiteral("VA"),     QStringLiteral("Folder"),
            QStringLiteral("Filename"), QStringLiteral("ID"),   QStringLiteral("Last Changed"),
            QStringLiteral("Filelength")};
}

QByteArray TrackRecordKey(qint32 id) {
    // Example: id 42 gives 1000042, whose last six digits make "TRCK000042"; only the low six
    // digits of larger IDs survive.
    const QByteArray digits = QByteArray::number(static_cast<qint64>(id) + 1000000);
    return "TRCK" + digits.right(6);
}

qint32 TrackRecordKeyId(QByteArrayView key) {
    // Any length other than 10, another prefix or a non-digit gives -1.
    if (key.size() != 10 || !key.startsWith("TRCK")) return -1;
    qint32 id = 0;
    for (int i = 4; i < 10; ++i) {
        const char c = key.at(i);
        if (c < '0' || c > '9') return -1;
        id = id * 10 + (c - '0');
    }
    return id;
}

QString TrackIdText(qint32 id) { return QStringLiteral("TRACK ") + QString::number(id); }

qint32 TrackIdFromText(const QString& idField) {
    // Skips six characters, the "TRACK " that TrackIdText writes; "TRACK 17" gives 17, and zero,
    // negatives or non-numbers give 0.
    const QString digits = idField.mid(6).trimmed();
    bool ok = false;
    const int id = digits.toInt(&ok);
    return ok && id > 0 ? id : 0;
}

QString CleanTrackField(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        // '|' becomes the broken bar so a field cannot split the joined record; line breaks and
        // zeros become blanks.
        if (u == u'|') c = QChar(0x00A6);
        else if (u == u'\r' || u == u'\n' || u == 0) c = QLatin1Char(' ');
    }
    return out;
}

QString JoinTrackRecord(const QStringList& fields) {
    QString out;
    // Always yields kTrackRecordFields fields: missing ones stay empty and extra ones are dropped.
    for (int i = 0; i < kTrackRecordFields; ++i) {
        if (i > 0) out += QLatin1Char('|');
        if (i < fields.size()) out += CleanTrackField(fields.at(i));
    }
    return out;
}

bool BuildTrackRecordBytes(qint32 id, const QString& text, QByteArray* out) {
    QByteArray bytes = text.toUtf8();
    // A zero byte would end the record early on reading.
    bytes.replace('\0', ' ');
    // The bound is on UTF-8 bytes, not characters.
    if (bytes.size() > kMaxRecordTextBytes) return false;
    out->clear();
    out->reserve(kTrackRecordHeaderSize + bytes.size() + 1);
    out->append(TrackRecordKey(id));
    uchar size[4];
    // The size counts the terminator, so text "ab" stores 3.
    qToBigEndian<quint32>(static_cast<quint32>(bytes.size() + 1), size);
    out->append(reinterpret_cast<const char*>(size), 4);
    out->append(bytes);
    out->append('\0');
    return true;
}

bool IsTrackRecordFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    // An empty file counts as a record file so the first append can go into it.
    if (info.size() == 0) return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Only the first key is checked.
    return TrackRecordKeyId(f.read(10)) >= 0;
}

bool IsFreeIdFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // Every four-byte entry must lie between 0 and kMaxTrackId.
    if (!info.isFile() || info.size() % 4 != 0) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = f.readAll();
    if (data.size() != info.size()) return false;
    for (qsizetype pos = 0; pos + 4 <= data.size(); pos += 4) {
        const qint32 v = qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(data.constData()) + pos);
        if (v < 0 || v > kMaxTrackId) return false;
    }
    return true;
}

bool ReplaceTrackRecord(qint32 id, const QString& text) { return ChangeRecord(id, Change::Replace, text); }
bool ClearTrackRecord(qint32 id) { return ChangeRecord(id, Change::Clear, QString()); }
bool DeleteTrackRecord(qint32 id) { return ChangeRecord(id, Change::Delete, QString()); }

bool AppendTrackRecord(qint32 id, const QString& text) {
    QByteArray record;
    if (!BuildTrackRecordBytes(id, text, &record)) return false;
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (attempt > 1) Yield();
        // Checked on every attempt, so a file replaced meanwhile by something else stops the loop.
        if (!IsTrackRecordFile(TrackRecordFile)) return false;
        QFile f(TrackRecordFile);
        if (!f.open(QIODevice::ReadWrite)) continue;
        const qint64 oldSize = f.size();
        Yield();
        if (f.seek(oldSize) && f.write(record) == record.size() && f.flush()) return true;
        // Cut a partly written record off again, so the file stays as it was.
        f.resize(oldSize);
    }
    return false;
}

bool TrackRecordReader::Next(QByteArrayView* key, QByteArrayView* text) {
    if (AtEnd()) return false;
    const QByteArrayView header = Slice(data_, pos_, kTrackRecordHeaderSize);
    // Trailing bytes too short for a header come back as one record with empty key and text and
    // end the walk.
    if (header.size() < kTrackRecordHeaderSize) {
        *key = QByteArrayView();
        *text = QByteArrayView();
        pos_ = data_.size();
        return true;
    }
    *key = header.first(10);
    pos_ += kTrackRecordHeaderSize;
    const QByteArrayView rest = Slice(data_, pos_);
    // The text ends at the first zero byte; the size field is not used here, and text without a
    // terminator takes the rest.
    const qsizetype zero = rest.indexOf('\0');
    if (zero < 0) {
        *text = rest;
        pos_ = data_.size();
    } else {
        *text = rest.first(zero);
        pos_ += zero + 1;
    }
    return true;
}

bool ReadFreeIdEntries(const QString& path, int count, QVector<qint32>* entries) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // A negative count reads nothing; a short file leaves the remaining entries at 0 from the
    // fill.
    const QByteArray data = f.read(static_cast<qint64>(std::max(count, 0)) * 4);
    if (f.error() != QFileDevice::NoError) return false;
    entries->fill(0, std::max(count, 0));
    for (int i = 0; i < count && (i + 1) * 4 <= data.size(); ++i)
        (*entries)[i] = qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(data.constData()) + i * 4);
    return true;
}

QByteArray FreeIdBytes(const QVector<qint32>& ids, int count) {
    QByteArray out;
    out.reserve(count * 4);
    // Slot 0 is skipped: entries 1 to count are written, bounded by the vector, so ids of size 5
    // with count 10 give four entries.
    for (int i = 1; i <= count && i < ids.size(); ++i) {
        uchar b[4];
        qToLittleEndian<qint32>(ids.at(i), b);
        out.append(reinterpret_cast<const char*>(b), 4);
    }
    return out;
}

bool WriteFreeIdFile(const QString& path, const QVector<qint32>& ids, int count) {
    // The file already on disk must pass the free-ID check before it is replaced.
    if (!IsFreeIdFile(path)) return false;
    return fs::ReplaceFileWithData(path, FreeIdBytes(ids, count));
}
