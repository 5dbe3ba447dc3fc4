// A converter control served under the converter's ProgID from a library of the same file name
// in a folder of its own, for the conversions that need a WMA codec the machine may not have.
// It takes the members the conversion window calls, appends every call to the file named by
// WAVOMAT_DOUBLE_LOG ("Name=value" lines), and converts from its own timer: a source whose name
// holds "fail" gives the Error event after writing part of a target that did not exist (an
// existing target is left alone); Cancel before the timer fires gives Stoped; any other gives Progress 50, a target and Done. The target
// is a copy of WAVOMAT_DOUBLE_MP3 for an ".mp3" target and a copy of the source otherwise.

#include "platform/automation/automation.h"
#include "wavomat/wavomat.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstring>

namespace {

using automation::CallKind;
using automation::DispId;
using automation::Variant;

void Log(const QString& line) {
    QFile f(QString::fromLocal8Bit(qgetenv("WAVOMAT_DOUBLE_LOG")));
    if (f.fileName().isEmpty() || !f.open(QIODevice::Append)) return;
    f.write(line.toUtf8() + '\n');
}

class WavomatDouble : public automation::DispatchObject {
public:
    WavomatDouble() {
        namespace d = wavomat::dispid;
        const struct {
            DispId id;
            const char* name;
        } properties[] = {
            {d::SourceFile, "SourceFile"},     {d::Destination, "Destination"},   {d::Tag_Title, "Tag_Title"},
            {d::Tag_Album, "Tag_Album"},       {d::Tag_Artist, "Tag_Artist"},     {d::Tag_SongYear, "Tag_SongYear"},
            {d::Tag_Genre, "Tag_Genre"},       {d::Tag_Comment, "Tag_Comment"},   {d::Tag_TrackNumber, "Tag_TrackNumber"},
            {d::ConvertTo, "ConvertTo"},       {d::MP3_VBR, "MP3_VBR"},           {d::MP3_Bitrate, "MP3_Bitrate"},
            {d::MP3_MaxVBR, "MP3_MaxVBR"},     {d::MP3_VBRQuality, "MP3_VBRQuality"}, {d::WMA_Codec, "WMA_Codec"},
            {d::WMA_Format, "WMA_Format"},     {d::WAV_SampleRate, "WAV_SampleRate"},
            {d::WAV_BitsPerSample, "WAV_BitsPerSample"}, {d::WAV_Cahnnels, "WAV_Cahnnels"},
        };
        for (const auto& p : properties) {
            const QString name = QLatin1String(p.name);
            const DispId id = p.id;
            AddMember(id, CallKind::PropertyPut, 1, 1, [this, name, id](QList<Variant>& a) {
                const QString value = a[0].ToString();
                Log(name + QLatin1Char('=') + value);
                if (id == wavomat::dispid::SourceFile) source_ = value;
                if (id == wavomat::dispid::Destination) destination_ = value;
                return Variant();
            });
        }
        const struct {
            DispId id;
            const char* name;
        } methods[] = {{d::Init, "Init"}, {d::DeInit, "DeInit"}};
        for (const auto& m : methods) {
            const QString name = QLatin1String(m.name);
            AddMember(m.id, CallKind::Method, 0, 1, [name](QList<Variant>&) {
                Log(name);
                return Variant();
            });
        }
        AddMember(d::Cancel, CallKind::Method, 0, 0, [this](QList<Variant>&) {
            Log(QStringLiteral("Cancel"));
            cancel_ = true;
            return Variant();
        });
        AddMember(d::Convert, CallKind::Method, 0, 0, [this](QList<Variant>&) {
            Log(QStringLiteral("Convert"));
            cancel_ = false;
            QTimer::singleShot(1, [this] { Run(); });
            return Variant();
        });
    }

private:
    void Run() {
        if (cancel_) {
            QList<Variant> none;
            RaiseEvent(wavomat::eventid::Stoped, none);
            return;
        }
        if (QFileInfo(source_).fileName().contains(QLatin1String("fail"))) {
            if (!QFileInfo::exists(destination_)) {
                QFile partial(destination_);
                if (partial.open(QIODevice::WriteOnly)) partial.write("partial");
            }
            QList<Variant> args{Variant::FromLong(7), Variant::FromString(QStringLiteral("Can't open source file"))};
            RaiseEvent(wavomat::eventid::Error, args);
            return;
        }
        QList<Variant> progress{Variant::FromLong(50)};
        RaiseEvent(wavomat::eventid::Progress, progress);
        QFile::remove(destination_);
        const QString from = destination_.endsWith(QLatin1String(".mp3"))
                                 ? QString::fromLocal8Bit(qgetenv("WAVOMAT_DOUBLE_MP3"))
                                 : source_;
        QFile::copy(from, destination_);
        QList<Variant> none;
        RaiseEvent(wavomat::eventid::Done, none);
    }

    QString source_, destination_;
    bool cancel_ = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) automation::DispatchObject* AutomationCreateObject(
    const char* progId) noexcept {
    if (progId && std::strcmp(progId, wavomat::kProgId) == 0) return new WavomatDouble;
    return nullptr;
}
