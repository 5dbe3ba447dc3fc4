#pragma once
// SCSI commands to CD drives.
//
// A drive is opened by its letter in platform/cdrom's drive table. A real drive takes each
// command block through the SG_IO pass-through of its /dev/sr* device; a disc-image drive is
// answered by an MMC responder built on the image's table of contents (libcdio BIN/CUE).
// Everything above the pass-through call (directions, buffers, sense, bytes moved) is shared
// by both roads.
//
// The responder keeps one state per image (tray, lock, mode pages, features ...) that lasts
// across opens like a drive's; tests may change that state and put a hook in front of the
// responder (tests/doubles/ builds its scripted drive on these).

#include <QByteArray>
#include <QChar>
#include <QMap>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace scsi {

enum class Direction { None, In, Out };

// The time-out (seconds) of a command that waits until it ends.
constexpr quint32 WaitForever = 9999;

// The outcome of one command.
struct Result {
    bool ok = false;         // the command completed with GOOD status
    bool delivered = false;  // the pass-through call itself worked (the drive saw the command)
    quint8 status = 0;       // SCSI status byte (0 GOOD, 2 CHECK CONDITION)
    quint8 senseKey = 0;
    quint8 asc = 0;
    quint8 ascq = 0;
    quint32 moved = 0;       // bytes moved in either direction
};

struct Address {
    int host = 0;
    int target = 0;
};

// One opened drive. Closing is destroying.
class Device {
public:
    virtual ~Device() = default;
    // Sends one command block (at most 16 bytes) with its data buffer. For data in, at most
    // `length` bytes are written to `data`; bytes the drive did not return are left as they were.
    virtual Result Execute(const quint8* cdb, int cdbLength, Direction dir, void* data, quint32 length,
                           quint32 timeoutSeconds) = 0;
    // The drive's SCSI address (host adapter and target), or nothing when it cannot be read.
    virtual std::optional<Address> GetAddress() = 0;
};

// Opens the drive of a letter: null when the letter names no drive or its device cannot be opened.
// A real drive opens without a disc; read-write when the user may, else read-only (then the
// kernel refuses the commands that change the drive, and they fail as the drive's refusal would).
std::unique_ptr<Device> Open(QChar letter);

// The sleep of the drive commands' retry waits; a hook replaces it (null restores it).
void Sleep(int milliseconds);
void SetSleepHook(std::function<void(int milliseconds)> hook);

// ---- The disc-image drive ----

// One entry of a table of contents: the track number, its CONTROL nibble and its start
// (logical block address, without the 150-block offset of the program area).
struct TocTrack {
    quint8 number = 1;
    quint8 control = 0;
    qint32 lba = 0;
};

// A write mode the drive takes in its write-parameters page.
struct WriteMode {
    quint8 writeType = 0;      // 0 packet, 1 track at once, 2 session at once, 3 raw
    quint8 dataBlockType = 0;
    bool testWrite = false;
};

// What the responder knows of one image drive.
struct ImageDriveState {
    bool mediumPresent = true;  // a readable image is in the drive
    bool trayOpen = false;
    bool locked = false;        // medium removal prevented
    quint8 firstTrack = 1;
    QVector<TocTrack> tracks;   // in order; the last track number is the last entry's number
    qint32 leadOut = 0;         // start of the lead-out (LBA)
    QMap<quint8, QByteArray> pages;       // current mode pages by page code, page bytes 0.. (code, length, ...)
    QMap<quint8, QByteArray> changeable;  // per page: the bits MODE SELECT may change
    QMap<quint16, QByteArray> features;   // GET CONFIGURATION feature descriptors by feature code
    quint16 currentProfile = 0x0008;      // CD-ROM
    QByteArray inquiry;                   // standard INQUIRY data
    QVector<WriteMode> writeModes;        // accepted write parameters (none for a reader)
    quint8 mediaEvent = 0;                // pending media event code (reported once)
};

// The state of the image drive of a .cue file, made from the image at its first use.
ImageDriveState& ImageState(const QString& cueFile);
// Forgets every image drive's state (the next use reads the images again).
void ResetImageStates();

// A command as the responder receives it.
struct Command {
    QChar letter;
    QByteArray cdb;
    Direction dir = Direction::None;
    quint32 length = 0;
    QByteArray dataOut;  // the data of a data-out command
    quint32 timeoutSeconds = 0;
};

// The responder's answer: status, sense and, for data in, the bytes returned (at most the
// command's length of them reach the caller).
struct Reply {
    quint8 status = 0;
    quint8 senseKey = 0;
    quint8 asc = 0;
    quint8 ascq = 0;
    QByteArray data;
};

// The responder's own answer to a command (it changes the state as the command says).
Reply Respond(const Command& command, ImageDriveState& state);

// A hook that sees every command to an image drive before the responder: it returns a reply
// of its own or nothing (then the responder answers). Null removes it.
using ImageHook = std::function<std::optional<Reply>(const Command& command, ImageDriveState& state)>;
void SetImageHook(ImageHook hook);

}  // namespace scsi
