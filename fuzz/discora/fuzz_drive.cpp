// Feeds random answers to READ TOC, MODE SENSE, GET CONFIGURATION and GET EVENT STATUS through
// the disc-image drive into the track list, the disc ID and the drive information.
//
// The input is a sequence of answers, taken in turn by those commands:
//   byte 0: status (bit 7: CHECK CONDITION with sense key = low 4 bits, ASC = byte 1)
//   byte 1: ASC
//   bytes 2-3: data length n (big-endian), then n data bytes (fewer when the input ends).
// Once the input is used up the responder answers by itself.

#include "discora/discora_error.h"
#include "discora/driveinf.h"
#include "discora/mmc.h"
#include "discora/toc.h"
#include "discora/transport.h"
#include "fuzz/discora/image_drive.h"
#include "platform/cdrom/cdrom.h"
#include "platform/scsi/scsi.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString id = fuzzdrive::ImageDrive();
    scsi::ResetImageStates();
    size_t at = 0;
    scsi::SetImageHook([&](const scsi::Command& c, scsi::ImageDriveState&) -> std::optional<scsi::Reply> {
        const quint8 op = quint8(c.cdb[0]);
        if (op != 0x43 && op != 0x5A && op != 0x46 && op != 0x4A) return std::nullopt;
        if (at + 4 > size) return std::nullopt;
        scsi::Reply r;
        const quint8 status = data[at];
        if (status & 0x80) {
            r.status = 0x02;
            r.senseKey = status & 0x0F;
            r.asc = data[at + 1];
        }
        const size_t n = std::min<size_t>((size_t(data[at + 2]) << 8) | data[at + 3], size - at - 4);
        r.data = QByteArray(reinterpret_cast<const char*>(data + at + 4), qsizetype(n));
        at += 4 + n;
        return r;
    });
    try {
        ReadTrackList(id);
        GetCDDBDiscID(id);
        clsDriveInf info;
        info.GetInfo(id);
        info.GetReadSpeeds(id);
        info.GetWriteSpeeds(id);
        MMCIsTrayOpen(id);
    } catch (const DiscoraError&) {
        // A run-time error is an answer of the library, not a fault.
    }
    scsi::SetImageHook(nullptr);
    CDROM().Goodbye();
    return 0;
}
