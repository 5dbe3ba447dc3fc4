#include "app/cd/cd.h"

#include "app/window/base.h"
#include "discora/discora.h"

using automation::Variant;

bool RipperMenuLock = false;

int CDPlayer::UnloadAllCount = 0;

void CDPlayer::UnloadAll() { ++UnloadAllCount; }

// --- cDiscora1 ----------------------------------------------------------------------------------

cDiscora::cDiscora(QObject* parent) : QObject(parent) {
    control_ = automation::CreateObject(QLatin1String(discora::kProgId), &createError_);
    if (control_) control_->Advise(this);
}

cDiscora::~cDiscora() {
    if (control_) control_->Unadvise(this);
}

QWidget* cDiscora::Widget() const { return control_ ? control_->Widget() : nullptr; }

Variant cDiscora::Call(automation::DispId id, QList<Variant> args) {
    if (!control_) return Variant();
    return automation::CallMethod(*control_, id, std::move(args));
}

void cDiscora::Put(automation::DispId id, const Variant& value) {
    if (control_) automation::PutProperty(*control_, id, value);
}

bool cDiscora::IsConnected() { return Call(discora::dispid::IsConnected).ToBoolean(); }
qint32 cDiscora::Init() { return Call(discora::dispid::Init).ToLong(); }

Variant cDiscora::DeInit() {
    ++deinitCount_;
    return Call(discora::dispid::DeInit);
}

qint32 cDiscora::Cancel() { return Call(discora::dispid::Cancel).ToLong(); }
bool cDiscora::Query() { return Call(discora::dispid::Query).ToBoolean(); }
bool cDiscora::SetDrive(const QString& sDrive) {
    return Call(discora::dispid::SetDrive, {Variant::FromString(sDrive)}).ToBoolean();
}

void cDiscora::SetTimeOut(qint32 seconds) { Put(discora::dispid::TimeOut, Variant::FromLong(seconds)); }
void cDiscora::SetDataBaseServer(const QString& value) { Put(discora::dispid::DataBaseServer, Variant::FromString(value)); }
void cDiscora::SetDataBasePort(qint16 value) { Put(discora::dispid::DataBasePort, Variant::FromInteger(value)); }
void cDiscora::SetDataBaseUser(const QString& value) { Put(discora::dispid::DataBaseUser, Variant::FromString(value)); }
void cDiscora::SetDataBaseHost(const QString& value) { Put(discora::dispid::DataBaseHost, Variant::FromString(value)); }
void cDiscora::SetDataBaseClient(const QString& value) { Put(discora::dispid::DataBaseClient, Variant::FromString(value)); }
void cDiscora::SetDataBaseVersion(const QString& value) {
    Put(discora::dispid::DataBaseVersion, Variant::FromString(value));
}

void cDiscora::Event(automation::DispId id, QList<Variant>& args) {
    auto text = [&](int i) { return args.value(i).ToString(); };
    switch (id) {
    case discora::eventid::Done: emit Done(); break;
    case discora::eventid::Error: emit Error(args.value(0).ToLong(), text(1)); break;
    case discora::eventid::State: emit State(text(0)); break;
    case discora::eventid::CDDBID: emit CDDBID(text(0)); break;
    case discora::eventid::Artist: emit Artist(text(0)); break;
    case discora::eventid::Album: emit Album(text(0)); break;
    case discora::eventid::Track: emit Track(text(0), args.value(1).ToInteger(), text(2)); break;
    case discora::eventid::AllData: {
        QString sAllData = text(0);
        emit AllData(sAllData);
        if (!args.isEmpty()) args[0] = Variant::FromString(sAllData);
        break;
    }
    default: break;
    }
}

// --- The CD panel -------------------------------------------------------------------------------

void Base::UpdateCDPlayerStatus() {
    // The panel has no drive open until the CD player is started.
    if (!CdPanelActive || CdDriveNumber == 0) return;
}
