#pragma once
// The PCM preparation of one conversion: turns what a decoder delivers (PCM of any depth, a
// compressed WAVE format, …) into linear PCM of 8 or 16 bits with the source's rate and
// channels, half a second of output at a time, and hands it out in blocks of any size.

#include "wavomat/decoders/sound_stream.h"

#include "platform/acm/acm.h"

#include <vector>

namespace wavomat {

// Receives every converted block of 16-bit samples (never 8-bit ones) before it is handed out;
// it may change the samples in place.
class IDSPCallback {
public:
    virtual ~IDSPCallback() = default;
    virtual void Samples(qint16* intSamples, qint32 datalength, qint16 channels) {}
};

class PCMPreparator {
public:
    PCMPreparator() = default;
    ~PCMPreparator();
    PCMPreparator(const PCMPreparator&) = delete;
    PCMPreparator& operator=(const PCMPreparator&) = delete;

    // True once the decoder has reported its end and every converted byte has been handed out.
    bool EndOfStream() const;
    qint32 OutputSamplerate() const { return qint32(output_.samplesPerSec); }
    qint16 OutputChannels() const { return qint16(output_.channels); }
    qint16 OutputBitsPerSample() const { return qint16(output_.bitsPerSample); }

    // Up to `bytes` bytes of output into `buffer`; fewer only at the end of the source. False
    // before a successful InitConversion.
    bool GetSamples(void* buffer, qint32 bytes, qint32& bytesReturned);
    // Opens the conversion stream again from the start (nothing in the pipeline calls it).
    bool ResetACM();
    bool CloseConverter();
    bool InitConversion(ISoundStream* decoder, IDSPCallback* hook, bool force16Bit);

private:
    bool OpenStream();
    bool SizeBuffers();
    bool FillOutputBuffer();  // false: the source has ended and nothing more comes
    void ConvertBlock(qint32 sourceLength, qint32 bytesRead);
    void CallDSP();

    QByteArray sourceFormat_;
    acm::WaveFormat source_;
    acm::WaveFormat output_;
    acm::Stream* stream_ = nullptr;
    std::vector<quint8> sourceBuffer_;
    std::vector<qint16> outputBuffer_;
    qint32 sourceBlock_ = 0;
    qint32 outputBlock_ = 0;
    qint32 readOffset_ = 0;
    qint32 available_ = 0;
    bool sourceEnded_ = false;
    bool firstConversion_ = true;
    qint32 leftover_ = 0;
    ISoundStream* decoder_ = nullptr;
    IDSPCallback* hook_ = nullptr;
};

}  // namespace wavomat
