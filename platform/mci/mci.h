#pragma once
// The CD-audio command strings of the program, interpreted over libcdio.
//
// The program drives its CD player with text commands such as "open D type CDAudio alias cd
// wait shareable", "status cd position" or "play cd from 3". This layer reads those strings
// (any letter case, extra blanks allowed) and answers queries in the usual forms: "true" and
// "false", the mode words "playing", "paused", "stopped", "open" and "not ready", positions as
// two-digit fields "tt:mm:ss:ff" (time format tmsf) or "mm:ss:ff" (msf, lengths in tmsf), or
// whole milliseconds. Anything else gives an error result and an empty answer.
//
// Drives are named by their letter in the shared table of platform/cdrom. Playing reads the
// disc digitally with libcdio-paranoia and streams the samples through an application source
// into the configured audio sink of platform/media; the position is what has been played.
// A disc-image drive has a door that is a flag of this layer: while it is open the drive has
// no media. Only one thread (the user interface's) calls in.

#include <QString>

#include <functional>

namespace mci {

// Result codes (0 = success).
constexpr int kOk = 0;
constexpr int kErrUnrecognizedCommand = 261;
constexpr int kErrInvalidDeviceName = 263;
constexpr int kErrBadInteger = 274;
constexpr int kErrParamOverflow = 275;
constexpr int kErrMissingParameter = 277;
constexpr int kErrHardware = 278;
constexpr int kErrCannotLoadDriver = 266;
constexpr int kErrDeviceNotReady = 276;
constexpr int kErrOutOfRange = 282;
constexpr int kErrDuplicateAlias = 289;

// Sends one command string. `answer` (may be null) receives the answer text; an answer that
// needs `answerLength` characters or more (room for the closing NUL of the caller's buffer)
// is an overflow and leaves the answer empty. Returns kOk or an error code.
int SendString(const QString& command, QString* answer = nullptr, int answerLength = 0);

// The interpreter itself, without the hook below (for a hook that passes commands on).
int Interpret(const QString& command, QString* answer, int answerLength);

// Test seam: every SendString goes to `hook` instead of the interpreter (null: the interpreter).
using Hook = std::function<int(const QString& command, QString* answer, int answerLength)>;
void SetHook(Hook hook);

// Closes every device and shuts every image drive's door (a fresh state for a test).
void Reset();

// The door of a disc-image drive (true = open); false for other drives.
bool ImageDoorOpen(QChar letter);

}  // namespace mci
