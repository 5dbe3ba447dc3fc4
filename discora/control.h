#pragma once
// `cDiscora`, the CD information control: a thin surface over the CDDB client `clsDiscora`,
// the drive manager `clsManager` and its one-shot timer `Timer1`, through which a lookup runs
// after `Query` has returned. Hosts reach it only by dispatch identifier (discora/discora.h).
//
// No exception leaves the control: `Init`, `DeInit` and `Cancel` report a failing step as an
// `Error` event, every other failing step is skipped, and a failed lookup ends with
// `Error`(2, "Query failed").

#include "discora/cddb.h"
#include "discora/discora.h"
#include "discora/manager.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QWidget;

namespace discora {

class cDiscora : public QObject, public automation::DispatchObject {
    Q_OBJECT
public:
    cDiscora();
    ~cDiscora() override;

    // The control's face: it draws nothing and stays 512 by 512 twips.
    QWidget* Widget() noexcept override;

    bool IsConnected();
    qint32 Init();
    automation::Variant DeInit();
    qint32 Cancel();
    bool Query();
    bool SetDrive(const QString& sDrive);

private:
    void DeclareMembers();
    // Stores a property in the client; lost when there is no client yet.
    template <typename Store>
    void PutClientSetting(Store store);
    void Timer1_Timer();
    void RunQuery();
    void RaiseResultEvents(clsDiscora& client);
    void cCDDB_Status(qint32& state);

    void RaiseError(qint32 number, const QString& description);
    void RaiseText(automation::DispId id, const QString& text);
    clsManager& Manager();

    // The client of the last Init. A running lookup holds its own reference, so an Init from
    // inside the lookup's wait never frees the client it uses.
    std::shared_ptr<clsDiscora> cCDDB;
    std::unique_ptr<clsManager> manager_;
    QTimer Timer1;
    bool lookupRunning_ = false;
    QPointer<QWidget> face_;
};

}  // namespace discora
