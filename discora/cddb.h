#pragma once
// `clsDiscora`: the CDDB client of the control. It looks the disc in a drive up on a CDDB
// server: connects with a `CSocket`, holds the conversation ("cddb hello", "cddb query",
// "cddb read") guarded by a `cTimer` time-out, collects the server's xmcd disc entry and parses
// the disc title and the track titles out of it.
//
// `Query` blocks its caller while it keeps the event loop running (the socket's and the
// timer's events, and everything else of the thread, are served meanwhile); it sleeps until an
// event comes instead of spinning.
//
// A reply is acted on once its status line is complete (CR LF), and a "211" reply once its
// first match line is; other lines of a reply in states 0 to 2 are dropped. Only a "210" read
// reply that ends with its terminating line is parsed. Everything received in one lookup is
// capped at `kReplyLimit` bytes. Commands go out as ASCII; the collected reply is decoded as
// UTF-8 where valid, else as Windows-1252.

#include "discora/socket.h"
#include "discora/timer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace discora {

// The most bytes one lookup collects from the server; more closes the connection and fails.
inline constexpr qsizetype kReplyLimit = 1024 * 1024;

// The xmcd disc entry as the client reads it.
struct DiscEntry {
    QString artist;
    QString album;
    // Indexes 0 to the track count; index n - 1 holds track n.
    QStringList titles;
};

// Parses a read reply (status line, entry lines, terminating line, separated by CR LF) for a
// disc of `trackCount` tracks.
DiscEntry ParseDiscEntry(const QString& reply, int trackCount);

// The server's bytes as text: UTF-8 when they are valid UTF-8, else Windows-1252.
QString DecodeServerText(const QByteArray& bytes);

// A hello field as it may go on the wire: blanks, line breaks and other control characters
// become "_" (they would split the field or end the command), characters beyond ASCII "?".
QByteArray HelloField(const QString& text);

class clsDiscora : public QObject {
    Q_OBJECT
public:
    explicit clsDiscora(QObject* parent = nullptr);
    ~clsDiscora() override;

    // Settings the control fills before each lookup.
    QString CDDB_SERVER;
    qint16 CDDB_PORT = 0;
    QString CDDB_USER;
    QString CDDB_HOST;
    QString CDDB_CLIENT;
    QString CDDB_VERSION;

    // True when the system reports a connection to the internet.
    bool IsConnectedToInternet();
    // The disc ID of the drive's disc, "00000000" when no table of contents can be read.
    QString CDDBID();

    QString DriveID() const { return driveId_; }
    void SetDriveID(const QString& aval) { driveId_ = aval; }

    // Seconds. Writing raises the overflow error when the milliseconds do not fit in 32 bits.
    qint32 TimeOut() const;
    void SetTimeOut(qint32 Seconds);

    // One complete lookup; True when a complete "210" disc entry was received and parsed.
    bool Query();
    // True while a Query runs.
    bool Running() const { return running_; }
    // Closes the connection to the server; errors are ignored.
    void CloseSocet();

    // Results of the last successful lookup.
    QString AllData() const { return allData_; }
    QString Artist() const { return artist_; }
    QString Album() const { return album_; }
    qint16 Tracks() const { return qint16(titles_.isEmpty() ? 0 : titles_.size() - 1); }
    QString Track(qint16 n) const { return n >= 1 && n < titles_.size() ? titles_[n - 1] : QString(); }

signals:
    // The conversation state when a reply is acted on, a chunk of the read reply arrives or
    // the server closes.
    void Status(qint32& state);

private:
    void sck_OnConnect();
    void sck_OnDataArrival(qint32 bytesTotal);
    void sck_OnClose();
    void tmr_Timer();

    void RestartTimeOut();
    void RaiseStatus();
    // Sends one command line (CR LF added); false when it could not be sent.
    bool SendCommand(const QByteArray& line);
    QByteArray HelloCommand() const;
    QByteArray QueryCommand() const;
    // Ends the conversation: closes the connection, gracefully or at once.
    void GiveUp(bool atOnce);
    // Acts on the text collected in states 0 to 2 once it holds a whole reply.
    void ActOnReply();
    // The text of the read reply in state 3.
    void CollectReadReply(const QByteArray& chunk);

    std::unique_ptr<CSocket> sck;
    std::unique_ptr<cTimer> tmr;
    qint32 timeOutMs_ = 8000;
    QString driveId_;
    qint32 state_ = 0;
    bool done_ = false;
    bool running_ = false;
    // The reply being collected in states 0 to 2, and the read reply of state 3.
    QByteArray pending_;
    QByteArray readBuffer_;
    // Bytes received in this lookup (for the cap).
    qsizetype received_ = 0;
    // After a "211" reply acted on before its list ended: the rest of the list is skipped.
    bool skippingMatches_ = false;

    QString allData_;
    QString artist_;
    QString album_;
    QStringList titles_;
};

}  // namespace discora
