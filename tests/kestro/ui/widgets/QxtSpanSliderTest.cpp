// The two-handle range slider: values and their signals, the range, the
// three handle movement modes with the roles' exchange, keys, ignored
// presses, drags with and without tracking, and the painted colour span.
// Hit geometry comes from the Fusion style (the Windows style for the
// maximum drag distance, which Fusion does not have).

#include "ui/widgets/QxtSpanSlider.h"

#include <QApplication>
#include <QImage>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>

#include <memory>

namespace {

// Exposes the handle geometry of a value.
class TestSlider : public QxtSpanSlider
{
public:
    using QxtSpanSlider::QxtSpanSlider;

    // Qt Test suite for QxtSpanSlider that drives the widget the way a user does. TestSlider asks
    // the slider's current style for the handle rectangle at any value, so points from
    // HandleCentre land on the handle whatever the style's geometry. SendMouse and its Press, Move
    // and Release wrappers deliver synthetic mouse events straight to the widget, and Drag chains
    // them one value at a time. MakeSlider builds a shown, 800-pixel-wide horizontal slider,
    // SignalLog turns the order of value signals into text, and IsHue classifies painted pixels
    // for the gradient test. Fusion is set once in initTestCase, so every test computes positions
    // from the same style.
    QRect HandleRect(int aValue) const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.sliderPosition = aValue;
        option.sliderValue = aValue;
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
    // Presses and moves use the centre so that they hit the handle drawn for that value.
    QPoint HandleCentre(int aValue) const { return HandleRect(aValue).center(); }
};

void SendMouse(QWidget* aWidget, QEvent::Type aType, const QPoint& aPoint, Qt::MouseButton aButton,
               Qt::MouseButtons aButtons, bool* aAccepted = nullptr)
{
    // The global position is derived from the local point, so the event carries both consistently.
    QMouseEvent event(aType, QPointF(aPoint), aWidget->mapToGlobal(QPointF(aPoint)), aButton, aButtons,
                      Qt::NoModifier);
    // Events start out accepted, so the flag is cleared first; afterwards it tells whether the
    // slider accepted the event.
    event.setAccepted(false);
    // sendEvent delivers synchronously, so the accepted flag can be read straight after it
    // returns.
    QApplication::sendEvent(aWidget, &event);
    if (aAccepted) {
        *aAccepted = event.isAccepted();
    }
}

void Press(QWidget* aWidget, const QPoint& aPoint)
{
    SendMouse(aWidget, QEvent::MouseButtonPress, aPoint, Qt::LeftButton, Qt::LeftButton);
}

void Move(QWidget* aWidget, const QPoint& aPoint)
{
    // The left button stays held during the move, as in a drag.
    SendMouse(aWidget, QEvent::MouseMove, aPoint, Qt::NoButton, Qt::LeftButton);
}

void Release(QWidget* aWidget, const QPoint& aPoint)
{
    // Releasing the left button leaves no button held.
    SendMouse(aWidget, QEvent::MouseButtonRelease, aPoint, Qt::LeftButton, Qt::NoButton);
}

// Presses on the handle at aFrom and drags it in steps of one value (as a
// hand does) to aTo, keeping the press offset.
void Drag(TestSlider& aSlider, int aFrom, int aTo, bool aRelease = true)
{
    Press(&aSlider, aSlider.HandleCentre(aFrom));
    // Steps of one value in the direction of travel; the loop stops after visiting aTo, so
    // dragging from 20 to 50 sends 30 moves, at 21 through 50.
    const int step = aTo >= aFrom ? 1 : -1;
    for (int value = aFrom + step; value != aTo + step; value += step) {
        Move(&aSlider, aSlider.HandleCentre(value));
    }
    // Without the release the handle stays pressed, so a test can inspect the values mid-drag or
    // continue the drag.
    if (aRelease) {
        Release(&aSlider, aSlider.HandleCentre(aTo));
    }
}

std::unique_ptr<TestSlider> MakeSlider(int aMinimum = 0, int aMaximum = 99, bool aGradient = false)
{
    // The second argument turns on the gradient span, which GradientSpanRunsFromRedToBlue relies
    // on.
    auto slider = std::make_unique<TestSlider>(Qt::Horizontal, aGradient, nullptr);
    slider->setRange(aMinimum, aMaximum);
    // 800 pixels leaves several pixels per value over the default range 0 to 99, so neighbouring
    // values get distinct handle positions.
    slider->resize(800, 30);
    // Shown so that the slider has its real geometry for hit tests and can be grabbed as painted.
    slider->show();
    return slider;
}

// The order of the value signals as text, e.g. "lower 20; upper 70; span 20 70".
class SignalLog : public QObject
{
public:
    explicit SignalLog(QxtSpanSlider& aSlider)
    {
        // The log is the context of each connection, so the lambdas are disconnected when it is
        // destroyed; entries are appended in emission order.
        connect(&aSlider, &QxtSpanSlider::lowerValueChanged, this,
                [this](int aValue) { mEntries << QStringLiteral("lower %1").arg(aValue); });
        connect(&aSlider, &QxtSpanSlider::upperValueChanged, this,
                [this](int aValue) { mEntries << QStringLiteral("upper %1").arg(aValue); });
        connect(&aSlider, &QxtSpanSlider::spanChanged, this,
                [this](int aLower, int aUpper) { mEntries << QStringLiteral("span %1 %2").arg(aLower).arg(aUpper); });
    }
    // Entries are joined with "; ", the form the expected texts use.
    QString Text() const { return mEntries.join(QStringLiteral("; ")); }
    void Clear() { mEntries.clear(); }

private:
    QStringList mEntries;
};

bool IsHue(QRgb aPixel, double aHue, double aTolerance)
{
    const QColor colour(aPixel);
    // Greyish or dark pixels have no reliable hue, so they never match; a grey pixel has
    // saturation 0 and fails here before its hue is read.
    if (colour.hsvSaturationF() < 0.6 || colour.valueF() < 0.35) {
        return false;
    }
    double difference = std::fabs(colour.hsvHueF() * 360.0 - aHue);
    // Hue wraps at 360 degrees: 350 against 0 gives a difference of 350, folded to 10.
    if (difference > 180.0) {
        difference = 360.0 - difference;
    }
    return difference <= aTolerance;
}

} // namespace

class QxtSpanSliderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void MetaObjectSurface();
    void SetSpanOrdersAndBounds_data();
    void SetSpanOrdersAndBounds();
    void NarrowerRangeBringsTheSpanIn();
    void DragLowerHandleOntoUpper_data();
    void DragLowerHandleOntoUpper();
    void BothHandlesOnOneValueDraggedDown();
    void HomeAndEndMoveByRole();
    void ArrowKeysOnANewHorizontalSlider();
    void PressesThatAreIgnored_data();
    void PressesThatAreIgnored();
    void DragBeyondTheMaximumDistanceReturns();
    void WithoutTrackingValuesChangeAtRelease();
    void GradientSpanRunsFromRedToBlue();
};

void QxtSpanSliderTest::initTestCase()
{
    // Fusion applies to the whole application, so handle geometry and painting are the same in
    // every test.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QVERIFY(QApplication::style());
}

void QxtSpanSliderTest::MetaObjectSurface()
{
    // Checks the reflection surface that property bindings and string-based connections rely on.
    const QMetaObject& meta = QxtSpanSlider::staticMetaObject;
    QCOMPARE(QString::fromLatin1(meta.superClass()->className()), QStringLiteral("QSlider"));
    const char* properties[] = {"lowerValue", "upperValue", "lowerPosition", "upperPosition"};
    for (const char* name : properties) {
        // indexOfProperty gives -1 for an unknown name and the resulting property is invalid,
        // which QVERIFY2 reports with that name.
        const QMetaProperty property = meta.property(meta.indexOfProperty(name));
        QVERIFY2(property.isValid(), name);
        QCOMPARE(property.typeId(), QMetaType::Int);
        QVERIFY2(property.hasNotifySignal(), name);
    }
    QVERIFY(meta.property(meta.indexOfProperty("handleMovementMode")).isWritable());
    const QMetaEnum modes = QMetaEnum::fromType<QxtSpanSlider::HandleMovementMode>();
    QCOMPARE(modes.keyCount(), 3);
    QCOMPARE(modes.keyToValue("FreeMovement"), 0);
    QCOMPARE(modes.keyToValue("NoCrossing"), 1);
    QCOMPARE(modes.keyToValue("NoOverlapping"), 2);
    // Looked up by its normalised signature text, the way string-based connections find it.
    QVERIFY(meta.indexOfSignal("sliderPressed(SpanHandle)") >= 0);
    for (const char* slot : {"setLowerValue(int)", "setUpperValue(int)", "setSpan(int,int)", "setLowerPosition(int)",
                             "setUpperPosition(int)"}) {
        QVERIFY2(meta.indexOfSlot(slot) >= 0, slot);
    }
    // SpanHandle must be a registered metatype for QSignalSpy to store the signal's argument,
    // which DragLowerHandleOntoUpper reads back.
    QVERIFY(QMetaType::fromType<QxtSpanSlider::SpanHandle>().isValid());

    // The private part with its two slots, which the slider reaches by
    // their signature text.
    QxtSpanSlider owner(Qt::Horizontal, true);
    QObject* part = nullptr;
    // The private part is found among the slider's children by class name.
    for (QObject* child : owner.children()) {
        if (QString::fromLatin1(child->metaObject()->className()) == QStringLiteral("QxtSpanSliderPrivate")) {
            part = child;
        }
    }
    QVERIFY(part);
    const QMetaObject* partMeta = part->metaObject();
    // methodCount minus methodOffset counts only the methods declared in that class itself.
    QCOMPARE(partMeta->methodCount() - partMeta->methodOffset(), 2);
    QCOMPARE(partMeta->method(partMeta->methodOffset()).methodSignature(), QByteArray("updateRange(int,int)"));
    QCOMPARE(partMeta->method(partMeta->methodOffset() + 1).methodSignature(), QByteArray("movePressedHandle()"));

    // The property interface drives the slider.
    QxtSpanSlider slider(nullptr, false);
    // Constructed without an orientation, the slider is vertical.
    QCOMPARE(slider.orientation(), Qt::Vertical);
    slider.setRange(0, 99);
    // setProperty returns true only when a declared property was written.
    QVERIFY(slider.setProperty("handleMovementMode", int(QxtSpanSlider::NoCrossing)));
    QCOMPARE(slider.handleMovementMode(), QxtSpanSlider::NoCrossing);
    QVERIFY(slider.setProperty("upperValue", 60));
    QVERIFY(slider.setProperty("lowerValue", 10));
    QCOMPARE(slider.lowerValue(), 10);
    QCOMPARE(slider.upperValue(), 60);
}

void QxtSpanSliderTest::SetSpanOrdersAndBounds_data()
{
    // Reversed input is swapped into order, and values outside the range are clamped to 0 and 99.
    // Only changed values signal: the lower value is already 0, so clamping -5 to 0 emits no lower
    // signal.
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<int>("expectedLower");
    QTest::addColumn<int>("expectedUpper");
    QTest::addColumn<QString>("expectedSignals");
    QTest::newRow("reversed") << 70 << 20 << 20 << 70 << QStringLiteral("lower 20; upper 70; span 20 70");
    QTest::newRow("outside the range") << -5 << 150 << 0 << 99 << QStringLiteral("upper 99; span 0 99");
}

void QxtSpanSliderTest::SetSpanOrdersAndBounds()
{
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(int, expectedLower);
    QFETCH(int, expectedUpper);
    QFETCH(QString, expectedSignals);
    auto slider = MakeSlider();
    SignalLog log(*slider);
    slider->setSpan(lower, upper);
    QCOMPARE(slider->lowerValue(), expectedLower);
    QCOMPARE(slider->upperValue(), expectedUpper);
    // With tracking on, the positions follow the values.
    QCOMPARE(slider->lowerPosition(), expectedLower);
    QCOMPARE(slider->upperPosition(), expectedUpper);
    QCOMPARE(log.Text(), expectedSignals);
    // The same span again: nothing.
    log.Clear();
    // The same span passed in reverse order is ordered to the same values, so no signal is
    // emitted.
    slider->setSpan(expectedUpper, expectedLower);
    QCOMPARE(log.Text(), QString());
}

void QxtSpanSliderTest::NarrowerRangeBringsTheSpanIn()
{
    auto slider = MakeSlider();
    slider->setSpan(20, 70);
    SignalLog log(*slider);
    // Narrowing the range to 50 clamps the upper value from 70 to 50; the lower value 20 is inside
    // the range and emits nothing.
    slider->setRange(0, 50);
    QCOMPARE(log.Text(), QStringLiteral("upper 50; span 20 50"));
    QCOMPARE(slider->lowerValue(), 20);
    QCOMPARE(slider->upperValue(), 50);
}

void QxtSpanSliderTest::DragLowerHandleOntoUpper_data()
{
    // The lower handle at 20 is dragged to 50, past the upper one at 40. NoOverlapping stops it
    // one value below the upper, and NoCrossing stops it on the upper. FreeMovement lets it pass,
    // so the handles exchange roles: the lower value becomes 40, and the dragged handle, now the
    // upper one, reaches 50.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("expectedLower");
    QTest::addColumn<int>("expectedUpper");
    QTest::newRow("no overlapping") << int(QxtSpanSlider::NoOverlapping) << 39 << 40;
    QTest::newRow("no crossing") << int(QxtSpanSlider::NoCrossing) << 40 << 40;
    QTest::newRow("free movement") << int(QxtSpanSlider::FreeMovement) << 40 << 50;
}

void QxtSpanSliderTest::DragLowerHandleOntoUpper()
{
    QFETCH(int, mode);
    QFETCH(int, expectedLower);
    QFETCH(int, expectedUpper);
    auto slider = MakeSlider();
    slider->setHandleMovementMode(static_cast<QxtSpanSlider::HandleMovementMode>(mode));
    slider->setSpan(20, 40);
    // The signal is named by its signature text, and its argument is read back as SpanHandle.
    QSignalSpy pressed(slider.get(), SIGNAL(sliderPressed(SpanHandle)));
    // Not released, so the FreeMovement branch can keep moving the same handle.
    Drag(*slider, 20, 50, false);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.at(0).at(0).value<QxtSpanSlider::SpanHandle>(), QxtSpanSlider::LowerHandle);
    QCOMPARE(slider->lowerValue(), expectedLower);
    QCOMPARE(slider->upperValue(), expectedUpper);
    if (mode == QxtSpanSlider::FreeMovement) {
        // The dragged handle plays the upper role now: moving back stays
        // above the other handle and moves only the upper value.
        Move(slider.get(), slider->HandleCentre(45));
        QCOMPARE(slider->lowerValue(), 40);
        QCOMPARE(slider->upperValue(), 45);
    }
    // Released in every mode; lower <= upper must hold afterwards.
    Release(slider.get(), slider->HandleCentre(45));
    QVERIFY(!slider->isSliderDown());
    QVERIFY(slider->lowerValue() <= slider->upperValue());
}

void QxtSpanSliderTest::BothHandlesOnOneValueDraggedDown()
{
    auto slider = MakeSlider();
    // With both handles on 30, the direction of the drag decides the pressed handle's role:
    // downward it plays the lower role, so the lower value becomes 10 and the upper stays 30.
    slider->setSpan(30, 30);
    Drag(*slider, 30, 10);
    QCOMPARE(slider->lowerValue(), 10);
    QCOMPARE(slider->upperValue(), 30);

    // Towards larger values the pressed handle plays the upper role.
    slider->setSpan(30, 30);
    Drag(*slider, 30, 60);
    QCOMPARE(slider->lowerValue(), 30);
    QCOMPARE(slider->upperValue(), 60);
}

void QxtSpanSliderTest::HomeAndEndMoveByRole()
{
    auto slider = MakeSlider();
    // Home sends the lower role to the minimum and End sends the upper role to the maximum, each
    // leaving the other value alone.
    slider->setSpan(20, 70);
    QTest::keyClick(slider.get(), Qt::Key_Home);
    QCOMPARE(slider->lowerValue(), 0);
    QCOMPARE(slider->upperValue(), 70);
    QTest::keyClick(slider.get(), Qt::Key_End);
    QCOMPARE(slider->lowerValue(), 0);
    QCOMPARE(slider->upperValue(), 99);

    // The main handle passes the other one and takes the upper role; Home
    // and End still move the lower and the upper role.
    slider->setSpan(20, 22);
    // Five steps from 20: the main handle reaches 22, passes it and ends on 25, so 22 becomes the
    // lower value and the moved handle holds the upper.
    for (int k = 0; k < 5; ++k) {
        QTest::keyClick(slider.get(), Qt::Key_Right);
    }
    QCOMPARE(slider->lowerValue(), 22);
    QCOMPARE(slider->upperValue(), 25);
    QTest::keyClick(slider.get(), Qt::Key_Home);
    QCOMPARE(slider->lowerValue(), 0);
    QCOMPARE(slider->upperValue(), 25);
    QTest::keyClick(slider.get(), Qt::Key_End);
    QCOMPARE(slider->lowerValue(), 0);
    QCOMPARE(slider->upperValue(), 99);
}

void QxtSpanSliderTest::ArrowKeysOnANewHorizontalSlider()
{
    auto slider = MakeSlider();
    slider->setSpan(10, 50);
    // On a new horizontal slider, Right and Left move the lower value and Up and Down move the
    // upper, each by one.
    QTest::keyClick(slider.get(), Qt::Key_Right);
    QCOMPARE(slider->lowerValue(), 11);
    QCOMPARE(slider->upperValue(), 50);
    QTest::keyClick(slider.get(), Qt::Key_Up);
    QCOMPARE(slider->lowerValue(), 11);
    QCOMPARE(slider->upperValue(), 51);
    QTest::keyClick(slider.get(), Qt::Key_Left);
    QCOMPARE(slider->lowerValue(), 10);
    QTest::keyClick(slider.get(), Qt::Key_Down);
    QCOMPARE(slider->upperValue(), 50);

    // Inverted appearance turns the horizontal keys round.
    slider->setInvertedAppearance(true);
    // With inverted appearance, Right decreases the lower value from 10 to 9.
    QTest::keyClick(slider.get(), Qt::Key_Right);
    QCOMPARE(slider->lowerValue(), 9);
}

void QxtSpanSliderTest::PressesThatAreIgnored_data()
{
    // A press is ignored when two buttons are held, or when the range is collapsed so that the
    // minimum equals the maximum.
    QTest::addColumn<bool>("twoButtons");
    QTest::newRow("two buttons held") << true;
    QTest::newRow("minimum equals maximum") << false;
}

void QxtSpanSliderTest::PressesThatAreIgnored()
{
    QFETCH(bool, twoButtons);
    auto slider = MakeSlider();
    slider->setSpan(20, 40);
    if (!twoButtons) {
        slider->setRange(5, 5);
    }
    QSignalSpy pressed(slider.get(), SIGNAL(sliderPressed(SpanHandle)));
    bool accepted = true;
    // The press aims at the handle of whatever lower value the slider now holds, so only the
    // ignored press itself is tested.
    SendMouse(slider.get(), QEvent::MouseButtonPress, slider->HandleCentre(slider->lowerValue()), Qt::LeftButton,
              twoButtons ? (Qt::LeftButton | Qt::RightButton) : Qt::MouseButtons(Qt::LeftButton), &accepted);
    // The event stays unaccepted, so the slider ignored it rather than treating it as a press.
    QVERIFY(!accepted);
    QCOMPARE(pressed.count(), 0);
    QVERIFY(!slider->isSliderDown());
    const int lower = slider->lowerValue();
    // With no accepted press, a later move changes nothing.
    Move(slider.get(), slider->HandleCentre(60));
    QCOMPARE(slider->lowerValue(), lower);
}

void QxtSpanSliderTest::DragBeyondTheMaximumDistanceReturns()
{
    // Windows supplies the maximum drag distance that Fusion lacks; a widget does not own a style
    // given to setStyle, so the unique_ptr keeps it alive.
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    QVERIFY(windows);
    auto slider = MakeSlider();
    slider->setStyle(windows.get());
    QStyleOptionSlider option;
    option.initFrom(slider.get());
    const int distance = slider->style()->pixelMetric(QStyle::PM_MaximumDragDistance, &option, slider.get());
    // A negative metric would mean no limit, and the test needs a real distance.
    QVERIFY(distance >= 0);
    slider->setSpan(20, 60);
    // Held after moving the lower handle from 20 to 30.
    Drag(*slider, 20, 30, false);
    QCOMPARE(slider->lowerValue(), 30);
    // Far below the widget: back to the value at the press.
    const QPoint far(slider->HandleCentre(35).x(), slider->height() + distance + 20);
    Move(slider.get(), far);
    QCOMPARE(slider->lowerValue(), 20);
    // Back inside: the drag goes on.
    Move(slider.get(), slider->HandleCentre(35));
    QCOMPARE(slider->lowerValue(), 35);
    Release(slider.get(), slider->HandleCentre(35));
    // Back to the application style while the Windows style still exists.
    slider->setStyle(nullptr);
}

void QxtSpanSliderTest::WithoutTrackingValuesChangeAtRelease()
{
    auto slider = MakeSlider();
    // Without tracking, positions move during a drag, but the values and the span follow only at
    // release.
    slider->setTracking(false);
    slider->setSpan(20, 60);
    QSignalSpy positions(slider.get(), &QxtSpanSlider::lowerPositionChanged);
    QSignalSpy spans(slider.get(), &QxtSpanSlider::spanChanged);
    Drag(*slider, 20, 30, false);
    QCOMPARE(slider->lowerValue(), 20);
    QCOMPARE(slider->lowerPosition(), 30);
    // At least one position signal is emitted, the last one carrying 30.
    QVERIFY(positions.count() >= 1);
    QCOMPARE(positions.last().at(0).toInt(), 30);
    // No span change while the button is held.
    QCOMPARE(spans.count(), 0);
    Release(slider.get(), slider->HandleCentre(30));
    QCOMPARE(slider->lowerValue(), 30);
    QCOMPARE(slider->upperValue(), 60);
    // The release commits the position: one spanChanged, with lower 30 and upper 60.
    QCOMPARE(spans.count(), 1);
}

void QxtSpanSliderTest::GradientSpanRunsFromRedToBlue()
{
    auto slider = MakeSlider(0, 99, true);
    // A full span with the gradient option, grabbed as painted.
    slider->setSpan(0, 99);
    const QImage image = slider->grab().toImage();
    const QRect lower = slider->HandleRect(0);
    const QRect upper = slider->HandleRect(99);
    // Samples lie on the row through the handle centres.
    const int y = lower.center().y();
    // Just beside the handles, inside the span.
    const QPoint left(lower.right() + 4, y);
    const QPoint right(upper.left() - 4, y);
    // Left of the span reads red (hue 0) and right reads blue (hue 240), each within 20 degrees;
    // the failure message gives the pixel's colour name.
    QVERIFY2(IsHue(image.pixel(left), 0.0, 20.0), qPrintable(QColor(image.pixel(left)).name()));
    QVERIFY2(IsHue(image.pixel(right), 240.0, 20.0), qPrintable(QColor(image.pixel(right)).name()));
    // The middle is green.
    const QPoint middle((lower.center().x() + upper.center().x()) / 2, y);
    // Halfway between the handle centres, the hue is green (120).
    QVERIFY2(IsHue(image.pixel(middle), 120.0, 20.0), qPrintable(QColor(image.pixel(middle)).name()));

    // Without the option the span is not a colour scale.
    auto plain = MakeSlider();
    plain->setSpan(0, 99);
    // The points taken from the gradient slider are reused; the plain slider has the same size and
    // range, so they fall inside its span too.
    const QImage plainImage = plain->grab().toImage();
    QVERIFY(!IsHue(plainImage.pixel(left), 0.0, 20.0));
}

QTEST_MAIN(QxtSpanSliderTest)
#include "QxtSpanSliderTest.moc"
