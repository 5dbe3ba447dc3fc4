#pragma once
// What the album tagging window's files share.

#include <QColor>
#include <QString>

namespace supertagging {

// The rows of track entries: each row's height and the first row's top, in pixels.
constexpr int kRowHeight = 18;
constexpr int kRowsTop = 22;
// The background of the selected row's number and of the box of the move buttons.
inline const QColor kHighlightBack(255, 255, 192);

// A length in twips as pixels (15 twips a pixel).
inline int Twips(int twips) { return twips / 15; }

// Removes the program's work file at `path` when there is one.
void RemoveIfExists(const QString& path);

}  // namespace supertagging
