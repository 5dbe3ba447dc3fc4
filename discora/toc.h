#pragma once
// The table of contents of the disc in a drive (module `mdlMMC`): the readiness test, READ TOC,
// the CDDB disc ID, the track list record, and the small helpers they share.

#include <QString>

#include <array>

struct CDDBTrack {
    quint8 TrackNo = 0;
    bool IsAudio = false;
    quint8 StartM = 0;
    quint8 StartS = 0;
    quint8 StartF = 0;
    qint32 StartLBA = 0;  // without the 150-block offset of the program area
    quint8 EndM = 0;
    quint8 EndS = 0;
    quint8 EndF = 0;
    qint32 EndLBA = 0;
};

struct CDDBTrackList {
    quint8 TrackCount = 0;
    std::array<CDDBTrack, 99> Entries{};  // entry i describes track i + 1
};

// The READ TOC buffer: a 4-byte header and room for 100 descriptors of 8 bytes.
constexpr int TocBufferSize = 804;
// The length every caller asks for (one byte less than the buffer).
constexpr int TocRequestLength = 803;

// True when the drive reports ready; a drive becoming ready is given up to five seconds.
bool MMCTestUnitReady(const QString& DrvID);
// Sends READ TOC; the response lands in the caller's buffer.
bool MMCReadTOC(const QString& DrvID, qint16 format, bool MSF, qint16 startTrack, void* buffer, qint32 buflen);
// The CDDB disc ID (8 upper-case hexadecimal digits); "00000000" when no table can be read.
QString GetCDDBDiscID(const QString& DrvID);
// The tracks of the disc; TrackCount 0 when the drive is not ready or no table can be read.
CDDBTrackList ReadTrackList(const QString& DrvID);

qint16 DigitSum(qint16 n);
bool MMCIsBitSet(quint8 value, quint8 bit);
qint32 UnsignedAdd(qint32 a, qint32 b);
QString PadLeft(const QString& text, qint16 length, const QString& pad);
