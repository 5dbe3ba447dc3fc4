/*
 * Implements the control's dispatch surface. The constructor registers each member's dispatch
 * identifier with a lambda that converts the arguments and the result, and the write-only
 * properties go straight into the current client. Init replaces the client and wires its Status
 * signal to the State event. Query only arms the one-shot Timer1, so the lookup itself runs later
 * from the event loop in RunQuery. RunQuery takes its own reference to the client, fills in
 * defaults, blocks in the client's Query, then raises Done and the result events or Error,
 * checking after each event that the control still exists.
 */
#include "discora/control.h"

#include "discora/toc.h"

#include <QWidget>

#include <utility>

namespace discora {

using automation::CallKind;
using automation::Variant;

namespace {

// The client's defaults when the host set no server: a live public CDDB server.
struct ServerDefaults {
    const char* server;
    qint16 port;
    const char* user;
    const char* host;
    const char* client;
    const char* version;
};
// Applied only when the client's server is empty at the start of a lookup, and then all six
// settings are replaced together, so a port or user set without a server is overwritten.
constexpr ServerDefaults kDefaultServer{"gnudb.gnudb.org", 8880, "clsCDDB", "discora.localhost", "clsCDDB", "v0.5"};

// The State texts of the client's conversation states 0 to 4.
const char* const kStateTexts[] = {"Handshake", "Querying...", "Parsing", "Recieving...", "Closing"};

}  // namespace

// Makes the control's face (face.cpp).
QWidget* MakeFace();

// A 10 ms single-shot delay lets the lookup start from the event loop after the host's Query call
// has returned.
cDiscora::cDiscora() {
    Timer1.setSingleShot(true);
    Timer1.setInterval(10);
    connect(&Timer1, &QTimer::timeout, this, &cDiscora::Timer1_Timer);
    DeclareMembers();
}

cDiscora::~cDiscora() {
    Timer1.stop();
    // The face is deleted here only if it still exists; a face already destroyed leaves the
    // QPointer null and the delete does nothing.
    delete face_.data();
}

QWidget* cDiscora::Widget() noexcept {
    try {
        // The face is made on first request; if making it throws, face_ stays null, null is
        // returned and the next call tries again.
        if (!face_) face_ = MakeFace();
    } catch (...) {
    }
    return face_.data();
}

void cDiscora::DeclareMembers() {
    AddMember(dispid::IsConnected, CallKind::Method, 0, 0, [this](QList<Variant>&) { return Variant::FromBoolean(IsConnected()); });
    AddMember(dispid::Init, CallKind::Method, 0, 0, [this](QList<Variant>&) { return Variant::FromLong(Init()); });
    AddMember(dispid::DeInit, CallKind::Method, 0, 0, [this](QList<Variant>&) { return DeInit(); });
    AddMember(dispid::Cancel, CallKind::Method, 0, 0, [this](QList<Variant>&) { return Variant::FromLong(Cancel()); });
    AddMember(dispid::Query, CallKind::Method, 0, 0, [this](QList<Variant>&) { return Variant::FromBoolean(Query()); });
    AddMember(dispid::SetDrive, CallKind::Method, 1, 1, [this](QList<Variant>& args) {
        return Variant::FromBoolean(SetDrive(ArgString(args, 0)));
    });

    // Write-only properties, each stored in the client.
    AddMember(dispid::TimeOut, CallKind::PropertyPut, 1, 1, [this](QList<Variant>& args) {
        const qint32 seconds = ArgLong(args, 0);
        // SetTimeOut throws the overflow error when the value is too large; PutClientSetting
        // swallows it, so the old time-out stays.
        PutClientSetting([seconds](clsDiscora& c) { c.SetTimeOut(seconds); });
        return Variant();
    });
    AddMember(dispid::DataBasePort, CallKind::PropertyPut, 1, 1, [this](QList<Variant>& args) {
        const qint16 port = ArgInteger(args, 0);
        PutClientSetting([port](clsDiscora& c) { c.CDDB_PORT = port; });
        return Variant();
    });
    // One loop registers the five string properties; each lambda captures its own member pointer
    // by value, so every identifier writes only its own field.
    const std::pair<automation::DispId, QString clsDiscora::*> texts[] = {
        {dispid::DataBaseServer, &clsDiscora::CDDB_SERVER}, {dispid::DataBaseUser, &clsDiscora::CDDB_USER},
        {dispid::DataBaseHost, &clsDiscora::CDDB_HOST},     {dispid::DataBaseClient, &clsDiscora::CDDB_CLIENT},
        {dispid::DataBaseVersion, &clsDiscora::CDDB_VERSION}};
    for (const auto& text : texts) {
        QString clsDiscora::*setting = text.second;
        AddMember(text.first, CallKind::PropertyPut, 1, 1, [this, setting](QList<Variant>& args) {
            const QString value = ArgString(args, 0);
            // The reference capture is used only while PutClientSetting runs, within this lambda's
            // own call.
            PutClientSetting([&](clsDiscora& c) { c.*setting = value; });
            return Variant();
        });
    }
}

template <typename Store>
void cDiscora::PutClientSetting(Store store) {
    try {
        if (cCDDB) store(*cCDDB);
    } catch (...) {
        // No client yet, or a value the client refuses: the setting is lost.
    }
}

clsManager& cDiscora::Manager() {
    // Made on first use and kept for the control's lifetime, so Init, DeInit and SetDrive share
    // one manager.
    if (!manager_) manager_ = std::make_unique<clsManager>();
    return *manager_;
}

// --- Events -----------------------------------------------------------------------------------

void cDiscora::RaiseError(qint32 number, const QString& description) {
    QList<Variant> args{Variant::FromLong(number), Variant::FromString(description)};
    RaiseEvent(eventid::Error, args);
}

void cDiscora::RaiseText(automation::DispId id, const QString& text) {
    QList<Variant> args{Variant::FromString(text)};
    RaiseEvent(id, args);
}

void cDiscora::cCDDB_Status(qint32& state) {
    // States outside 0 to 4 raise no event; state 3, for example, raises State with
    // kStateTexts[3].
    if (state >= 0 && state <= 4) RaiseText(eventid::State, QLatin1String(kStateTexts[state]));
}

// --- Methods ----------------------------------------------------------------------------------

bool cDiscora::IsConnected() {
    try {
        return cCDDB && cCDDB->IsConnectedToInternet();
    } catch (...) {
        return false;
    }
}

// The result is the number of the last failing step, or 0. A manager failure raises two Error
// events: its own, then "No interfaces found.", because interfaceFound stays false.
qint32 cDiscora::Init() {
    qint32 result = 0;
    auto failed = [&](qint32 number, const QString& description) {
        RaiseError(number, QStringLiteral("FunInit:") + description);
        result = number;
    };
    try {
        auto client = std::make_shared<clsDiscora>();
        connect(client.get(), &clsDiscora::Status, this, &cDiscora::cCDDB_Status);
        // The client held before ends here unless a running lookup still holds it.
        cCDDB = std::move(client);
    } catch (const std::bad_alloc&) {
        // Only an allocation failure is caught here; the previous client is then kept.
        failed(7, QStringLiteral("Out of memory"));
    }
    bool interfaceFound = false;
    try {
        interfaceFound = Manager().Init(false);
    } catch (const DiscoraError& e) {
        failed(e.number, e.description);
    } catch (...) {
        failed(51, QStringLiteral("Internal error"));
    }
    if (!interfaceFound) RaiseError(kErrNoInterfaces, QLatin1String(kNoInterfacesText));
    return result;
}

Variant cDiscora::DeInit() {
    try {
        // Returns an empty Variant on success, or the error number as a Long after raising Error.
        Manager().Goodbye();
    } catch (const DiscoraError& e) {
        RaiseError(e.number, QStringLiteral("FunDeInit:") + e.description);
        return Variant::FromLong(e.number);
    }
    return Variant();
}

qint32 cDiscora::Cancel() {
    try {
        // RaiseDiscoraError throws, so CloseSocet runs only when a client exists. Without one, the
        // Error text is "FunCloseSocet:" followed by the standard text for error 91.
        if (!cCDDB) RaiseDiscoraError(ErrObjectNotSet, QStringLiteral("cDiscora.Cancel"));
        cCDDB->CloseSocet();
    } catch (const DiscoraError& e) {
        RaiseError(e.number, QStringLiteral("FunCloseSocet:") + e.description);
        return e.number;
    }
    return 0;
}

bool cDiscora::Query() {
    // One lookup at a time: a Query from a handler of the running lookup (its State, result or
    // Error events) is ignored, and the running lookup's events follow as they would.
    if (!lookupRunning_) Timer1.start();
    // Always true; the outcome arrives later as Done or Error. Two Query calls before the timer
    // fires restart it and give a single lookup.
    return true;
}

bool cDiscora::SetDrive(const QString& sDrive) {
    bool isDrive = false;
    try {
        isDrive = Manager().IsCDVDDrive(sDrive);
    } catch (...) {
        isDrive = false;
    }
    // False only when the drive check fails or throws; in every other case CDDBID is raised and
    // true is returned.
    if (!isDrive) return false;
    QString id;
    try {
        id = Manager().DrvChr2DrvID(sDrive);
        // If the ID lookup throws, id stays empty and the client keeps its previous drive ID, so
        // the disc ID below is read from that drive.
        if (cCDDB) cCDDB->SetDriveID(id);
    } catch (...) {
    }
    QString discId;
    try {
        // Without a client the disc ID is still read from the drive.
        discId = cCDDB ? cCDDB->CDDBID() : GetCDDBDiscID(id);
    } catch (...) {
        discId = QStringLiteral("00000000");
    }
    RaiseText(eventid::CDDBID, discId);
    return true;
}

// --- The lookup -------------------------------------------------------------------------------

void cDiscora::Timer1_Timer() {
    Timer1.stop();
    RunQuery();
}

void cDiscora::RunQuery() {
    if (lookupRunning_) return;
    // This copy keeps the client alive through the blocking Query even if Init replaces cCDDB
    // meanwhile.
    const std::shared_ptr<clsDiscora> client = cCDDB;
    if (!client) {
        RaiseError(kErrQueryFailed, QLatin1String(kQueryFailedText));
        return;
    }
    lookupRunning_ = true;
    // Handlers run during the wait and the events may delete the control; self turns null then,
    // and no member is touched afterwards.
    QPointer<cDiscora> self(this);
    if (client->CDDB_SERVER.isEmpty()) {
        client->CDDB_SERVER = QLatin1String(kDefaultServer.server);
        client->CDDB_PORT = kDefaultServer.port;
        client->CDDB_USER = QLatin1String(kDefaultServer.user);
        client->CDDB_HOST = QLatin1String(kDefaultServer.host);
        client->CDDB_CLIENT = QLatin1String(kDefaultServer.client);
        client->CDDB_VERSION = QLatin1String(kDefaultServer.version);
    }
    bool found = false;
    try {
        found = client->Query();
    } catch (...) {
        found = false;
    }
    if (!self) return;
    // The lookup runs until its last event has been handled.
    if (found) {
        QList<Variant> none;
        // Done comes before the results; if a Done handler deletes the control, no result events
        // follow.
        RaiseEvent(eventid::Done, none);
        if (!self) return;
        RaiseResultEvents(*client);
    } else {
        RaiseError(kErrQueryFailed, QLatin1String(kQueryFailedText));
    }
    // lookupRunning_ stays true until every event of this lookup has been raised, so a Query from
    // any of their handlers is ignored.
    if (self) lookupRunning_ = false;
}

void cDiscora::RaiseResultEvents(clsDiscora& client) {
    // The events go out as Album, Artist, AllData, then one Track event per track.
    RaiseText(eventid::Album, client.Album());
    RaiseText(eventid::Artist, client.Artist());
    // By reference for the handler; a change it makes is not kept.
    QList<Variant> allData{Variant::FromString(client.AllData())};
    RaiseEvent(eventid::AllData, allData);
    const QString artist = client.Artist();
    const qint16 tracks = client.Tracks();
    // Tracks() is the title count minus one; for example, 13 titles give Track events 1 to 12.
    for (qint16 n = 1; n <= tracks; ++n) {
        QList<Variant> args{Variant::FromString(artist), Variant::FromInteger(n), Variant::FromString(client.Track(n))};
        RaiseEvent(eventid::Track, args);
    }
}

}  // namespace discora
