/*
 * Interprets MCI-style text commands for CD audio drives: opening a drive by letter under an
 * alias, asking status, seeking, playing, pausing, resuming, stopping, moving the door and setting
 * the time format. Each open alias is a Device kept in one process-wide State. A Device reads the
 * disc's table of contents through libcdio only when a command first needs it, and keeps its
 * position in sectors while nothing plays. Play builds a Stream that reads sectors through
 * cdparanoia and pushes them into a GStreamer appsrc pipeline; while it exists, the position comes
 * from the pipeline's clock. Run sends each command to these helpers, and Interpret and SendString
 * add the answer-length rule and an optional hook that replaces the interpreter.
 */
#include "platform/mci/mci.h"

#include "platform/cdrom/cdrom.h"
#include "platform/media/media.h"

#include <QMap>
#include <QStringList>

#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace mci {
namespace {

// Sectors per second of CD audio; every time conversion goes through it, e.g. 150 sectors are 2
// seconds.
constexpr int kFramesPerSecond = 75;
// Msf and millisecond answers add it; tmsf answers count from their track's start and do not.
constexpr int kLeadIn = 150;  // absolute addresses count the two seconds before the first track
// One NeedData call fills up to 8 raw frames: 8 * 2352 = 18816 bytes, about 107 ms of sound.
constexpr int kSectorsPerBuffer = 8;

// Tmsf reads as track:minutes:seconds:frames; the other two count from the start of the disc.
enum class Format { Msf, Tmsf, Milliseconds };
// Paused keeps the stream alive, so resume and play can continue it where it stopped.
enum class Mode { Stopped, Playing, Paused };

// One track of the disc in the drive.
struct Track {
    lsn_t start = 0;
    lsn_t end = 0;  // first sector after the track
    // StartStream refuses to start in a track without audio and ends a play before the next such
    // track.
    bool audio = false;
};

// The extraction and the streaming graph of one play command.
struct Stream {
    // A handle of its own, opened for each play, apart from the Device's handle for the table of
    // contents.
    CdIo_t* cdio = nullptr;
    cdrom_drive_t* drive = nullptr;
    cdrom_paranoia_t* paranoia = nullptr;
    GstElement* pipeline = nullptr;
    // Borrowed: the reference from the lookup by name is dropped once the callbacks are set, so
    // the pipeline keeps it alive.
    GstElement* source = nullptr;
    // The play's bounds in sectors; `end` is exclusive, since NeedData stops once `next` reaches
    // it.
    lsn_t start = 0;
    lsn_t end = 0;
    lsn_t next = 0;  // the next sector to read (streaming thread only)

    // The pipeline goes to the null state first, which stops the streaming thread before the
    // paranoia and drive that NeedData reads from are freed.
    ~Stream() {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (paranoia) cdio_paranoia_free(paranoia);
        if (drive) cdio_cddap_close(drive);  // also destroys `cdio`
        else if (cdio) cdio_destroy(cdio);
    }

    // Feeds the source: a few sectors per call, then the end of the stream.
    static void NeedData(GstAppSrc* src, guint, gpointer self) {
        auto* s = static_cast<Stream*>(self);
        // The end of stream later reaches the bus, where Poll finds it and marks the device
        // stopped.
        if (s->next >= s->end) {
            gst_app_src_end_of_stream(src);
            return;
        }
        // The last buffer is shorter: with 5 sectors left, count is 5.
        const int count = static_cast<int>(std::min<lsn_t>(kSectorsPerBuffer, s->end - s->next));
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(count) * CDIO_CD_FRAMESIZE_RAW, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (int i = 0; i < count; ++i) {
            // Paranoia reads one raw frame per call, in order from the seek; a null read puts
            // silence in its slot so later buffers keep their timing.
            int16_t* samples = cdio_paranoia_read(s->paranoia, nullptr);
            if (samples)
                std::memcpy(map.data + i * CDIO_CD_FRAMESIZE_RAW, samples, CDIO_CD_FRAMESIZE_RAW);
            else
                std::memset(map.data + i * CDIO_CD_FRAMESIZE_RAW, 0, CDIO_CD_FRAMESIZE_RAW);
        }
        gst_buffer_unmap(buffer, &map);
        // Timestamps count from the play's start: 16 sectors in, the PTS is 16/75 s, about 213 ms.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(guint64(s->next - s->start), GST_SECOND, kFramesPerSecond);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(guint64(count), GST_SECOND, kFramesPerSecond);
        s->next += count;
        gst_app_src_push_buffer(src, buffer);
    }
};

// One open alias and the disc state read through it.
struct Device {
    QString alias;  // lower case
    QChar letter;
    QString path;
    bool image = false;
    Format format = Format::Msf;
    Mode mode = Mode::Stopped;
    lsn_t position = 0;  // while not playing
    // Used only to read the table of contents; plays open their own handle.
    CdIo_t* cdio = nullptr;
    std::vector<Track> tracks;  // empty: no disc
    std::unique_ptr<Stream> stream;

    // The stream goes first, before the handle it does not share.
    ~Device() {
        stream.reset();
        if (cdio) cdio_destroy(cdio);
    }
};

struct State {
    std::vector<std::unique_ptr<Device>> devices;
    QMap<QString, bool> imageDoors;  // image path -> door open
    // When set, SendString passes every command to it instead of Interpret.
    Hook hook;
};

// Created on first use and shared by every command and every alias.
State& S() {
    static State s;
    return s;
}

// Only image drives keep a door state here; for a real drive this is always false.
bool DoorOpen(const Device& d) { return d.image && S().imageDoors.value(d.path, false); }

// Forgets the disc and any play, so the next LoadDisc reads the table of contents again.
void CloseDisc(Device& d) {
    d.stream.reset();
    if (d.cdio) cdio_destroy(d.cdio);
    d.cdio = nullptr;
    d.tracks.clear();
    d.mode = Mode::Stopped;
    d.position = 0;
}

// Reads the disc's table of contents when it is not known yet; false without a disc.
bool LoadDisc(Device& d) {
    // With an image's door open, the disc is dropped and every command that needs it fails.
    if (DoorOpen(d)) {
        CloseDisc(d);
        return false;
    }
    // A non-empty track list means the table of contents is already read.
    if (!d.tracks.empty()) return true;
    if (d.cdio) cdio_destroy(d.cdio);
    d.cdio = cdio_open(d.path.toLocal8Bit().constData(), d.image ? DRIVER_BINCUE : DRIVER_DEVICE);
    if (!d.cdio) return false;
    const track_t first = cdio_get_first_track_num(d.cdio);
    const track_t count = cdio_get_num_tracks(d.cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
        cdio_destroy(d.cdio);
        d.cdio = nullptr;
        return false;
    }
    // Track numbers run first..first+count-1; each track ends where the next begins and the last
    // ends at the leadout, e.g. first 1, count 3: track 3 ends at the leadout.
    for (track_t t = first; t < first + count; ++t) {
        Track tr;
        tr.start = cdio_get_track_lsn(d.cdio, t);
        tr.end = cdio_get_track_lsn(d.cdio, t == first + count - 1 ? track_t(CDIO_CDROM_LEADOUT_TRACK) : track_t(t + 1));
        tr.audio = cdio_get_track_format(d.cdio, t) == TRACK_FORMAT_AUDIO;
        d.tracks.push_back(tr);
    }
    // A newly read disc stands stopped at the first track's start.
    d.position = d.tracks.front().start;
    d.mode = Mode::Stopped;
    return true;
}

// Requires a loaded disc: callers reach it only after LoadDisc succeeded.
lsn_t DiscEnd(const Device& d) { return d.tracks.back().end; }

// The index of the track holding `lsn` (the last one at or past the end).
int TrackAt(const Device& d, lsn_t lsn) {
    // With tracks ending at 1000 and 2500, sector 1000 gives index 1, and 2500 or beyond also
    // gives 1.
    for (size_t i = 0; i < d.tracks.size(); ++i) {
        if (lsn < d.tracks[i].end) return static_cast<int>(i);
    }
    return static_cast<int>(d.tracks.size()) - 1;
}

// Brings the playing state up to date: a stream that reached its end has stopped there.
void Poll(Device& d) {
    if (!d.stream || !d.stream->pipeline) return;
    GstBus* bus = gst_element_get_bus(d.stream->pipeline);
    // Only end-of-stream and error messages are taken, without waiting; either one counts as the
    // play having ended.
    GstMessage* m = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    if (!m) return;
    gst_message_unref(m);
    // The device is left stopped at the play's end, whichever message came.
    d.position = d.stream->end;
    d.stream.reset();
    d.mode = Mode::Stopped;
}

lsn_t CurrentPosition(Device& d) {
    Poll(d);
    if (!d.stream) return d.position;
    gint64 ns = 0;
    // When the pipeline cannot answer, the play's start stands in as the position.
    if (!gst_element_query_position(d.stream->pipeline, GST_FORMAT_TIME, &ns) || ns < 0) return d.stream->start;
    // Nanoseconds to sectors: 2 s gives 150, clamped to the play's end.
    const lsn_t played = static_cast<lsn_t>(gst_util_uint64_scale(guint64(ns), kFramesPerSecond, GST_SECOND));
    return std::min(d.stream->start + played, d.stream->end);
}

// Ends a play, keeping the position reached.
void Halt(Device& d) {
    // Read before the reset, since the position comes from the pipeline being destroyed.
    if (d.stream) d.position = CurrentPosition(d);
    d.stream.reset();
    d.mode = Mode::Stopped;
}

// Two digits with a leading zero: 7 gives "07".
QString Two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// 4650 sectors: 4650 / 4500 = 1 minute, 62 % 60 = 2 seconds, 0 frames, so "01:02:00".
QString Msf(lsn_t frames) {
    return Two(frames / (60 * kFramesPerSecond)) + QLatin1Char(':') + Two((frames / kFramesPerSecond) % 60) +
           QLatin1Char(':') + Two(frames % kFramesPerSecond);
}

// 150 sectors give "2000".
QString Milliseconds(lsn_t frames) { return QString::number(qint64(frames) * 1000 / kFramesPerSecond); }

// A position in the device's time format, as an answer.
QString PositionText(const Device& d, lsn_t lsn) {
    switch (d.format) {
    case Format::Tmsf: {
        const int i = TrackAt(d, lsn);
        // The track number, then the offset within it: with track 2 starting at 1000, sector 1075
        // gives "02:00:01:00".
        return Two(i + 1) + QLatin1Char(':') + Msf(lsn - d.tracks[i].start);
    }
    // Sector 0 answers "00:02:00" in msf and "2000" in milliseconds.
    case Format::Msf: return Msf(lsn + kLeadIn);
    case Format::Milliseconds: return Milliseconds(lsn + kLeadIn);
    }
    return QString();
}

// A length in the device's time format (tmsf lengths read as msf).
QString LengthText(const Device& d, lsn_t frames) {
    // Lengths carry no lead-in.
    return d.format == Format::Milliseconds ? Milliseconds(frames) : Msf(frames);
}

// Reads a position argument in the device's time format; false when it is no position.
bool ParsePosition(const Device& d, const QString& text, lsn_t* lsn, int* error) {
    const QStringList fields = text.split(QLatin1Char(':'));
    std::vector<long long> v;
    for (const QString& f : fields) {
        bool ok = false;
        const long long n = f.toLongLong(&ok);
        // A field that is not a number gives a bad-integer error; a negative one is out of range.
        if (!ok || n < 0) {
            *error = ok ? kErrOutOfRange : kErrBadInteger;
            return false;
        }
        v.push_back(n);
    }
    *error = kErrOutOfRange;
    long long result = 0;
    if (d.format == Format::Milliseconds) {
        if (v.size() != 1) return false;
        // "2000" gives 150 - 150 = sector 0.
        result = v[0] * kFramesPerSecond / 1000 - kLeadIn;
    } else if (d.format == Format::Msf) {
        if (v.size() > 3) return false;
        // Missing fields count as zero, so "1" means one minute: 4500 - 150 = 4350.
        v.resize(3, 0);
        result = (v[0] * 60 + v[1]) * kFramesPerSecond + v[2] - kLeadIn;
    } else {
        if (v.size() > 4) return false;
        v.resize(4, 0);
        // The track number must name a track of the disc.
        if (v[0] < 1 || v[0] > static_cast<long long>(d.tracks.size())) return false;
        result = d.tracks[size_t(v[0] - 1)].start + (v[1] * 60 + v[2]) * kFramesPerSecond + v[3];
    }
    // Accepted positions run from the first track's start through the disc's end inclusive.
    if (result < d.tracks.front().start || result > DiscEnd(d)) return false;
    *lsn = static_cast<lsn_t>(result);
    return true;
}

// Starts playing from `from` to `to` (both sectors); only audio is played.
int StartStream(Device& d, lsn_t from, lsn_t to) {
    const int i = TrackAt(d, from);
    // Starting at or past the disc's end, or inside a track without audio, fails.
    if (from >= DiscEnd(d) || !d.tracks[size_t(i)].audio) return kErrHardware;
    // The play ends before the next data track.
    for (size_t k = size_t(i); k < d.tracks.size(); ++k) {
        if (!d.tracks[k].audio) {
            to = std::min(to, d.tracks[k].start);
            break;
        }
    }
    // An empty play, such as from == to, is refused.
    if (to <= from) return kErrOutOfRange;
    if (!media::Init()) return kErrCannotLoadDriver;
    auto s = std::make_unique<Stream>();
    s->cdio = cdio_open(d.path.toLocal8Bit().constData(), d.image ? DRIVER_BINCUE : DRIVER_DEVICE);
    if (!s->cdio) return kErrHardware;
    s->drive = cdio_cddap_identify_cdio(s->cdio, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!s->drive || cdio_cddap_open(s->drive) != 0) return kErrHardware;
    // An image holds little-endian samples; a real drive's byte order is found by paranoia.
    if (d.image) s->drive->bigendianp = 0;
    s->paranoia = cdio_paranoia_init(s->drive);
    if (!s->paranoia) return kErrHardware;
    // Every paranoia check but never-skip.
    cdio_paranoia_modeset(s->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    // The first read in NeedData returns the sector at `from`.
    cdio_paranoia_seek(s->paranoia, from, SEEK_SET);
    s->start = s->next = from;
    s->end = to;

    GError* error = nullptr;
    // An appsrc named "cdsource", converted and resampled into the sink that media gives.
    const QByteArray description = "appsrc name=cdsource format=time ! audioconvert ! audioresample ! " +
                                   media::AudioSink().toUtf8();
    s->pipeline = gst_parse_launch(description.constData(), &error);
    if (error) g_error_free(error);
    if (!s->pipeline) return kErrCannotLoadDriver;
    // The name looked up must match the one in the description above.
    s->source = gst_bin_get_by_name(GST_BIN(s->pipeline), "cdsource");
    if (!s->source) return kErrCannotLoadDriver;
    // CD audio: 16-bit little-endian stereo at 44100 Hz, so one 2352-byte frame is 588 samples,
    // 1/75 s.
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 44100,
                                        "channels", G_TYPE_INT, 2, "layout", G_TYPE_STRING, "interleaved", nullptr);
    gst_app_src_set_caps(GST_APP_SRC(s->source), caps);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &Stream::NeedData;
    // The callback gets the Stream itself; moving the unique_ptr into the device keeps the same
    // object, which outlives the pipeline's thread.
    gst_app_src_set_callbacks(GST_APP_SRC(s->source), &callbacks, s.get(), nullptr);
    gst_object_unref(s->source);
    // On any early return the half-built Stream is destroyed, releasing what was opened so far.
    if (gst_element_set_state(s->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return kErrHardware;
    d.stream = std::move(s);
    d.mode = Mode::Playing;
    return kOk;
}

// Aliases match as given; Words has already lowered their case.
Device* Find(const QString& alias) {
    for (auto& d : S().devices) {
        if (d->alias == alias) return d.get();
    }
    return nullptr;
}

// Destroying the Device ends its play and closes its handle.
void Close(Device* d) {
    auto& v = S().devices;
    v.erase(std::remove_if(v.begin(), v.end(), [d](const auto& p) { return p.get() == d; }), v.end());
}

// The command words with the trailing "wait", "notify" and "shareable" flags taken out.
QStringList Words(const QString& command) {
    // Case is lowered and spaces collapsed; "wait" and "notify" are dropped wherever they stand.
    QStringList w = command.simplified().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    w.removeAll(QStringLiteral("wait"));
    w.removeAll(QStringLiteral("notify"));
    return w;
}

int Open(const QStringList& w) {
    // open <drive> type cdaudio [alias <name>] [shareable]
    if (w.size() < 2) return kErrMissingParameter;
    // The alias defaults to the drive name as written, colon included, e.g. "d:".
    QString name = w[1];
    QString alias = name;
    bool typed = false;
    for (int i = 2; i < w.size(); ++i) {
        // "type" and "alias" need a word after them; a trailing one falls through to the
        // unrecognized branch.
        if (w[i] == QLatin1String("type") && i + 1 < w.size()) {
            if (w[++i] != QLatin1String("cdaudio")) return kErrInvalidDeviceName;
            typed = true;
        } else if (w[i] == QLatin1String("alias") && i + 1 < w.size()) {
            alias = w[++i];
        } else if (w[i] != QLatin1String("shareable")) {
            return kErrUnrecognizedCommand;
        }
    }
    // "d:" becomes "d"; the alias is not changed.
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    // "type cdaudio" is required, and the drive name must be one letter.
    if (!typed || name.size() != 1) return kErrInvalidDeviceName;
    const cdrom::Drive* drive = cdrom::DriveForLetter(name.at(0));
    if (!drive) return kErrInvalidDeviceName;
    if (Find(alias)) return kErrDuplicateAlias;
    auto d = std::make_unique<Device>();
    d->alias = alias;
    d->letter = drive->letter;
    d->path = drive->device;
    d->image = drive->image;
    // The disc is not read here; the first command that needs it calls LoadDisc.
    S().devices.push_back(std::move(d));
    return kOk;
}

int Door(Device& d, bool open) {
    // Any play stops first, keeping its position.
    Halt(d);
    if (d.image) {
        // An image has no tray: only its door flag changes.
        S().imageDoors[d.path] = open;
    } else {
        const QByteArray dev = d.path.toLocal8Bit();
        // A real drive's handle is dropped before its tray moves.
        CloseDisc(d);
        if (open ? cdio_eject_media_drive(dev.constData()) != DRIVER_OP_SUCCESS
                 : cdio_close_tray(dev.constData(), nullptr) != DRIVER_OP_SUCCESS)
            return kErrHardware;
    }
    // An opened door always forgets the disc, images included.
    if (open) CloseDisc(d);
    return kOk;
}

int Status(Device& d, const QStringList& w, QString* out) {
    // The words after the alias, e.g. "time format".
    const QString item = w.mid(2).join(QLatin1Char(' '));
    if (item == QLatin1String("media present")) {
        // A real drive is asked again each time it is not playing (the disc may have changed).
        if (!d.image && !d.stream) CloseDisc(d);
        *out = LoadDisc(d) ? QStringLiteral("true") : QStringLiteral("false");
        return kOk;
    }
    if (item == QLatin1String("mode")) {
        if (DoorOpen(d)) {
            *out = QStringLiteral("open");
        } else if (!LoadDisc(d)) {
            *out = QStringLiteral("not ready");
        } else {
            // Poll first, so a play that reached its end answers "stopped".
            Poll(d);
            *out = d.mode == Mode::Playing  ? QStringLiteral("playing")
                   : d.mode == Mode::Paused ? QStringLiteral("paused")
                                            : QStringLiteral("stopped");
        }
        return kOk;
    }
    if (item == QLatin1String("time format")) {
        *out = d.format == Format::Tmsf ? QStringLiteral("tmsf")
               : d.format == Format::Msf ? QStringLiteral("msf")
                                         : QStringLiteral("milliseconds");
        return kOk;
    }
    // Every remaining item needs a disc.
    if (!LoadDisc(d)) return kErrDeviceNotReady;
    if (item == QLatin1String("number of tracks")) {
        *out = QString::number(d.tracks.size());
    } else if (item == QLatin1String("length")) {
        *out = LengthText(d, DiscEnd(d) - d.tracks.front().start);
    } else if (w.size() == 5 && w[2] == QLatin1String("length") && w[3] == QLatin1String("track")) {
        bool ok = false;
        const int t = w[4].toInt(&ok);
        if (!ok) return kErrBadInteger;
        if (t < 1 || t > static_cast<int>(d.tracks.size())) return kErrOutOfRange;
        const Track& tr = d.tracks[size_t(t - 1)];
        *out = LengthText(d, tr.end - tr.start);
    } else if (item == QLatin1String("position")) {
        *out = PositionText(d, CurrentPosition(d));
    } else if (item == QLatin1String("current track")) {
        *out = QString::number(TrackAt(d, CurrentPosition(d)) + 1);
    } else {
        return kErrUnrecognizedCommand;
    }
    return kOk;
}

int Play(Device& d, const QStringList& w) {
    if (!LoadDisc(d)) return kErrDeviceNotReady;
    // -1 marks "from" as not given.
    lsn_t from = -1;
    lsn_t to = DiscEnd(d);
    int error = kOk;
    // Words come in pairs after the alias: "from" or "to", then a position.
    for (int i = 2; i < w.size(); i += 2) {
        if (i + 1 >= w.size()) return kErrMissingParameter;
        lsn_t* target = w[i] == QLatin1String("from") ? &from : w[i] == QLatin1String("to") ? &to : nullptr;
        if (!target) return kErrUnrecognizedCommand;
        if (!ParsePosition(d, w[i + 1], target, &error)) return error;
    }
    // A paused play that goes on from where it is resumes its own stream.
    if (from < 0 && d.mode == Mode::Paused && d.stream && to == d.stream->end) {
        gst_element_set_state(d.stream->pipeline, GST_STATE_PLAYING);
        d.mode = Mode::Playing;
        return kOk;
    }
    // Otherwise a new stream starts at the current position, also for a paused play given another
    // end.
    if (from < 0) from = CurrentPosition(d);
    Halt(d);
    // Set before starting, so a failed start leaves the device stopped at `from`.
    d.position = from;
    return StartStream(d, from, to);
}

int Run(const QString& command, QString* out) {
    const QStringList w = Words(command);
    if (w.isEmpty()) return kErrUnrecognizedCommand;
    const QString& verb = w[0];
    if (verb == QLatin1String("open")) return Open(w);
    // Every verb but open needs an alias or "all".
    if (w.size() < 2) return kErrMissingParameter;
    // Destroys every device, stopping their plays; image door flags are kept.
    if (verb == QLatin1String("close") && w[1] == QLatin1String("all") && w.size() == 2) {
        S().devices.clear();
        return kOk;
    }
    Device* d = Find(w[1]);
    if (!d) return kErrInvalidDeviceName;
    if (verb == QLatin1String("close") && w.size() == 2) {
        Close(d);
        return kOk;
    }
    if (verb == QLatin1String("set") && w.size() == 4 && w[2] == QLatin1String("door")) {
        if (w[3] == QLatin1String("open")) return Door(*d, true);
        if (w[3] == QLatin1String("closed")) return Door(*d, false);
        return kErrUnrecognizedCommand;
    }
    if (verb == QLatin1String("set") && w.size() == 5 && w[2] == QLatin1String("time") &&
        w[3] == QLatin1String("format")) {
        if (w[4] == QLatin1String("tmsf")) d->format = Format::Tmsf;
        else if (w[4] == QLatin1String("msf")) d->format = Format::Msf;
        else if (w[4] == QLatin1String("milliseconds") || w[4] == QLatin1String("ms")) d->format = Format::Milliseconds;
        else return kErrUnrecognizedCommand;
        return kOk;
    }
    if (verb == QLatin1String("status") && w.size() >= 3) return Status(*d, w, out);
    if (verb == QLatin1String("play")) return Play(*d, w);
    // Seeking stops any play and moves the position; a later play without "from" starts there.
    if (verb == QLatin1String("seek") && w.size() == 4 && w[2] == QLatin1String("to")) {
        if (!LoadDisc(*d)) return kErrDeviceNotReady;
        lsn_t target = 0;
        int error = kOk;
        if (w[3] == QLatin1String("start")) target = d->tracks.front().start;
        else if (w[3] == QLatin1String("end")) target = DiscEnd(*d);
        else if (!ParsePosition(*d, w[3], &target, &error)) return error;
        Halt(*d);
        d->position = target;
        return kOk;
    }
    // Pause acts only on a playing stream; otherwise it just requires a disc.
    if ((verb == QLatin1String("pause") || verb == QLatin1String("stop")) && w.size() == 2) {
        if (!LoadDisc(*d)) return kErrDeviceNotReady;
        if (verb == QLatin1String("stop")) {
            Halt(*d);
        } else if (d->mode == Mode::Playing && d->stream) {
            gst_element_set_state(d->stream->pipeline, GST_STATE_PAUSED);
            d->mode = Mode::Paused;
        }
        return kOk;
    }
    // Resume without a paused stream succeeds and does nothing.
    if (verb == QLatin1String("resume") && w.size() == 2) {
        if (d->mode != Mode::Paused || !d->stream) return kOk;
        gst_element_set_state(d->stream->pipeline, GST_STATE_PLAYING);
        d->mode = Mode::Playing;
        return kOk;
    }
    return kErrUnrecognizedCommand;
}

}  // namespace

// An answer is given only on success; with answerLength 5, "true" fits but "00:02:00" turns into a
// parameter-overflow error, and answerLength 0 gives no answer at all.
int Interpret(const QString& command, QString* answer, int answerLength) {
    QString out;
    int rc = Run(command, &out);
    if (rc != kOk) out.clear();
    if (rc == kOk && answerLength > 0 && out.size() >= answerLength) {
        out.clear();
        rc = kErrParamOverflow;
    }
    if (answer) *answer = answerLength > 0 ? out : QString();
    return rc;
}

// An installed hook takes the command in place of Interpret.
int SendString(const QString& command, QString* answer, int answerLength) {
    if (S().hook) return S().hook(command, answer, answerLength);
    return Interpret(command, answer, answerLength);
}

void SetHook(Hook hook) { S().hook = std::move(hook); }

// Forgets every device and door flag; the hook stays.
void Reset() {
    S().devices.clear();
    S().imageDoors.clear();
}

// Reads the flag kept under the drive's device path, whether or not an alias is open for it.
bool ImageDoorOpen(QChar letter) {
    const cdrom::Drive* d = cdrom::DriveForLetter(letter);
    return d && d->image && S().imageDoors.value(d->device, false);
}

}  // namespace mci
