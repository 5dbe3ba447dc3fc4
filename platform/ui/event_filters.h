#pragma once
// The event filters a window installs on its own controls (and on the application), removed
// before those controls go.
//
// A control being destroyed still sends events (focus, hide) through its filters, and a
// window's controls are destroyed after the window's own members: a filter that passes them
// to the window's handlers would then reach a window that is itself going. A window holds one
// EventFilters as a member; its destructor, run with the window's members, takes every filter
// off what it watches and deletes the filters given to it to own.

#include <QList>
#include <QObject>
#include <QPointer>

#include <initializer_list>

namespace ui {

class EventFilters {
public:
    EventFilters() = default;
    EventFilters(const EventFilters&) = delete;
    EventFilters& operator=(const EventFilters&) = delete;
    ~EventFilters();

    // Installs `filter` on each of `watched` until this set goes (or `filter` goes first).
    void Install(QObject* filter, std::initializer_list<QObject*> watched);
    // As Install; the set also owns `filter` and deletes it when it goes.
    void Own(QObject* filter, std::initializer_list<QObject*> watched);

private:
    struct Watch {
        QPointer<QObject> filter;
        QPointer<QObject> watched;
    };
    QList<Watch> watches_;
    QList<QPointer<QObject>> owned_;
};

}  // namespace ui
