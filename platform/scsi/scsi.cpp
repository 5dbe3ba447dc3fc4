/*
 * Gives callers one Device interface over two kinds of CD drive. A real drive gets each command
 * block through the Linux SG_IO ioctl, and its sense buffer is decoded into a Result. A disc-image
 * drive is answered in-process: Execute packs the call into a Command and fetches the
 * ImageDriveState of its cue file. That state is built once from the BIN/CUE table of contents
 * through libcdio and kept in a static map until ResetImageStates. An installed ImageHook may
 * answer first; otherwise Respond dispatches on the opcode to handlers that read and change that
 * shared state (tray, lock, mode pages, pending media event).
 */
#include "platform/scsi/scsi.h"

#include "platform/cdrom/cdrom.h"

#include <QFile>

#include <cdio/cdio.h>
#include <cdio/track.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace scsi {
namespace {

// ---- Sense values the drives answer with ----
constexpr quint8 CheckCondition = 0x02;
// Has the same value as CheckCondition, but this one is a sense key while CheckCondition goes in
// the status byte.
constexpr quint8 NotReady = 0x02;
constexpr quint8 IllegalRequest = 0x05;

// Builds a CHECK CONDITION reply with no data; each helper below uses sense key IllegalRequest
// with its own ASC.
Reply Fail(quint8 key, quint8 asc, quint8 ascq) { return Reply{CheckCondition, key, asc, ascq, {}}; }
Reply InvalidOpcode() { return Fail(IllegalRequest, 0x20, 0x00); }
Reply InvalidFieldInCdb() { return Fail(IllegalRequest, 0x24, 0x00); }
Reply InvalidFieldInParameters() { return Fail(IllegalRequest, 0x26, 0x00); }
Reply ParameterListLengthError() { return Fail(IllegalRequest, 0x1A, 0x00); }

// Reads big-endian and returns 0 when the second byte would fall past the end, so handlers can
// read short buffers without checks; bytes 1B 90 give 7056.
quint16 Be16(const QByteArray& b, int at) {
    if (at + 1 >= b.size()) return 0;
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}
// Writes the low 16 bits big-endian in place; the array must already hold both bytes, since
// nothing is appended.
void PutBe16(QByteArray& b, int at, quint32 v) {
    b[at] = char((v >> 8) & 0xFF);
    b[at + 1] = char(v & 0xFF);
}
// Splits into two 16-bit halves, so 300 becomes 00 00 01 2C.
void PutBe32(QByteArray& b, int at, quint32 v) {
    PutBe16(b, at, v >> 16);
    PutBe16(b, at + 2, v & 0xFFFF);
}

// ---- The sleep ----
std::function<void(int)>& SleepHook() {
    // An empty hook means the real sleep is used.
    static std::function<void(int)> hook;
    return hook;
}

// ---- Real drives: SG_IO ----
class SgDevice : public Device {
public:
    // Takes ownership of the descriptor and closes it on destruction.
    explicit SgDevice(int fd) : fd_(fd) {}
    ~SgDevice() override { ::close(fd_); }

    Result Execute(const quint8* cdb, int cdbLength, Direction dir, void* data, quint32 length,
                   quint32 timeoutSeconds) override {
        Result r;
        // Zeroed, so sense fields stay 0 when the drive returns fewer bytes than a format needs.
        unsigned char sense[32] = {};
        sg_io_hdr_t h;
        std::memset(&h, 0, sizeof h);
        h.interface_id = 'S';
        h.cmd_len = static_cast<unsigned char>(cdbLength);
        h.cmdp = const_cast<unsigned char*>(cdb);
        h.mx_sb_len = sizeof sense;
        h.sbp = sense;
        // Without a direction, a length or a buffer there is no data phase; length is forced to 0
        // so moved ends as 0.
        if (dir == Direction::None || length == 0 || !data) {
            h.dxfer_direction = SG_DXFER_NONE;
            length = 0;
        } else {
            h.dxfer_direction = dir == Direction::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        }
        h.dxfer_len = length;
        h.dxferp = length ? data : nullptr;
        // The kernel wants milliseconds; large values saturate at UINT_MAX instead of wrapping,
        // and WaitForever's 9999 becomes 9,999,000 ms.
        h.timeout = timeoutSeconds > UINT_MAX / 1000 ? UINT_MAX : timeoutSeconds * 1000;
        // Errors other than EPERM or EACCES return the default Result with delivered false, so
        // callers can tell that the drive never saw the command.
        if (::ioctl(fd_, SG_IO, &h) < 0) {
            if (errno == EPERM || errno == EACCES) {
                // The kernel refuses this command on a read-only handle: report it as the
                // drive's refusal of an unknown command.
                r.delivered = true;
                r.status = CheckCondition;
                r.senseKey = IllegalRequest;
                r.asc = 0x20;
            }
            return r;
        }
        r.delivered = true;
        r.status = h.status;
        // Descriptor sense formats carry key, ASC and ASCQ in bytes 1 to 3; fixed format needs 14
        // bytes, with the key in byte 2 and ASC and ASCQ in bytes 12 and 13.
        if (h.sb_len_wr >= 4) {
            const quint8 code = sense[0] & 0x7F;
            if (code == 0x72 || code == 0x73) {  // descriptor format
                r.senseKey = sense[1] & 0x0F;
                r.asc = sense[2];
                r.ascq = sense[3];
            } else if (h.sb_len_wr >= 14) {  // fixed format
                r.senseKey = sense[2] & 0x0F;
                r.asc = sense[12];
                r.ascq = sense[13];
            }
        }
        // The residual is clamped to 0..length so moved can never go negative or exceed the
        // request; length 2048 with resid 48 gives moved 2000.
        const int resid = std::clamp(h.resid, 0, int(std::min<quint32>(length, INT_MAX)));
        r.moved = length - quint32(resid);
        // Needs both GOOD status and no error flagged by the driver or host in info.
        r.ok = h.status == 0 && (h.info & SG_INFO_OK_MASK) == SG_INFO_OK;
        return r;
    }

    // Tries the sg address query first, then the older IDLUN query; nothing when both fail.
    std::optional<Address> GetAddress() override {
        sg_scsi_id id;
        std::memset(&id, 0, sizeof id);
        if (::ioctl(fd_, SG_GET_SCSI_ID, &id) == 0) return Address{id.host_no, id.scsi_id};
        // CD block devices may answer only the older address query.
        int idlun[2] = {0, 0};
        if (::ioctl(fd_, SCSI_IOCTL_GET_IDLUN, idlun) == 0) {
            // The first IDLUN word holds the host number in its top byte and the target in its low
            // byte.
            return Address{(idlun[0] >> 24) & 0xFF, idlun[0] & 0xFF};
        }
        return std::nullopt;
    }

private:
    int fd_;
};

// ---- The disc-image drive ----

QByteArray Page(std::initializer_list<int> bytes, int size) {
    // A zero-filled page of `size` bytes whose leading bytes come from the list; the list must not
    // be longer than `size`.
    QByteArray p(size, '\0');
    int i = 0;
    for (int b : bytes) p[i++] = char(b);
    return p;
}

// Byte 1 of each page is its length minus 2: 0x32 for 52 bytes, 0x06 for 8, 0x0A for 12 and 0x1E
// for 32.
QMap<quint8, QByteArray> DefaultPages() {
    QMap<quint8, QByteArray> pages;
    // Write parameters: track at once, audio pause 150.
    QByteArray p05 = Page({0x05, 0x32, 0x01}, 52);
    PutBe16(p05, 14, 150);
    pages.insert(0x05, p05);
    // CD device parameters: inactivity multiplier 11 (2 minutes), 60 S per M, 75 F per S.
    pages.insert(0x0D, Page({0x0D, 0x06, 0x00, 0x0B, 0x00, 0x3C, 0x00, 0x4B}, 8));
    // Power condition: idle and standby timers on, 30 s and 5 min (units of 100 ms).
    QByteArray p1a = Page({0x1A, 0x0A, 0x00, 0x03}, 12);
    PutBe32(p1a, 4, 300);
    PutBe32(p1a, 8, 3000);
    pages.insert(0x1A, p1a);
    // Capabilities: reads CD-R/RW, audio play, mode 2, multi-session, CD-DA commands and an
    // accurate stream, a lockable and ejectable tray; 40x read, 2 MB buffer, writes nothing.
    QByteArray p2a = Page({0x2A, 0x1E, 0x03, 0x00, 0x71, 0x03, 0x29, 0x00}, 32);
    // Bytes 8 and 14 are the top and current read speed; SetCdSpeed clamps a request to byte 8 and
    // stores it in byte 14. Byte 18 stays zero, so every requested write speed clamps to 0.
    PutBe16(p2a, 8, 7056);
    PutBe16(p2a, 10, 256);
    PutBe16(p2a, 12, 2048);
    PutBe16(p2a, 14, 7056);
    pages.insert(0x2A, p2a);
    return pages;
}

// A set bit marks a bit MODE SELECT may change; ModeSelect10 rejects a change to any other bit.
// Page 05 is open from byte 2 except bit 7 of byte 2, page 2A is entirely fixed.
QMap<quint8, QByteArray> ChangeableMasks() {
    QMap<quint8, QByteArray> masks;
    QByteArray m05(52, '\0');
    for (int i = 2; i < 52; ++i) m05[i] = char(0xFF);
    m05[2] = char(0x7F);
    masks.insert(0x05, m05);
    masks.insert(0x0D, Page({0, 0, 0, 0x0F}, 8));
    masks.insert(0x1A, Page({0, 0, 0, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 12));
    masks.insert(0x2A, QByteArray(32, '\0'));
    return masks;
}

// Header: code big-endian, flags in byte 2, and byte 3 is the count of data bytes; four data bytes
// give byte 3 = 4 and an 8-byte descriptor.
QByteArray Feature(quint16 code, quint8 flags, std::initializer_list<int> data) {
    QByteArray f(4, '\0');
    PutBe16(f, 0, code);
    f[2] = char(flags);
    for (int b : data) f.append(char(b));
    f[3] = char(f.size() - 4);
    return f;
}

// Every flags value here has bit 0 set, which GetConfiguration reads as current, so a request for
// current features returns all of them.
QMap<quint16, QByteArray> DefaultFeatures() {
    QMap<quint16, QByteArray> features;
    features.insert(0x0000, Feature(0x0000, 0x03, {0x00, 0x08, 0x01, 0x00}));               // profile list: CD-ROM
    features.insert(0x0001, Feature(0x0001, 0x0B, {0, 0, 0, 2, 0x01, 0, 0, 0}));            // core: ATAPI
    features.insert(0x0003, Feature(0x0003, 0x03, {0x29, 0, 0, 0}));                        // removable medium: tray
    features.insert(0x0010, Feature(0x0010, 0x01, {0, 0, 0x08, 0, 0, 0x01, 0, 0}));         // random readable
    features.insert(0x001E, Feature(0x001E, 0x09, {0, 0, 0, 0}));                           // CD read
    features.insert(0x0100, Feature(0x0100, 0x03, {}));                                     // power management
    return features;
}

// Byte 4 is the additional length, 96 - 5 = 91; the identification text is copied from byte 8
// onward.
QByteArray DefaultInquiry() {
    QByteArray q(96, '\0');
    q[0] = 0x05;        // CD/DVD device
    q[1] = char(0x80);  // removable
    q[2] = 0x05;
    q[3] = 0x02;
    q[4] = char(q.size() - 5);
    const QByteArray id = QByteArrayLiteral("TUNARIUMDisc image drive1.0 ");
    std::copy(id.begin(), id.end(), q.begin() + 8);
    return q;
}

// Data tracks get 0x04, copy permission adds 0x02 and pre-emphasis 0x01; an audio track with
// copying permitted gives 0x02.
quint8 ControlOf(CdIo_t* p, track_t t) {
    quint8 control = cdio_get_track_format(p, t) == TRACK_FORMAT_AUDIO ? 0x00 : 0x04;
    if (cdio_get_track_copy_permit(p, t) == CDIO_TRACK_FLAG_TRUE) control |= 0x02;
    if (cdio_get_track_preemphasis(p, t) == CDIO_TRACK_FLAG_TRUE) control |= 0x01;
    return control;
}

// Starts with no medium and sets mediumPresent only when libcdio yields a valid track range, so an
// unreadable cue file gives an empty drive with default pages.
ImageDriveState StateFromImage(const QString& cue) {
    ImageDriveState s;
    s.pages = DefaultPages();
    s.changeable = ChangeableMasks();
    s.features = DefaultFeatures();
    s.inquiry = DefaultInquiry();
    s.mediumPresent = false;
    CdIo_t* p = cdio_open(QFile::encodeName(cue).constData(), DRIVER_BINCUE);
    if (!p) return s;
    const track_t first = cdio_get_first_track_num(p);
    const track_t last = cdio_get_last_track_num(p);
    if (first != CDIO_INVALID_TRACK && last != CDIO_INVALID_TRACK && first <= last) {
        s.firstTrack = first;
        for (track_t t = first; t <= last; ++t) {
            // libcdio's track address counts the 150-block offset, which TocTrack leaves out; a
            // first track at 150 is stored as 0.
            s.tracks.push_back(TocTrack{quint8(t), ControlOf(p, t), qint32(cdio_get_track_lba(p, t)) - 150});
        }
        s.leadOut = qint32(cdio_get_track_lba(p, CDIO_CDROM_LEADOUT_TRACK)) - 150;
        s.mediumPresent = true;
    }
    cdio_destroy(p);
    return s;
}

// Keyed by the exact cue path string, so two spellings of one file get separate states.
QMap<QString, ImageDriveState>& States() {
    static QMap<QString, ImageDriveState> states;
    return states;
}

ImageHook& Hook() {
    static ImageHook hook;
    return hook;
}

// ---- The responder ----

bool MediumReady(const ImageDriveState& s) { return !s.trayOpen && s.mediumPresent; }

// The tray is checked first, so an open tray reports its own ASCQ even when no image is loaded.
std::optional<Reply> NotReadyReply(const ImageDriveState& s) {
    if (s.trayOpen) return Fail(NotReady, 0x3A, 0x02);
    if (!s.mediumPresent) return Fail(NotReady, 0x3A, 0x01);
    return std::nullopt;
}

void PutAddress(QByteArray& d, int at, qint32 lba, bool msf) {
    if (!msf) {
        PutBe32(d, at, quint32(lba));
        return;
    }
    // MSF counts from the 150-block offset: LBA 0 gives 00:02:00. Addresses below -150 are wrapped
    // by 450150, so -151 gives 99:59:74.
    const qint64 v = lba >= -150 ? qint64(lba) + 150 : qint64(lba) + 450150;
    d[at] = 0;
    d[at + 1] = char(quint8(v / 4500));
    d[at + 2] = char(quint8((v / 75) % 60));
    d[at + 3] = char(quint8(v % 75));
}

// Only format 0 is served. A start track of 0xAA returns the lead-out alone, and 0 returns every
// track. With two tracks and start 1, the reply is a 4-byte header plus three 8-byte descriptors,
// 28 bytes, so the length field is 26.
Reply ReadToc(const QByteArray& cdb, const ImageDriveState& s) {
    if (auto nr = NotReadyReply(s)) return *nr;
    const bool msf = (quint8(cdb[1]) & 0x02) != 0;
    const quint8 format = quint8(cdb[2]) & 0x0F;
    const quint8 start = quint8(cdb[6]);
    if (format != 0) return InvalidFieldInCdb();
    const quint8 lastTrack = s.tracks.isEmpty() ? 0 : s.tracks.last().number;
    if (start != 0xAA && start > lastTrack) return InvalidFieldInCdb();
    QByteArray d(4, '\0');
    d[2] = char(s.firstTrack);
    d[3] = char(lastTrack);
    auto add = [&](quint8 number, quint8 control, qint32 lba) {
        QByteArray e(8, '\0');
        // The high nibble 0x10 puts ADR 1 beside the track's CONTROL nibble.
        e[1] = char(0x10 | (control & 0x0F));
        e[2] = char(number);
        PutAddress(e, 4, lba, msf);
        d.append(e);
    };
    if (start != 0xAA) {
        for (const TocTrack& t : s.tracks) {
            if (t.number >= start) add(t.number, t.control, t.lba);
        }
    }
    // The lead-out descriptor is always appended and borrows the last track's control.
    add(0xAA, s.tracks.isEmpty() ? 0 : s.tracks.last().control, s.leadOut);
    PutBe16(d, 0, quint32(std::min<qsizetype>(d.size() - 2, 0xFFFF)));
    return Reply{0, 0, 0, 0, d};
}

Reply Inquiry(const QByteArray& cdb, const ImageDriveState& s) {
    // Execute later cuts the returned bytes to the caller's buffer length.
    if (quint8(cdb[1]) & 0x01) return InvalidFieldInCdb();  // no vital product data pages
    return Reply{0, 0, 0, 0, s.inquiry};
}

// Page 2Ah shows the lock state as it is.
QByteArray CurrentPage(quint8 code, const ImageDriveState& s) {
    // A copy: the stored page keeps its own byte 6, and only the answer shows the lock bit. An
    // unknown code gives an empty array.
    QByteArray page = s.pages.value(code);
    if (code == 0x2A && page.size() > 6) page[6] = char((quint8(page[6]) & ~0x02) | (s.locked ? 0x02 : 0));
    return page;
}

// Page control 0 is current values, 1 the changeable mask, 2 the defaults, and 3 (saved) is
// refused. A 32-byte page 2A after the 8-byte header gives 40 bytes and a mode data length of 38.
Reply ModeSense10(const QByteArray& cdb, const ImageDriveState& s) {
    const quint8 control = quint8(cdb[2]) >> 6;
    const quint8 code = quint8(cdb[2]) & 0x3F;
    if (!s.pages.contains(code)) return InvalidFieldInCdb();
    QByteArray page;
    switch (control) {
    case 0: page = CurrentPage(code, s); break;
    case 1: page = s.changeable.value(code, QByteArray(s.pages.value(code).size(), '\0')); break;
    // Defaults are rebuilt from DefaultPages; codes that list lacks fall back to the current page.
    case 2: page = DefaultPages().value(code, s.pages.value(code)); break;
    default: return Fail(IllegalRequest, 0x39, 0x00);  // saving parameters not supported
    }
    // Masks hold zero in bytes 0 and 1, so code and length are written back for every answer.
    if (page.size() >= 2) {
        page[0] = char(code);
        page[1] = char(std::min<qsizetype>(page.size() - 2, 0xFF));
    }
    QByteArray d(8, '\0');
    d.append(page);
    PutBe16(d, 0, quint32(std::min<qsizetype>(d.size() - 2, 0xFFFF)));
    return Reply{0, 0, 0, 0, d};
}

// Needs an exact match of write type, data block type and test-write bit; with the default empty
// writeModes no page 05 is ever accepted.
bool AcceptsWriteMode(const QByteArray& page, const ImageDriveState& s) {
    const quint8 type = quint8(page[2]) & 0x0F;
    const bool test = (quint8(page[2]) & 0x10) != 0;
    const quint8 block = quint8(page[4]) & 0x0F;
    return std::any_of(s.writeModes.begin(), s.writeModes.end(), [&](const WriteMode& m) {
        return m.writeType == type && m.dataBlockType == block && m.testWrite == test;
    });
}

Reply ModeSelect10(const QByteArray& cdb, const QByteArray& data, ImageDriveState& s) {
    if (!(quint8(cdb[1]) & 0x10)) return InvalidFieldInCdb();  // page format only
    if (data.size() < 8) return ParameterListLengthError();
    // The page follows the 8-byte header and the block descriptors whose length is in bytes 6 and
    // 7; only the first page of the list is taken.
    const int at = 8 + Be16(data, 6);
    if (data.size() < at + 2) return ParameterListLengthError();
    const quint8 code = quint8(data[at]) & 0x3F;
    if (!s.pages.contains(code)) return InvalidFieldInParameters();
    const QByteArray current = CurrentPage(code, s);
    const int size = quint8(data[at + 1]) + 2;
    // The stated length must equal the current page's; page 0D must send length byte 6, size 8.
    if (size != current.size()) return InvalidFieldInParameters();
    if (data.size() < at + size) return ParameterListLengthError();
    QByteArray page = data.mid(at, size);
    // Clears the top two bits of byte 0 so the stored code matches the key.
    page[0] = char(code);
    const QByteArray mask = s.changeable.value(code, QByteArray(size, '\0'));
    for (int i = 2; i < size; ++i) {
        // Bytes past the end of the mask count as fully fixed.
        const quint8 fixed = i < mask.size() ? quint8(~quint8(mask[i])) : 0xFF;
        if ((quint8(page[i]) ^ quint8(current[i])) & fixed) return InvalidFieldInParameters();
    }
    if (code == 0x05 && !AcceptsWriteMode(page, s)) return InvalidFieldInParameters();
    // Stored only after every check passes, so a refused MODE SELECT leaves the state unchanged.
    s.pages[code] = page;
    return Reply{};
}

Reply GetConfiguration(const QByteArray& cdb, const ImageDriveState& s) {
    // Request type 0 returns all features from `start`, 1 only current ones from `start`, 2
    // exactly the feature `start`; 3 is refused. QMap order keeps descriptors sorted by code.
    const quint8 rt = quint8(cdb[1]) & 0x03;
    const quint16 start = Be16(cdb, 2);
    if (rt == 3) return InvalidFieldInCdb();
    QByteArray d(8, '\0');
    PutBe16(d, 6, MediumReady(s) ? s.currentProfile : 0);
    for (auto it = s.features.begin(); it != s.features.end(); ++it) {
        const QByteArray& f = it.value();
        const bool current = f.size() > 2 && (quint8(f[2]) & 0x01);
        if (rt == 2 ? it.key() == start : (it.key() >= start && (rt == 0 || current))) d.append(f);
    }
    // The data length counts every byte after its own 4; the current profile reads 0 while no
    // medium is ready.
    PutBe32(d, 0, quint32(d.size() - 4));
    return Reply{0, 0, 0, 0, d};
}

Reply GetEventStatus(const QByteArray& cdb, ImageDriveState& s) {
    if (!(quint8(cdb[1]) & 0x01)) return InvalidFieldInCdb();  // polled only
    const quint8 classes = quint8(cdb[4]);
    QByteArray d(4, '\0');
    d[3] = 0x10;  // supports the media class
    if (!(classes & 0x10)) {
        // When the media class is not requested, only the header is sent: length 2 and the
        // no-event bit.
        PutBe16(d, 0, 2);
        d[2] = char(0x80);  // no event available
        return Reply{0, 0, 0, 0, d};
    }
    PutBe16(d, 0, 6);
    d[2] = 0x04;
    QByteArray media(4, '\0');
    media[0] = char(s.mediaEvent & 0x0F);
    // Bit 1 is set when a medium is ready, bit 0 when the tray is open.
    media[1] = char((MediumReady(s) ? 0x02 : 0) | (s.trayOpen ? 0x01 : 0));
    d.append(media);
    // Cleared once reported, so each event reaches one poll.
    s.mediaEvent = 0;
    return Reply{0, 0, 0, 0, d};
}

Reply StartStopUnit(const QByteArray& cdb, ImageDriveState& s) {
    const bool loadEject = (quint8(cdb[4]) & 0x02) != 0;
    const bool start = (quint8(cdb[4]) & 0x01) != 0;
    // Without the load/eject bit the command succeeds with no change.
    if (!loadEject) return Reply{};
    if (!start) {
        if (s.locked) return Fail(IllegalRequest, 0x53, 0x02);  // medium removal prevented
        // The eject event is raised only when the tray was closed, so repeated ejects raise it
        // once; loading raises its event only when a medium sits on an open tray.
        if (!s.trayOpen) s.mediaEvent = 0x03;
        s.trayOpen = true;
    } else {
        if (s.trayOpen && s.mediumPresent) s.mediaEvent = 0x02;
        s.trayOpen = false;
    }
    return Reply{};
}

Reply SetCdSpeed(const QByteArray& cdb, ImageDriveState& s) {
    QByteArray& page = s.pages[0x2A];
    // Grows a short page so every byte written below exists.
    if (page.size() < 30) page.resize(32, '\0');
    // Requests are clamped to the page's limits: asking 0xFFFF for reading stores 7056 with the
    // default page.
    const quint16 read = std::min(Be16(cdb, 2), Be16(page, 8));
    const quint16 write = std::min(Be16(cdb, 4), Be16(page, 18));
    PutBe16(page, 14, read);
    PutBe16(page, 20, write);
    PutBe16(page, 28, write);
    page[27] = char(quint8(cdb[1]) & 0x03);
    return Reply{};
}

// ---- The image drive's handle ----
class ImageDevice : public Device {
public:
    ImageDevice(QChar letter, QString cue, int place) : letter_(letter), cue_(std::move(cue)), place_(place) {}

    // Normalizes the direction the same way as the sg path, so a zero length or a null buffer
    // means no data phase.
    Result Execute(const quint8* cdb, int cdbLength, Direction dir, void* data, quint32 length,
                   quint32 timeoutSeconds) override {
        Command c;
        c.letter = letter_;
        c.cdb = QByteArray(reinterpret_cast<const char*>(cdb), cdbLength);
        c.dir = (length == 0 || !data) ? Direction::None : dir;
        c.length = c.dir == Direction::None ? 0 : length;
        if (c.dir == Direction::Out) c.dataOut = QByteArray(static_cast<const char*>(data), int(length));
        c.timeoutSeconds = timeoutSeconds;
        ImageDriveState& state = ImageState(cue_);
        std::optional<Reply> reply;
        // The hook gets the same state reference and may change it even when it leaves the answer
        // to the responder.
        if (Hook()) reply = Hook()(c, state);
        if (!reply) reply = Respond(c, state);
        Result r;
        r.delivered = true;
        r.status = reply->status;
        r.senseKey = reply->senseKey & 0x0F;
        r.asc = reply->asc;
        r.ascq = reply->ascq;
        r.ok = reply->status == 0;
        // At most the buffer's length is copied, and a shorter reply leaves the rest of the buffer
        // untouched; data out counts as moved only on success.
        if (c.dir == Direction::In) {
            r.moved = quint32(std::min<qint64>(reply->data.size(), c.length));
            std::memcpy(data, reply->data.constData(), r.moved);
        } else if (c.dir == Direction::Out && r.ok) {
            r.moved = c.length;
        }
        return r;
    }

    // Host 0, with the drive's index in the drive table as target.
    std::optional<Address> GetAddress() override { return Address{0, place_}; }

private:
    QChar letter_;
    QString cue_;
    int place_;
};

}  // namespace

// Takes the first table entry whose letter matches the upper-cased one; an image drive's device
// field is its cue file.
std::unique_ptr<Device> Open(QChar letter) {
    const auto& drives = cdrom::Drives();
    for (int i = 0; i < drives.size(); ++i) {
        const cdrom::Drive& d = drives[i];
        if (d.letter != letter.toUpper()) continue;
        if (d.image) return std::make_unique<ImageDevice>(d.letter, d.device, i);
        const QByteArray path = QFile::encodeName(d.device);
        // O_NONBLOCK lets the open succeed with no disc; permission errors retry read-only, and
        // any other failure gives null.
        int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0) return nullptr;
        return std::make_unique<SgDevice>(fd);
    }
    return nullptr;
}

void Sleep(int milliseconds) {
    if (SleepHook()) {
        SleepHook()(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// An empty function restores the real sleep.
void SetSleepHook(std::function<void(int)> hook) { SleepHook() = std::move(hook); }

ImageDriveState& ImageState(const QString& cueFile) {
    auto it = States().find(cueFile);
    // Built from the image on first lookup only; later calls return the same entry with whatever
    // changes commands made.
    if (it == States().end()) it = States().insert(cueFile, StateFromImage(cueFile));
    return it.value();
}

// The next ImageState call reads each image again.
void ResetImageStates() { States().clear(); }

void SetImageHook(ImageHook hook) { Hook() = std::move(hook); }

Reply Respond(const Command& command, ImageDriveState& state) {
    if (command.cdb.isEmpty()) return InvalidOpcode();
    QByteArray cdb = command.cdb;
    // Pads short blocks with zeros so handlers can read any byte up to 11 unchecked; a 6-byte TEST
    // UNIT READY reads zeros beyond byte 5.
    if (cdb.size() < 12) cdb.resize(12, '\0');
    switch (quint8(cdb[0])) {
    case 0x00:  // TEST UNIT READY
        if (auto nr = NotReadyReply(state)) return *nr;
        return Reply{};
    case 0x12: return Inquiry(cdb, state);
    case 0x1B: return StartStopUnit(cdb, state);
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
        // Sets or clears the lock from bit 0 of byte 4 without checking for a medium.
        state.locked = (quint8(cdb[4]) & 0x01) != 0;
        return Reply{};
    case 0x43: return ReadToc(cdb, state);
    case 0x46: return GetConfiguration(cdb, state);
    case 0x4A: return GetEventStatus(cdb, state);
    case 0x55: return ModeSelect10(cdb, command.dataOut, state);
    case 0x5A: return ModeSense10(cdb, state);
    case 0xBB: return SetCdSpeed(cdb, state);
    default: return InvalidOpcode();
    }
}

}  // namespace scsi
