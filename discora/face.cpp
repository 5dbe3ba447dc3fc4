// The control's face: it draws nothing but its background and keeps 512 by 512 twips,
// whatever size the host gives it.

#include <QWidget>

#include <cmath>

namespace discora {

namespace {

constexpr int kSideTwips = 512;

class Face : public QWidget {
public:
    Face() {
        setObjectName(QStringLiteral("cDiscora"));
        const int side = int(std::lround(kSideTwips * logicalDpiX() / 1440.0));
        setFixedSize(side, side);
    }
};

}  // namespace

QWidget* MakeFace() { return new Face; }

}  // namespace discora
