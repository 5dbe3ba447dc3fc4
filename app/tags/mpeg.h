#pragma once
// The MPEG side of the tag engine: finding and decoding the first MPEG audio frame, the
// Xing/Info test, counting frames, and the track lengths and information texts built on them.
// File positions are 1-based.

#include <QString>

#include <functional>

namespace tagio {
class ReadFile;
}

class Id3v2Frames;

// The first frame of a file as display texts.
struct MpegInfo {
    bool Valid = false;
    QString BitrateText;      // "128 Kbit", " (VBR)" appended when IsVbr
    QString ChannelModeText;  // " Stereo", " Joint Stereo", " Dual Channel", " Mono"
    QString CopyrightText;    // " Yes" / " No"
    QString CrcText;          // "Yes" when a CRC follows the header, else "No"
    QString EmphasisText;     // " None", " 50/15 microsec", " invalid", " CCIT J.17"
    QString FrequencyText;    // "44100 Hz"
    QString LayerText;        // "Layer 1".."Layer 3"
    QString VersionText;      // "MPEG 1.0", "MPEG 2.0", "MPEG 2.5"
    QString OriginalText;     // " Yes" / " No"
    QString SizeText;         // "<file length> bytes"
    qint64 FileSize = 0;
    bool Mpeg1Layer3 = false; // the first frame is MPEG-1 Layer 3
    bool HasXing = false;     // a Xing or Info header was found: XingFlags and XingFrames hold it
    bool IsVbr = false;       // the header is "Xing": a variable bit rate ("Info" marks a constant one)
    quint8 XingFlags = 0;     // last byte of the Xing flags (bit 0: frame count present)
    qint32 XingFrames = 0;    // the Xing frame count
    qint32 FreeFrameLength = 0;  // free format (bit-rate index 0): the frame length without padding
};

// The first frame's header as numbers.
struct MpegFrameHeader {
    bool Valid = false;
    qint16 Version = 0;        // 1 MPEG 1, 2 MPEG 2, 3 MPEG 2.5
    qint16 Layer = 0;          // 1..3
    bool Protection = false;   // true: a CRC follows
    qint32 Bitrate = 0;        // bit/s
    qint16 BitrateIndex = 0;
    qint32 SampleRate = 0;     // Hz
    qint16 SamplesPerFrame = 0;
    qint16 Padding = 0;
    qint16 FrameLength = 0;    // bytes
    bool Private = false;
    qint16 ChannelMode = 0;
    qint16 ModeExtension = 0;
    bool Copyright = false;
    bool Original = false;
    qint16 Emphasis = 0;
};

bool IsInByteRange(quint8 b, quint8 lo, quint8 hi);
// True when the four bytes can start an MPEG audio frame (sync, version, layer, bit-rate and
// sample-rate indexes not reserved).
bool IsFrameSync(quint8 b1, quint8 b2, quint8 b3);
// True when the bytes are a frame header but for the bit-rate index, which is 0 (free format,
// as `lame --freeformat` writes it): whether they start a frame only the frame search can
// tell, from the header of the same stream that must follow.
bool IsFreeFormatSync(quint8 b1, quint8 b2, quint8 b3);

// Position of the first frame at or after `start`, or 0; fills `info`. A free-format frame
// (bit-rate index 0) counts when a header of the same stream follows it at the distance of
// one frame, and once more one frame further on.
qint64 ReadMpegInfo(const QString& path, MpegInfo& info, qint64 start);
// Fills `header` from the four bytes at the position.
void ParseMpegFrameHeader(const QString& path, MpegFrameHeader& header, qint64 position);
// Where the frame search of a path starts: after an ID3v2 tag of any version (v2.2, v2.3,
// v2.4 with its footer), else 1.
qint64 AudioStart(const QString& path);
// Consecutive valid frames from the first one.
qint32 CountMpegFrames(const QString& path);
// Seconds of one frame of the first frame; 0 without a valid frame.
float GetFrameDuration(const QString& path);
bool IsMpegAudioFile(const QString& path);
// True when the path names a regular file (not a folder, FIFO or device) that passes the same
// MPEG check as IsMpegAudioFile. Commands that move, rename, rewrite or erase a track's file
// check this first and otherwise treat the row as one whose file is missing.
bool IsTrackFile(const QString& path);
// As IsTrackFile for the file opened as `file` (one that ReadFile could not open, a folder, FIFO
// or device among them, is none): a command that checks a track and then reads its tag reads
// both on one open.
bool IsTrackFileOpen(tagio::ReadFile& file);
bool IsMpeg1Layer3(const QString& path);
// True when the first frame that `info` describes is MPEG-1 Layer 3.
bool IsMpeg1Layer3Info(const MpegInfo& info);

// ---------------------------------------------------------------------------------------------
// Lengths and the track information panel

// The captions of the main window's track information panel (frame FrameMPEG).
struct MpegInfoPanelCaptions {
    QString labSize, labLength, LabFramesCount, labBitRate, LabFrameSize, labLayer, labFreqChan, labChannels,
        LabTagSize;
};
extern MpegInfoPanelCaptions MpegInfoPanel;
// The panel's captions with no track shown.
MpegInfoPanelCaptions BlankMpegInfoCaptions();

// Fills MpegInfoPanel for the track shown in the tag panel (reading the time shown there,
// Tag2Panel.TimeText) and completes EditorTagSet's FrameCount and LengthMs.
void BuildMpegInfoText(const QString& path);
// The track's length in whole seconds (rounded down); the media graph measures files whose
// frames cannot be parsed; 0 when nothing gives a length.
qint32 GetTrackSeconds(const QString& path);
// Reads the file's ID3v2 tag through the frame walker into `tag` (as Id3v2Frames::Read, the
// pictures walked over without being read unless `pictures` asks for them) and,
// when `wantSeconds` says so for that tag, the track's length as GetTrackSeconds gives it, on
// one open of the file (the media graph, when needed, reads a copy). -1 when the length was
// not wanted.
qint32 ReadTagAndTrackSeconds(const QString& path, Id3v2Frames& tag,
                              const std::function<bool(const Id3v2Frames&)>& wantSeconds, bool pictures = false);
// As ReadTagAndTrackSeconds (the length, or -1, in `seconds`) for a regular file that
// IsMpeg1Layer3 accepts, on the same one open; false, with nothing more read, for any other path.
bool ReadMpeg1Layer3TagAndSeconds(const QString& path, Id3v2Frames& tag,
                                  const std::function<bool(const Id3v2Frames&)>& wantSeconds, qint32* seconds);
// As ReadMpeg1Layer3TagAndSeconds for the file of `path` already opened as `fd` (a regular file
// opened for reading as fs::OpenRegularFileToRead or fs::OpenRegularFileToReadAt open one,
// `size` bytes long; -1 when it could not be opened), which it closes: for a caller that looks
// the file up its own way (from its folder held open).
bool ReadOpenedMpeg1Layer3TagAndSeconds(int fd, qint64 size, const QString& path, Id3v2Frames& tag,
                                        const std::function<bool(const Id3v2Frames&)>& wantSeconds,
                                        qint32* seconds);
// Completes FileNameTagSet's FrameCount and LengthMs.
void GetTrackTimeText(const QString& path);
