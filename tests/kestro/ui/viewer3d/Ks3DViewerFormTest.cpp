// The OpenGL view's option panel on a real X server with Mesa (xvfb-run):
// the ranges it takes from the sensor, the colour controls following the
// display limits, the values that reach the view unchanged, the detection
// range arriving late, the busy flag, and the slots connectable by their
// signature text.

#include "ui/viewer3d/Ks3DViewerForm.h"
#include "ui/viewer3d/Ks3DViewerWidget.h"
#include "ui/widgets/QxtSpanSlider.h"

#include "Ks3DViewerFixture.h"
#include "MesaDriverPin.h"
#include "SettingsIsolation.h"
#include "VtkTestImages.h"

#include "ui/core/KsUnits.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>

#include <cmath>
#include <memory>
#include <optional>

using namespace KestroTest;
using Echo = KsTestEchoProducer::sEcho;

namespace {

// Builds a 2 × 2 matrix with 40° × 20° fields of view. An empty aMaxAmplitude or aRange leaves
// that property without a value. The pose defaults to six zeros in the order X, Y, Z, Yaw, Pitch,
// Roll, as LayoutAndInitialState and OptionsReachTheView read it back.
Ks3DViewerFixture::Options Options(std::optional<int64_t> aMaxAmplitude, std::optional<float> aRange,
                                   std::array<float, 6> aPose = {})
{
    Ks3DViewerFixture::Options options;
    options.mMatrix.mHCount = 2;
    options.mMatrix.mVCount = 2;
    options.mMatrix.mHFov = 40.0f;
    options.mMatrix.mVFov = 20.0f;
    options.mMatrix.mMaxAmplitude = aMaxAmplitude;
    options.mMatrix.mDetectionRange = aRange;
    options.mPose = aPose;
    return options;
}

// mFixture is declared before mForm, so the fixture's model exists when the form is built from it
// in the initializer list. In reverse order of destruction, the form goes first and the model
// after it.
struct Form
{
    explicit Form(const Ks3DViewerFixture::Options& aOptions)
        : mFixture(aOptions)
        , mForm(std::make_unique<Ks3DViewerForm>(&mFixture.Model(), nullptr))
    {
    }

    template <typename T>
    T* Child(const char* aName)
    {
        // findChild searches by objectName through all descendants. qFatal ends the whole run with
        // the missing name instead of returning null into the checks.
        T* child = mForm->findChild<T*>(QLatin1String(aName));
        if (!child) {
            qFatal("no child %s", aName);
        }
        return child;
    }

    QDoubleSpinBox* Double(const char* aName) { return Child<QDoubleSpinBox>(aName); }
    QxtSpanSlider* Slider(const char* aName) { return Child<QxtSpanSlider>(aName); }
    QSpinBox* Int(const char* aName) { return Child<QSpinBox>(aName); }
    Ks3DViewerWidget* View() { return mForm->View(); }

    Ks3DViewerFixture mFixture;
    std::unique_ptr<Ks3DViewerForm> mForm;
};

// "min..max" of a spin box or slider and its values.
template <typename Box>
QString BoxState(const Box* aBox)
{
    // Formats as "min..max = value", for example "0..13 = 13". Doubles print in their shortest
    // form, so 80.5 shows as "80.5" and 13.0 as "13".
    return QStringLiteral("%1..%2 = %3").arg(aBox->minimum()).arg(aBox->maximum()).arg(aBox->value());
}

QString SliderState(const QxtSpanSlider* aSlider)
{
    // Formats as "min..max span lower..upper", for example "0..130 span 0..130".
    return QStringLiteral("%1..%2 span %3..%4")
        .arg(aSlider->minimum())
        .arg(aSlider->maximum())
        .arg(aSlider->lowerValue())
        .arg(aSlider->upperValue());
}

void SetRange(KsTestSensorModel& aModel, float aValue)
{
    // Forces a new value into the UI property 0x200000 at index 0 while holding its lock. The lock
    // is released when the function returns. The form picks the value up later, so callers wait
    // with QTRY.
    auto* range = aModel.GetUiProperties()->GetFloatProperty(0x200000);
    auto lock = range->Lock();
    range->ForceValue(0, aValue);
}

} // namespace

class Ks3DViewerFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void MetaObjectSurface();
    void LayoutAndInitialState();
    void ZeroMaximumAmplitude();
    void RangeRoundedUp();
    void ColourSliderByDistance();
    void BackToAmplitudeColouring();
    void DisplayLimitsFollowIntoTheColourControls();
    void InvertYAlone();
    void ValuesReachTheViewUnchanged();
    void LargeAmplitudeRangeIsNotPaintedRed();
    void RangeWithoutValueThenFirstValue();
    void BusySlotDoesNotReenter();
    void OptionsReachTheView();
    void CameraCallsReachTheView();
    void SensorWithoutPoseThrows();

private:
    std::unique_ptr<SettingsIsolation> mSettings;
};

void Ks3DViewerFormTest::initTestCase()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        QSKIP("needs an X server with OpenGL (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
    PinMesaDriver();
    // A C locale as the default keeps the spin boxes' decimal separator a dot whatever the
    // machine's locale is.
    QLocale::setDefault(QLocale::c());
    mSettings = std::make_unique<SettingsIsolation>();
    KsUnits::Initialize();
}

void Ks3DViewerFormTest::MetaObjectSurface()
{
    // The form declares exactly these twelve slots in this order on top of QWidget. The widget
    // declares no methods of its own beyond QOpenGLWidget's.
    const QMetaObject& meta = Ks3DViewerForm::staticMetaObject;
    QCOMPARE(QString::fromLatin1(meta.superClass()->className()), QStringLiteral("QWidget"));
    const char* names[] = {"ShapesClicked()",
                           "AmplitudeColorsClicked()",
                           "DistanceColorsClicked()",
                           "ColorSpanChanged(int,int)",
                           "ColorMinChanged(double)",
                           "ColorMaxChanged(double)",
                           "AmpDisplaySpanChanged(int,int)",
                           "AmpDisplayMinChanged(int)",
                           "AmpDisplayMaxChanged(int)",
                           "DistDisplaySpanChanged(int,int)",
                           "DistDisplayMinChanged(double)",
                           "DistDisplayMaxChanged(double)"};
    QCOMPARE(meta.methodCount() - meta.methodOffset(), int(std::size(names)));
    for (int k = 0; k < int(std::size(names)); ++k) {
        QCOMPARE(meta.method(meta.methodOffset() + k).methodSignature(), QByteArray(names[k]));
    }
    // The widget has meta-object data only.
    const QMetaObject& widget = Ks3DViewerWidget::staticMetaObject;
    QCOMPARE(QString::fromLatin1(widget.superClass()->className()), QStringLiteral("QOpenGLWidget"));
    QCOMPARE(widget.methodCount(), widget.methodOffset());

    // The nine colour and display-range slots take string connections.
    Form form(Options(1000, 20.0f));
    QxtSpanSlider slider(Qt::Horizontal, false, nullptr);
    QDoubleSpinBox doubleBox;
    QSpinBox intBox;
    for (const char* slot : {SLOT(ColorSpanChanged(int, int)), SLOT(AmpDisplaySpanChanged(int, int)),
                             SLOT(DistDisplaySpanChanged(int, int))}) {
        // connect returns false when the slot's signature text does not match, so each QVERIFY
        // checks one name with its parameter types.
        QVERIFY(QObject::connect(&slider, SIGNAL(spanChanged(int, int)), form.mForm.get(), slot));
    }
    for (const char* slot : {SLOT(ColorMinChanged(double)), SLOT(ColorMaxChanged(double)),
                             SLOT(DistDisplayMinChanged(double)), SLOT(DistDisplayMaxChanged(double))}) {
        QVERIFY(QObject::connect(&doubleBox, SIGNAL(valueChanged(double)), form.mForm.get(), slot));
    }
    for (const char* slot : {SLOT(AmpDisplayMinChanged(int)), SLOT(AmpDisplayMaxChanged(int))}) {
        QVERIFY(QObject::connect(&intBox, SIGNAL(valueChanged(int)), form.mForm.get(), slot));
    }
}

void Ks3DViewerFormTest::LayoutAndInitialState()
{
    Form form(Options(1000, 20.0f, {1.5f, -2.0f, 0.5f, 30.0f, 10.0f, -5.0f}));
    // The view is the first widget of a vertical splitter. The group titles are listed in the
    // order findChildren returns them.
    auto* splitter = form.Child<QSplitter>("Splitter");
    QCOMPARE(splitter->orientation(), Qt::Vertical);
    QCOMPARE(splitter->widget(0), form.View());
    QStringList titles;
    for (QGroupBox* group : form.Child<QWidget>("OptionPanel")->findChildren<QGroupBox*>()) {
        titles << group->title();
    }
    QCOMPARE(titles, QStringList({"Shapes", "Sensor Position", "Color Options", "Other Options"}));
    QVERIFY(form.Child<QRadioButton>("Cubes")->isChecked());
    QVERIFY(form.Child<QRadioButton>("Amplitude")->isChecked());
    QVERIFY(form.Child<QCheckBox>("DisplayAxis")->isChecked());
    QVERIFY(form.Child<QCheckBox>("DisplayFOV")->isChecked());
    for (const char* name : {"LogScale", "InvertX", "InvertY", "InvertZ", "Freeze"}) {
        QVERIFY2(!form.Child<QCheckBox>(name)->isChecked(), name);
    }
    QCOMPARE(form.Double("X")->value(), 1.5);
    QCOMPARE(form.Double("Yaw")->value(), 30.0);
    QCOMPARE(form.Double("Roll")->value(), -5.0);

    // The form's defaults reach the view: colour type 0 is amplitude colouring over 0..1000, and
    // display mode 2 is cubes. The pose is compared within 1e-6 because the float pose is widened
    // to double.
    Ks3DViewerWidget* view = form.View();
    QCOMPARE(view->ColorType(), (unsigned char)0);
    QCOMPARE(view->ColorMin(), 0.0);
    QCOMPARE(view->ColorMax(), 1000.0);
    QCOMPARE(view->AmplitudeMax(), 1000.0);
    QCOMPARE(view->DistanceMax(), 20.0);
    QCOMPARE(view->DisplayMode(), 2);
    const std::array<double, 6> pose = view->Pose();
    const double expected[6] = {1.5, -2.0, 0.5, 30.0, 10.0, -5.0};
    for (int k = 0; k < 6; ++k) {
        QVERIFY(std::fabs(pose[size_t(k)] - expected[k]) < 1e-6);
    }
    QVERIFY(view->DisplayAxis());
    QVERIFY(view->DisplayFOV());
}

void Ks3DViewerFormTest::ZeroMaximumAmplitude()
{
    // A maximum amplitude of 0 leaves every amplitude and colour control at 0..0 instead of an
    // empty or reversed range.
    Form form(Options(0, 20.0f));
    QCOMPARE(BoxState(form.Double("ColorMin")), QStringLiteral("0..0 = 0"));
    QCOMPARE(BoxState(form.Double("ColorMax")), QStringLiteral("0..0 = 0"));
    QCOMPARE(BoxState(form.Int("AmpMin")), QStringLiteral("0..0 = 0"));
    QCOMPARE(BoxState(form.Int("AmpMax")), QStringLiteral("0..0 = 0"));
    QCOMPARE(SliderState(form.Slider("ColorSlider")), QStringLiteral("0..0 span 0..0"));
    QCOMPARE(SliderState(form.Slider("AmpSlider")), QStringLiteral("0..0 span 0..0"));
    QCOMPARE(form.View()->ColorMax(), 0.0);
    QCOMPARE(form.View()->AmplitudeMax(), 0.0);
}

void Ks3DViewerFormTest::RangeRoundedUp()
{
    // The 12.3 range is rounded up to whole units, giving 13. The slider counts tenths, so 13
    // becomes 130, and the view is given 13 rather than 12.3.
    Form form(Options(1000, 12.3f));
    QCOMPARE(BoxState(form.Double("DistMin")), QStringLiteral("0..13 = 0"));
    QCOMPARE(BoxState(form.Double("DistMax")), QStringLiteral("0..13 = 13"));
    QCOMPARE(SliderState(form.Slider("DistSlider")), QStringLiteral("0..130 span 0..130"));
    QCOMPARE(form.Double("DistMax")->singleStep(), 0.1);
    QCOMPARE(form.View()->DistanceMax(), 13.0);
}

void Ks3DViewerFormTest::ColourSliderByDistance()
{
    Form form(Options(1000, 12.3f));
    // Distance colouring gives the colour controls the distance range: 0..130 tenths on the
    // slider, and 0..13 in steps of 0.1 in the boxes.
    form.Child<QRadioButton>("Distance")->click();
    QCOMPARE(form.View()->ColorType(), (unsigned char)1);
    QCOMPARE(SliderState(form.Slider("ColorSlider")), QStringLiteral("0..130 span 0..130"));
    QCOMPARE(BoxState(form.Double("ColorMax")), QStringLiteral("0..13 = 13"));
    QCOMPARE(form.Double("ColorMax")->singleStep(), 0.1);

    // The span 25..80 in tenths becomes 2.5..8.0 in the boxes and in the view.
    form.Slider("ColorSlider")->setSpan(25, 80);
    QCOMPARE(form.Double("ColorMin")->value(), 2.5);
    QCOMPARE(form.Double("ColorMax")->value(), 8.0);
    QCOMPARE(form.View()->ColorMin(), 2.5);
    QCOMPARE(form.View()->ColorMax(), 8.0);

    // And the boxes move the slider in tenths.
    form.Double("ColorMax")->setValue(4.1);
    QCOMPARE(form.Slider("ColorSlider")->upperValue(), 41);
    QCOMPARE(form.View()->ColorMax(), 4.1);
}

void Ks3DViewerFormTest::BackToAmplitudeColouring()
{
    Form form(Options(1000, 12.3f));
    // The boxes move the amplitude slider to 100..900.
    form.Int("AmpMin")->setValue(100);
    form.Int("AmpMax")->setValue(900);
    QCOMPARE(SliderState(form.Slider("AmpSlider")), QStringLiteral("0..1000 span 100..900"));
    // Leaving distance colouring and coming back to amplitude colouring brings back the amplitude
    // limits. The colour controls are 100..900 with step 1.0 again, not the distance tenths.
    form.Child<QRadioButton>("Distance")->click();
    form.Child<QRadioButton>("Amplitude")->click();
    QCOMPARE(form.View()->ColorType(), (unsigned char)0);
    QCOMPARE(SliderState(form.Slider("ColorSlider")), QStringLiteral("100..900 span 100..900"));
    QCOMPARE(BoxState(form.Double("ColorMin")), QStringLiteral("100..900 = 100"));
    QCOMPARE(BoxState(form.Double("ColorMax")), QStringLiteral("100..900 = 900"));
    QCOMPARE(form.Double("ColorMin")->singleStep(), 1.0);
    QCOMPARE(form.View()->ColorMin(), 100.0);
    QCOMPARE(form.View()->ColorMax(), 900.0);
}

void Ks3DViewerFormTest::DisplayLimitsFollowIntoTheColourControls()
{
    Form form(Options(1000, 20.0f));
    // The amplitude slider narrows the colour controls while colouring by
    // amplitude.
    form.Slider("AmpSlider")->setSpan(200, 700);
    QCOMPARE(BoxState(form.Int("AmpMin")), QStringLiteral("0..1000 = 200"));
    QCOMPARE(BoxState(form.Int("AmpMax")), QStringLiteral("0..1000 = 700"));
    QCOMPARE(SliderState(form.Slider("ColorSlider")), QStringLiteral("200..700 span 200..700"));
    QCOMPARE(BoxState(form.Double("ColorMax")), QStringLiteral("200..700 = 700"));
    QCOMPARE(form.View()->AmplitudeMin(), 200.0);
    QCOMPARE(form.View()->AmplitudeMax(), 700.0);
    QCOMPARE(form.View()->ColorMax(), 700.0);

    // The distance controls do so while colouring by distance.
    form.Child<QRadioButton>("Distance")->click();
    // The span 27..99 in tenths gives 2.7..9.9. Under distance colouring it also bounds the colour
    // slider and boxes.
    form.Slider("DistSlider")->setSpan(27, 99);
    QCOMPARE(form.Double("DistMin")->value(), 2.7);
    QCOMPARE(form.Double("DistMax")->value(), 9.9);
    QCOMPARE(SliderState(form.Slider("ColorSlider")), QStringLiteral("27..99 span 27..99"));
    QCOMPARE(BoxState(form.Double("ColorMin")), QStringLiteral("2.7..9.9 = 2.7"));
    // Lowering DistMax to 8.5 moves the distance slider to 85. It also cuts the colour slider's
    // maximum to 85 and the colour box's maximum to 8.5.
    form.Double("DistMax")->setValue(8.5);
    QCOMPARE(form.Slider("DistSlider")->upperValue(), 85);
    QCOMPARE(form.Slider("ColorSlider")->maximum(), 85);
    QCOMPARE(form.Double("ColorMax")->maximum(), 8.5);
}

void Ks3DViewerFormTest::InvertYAlone()
{
    Form form(Options(1000, 20.0f));
    // Each check box sets its own axis to -1 or 1. Clearing Y restores it to 1 while Z stays at
    // -1.
    QCOMPARE(form.View()->Invert(), QVector3D(1, 1, 1));
    form.Child<QCheckBox>("InvertY")->setChecked(true);
    QCOMPARE(form.View()->Invert(), QVector3D(1, -1, 1));
    form.Child<QCheckBox>("InvertZ")->setChecked(true);
    form.Child<QCheckBox>("InvertY")->setChecked(false);
    QCOMPARE(form.View()->Invert(), QVector3D(1, 1, -1));
}

void Ks3DViewerFormTest::ValuesReachTheViewUnchanged()
{
    Form form(Options(65535, 20.0f));
    QCOMPARE(form.View()->ColorMax(), 65535.0);
    QCOMPARE(form.View()->AmplitudeMax(), 65535.0);
    QCOMPARE(form.Int("AmpMax")->value(), 65535);
    // The 1e-9 tolerance shows the values reach the view as doubles. As a float, 2.7 would be off
    // by about 1e-7.
    form.Double("DistMin")->setValue(2.7);
    form.Double("DistMax")->setValue(9.9);
    QVERIFY(std::fabs(form.View()->DistanceMin() - 2.7) < 1e-9);
    QVERIFY(std::fabs(form.View()->DistanceMax() - 9.9) < 1e-9);
    form.Child<QRadioButton>("Distance")->click();
    form.Double("ColorMin")->setValue(3.3);
    QVERIFY(std::fabs(form.View()->ColorMin() - 3.3) < 1e-9);
}

void Ks3DViewerFormTest::LargeAmplitudeRangeIsNotPaintedRed()
{
    Form form(Options(65535, 20.0f));
    // The form must be shown and exposed before the framebuffer holds a real frame.
    form.mForm->resize(900, 700);
    form.mForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.mForm.get()));
    Ks3DViewerWidget* view = form.View();
    // Low amplitudes on a 0..65535 key are blue.
    Echo echo;
    // An amplitude of 100 on a 0..65535 key sits near the low end, about 0.0015 of the range.
    echo.mChannel = 0;
    echo.mDistance = 5.0f;
    echo.mAmplitude = 100.0f;
    form.mFixture.Producer().Publish({echo});
    // Publishing is asynchronous, so the test waits up to 5000 ms for the one echo to be drawn.
    QVERIFY(QTest::qWaitFor([&]() { return view->DrawnEchoes().size() == 1; }, 5000));
    // Hiding the axis and the field of view leaves only the echo to colour the pixels.
    view->SetDisplayAxis(false);
    view->SetDisplayFOV(false);
    const QImage image = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    // More than 20 pixels must lie within 20° of hue 238 (blue), and none within 20° of hue 0
    // (red).
    QVERIFY(CountPixels(image, [](QRgb aPixel) { return IsHue(aPixel, 238.0, 20.0); }) > 20);
    QCOMPARE(CountPixels(image, [](QRgb aPixel) { return IsHue(aPixel, 0.0, 20.0); }), 0);
}

void Ks3DViewerFormTest::RangeWithoutValueThenFirstValue()
{
    // With no detection range value, the distance controls fall back to 0..500, or 5000 tenths on
    // the slider.
    Form form(Options(1000, std::nullopt));
    QCOMPARE(BoxState(form.Double("DistMax")), QStringLiteral("0..500 = 500"));
    QCOMPARE(SliderState(form.Slider("DistSlider")), QStringLiteral("0..5000 span 0..5000"));
    QCOMPARE(form.View()->DistanceMax(), 500.0);
    // Distance colouring is chosen first, so the late range must also reach the colour controls.
    form.Child<QRadioButton>("Distance")->click();

    SetRange(form.mFixture.Model(), 80.5f);
    // The new range arrives after the form is built, hence QTRY_COMPARE. Then 80.5 reaches both
    // boxes, the distance slider as 805, the colour controls and the view.
    QTRY_COMPARE(BoxState(form.Double("DistMax")), QStringLiteral("0..80.5 = 80.5"));
    QCOMPARE(form.Double("DistMin")->maximum(), 80.5);
    QCOMPARE(SliderState(form.Slider("DistSlider")), QStringLiteral("0..805 span 0..805"));
    QCOMPARE(form.Double("ColorMax")->maximum(), 80.5);
    QCOMPARE(SliderState(form.Slider("ColorSlider")), QStringLiteral("0..805 span 0..805"));
    QCOMPARE(form.View()->DistanceMax(), 80.5);
}

void Ks3DViewerFormTest::BusySlotDoesNotReenter()
{
    Form form(Options(1000, 20.0f));
    // The box moves the slider to the whole value; the slider's signal must
    // not come back and cut the box to it.
    form.Double("ColorMin")->setValue(10.7);
    QCOMPARE(form.Slider("ColorSlider")->lowerValue(), 10);
    QCOMPARE(form.Double("ColorMin")->value(), 10.7);
    QCOMPARE(form.View()->ColorMin(), 10.7);
}

void Ks3DViewerFormTest::OptionsReachTheView()
{
    Form form(Options(1000, 20.0f));
    Ks3DViewerWidget* view = form.View();
    // Points, Faces and Cubes map to display modes 0, 1 and 2.
    form.Child<QRadioButton>("Points")->click();
    QCOMPARE(view->DisplayMode(), 0);
    form.Child<QRadioButton>("Faces")->click();
    QCOMPARE(view->DisplayMode(), 1);
    form.Child<QRadioButton>("Cubes")->click();
    QCOMPARE(view->DisplayMode(), 2);
    form.Child<QCheckBox>("LogScale")->setChecked(true);
    QVERIFY(view->LogScale());
    form.Child<QCheckBox>("DisplayAxis")->setChecked(false);
    QVERIFY(!view->DisplayAxis());
    form.Child<QCheckBox>("DisplayFOV")->setChecked(false);
    QVERIFY(!view->DisplayFOV());
    form.Child<QCheckBox>("Freeze")->setChecked(true);
    QVERIFY(view->Frozen());
    // Pitch lands at Pose()[4] and Z at Pose()[2].
    form.Double("Pitch")->setValue(12.5);
    form.Double("Z")->setValue(-3.5);
    QCOMPARE(view->Pose()[4], 12.5);
    QCOMPARE(view->Pose()[2], -3.5);
}

void Ks3DViewerFormTest::CameraCallsReachTheView()
{
    Form form(Options(1000, 20.0f));
    Ks3DViewerWidget* view = form.View();
    // The form passes camera calls straight to its widget. The widget steps one unit per call from
    // -10 and moves its preset from 0 to 1.
    form.mForm->ZoomIn();
    QCOMPARE(view->CameraDistance(), -9.0f);
    form.mForm->ZoomOut();
    form.mForm->ZoomOut();
    QCOMPARE(view->CameraDistance(), -11.0f);
    form.mForm->ResetCamera();
    QCOMPARE(view->CameraPreset(), 1);
}

void Ks3DViewerFormTest::SensorWithoutPoseThrows()
{
    // Without pose properties, building the form must throw an exception naming 0xa5. If it
    // builds, thrown stays false and the QVERIFY fails.
    Ks3DViewerFixture::Options options = Options(1000, 20.0f);
    options.mPose.reset();
    Ks3DViewerFixture fixture(options);
    bool thrown = false;
    try {
        Ks3DViewerForm form(&fixture.Model(), nullptr);
    } catch (const std::exception& aError) {
        thrown = QString::fromUtf8(aError.what()).contains(QStringLiteral("0xa5"));
    }
    QVERIFY(thrown);
    // Nothing stays subscribed.
    QCOMPARE(fixture.Model().GetDataMask() & 2u, 0u);
}

QTEST_MAIN(Ks3DViewerFormTest)
#include "Ks3DViewerFormTest.moc"
