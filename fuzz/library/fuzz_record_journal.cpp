// Feeds a track-record file and its change journal to the record code: the records as the
// library holds them (file and journal read together), the fold of the journal into the file
// (as the library load makes it), and one record change after it. Random bytes rarely get past
// the journal's identity and checksums, so the input is laid out as follows and the target
// writes the journal's framing itself (seeds in corpus/, made by make_seeds.py):
//   byte 0      how the journal is made: bits 0-1 its identity (0: the record file's whole
//               content, 1: its first half, with records appended behind it, 2: the 12 bytes
//               that follow, 3: none, the journal is the magic alone), bit 2 the entries taken
//               as they stand (no framing), bit 3 a bad checksum on the last entry, bits 4-5
//               the change after the fold (replace, append, clear, delete)
//   bytes 1-2   the record file's size in the input (little-endian, cut to what is left)
//   then the record file's bytes, then (identity 2) 12 bytes of identity, then the journal's
//   entries, each a 2-byte little-endian length and that many payload bytes. The last byte
//   picks the changed record's ID (1-8).
// Each input gets files of new names, so nothing the record code keeps of one file's journal
// (or its background index) is taken for the next input's.

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "fuzz/tags/fuzz_common.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <zlib.h>

namespace {

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(bytes);
}

quint32 Crc(const QByteArray& bytes) {
    return static_cast<quint32>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

QByteArray Le32(quint32 v) {
    uchar b[4];
    qToLittleEndian<quint32>(v, b);
    return QByteArray(reinterpret_cast<const char*>(b), 4);
}

QByteArray Identity(const QByteArray& content) {
    uchar b[8];
    qToLittleEndian<quint64>(static_cast<quint64>(content.size()), b);
    return QByteArray(reinterpret_cast<const char*>(b), 8) + Le32(Crc(content));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const int flags = static_cast<uchar>(input.at(0));
    qsizetype pos = 3;
    const qsizetype recordSize = std::min<qsizetype>(qFromLittleEndian<quint16>(data + 1), input.size() - pos);
    const QByteArray records = input.mid(pos, recordSize);
    pos += recordSize;

    QByteArray journal = "TRJ1";
    switch (flags & 3) {
        case 0: journal += Identity(records); break;
        case 1: journal += Identity(records.first(records.size() / 2)); break;
        case 2: journal += input.mid(pos, 12); pos += 12; break;
        default: break;
    }
    if (flags & 4) {
        journal += input.mid(pos);
    } else {
        qsizetype lastCrc = -1;
        while (pos + 2 <= input.size()) {
            const qsizetype length = std::min<qsizetype>(qFromLittleEndian<quint16>(data + pos), input.size() - pos - 2);
            const QByteArray payload = input.mid(pos + 2, length);
            pos += 2 + length;
            journal += Le32(static_cast<quint32>(payload.size()));
            lastCrc = journal.size();
            journal += Le32(Crc(payload)) + payload;
        }
        if ((flags & 8) && lastCrc >= 0) journal[lastCrc] = static_cast<char>(journal.at(lastCrc) ^ 1);
    }

    static unsigned serial = 0;
    const QString recordFile = fuzztags::WorkFolder() + QStringLiteral("Trackfile%1.tri").arg(++serial);
    Write(recordFile, records);
    Write(TrackRecordJournalPath(recordFile), journal);

    // What the library holds, then the fold as the library load makes it, then one change.
    QByteArray held;
    ReadTrackRecords(recordFile, &held);
    TrackRecordFile = recordFile;
    bool folded = false;
    if (FoldTrackRecordJournal(true, &folded) && folded) {
        // A fold puts into the file what the library held, and leaves nothing to lay over it.
        QByteArray after;
        if (!ReadTrackRecords(recordFile, &after) || after != held) std::abort();
    }
    TrackRecordsWithJournal(records);
    const qint32 id = 1 + static_cast<uchar>(input.back()) % 8;
    const QString text = QStringLiteral("Artist|Album|01|Changed|3:00|2001|Rock|0|/music|a.mp3|TRACK %1||1").arg(id);
    switch ((flags >> 4) & 3) {
        case 0: ReplaceTrackRecord(id, text); break;
        case 1: AppendTrackRecord(id, text); break;
        case 2: ClearTrackRecord(id); break;
        default: DeleteTrackRecord(id); break;
    }
    QByteArray last;
    ReadTrackRecords(recordFile, &last);
    FoldTrackRecordJournal();
    TrackRecordFile.clear();
    QFile::remove(recordFile);
    QFile::remove(TrackRecordJournalPath(recordFile));
    return 0;
}
