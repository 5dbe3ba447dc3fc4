#pragma once
// The small object layer shared by the control libraries and their hosts.
//
// A control is an object that answers calls by dispatch identifier (DISPID): methods, property
// reads and property writes, each with a list of Variant arguments that the callee may write
// back (by-reference arguments). It raises its events by dispatch identifier to the event sinks
// that hosts attached to it. No C++ exception ever leaves a control: a failure inside a call
// comes back as a CallStatus with a number and a description.
//
// Controls live in shared libraries. The table of control classes maps a ProgID to the exact
// file name of its library in the program's library folder; the library exports one factory,
// `AutomationCreateObject`, that makes an object of a ProgID it serves.

#include "platform/automation/variant.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QWidget;

namespace automation {

using DispId = qint32;

// What a call asks of a member.
enum class CallKind { Method = 1, PropertyGet = 2, PropertyPut = 4 };

// Outcome of a call. `code` is Ok on success; Exception carries the failure's own number and
// description (the number the control's interface documents, or the run-time failure's).
struct CallStatus {
    enum Code { Ok = 0, UnknownMember, WrongKind, BadArgumentCount, TypeMismatch, Exception };
    Code code = Ok;
    qint32 number = 0;
    QString description;
    bool ok() const { return code == Ok; }
};

// A failure inside a member that the call reports to its caller (a run-time failure with a
// number and a description). Members throw it; Invoke turns it into a CallStatus.
struct CallFailure {
    qint32 number;
    QString description;
};

// Receives a control's events. `args` holds the event's arguments; a handler may change them
// (by-reference arguments), and the control decides whether it reads them back.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void Event(DispId id, QList<Variant>& args) = 0;
    // A property of the control changed (the container's notice; nothing is persisted by it).
    virtual void PropertyChanged(DispId id, const QString& name) {}
};

class DispatchObject {
public:
    DispatchObject() = default;
    virtual ~DispatchObject();
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    // Calls the member `id` as `kind` with `args` (first argument first); `result`, when given,
    // receives the member's value. Never throws.
    virtual CallStatus Invoke(DispId id, CallKind kind, QList<Variant>& args, Variant* result) noexcept;

    // Attaches / detaches an event sink; events go to every attached sink in attaching order.
    virtual void Advise(EventSink* sink) noexcept;
    virtual void Unadvise(EventSink* sink) noexcept;

    // The control's face for a host window to place, or nullptr for a control without one. The
    // object keeps ownership unless the host reparents the widget.
    virtual QWidget* Widget() noexcept { return nullptr; }

protected:
    using Handler = std::function<Variant(QList<Variant>& args)>;
    // Declares member `id` callable as `kind` with `minArgs` to `maxArgs` arguments.
    void AddMember(DispId id, CallKind kind, int minArgs, int maxArgs, Handler handler);
    // Sends an event to the attached sinks. A sink's own failure is contained here.
    void RaiseEvent(DispId id, QList<Variant>& args) noexcept;
    // Tells the attached sinks that the property `id` called `name` changed.
    void NotifyPropertyChanged(DispId id, const QString& name) noexcept;

    // Argument readers for handlers: a value that does not convert fails the call with a type
    // mismatch.
    static QString ArgString(const QList<Variant>& args, int index);
    static qint32 ArgLong(const QList<Variant>& args, int index);
    static qint16 ArgInteger(const QList<Variant>& args, int index);
    static bool ArgBoolean(const QList<Variant>& args, int index);

private:
    struct Member {
        int minArgs;
        int maxArgs;
        Handler handler;
    };
    // One entry per dispatch id and kind.
    std::map<std::pair<DispId, int>, Member> members_;
    std::vector<EventSink*> sinks_;
};

// Convenience calls for hosts. A failed call returns an empty Variant and fills `status`.
Variant CallMethod(DispatchObject& object, DispId id, QList<Variant> args = {}, CallStatus* status = nullptr);
Variant GetProperty(DispatchObject& object, DispId id, CallStatus* status = nullptr);
CallStatus PutProperty(DispatchObject& object, DispId id, const Variant& value);

// --- Control classes -------------------------------------------------------------------------

// The folder that holds the control libraries; by default the folder of the running program.
void SetLibraryFolder(const QString& folder);
QString LibraryFolder();

// The library file that serves `progId` (case-insensitive), or an empty text for an unknown one.
QString LibraryFileFor(const QString& progId);

// Makes an object of the class `progId`: loads its library from the library folder (once per
// process; it stays loaded) and calls its factory. nullptr and `error` set when the class is
// unknown, the library does not load, has no factory, or the factory makes nothing.
std::unique_ptr<DispatchObject> CreateObject(const QString& progId, QString* error = nullptr);

// The factory every control library exports (C linkage, never throws): a new object of
// `progId`, or nullptr when the library does not serve it.
using FactoryFunction = DispatchObject* (*)(const char* progId);
inline constexpr char kFactorySymbol[] = "AutomationCreateObject";

}  // namespace automation
