#pragma once
// cWavomat, the converter control: its state, the decoder registry, the conversion pipeline and
// its events. Hosts reach it only by dispatch identifier (wavomat/wavomat.h).

#include "wavomat/decoders/sound_stream.h"
#include "wavomat/pcm_preparator.h"
#include "wavomat/wavomat.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class QWidget;

namespace wavomat {

class EncoderWAV;
class EncoderMP3;
class EncoderWMA;
class EncoderOGG;
class EncoderAPE;

class cWavomat : public QObject, public automation::DispatchObject, public IDSPCallback {
    Q_OBJECT
public:
    cWavomat();
    ~cWavomat() override;

    QWidget* Widget() noexcept override;

    void Init();
    qint32 DeInit();
    qint32 GetAudioInfo(const QString& strFile);
    qint32 OpenFile(const QString& strFile);
    void CloseFile();
    void Convert();
    qint32 ConvertX();
    void Cancel() { cancel_ = true; }
    QStringList WMACodecs();
    QStringList WMACodecFormats(qint32& lCodecIndex);
    void ShowAboutBox();

    // The sample hook of the PCM preparation: leaves the samples as they are.
    void Samples(qint16*, qint32, qint16) override {}

private:
    void DeclareMembers();
    void Timer1_Timer();
    std::shared_ptr<ISoundStream> FindDecoder(const QString& path) const;
    void CopyTags(const QString& path);
    ISoundInfo& CurrentInfo() const;

    void RaiseError(qint32 number, const QString& description);
    void RaiseProgress(qint32 percent);

    // Properties.
    QString sourceFile_, destination_;
    QString tagArtist_, tagAlbum_, tagTitle_, tagSongYear_, tagGenre_, tagComment_, tagTrackNumber_;
    bool copySourceTags_ = false;
    qint16 convertTo_ = 0;
    bool mp3Vbr_ = false;
    qint32 mp3Bitrate_ = 0, mp3MaxVbr_ = 0, mp3VbrQuality_ = 0;
    qint32 compressionLevelApe_ = 0;
    qint32 wmaCodec_ = 0, wmaFormat_ = 0;
    qint32 wavSampleRate_ = 0;
    qint16 wavChannels_ = 0, wavBitsPerSample_ = 0;
    qint32 oggMode_ = 0, oggBitrateNominal_ = 0, oggQuality_ = 0;
    bool cancel_ = false;

    // What Init makes. The pipeline holds its own references while it runs, so that a host's
    // DeInit during a conversion's yield cannot pull them away under it.
    std::shared_ptr<EncoderWAV> encoderWav_;
    std::shared_ptr<EncoderMP3> encoderMp3_;
    std::shared_ptr<EncoderWMA> encoderWma_;
    std::shared_ptr<EncoderOGG> encoderOgg_;
    std::shared_ptr<EncoderAPE> encoderApe_;
    std::vector<std::shared_ptr<ISoundStream>> registry_;
    std::shared_ptr<ISoundStream> current_;

    QTimer Timer1;
    QPointer<QWidget> face_;
};

}  // namespace wavomat
