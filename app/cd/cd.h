#pragma once
// The CD player's device object, the CD information control as the main window hosts it,
// and the CD state shared with the rest of the program.

#include "platform/automation/automation.h"

#include <QObject>
#include <QString>

#include <memory>

class QWidget;

// True while the CD ripper has disabled the Extra menu's CD Player and CD Ripper items.
extern bool RipperMenuLock;

// The CD audio player: the CD-audio device opened under the alias "cd", driven only by command
// strings. No operation reports a failed command; failures show in the answers of later queries.
// An answer that is not a number or a Boolean (no device, a failed query) reads as 0 or False.
class CDPlayer {
public:
    void EjectCD();
    // "seek cd to" and the track number with the blank of a number that is not negative.
    void SetTrack(qint16 TrackNum);
    void LoadCD();
    void StartPlay();
    // Whether the disc plays or starts to play; a disc that was not playing is left stopped at
    // the start of the track that was current.
    bool CanPlay();
    void StopPlay();
    void PausePlay();
    // Closes every device the program opened.
    void UnloadAll();
    void SetCDPlayerReady(const QString& Drive_ID);
    void SetFormat_tmsf();
    void SetFormat_milliseconds();
    // Media present and playable (see CanPlay).
    bool CheckCD();
    qint16 GetNumTracks();
    // The whole 30-character answer buffer: the answer followed by NUL characters.
    QString GetCDLength();
    QString GetTrackLength(qint16 TrackNum);
    void GetCDPosition(qint16& Track, qint16& Min, qint16& Sec);
    qint16 GetCDMinutes();
    qint16 GetCDSeconds();
    qint16 GetCurTrack();
    // 1 when the device's mode is "playing", else 0.
    qint16 CheckIfPlaying();
    void SeekCDtoX(qint16 TrackNum);
    // Closes every device, opens the drive as "cd" and sets the time format tmsf.
    void ReadyDevice(const QString& Drive_ID);
    // Moves the position by Spd milliseconds (back for ReWind), playing on when it played.
    void FastForward(qint16 Spd);
    void ReWind(qint16 Spd);

private:
    void Skip(qint32 step);
};

// The CD information control `Discora_AX.cDiscora` as a window hosts it (`cDiscora1`): created
// by its ProgID from the control library in the program's library folder, called by dispatch
// identifier. Its events arrive as the signals below, inside the calls and the lookup that
// raise them. When the library cannot be loaded the host goes on without the control: calls
// do nothing and return False, 0 or empty.
class cDiscora : public QObject, private automation::EventSink {
    Q_OBJECT
public:
    explicit cDiscora(QObject* parent = nullptr);
    ~cDiscora() override;

    // Whether the control could be created, and why not.
    bool IsCreated() const { return control_ != nullptr; }
    QString CreateError() const { return createError_; }
    // The control's face for the host window to place (nullptr without a control).
    QWidget* Widget() const;

    bool IsConnected();
    qint32 Init();
    // Closes the control's cached drive handles; failures become the control's Error event.
    automation::Variant DeInit();
    qint32 Cancel();
    bool Query();
    bool SetDrive(const QString& sDrive);

    // The control's write-only properties.
    void SetTimeOut(qint32 seconds);
    void SetDataBaseServer(const QString& value);
    void SetDataBasePort(qint16 value);
    void SetDataBaseUser(const QString& value);
    void SetDataBaseHost(const QString& value);
    void SetDataBaseClient(const QString& value);
    void SetDataBaseVersion(const QString& value);

    // How often the host called DeInit.
    int DeInitCount() const { return deinitCount_; }

signals:
    void Done();
    void Error(qint32 lErrNum, const QString& sErrDescription);
    void State(const QString& State);
    void CDDBID(const QString& sID);
    void Artist(const QString& artistname);
    void Album(const QString& AlbumName);
    void Track(const QString& artistname, qint16 TrackNumber, const QString& TrackName);
    void AllData(QString& sAllData);

private:
    void Event(automation::DispId id, QList<automation::Variant>& args) override;
    automation::Variant Call(automation::DispId id, QList<automation::Variant> args = {});
    void Put(automation::DispId id, const automation::Variant& value);

    std::unique_ptr<automation::DispatchObject> control_;
    QString createError_;
    int deinitCount_ = 0;
};
