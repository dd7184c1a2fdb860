/*
 * Performs the span slider's work for QxtSpanSlider: per-handle style options, pixel-to-value
 * mapping, press hit-testing, painting of the span and of each handle, and moving a handle for an
 * action. Each hit-test and handle drawing goes through initStyleOption, which puts one handle's
 * position and value into the base slider's option, so the style sees that handle as the slider's
 * only one. triggerAction clamps a new value by the movement mode, calls swapControls when a
 * handle passes the other in FreeMovement, sets the position and then commits both positions as
 * values. updateRange and movePressedHandle reuse these paths as slots.
 */
#include "ui/widgets/QxtSpanSliderPrivate.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include <algorithm>

QxtSpanSliderPrivate::QxtSpanSliderPrivate(QxtSpanSlider* aSlider, bool aGradient)
    : QObject(aSlider)
    , mGradient(aGradient)
    , mSlider(aSlider)
{
}

QxtSpanSliderPrivate::~QxtSpanSliderPrivate() = default;

void QxtSpanSliderPrivate::initStyleOption(QStyleOptionSlider* aOption, QxtSpanSlider::SpanHandle aHandle) const
{
    // Calling the protected QSlider::initStyleOption is allowed because QxtSpanSlider declares
    // this class its friend.
    mSlider->initStyleOption(aOption);
    const bool lower = aHandle == QxtSpanSlider::LowerHandle;
    // Position and value are replaced together, so the style draws the handle where it was
    // dragged, even while that differs from its value.
    aOption->sliderPosition = lower ? mLowerPos : mUpperPos;
    aOption->sliderValue = lower ? mLower : mUpper;
}

// Maps a pixel along the slider to a value using the travel of the handle's leading edge, from the
// groove's start to its end minus one handle length. Example: groove x 0..199, handle 20 wide,
// range 0..100: start 0, end 180; pixel 90 gives sliderValueFromPosition(0, 100, 90, 180) = 50.
// upsideDown reverses the mapping.
int QxtSpanSliderPrivate::pixelPosToRangeValue(int aPixel) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    QStyle* style = mSlider->style();
    const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, mSlider);
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, mSlider);
    int length = 0;
    int start = 0;
    int end = 0;
    if (mSlider->orientation() == Qt::Horizontal) {
        length = handle.width();
        start = groove.x();
        end = groove.right() - length + 1;
    } else {
        length = handle.height();
        start = groove.y();
        end = groove.bottom() - length + 1;
    }
    return QStyle::sliderValueFromPosition(mSlider->minimum(), mSlider->maximum(), aPixel - start, end - start,
                                           option.upsideDown);
}

// aControl is in and out: it holds the handle's pressed sub-control before the call and the
// hit-test result after it. The option carries only aHandle's geometry, so the hit-test considers
// only that handle.
void QxtSpanSliderPrivate::handleMousePress(const QPoint& aPoint, QStyle::SubControl& aControl, int aValue,
                                            QxtSpanSlider::SpanHandle aHandle)
{
    QStyleOptionSlider option;
    initStyleOption(&option, aHandle);
    QStyle* style = mSlider->style();
    const QStyle::SubControl previous = aControl;
    aControl = style->hitTestComplexControl(QStyle::CC_Slider, &option, aPoint, mSlider);
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, mSlider);
    if (aControl == QStyle::SC_SliderHandle) {
        mPosition = aValue;
        // Distance along the axis from the handle's top-left to the press point, e.g. a press at x
        // 105 on a handle starting at x 100 gives 5.
        mOffset = pick(aPoint - handle.topLeft());
        mLastPressed = aHandle;
        mSlider->setSliderDown(true);
        emit mSlider->sliderPressed(aHandle);
    }
    // Repaints only that handle's rectangle, and only when its pressed state changed, so
    // drawHandle can show it sunken or raised.
    if (aControl != previous) {
        mSlider->update(handle);
    }
}

// Fills from the highlight colour darkened at the first point to slightly lightened at the second;
// the pen width 0 is a cosmetic one-pixel pen, darker for vertical sliders.
void QxtSpanSliderPrivate::setupPainter(QPainter* aPainter, Qt::Orientation aOrientation, qreal aX1, qreal aY1,
                                        qreal aX2, qreal aY2) const
{
    const QColor highlight = mSlider->palette().color(QPalette::Highlight);
    QLinearGradient gradient(aX1, aY1, aX2, aY2);
    gradient.setColorAt(0, highlight.darker(120));
    gradient.setColorAt(1, highlight.lighter(108));
    aPainter->setBrush(gradient);
    aPainter->setPen(QPen(aOrientation == Qt::Horizontal ? highlight.darker(130) : highlight.darker(150), 0));
}

void QxtSpanSliderPrivate::drawSpan(QStylePainter* aPainter, const QRect& aRect) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QSlider* slider = mSlider;

    QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    if (option.orientation == Qt::Horizontal) {
        // drawRect with a one-pixel pen covers one pixel past the right or bottom edge, so the
        // groove is shrunk by one there to keep the outline inside it.
        groove.adjust(0, 0, -1, 0);
    } else {
        groove.adjust(0, 0, 0, -1);
    }

    aPainter->setPen(QPen(slider->palette().color(QPalette::Dark).lighter(110), 0));
    if (option.orientation == Qt::Horizontal) {
        // The colour scale is anchored to aRect's corners, so it stretches over the span itself
        // rather than the whole groove.
        if (mGradient) {
            QLinearGradient scale(aRect.topLeft(), aRect.bottomRight());
            scale.setColorAt(0.0, Qt::red);
            scale.setColorAt(0.25, Qt::yellow);
            scale.setColorAt(0.5, Qt::green);
            scale.setColorAt(0.75, Qt::cyan);
            scale.setColorAt(1.0, Qt::blue);
            aPainter->setBrush(scale);
        } else {
            // Horizontal spans shade from the groove's top to its bottom; vertical ones shade from
            // its left to its right.
            setupPainter(aPainter, option.orientation, groove.center().x(), groove.top(), groove.center().x(),
                         groove.bottom());
        }
    } else {
        setupPainter(aPainter, option.orientation, groove.left(), groove.center().y(), groove.right(),
                     groove.center().y());
    }
    aPainter->drawRect(aRect.intersected(groove));
}

void QxtSpanSliderPrivate::drawHandle(QStylePainter* aPainter, QxtSpanSlider::SpanHandle aHandle) const
{
    QStyleOptionSlider option;
    initStyleOption(&option, aHandle);
    // Only the handle sub-control is drawn, so painting the second handle does not redraw the
    // groove or tick marks over the first.
    option.subControls = QStyle::SC_SliderHandle;
    const QStyle::SubControl pressed = aHandle == QxtSpanSlider::LowerHandle ? mLowerPressed : mUpperPressed;
    if (pressed == QStyle::SC_SliderHandle) {
        option.activeSubControls = pressed;
        option.state |= QStyle::State_Sunken;
    }
    aPainter->drawComplexControl(QStyle::CC_Slider, option);
}

// The handle to move is picked from aMain and the main handle: main Lower with aMain true moves
// the lower handle, main Lower with aMain false moves the upper one, and the reverse holds when
// the main handle is Upper.
void QxtSpanSliderPrivate::triggerAction(QAbstractSlider::SliderAction aAction, bool aMain)
{
    const bool up = (aMain && mMainControl == QxtSpanSlider::UpperHandle) ||
                    (!aMain && mMainControl == QxtSpanSlider::LowerHandle);
    const int minimum = mSlider->minimum();
    const int maximum = mSlider->maximum();
    int value = 0;
    bool move = true;

    // Set while the position setters run and cleared before the final commit of both positions as
    // values.
    mBlockTracking = true;
    switch (aAction) {
    case QAbstractSlider::SliderSingleStepAdd:
        value = std::clamp((up ? mUpper : mLower) + mSlider->singleStep(), minimum, maximum);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        value = std::clamp((up ? mUpper : mLower) - mSlider->singleStep(), minimum, maximum);
        break;
    case QAbstractSlider::SliderToMinimum:
        value = minimum;
        break;
    case QAbstractSlider::SliderToMaximum:
        value = maximum;
        break;
    // No new value here; only the commit at the end runs, copying the current positions into the
    // values. movePressedHandle relies on this to commit a drag.
    case QAbstractSlider::SliderMove:
    case QAbstractSlider::SliderNoAction:
        move = false;
        break;
    // Page-step actions reach this branch as well: they log a warning and move nothing.
    default:
        qWarning("QxtSpanSliderPrivate::triggerAction: Unknown action");
        move = false;
        break;
    }

    if (move && !up) {
        if (mMovement == QxtSpanSlider::NoCrossing) {
            value = std::min(value, mUpper);
        } else if (mMovement == QxtSpanSlider::NoOverlapping) {
            // Example: upper 50 in NoOverlapping; a lower handle stepping from 49 to 50 is held at
            // 49.
            value = std::min(value, mUpper - 1);
        }
        // In FreeMovement a lower handle pushed above the upper value exchanges roles first, so
        // the position setter that follows is the upper one.
        if (mMovement == QxtSpanSlider::FreeMovement && value > mUpper) {
            swapControls();
            mSlider->setUpperPosition(value);
        } else {
            mSlider->setLowerPosition(value);
        }
    } else if (move) {
        if (mMovement == QxtSpanSlider::NoCrossing) {
            value = std::max(value, mLower);
        } else if (mMovement == QxtSpanSlider::NoOverlapping) {
            value = std::max(value, mLower + 1);
        }
        if (mMovement == QxtSpanSlider::FreeMovement && value < mLower) {
            swapControls();
            mSlider->setLowerPosition(value);
        } else {
            mSlider->setUpperPosition(value);
        }
    }

    mBlockTracking = false;
    // Both values are committed from the positions after every action, including actions that
    // moved nothing.
    mSlider->setLowerValue(mLowerPos);
    mSlider->setUpperValue(mUpperPos);
}

// Each role field toggles. A NoHandle mLastPressed becomes LowerHandle, because any value other
// than LowerHandle maps to LowerHandle.
void QxtSpanSliderPrivate::swapControls()
{
    std::swap(mLower, mUpper);
    std::swap(mLowerPressed, mUpperPressed);
    mLastPressed = mLastPressed == QxtSpanSlider::LowerHandle ? QxtSpanSlider::UpperHandle : QxtSpanSlider::LowerHandle;
    mMainControl = mMainControl == QxtSpanSlider::LowerHandle ? QxtSpanSlider::UpperHandle : QxtSpanSlider::LowerHandle;
}

void QxtSpanSliderPrivate::updateRange(int min, int max)
{
    Q_UNUSED(min);
    Q_UNUSED(max);
    // setSpan bounds both values to the new range.
    mSlider->setSpan(mLower, mUpper);
}

// Acts only when the last pressed handle's position differs from its value. aMain is chosen so
// that triggerAction resolves to that same handle whichever handle is main. The SliderMove action
// then commits the positions without moving anything. With NoHandle nothing happens.
void QxtSpanSliderPrivate::movePressedHandle()
{
    switch (mLastPressed) {
    case QxtSpanSlider::LowerHandle:
        if (mLowerPos != mLower) {
            triggerAction(QAbstractSlider::SliderMove, mMainControl == QxtSpanSlider::LowerHandle);
        }
        break;
    case QxtSpanSlider::UpperHandle:
        if (mUpperPos != mUpper) {
            triggerAction(QAbstractSlider::SliderMove, mMainControl == QxtSpanSlider::UpperHandle);
        }
        break;
    default:
        break;
    }
}
