/*
 * Each filter and watched object is held by guarded pointers, so the destructor unhooks only pairs
 * where both still exist and deletes only owned filters that are still alive.
 */
#include "platform/ui/event_filters.h"

namespace ui {

EventFilters::~EventFilters() {
    for (const Watch& watch : std::as_const(watches_))
        if (watch.filter && watch.watched) watch.watched->removeEventFilter(watch.filter);
    for (const QPointer<QObject>& filter : std::as_const(owned_)) delete filter.data();
}

void EventFilters::Install(QObject* filter, std::initializer_list<QObject*> watched) {
    for (QObject* object : watched) {
        object->installEventFilter(filter);
        watches_.append(Watch{filter, object});
    }
}

void EventFilters::Own(QObject* filter, std::initializer_list<QObject*> watched) {
    Install(filter, watched);
    // A filter owned more than once is listed once, so it is deleted only once.
    if (!owned_.contains(filter)) owned_.append(filter);
}

}  // namespace ui
