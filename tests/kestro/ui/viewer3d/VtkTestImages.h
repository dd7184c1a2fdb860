#pragma once

// Pixel checks of rendered images: colours are compared by hue with a
// tolerance (rendering, blending and multisampling shift exact values).

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <cmath>

namespace KestroTest {

// A saturated, bright enough colour whose hue is within aTolerance degrees
// of aHue (0 red, 120 green, 240 blue).
inline bool IsHue(QRgb aPixel, double aHue, double aTolerance = 20.0)
{
    const QColor colour(aPixel);
    if (colour.hsvSaturationF() < 0.6 || colour.valueF() < 0.35) {
        return false;
    }
    double difference = std::fabs(colour.hsvHueF() * 360.0 - aHue);
    if (difference > 180.0) {
        difference = 360.0 - difference;
    }
    return difference <= aTolerance;
}

// Neither saturated nor dark: grey or white, as the guides are drawn.
inline bool IsLightGrey(QRgb aPixel)
{
    const QColor colour(aPixel);
    return colour.hsvSaturationF() < 0.25 && colour.valueF() > 0.3;
}

inline QString Describe(const QImage& aImage, const QPoint& aPoint, const char* aWhere)
{
    const QColor colour(aImage.pixel(aPoint));
    return QStringLiteral("%1: pixel (%2, %3) of %4 x %5 is %6")
        .arg(QString::fromUtf8(aWhere))
        .arg(aPoint.x())
        .arg(aPoint.y())
        .arg(aImage.width())
        .arg(aImage.height())
        .arg(colour.name());
}

// What the X server shows of the widget, in device pixels: the composed
// window, not a repaint of the widget.
inline QImage GrabScreen(const QWidget& aWidget)
{
    QWidget* top = aWidget.window();
    const QPoint origin = aWidget.mapTo(top, QPoint(0, 0));
    return top->screen()
        ->grabWindow(top->winId(), origin.x(), origin.y(), aWidget.width(), aWidget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Number of pixels of the image for which the predicate holds.
template <typename Predicate>
int CountPixels(const QImage& aImage, Predicate aPredicate)
{
    int count = 0;
    for (int y = 0; y < aImage.height(); ++y) {
        for (int x = 0; x < aImage.width(); ++x) {
            if (aPredicate(aImage.pixel(x, y))) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace KestroTest
