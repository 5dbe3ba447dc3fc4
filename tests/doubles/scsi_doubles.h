#pragma once
// A scripted CD drive: the disc-image drive of platform/scsi with a script in front of its
// responder. The script gives answers of its own per command (sense sequences such as no
// medium, becoming ready or unit attention, refusals, any bytes), cuts transfers short, and
// records every command block as the drive receives it and every retry sleep (which it skips).
// The drive state (table of contents, tray, lock, mode pages, features) is the responder's
// own and can be set directly. Disc images are written at test time; long ones as sparse files.

#include "platform/cdrom/cdrom.h"
#include "platform/scsi/scsi.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QVector>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace testdoubles {

// One track of a disc image: its start in sectors from the start of the image and its mode.
struct ImageTrack {
    qint64 startSector = 0;
    bool data = false;
};

// Writes `folder`/disc.cue and a sparse `folder`/disc.bin of `totalSectors` raw sectors.
inline QString WriteDiscImage(const QString& folder, const QVector<ImageTrack>& tracks, qint64 totalSectors) {
    QFile bin(folder + QStringLiteral("/disc.bin"));
    if (!bin.open(QIODevice::WriteOnly | QIODevice::Truncate) || !bin.resize(totalSectors * 2352)) return QString();
    bin.close();
    QByteArray cue = "FILE \"disc.bin\" BINARY\r\n";
    for (int i = 0; i < tracks.size(); ++i) {
        const qint64 s = tracks[i].startSector;
        cue += QStringLiteral("  TRACK %1 %2\r\n    INDEX 01 %3:%4:%5\r\n")
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(tracks[i].data ? QStringLiteral("MODE1/2352") : QStringLiteral("AUDIO"))
                   .arg(s / 4500, 2, 10, QLatin1Char('0'))
                   .arg((s / 75) % 60, 2, 10, QLatin1Char('0'))
                   .arg(s % 75, 2, 10, QLatin1Char('0'))
                   .toLatin1();
    }
    const QString cuePath = folder + QStringLiteral("/disc.cue");
    QFile f(cuePath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(cue) != cue.size()) return QString();
    return cuePath;
}

// A CHECK CONDITION answer with its sense.
inline scsi::Reply Sense(quint8 key, quint8 asc, quint8 ascq) { return scsi::Reply{0x02, key, asc, ascq, {}}; }
inline scsi::Reply Good(const QByteArray& data = {}) { return scsi::Reply{0, 0, 0, 0, data}; }

class ScriptedDrive {
public:
    // Makes the image at `cue` the only image drive, with a fresh responder state.
    explicit ScriptedDrive(const QString& cue) : cue_(cue) {
        cdrom::SetImageDrives({cue});
        scsi::ResetImageStates();
        letter_ = cdrom::Drives().isEmpty() ? QChar() : cdrom::Drives().last().letter;
        scsi::SetImageHook([this](const scsi::Command& c, scsi::ImageDriveState& s) { return Handle(c, s); });
        scsi::SetSleepHook([this](int ms) { sleeps.push_back(ms); });
    }
    ~ScriptedDrive() {
        scsi::SetImageHook(nullptr);
        scsi::SetSleepHook(nullptr);
        scsi::ResetImageStates();
        cdrom::SetImageDrives({});
    }
    ScriptedDrive(const ScriptedDrive&) = delete;
    ScriptedDrive& operator=(const ScriptedDrive&) = delete;

    QChar Letter() const { return letter_; }
    QString DrvID() const { return QString(letter_); }
    scsi::ImageDriveState& State() { return scsi::ImageState(cue_); }

    // A table of contents given directly: tracks 1.. at these LBAs (audio unless in dataTracks).
    void SetToc(const QVector<qint32>& starts, qint32 leadOut, const QVector<int>& dataTracks = {}) {
        auto& s = State();
        s.tracks.clear();
        for (int i = 0; i < starts.size(); ++i) {
            s.tracks.push_back(scsi::TocTrack{quint8(i + 1), quint8(dataTracks.contains(i + 1) ? 0x04 : 0x00), starts[i]});
        }
        s.firstTrack = 1;
        s.leadOut = leadOut;
        s.mediumPresent = true;
    }

    // Answers given in order to the next commands with this operation code.
    void Queue(quint8 opcode, const QVector<scsi::Reply>& replies) {
        for (const auto& r : replies) queued_[opcode].push_back(r);
    }
    // Every command with this operation code gets this answer.
    void Always(quint8 opcode, const scsi::Reply& reply) { always_[opcode] = reply; }
    // A function answers this operation code (nothing: the responder answers).
    void Answer(quint8 opcode, std::function<std::optional<scsi::Reply>(const scsi::Command&)> f) { custom_[opcode] = f; }
    // The drive rejects this operation code.
    void Refuse(quint8 opcode) { Always(opcode, Sense(0x05, 0x20, 0x00)); }
    // The drive returns at most `bytes` bytes for this operation code.
    void CutTransfer(quint8 opcode, int bytes) { cut_[opcode] = bytes; }
    void ClearScript() {
        queued_.clear();
        always_.clear();
        custom_.clear();
        cut_.clear();
    }

    // The commands of one operation code in the log.
    int CountOf(quint8 opcode) const {
        int n = 0;
        for (const auto& c : log) n += quint8(c.cdb[0]) == opcode;
        return n;
    }

    QVector<scsi::Command> log;
    QVector<int> sleeps;

private:
    std::optional<scsi::Reply> Handle(const scsi::Command& c, scsi::ImageDriveState& s) {
        log.push_back(c);
        const quint8 op = quint8(c.cdb[0]);
        std::optional<scsi::Reply> reply;
        if (auto q = queued_.find(op); q != queued_.end() && !q->second.empty()) {
            reply = q->second.front();
            q->second.pop_front();
        } else if (auto a = always_.find(op); a != always_.end()) {
            reply = a.value();
        } else if (auto f = custom_.find(op); f != custom_.end()) {
            reply = f.value()(c);
        }
        if (!reply) reply = scsi::Respond(c, s);
        if (auto cut = cut_.find(op); cut != cut_.end()) reply->data.truncate(cut.value());
        return reply;
    }

    QString cue_;
    QChar letter_;
    std::map<quint8, std::deque<scsi::Reply>> queued_;
    QMap<quint8, scsi::Reply> always_;
    QMap<quint8, std::function<std::optional<scsi::Reply>(const scsi::Command&)>> custom_;
    QMap<quint8, int> cut_;
};

}  // namespace testdoubles
