#pragma once
// The interface every target encoder of the converter implements, and the new file an encoder
// writes beside its destination.
//
// An encoder writes its output into a new file in the destination's folder; only when the file
// is finished (DeInit) does it replace the destination, through the safe replacement helper. A
// conversion that fails (Abandon) removes the new file, so that a file already at the
// destination stays as it was.

#include "wavomat/fileio.h"

#include <QString>

namespace wavomat {

// Results common to every encoder beside their own codes.
inline constexpr qint32 kEncoderOk = 0;
inline constexpr qint32 kEncoderCannotCreate = 1;  // Init: the output file cannot be created
inline constexpr qint32 kEncoderUnavailable = 4;   // Init: the engine is missing or refuses
inline constexpr qint32 kEncoderWriteFailed = 9;   // Encode/DeInit: a write failed or came up short

class IEncoder {
public:
    virtual ~IEncoder() = default;

#define WAVOMAT_TAG_TEXT(name)                                  \
    const QString& name() const { return tag##name##_; }         \
    void Set##name(const QString& text) { tag##name##_ = text; }
    WAVOMAT_TAG_TEXT(Title)
    WAVOMAT_TAG_TEXT(Album)
    WAVOMAT_TAG_TEXT(Artist)
    WAVOMAT_TAG_TEXT(SongYear)
    WAVOMAT_TAG_TEXT(Genre)
    WAVOMAT_TAG_TEXT(Comment)
    WAVOMAT_TAG_TEXT(TrackNr)
    WAVOMAT_TAG_TEXT(EncodedBy)
    WAVOMAT_TAG_TEXT(LinkTo)
    WAVOMAT_TAG_TEXT(Copyright)
    WAVOMAT_TAG_TEXT(Composer)
    WAVOMAT_TAG_TEXT(OrigArtist)
#undef WAVOMAT_TAG_TEXT

    virtual QString Extension() const = 0;
    // Flushes, finishes the file and puts it at the destination. 0, or kEncoderWriteFailed when
    // the file could not be finished (the new file is then removed, the destination untouched).
    virtual qint32 DeInit() = 0;
    // Opens the output for PCM of this shape; `cbPCMData` receives the largest block Encode takes.
    virtual qint32 Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                        qint32& cbPCMData) = 0;
    virtual qint32 Encode(const void* ptr, qint32 bytes) = 0;
    // Ends a failed conversion: releases what Init made and removes the new file.
    virtual void Abandon() = 0;

private:
    QString tagTitle_, tagAlbum_, tagArtist_, tagSongYear_, tagGenre_, tagComment_, tagTrackNr_, tagEncodedBy_,
        tagLinkTo_, tagCopyright_, tagComposer_, tagOrigArtist_;
};

// An encoder whose engine is not part of this build: Init refuses with 4.
class UnavailableEncoder : public IEncoder {
public:
    explicit UnavailableEncoder(QString extension) : extension_(std::move(extension)) {}
    QString Extension() const override { return extension_; }
    qint32 DeInit() override { return kEncoderOk; }
    qint32 Init(const QString&, qint32, qint16, qint16, qint32&) override { return kEncoderUnavailable; }
    qint32 Encode(const void*, qint32) override { return kEncoderUnavailable; }
    void Abandon() override {}

private:
    QString extension_;
};

// The new file of one conversion, in the destination's folder.
class TargetFile {
public:
    TargetFile() = default;
    ~TargetFile() { Discard(); }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Creates the new file beside `destination` (which is not touched yet).
    bool Create(const QString& destination);
    bool IsOpen() const { return file_.IsOpen(); }
    const FileRecord& Record() const { return file_; }
    // Writes all `bytes` or fails.
    bool WriteAll(const void* data, qint32 bytes);
    // Flushes the new file to disk, closes it and replaces the destination with it. False: the
    // new file is removed and the destination stays as it was.
    bool Finish();
    // Closes and removes the new file.
    void Discard();

private:
    FileRecord file_;
    QString destination_;
};

}  // namespace wavomat
