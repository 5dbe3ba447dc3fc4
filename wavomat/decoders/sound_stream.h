#pragma once
// The interface every source decoder of the converter implements: ISoundStream (open, close,
// read and position the source) and ISoundInfo (what the open source is), and the tag list
// that a decoder fills when it opens a file.
//
// Decoders report through result codes and never raise events; a run-time failure inside one
// (automation::CallFailure) reaches the caller, where the control's pipeline reports it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace wavomat {

// Result codes of the decoder methods.
inline constexpr qint32 kStreamOk = 0;
inline constexpr qint32 kStreamNoSource = 1;     // cannot open / not the decoder's format / nothing open
inline constexpr qint32 kStreamOutOfRange = 3;   // SeekTo: position out of range or refused
inline constexpr qint32 kStreamUnavailable = 4;  // the decoder's library or output format is missing
inline constexpr qint32 kStreamEnded = 5;        // Read: the source has ended

class StreamTag {
public:
    StreamTag(QString name, QString value) : name_(std::move(name)), value_(std::move(value)) {}
    const QString& TagName() const { return name_; }
    const QString& TagValue() const { return value_; }

private:
    QString name_;
    QString value_;
};

// Tags in the order they were added; names repeat and keep the decoder's spelling.
class StreamTags {
public:
    qint32 TagCount() const { return qint32(tags_.size()); }
    // 1-based.
    const StreamTag& TagItem(qint32 index) const { return tags_.at(index - 1); }
    auto begin() const { return tags_.begin(); }
    auto end() const { return tags_.end(); }
    void Clear() { tags_.clear(); }
    void Add(const QString& name, const QString& value) { tags_.append(StreamTag(name, value)); }

private:
    QList<StreamTag> tags_;
};

class ISoundInfo {
public:
    virtual ~ISoundInfo() = default;
    virtual const StreamTags& Tags() const = 0;
    virtual bool Force16Bit() const = 0;
    virtual qint32 samplerate() const = 0;
    virtual qint16 channels() const = 0;
    virtual qint16 bitspersample() const = 0;
    virtual qint32 Bitrate() const = 0;
    // Milliseconds read so far / length of the source.
    virtual qint32 position() const = 0;
    virtual qint32 Duration() const = 0;
};

class ISoundStream {
public:
    virtual ~ISoundStream() = default;
    virtual ISoundInfo& Info() = 0;
    virtual QStringList Extensions() const = 0;
    virtual bool EndOfStream() const = 0;
    virtual bool Seekable() const = 0;
    // The wave format record of the bytes Read delivers (a WAVEFORMATEX and its extra bytes).
    virtual const QByteArray& WFXPointer() const = 0;
    virtual qint32 OpenSource(const QString& source) = 0;
    virtual qint32 CloseSource() = 0;
    virtual qint32 Read(void* buffer, qint32 bytes, qint32& bytesRead) = 0;
    // mode 0: value is a percentage (0 to 100); mode 1: seconds; other modes: percentage 0.
    virtual qint32 SeekTo(qint32 value, qint32& mode) = 0;
};

// A decoder whose engine is not in this build: it serves its extensions, opens nothing (4) and
// describes nothing.
class UnavailableStream : public ISoundStream, public ISoundInfo {
public:
    UnavailableStream(QStringList extensions, bool force16Bit)
        : extensions_(std::move(extensions)), force16Bit_(force16Bit) {}

    ISoundInfo& Info() override { return *this; }
    QStringList Extensions() const override { return extensions_; }
    bool EndOfStream() const override { return true; }
    bool Seekable() const override { return false; }
    const QByteArray& WFXPointer() const override { return format_; }
    qint32 OpenSource(const QString&) override { return kStreamUnavailable; }
    qint32 CloseSource() override { return kStreamOk; }
    qint32 Read(void*, qint32, qint32& bytesRead) override {
        bytesRead = 0;
        return kStreamNoSource;
    }
    qint32 SeekTo(qint32, qint32&) override { return kStreamOk; }

    const StreamTags& Tags() const override { return tags_; }
    bool Force16Bit() const override { return force16Bit_; }
    qint32 samplerate() const override { return 0; }
    qint16 channels() const override { return 0; }
    qint16 bitspersample() const override { return 0; }
    qint32 Bitrate() const override { return 0; }
    qint32 position() const override { return 0; }
    qint32 Duration() const override { return 0; }

private:
    QStringList extensions_;
    bool force16Bit_;
    QByteArray format_;
    StreamTags tags_;
};

}  // namespace wavomat
