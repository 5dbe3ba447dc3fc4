#pragma once
// The main window a benchmark drives, for the benchmark programs built with the window library.

#include "app/window/base.h"

#include <memory>

namespace benchsupport {

// A new main window of 1280 × 900 pixels, shown (offscreen unless a platform is chosen).
inline std::unique_ptr<Base> ShowMainWindow() {
    auto window = std::make_unique<Base>();
    window->resize(1280, 900);
    window->show();
    return window;
}

}  // namespace benchsupport
