// Qt's global thread pool as the Gui library sees it: none, once the program has asked its
// paints to stay on the painting thread (ui::PaintOnPaintingThread).
//
// The Gui library reaches QThreadPool::globalInstance() through its procedure linkage table, so
// this definition in the program takes its calls; every one of them checks for a pool and makes
// the work itself when there is none (the same check that keeps painting working while Qt shuts
// its pool down). The Core library's own calls stay inside it. Until the program asks, the call
// goes on to Qt's own pool.

#include "platform/ui/ui.h"

#include <QThreadPool>

#include <atomic>
#include <dlfcn.h>

namespace {

std::atomic<bool> gPaintOnPaintingThread{false};

using GlobalInstanceCall = QThreadPool* (*)();

// Qt's own QThreadPool::globalInstance(), the next definition after this one.
GlobalInstanceCall QtGlobalInstance() {
    static const GlobalInstanceCall call = [] {
        void* symbol = dlvsym(RTLD_NEXT, "_ZN11QThreadPool14globalInstanceEv", "Qt_6");
        if (!symbol) symbol = dlsym(RTLD_NEXT, "_ZN11QThreadPool14globalInstanceEv");
        return reinterpret_cast<GlobalInstanceCall>(symbol);
    }();
    return call;
}

}  // namespace

void ui::PaintOnPaintingThread() { gPaintOnPaintingThread.store(true, std::memory_order_relaxed); }

QThreadPool* QThreadPool::globalInstance() {
    if (gPaintOnPaintingThread.load(std::memory_order_relaxed)) return nullptr;
    const GlobalInstanceCall call = QtGlobalInstance();
    return call ? call() : nullptr;
}
