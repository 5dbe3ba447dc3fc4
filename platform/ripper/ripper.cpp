/*
 * Rips one CD track on a worker thread and writes it beside the target as WAV, MP3 or WMA, then
 * renames it over the target. StartRip copies the settings into a shared Job and starts the
 * thread, which creates a hidden part file, builds a Sink for the format, and runs ReadTrack to
 * feed each paranoia-read sector into it. Progress and the final Finish go back to the control's
 * thread as queued calls. A QTimer watchdog compares the Job's last-progress time with the stall
 * limit and can abandon the read. Finish joins the thread and either moves the part file into
 * place and raises RipDone, or removes it and raises RipError, at most once per job.
 */
#include "platform/ripper/ripper.h"

#include "platform/cdrom/cdrom.h"
#include "platform/fs/fs.h"
#include "platform/lame/lame.h"
#include "platform/wmf/wmf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QTemporaryFile>
#include <QtEndian>

#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ripper {

namespace {

constexpr int kCdRate = 44100;
constexpr int kCdChannels = 2;
constexpr int kSectorFrames = CDIO_CD_FRAMESIZE_RAW / 4;  // 588 stereo 16-bit frames
// Retry limit passed to cdio_paranoia_read_limited for each sector before paranoia gives up on it.
constexpr int kParanoiaRetries = 5;

// Uses the steady clock, so changes to the wall clock can neither trigger nor hold off the stall
// watchdog.
qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The WMA files of the converter's writer (platform/wmf): the shared table's codec and format,
// 16-bit interleaved PCM in, no attributes (the ripper window tags nothing in a WMA rip).
class TableWmaWriter : public WmaWriter {
public:
    bool Open(const QString& path, int codec, int format, int sampleRate, int channels, QString* error) override {
        // Kept so Write can turn a frame count into bytes.
        channels_ = channels;
        if (writer_.Open(path, codec, format, wmf::PcmFormat{sampleRate, channels, 16}, {})) return true;
        if (error) *error = QStringLiteral("WMA codec %1, format %2 cannot write this audio").arg(codec).arg(format);
        return false;
    }
    bool Write(const qint16* samples, int frames, QString* error) override {
        // The writer takes bytes: 588 stereo frames are 588 × 2 × 2 = 2352 bytes.
        if (writer_.Write(samples, frames * channels_ * 2)) return true;
        if (error) *error = QStringLiteral("the WMA encoder failed");
        return false;
    }
    bool Close(QString* error) override {
        if (writer_.Finish()) return true;
        if (error) *error = QStringLiteral("the WMA file could not be finished");
        return false;
    }

private:
    wmf::WmaWriter writer_;
    int channels_ = 2;
};

WmaWriterFactory& CurrentWmaFactory() {
    // Read and replaced only under WmaFactoryLock: by SetWmaWriterFactory and by StartRip, which
    // calls it on the control's thread.
    static WmaWriterFactory factory = [] { return std::make_unique<TableWmaWriter>(); };
    return factory;
}
std::mutex& WmaFactoryLock() {
    static std::mutex m;
    return m;
}

// Opens the disc of a drive of the shared table (an image through its cue sheet).
CdIo_t* OpenDrive(int index) {
    // Returns an open handle that the caller must release, or null for a bad index or an image
    // whose file is gone. The images are opened through libcdio's BIN/CUE driver.
    const QVector<cdrom::Drive>& drives = cdrom::Drives();
    if (index < 0 || index >= drives.size()) return nullptr;
    const cdrom::Drive& d = drives.at(index);
    if (d.image && !QFileInfo(d.device).isFile()) return nullptr;
    const QByteArray path = QFile::encodeName(d.device);
    return cdio_open(path.constData(), d.image ? DRIVER_BINCUE : DRIVER_DEVICE);
}

bool IsImage(int index) {
    const QVector<cdrom::Drive>& drives = cdrom::Drives();
    return index >= 0 && index < drives.size() && drives.at(index).image;
}

// ---- The sinks a rip writes its PCM (44.1 kHz, 16-bit, stereo, interleaved) into.

class Sink {
public:
    // Takes interleaved CD PCM by frames; Close finishes the file, and a false from either ends
    // the rip with the text in error.
    virtual ~Sink() = default;
    virtual bool Write(const qint16* samples, int frames, QString* error) = 0;
    virtual bool Close(QString* error) = 0;
};

bool WriteAll(QFile& f, const char* data, qint64 n, QString* error) {
    // A short write counts as a failure too.
    if (f.write(data, n) == n) return true;
    *error = f.errorString();
    return false;
}

// RIFF WAVE at the asked rate, depth and channels; libswresample converts when they differ
// from the disc's.
class WavSink : public Sink {
public:
    // Holds a reference to the part file that the worker opened; it neither opens nor closes it.
    WavSink(QFile& f, int rate, int bits, int channels) : f_(f), rate_(rate), bits_(bits), channels_(channels) {}
    ~WavSink() override { swr_free(&swr_); }

    bool Open(QString* error) {
        if (rate_ < 1000 || rate_ > 192000 || (channels_ != 1 && channels_ != 2) ||
            (bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32)) {
            *error = QStringLiteral("Unsupported WAV format: %1 Hz, %2 bits, %3 channels").arg(rate_).arg(bits_).arg(channels_);
            return false;
        }
        // Only a format other than 44100 Hz, 16-bit stereo gets a resampler. For 22050 Hz mono
        // 8-bit, swr_ is set up; for the CD format the samples are copied as they are.
        if (rate_ != kCdRate || bits_ != 16 || channels_ != kCdChannels) {
            AVChannelLayout in = AV_CHANNEL_LAYOUT_STEREO, out;
            av_channel_layout_default(&out, channels_);
            // 24-bit output is asked from the resampler as 32-bit and packed in Convert.
            const AVSampleFormat fmt = bits_ == 8 ? AV_SAMPLE_FMT_U8 : bits_ == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
            if (swr_alloc_set_opts2(&swr_, &out, fmt, rate_, &in, AV_SAMPLE_FMT_S16, kCdRate, 0, nullptr) < 0 ||
                swr_init(swr_) < 0) {
                *error = QStringLiteral("The sample converter could not be set up");
                return false;
            }
        }
        // The header is written with a data size of 0 first; Close seeks back and rewrites it with
        // the final size.
        return WriteHeader(0, error);
    }

    bool Write(const qint16* samples, int frames, QString* error) override {
        if (!swr_) {
            // 4 bytes per stereo 16-bit frame: one 588-frame sector adds 2352 bytes.
            dataBytes_ += qint64(frames) * 4;
            return WriteLE(reinterpret_cast<const char*>(samples), qint64(frames) * 4, error);
        }
        return Convert(reinterpret_cast<const uint8_t*>(samples), frames, error);
    }

    bool Close(QString* error) override {
        // A null input makes swr_convert drain the samples still buffered in the resampler.
        if (swr_ && !Convert(nullptr, 0, error)) return false;
        // RIFF chunks are padded to an even length. An odd size comes from mono 24-bit or 8-bit
        // audio with an odd frame count. The pad byte is counted in the RIFF size but not in
        // dataBytes_.
        if (dataBytes_ % 2) {
            if (!WriteAll(f_, "\0", 1, error)) return false;
        }
        // The header always has the same 44 bytes, so rewriting it at offset 0 replaces the
        // placeholder exactly.
        return f_.seek(0) ? WriteHeader(dataBytes_, error) : (*error = f_.errorString(), false);
    }

private:
    // The disc's samples are little-endian on disk in a WAV file.
    bool WriteLE(const char* data, qint64 n, QString* error) {
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) return WriteAll(f_, data, n, error);
        std::vector<char> swapped(data, data + n);
        // Swaps each byte pair of the 16-bit samples on a big-endian host.
        for (qint64 i = 0; i + 1 < n; i += 2) std::swap(swapped[i], swapped[i + 1]);
        return WriteAll(f_, swapped.data(), n, error);
    }

    bool Convert(const uint8_t* in, int frames, QString* error) {
        // The output room is in frames: the resampler's bound for this input plus what it still
        // buffers, with 16 frames of margin.
        const int room = swr_get_out_samples(swr_, frames) + 16;
        const int sampleBytes = bits_ == 8 ? 1 : bits_ == 16 ? 2 : 4;
        // Sized in bytes; 24-bit counts 4 bytes per sample because the resampler delivers S32.
        out_.resize(size_t(room) * channels_ * sampleBytes);
        uint8_t* outPlanes[1] = {out_.data()};
        const uint8_t* inPlanes[1] = {in};
        const int got = swr_convert(swr_, outPlanes, room, in ? inPlanes : nullptr, frames);
        if (got < 0) {
            *error = QStringLiteral("The sample conversion failed");
            return false;
        }
        // got counts frames per channel; samples counts single values over all channels.
        const qint64 samples = qint64(got) * channels_;
        if (bits_ == 24) {
            // 32-bit samples packed to their three high bytes.
            packed_.resize(size_t(samples) * 3);
            for (qint64 i = 0; i < samples; ++i) {
                qint32 v;
                std::memcpy(&v, out_.data() + i * 4, 4);
                // Keeps bytes 1 to 3 of the 32-bit value, lowest first, and drops its low byte.
                // For example, 0x12345600 is written as 0x56, 0x34, 0x12.
                packed_[i * 3] = char(v >> 8);
                packed_[i * 3 + 1] = char(v >> 16);
                packed_[i * 3 + 2] = char(v >> 24);
            }
            dataBytes_ += samples * 3;
            return WriteAll(f_, packed_.data(), samples * 3, error);
        }
        dataBytes_ += samples * sampleBytes;
        // 8-bit samples are single unsigned bytes and have no byte order.
        if (bits_ == 8) return WriteAll(f_, reinterpret_cast<const char*>(out_.data()), samples, error);
        if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
            for (qint64 i = 0; i < samples; ++i) {
                uint8_t* p = out_.data() + i * sampleBytes;
                std::reverse(p, p + sampleBytes);
            }
        }
        return WriteAll(f_, reinterpret_cast<const char*>(out_.data()), samples * sampleBytes, error);
    }

    bool WriteHeader(qint64 dataBytes, QString* error) {
        QByteArray h;
        // Each lambda converts the value to little-endian in place before appending its bytes.
        auto u32 = [&h](quint32 v) { h.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 4); };
        auto u16 = [&h](quint16 v) { h.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 2); };
        // Bytes per frame: stereo 16-bit gives 4, so the byte rate is 44100 × 4 = 176400.
        const int block = channels_ * bits_ / 8;
        h += "RIFF";
        // 36 is the header's 44 bytes minus the 8 of "RIFF" and this size field.
        u32(quint32(36 + dataBytes + (dataBytes % 2)));
        h += "WAVEfmt ";
        // A fmt chunk of 16 bytes with format tag 1, which is uncompressed PCM.
        u32(16);
        u16(1);
        u16(quint16(channels_));
        u32(quint32(rate_));
        u32(quint32(rate_ * block));
        u16(quint16(block));
        u16(quint16(bits_));
        h += "data";
        u32(quint32(dataBytes));
        return WriteAll(f_, h.constData(), h.size(), error);
    }

    QFile& f_;
    int rate_, bits_, channels_;
    SwrContext* swr_ = nullptr;
    qint64 dataBytes_ = 0;
    std::vector<uint8_t> out_;
    std::vector<char> packed_;
};

// MP3 through the be* LAME layer, with the VBR (or, for CBR, Info) header written last.
class Mp3Sink : public Sink {
public:
    // The path is kept because beWriteVBRHeader rewrites the finished file by path after the
    // stream is closed.
    Mp3Sink(QFile& f, QString path) : f_(f), path_(std::move(path)) {}
    ~Mp3Sink() override {
        // Only a sink that never got through Close still has a stream. Exceptions are swallowed
        // because a destructor must not throw.
        if (stream_) {
            try {
                lame_.beCloseStream(stream_);
            } catch (...) {
            }
        }
    }

    bool Open(int bitrate, bool vbr, int vbrQuality, int maxVbr, QString* error) {
        if (!lame_.Loaded()) {
            *error = QStringLiteral("The MP3 encoder library %1 could not be loaded").arg(lame::LibraryName());
            return false;
        }
        lame::BE_CONFIG c;
        c.dwConfig = lame::BE_CONFIG_LAME;
        c.dwStructVersion = 1;
        c.dwStructSize = sizeof(c);
        c.dwSampleRate = kCdRate;
        c.nMode = 1;  // joint stereo
        // Negative bitrates are passed as 0.
        c.dwBitrate = quint32(qMax(0, bitrate));
        c.bWriteVBRHeader = 1;
        if (vbr) {
            c.bEnableVBR = 1;
            c.nVbrMethod = lame::VBR_METHOD_NEW;
            c.nVBRQuality = qBound(0, vbrQuality, 9);
            c.dwMaxBitrate = quint32(qMax(0, maxVbr));
        }
        quint32 samples = 0, bufferSize = 0;
        try {
            // On success, the library reports how many samples it takes per chunk and how large an
            // output buffer a chunk needs.
            if (lame_.beInitStream(&c, &samples, &bufferSize, &stream_) != lame::BE_ERR_SUCCESSFUL) {
                stream_ = nullptr;
                *error = QStringLiteral("The MP3 encoder refused the settings (%1 kbit/s)").arg(bitrate);
                return false;
            }
        } catch (const std::exception& e) {
            *error = QString::fromUtf8(e.what());
            return false;
        }
        // The count is compared with single qint16 values in Write, not with frames.
        chunk_ = int(samples);
        out_.resize(bufferSize);
        return true;
    }

    bool Write(const qint16* samples, int frames, QString* error) override {
        // Buffers values until whole chunks can be encoded. With a chunk of 2304 values, the first
        // sector (1176 values) waits; the second brings 2352, which encodes one chunk and keeps
        // 48.
        pending_.insert(pending_.end(), samples, samples + frames * kCdChannels);
        size_t used = 0;
        while (pending_.size() - used >= size_t(chunk_)) {
            if (!Encode(pending_.data() + used, chunk_, error)) return false;
            used += chunk_;
        }
        // The encoded prefix is removed once per call rather than once per chunk.
        pending_.erase(pending_.begin(), pending_.begin() + used);
        return true;
    }

    bool Close(QString* error) override {
        // The tail shorter than a chunk is encoded at close.
        if (!pending_.empty() && !Encode(pending_.data(), int(pending_.size()), error)) return false;
        quint32 produced = 0;
        // beDeinitStream puts the encoder's last frames into out_. They are written and flushed to
        // disk before the VBR header is written into the file by path.
        if (lame_.beDeinitStream(stream_, out_.data(), &produced) != lame::BE_ERR_SUCCESSFUL) {
            *error = QStringLiteral("The MP3 encoder failed");
            return false;
        }
        // Clearing stream_ keeps the destructor from closing the stream a second time.
        lame_.beCloseStream(std::exchange(stream_, nullptr));
        if (!WriteAll(f_, reinterpret_cast<const char*>(out_.data()), produced, error)) return false;
        if (!f_.flush()) {
            *error = f_.errorString();
            return false;
        }
        if (lame_.beWriteVBRHeader(path_) != lame::BE_ERR_SUCCESSFUL) {
            *error = QStringLiteral("The VBR header could not be written");
            return false;
        }
        return true;
    }

private:
    bool Encode(const qint16* s, int n, QString* error) {
        quint32 produced = 0;
        if (lame_.beEncodeChunk(stream_, quint32(n), s, out_.data(), &produced) != lame::BE_ERR_SUCCESSFUL) {
            *error = QStringLiteral("The MP3 encoder failed");
            return false;
        }
        return WriteAll(f_, reinterpret_cast<const char*>(out_.data()), produced, error);
    }

    QFile& f_;
    QString path_;
    lame::BeInterface lame_;
    lame::HBE_STREAM stream_ = nullptr;
    int chunk_ = 0;
    std::vector<quint8> out_;
    std::vector<qint16> pending_;
};

// WMA through the registered writer (which writes the file itself, by path).
class WmaSink : public Sink {
public:
    // Owns the writer, which opens the file itself by path; the worker closes the part file before
    // opening it.
    explicit WmaSink(std::unique_ptr<WmaWriter> w) : w_(std::move(w)) {}
    bool Write(const qint16* samples, int frames, QString* error) override { return w_->Write(samples, frames, error); }
    bool Close(QString* error) override { return w_->Close(error); }
    WmaWriter& Writer() { return *w_; }

private:
    std::unique_ptr<WmaWriter> w_;
};

// Hard read errors and skips that paranoia reports through its callback, per worker thread.
thread_local int tReadErrors = 0;

// A pause after every sector read, standing in for a slow drive in tests.
std::atomic<int> gSectorDelayMs{0};
// Counts into the thread_local counter of the worker thread that is reading. ReadTrack resets it
// and fails the track on any count.
void ParanoiaCallback(long, paranoia_cb_mode_t mode) {
    if (mode == PARANOIA_CB_READERR || mode == PARANOIA_CB_SKIP) ++tReadErrors;
}

}  // namespace

// Read by the worker after every sector, so a change affects a rip that is already running.
void SetSectorDelayForTest(int milliseconds) { gSectorDelayMs = milliseconds; }

void SetWmaWriterFactory(WmaWriterFactory factory) {
    std::lock_guard<std::mutex> lock(WmaFactoryLock());
    // An empty factory brings back the default TableWmaWriter.
    CurrentWmaFactory() = factory ? std::move(factory) : WmaWriterFactory([] { return std::make_unique<TableWmaWriter>(); });
}

// ---- The selected disc

struct cTrackmill::Disc {
    // Owned by the Disc and destroyed with it. Track n of the control is disc track first + n − 1.
    CdIo_t* cdio = nullptr;
    track_t first = 0;
    track_t count = 0;
    ~Disc() {
        if (cdio) cdio_destroy(cdio);
    }
};

// ---- One rip: settings copied at StartRip, state shared by the worker and the control.

struct cTrackmill::Job {
    int drive = 0, track = 0, format = 0;
    QString target;
    int mp3Bitrate = 0, mp3MaxVbr = 0, mp3VbrQuality = 0;
    bool mp3Vbr = false;
    int wavRate = 0, wavBits = 0, wavChannels = 0;
    int wmaCodec = 0, wmaFormat = 0;

    // The atomics are touched by both threads. The plain fields are written by the worker before
    // it posts Finish, and are read on the control's thread only after Finish has joined the
    // worker.
    std::atomic<bool> abandon{false};        // the control gave up on this job
    std::atomic<qint64> lastProgressMs{0};   // when the read last moved on
    std::atomic<int> reportedPercent{-1};
    bool ok = false;                         // written by the worker before it posts Finish
    qint32 errorNumber = 0;
    QString errorText;
    QString partPath;                        // the new file beside the target
    bool reported = false;                   // RipDone or RipError was raised (user-interface thread)
};

cTrackmill::cTrackmill(QObject* parent) : QObject(parent) {
    // StartRip sets the interval again from the stall limit.
    watchdog_.setInterval(250);
    connect(&watchdog_, &QTimer::timeout, this, [this] { Watch(); });
}

cTrackmill::~cTrackmill() {
    // Makes the worker stop at its next sector, then waits for the thread to end.
    if (job_) job_->abandon = true;
    if (worker_.joinable()) worker_.join();
}

// The text is not used.
void cTrackmill::InitRipper(const QString&) { initialised_ = true; }

void cTrackmill::DeInitRipper() {
    initialised_ = false;
    disc_.reset();
}

QStringList cTrackmill::DriveList() {
    QStringList out;
    for (const cdrom::Drive& d : cdrom::Drives()) {
        // For example "D: /dev/sr0"; the first character is the drive letter.
        out << QStringLiteral("%1: %2").arg(d.letter).arg(d.device);
    }
    return out;
}

bool cTrackmill::SelectDrive(int index) {
    // The old disc is dropped first, so a failed selection leaves no disc selected.
    disc_.reset();
    CdIo_t* cdio = OpenDrive(index);
    if (!cdio) return false;
    auto disc = std::make_unique<Disc>();
    disc->cdio = cdio;
    disc->first = cdio_get_first_track_num(cdio);
    disc->count = cdio_get_num_tracks(cdio);
    // Returning here destroys the unfinished Disc and closes its handle with it.
    if (disc->first == CDIO_INVALID_TRACK || disc->count == CDIO_INVALID_TRACK || disc->count == 0) return false;
    disc_ = std::move(disc);
    return true;
}

bool cTrackmill::ReadTOC() {
    if (!disc_) return false;
    for (qint32 n = 1; n <= disc_->count; ++n) {
        // True as soon as any audio track is found.
        if (TrackType(n) == 1) return true;
    }
    return false;
}

qint32 cTrackmill::TrackCount() { return disc_ ? disc_->count : 0; }

qint32 cTrackmill::TrackType(qint32 n) {
    if (!disc_ || n < 1 || n > disc_->count) return 0;
    // Maps the 1-based n to the disc's own track number: with first = 1, n = 3 is track 3.
    return cdio_get_track_format(disc_->cdio, track_t(disc_->first + n - 1)) == TRACK_FORMAT_AUDIO ? 1 : 0;
}

QString cTrackmill::TrackLength(qint32 n) {
    if (!disc_ || n < 1 || n > disc_->count) return QStringLiteral("00:00");
    const track_t t = track_t(disc_->first + n - 1);
    const lsn_t first = cdio_get_track_lsn(disc_->cdio, t);
    const lsn_t last = cdio_get_track_last_lsn(disc_->cdio, t);
    // Sectors divided by 75 per second: 13500 sectors give 180 s, shown as "03:00". Invalid or
    // reversed addresses give "00:00".
    const qint64 seconds = (first == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN || last < first)
                               ? 0
                               : (qint64(last) - first + 1) / CDIO_CD_FRAMES_PER_SEC;
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QStringList cTrackmill::WmaCodecList() {
    // The std::runtime_error is thrown to the caller.
    if (!wmf::EncodersAvailable()) throw std::runtime_error("WMA encoders are not available");
    return wmf::CodecNames();
}

QStringList cTrackmill::WmaFormatList(int codec) { return wmf::FormatDescriptions(codec); }

namespace {

// Reads one track with paranoia into `sink`, checking `job` for being abandoned.
template <typename JobT>
bool ReadTrack(JobT& job, Sink& sink, const std::function<void(int)>& progress, qint32* errNo, QString* error,
               bool image) {
    // Opens a separate handle for the worker thread rather than using the selected disc's handle.
    CdIo_t* cdio = OpenDrive(job.drive);
    if (!cdio) {
        *errNo = RipErrorRead;
        *error = QStringLiteral("No disc in drive %1").arg(job.drive);
        return false;
    }
    cdrom_drive_t* d = cdio_cddap_identify_cdio(cdio, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!d) {
        // Until cdio_cddap_identify_cdio succeeds the handle is still owned here. After that,
        // closer releases it through cdio_cddap_close.
        cdio_destroy(cdio);
        *errNo = RipErrorRead;
        *error = QStringLiteral("The drive cannot read audio");
        return false;
    }
    struct Close {
        cdrom_drive_t* d;
        cdrom_paranoia_t* p = nullptr;
        // Paranoia is freed before the drive it reads from is closed.
        ~Close() {
            if (p) cdio_paranoia_free(p);
            cdio_cddap_close(d);  // destroys the CdIo handle too
        }
    } closer{d};
    if (cdio_cddap_open(d) != 0) {
        *errNo = RipErrorRead;
        *error = QStringLiteral("The disc cannot be opened for reading");
        return false;
    }
    // An image's samples are stored little-endian; don't let a guess on its content decide.
    if (image) d->bigendianp = 0;
    const track_t tracks = cdio_cddap_tracks(d);
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t t = track_t(first + job.track - 1);
    // The track is checked against the drive's track count and audio flag before any sector is
    // read.
    if (job.track < 1 || job.track > tracks || !cdio_cddap_track_audiop(d, t)) {
        *errNo = RipErrorSettings;
        *error = QStringLiteral("Track %1 is not an audio track").arg(job.track);
        return false;
    }
    const lsn_t from = cdio_cddap_track_firstsector(d, t);
    const lsn_t to = cdio_cddap_track_lastsector(d, t);
    if (from < 0 || to < from) {
        *errNo = RipErrorRead;
        *error = QStringLiteral("Track %1 has no sectors").arg(job.track);
        return false;
    }
    closer.p = cdio_paranoia_init(d);
    // An image has no drive jitter or scratches to correct: paranoia only reads it (and still
    // reports read errors); a real drive gets full verification.
    cdio_paranoia_modeset(closer.p, image ? PARANOIA_MODE_DISABLE : PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    // Positions paranoia on the track's first sector; the loop then reads exactly total sectors.
    cdio_paranoia_seek(closer.p, from, SEEK_SET);
    const qint64 total = qint64(to) - from + 1;
    // Reset per track because the counter lives on as long as the thread does.
    tReadErrors = 0;
    for (qint64 i = 0; i < total; ++i) {
        // Checked before each sector, so abandoning waits at most for the read that is under way.
        if (job.abandon) {
            *errNo = RipErrorStalled;
            *error = QStringLiteral("Ripping was stopped");
            return false;
        }
        const int16_t* buf = cdio_paranoia_read_limited(closer.p, ParanoiaCallback, kParanoiaRetries);
        // A sector that paranoia returns after reporting an error fails the track too.
        if (!buf || tReadErrors > 0) {
            *errNo = RipErrorRead;
            *error = QStringLiteral("Read error at sector %1 of track %2").arg(from + i).arg(job.track);
            return false;
        }
        if (const int delay = gSectorDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Set after the test pause, so a pause longer than the stall limit makes the watchdog
        // abandon the rip.
        job.lastProgressMs = NowMs();
        if (!sink.Write(buf, kSectorFrames, error)) {
            *errNo = RipErrorWrite;
            return false;
        }
        // Integer percent: with 20000 sectors, 100 comes only after the last one.
        progress(int((i + 1) * 100 / total));
    }
    return true;
}

}  // namespace

void cTrackmill::StartRip() {
    // worker_ stays joinable until Finish joins it, so a second start before Finish is refused.
    if (worker_.joinable()) {
        qint32 n = RipErrorBusy;
        emit RipError(n, QStringLiteral("A track is being ripped already"));
        return;
    }
    // The settings are copied, so setter calls during the rip do not affect it.
    auto job = std::make_shared<Job>();
    job->drive = ripDrive_;
    job->track = ripTrack_;
    job->format = ripFormat_;
    job->target = ripTarget_;
    job->mp3Bitrate = mp3Bitrate_;
    job->mp3MaxVbr = mp3MaxVbr_;
    job->mp3Vbr = mp3Vbr_;
    job->mp3VbrQuality = mp3VbrQuality_;
    job->wavRate = wavRate_;
    job->wavBits = wavBits_;
    job->wavChannels = wavChannels_;
    job->wmaCodec = wmaCodec_;
    job->wmaFormat = wmaFormat_;
    job->lastProgressMs = NowMs();
    const bool image = IsImage(job->drive);
    std::unique_ptr<WmaWriter> wma;
    // The WMA writer is made here, under the lock, and moved into the thread.
    if (job->format == 3) {
        std::lock_guard<std::mutex> lock(WmaFactoryLock());
        if (CurrentWmaFactory()) wma = CurrentWmaFactory()();
    }
    job_ = job;
    // Lets the worker tell whether the control still exists before posting to it.
    QPointer<cTrackmill> self(this);
    worker_ = std::thread([job, self, image, wma = std::move(wma)]() mutable {
        // Queues fn onto the control's thread; does nothing once the control is gone.
        auto post = [&](auto fn) {
            QObject* target = self.data();
            if (target) QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
        };
        auto fail = [&](qint32 n, const QString& text) {
            job->ok = false;
            job->errorNumber = n;
            job->errorText = text;
        };
        // Every early return of this lambda still reaches the Finish post below.
        [&] {
            const QFileInfo info(job->target);
            if (job->target.isEmpty() || !info.dir().exists() || info.isDir()) {
                fail(RipErrorSettings, QStringLiteral("Bad target file: %1").arg(job->target));
                return;
            }
            // A hidden name in the target's directory, for example ".song.mp3.AbC123.part", so
            // Finish can rename it within the same directory.
            QTemporaryFile part(info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".XXXXXX.part")));
            // Without this, the part file would be deleted when the QTemporaryFile goes out of
            // scope, before Finish can move it into place.
            part.setAutoRemove(false);
            if (!part.open()) {
                fail(RipErrorWrite, QStringLiteral("Cannot create a file beside %1: %2").arg(job->target, part.errorString()));
                return;
            }
            job->partPath = part.fileName();
            QString error;
            std::unique_ptr<Sink> sink;
            if (job->format == 1) {
                auto w = std::make_unique<WavSink>(part, job->wavRate, job->wavBits, job->wavChannels);
                if (!w->Open(&error)) return fail(RipErrorEncoder, error);
                sink = std::move(w);
            } else if (job->format == 2) {
                auto m = std::make_unique<Mp3Sink>(part, job->partPath);
                if (!m->Open(job->mp3Bitrate, job->mp3Vbr, job->mp3VbrQuality, job->mp3MaxVbr, &error))
                    return fail(RipErrorEncoder, error);
                sink = std::move(m);
            } else if (job->format == 3) {
                if (!wma) return fail(RipErrorEncoder, QStringLiteral("No WMA writer is available"));
                // The WMA writer opens the file by path, so Qt's handle is closed first.
                part.close();
                if (!wma->Open(job->partPath, job->wmaCodec, job->wmaFormat, kCdRate, kCdChannels, &error))
                    return fail(RipErrorEncoder, error);
                sink = std::make_unique<WmaSink>(std::move(wma));
            } else {
                return fail(RipErrorSettings, QStringLiteral("Unknown rip format %1").arg(job->format));
            }
            qint32 errNo = 0;
            auto progress = [&](int percent) {
                // ReadTrack reports the same percent for many sectors; exchange lets only changes
                // through.
                if (job->reportedPercent.exchange(percent) == percent) return;
                post([self, percent] {
                    if (!self) return;
                    // A local copy is needed because the signal takes a reference.
                    qint32 p = percent;
                    emit self->RipProgress(p);
                });
            };
            if (!ReadTrack(*job, *sink, progress, &errNo, &error, image)) return fail(errNo, error);
            // The sink is closed before the part file so trailing data and headers are in it. The
            // file is synced before ok is set, so only a complete file is ever renamed.
            if (!sink->Close(&error)) return fail(RipErrorWrite, error);
            sink.reset();
            // A WMA part file is already closed here, so it is not flushed.
            if (part.isOpen() && !part.flush()) return fail(RipErrorWrite, part.errorString());
            part.close();
            if (!fs::SyncFile(job->partPath, &error)) return fail(RipErrorWrite, error);
            job->ok = true;
        }();
        // Posted on success and on failure alike; Finish decides what to do with the part file.
        post([self, job] {
            if (self) self->Finish(job);
        });
        // With the control gone no Finish runs, so the worker removes its own part file.
        if (!self && !job->ok && !job->partPath.isEmpty()) QFile::remove(job->partPath);
    });
    // Checks at half the stall limit, kept between 10 and 250 ms: 60000 gives 250, and 100 gives
    // 50.
    watchdog_.start(qBound(10, stallLimitMs_ / 2, 250));
}

void cTrackmill::Watch() {
    const std::shared_ptr<Job> job = job_;
    if (!job || job->reported) return;
    // lastProgressMs is first set by StartRip, so a drive that never delivers a sector is caught
    // too.
    if (NowMs() - job->lastProgressMs.load() < stallLimitMs_) return;
    // The read has not moved on for too long: give up on the track. The worker stops at its
    // next sector and removes the new file when its read returns.
    job->abandon = true;
    // Marked as reported, so the later Finish raises no second event. Finish still removes the
    // part file, even when the read then completes.
    job->reported = true;
    watchdog_.stop();
    qint32 n = RipErrorStalled;
    emit RipError(n, QStringLiteral("The drive stopped delivering data for track %1").arg(job->track));
}

void cTrackmill::Finish(std::shared_ptr<Job> job) {
    // The worker is only posting at this point, so the join is short. Afterwards Ripping is false
    // and a new StartRip is accepted.
    if (worker_.joinable()) worker_.join();
    watchdog_.stop();
    // The job is cleared only if it is still the current one.
    if (job_ == job) job_.reset();
    if (job->ok && !job->reported) {
        QString error;
        // Replaces the target only now, when the whole track is in the part file.
        if (fs::MoveFileReplacing(job->partPath, job->target, &error)) {
            job->reported = true;
            emit RipDone();
            return;
        }
        job->ok = false;
        job->errorNumber = RipErrorWrite;
        job->errorText = QStringLiteral("Cannot put %1 in place: %2").arg(job->target, error);
    }
    // Reached on every failure, on a stall, and after a failed move.
    if (!job->partPath.isEmpty()) QFile::remove(job->partPath);
    if (job->reported) return;
    job->reported = true;
    emit RipError(job->errorNumber, job->errorText);
}

namespace {
// Empty by default, which makes CreateTrackmill build the real control.
Factory& CurrentFactory() {
    static Factory factory;
    return factory;
}
}  // namespace

std::unique_ptr<cTrackmill> CreateTrackmill() {
    if (CurrentFactory()) return CurrentFactory()();
    return std::make_unique<cTrackmill>();
}

void SetTrackmillFactory(Factory factory) { CurrentFactory() = std::move(factory); }

}  // namespace ripper
