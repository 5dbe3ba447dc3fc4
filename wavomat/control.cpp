/*
 * Implements an audio converter object that a host drives through automation calls. DeclareMembers
 * binds each dispatch id to a field or a member function, so the host sets the source,
 * destination, tags and per-format settings as properties and then calls methods. Init builds five
 * encoders and, once, a registry of five decoders; OpenFile chooses a decoder and keeps it as
 * current_, which the Info properties and CloseFile read. Convert only starts a one-shot timer,
 * whose handler runs ConvertX: it configures the chosen encoder, feeds it samples through a
 * PCMPreparator while raising Progress, and ends with a Done, Stoped or Error event.
 */
#include "wavomat/control.h"

#include "wavomat/decoders/stream_ape.h"
#include "wavomat/decoders/stream_mp3.h"
#include "wavomat/decoders/stream_ogg.h"
#include "wavomat/decoders/stream_wav.h"
#include "wavomat/decoders/stream_wma.h"
#include "wavomat/encoders/encoder_ape.h"
#include "wavomat/encoders/encoder_mp3.h"
#include "wavomat/encoders/encoder_ogg.h"
#include "wavomat/encoders/encoder_wav.h"
#include "wavomat/encoders/encoder_wma.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QWidget>

#include <cmath>
#include <type_traits>

namespace wavomat {

using automation::CallFailure;
using automation::CallKind;
using automation::Variant;

namespace {

// The run-time failure of using an object that is not there.
[[noreturn]] void NoObject() {
    // Thrown as run-time failure 91; ConvertX catches CallFailure and raises it as an Error event
    // with the same number and text.
    throw CallFailure{91, QStringLiteral("Object variable or With block variable not set")};
}

// Returns the object behind a shared pointer, or throws failure 91 when the pointer is empty, so a
// missing encoder or decoder becomes a run-time failure instead of a null access.
template <typename T>
T& Need(const std::shared_ptr<T>& object) {
    if (!object) NoObject();
    return *object;
}

}  // namespace

// The face and the about box live in face.cpp.
QWidget* MakeFace(QObject* owner);
void RunAboutBox();

cWavomat::cWavomat() {
    // A single-shot timer with a 1 ms interval: Convert starts it and returns at once, and the
    // conversion then runs from the event loop in Timer1_Timer.
    Timer1.setSingleShot(true);
    Timer1.setInterval(1);
    connect(&Timer1, &QTimer::timeout, this, &cWavomat::Timer1_Timer);
    // The member table is filled in the constructor, so every dispatch id can be called before
    // Init; members that reach an encoder still need Init first.
    DeclareMembers();
}

cWavomat::~cWavomat() {
    Timer1.stop();
    delete face_.data();
}

QWidget* cWavomat::Widget() noexcept {
    // The face is built on the first call. If building throws, nullptr is returned and face_ stays
    // empty, so the next call tries again.
    try {
        if (!face_) face_ = MakeFace(this);
    } catch (...) {
        return nullptr;
    }
    return face_.data();
}

void cWavomat::DeclareMembers() {
    // Each string property gets a put member taking exactly one argument. The get member is added
    // only when readable is true, so SourceFile and Destination can be written but not read.
    auto stringProperty = [this](automation::DispId id, QString* field, bool readable) {
        AddMember(id, CallKind::PropertyPut, 1, 1, [field](QList<Variant>& a) {
            *field = ArgString(a, 0);
            return Variant();
        });
        if (readable)
            AddMember(id, CallKind::PropertyGet, 0, 0, [field](QList<Variant>&) { return Variant::FromString(*field); });
    };
    // Setters of numbers and truth values; the thirteen format settings also tell the container
    // that they changed.
    auto setter = [this](automation::DispId id, const char* notifyName, auto* field) {
        // The field's type picks the argument conversion at compile time: bool fields use
        // ArgBoolean, qint16 fields use ArgInteger, and all other fields use ArgLong. A null
        // notifyName, as passed for CopySourceTags and ConvertTo, skips the change notice.
        AddMember(id, CallKind::PropertyPut, 1, 1, [this, id, notifyName, field](QList<Variant>& a) {
            using Field = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, bool>) *field = ArgBoolean(a, 0);
            else if constexpr (std::is_same_v<Field, qint16>) *field = ArgInteger(a, 0);
            else *field = ArgLong(a, 0);
            if (notifyName) NotifyPropertyChanged(id, QLatin1String(notifyName));
            return Variant();
        });
    };
    auto method = [this](automation::DispId id, int minArgs, int maxArgs, Handler handler) {
        AddMember(id, CallKind::Method, minArgs, maxArgs, std::move(handler));
    };

    stringProperty(dispid::SourceFile, &sourceFile_, false);
    stringProperty(dispid::Destination, &destination_, false);
    stringProperty(dispid::Tag_Title, &tagTitle_, true);
    stringProperty(dispid::Tag_Album, &tagAlbum_, true);
    stringProperty(dispid::Tag_Artist, &tagArtist_, true);
    stringProperty(dispid::Tag_SongYear, &tagSongYear_, true);
    stringProperty(dispid::Tag_Genre, &tagGenre_, true);
    stringProperty(dispid::Tag_Comment, &tagComment_, true);
    stringProperty(dispid::Tag_TrackNumber, &tagTrackNumber_, true);
    setter(dispid::CopySourceTags, nullptr, &copySourceTags_);
    setter(dispid::ConvertTo, nullptr, &convertTo_);
    setter(dispid::MP3_VBR, "MP3_VBR", &mp3Vbr_);
    setter(dispid::MP3_Bitrate, "MP3_Bitrate", &mp3Bitrate_);
    setter(dispid::MP3_MaxVBR, "MP3_MaxVBR", &mp3MaxVbr_);
    setter(dispid::MP3_VBRQuality, "MP3_VBRQuality", &mp3VbrQuality_);
    setter(dispid::CompressionLevel_APE, "CompressionLevel_APE", &compressionLevelApe_);
    setter(dispid::WMA_Codec, "WMA_Codec", &wmaCodec_);
    setter(dispid::WMA_Format, "WMA_Format", &wmaFormat_);
    setter(dispid::WAV_SampleRate, "WAV_SampleRate", &wavSampleRate_);
    setter(dispid::WAV_BitsPerSample, "WAV_BitsPerSample", &wavBitsPerSample_);
    setter(dispid::WAV_Cahnnels, "WAV_Cahnnels", &wavChannels_);
    setter(dispid::OGG_Mode, "OGG_Mode", &oggMode_);
    setter(dispid::OGG_BitrateNominal, "OGG_BitrateNominal", &oggBitrateNominal_);
    setter(dispid::OGG_Quality, "OGG_Quality", &oggQuality_);

    // The Info getters read current_ through CurrentInfo, so they throw failure 91 to the caller
    // while no decoder has been chosen.
    AddMember(dispid::Info_Bitrate, CallKind::PropertyGet, 0, 0,
              [this](QList<Variant>&) { return Variant::FromLong(CurrentInfo().Bitrate()); });
    AddMember(dispid::Info_BitsPerSample, CallKind::PropertyGet, 0, 0,
              [this](QList<Variant>&) { return Variant::FromLong(CurrentInfo().bitspersample()); });
    AddMember(dispid::Info_Channels, CallKind::PropertyGet, 0, 0,
              [this](QList<Variant>&) { return Variant::FromInteger(CurrentInfo().channels()); });
    AddMember(dispid::Info_Duration, CallKind::PropertyGet, 0, 0,
              [this](QList<Variant>&) { return Variant::FromLong(CurrentInfo().Duration()); });
    AddMember(dispid::Info_Samplerate, CallKind::PropertyGet, 0, 0,
              [this](QList<Variant>&) { return Variant::FromLong(CurrentInfo().samplerate()); });

    method(dispid::Cancel, 0, 0, [this](QList<Variant>&) {
        Cancel();
        return Variant();
    });
    method(dispid::ConvertX, 0, 0, [this](QList<Variant>&) { return Variant::FromLong(ConvertX()); });
    method(dispid::CloseFile, 0, 0, [this](QList<Variant>&) {
        CloseFile();
        return Variant();
    });
    method(dispid::WMACodecs, 0, 0, [this](QList<Variant>&) { return Variant::FromStrings(WMACodecs()); });
    // The codec index is a by-reference argument. After the call its value is written back into
    // a[0] so the host sees it.
    method(dispid::WMACodecFormats, 1, 1, [this](QList<Variant>& a) {
        qint32 index = ArgLong(a, 0);
        const QStringList formats = WMACodecFormats(index);
        a[0] = Variant::FromLong(index);
        return Variant::FromStrings(formats);
    });
    // Init accepts one optional argument and ignores it.
    method(dispid::Init, 0, 1, [this](QList<Variant>&) {
        Init();
        return Variant();
    });
    method(dispid::DeInit, 0, 0, [this](QList<Variant>&) { return Variant::FromLong(DeInit()); });
    method(dispid::GetAudioInfo, 1, 1,
           [this](QList<Variant>& a) { return Variant::FromLong(GetAudioInfo(ArgString(a, 0))); });
    method(dispid::OpenFile, 1, 1, [this](QList<Variant>& a) { return Variant::FromLong(OpenFile(ArgString(a, 0))); });
    method(dispid::Convert, 0, 0, [this](QList<Variant>&) {
        Convert();
        return Variant();
    });
    method(dispid::ShowAboutBox, 0, 0, [](QList<Variant>&) {
        RunAboutBox();
        return Variant();
    });
}

// Errors and progress go to the container as events: Error carries the number and the text, and
// Progress carries the percent.
void cWavomat::RaiseError(qint32 number, const QString& description) {
    QList<Variant> args{Variant::FromLong(number), Variant::FromString(description)};
    RaiseEvent(eventid::Error, args);
}

void cWavomat::RaiseProgress(qint32 percent) {
    QList<Variant> args{Variant::FromLong(percent)};
    RaiseEvent(eventid::Progress, args);
}

void cWavomat::Init() {
    encoderWav_ = std::make_shared<EncoderWAV>();
    encoderWav_->SetWriteWAVHeader(true);
    encoderOgg_ = std::make_shared<EncoderOGG>();
    // The OGG settings are read back from the new encoder in the host's units. A nominal bitrate
    // of 128000 becomes 128, and a quality of 0.4 becomes 4. ConvertX multiplies the bitrate back
    // by 1000 and divides the quality by 10.
    oggMode_ = encoderOgg_->EncoderMode() != 0 ? eOGG_MODE::Quality : eOGG_MODE::Bitrate;
    oggBitrateNominal_ = qint32(std::nearbyint(encoderOgg_->BitrateNominal() / 1000.0));
    oggQuality_ = qint32(std::nearbyint(double(encoderOgg_->Quality()) * 10.0));
    encoderMp3_ = std::make_shared<EncoderMP3>();
    // The MP3 and APE settings get fixed start values on every Init, overwriting any values the
    // host set earlier.
    mp3Bitrate_ = 32;
    mp3MaxVbr_ = 192;
    mp3VbrQuality_ = 3;
    mp3Vbr_ = false;
    encoderApe_ = std::make_shared<EncoderAPE>();
    compressionLevelApe_ = 0;
    encoderWma_ = std::make_shared<EncoderWMA>();
    // Encoders are replaced on every Init, but the decoder registry is filled only while it is
    // empty, so a second Init adds no second set of decoders. The registry's order (APE, MP3, OGG,
    // WAV, WMA) is the order FindDecoder tries them in.
    if (registry_.empty()) {
        registry_.push_back(std::make_shared<StreamAPE>());
        registry_.push_back(std::make_shared<StreamMP3>());
        registry_.push_back(std::make_shared<StreamOGG>());
        registry_.push_back(std::make_shared<StreamWAV>());
        registry_.push_back(std::make_shared<StreamWMA>());
    }
}

qint32 cWavomat::DeInit() {
    // Releases the encoders and the current decoder but keeps the registry; a later Init builds
    // new encoders. It returns 0 in every case.
    encoderWav_.reset();
    encoderApe_.reset();
    encoderMp3_.reset();
    encoderOgg_.reset();
    encoderWma_.reset();
    current_.reset();
    return 0;
}

std::shared_ptr<ISoundStream> cWavomat::FindDecoder(const QString& path) const {
    // The path's last three characters are searched for, ignoring case, in each decoder's
    // extensions joined by ';'. The first decoder in registry order that contains them is
    // returned. For "track.ogg" the text "ogg" is searched. If no list contains the text, the
    // result is nullptr.
    const QString last = path.right(3);
    for (const auto& decoder : registry_) {
        if (decoder->Extensions().join(QLatin1Char(';')).contains(last, Qt::CaseInsensitive)) return decoder;
    }
    return nullptr;
}

ISoundInfo& cWavomat::CurrentInfo() const { return Need(current_).Info(); }

qint32 cWavomat::OpenFile(const QString& strFile) {
    // Return codes: 1 when the path is not a regular file, 2 when no decoder takes it, 3 when the
    // decoder cannot open it, and 0 on success. Each failure also raises Error number 1.
    if (!QFileInfo(strFile).isFile()) {
        RaiseError(1, QStringLiteral("File doen't exist"));
        return 1;
    }
    // A decoder left open by an earlier call is closed before another one is chosen.
    if (current_) current_->CloseSource();
    current_.reset();
    std::shared_ptr<ISoundStream> decoder = FindDecoder(strFile);
    if (!decoder) {
        RaiseError(1, QStringLiteral("Format not supported"));
        return 2;
    }
    // current_ is set before OpenSource is called, so after return code 3 it still holds the
    // decoder that failed to open.
    current_ = decoder;
    if (decoder->OpenSource(strFile) != kStreamOk) {
        RaiseError(1, QStringLiteral("Could not open file"));
        return 3;
    }
    // Tags are copied only when CopySourceTags is set. sourceFile_ records the path only when
    // opening succeeds.
    if (copySourceTags_) CopyTags(strFile);
    sourceFile_ = strFile;
    return 0;
}

void cWavomat::CopyTags(const QString& path) {
    struct Keys {
        const char* artist;
        const char* album;
        const char* title;
        const char* year;
        const char* track;
        const char* genre;
        const char* comment;
    };
    static const Keys id3{"artist", "album", "title", "year", "tracknumber", "genre", "comment"};
    static const Keys ogg{"artist", "album", "title", "year", "tracknumber", "genre", "description"};
    static const Keys wma{"author", "wm/albumtitle", "wm/title", "wm/year", "wm/tracknumber", "wm/genre", "description"};
    if (!current_) return;
    // The key set goes by the last three characters of the path being opened.
    const QString last = path.right(3).toUpper();
    // For example, "Song.ogg" gives "OGG", so the comment field is taken from the tag named
    // "description". Any other ending, such as WAV, copies nothing.
    const Keys* keys = nullptr;
    if (last == QLatin1String("MP3") || last == QLatin1String("APE")) keys = &id3;
    else if (last == QLatin1String("OGG")) keys = &ogg;
    else if (last == QLatin1String("WMA")) keys = &wma;
    if (!keys) return;
    const std::pair<const char*, QString*> fields[] = {
        {keys->artist, &tagArtist_}, {keys->album, &tagAlbum_}, {keys->title, &tagTitle_},
        {keys->year, &tagSongYear_}, {keys->track, &tagTrackNumber_}, {keys->genre, &tagGenre_},
        {keys->comment, &tagComment_},
    };
    // Tag names are compared in lower case. A field whose key is missing keeps its old value, and
    // when a name appears twice the later value is kept.
    for (const StreamTag& tag : current_->Info().Tags()) {
        const QString name = tag.TagName().toLower();
        for (const auto& [key, field] : fields) {
            if (name == QLatin1String(key)) *field = tag.TagValue();
        }
    }
}

qint32 cWavomat::GetAudioInfo(const QString& strFile) {
    // The copy flag is turned on for this one OpenFile and then set to false, whatever it was
    // before. OpenFile's result is not passed on, so this call returns 0 in every case.
    copySourceTags_ = true;
    OpenFile(strFile);
    copySourceTags_ = false;
    return 0;
}

void cWavomat::CloseFile() { Need(current_).CloseSource(); }

// Returns at once. The conversion runs when the timer fires, and its outcome reaches the host only
// through events.
void cWavomat::Convert() { Timer1.start(); }

void cWavomat::Timer1_Timer() {
    Timer1.stop();
    ConvertX();
}

QStringList cWavomat::WMACodecs() {
    const EncoderWMA& wma = Need(encoderWma_);
    QStringList names;
    // Needs Init first: without a WMA encoder, Need throws failure 91.
    for (qint32 i = 0; i < wma.CodecsCount(); ++i) names << wma.codecname(i);
    return names;
}

QStringList cWavomat::WMACodecFormats(qint32& lCodecIndex) {
    const EncoderWMA& wma = Need(encoderWma_);
    QStringList names;
    for (qint32 i = 0; i < wma.CodecFormatCount(lCodecIndex); ++i) names << wma.CodecFormatName(lCodecIndex, i);
    return names;
}

void cWavomat::ShowAboutBox() { RunAboutBox(); }

qint32 cWavomat::ConvertX() {
    // cancel_ is cleared first, so a Cancel that came before this conversion does not stop it.
    cancel_ = false;
    if (sourceFile_.isEmpty()) {
        RaiseError(1, QStringLiteral("Empty source file"));
        return 1;
    }
    // A run-time failure while opening (a damaged tag, for one) ends the conversion with Error
    // like any other failure of the pipeline; it must not leave the timer's handler.
    qint32 opened = 0;
    // The source is opened again even if OpenFile was already called, so tags are copied again
    // when CopySourceTags is set.
    try {
        opened = OpenFile(sourceFile_);
    } catch (const CallFailure& failure) {
        RaiseError(failure.number, failure.description);
        // A failure thrown while opening is reported with its own number, and the method returns
        // 0, unlike the numbered return codes of a plain failed open.
        return 0;
    }
    if (opened != 0) {
        RaiseError(1, QStringLiteral("Can't open source file"));
        return 2;
    }
    // encoderOpen is true only from a successful encoder Init until the encoder is abandoned or
    // finished. The catch handlers therefore abandon only an encoder that has started a file.
    std::shared_ptr<IEncoder> encoder;
    bool encoderOpen = false;
    try {
        const std::shared_ptr<ISoundStream> decoder = current_;
        auto preparation = std::make_unique<PCMPreparator>();
        switch (convertTo_) {
        case CONVERT_TO_WAV: {
            // WAV settings of zero become 44100 Hz, 16 bits and 2 channels, and these defaults are
            // written back into the fields.
            if (wavSampleRate_ == 0) wavSampleRate_ = 44100;
            if (wavBitsPerSample_ == 0) wavBitsPerSample_ = 16;
            if (wavChannels_ == 0) wavChannels_ = 2;
            Need(encoderWav_).SetFormatX(wavSampleRate_, wavChannels_, wavBitsPerSample_);
            encoder = encoderWav_;
            break;
        }
        case CONVERT_TO_MP3: {
            EncoderMP3& mp3 = Need(encoderMp3_);
            mp3.SetVBR(mp3Vbr_);
            // An MP3 setting of zero leaves the encoder's own value. The VBR flag is passed in
            // every case.
            if (mp3Bitrate_ != 0) mp3.SetBitrate(mp3Bitrate_);
            if (mp3MaxVbr_ != 0) mp3.SetVBRMaxBitrate(mp3MaxVbr_);
            if (mp3VbrQuality_ != 0) mp3.SetVBRQuality(mp3VbrQuality_);
            encoder = encoderMp3_;
            break;
        }
        case CONVERT_TO_WMA:
            if (!Need(encoderWma_).SelectFormat(wmaCodec_, wmaFormat_)) {
                RaiseError(3, QStringLiteral("Can't select WMA format"));
                return 3;
            }
            encoder = encoderWma_;
            break;
        case CONVERT_TO_OGG: {
            EncoderOGG& ogg = Need(encoderOgg_);
            ogg.SetEncoderMode(oggMode_ == eOGG_MODE::Bitrate ? 0 : 1);
            // Host units are converted back: a bitrate of 128 becomes 128000 through a 64-bit
            // product, and a quality of 4 becomes 0.4.
            ogg.SetBitrateNominal(qint32(qint64(oggBitrateNominal_) * 1000));
            ogg.SetQuality(float(oggQuality_ / 10.0));
            encoder = encoderOgg_;
            break;
        }
        case CONVERT_TO_APE: {
            EncoderAPE& ape = Need(encoderApe_);
            // Levels 0 to 4 map to 1000 to 5000, so level 2 gives 3000. Any other level leaves the
            // encoder's current level unchanged.
            if (compressionLevelApe_ >= 0 && compressionLevelApe_ <= 4)
                ape.SetCompressionLevel((compressionLevelApe_ + 1) * 1000);
            // The source's length sizes the file's seek table; a decoder that cannot tell it
            // leaves the room for the largest file.
            qint32 length = -1;
            // If the decoder's Duration throws, the failure is swallowed and the length stays -1.
            try {
                length = decoder->Info().Duration();
            } catch (const CallFailure&) {
            }
            ape.SetSourceLength(length);
            encoder = encoderApe_;
            break;
        }
        default:
            RaiseError(4, QStringLiteral("Doesn't support file format"));
            return 4;
        }
        encoder->SetArtist(tagArtist_);
        encoder->SetAlbum(tagAlbum_);
        encoder->SetTitle(tagTitle_);
        encoder->SetSongYear(tagSongYear_);
        encoder->SetTrackNr(tagTrackNumber_);
        encoder->SetGenre(tagGenre_);
        encoder->SetComment(tagComment_);
        // A target that takes only 16-bit samples gets them from any source.
        const bool only16Bits = convertTo_ == CONVERT_TO_MP3 || convertTo_ == CONVERT_TO_OGG;
        // The preparator gets the decoder to read from and this object. A false result ends with
        // Error 5 before any destination file has been started.
        if (!preparation->InitConversion(decoder.get(), this, only16Bits)) {
            RaiseError(5, QStringLiteral("Can't init conversion"));
            return 5;
        }
        // A file already at the destination is one the host agreed to overwrite: a cancelled
        // conversion must not replace it with the part it had converted.
        const QFileInfo destinationBefore(destination_);
        // isSymLink also catches a link whose target is missing, which exists() reports as absent.
        const bool destinationExisted = destinationBefore.exists() || destinationBefore.isSymLink();
        qint32 cbPCMData = 0;
        if (encoder->Init(destination_, preparation->OutputSamplerate(), preparation->OutputChannels(),
                          preparation->OutputBitsPerSample(), cbPCMData) != kEncoderOk) {
            RaiseError(6, QStringLiteral("Can't init formats conversion"));
            return 6;
        }
        encoderOpen = true;
        // The buffer has at least one byte, so it has storage even when Init reports a block size
        // of 0.
        std::vector<char> buffer(size_t(std::max(cbPCMData, 1)));
        bool cancelled = false;
        qint32 failure = kEncoderOk;
        for (;;) {
            // Events are handled before each block, so host calls and the window keep running
            // during the conversion. cancel_ is checked only after a block has been encoded.
            QCoreApplication::processEvents();
            qint32 got = 0;
            preparation->GetSamples(buffer.data(), cbPCMData, got);
            // At the end of the stream, a last block is encoded only if it holds data, and its
            // result still counts as a failure.
            if (preparation->EndOfStream()) {
                if (got > 0) failure = encoder->Encode(buffer.data(), got);
                break;
            }
            failure = encoder->Encode(buffer.data(), got);
            if (failure != kEncoderOk) break;
            if (cancel_) {
                cancel_ = false;
                cancelled = true;
                break;
            }
            // Progress is the position divided by the duration, in percent, rounded and capped at
            // 100: position 30 of a duration of 120 gives 25. A duration of zero throws failure
            // 11, which the catch handler below reports after abandoning the open encoder.
            const double duration = decoder->Info().Duration();
            if (duration == 0) throw CallFailure{11, QStringLiteral("Division by zero")};
            const double percent = std::nearbyint(decoder->Info().position() / duration * 100.0);
            RaiseProgress(qint32(std::min(percent, 100.0)));
        }
        qint32 mode = 0;
        // Once the loop ends, the decoder is rewound and closed and the preparator is closed,
        // before the encoder's result is checked.
        decoder->SeekTo(0, mode);
        decoder->CloseSource();
        preparation->CloseConverter();
        preparation.reset();
        // A block the encoder refused or could not write leaves no target: the new file goes and
        // the destination stays as it was.
        if (failure != kEncoderOk) {
            // encoderOpen is cleared before Abandon, so a failure thrown by Abandon does not lead
            // the catch handlers to abandon the encoder a second time.
            encoderOpen = false;
            encoder->Abandon();
            if (failure == kEncoderWriteFailed) {
                RaiseError(8, QStringLiteral("Can't write destination file"));
                return 8;
            }
            RaiseError(7, QStringLiteral("Can't encode audio data"));
            return 7;
        }
        encoderOpen = false;
        // A cancelled conversion finishes a new target with the part it converted; over an
        // existing file it places nothing: its work file goes and that file stays whole.
        if (cancelled && destinationExisted) {
            encoder->Abandon();
            encoder.reset();
            QList<Variant> none;
            RaiseEvent(eventid::Stoped, none);
            return 0;
        }
        // DeInit finishes the file when the conversion completed, or when it was cancelled and no
        // file existed at the destination. If DeInit fails, the result is Error 8.
        if (encoder->DeInit() != kEncoderOk) {
            RaiseError(8, QStringLiteral("Can't write destination file"));
            return 8;
        }
        encoder.reset();
        QList<Variant> none;
        // A cancelled conversion ends with Stoped and a complete one with Done.
        RaiseEvent(cancelled ? eventid::Stoped : eventid::Done, none);
        return 0;
    } catch (const CallFailure& failure) {
        if (encoder && encoderOpen) encoder->Abandon();
        RaiseError(failure.number, failure.description);
    } catch (const std::bad_alloc&) {
        if (encoder && encoderOpen) encoder->Abandon();
        RaiseError(7, QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        if (encoder && encoderOpen) encoder->Abandon();
        RaiseError(51, QString::fromLocal8Bit(e.what()));
    }
    // Every path through the catch handlers returns 0.
    return 0;
}

}  // namespace wavomat
