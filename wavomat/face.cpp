// The control's face (a fixed picture, 512 by 512 twips whatever the container asks) and its
// about box.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace wavomat {

namespace {

// Converts twips to pixels at 1440 twips per inch: 512 twips at 96 dpi is 34.13, rounded to 34.
int Twips(int twips, const QWidget* widget) {
    // A null widget is measured at 96 dpi.
    const qreal dpi = widget ? widget->logicalDpiX() : 96.0;
    return int(std::lround(twips * dpi / 1440.0));
}

class Face : public QWidget {
public:
    Face() {
        const int side = Twips(512, this);
        // Width and height both come from the horizontal logical dpi.
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0xF0, 0xF0, 0xF0));
        p.setPen(QPen(QColor(0x20, 0x40, 0xA0), 1.5));
        const qreal w = width(), h = height();
        // A wave passing into a second, smaller wave: one format into another.
        QPainterPath wave;
        wave.moveTo(2, h / 2);
        for (int x = 2; x < w - 2; ++x) {
            // t runs from 0 at the left inset of 2 pixels towards 1 at the right one.
            const qreal t = (x - 2) / (w - 4);
            // The amplitude drops from 0.35 to 0.18 of the height where t reaches 0.5, halfway
            // across; the wave is centred on h / 2.
            wave.lineTo(x, h / 2 - std::sin(t * 12.566) * (t < 0.5 ? h * 0.35 : h * 0.18));
        }
        p.drawPath(wave);
        p.setPen(QColor(0x80, 0x80, 0x80));
        // Shrunk by one pixel on the right and bottom so the outline's last row and column fall
        // inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

QWidget* MakeFace(QObject*) { return new Face; }

void RunAboutBox() {
    // Fixed border, a title but no control box; unloaded when it is closed.
    auto dialog = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QDialog* frmAbout = dialog.get();
    frmAbout->setObjectName(QStringLiteral("frmAbout"));
    frmAbout->setWindowTitle(QStringLiteral("Wavomat ActiveX"));
    frmAbout->setModal(true);
    QPalette palette = frmAbout->palette();
    palette.setColor(QPalette::Window, Qt::white);
    frmAbout->setPalette(palette);
    frmAbout->setAutoFillBackground(true);
    frmAbout->setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    // 4680 by 1440 twips is 312 by 96 pixels at 96 dpi; the child geometries below use the same
    // conversion.
    frmAbout->setFixedSize(Twips(4680, frmAbout), Twips(1440, frmAbout));

    auto* text = new QLabel(frmAbout);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setText(QStringLiteral(
        "Wavomat ActiveX - Convert MP3, WAV, WMA, OGG and APE audio files from one format to another."));
    text->setGeometry(Twips(120, frmAbout), Twips(120, frmAbout), Twips(4440, frmAbout), Twips(480, frmAbout));

    auto* link = new QLabel(frmAbout);
    link->setTextFormat(Qt::PlainText);
    link->setText(QStringLiteral("www.wavomat.example"));
    QFont linkFont = link->font();
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    QPalette linkPalette = link->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    link->setPalette(linkPalette);
    link->setGeometry(Twips(120, frmAbout), Twips(720, frmAbout), Twips(3000, frmAbout), Twips(240, frmAbout));

    auto* cmdOK = new QPushButton(QStringLiteral("OK"), frmAbout);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(Twips(3480, frmAbout), Twips(960, frmAbout), Twips(1080, frmAbout), Twips(360, frmAbout));
    // Accept closes the dialog and ends the exec below.
    QObject::connect(cmdOK, &QPushButton::clicked, frmAbout, &QDialog::accept);

    // Centred on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        frmAbout->move(screen->geometry().center() - frmAbout->rect().center());
    // Blocks in a modal event loop until the dialog is closed.
    frmAbout->exec();
}

}  // namespace wavomat
