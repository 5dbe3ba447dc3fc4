#pragma once
// A ripping control whose WMA codec and format listing the test scripts: the codec names,
// each codec's formats, and whether listing fails (as when the control is not installed).
// It records how it was used.

#include "platform/ripper/ripper.h"

#include <QStringList>
#include <QVector>

#include <memory>
#include <stdexcept>

namespace testdoubles {

struct RipperScript {
    QStringList codecs;
    QVector<QStringList> formats;  // per codec index
    bool failInit = false;         // InitRipper fails
    bool failCodecList = false;    // WmaCodecList fails
    bool failFormatList = false;   // WmaFormatList fails

    int initCalls = 0;
    int deinitCalls = 0;
    int codecListCalls = 0;
    QVector<int> formatRequests;   // the codec index of every WmaFormatList call

    // Two codecs with a few formats each, named like a real codec table.
    void SetTwoCodecs() {
        codecs = {QStringLiteral("Windows Media Audio V2"), QStringLiteral("Windows Media Audio V1")};
        formats = {{QStringLiteral("128 kbps, 44 kHz, stereo CBR"), QStringLiteral("96 kbps, 44 kHz, stereo CBR"),
                    QStringLiteral("64 kbps, 44 kHz, stereo CBR")},
                   {QStringLiteral("48 kbps, 32 kHz, stereo CBR"), QStringLiteral("32 kbps, 22 kHz, mono CBR")}};
    }
};

// The script every control made by the factory below follows.
inline RipperScript& Ripper() {
    static RipperScript script;
    return script;
}

class ScriptedTrackmill : public ripper::cTrackmill {
public:
    void InitRipper(const QString&) override {
        ++Ripper().initCalls;
        if (Ripper().failInit) throw std::runtime_error("the ripping control is not installed");
        initialised_ = true;
    }
    void DeInitRipper() override {
        ++Ripper().deinitCalls;
        initialised_ = false;
    }
    QStringList DriveList() override { return {}; }
    QStringList WmaCodecList() override {
        ++Ripper().codecListCalls;
        if (Ripper().failCodecList) throw std::runtime_error("no WMA codec can be listed");
        return Ripper().codecs;
    }
    QStringList WmaFormatList(int codec) override {
        Ripper().formatRequests << codec;
        if (Ripper().failFormatList) throw std::runtime_error("no WMA format can be listed");
        if (codec < 0 || codec >= Ripper().formats.size()) return {};
        return Ripper().formats.at(codec);
    }
};

// Every ripping control made from now on follows Ripper(); the script starts empty.
inline void UseScriptedTrackmill() {
    Ripper() = RipperScript();
    ripper::SetTrackmillFactory([] { return std::make_unique<ScriptedTrackmill>(); });
}

}  // namespace testdoubles
