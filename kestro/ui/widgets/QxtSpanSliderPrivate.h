#pragma once

#include "ui/widgets/QxtSpanSlider.h"

#include <QAbstractSlider>
#include <QObject>
#include <QStyle>

class QPainter;
class QRect;
class QStyleOptionSlider;
class QStylePainter;

// The state and the mechanics of a QxtSpanSlider: values, positions, the
// pressed handle, the handles' role exchange, pixel-to-value mapping and the
// drawing of the span and the handles. A Qt child of its slider, which
// deletes it first in its destructor.
class QxtSpanSliderPrivate : public QObject
{
    Q_OBJECT

public:
    QxtSpanSliderPrivate(QxtSpanSlider* aSlider, bool aGradient);
    ~QxtSpanSliderPrivate() override;

    // The base slider's style option with the handle's position and value.
    void initStyleOption(QStyleOptionSlider* aOption,
                         QxtSpanSlider::SpanHandle aHandle = QxtSpanSlider::UpperHandle) const;
    // The coordinate along the slider.
    int pick(const QPoint& aPoint) const
    {
        return mSlider->orientation() == Qt::Horizontal ? aPoint.x() : aPoint.y();
    }
    int pixelPosToRangeValue(int aPixel) const;
    void handleMousePress(const QPoint& aPoint, QStyle::SubControl& aControl, int aValue,
                          QxtSpanSlider::SpanHandle aHandle);
    void drawHandle(QStylePainter* aPainter, QxtSpanSlider::SpanHandle aHandle) const;
    void setupPainter(QPainter* aPainter, Qt::Orientation aOrientation, qreal aX1, qreal aY1, qreal aX2,
                      qreal aY2) const;
    void drawSpan(QStylePainter* aPainter, const QRect& aRect) const;
    // Moves the handle the action is for: with aMain true the main handle,
    // else the other one.
    void triggerAction(QAbstractSlider::SliderAction aAction, bool aMain);
    // The handles exchange roles (values, pressed controls, last pressed and
    // main handle; the positions stay).
    void swapControls();

    int mLower = 0;
    int mUpper = 0;
    int mLowerPos = 0;
    int mUpperPos = 0;
    int mOffset = 0;
    int mPosition = 0;
    QxtSpanSlider::SpanHandle mLastPressed = QxtSpanSlider::NoHandle;
    QxtSpanSlider::SpanHandle mMainControl = QxtSpanSlider::LowerHandle;
    QStyle::SubControl mLowerPressed = QStyle::SC_None;
    QStyle::SubControl mUpperPressed = QStyle::SC_None;
    QxtSpanSlider::HandleMovementMode mMovement = QxtSpanSlider::FreeMovement;
    bool mFirstMovement = false;
    bool mBlockTracking = false;
    bool mGradient = false;
    QxtSpanSlider* mSlider = nullptr;

public slots:
    // The base slider's range changed: both values are brought into it.
    void updateRange(int min, int max);
    // Commits a drag made without tracking when the mouse is released.
    void movePressedHandle();
};
