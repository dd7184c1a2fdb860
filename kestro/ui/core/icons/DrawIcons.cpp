// Draws the icons compiled into the plugin library (KestroIcons.qrc). Not part
// of the build; run it again after changing a picture:
//   g++ -std=c++20 -fPIC DrawIcons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/DrawIcons
//   QT_QPA_PLATFORM=offscreen /tmp/DrawIcons <this folder>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>
#include <functional>

namespace {

// The palette the icons below draw from: Ink for outlines and dark strokes, and the others as
// fills and coloured strokes.
const QColor Ink(40, 64, 96);
const QColor Green(46, 160, 67);
const QColor Red(200, 48, 48);
const QColor Blue(40, 110, 200);
const QColor Amber(240, 180, 20);

void Save(const QString& aFolder, const QString& aName, int aWidth, int aHeight,
          const std::function<void(QPainter&, double, double)>& aDraw)
{
    // Each icon starts fully transparent so only the drawn shapes are opaque in the PNG; RGBA8888
    // keeps the alpha channel.
    QImage image(aWidth, aHeight, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The callback gets the pixel size as doubles, but every icon below ignores it and uses fixed
    // coordinates sized for its own canvas.
    aDraw(painter, aWidth, aHeight);
    // Painting is ended before the save, so the painter no longer holds the image when it is
    // written.
    painter.end();
    if (!image.save(QDir(aFolder).filePath(aName), "PNG")) {
        // A failed write is reported on stderr and the remaining icons are still drawn; main
        // returns 0 either way.
        std::fprintf(stderr, "cannot write %s\n", qPrintable(aName));
    }
}

// Two plug halves, joined or apart.
void Plug(QPainter& aPainter, double aGap, const QColor& aColor)
{
    aPainter.setPen(QPen(Ink, 2));
    aPainter.setBrush(aColor);
    // aGap shortens both bodies from the middle. With 0 the left body spans x 3 to 14 and the
    // right one 18 to 29; with 8 they span 3 to 10 and 22 to 29. The two pins at y 14 and 18
    // always run from one body's inner edge to the other's.
    aPainter.drawRoundedRect(QRectF(3, 11, 11 - aGap / 2, 10), 2, 2);
    aPainter.drawRoundedRect(QRectF(18 + aGap / 2, 11, 11 - aGap / 2, 10), 2, 2);
    aPainter.drawLine(QPointF(14 - aGap / 2, 14), QPointF(18 + aGap / 2, 14));
    aPainter.drawLine(QPointF(14 - aGap / 2, 18), QPointF(18 + aGap / 2, 18));
}

void Triangle(QPainter& aPainter, const QRectF& aBox, bool aRight, const QColor& aColor)
{
    QPolygonF shape;
    // aRight puts the apex at the middle of the box's right edge and the base on its left edge;
    // otherwise the shape is mirrored.
    if (aRight) {
        shape << aBox.topLeft() << QPointF(aBox.right(), aBox.center().y()) << aBox.bottomLeft();
    } else {
        shape << aBox.topRight() << QPointF(aBox.left(), aBox.center().y()) << aBox.bottomRight();
    }
    aPainter.setPen(QPen(Ink, 1.5));
    aPainter.setBrush(aColor);
    aPainter.drawPolygon(shape);
}

void Lens(QPainter& aPainter)
{
    aPainter.setPen(QPen(Ink, 3));
    aPainter.setBrush(QColor(220, 235, 250));
    // The glass is centred at (13, 13) with radius 9 and the handle points to the lower right; the
    // zoom icons draw their sign on that centre.
    aPainter.drawEllipse(QRectF(4, 4, 18, 18));
    aPainter.drawLine(QPointF(20, 20), QPointF(28, 28));
}

} // namespace

int main(int aArgc, char** aArgv)
{
    // A QGuiApplication must exist before QPainter draws text with a font, as the 1:1 icon does.
    QGuiApplication application(aArgc, aArgv);
    // The output folder is the first argument, else the current directory.
    const QString folder = aArgc > 1 ? QString::fromLocal8Bit(aArgv[1]) : QStringLiteral(".");

    Save(folder, "Connect.png", 32, 32, [](QPainter& p, double, double) { Plug(p, 0, Green); });
    // The same plug as Connect, with an 8-pixel gap and red bodies.
    Save(folder, "Disconnect.png", 32, 32, [](QPainter& p, double, double) { Plug(p, 8, Red); });
    Save(folder, "Apply.png", 32, 32, [](QPainter& p, double, double) {
        p.setPen(QPen(Green, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF {QPointF(5, 17), QPointF(13, 25), QPointF(27, 7)});
    });
    Save(folder, "Undo.png", 32, 32, [](QPainter& p, double, double) {
        p.setPen(QPen(Blue, 4, Qt::SolidLine, Qt::RoundCap));
        // Qt arc angles are in sixteenths of a degree, so the arc starts at 12 o'clock and the
        // negative span sweeps 250 degrees clockwise; the arrow head sits at the top left.
        p.drawArc(QRectF(8, 8, 18, 18), 90 * 16, -250 * 16);
        Triangle(p, QRectF(3, 3, 10, 12), false, Blue);
    });
    Save(folder, "mm-Play.png", 32, 32,
         [](QPainter& p, double, double) { Triangle(p, QRectF(8, 5, 18, 22), true, Green); });
    Save(folder, "mm-Stop.png", 32, 32, [](QPainter& p, double, double) {
        p.setPen(QPen(Ink, 1.5));
        p.setBrush(Red);
        p.drawRect(QRectF(7, 7, 18, 18));
    });
    Save(folder, "mm-First.png", 32, 32, [](QPainter& p, double, double) {
        p.fillRect(QRectF(5, 6, 4, 20), Ink);
        // A bar at the left edge with a left-pointing triangle beside it; mm-Last mirrors this.
        Triangle(p, QRectF(10, 6, 16, 20), false, Blue);
    });
    Save(folder, "mm-Last.png", 32, 32, [](QPainter& p, double, double) {
        Triangle(p, QRectF(6, 6, 16, 20), true, Blue);
        p.fillRect(QRectF(23, 6, 4, 20), Ink);
    });
    Save(folder, "filter.png", 32, 32, [](QPainter& p, double, double) {
        p.setPen(QPen(Ink, 1.5));
        p.setBrush(Amber);
        // A funnel: a wide rim at the top that narrows to a spout running from y 16 to 27.
        p.drawPolygon(QPolygonF {QPointF(3, 5), QPointF(29, 5), QPointF(19, 16), QPointF(19, 27), QPointF(13, 24),
                                 QPointF(13, 16)});
    });
    // A 16×16 canvas, unlike the 32×32 icons around it.
    Save(folder, "DeleteBtn.png", 16, 16, [](QPainter& p, double, double) {
        p.setPen(Qt::NoPen);
        p.setBrush(Red);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
    });
    Save(folder, "OneToOne.png", 32, 32, [](QPainter& p, double, double) {
        p.setPen(QPen(Ink, 2));
        p.setFont(QFont(QStringLiteral("Sans"), 11, QFont::Bold));
        p.drawRect(QRectF(2, 6, 28, 20));
        p.drawText(QRectF(2, 6, 28, 20), Qt::AlignCenter, QStringLiteral("1:1"));
    });
    Save(folder, "Zoom-In.png", 32, 32, [](QPainter& p, double, double) {
        Lens(p);
        p.setPen(QPen(Ink, 2));
        p.drawLine(QPointF(9, 13), QPointF(17, 13));
        p.drawLine(QPointF(13, 9), QPointF(13, 17));
    });
    Save(folder, "Zoom-Out.png", 32, 32, [](QPainter& p, double, double) {
        Lens(p);
        p.setPen(QPen(Ink, 2));
        p.drawLine(QPointF(9, 13), QPointF(17, 13));
    });
    Save(folder, "Image-Fit-To-Window.png", 32, 32, [](QPainter& p, double, double) {
        p.setPen(QPen(Ink, 2));
        p.setBrush(QColor(220, 235, 250));
        p.drawRect(QRectF(3, 3, 26, 26));
        p.setPen(QPen(Blue, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(13, 13));
        p.drawLine(QPointF(24, 8), QPointF(19, 13));
        p.drawLine(QPointF(8, 24), QPointF(13, 19));
        p.drawLine(QPointF(24, 24), QPointF(19, 19));
    });
    // A 50×50 canvas: a rounded camera body, a trapezoid on its right, and a green arc from 30
    // degrees spanning 280 that leaves an 80-degree opening.
    Save(folder, "ResetCamera.png", 50, 50, [](QPainter& p, double, double) {
        p.setPen(QPen(Ink, 2));
        p.setBrush(QColor(120, 130, 150));
        p.drawRoundedRect(QRectF(6, 16, 32, 22), 4, 4);
        p.drawPolygon(QPolygonF {QPointF(38, 22), QPointF(46, 17), QPointF(46, 37), QPointF(38, 32)});
        p.setPen(QPen(Green, 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(14, 19, 16, 16), 30 * 16, 280 * 16);
    });
    // A 50×44 canvas: a black-outlined amber triangle with a dot at (25, 29) and five rays drawn
    // from it.
    Save(folder, "LaserRadiation.png", 50, 44, [](QPainter& p, double, double) {
        p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Amber);
        p.drawPolygon(QPolygonF {QPointF(25, 3), QPointF(47, 41), QPointF(3, 41)});
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(25, 29), 4, 4);
        p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(29, 29), QPointF(40, 29));
        p.drawLine(QPointF(21, 29), QPointF(12, 29));
        p.drawLine(QPointF(25, 25), QPointF(25, 16));
        p.drawLine(QPointF(28, 26), QPointF(33, 21));
        p.drawLine(QPointF(22, 26), QPointF(17, 21));
    });
    return 0;
}
