// A stand-in for the converter control, built as a control library of its own (file name
// libWavomat.so in a folder of its own) so that a host creates it by the converter's ProgID.
//
// It records every call and property value it is given, in order, and converts a WAV source
// to MP3 with the lame program (as the tests' fixtures are made). The conversion runs from
// timers after Convert has returned, raising Progress 50, Progress 100 and Done, so that a host
// really has to yield while it waits. A source whose file name begins with "fail" gets half a
// target and an Error event instead.
//
// Extra members of the double (outside the real control's interface):
//   property get kLog        the recorded calls as a string array ("Init", "Tag_Album=...")

#include "platform/automation/automation.h"
#include "tests/doubles/wavomat_double.h"
#include "wavomat/wavomat.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <cstring>

namespace {

using automation::CallKind;
using automation::DispId;
using automation::Variant;
namespace d = wavomat::dispid;
namespace e = wavomat::eventid;

class WavomatDouble : public automation::DispatchObject {
public:
    WavomatDouble() {
        const std::pair<DispId, const char*> texts[] = {
            {d::Tag_Album, "Tag_Album"},     {d::Tag_Artist, "Tag_Artist"}, {d::Tag_Comment, "Tag_Comment"},
            {d::Tag_Genre, "Tag_Genre"},     {d::Tag_SongYear, "Tag_SongYear"}, {d::Tag_Title, "Tag_Title"},
            {d::Tag_TrackNumber, "Tag_TrackNumber"}, {d::SourceFile, "SourceFile"}, {d::Destination, "Destination"}};
        for (const auto& [id, name] : texts) {
            const QString n = QLatin1String(name);
            AddMember(id, CallKind::PropertyPut, 1, 1, [this, id = id, n](QList<Variant>& a) {
                const QString v = ArgString(a, 0);
                log_ << n + QLatin1Char('=') + v;
                if (id == d::SourceFile) source_ = v;
                if (id == d::Destination) destination_ = v;
                return Variant();
            });
        }
        const std::pair<DispId, const char*> numbers[] = {{d::ConvertTo, "ConvertTo"},
                                                          {d::MP3_Bitrate, "MP3_Bitrate"},
                                                          {d::MP3_MaxVBR, "MP3_MaxVBR"},
                                                          {d::MP3_VBRQuality, "MP3_VBRQuality"}};
        for (const auto& [id, name] : numbers) {
            const QString n = QLatin1String(name);
            AddMember(id, CallKind::PropertyPut, 1, 1, [this, n](QList<Variant>& a) {
                log_ << n + QLatin1Char('=') + QString::number(ArgLong(a, 0));
                return Variant();
            });
        }
        AddMember(d::MP3_VBR, CallKind::PropertyPut, 1, 1, [this](QList<Variant>& a) {
            log_ << QStringLiteral("MP3_VBR=") + (ArgBoolean(a, 0) ? QStringLiteral("True") : QStringLiteral("False"));
            return Variant();
        });
        AddMember(d::Init, CallKind::Method, 0, 0, [this](QList<Variant>&) {
            log_ << QStringLiteral("Init");
            return Variant();
        });
        AddMember(d::DeInit, CallKind::Method, 0, 0, [this](QList<Variant>&) {
            log_ << QStringLiteral("DeInit");
            // A conversion still pending is dropped with the source.
            delete context_;
            context_ = new QObject;
            return Variant();
        });
        AddMember(d::Convert, CallKind::Method, 0, 0, [this](QList<Variant>&) {
            log_ << QStringLiteral("Convert");
            Start();
            return Variant();
        });
        AddMember(wavomatdouble::kLog, CallKind::PropertyGet, 0, 0,
                  [this](QList<Variant>&) { return Variant::FromStrings(log_); });
    }
    ~WavomatDouble() override { delete context_; }

private:
    void Start() {
        const QString source = source_, destination = destination_;
        const bool fail = QFileInfo(source).fileName().startsWith(QLatin1String("fail"));
        QTimer::singleShot(5, context_, [this, source, destination, fail] {
            const int r = QProcess::execute(QStringLiteral("lame"),
                                            {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("64"),
                                             source, destination});
            QList<Variant> progress{Variant::FromLong(50)};
            RaiseEvent(e::Progress, progress);
            QTimer::singleShot(5, context_, [this, destination, fail, r] {
                if (fail || r != 0) {
                    // Half a file stays behind, as a conversion cut off midway leaves it.
                    QFile f(destination);
                    if (f.open(QIODevice::ReadWrite)) f.resize(f.size() / 2);
                    QList<Variant> error{Variant::FromLong(4711), Variant::FromString(QStringLiteral("Encoder failed"))};
                    RaiseEvent(e::Error, error);
                    return;
                }
                QList<Variant> progress{Variant::FromLong(100)};
                RaiseEvent(e::Progress, progress);
                QList<Variant> none;
                RaiseEvent(e::Done, none);
            });
        });
    }

    QStringList log_;
    QString source_, destination_;
    QObject* context_ = new QObject;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) automation::DispatchObject* AutomationCreateObject(
    const char* progId) noexcept {
    try {
        if (progId && std::strcmp(progId, wavomat::kProgId) == 0) return new WavomatDouble;
    } catch (...) {
    }
    return nullptr;
}
