#pragma once
// The main window a benchmark drives, for the benchmark programs built with the window library,
// and the least drawing of a list's shown rows, for the floors of the commands that end with the
// list shown anew.

#include "app/window/base.h"
#include "bench/support/bench_support.h"
#include "platform/ui/ui.h"

#include <QAbstractItemModel>
#include <QBackingStore>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QTreeView>

#include <functional>
#include <memory>
#include <vector>

namespace benchsupport {

// A new main window of 1280 × 900 pixels, shown (offscreen unless a platform is chosen).
inline std::unique_ptr<Base> ShowMainWindow() {
    auto window = std::make_unique<Base>();
    window->resize(1280, 900);
    window->show();
    return window;
}

// The benchmarks of a program run in the main window: every box a command shows answered by the
// script, the window shown and readied by `prepare` (when given), `*window` pointing at it while
// the benchmarks run. The program's exit code.
inline int RunInMainWindow(int& argc, char** argv, Base** window, const std::function<void(Base&)>& prepare = {}) {
    ui::script::Enable();
    auto shown = ShowMainWindow();
    *window = shown.get();
    if (prepare) prepare(*shown);
    RunBenchmarks(argc, argv);
    *window = nullptr;
    ui::script::Disable();
    return 0;
}

// Where a list shows its cells, read off the shown list outside every timed region: the cells of
// the rows from the top of its view down to its bottom edge, each with its row (counted from the
// top shown row) and column, the list's font and colours, and an image the size of its view to
// draw into.
struct ShownCells {
    struct Cell {
        QRect rect;
        int row = 0, column = 0;
    };
    std::vector<Cell> cells;
    QFont font;
    QPalette palette;
    QImage image;
};

inline ShownCells ShownCellsOf(const QTreeView& view) {
    ShownCells shown;
    const QRect area = view.viewport()->rect();
    const QModelIndex top = view.indexAt(QPoint(0, 0));
    const QAbstractItemModel* model = view.model();
    for (int row = top.isValid() ? top.row() : 0; model && row < model->rowCount(); ++row) {
        bool any = false;
        for (int column = 0; column < model->columnCount(); ++column) {
            const QRect rect = view.visualRect(model->index(row, column)) & area;
            if (rect.isEmpty()) continue;
            shown.cells.push_back({rect, row - (top.isValid() ? top.row() : 0), column});
            any = true;
        }
        if (!any) break;
    }
    shown.font = view.font();
    shown.palette = view.palette();
    const qreal ratio = view.devicePixelRatioF();
    // The format the window is painted in (an opaque one takes text drawn with its own smoothing).
    QImage::Format format = QImage::Format_RGB32;
    if (QBackingStore* store = view.window()->backingStore(); store && store->paintDevice() && store->paintDevice()->devType() == QInternal::Image)
        format = static_cast<const QImage*>(store->paintDevice())->format();
    shown.image = QImage((QSizeF(area.size()) * ratio).toSize(), format);
    shown.image.setDevicePixelRatio(ratio);
    return shown;
}

// The least any program does to show those rows: the view cleared once and each shown cell's
// text drawn in the list's font, on one line and cut at its cell's edges. `textOf(row, column)`
// gives the text of a shown cell (row counted from the top shown row). The cells' backgrounds,
// the header, the scroll bars and putting the image on the screen are left out.
template <typename TextOf>
void DrawShownCells(ShownCells& shown, const TextOf& textOf) {
    QPainter painter(&shown.image);
    painter.fillRect(QRect(QPoint(0, 0), shown.image.deviceIndependentSize().toSize()), shown.palette.color(QPalette::Base));
    painter.setFont(shown.font);
    painter.setPen(shown.palette.color(QPalette::Text));
    for (const ShownCells::Cell& cell : shown.cells)
        painter.drawText(cell.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, textOf(cell.row, cell.column));
}

}  // namespace benchsupport
