/*
 * Reads the disc's table of contents through the shared `cCDROM` object and derives the CDDB disc
 * ID and the track list from it. `ReadToc` fetches the table into a zeroed buffer and decides how
 * many track descriptors can be used; both consumers read descriptor bytes through
 * `DescriptorByte`, where descriptor i starts at byte 4 + 8·i. `ReadTrackList` checks readiness
 * first, while `GetCDDBDiscID` reads directly. The helpers raise `DiscoraError` on overflow or a
 * bad argument.
 */
#include "discora/toc.h"

#include "discora/transport.h"
#include "platform/scsi/scsi.h"

#include <QByteArray>

#include <limits>

namespace {

bool SendTestUnitReady(const QString& DrvID) {
    // An all-zero six-byte command with no buffer and a 5 s timeout; only the success flag is
    // used.
    const quint8 cdb[6] = {};
    return CDROM().ExecCMD(DrvID, cdb, 6, false, DirDataIn, nullptr, 0, 5);
}

// The TOC of the drive read into a cleared buffer, and its last track number: 0 when the
// table is unusable. A drive or an image that claims more than 99 tracks would index past the
// 100 descriptors; a table cut short before the minutes and seconds of its lead-out descriptor
// would give a wrong disc ID. Bytes the drive did not return read as zero.
struct Toc {
    QByteArray bytes;
    int last = 0;
};

Toc ReadToc(const QString& DrvID) {
    Toc toc;
    toc.bytes = QByteArray(TocBufferSize, '\0');
    MMCReadTOC(DrvID, 0, true, 0, toc.bytes.data(), TocRequestLength);
    const int returned = CDROM().LastBytesMoved();
    const int last = quint8(toc.bytes[3]);
    // Example: last track 12 needs at least 4 + 96 + 7 = 107 bytes returned, through byte 6 of
    // descriptor 12, the one after the last track; fewer bytes, or a count above 99, leaves `last`
    // at 0.
    if (last <= 99 && returned >= 4 + 8 * last + 7) toc.last = last;
    return toc;
}

quint8 DescriptorByte(const QByteArray& toc, int descriptor, int offset) { return quint8(toc[4 + 8 * descriptor + offset]); }

// Whole seconds of a descriptor's MSF address: minutes byte times 60 plus seconds byte, e.g. 02:30
// gives 150; frames are ignored.
qint32 Seconds(const QByteArray& toc, int descriptor) {
    return DescriptorByte(toc, descriptor, 5) * 60 + DescriptorByte(toc, descriptor, 6);
}

}  // namespace

bool MMCTestUnitReady(const QString& DrvID) {
    if (SendTestUnitReady(DrvID)) return true;
    cCDROM& drive = CDROM();
    if (drive.LastASC() == 0x3A) return false;  // medium not present
    const bool becomingReady = drive.LastASC() == 0x04 && drive.LastASCQ() == 0x01;
    const bool mediumChanged = drive.LastSK() == 6 && drive.LastASC() == 0x28;
    // Only the two transient conditions earn retries; any other failure returns false at once.
    if (!becomingReady && !mediumChanged) return false;
    // Up to five tries with a one-second sleep after each failure; the final send below decides
    // the result either way.
    for (int round = 0; round < 5; ++round) {
        if (SendTestUnitReady(DrvID)) break;
        scsi::Sleep(1000);
    }
    return SendTestUnitReady(DrvID);
}

bool MMCReadTOC(const QString& DrvID, qint16 format, bool MSF, qint16 startTrack, void* buffer, qint32 buflen) {
    quint8 cdb[10] = {};
    cdb[0] = 0x43;
    cdb[1] = MSF ? 0x02 : 0x00;
    cdb[2] = quint8(format & 0xFF);
    cdb[6] = quint8(startTrack & 0xFF);
    cdb[7] = quint8((buflen >> 8) & 0xFF);
    cdb[8] = quint8(buflen & 0xFF);
    return CDROM().ExecCMD(DrvID, cdb, 10, false, DirDataIn, buffer, buflen, 5);
}

QString GetCDDBDiscID(const QString& DrvID) {
    const Toc read = ReadToc(DrvID);
    const QByteArray& toc = read.bytes;
    const int last = read.last;
    qint32 n = 0;
    // Example: a track starting at 02:32 is 152 seconds and adds 1 + 5 + 2 = 8 to n.
    for (int i = 0; i < last; ++i) n = UnsignedAdd(n, DigitSum(qint16(Seconds(toc, i))));
    // Seconds from the first track's start to the descriptor after the last track; with `last` 0
    // both terms are descriptor 0, and n, t and the track count are all 0, giving "00000000".
    const qint32 t = Seconds(toc, last) - Seconds(toc, 0);
    cCDROM& cd = CDROM();
    // n modulo 255 goes into the top byte, t above the low byte, the track count into the low
    // byte; e.g. n 300, t 2000, last 10 give 45 << 24 | 2000 << 8 | 10 = 0x2D07D00A.
    const quint32 id = quint32(cd.LShift(n % 255, 24)) | quint32(cd.LShift(t, 8)) | quint32(last);
    return PadLeft(QString::number(id, 16).toUpper(), 8, QStringLiteral("0"));
}

CDDBTrackList ReadTrackList(const QString& DrvID) {
    CDDBTrackList list;
    if (!MMCTestUnitReady(DrvID)) return list;
    const Toc read = ReadToc(DrvID);
    const QByteArray& toc = read.bytes;
    list.TrackCount = quint8(read.last);
    cCDROM& cd = CDROM();
    for (int i = 0; i < list.TrackCount; ++i) {
        CDDBTrack& t = list.Entries[i];
        t.TrackNo = quint8(i + 1);
        // A track counts as audio when bit 2 of descriptor byte 1 is clear.
        t.IsAudio = !MMCIsBitSet(DescriptorByte(toc, i, 1), 2);
        t.StartM = DescriptorByte(toc, i, 5);
        t.StartS = DescriptorByte(toc, i, 6);
        t.StartF = DescriptorByte(toc, i, 7);
        // With `positive` false, a start at minute 90 or later takes the other offset in `MSF2LBA`
        // and comes out negative.
        t.StartLBA = cd.MSF2LBA(t.StartM, t.StartS, t.StartF, false);
        // The end is the next descriptor's start, so the last track ends at the descriptor after
        // it, which `ReadToc` checked was returned.
        t.EndM = DescriptorByte(toc, i + 1, 5);
        t.EndS = DescriptorByte(toc, i + 1, 6);
        t.EndF = DescriptorByte(toc, i + 1, 7);
        t.EndLBA = cd.MSF2LBA(t.EndM, t.EndS, t.EndF, false);
    }
    return list;
}

qint16 DigitSum(qint16 n) {
    qint32 sum = 0;
    // Zero or negative input gives 0; e.g. 152 gives 8.
    while (n > 0) {
        sum = UnsignedAdd(sum, n % 10);
        n = qint16(n / 10);
    }
    return qint16(sum);
}

bool MMCIsBitSet(quint8 value, quint8 bit) { return BitIsSet(value, bit, QStringLiteral("mdlMMC.MMCIsBitSet")); }

qint32 UnsignedAdd(qint32 a, qint32 b) {
    const qint64 sum = qint64(a) + b;
    // A sum above the qint32 maximum wraps by 2^32 when `a` is not negative, e.g. 2147483647 + 1
    // gives -2147483648; only a sum below the minimum raises `ErrOverflow`.
    if (a >= 0 && sum > std::numeric_limits<qint32>::max()) return qint32(sum - (qint64(1) << 32));
    if (sum < std::numeric_limits<qint32>::min()) RaiseDiscoraError(ErrOverflow, QStringLiteral("mdlMMC.UnsignedAdd"));
    return qint32(sum);
}

QString PadLeft(const QString& text, qint16 length, const QString& pad) {
    // Text at or beyond `length` comes back unchanged, never cut; only the first character of
    // `pad` is repeated, e.g. "A3" padded to 8 with "0" gives "000000A3".
    if (text.size() >= length) return text;
    if (pad.isEmpty()) RaiseDiscoraError(ErrInvalidArgument, QStringLiteral("mdlMMC.PadLeft"));
    return QString(length - text.size(), pad.at(0)) + text;
}
