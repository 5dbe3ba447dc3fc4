/*
 * Drives the CD-audio device through command strings sent with mci::SendString and reads numbers
 * back from fixed character positions of its answers; it also wraps the CD information control,
 * calling its methods by dispatch identifier and passing its events on as Qt signals. CDPlayer
 * holds no state of its own. Every method names the device opened under the alias "cd", so
 * ReadyDevice or SetCDPlayerReady must run before the other methods get useful answers. The
 * position readers depend on the tmsf time format; Skip switches to milliseconds for its one query
 * and then switches back. cDiscora keeps the created control and forwards calls only while that
 * control exists.
 */
#include "app/cd/cd.h"

#include "app/window/base.h"
#include "discora/discora.h"
#include "platform/mci/mci.h"

using automation::Variant;

bool RipperMenuLock = false;

// --- CDPlayer ------------------------------------------------------------------------------------

namespace {

// Answers are read into a buffer of this many characters unless a caller asks for more, and
// GetCDLength and GetTrackLength pad their answers back to this width.
constexpr int kAnswerLength = 30;

// A command that answers nothing.
void Send(const QString& command) { mci::SendString(command, nullptr, 0); }

// A query: the answer up to its first NUL.
QString Ask(const QString& command, int length = kAnswerLength) {
    QString answer;
    mci::SendString(command, &answer, length);
    // The answer comes back padded with NULs up to the buffer length; when indexOf finds no NUL
    // (-1), the whole buffer is kept.
    const qsizetype nul = answer.indexOf(QChar(0));
    return nul < 0 ? answer : answer.left(nul);
}

// Characters `from` to `to` (counted from 1) of an answer as a decimal number; 0 when they are
// not one. The range ends at the answer's end, so a one-digit answer reads as that digit.
qint32 Field(const QString& answer, int from, int to) {
    bool ok = false;
    // Example: for the tmsf position "03:02:45:00", Field(answer, 4, 5) takes mid(3, 2) = "02" and
    // returns 2. A slice such as "ab" makes toInt fail and returns 0.
    const qint32 n = answer.mid(from - 1, to - from + 1).trimmed().toInt(&ok);
    return ok ? n : 0;
}

qint16 Field16(const QString& answer, int from, int to) {
    const qint32 n = Field(answer, from, to);
    // Values outside qint16's range read as 0, the same as a non-number, so they do not wrap.
    return n < -32768 || n > 32767 ? qint16(0) : qint16(n);
}

}  // namespace

void CDPlayer::EjectCD() { Send(QStringLiteral("set cd door open")); }

void CDPlayer::SetTrack(qint16 TrackNum) {
    // The number carries the blank of a number that is not negative.
    const QString number = TrackNum >= 0 ? QStringLiteral(" %1").arg(TrackNum) : QString::number(TrackNum);
    Send(QStringLiteral("seek cd to ") + number);
}

void CDPlayer::LoadCD() { Send(QStringLiteral("set cd door closed")); }
void CDPlayer::StartPlay() { Send(QStringLiteral("play cd")); }

bool CDPlayer::CanPlay() {
    // A disc that is already playing answers at once, and its playback is left undisturbed.
    if (CheckIfPlaying() == 1) return true;
    // The current track is remembered so the trial play below can be undone by seeking back to it.
    const qint16 t = GetCurTrack();
    // A trial play tests whether the disc plays at all, and the mode is checked right after it.
    Send(QStringLiteral("play cd "));
    if (CheckIfPlaying() != 1) return false;
    // The stop waits for the device; the seek then returns to the start of the remembered track,
    // so the disc is left stopped there.
    StopPlay();
    SetTrack(t);
    return true;
}

void CDPlayer::StopPlay() { Send(QStringLiteral("stop cd wait")); }
void CDPlayer::PausePlay() { Send(QStringLiteral("pause cd")); }
void CDPlayer::UnloadAll() { Send(QStringLiteral("close all")); }

void CDPlayer::SetCDPlayerReady(const QString& Drive_ID) {
    // Opens the drive as shareable under the alias "cd" that every other command names.
    Send(QStringLiteral("open ") + Drive_ID + QStringLiteral(" type CDAudio alias cd wait shareable"));
}

void CDPlayer::SetFormat_tmsf() { Send(QStringLiteral("set cd time format tmsf wait")); }
void CDPlayer::SetFormat_milliseconds() { Send(QStringLiteral("set cd time format milliseconds")); }

bool CDPlayer::CheckCD() {
    // Any answer other than "true" (a failed query included) reads as no playable disc.
    if (Ask(QStringLiteral("status cd media present")).compare(QLatin1String("true"), Qt::CaseInsensitive) != 0)
        return false;
    return CanPlay();
}

qint16 CDPlayer::GetNumTracks() { return Field16(Ask(QStringLiteral("status cd number of tracks wait")), 1, 2); }

QString CDPlayer::GetCDLength() {
    return Ask(QStringLiteral("status cd length wait")).leftJustified(kAnswerLength, QChar(0), true);
}

QString CDPlayer::GetTrackLength(qint16 TrackNum) {
    return Ask(QStringLiteral("status cd length track ") + QString::number(TrackNum))
        .leftJustified(kAnswerLength, QChar(0), true);
}

void CDPlayer::GetCDPosition(qint16& Track, qint16& Min, qint16& Sec) {
    // One query yields all three fields, so they describe the same moment; each of the separate
    // getters below sends its own query.
    const QString answer = Ask(QStringLiteral("status cd Position"));
    Track = Field16(answer, 1, 2);
    Min = Field16(answer, 4, 5);
    Sec = Field16(answer, 7, 8);
}

qint16 CDPlayer::GetCDMinutes() { return Field16(Ask(QStringLiteral("status cd Position")), 4, 5); }
qint16 CDPlayer::GetCDSeconds() { return Field16(Ask(QStringLiteral("status cd Position")), 7, 8); }
qint16 CDPlayer::GetCurTrack() { return Field16(Ask(QStringLiteral("status cd Position")), 1, 2); }

// Only the first seven characters are compared, so any answer that begins with "playing" counts.
qint16 CDPlayer::CheckIfPlaying() { return Ask(QStringLiteral("status cd mode")).left(7) == QLatin1String("playing") ? 1 : 0; }

void CDPlayer::SeekCDtoX(qint16 TrackNum) {
    // Playback is stopped, moved to the start of TrackNum and restarted, so the disc plays from
    // there whether or not it was playing before.
    StopPlay();
    SetTrack(TrackNum);
    StartPlay();
}

void CDPlayer::ReadyDevice(const QString& Drive_ID) {
    // Closing every device first frees the alias "cd" for the open that follows.
    UnloadAll();
    SetCDPlayerReady(Drive_ID);
    SetFormat_tmsf();
}

void CDPlayer::Skip(qint32 step) {
    // In milliseconds the position is a single number the step can be added to; tmsf is restored
    // at the end for the other position readers.
    SetFormat_milliseconds();
    const QString answer = Ask(QStringLiteral("status cd position wait"), 40);
    bool ok = false;
    const qint32 p = answer.trimmed().toInt(&ok);
    CheckIfPlaying();
    const bool playing = CheckIfPlaying() == 1;
    // A position that does not read as a number counts as 0.
    const qint32 q = static_cast<qint32>(static_cast<quint32>(ok ? p : 0) + static_cast<quint32>(step));
    // A disc that was playing goes on playing from the new position; otherwise it is only moved
    // there.
    Send((playing ? QStringLiteral("play cd from ") : QStringLiteral("seek cd to ")) + QString::number(q));
    SetFormat_tmsf();
}

void CDPlayer::FastForward(qint16 Spd) { Skip(Spd); }
// Spd is widened before it is negated, so -(-32768) becomes 32768 and stays in range.
void CDPlayer::ReWind(qint16 Spd) { Skip(-qint32(Spd)); }

// --- cDiscora1 ----------------------------------------------------------------------------------

cDiscora::cDiscora(QObject* parent) : QObject(parent) {
    // When creation fails, control_ stays null and the reason is kept in createError_; Call and
    // Put check control_ before every use.
    control_ = automation::CreateObject(QLatin1String(discora::kProgId), &createError_);
    // Registers this object as the event sink so the control's events reach Event; the destructor
    // unregisters it while control_ still exists.
    if (control_) control_->Advise(this);
}

cDiscora::~cDiscora() {
    if (control_) control_->Unadvise(this);
}

QWidget* cDiscora::Widget() const { return control_ ? control_->Widget() : nullptr; }

Variant cDiscora::Call(automation::DispId id, QList<Variant> args) {
    if (!control_) return Variant();
    return automation::CallMethod(*control_, id, std::move(args));
}

void cDiscora::Put(automation::DispId id, const Variant& value) {
    if (control_) automation::PutProperty(*control_, id, value);
}

bool cDiscora::IsConnected() { return Call(discora::dispid::IsConnected).ToBoolean(); }
qint32 cDiscora::Init() { return Call(discora::dispid::Init).ToLong(); }

Variant cDiscora::DeInit() {
    // The count goes up before the call, so an attempt is counted even when there is no control.
    ++deinitCount_;
    return Call(discora::dispid::DeInit);
}

qint32 cDiscora::Cancel() { return Call(discora::dispid::Cancel).ToLong(); }
bool cDiscora::Query() { return Call(discora::dispid::Query).ToBoolean(); }
bool cDiscora::SetDrive(const QString& sDrive) {
    return Call(discora::dispid::SetDrive, {Variant::FromString(sDrive)}).ToBoolean();
}

void cDiscora::SetTimeOut(qint32 seconds) { Put(discora::dispid::TimeOut, Variant::FromLong(seconds)); }
void cDiscora::SetDataBaseServer(const QString& value) { Put(discora::dispid::DataBaseServer, Variant::FromString(value)); }
void cDiscora::SetDataBasePort(qint16 value) { Put(discora::dispid::DataBasePort, Variant::FromInteger(value)); }
void cDiscora::SetDataBaseUser(const QString& value) { Put(discora::dispid::DataBaseUser, Variant::FromString(value)); }
void cDiscora::SetDataBaseHost(const QString& value) { Put(discora::dispid::DataBaseHost, Variant::FromString(value)); }
void cDiscora::SetDataBaseClient(const QString& value) { Put(discora::dispid::DataBaseClient, Variant::FromString(value)); }
void cDiscora::SetDataBaseVersion(const QString& value) {
    Put(discora::dispid::DataBaseVersion, Variant::FromString(value));
}

void cDiscora::Event(automation::DispId id, QList<Variant>& args) {
    // args.value(i) gives a default Variant for a missing argument, so a short argument list
    // yields empty texts and zeros.
    auto text = [&](int i) { return args.value(i).ToString(); };
    switch (id) {
    case discora::eventid::Done: emit Done(); break;
    case discora::eventid::Error: emit Error(args.value(0).ToLong(), text(1)); break;
    case discora::eventid::State: emit State(text(0)); break;
    case discora::eventid::CDDBID: emit CDDBID(text(0)); break;
    case discora::eventid::Artist: emit Artist(text(0)); break;
    case discora::eventid::Album: emit Album(text(0)); break;
    case discora::eventid::Track: emit Track(text(0), args.value(1).ToInteger(), text(2)); break;
    case discora::eventid::AllData: {
        // The text goes to the slots by reference so a connected slot can change it, and the
        // result is written back into the event's first argument so the change reaches the
        // control.
        QString sAllData = text(0);
        emit AllData(sAllData);
        if (!args.isEmpty()) args[0] = Variant::FromString(sAllData);
        break;
    }
    default: break;
    }
}
