#include "discora/cddb.h"

#include "discora/toc.h"
#include "platform/net/net.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringDecoder>

#include <array>
#include <cctype>
#include <cmath>
#include <limits>

namespace discora {

using automation::Variant;

namespace {

const QByteArray kLineEnd("\r\n");
const QByteArray kTerminatingLine("\r\n.\r\n");

// Trimming removes blanks (code 32) only.
QString TrimBlanks(const QString& s) {
    qsizetype first = 0, last = s.size();
    while (first < last && s[first] == QLatin1Char(' ')) ++first;
    while (last > first && s[last - 1] == QLatin1Char(' ')) --last;
    return s.mid(first, last - first);
}

// The first three characters read as a number (a status line's code).
bool StartsWithNumber(const QString& line) {
    bool ok = false;
    TrimBlanks(line.left(3)).toDouble(&ok);
    return ok;
}

// A text of ASCII digits only, as a number up to `limit`; -1 otherwise.
qint64 DigitsValue(const QString& text, qint64 limit) {
    if (text.isEmpty() || text.size() > 9) return -1;
    qint64 n = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
        n = n * 10 + (c.unicode() - '0');
    }
    return n <= limit ? n : -1;
}

bool IsCategory(const QByteArray& word) {
    if (word.isEmpty()) return false;
    for (char c : word) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

bool IsDiscId(const QByteArray& word) {
    if (word.size() != 8) return false;
    for (char c : word) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Line `index` (from 0) of a text whose lines end with CR LF, without its CR LF.
QByteArray LineOf(const QByteArray& text, int index) {
    qsizetype start = 0;
    for (int i = 0; i < index; ++i) {
        const qsizetype end = text.indexOf(kLineEnd, start);
        if (end < 0) return {};
        start = end + 2;
    }
    const qsizetype end = text.indexOf(kLineEnd, start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

// The characters of Windows-1252 at 80h to 9Fh (the rest is ISO-8859-1); the five unassigned
// codes stay the control characters of the same number.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// --- Text -------------------------------------------------------------------------------------

QString DecodeServerText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    text.clear();
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(kWindows1252High[b - 0x80]) : QChar(b));
    }
    return text;
}

QByteArray HelloField(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F) out.append('_');
        else if (u > 0x7F) out.append('?');
        else out.append(char(u));
    }
    return out;
}

DiscEntry ParseDiscEntry(const QString& reply, int trackCount) {
    DiscEntry entry;
    trackCount = qMax(trackCount, 0);
    for (int i = 0; i <= trackCount; ++i) entry.titles.append(QString());
    QString discTitle;
    for (const QString& line : reply.split(QStringLiteral("\r\n"))) {
        if (StartsWithNumber(line) || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('.'))) continue;
        if (TrimBlanks(line).isEmpty()) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        const QString key = TrimBlanks(line.left(equals)).toUpper();
        // The value starts right after where the "=" follows the trimmed key.
        const QString value = TrimBlanks(line.mid(key.size() + 1));
        if (key == QLatin1String("DTITLE")) {
            discTitle += value;
        } else if (key.startsWith(QLatin1String("TTITLE"))) {
            const qint64 n = DigitsValue(key.mid(6), trackCount);
            if (n >= 0) entry.titles[n] += value;
        }
    }
    const qsizetype slash = discTitle.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        entry.artist = entry.album = TrimBlanks(discTitle);
    } else {
        entry.artist = TrimBlanks(discTitle.left(slash));
        entry.album = TrimBlanks(discTitle.mid(slash + 1));
    }
    return entry;
}

// --- The client -------------------------------------------------------------------------------

clsDiscora::clsDiscora(QObject* parent) : QObject(parent) {
    sck = std::make_unique<CSocket>();
    tmr = std::make_unique<cTimer>();
    connect(sck.get(), &CSocket::OnConnect, this, &clsDiscora::sck_OnConnect);
    connect(sck.get(), &CSocket::OnDataArrival, this, &clsDiscora::sck_OnDataArrival);
    connect(sck.get(), &CSocket::OnClose, this, &clsDiscora::sck_OnClose);
    connect(tmr.get(), &cTimer::Timer, this, &clsDiscora::tmr_Timer);
}

clsDiscora::~clsDiscora() {
    // The socket and timer end before the members their handlers use.
    tmr.reset();
    sck.reset();
}

bool clsDiscora::IsConnectedToInternet() {
    quint32 flags = 0;
    QString connectionName;
    return net::ConnectedState(&flags, &connectionName);
}

QString clsDiscora::CDDBID() { return GetCDDBDiscID(driveId_); }

qint32 clsDiscora::TimeOut() const { return qint32(std::lround(timeOutMs_ / 1000.0)); }

void clsDiscora::SetTimeOut(qint32 Seconds) {
    const qint64 ms = qint64(Seconds) * 1000;
    if (ms > std::numeric_limits<qint32>::max() || ms < std::numeric_limits<qint32>::min())
        RaiseDiscoraError(ErrOverflow, QStringLiteral("clsDiscora.TimeOut"));
    timeOutMs_ = qint32(ms);
}

void clsDiscora::CloseSocet() {
    try {
        sck->CloseSocket();
    } catch (...) {
    }
}

bool clsDiscora::Query() {
    // One conversation at a time: the client has one state, one buffer and one done flag.
    if (running_) return false;
    running_ = true;
    QPointer<clsDiscora> self(this);
    done_ = false;
    pending_.clear();
    readBuffer_.clear();
    received_ = 0;
    skippingMatches_ = false;

    int trackCount = 0;
    try {
        trackCount = ReadTrackList(driveId_).TrackCount;
    } catch (const DiscoraError&) {
        trackCount = 0;
    }
    if (trackCount == 0) {
        running_ = false;
        return false;
    }

    try {
        tmr->SetInterval(timeOutMs_);
        tmr->SetEnabled(true);
    } catch (...) {
    }
    try {
        // The Integer holds the port's 16 bits: ports above 32767 arrive negative.
        sck->Connect(CDDB_SERVER, Variant::FromLong(MSocketSupport::IntegerToUnsigned(CDDB_PORT)));
    } catch (...) {
        // A connect that cannot start leaves the socket closed or failed: the wait ends at once.
    }

    // The wait: sleeps until an event comes, serving every event of the thread meanwhile.
    for (;;) {
        const qint32 socketState = sck->State();
        if (socketState == SocketClosed || socketState == SocketError) done_ = true;
        if (done_) break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!self) return false;
    }
    tmr->SetEnabled(false);
    running_ = false;

    if (readBuffer_.startsWith("210") && readBuffer_.endsWith(kTerminatingLine)) {
        try {
            int count = 0;
            try {
                count = ReadTrackList(driveId_).TrackCount;
            } catch (const DiscoraError&) {
                count = 0;
            }
            const QString reply = DecodeServerText(readBuffer_);
            const DiscEntry entry = ParseDiscEntry(reply, count);
            allData_ = reply;
            artist_ = entry.artist;
            album_ = entry.album;
            titles_ = entry.titles;
        } catch (...) {
        }
        return true;
    }
    return false;
}

// --- Conversation -----------------------------------------------------------------------------

void clsDiscora::RestartTimeOut() {
    tmr->SetEnabled(false);
    tmr->SetInterval(timeOutMs_);
    tmr->SetEnabled(true);
}

void clsDiscora::RaiseStatus() {
    qint32 state = state_;
    emit Status(state);
}

bool clsDiscora::SendCommand(const QByteArray& line) {
    try {
        sck->SendData(Variant::FromBytes(line + kLineEnd));
        return true;
    } catch (...) {
        return false;
    }
}

QByteArray clsDiscora::HelloCommand() const {
    return "cddb hello " + HelloField(CDDB_USER) + ' ' + HelloField(CDDB_HOST) + ' ' + HelloField(CDDB_CLIENT) + ' ' +
           HelloField(CDDB_VERSION);
}

QByteArray clsDiscora::QueryCommand() const {
    const QByteArray discId = GetCDDBDiscID(driveId_).toLatin1();
    const int trackCount = ReadTrackList(driveId_).TrackCount;
    std::array<quint8, TocBufferSize> toc{};
    MMCReadTOC(driveId_, 0, true, 0, toc.data(), TocRequestLength);
    const int last = toc[3];
    // The lead-out descriptor must lie inside the buffer (index 99 at most).
    if (last > 99) RaiseDiscoraError(ErrSubscriptRange, QStringLiteral("clsDiscora.Query"));
    auto frames = [&](int descriptor) {
        const quint8* d = toc.data() + 4 + 8 * descriptor;
        return (qint64(d[5]) * 60 + d[6]) * 75 + d[7];
    };
    QByteArray command = "cddb query " + discId + ' ' + QByteArray::number(trackCount);
    for (int i = 1; i <= last; ++i) command += ' ' + QByteArray::number(frames(i - 1));
    command += ' ' + QByteArray::number(std::lround(frames(last) / 75.0));
    return command;
}

void clsDiscora::GiveUp(bool atOnce) {
    state_ = 4;
    pending_.clear();
    readBuffer_.clear();
    CloseSocet();
    // A peer that floods the client is not waited for: the second close ends the connection.
    if (atOnce) CloseSocet();
}

void clsDiscora::sck_OnConnect() { state_ = 0; }

void clsDiscora::sck_OnDataArrival(qint32) {
    Variant data;
    try {
        sck->GetData(data);
    } catch (...) {
        return;
    }
    const QByteArray chunk = data.MemoryBytes();
    // Once the client closes, what still comes is dropped and no longer holds the time-out off.
    if (state_ == 4 || chunk.isEmpty()) return;
    try {
        RestartTimeOut();
    } catch (...) {
    }
    received_ += chunk.size();
    if (received_ > kReplyLimit) {
        GiveUp(true);
        return;
    }
    if (state_ == 3) {
        CollectReadReply(chunk);
        return;
    }
    pending_.append(chunk);
    ActOnReply();
}

void clsDiscora::ActOnReply() {
    const qsizetype statusEnd = pending_.indexOf(kLineEnd);
    if (statusEnd < 0) return;  // the status line is not complete yet
    const QByteArray statusLine = pending_.left(statusEnd);
    const QByteArray code = statusLine.left(3);
    if (state_ == 2 && code == "211" && pending_.indexOf(kLineEnd, statusEnd + 2) < 0) return;  // first match to come
    const QByteArray reply = pending_;
    pending_.clear();

    QPointer<clsDiscora> self(this);
    RaiseStatus();
    if (!self || state_ == 4) return;
    const bool positive = code == "200" || code == "201";
    switch (state_) {
    case 0:
        if (!positive || !SendCommand(HelloCommand())) {
            GiveUp(false);
            return;
        }
        state_ = 1;
        break;
    case 1: {
        QByteArray command;
        try {
            command = QueryCommand();
        } catch (...) {
            command.clear();
        }
        if (!positive || command.isEmpty() || !SendCommand(command)) {
            GiveUp(false);
            return;
        }
        state_ = 2;
        break;
    }
    case 2: {
        QList<QByteArray> words;
        if (code == "200") {
            words = statusLine.split(' ').mid(1);
        } else if (code == "211") {
            words = LineOf(reply, 1).split(' ');
            // The rest of the match list, up to its terminating line, is no part of the entry.
            // All but the last byte of a terminating line may have come already: the reply's
            // last four bytes are kept so that a terminating line cut anywhere is found.
            skippingMatches_ = !reply.endsWith(kTerminatingLine);
            if (skippingMatches_) pending_ = reply.right(kTerminatingLine.size() - 1);
        } else {
            GiveUp(false);
            return;
        }
        // Only a plain category and an 8-digit disc ID go into the read command.
        if (words.size() < 2 || !IsCategory(words[0]) || !IsDiscId(words[1]) ||
            !SendCommand("cddb read " + words[0] + ' ' + words[1])) {
            GiveUp(false);
            return;
        }
        state_ = 3;
        break;
    }
    default:
        break;
    }
}

void clsDiscora::CollectReadReply(const QByteArray& chunk) {
    QPointer<clsDiscora> self(this);
    RaiseStatus();
    if (!self || state_ != 3) return;
    QByteArray text = chunk;
    if (skippingMatches_) {
        // Skip the rest of the "211" list, up to and including its "." line.
        pending_.append(text);
        const qsizetype at = pending_.indexOf(kTerminatingLine);
        if (at < 0) return;
        text = pending_.mid(at + kTerminatingLine.size());
        pending_.clear();
        skippingMatches_ = false;
        if (text.isEmpty()) return;
    }
    readBuffer_.append(text);
    const qsizetype statusEnd = readBuffer_.indexOf(kLineEnd);
    if (statusEnd < 0) return;
    // A read reply that is not an entry ends the conversation at once.
    if (!readBuffer_.startsWith("210")) {
        GiveUp(false);
        return;
    }
    if (readBuffer_.endsWith(kTerminatingLine)) {
        CloseSocet();
        state_ = 4;
    }
}

void clsDiscora::sck_OnClose() {
    QPointer<clsDiscora> self(this);
    RaiseStatus();
    if (!self) return;
    done_ = true;
    try {
        tmr->SetEnabled(false);
    } catch (...) {
    }
}

void clsDiscora::tmr_Timer() { CloseSocet(); }

}  // namespace discora
