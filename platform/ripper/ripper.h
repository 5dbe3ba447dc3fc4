#pragma once
// The CD ripping control `cTrackmill`: lists CD drives and tracks, rips tracks to WAV, MP3 or
// WMA, and lists the WMA codecs and formats. Its drive letters come from the shared drive
// table (platform/cdrom), its WMA codecs and formats from the shared WMA table (platform/wmf).
//
// Reading is done with libcdio-paranoia; WAV rips are converted to the asked rate, depth and
// channels with libswresample, MP3 rips are encoded through the be* LAME layer (platform/lame),
// WMA rips through the WMA writer of platform/wmf (or one a test registers). A rip runs on a worker
// thread; its events (RipProgress, RipDone, RipError) are raised on the thread that owns the
// control (the user-interface thread). The new file is written beside RipTarget and renamed
// over it only when the whole track is in it, just before RipDone; a failed rip leaves no new
// file and the old target as it was.
//
// The windows that host it get their instance from CreateTrackmill(); tests replace the
// factory with a double (for example one whose codec listing fails).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace ripper {

// Numbers of RipError.
inline constexpr qint32 RipErrorSettings = 1;  // bad drive, track, format or target
inline constexpr qint32 RipErrorRead = 2;      // the disc could not be read
inline constexpr qint32 RipErrorWrite = 3;     // the file could not be written or put in place
inline constexpr qint32 RipErrorEncoder = 4;   // the encoder could not be started or failed
inline constexpr qint32 RipErrorStalled = 5;   // the read made no progress for too long
inline constexpr qint32 RipErrorBusy = 6;      // a rip is already running

// A writer of WMA files, as the ripping control needs one: 16-bit interleaved PCM in, one
// file out. Open gives false (and a reason) when the codec/format pair cannot be written.
class WmaWriter {
public:
    virtual ~WmaWriter() = default;
    virtual bool Open(const QString& path, int codec, int format, int sampleRate, int channels, QString* error) = 0;
    virtual bool Write(const qint16* samples, int frames, QString* error) = 0;  // frames of all channels
    virtual bool Close(QString* error) = 0;
};
using WmaWriterFactory = std::function<std::unique_ptr<WmaWriter>()>;
// The WMA writer used by WMA rips: by default the converter's WMA writer over the shared codec
// table (platform/wmf); tests set another, and an empty factory restores the default.
void SetWmaWriterFactory(WmaWriterFactory factory);

// Tests: a pause after every sector read (a slow drive); 0 reads at full speed.
void SetSectorDelayForTest(int milliseconds);

class cTrackmill : public QObject {
    Q_OBJECT
public:
    explicit cTrackmill(QObject* parent = nullptr);
    ~cTrackmill() override;

    // Called first on every use; DeInitRipper ends each use.
    virtual void InitRipper(const QString& text);
    virtual void DeInitRipper();

    // Drive texts: the first character of an item is its drive letter; the position from 0 is
    // the drive index.
    virtual QStringList DriveList();

    // True when the drive at `index` holds a disc whose table of contents can be read.
    virtual bool SelectDrive(int index);
    // True when the selected disc holds at least one audio track.
    virtual bool ReadTOC();
    // The selected disc's tracks (from 1): their number, type (1 audio, 0 data) and length
    // as "mm:ss" text.
    virtual qint32 TrackCount();
    virtual qint32 TrackType(qint32 n);
    virtual QString TrackLength(qint32 n);

    // The WMA codec names in codec-index order. Throws std::runtime_error when the codecs
    // cannot be listed (callers treat any failure of the control alike).
    virtual QStringList WmaCodecList();
    // The format descriptions of one codec (0-based); empty for an unknown codec.
    virtual QStringList WmaFormatList(int codec);

    // The rip settings, read by StartRip.
    void SetRipDrive(qint32 v) { ripDrive_ = v; }
    void SetRipTrack(qint32 v) { ripTrack_ = v; }
    void SetRipFormat(qint32 v) { ripFormat_ = v; }  // 1 WAV, 2 MP3, 3 WMA
    void SetRipTarget(const QString& v) { ripTarget_ = v; }
    void SetRipMp3Bitrate(qint32 v) { mp3Bitrate_ = v; }
    void SetRipMp3MaxVbr(qint32 v) { mp3MaxVbr_ = v; }
    void SetRipMp3Vbr(bool& v) { mp3Vbr_ = v; }
    void SetRipMp3VbrQuality(qint32 v) { mp3VbrQuality_ = v; }
    void SetRipWavSampleRate(qint32 v) { wavRate_ = v; }
    void SetRipWavBitsPerSample(qint16 v) { wavBits_ = v; }
    void SetRipWavChannels(qint16 v) { wavChannels_ = v; }
    void SetRipWavFlag(bool v) { wavFlag_ = v; }
    void SetRipWmaCodec(qint32 v) { wmaCodec_ = v; }
    void SetRipWmaFormat(qint32 v) { wmaFormat_ = v; }

    // Starts ripping one track with the settings above and returns at once. The end comes
    // as RipDone or RipError.
    virtual void StartRip();
    // True while a rip runs.
    bool Ripping() const { return worker_.joinable(); }

    // A rip whose read makes no progress for this long ends with RipError (default 60 s).
    void SetStallLimit(int milliseconds) { stallLimitMs_ = milliseconds; }

signals:
    void RipProgress(qint32& percent);
    void RipDone();
    void RipError(qint32 number, const QString& description);

protected:
    bool initialised_ = false;

private:
    struct Job;
    void Finish(std::shared_ptr<Job> job);
    void Watch();

    // The disc of SelectDrive.
    struct Disc;
    std::unique_ptr<Disc> disc_;

    qint32 ripDrive_ = 0, ripTrack_ = 0, ripFormat_ = 0;
    QString ripTarget_;
    qint32 mp3Bitrate_ = 128, mp3MaxVbr_ = 320, mp3VbrQuality_ = 4;
    bool mp3Vbr_ = false;
    qint32 wavRate_ = 44100;
    qint16 wavBits_ = 16, wavChannels_ = 2;
    bool wavFlag_ = true;
    qint32 wmaCodec_ = 0, wmaFormat_ = 0;

    std::thread worker_;
    std::shared_ptr<Job> job_;
    QTimer watchdog_;
    int stallLimitMs_ = 60000;
};

using Factory = std::function<std::unique_ptr<cTrackmill>()>;

// A new ripping control from the current factory (the real control by default).
std::unique_ptr<cTrackmill> CreateTrackmill();

// Replaces the factory; an empty factory restores the real control.
void SetTrackmillFactory(Factory factory);

}  // namespace ripper
