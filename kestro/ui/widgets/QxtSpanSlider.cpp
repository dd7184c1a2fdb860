/*
 * Implements a slider with two handles, lower and upper, on top of QSlider; all its state lives in
 * the private object d. Values (mLower, mUpper) change only through setSpan, which orders and
 * clamps them. Positions (mLowerPos, mUpperPos) follow the handles while dragging and, with
 * tracking on, are passed to d->triggerAction. A press picks a handle, each move sets that
 * handle's position within the limits of the movement mode, and a release clears the pressed
 * state. Painting draws the groove, the span and both handles itself instead of the base slider's
 * single handle.
 */
#include "ui/widgets/QxtSpanSlider.h"

#include "ui/widgets/QxtSpanSliderPrivate.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include <algorithm>

QxtSpanSlider::QxtSpanSlider(QWidget* aParent, bool aGradient)
    : QSlider(aParent)
    , d(new QxtSpanSliderPrivate(this, aGradient))
{
    Connect();
}

QxtSpanSlider::QxtSpanSlider(Qt::Orientation aOrientation, bool aGradient, QWidget* aParent)
    : QSlider(aOrientation, aParent)
    , d(new QxtSpanSliderPrivate(this, aGradient))
{
    Connect();
}

QxtSpanSlider::~QxtSpanSlider()
{
    // Before the base slider goes: nothing of it may reach the private part
    // any more.
    disconnect(this, nullptr, d, nullptr);
    delete d;
    d = nullptr;
}

void QxtSpanSlider::Connect()
{
    // Registers the handle enum with Qt's meta-type system so signals can carry it.
    qRegisterMetaType<QxtSpanSlider::SpanHandle>("QxtSpanSlider::SpanHandle");
    // Range changes and the release of the base slider are forwarded to the private part.
    connect(this, SIGNAL(rangeChanged(int, int)), d, SLOT(updateRange(int, int)));
    connect(this, SIGNAL(sliderReleased()), d, SLOT(movePressedHandle()));
}

QxtSpanSlider::HandleMovementMode QxtSpanSlider::handleMovementMode() const
{
    return d->mMovement;
}

void QxtSpanSlider::setHandleMovementMode(HandleMovementMode aMode)
{
    d->mMovement = aMode;
}

int QxtSpanSlider::lowerValue() const
{
    // Taken with min and max, so the lower value never reads above the upper value.
    return std::min(d->mLower, d->mUpper);
}

int QxtSpanSlider::upperValue() const
{
    return std::max(d->mLower, d->mUpper);
}

int QxtSpanSlider::lowerPosition() const
{
    return d->mLowerPos;
}

int QxtSpanSlider::upperPosition() const
{
    return d->mUpperPos;
}

void QxtSpanSlider::setLowerValue(int lower)
{
    // The other end is passed unchanged; setSpan orders and clamps both.
    setSpan(lower, d->mUpper);
}

void QxtSpanSlider::setUpperValue(int upper)
{
    setSpan(d->mLower, upper);
}

void QxtSpanSlider::setSpan(int lower, int upper)
{
    // Ordered first, then clamped to the range: with range 0..100, setSpan(120, 30) gives low 30
    // and high 100.
    const int low = std::clamp(std::min(lower, upper), minimum(), maximum());
    const int high = std::clamp(std::max(lower, upper), minimum(), maximum());
    if (low == d->mLower && high == d->mUpper) {
        return;
    }
    // A value signal fires only for the end that changed, and spanChanged fires once after them.
    // The positions jump to the new values.
    if (low != d->mLower) {
        d->mLower = low;
        d->mLowerPos = low;
        emit lowerValueChanged(low);
    }
    if (high != d->mUpper) {
        d->mUpper = high;
        d->mUpperPos = high;
        emit upperValueChanged(high);
    }
    emit spanChanged(d->mLower, d->mUpper);
    update();
}

void QxtSpanSlider::setLowerPosition(int lower)
{
    if (d->mLowerPos == lower) {
        return;
    }
    d->mLowerPos = lower;
    // Without tracking the value stays put, so a repaint is the only way the moved handle shows.
    if (!hasTracking()) {
        update();
    }
    // Position signals are emitted only while the slider is held down.
    if (isSliderDown()) {
        emit lowerPositionChanged(lower);
    }
    // With tracking, the move becomes a SliderMove action; the flag tells whether this handle is
    // the main control.
    if (hasTracking() && !d->mBlockTracking) {
        d->triggerAction(SliderMove, d->mMainControl == LowerHandle);
    }
}

void QxtSpanSlider::setUpperPosition(int upper)
{
    if (d->mUpperPos == upper) {
        return;
    }
    d->mUpperPos = upper;
    if (!hasTracking()) {
        update();
    }
    if (isSliderDown()) {
        emit upperPositionChanged(upper);
    }
    if (hasTracking() && !d->mBlockTracking) {
        d->triggerAction(SliderMove, d->mMainControl == UpperHandle);
    }
}

void QxtSpanSlider::keyPressEvent(QKeyEvent* aEvent)
{
    // The base slider handles the key first; the span handles are then moved through d.
    QSlider::keyPressEvent(aEvent);

    bool main = true;
    SliderAction action = SliderNoAction;
    switch (aEvent->key()) {
    case Qt::Key_Left:
        // Left and Right act on the main handle only on a horizontal slider, and inverted
        // appearance swaps their direction. For example, Left on a horizontal slider that is not
        // inverted gives SliderSingleStepSub on the main handle.
        main = orientation() == Qt::Horizontal;
        action = !invertedAppearance() ? SliderSingleStepSub : SliderSingleStepAdd;
        break;
    case Qt::Key_Right:
        main = orientation() == Qt::Horizontal;
        action = !invertedAppearance() ? SliderSingleStepAdd : SliderSingleStepSub;
        break;
    case Qt::Key_Up:
        // Up and Down are flipped by inverted controls instead.
        main = orientation() == Qt::Vertical;
        action = invertedControls() ? SliderSingleStepSub : SliderSingleStepAdd;
        break;
    case Qt::Key_Down:
        main = orientation() == Qt::Vertical;
        action = invertedControls() ? SliderSingleStepAdd : SliderSingleStepSub;
        break;
    case Qt::Key_Home:
        // Home passes true only when the lower handle is the main control.
        main = d->mMainControl == LowerHandle;
        action = SliderToMinimum;
        break;
    case Qt::Key_End:
        main = d->mMainControl == UpperHandle;
        action = SliderToMaximum;
        break;
    default:
        // Other keys go on to the parent.
        aEvent->ignore();
        break;
    }

    if (action != SliderNoAction) {
        d->triggerAction(action, main);
    }
}

void QxtSpanSlider::mousePressEvent(QMouseEvent* aEvent)
{
    // Ignored on an empty range, or when another button is already held. For example, pressing
    // left while right is down gives buttons() = Left|Right and button() = Left, so the XOR is
    // Right, which is non-zero.
    if (minimum() == maximum() || (aEvent->buttons() ^ aEvent->button())) {
        aEvent->ignore();
        return;
    }
    const QPoint point = aEvent->position().toPoint();
    // The upper handle is tried first and the lower only if it missed, so when the handles
    // overlap, the press takes the upper one.
    d->handleMousePress(point, d->mUpperPressed, d->mUpper, UpperHandle);
    if (d->mUpperPressed != QStyle::SC_SliderHandle) {
        d->handleMousePress(point, d->mLowerPressed, d->mLower, LowerHandle);
    }
    // Lets the first move decide the roles of overlapping handles.
    d->mFirstMovement = true;
    aEvent->accept();
}

void QxtSpanSlider::mouseMoveEvent(QMouseEvent* aEvent)
{
    if (d->mLowerPressed != QStyle::SC_SliderHandle && d->mUpperPressed != QStyle::SC_SliderHandle) {
        aEvent->ignore();
        return;
    }

    const QPoint point = aEvent->position().toPoint();
    QStyleOptionSlider option;
    d->initStyleOption(&option);
    // A negative metric means no limit. Otherwise, a pointer farther than that distance outside
    // the widget snaps the value back to d->mPosition.
    const int maximumDistance = style()->pixelMetric(QStyle::PM_MaximumDragDistance, &option, this);
    // Subtracting mOffset keeps the point where the handle was grabbed under the pointer.
    int newValue = d->pixelPosToRangeValue(d->pick(point) - d->mOffset);
    if (maximumDistance >= 0) {
        const QRect area =
            rect().adjusted(-maximumDistance, -maximumDistance, maximumDistance, maximumDistance);
        if (!area.contains(point)) {
            newValue = d->mPosition;
        }
    }

    // With both handles on one value the direction of the first move
    // chooses the role: towards smaller values the lower one.
    if (d->mFirstMovement) {
        // A first move upwards from equal values leaves mFirstMovement set, so the next move is
        // checked again.
        if (d->mLower == d->mUpper) {
            if (newValue < lowerValue()) {
                d->swapControls();
                d->mFirstMovement = false;
            }
        } else {
            d->mFirstMovement = false;
        }
    }

    if (d->mLowerPressed == QStyle::SC_SliderHandle) {
        // NoCrossing caps the value at the other handle, and NoOverlapping one step short of it:
        // with upper at 50, dragging lower to 70 gives 50 or 49.
        if (d->mMovement == NoCrossing) {
            newValue = std::min(newValue, upperValue());
        } else if (d->mMovement == NoOverlapping) {
            newValue = std::min(newValue, upperValue() - 1);
        }
        // In FreeMovement, dragging past the other handle calls swapControls and sets the upper
        // position instead of the lower.
        if (d->mMovement == FreeMovement && newValue > d->mUpper) {
            d->swapControls();
            setUpperPosition(newValue);
        } else {
            setLowerPosition(newValue);
        }
    } else if (d->mUpperPressed == QStyle::SC_SliderHandle) {
        if (d->mMovement == NoCrossing) {
            newValue = std::max(newValue, lowerValue());
        } else if (d->mMovement == NoOverlapping) {
            newValue = std::max(newValue, lowerValue() + 1);
        }
        // Mirror of the case above: in FreeMovement, passing below the lower handle swaps the
        // controls and sets the lower position.
        if (d->mMovement == FreeMovement && newValue < d->mLower) {
            d->swapControls();
            setLowerPosition(newValue);
        } else {
            setUpperPosition(newValue);
        }
    }
    aEvent->accept();
}

void QxtSpanSlider::mouseReleaseEvent(QMouseEvent* aEvent)
{
    QSlider::mouseReleaseEvent(aEvent);
    // Clears both pressed states, so moves are ignored until the next press, then repaints.
    setSliderDown(false);
    d->mLowerPressed = QStyle::SC_None;
    d->mUpperPressed = QStyle::SC_None;
    update();
}

void QxtSpanSlider::paintEvent(QPaintEvent* aEvent)
{
    Q_UNUSED(aEvent);
    QStylePainter painter(this);

    // Groove and tick marks.
    QStyleOptionSlider option;
    d->initStyleOption(&option);
    // With position 0 and only the groove and tick marks requested, the base slider's own handle
    // is not drawn.
    option.sliderValue = 0;
    option.sliderPosition = 0;
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    painter.drawComplexControl(QStyle::CC_Slider, option);

    // The span between the handles' centres.
    option.sliderPosition = d->mLowerPos;
    const QRect lowerRect = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int lowerCentre = d->pick(lowerRect.center());
    option.sliderPosition = d->mUpperPos;
    const QRect upperRect = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int upperCentre = d->pick(upperRect.center());
    const int minimumCentre = std::min(lowerCentre, upperCentre);
    const int maximumCentre = std::max(lowerCentre, upperCentre);
    const QPoint centre = QRect(lowerRect.center(), upperRect.center()).center();
    QRect span;
    if (orientation() == Qt::Horizontal) {
        // The span is 4 pixels thick (centre - 2 to centre + 1) and runs along the slider between
        // the handle centres.
        span = QRect(QPoint(minimumCentre, centre.y() - 2), QPoint(maximumCentre, centre.y() + 1));
    } else {
        span = QRect(QPoint(centre.x() - 2, minimumCentre), QPoint(centre.x() + 1, maximumCentre));
    }
    d->drawSpan(&painter, span);

    // The handle pressed last on top.
    if (d->mLastPressed == LowerHandle) {
        d->drawHandle(&painter, UpperHandle);
        d->drawHandle(&painter, LowerHandle);
    } else {
        d->drawHandle(&painter, LowerHandle);
        d->drawHandle(&painter, UpperHandle);
    }
}
