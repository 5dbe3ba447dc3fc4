/*
 * Implements the call and event machinery that every control object is built on, plus loading
 * control objects from their shared libraries. Each object keeps a table of members keyed by
 * dispatch id and call kind. Invoke looks up the member, checks the argument count, runs its
 * handler, and turns any exception into a CallStatus. The argument readers throw CallFailure, and
 * Invoke catches it. Events go to a snapshot of the attached sinks. CreateObject maps a ProgID to
 * a library file, loads that library once per process, caches its handle, and calls the library's
 * exported factory.
 */
#include "platform/automation/automation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

#include <dlfcn.h>

#include <algorithm>
#include <exception>

namespace automation {

DispatchObject::~DispatchObject() = default;

void DispatchObject::AddMember(DispId id, CallKind kind, int minArgs, int maxArgs, Handler handler) {
    // Assigning through operator[] means a second declaration with the same id and kind replaces
    // the earlier one. The same id declared under different kinds gives separate entries.
    members_[{id, int(kind)}] = Member{minArgs, maxArgs, std::move(handler)};
}

CallStatus DispatchObject::Invoke(DispId id, CallKind kind, QList<Variant>& args, Variant* result) noexcept {
    CallStatus status;
    try {
        auto it = members_.find({id, int(kind)});
        if (it == members_.end()) {
            // If the id is declared under some other kind (for example, a put on a property
            // declared only for get), the result is WrongKind; otherwise it is UnknownMember. Both
            // report the same number and text.
            const bool known = std::any_of(members_.begin(), members_.end(),
                                           [id](const auto& m) { return m.first.first == id; });
            status.code = known ? CallStatus::WrongKind : CallStatus::UnknownMember;
            status.number = 438;
            status.description = QStringLiteral("Object doesn't support this property or method");
            return status;
        }
        const Member& member = it->second;
        // The bounds are inclusive. With minArgs 1 and maxArgs 2, a call with 0 or 3 arguments
        // fails here before the handler runs.
        if (args.size() < member.minArgs || args.size() > member.maxArgs) {
            status.code = CallStatus::BadArgumentCount;
            status.number = 450;
            status.description = QStringLiteral("Wrong number of arguments or invalid property assignment");
            return status;
        }
        // The handler may be replaced while it runs (a member that re-declares members); keep a copy.
        const Handler handler = member.handler;
        Variant value = handler(args);
        // Every failure path returns before this line, so `*result` is written only on success.
        if (result) *result = std::move(value);
    } catch (const CallFailure& failure) {
        // Number 13 is what the argument readers throw through TypeMismatch(), so those calls get
        // the TypeMismatch code. Any other CallFailure keeps its own number under Exception.
        status.code = failure.number == 13 ? CallStatus::TypeMismatch : CallStatus::Exception;
        status.number = failure.number;
        status.description = failure.description;
    } catch (const std::bad_alloc&) {
        status.code = CallStatus::Exception;
        status.number = 7;
        status.description = QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        status.code = CallStatus::Exception;
        status.number = 51;
        status.description = QString::fromLocal8Bit(e.what());
    } catch (...) {
        status.code = CallStatus::Exception;
        status.number = 51;
        status.description = QStringLiteral("Internal error");
    }
    return status;
}

void DispatchObject::Advise(EventSink* sink) noexcept {
    // A null sink, or one already attached, is ignored, so each sink receives each event once.
    if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void DispatchObject::Unadvise(EventSink* sink) noexcept {
    // This removes every occurrence of the sink; a sink that was never attached leaves the list
    // unchanged.
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

namespace {

// Delivers something to every attached sink. A handler may detach sinks meanwhile: walk a copy
// and skip sinks that are gone by the time their turn comes. A sink's own failure stays here.
template <typename Deliver>
void ToEachSink(const std::vector<EventSink*>& attached, Deliver deliver) noexcept {
    const std::vector<EventSink*> sinks = attached;
    // A sink attached while delivery is under way is not in the snapshot, so the first event it
    // receives is the next one.
    for (EventSink* sink : sinks) {
        if (std::find(attached.begin(), attached.end(), sink) == attached.end()) continue;
        try {
            deliver(sink);
        } catch (...) {
            // The host's handler failed; the control goes on as after any handler.
        }
    }
}

}  // namespace

void DispatchObject::RaiseEvent(DispId id, QList<Variant>& args) noexcept {
    // The same `args` list passes to each sink in turn, so a change made by one sink is seen by
    // later sinks and by the raising control.
    ToEachSink(sinks_, [&](EventSink* sink) { sink->Event(id, args); });
}

void DispatchObject::NotifyPropertyChanged(DispId id, const QString& name) noexcept {
    ToEachSink(sinks_, [&](EventSink* sink) { sink->PropertyChanged(id, name); });
}

namespace {

[[noreturn]] void TypeMismatch() { throw CallFailure{13, QStringLiteral("Type mismatch")}; }

const Variant& Arg(const QList<Variant>& args, int index) {
    // An index past the end of the list reports a missing argument rather than a type mismatch.
    // For example, index 2 with two arguments fails here.
    if (index < 0 || index >= args.size()) throw CallFailure{449, QStringLiteral("Argument not optional")};
    return args[index];
}

}  // namespace

QString DispatchObject::ArgString(const QList<Variant>& args, int index) {
    bool ok = false;
    // ToString renders numbers, dates and booleans as text, so ArgString accepts a Long 5 as "5".
    const QString v = Arg(args, index).ToString(&ok);
    if (!ok) TypeMismatch();
    return v;
}

namespace {

// A whole-number argument: a number out of range overflows (6), anything else mismatches (13).
template <typename T>
T Whole(const Variant& v, T (Variant::*convert)(bool*) const) {
    bool ok = false;
    const T value = (v.*convert)(&ok);
    if (!ok) {
        // Only numeric kinds count as overflow. A Double 40000 read by ArgInteger overflows, but
        // the String "40000" fails the same range check and is reported as a type mismatch.
        if (v.IsNumeric()) throw CallFailure{6, QStringLiteral("Overflow")};
        TypeMismatch();
    }
    return value;
}

}  // namespace

qint32 DispatchObject::ArgLong(const QList<Variant>& args, int index) {
    return Whole<qint32>(Arg(args, index), &Variant::ToLong);
}

qint16 DispatchObject::ArgInteger(const QList<Variant>& args, int index) {
    return Whole<qint16>(Arg(args, index), &Variant::ToInteger);
}

bool DispatchObject::ArgBoolean(const QList<Variant>& args, int index) {
    bool ok = false;
    // Strings "True"/"False" in any case, and any number, are accepted; a nonzero number reads as
    // true.
    const bool v = Arg(args, index).ToBoolean(&ok);
    if (!ok) TypeMismatch();
    return v;
}

Variant CallMethod(DispatchObject& object, DispId id, QList<Variant> args, CallStatus* status) {
    Variant result;
    // `args` is a local copy, so by-reference writes made by the member do not reach the caller.
    const CallStatus s = object.Invoke(id, CallKind::Method, args, &result);
    if (status) *status = s;
    // Because a failure returns an empty Variant, a caller needs `status` to tell a failed call
    // from a member that returned Empty.
    return s.ok() ? result : Variant();
}

Variant GetProperty(DispatchObject& object, DispId id, CallStatus* status) {
    QList<Variant> args;
    Variant result;
    const CallStatus s = object.Invoke(id, CallKind::PropertyGet, args, &result);
    if (status) *status = s;
    return s.ok() ? result : Variant();
}

CallStatus PutProperty(DispatchObject& object, DispId id, const Variant& value) {
    QList<Variant> args{value};
    // A put always carries exactly one argument, so a put member must be declared with minArgs ≤ 1
    // ≤ maxArgs.
    return object.Invoke(id, CallKind::PropertyPut, args, nullptr);
}

// --- Control classes -------------------------------------------------------------------------

namespace {

struct ControlClass {
    const char* progId;
    const char* libraryFile;
};

// The control classes that the program hosts, and the library file that serves each.
constexpr ControlClass kClasses[] = {
    {"Wavomat_ActiveX.cWavomat", "libWavomat.so"},
    {"Discora_AX.cDiscora", "libDiscora.so"},
};

QString& Folder() {
    // This is a function-local static, built on first use; empty means LibraryFolder uses its
    // default.
    static QString folder;
    return folder;
}

// Libraries loaded so far, by full path. They stay loaded: their objects' code lives in them.
QHash<QString, void*>& Loaded() {
    // Handles are never passed to dlclose, so an object's code stays mapped for as long as the
    // object lives.
    static QHash<QString, void*> loaded;
    return loaded;
}

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

}  // namespace

void SetLibraryFolder(const QString& folder) { Folder() = folder; }

QString LibraryFolder() {
    if (!Folder().isEmpty()) return Folder();
    // Without an application object, applicationDirPath cannot be used, so the current working
    // directory serves instead.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

QString LibraryFileFor(const QString& progId) {
    for (const ControlClass& c : kClasses) {
        // The ProgID is matched case-insensitively against the table, and the first match wins.
        if (progId.compare(QLatin1String(c.progId), Qt::CaseInsensitive) == 0) return QLatin1String(c.libraryFile);
    }
    return {};
}

std::unique_ptr<DispatchObject> CreateObject(const QString& progId, QString* error) {
    const QString file = LibraryFileFor(progId);
    if (file.isEmpty()) {
        SetError(error, QStringLiteral("Class %1 is not registered").arg(progId));
        return nullptr;
    }
    const QString path = QDir(LibraryFolder()).filePath(file);
    // The cache is keyed by full path, so changing the library folder after a load makes the next
    // call load the file from the new folder.
    void* handle = Loaded().value(path, nullptr);
    if (!handle) {
        // A full path: the library is taken from the library folder only, never searched for.
        handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            // dlerror can return null, in which case the message ends with an empty reason.
            SetError(error, QStringLiteral("Cannot load %1: %2").arg(path, QString::fromLocal8Bit(why ? why : "")));
            return nullptr;
        }
        Loaded().insert(path, handle);
    }
    auto factory = reinterpret_cast<FactoryFunction>(dlsym(handle, kFactorySymbol));
    if (!factory) {
        SetError(error, QStringLiteral("%1 has no %2").arg(path, QLatin1String(kFactorySymbol)));
        return nullptr;
    }
    // The canonical spelling of the ProgID from the table.
    QByteArray id;
    for (const ControlClass& c : kClasses) {
        // The factory always receives the table's spelling, so a request in other letter case
        // still reaches the library in the exact form it compares against.
        if (progId.compare(QLatin1String(c.progId), Qt::CaseInsensitive) == 0) id = c.progId;
    }
    // The unique_ptr owns the factory's object and destroys it through the virtual destructor.
    std::unique_ptr<DispatchObject> object(factory(id.constData()));
    if (!object) SetError(error, QStringLiteral("%1 does not make %2").arg(path, progId));
    return object;
}

}  // namespace automation
