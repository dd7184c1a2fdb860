// The option panel of the 3D view and its settings per sensor type: the
// panel's toggle and colour panels, the round trip of every key, restored
// values, the distance unit, and the colour ranges' bounds. Runs under
// xvfb-run.

#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerContainer.h"
#include "ui/viewer3d/Ks3DViewerImpl.h"

#include "Ks3DViewerFixture.h"
#include "MesaDriverPin.h"
#include "SettingsIsolation.h"

#include "ui/core/KsUnits.h"
#include "ui/widgets/KsDoubleSpinBox.h"

#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTest>

#include <cmath>
#include <memory>

using namespace KestroTest;

namespace {

// The same per-sensor-type group the viewer's settings live under.
const QString kGroup = QStringLiteral("VTKVIEWER_Test sensor");

// A 4 by 2 matrix. With no maximum amplitude the model's default applies, which these tests expect
// to be 1024.
Ks3DViewerFixture::Options Sensor(std::optional<int64_t> aMaxAmplitude = std::nullopt)
{
    Ks3DViewerFixture::Options options;
    options.mMatrix.mHCount = 4;
    options.mMatrix.mVCount = 2;
    options.mMatrix.mMaxAmplitude = aMaxAmplitude;
    return options;
}

// Writes each key into the sensor type's group; called before the viewer that should read them is
// made.
void Store(const QVariantMap& aValues)
{
    QSettings settings;
    settings.beginGroup(kGroup);
    for (auto it = aValues.begin(); it != aValues.end(); ++it) {
        settings.setValue(it.key(), it.value());
    }
}

// An invalid `QVariant` means the key was never written.
QVariant Stored(const QString& aKey)
{
    QSettings settings;
    settings.beginGroup(kGroup);
    return settings.value(aKey);
}

// Methods declared by the class itself (not by its bases).
QStringList OwnMethods(const QMetaObject& aMeta)
{
    // Starting at `methodOffset` skips inherited methods. An empty list means the class declares
    // no signals, slots or invokables of its own.
    QStringList methods;
    for (int k = aMeta.methodOffset(); k < aMeta.methodCount(); ++k) {
        methods << QString::fromLatin1(aMeta.method(k).methodSignature());
    }
    return methods;
}

} // namespace

class Ks3DViewerOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void PanelLayout();
    void ToggleTwice();
    void ColourModePanels_data();
    void ColourModePanels();
    void RoundTripOfEveryKey();
    void AllZeroCameraIsIgnored();
    void RestoredShapeAndColourMode();
    void FirstViewOfATypeUsesDefaults();
    void RangesRestoreTheirDecimals_data();
    void RangesRestoreTheirDecimals();
    void DistanceColourRangeSpansDistances_data();
    void DistanceColourRangeSpansDistances();
    void DistanceUnitChange();
    void PoseBoxesWriteTheSensorAndThePose();
    void MetaObjects();

private:
    std::unique_ptr<SettingsIsolation> mSettings;
};

void Ks3DViewerOptionsTest::initTestCase()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        QSKIP("needs an X server with OpenGL (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
    PinMesaDriver();
    // Created in initTestCase after the platform check, so a skipped run never creates it.
    mSettings = std::make_unique<SettingsIsolation>();
    KsUnits::Initialize();
}

void Ks3DViewerOptionsTest::init()
{
    QSettings().clear();
    // Resets unit type 1 to unit 1, the unit DistanceUnitChange treats as metres with a 300
    // maximum, in case an earlier test left it in feet.
    if (KsUnits::CurrentUnit(1) != 1) {
        KsUnits::SetUnit(1, 1);
    }
}

void Ks3DViewerOptionsTest::PanelLayout()
{
    Ks3DViewerFixture fixture(Sensor());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    QCOMPARE(viewer.windowTitle(), QStringLiteral("3D Viewer"));
    QStringList titles;
    // Only direct children of the content widget, in their layout order.
    for (QGroupBox* box : viewer.Impl()->Widgets().mContent->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
        titles << box->title();
    }
    QCOMPARE(titles, (QStringList{"Points Shape", "Sensor Position", "Color Options", "Other Options"}));
    // The panel starts collapsed.
    QVERIFY(viewer.Impl()->OptionScrollArea()->isHidden());
    QCOMPARE(viewer.Impl()->Widgets().mToggleButton->text(), QStringLiteral("∆∆∆"));
}

void Ks3DViewerOptionsTest::ToggleTwice()
{
    Ks3DViewerFixture fixture(Sensor());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    // Shown so that `isVisible` reflects the toggle.
    viewer.show();
    QPushButton* toggle = viewer.Impl()->Widgets().mToggleButton;
    toggle->click();
    QVERIFY(viewer.Impl()->OptionScrollArea()->isVisible());
    QCOMPARE(toggle->text(), QStringLiteral("∇∇∇"));
    // The open panel's maximum height is the content's size hint plus 25.
    QCOMPARE(viewer.Impl()->OptionScrollArea()->maximumHeight(),
             viewer.Impl()->Widgets().mContent->sizeHint().height() + 25);
    toggle->click();
    QVERIFY(!viewer.Impl()->OptionScrollArea()->isVisible());
    QCOMPARE(toggle->text(), QStringLiteral("∆∆∆"));
}

void Ks3DViewerOptionsTest::ColourModePanels_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("logScale");
    QTest::addColumn<bool>("amplitude");
    QTest::addColumn<bool>("distance");
    QTest::addColumn<bool>("flag");
    // The log-scale panel shows for the amplitude and distance modes but not for flag.
    QTest::newRow("amplitude") << 0 << true << true << false << false;
    QTest::newRow("distance") << 1 << true << false << true << false;
    QTest::newRow("flag") << 2 << false << false << false << true;
}

void Ks3DViewerOptionsTest::ColourModePanels()
{
    QFETCH(int, mode);
    QFETCH(bool, logScale);
    QFETCH(bool, amplitude);
    QFETCH(bool, distance);
    QFETCH(bool, flag);
    Ks3DViewerFixture fixture(Sensor());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const auto& widgets = viewer.Impl()->Widgets();
    // From another mode, by clicking the radio button.
    widgets.mColorModeGroup->button((mode + 1) % 3)->click();
    widgets.mColorModeGroup->button(mode)->click();
    QCOMPARE(!widgets.mLogScalePanel->isHidden(), logScale);
    QCOMPARE(!widgets.mAmplitudePanel->isHidden(), amplitude);
    QCOMPARE(!widgets.mDistancePanel->isHidden(), distance);
    QCOMPARE(!widgets.mFlagPanel->isHidden(), flag);
}

void Ks3DViewerOptionsTest::RoundTripOfEveryKey()
{
    Ks3DViewerFixture fixture(Sensor());
    {
        // The inner scope destroys this viewer, which is when the settings are written.
        Ks3DViewer viewer(&fixture.Model(), nullptr);
        const auto& w = viewer.Impl()->Widgets();
        // `setChecked` without a click; the destructor reads the widgets' state rather than
        // waiting for signals.
        w.mShapeGroup->button(1)->setChecked(true);
        w.mColorModeGroup->button(2)->setChecked(true);
        w.mAmplitudeColorMin->setValue(12.25);
        w.mAmplitudeColorMax->setValue(800.5);
        w.mDistanceColorMin->setValue(2.5);
        w.mDistanceColorMax->setValue(75.75);
        w.mAmplitudeMin->setValue(3.5);
        w.mAmplitudeMax->setValue(900);
        w.mDistanceMin->setValue(0.5);
        w.mDistanceMax->setValue(120.25);
        for (QCheckBox* box : {w.mLogScale, w.mDisplayAxis, w.mInvertY, w.mSwapXZ}) {
            box->setChecked(true);
        }
        for (QCheckBox* box : {w.mDisplayFov, w.mInvertX, w.mInvertZ, w.mSwapXY, w.mSwapYZ}) {
            box->setChecked(false);
        }
        // Two clicks from mode 0 leave background mode 2.
        w.mBackgroundGridButton->click();
        w.mBackgroundGridButton->click();
        vtkCamera* camera = viewer.Impl()->Renderer(0)->GetActiveCamera();
        camera->SetPosition(1.5, -2, 30);
        camera->SetFocalPoint(10, 0.5, 0);
        camera->SetViewAngle(42);
        camera->SetViewUp(1, 0, 0);
    }
    // Written at destruction.
    QCOMPARE(Stored("Shape").toInt(), 1);
    // "DistanceChecked" holds the colour mode group's checked id, here the flag mode 2.
    QCOMPARE(Stored("DistanceChecked").toInt(), 2);
    QCOMPARE(Stored("ColorRangeMinDist").toDouble(), 2.5);
    QCOMPARE(Stored("Background").toInt(), 2);
    QCOMPARE(Stored("BackgroundColor").toString(), QStringLiteral("#000000"));
    QCOMPARE(Stored("CameraViewAngle").toDouble(), 42.0);
    for (const char* key : {"CameraPosX", "CameraPosY", "CameraPosZ", "CameraFocalPointX", "CameraFocalPointY",
                            "CameraFocalPointZ", "CameraViewUpX", "CameraViewUpY", "CameraViewUpZ", "ColorRangeMin",
                            "ColorRangeMax", "ColorRangeMaxDist", "AmplitudeMin", "AmplitudeMax", "DistanceMin",
                            "DistanceMax", "LogScale", "DisplayAxis", "DisplayFOV", "InvertX", "InvertY", "InvertZ",
                            "SwapXY", "SwapXZ", "SwapYZ"}) {
        QVERIFY2(Stored(QString::fromLatin1(key)).isValid(), key);
    }
    // Overwrites the stored colour so the second viewer proves the colour is read back rather than
    // defaulted.
    Store({{"BackgroundColor", QStringLiteral("#102030")}});

    // The second viewer is built from the values the first one wrote.
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const auto& w = viewer.Impl()->Widgets();
    QCOMPARE(w.mShapeGroup->checkedId(), 1);
    QCOMPARE(w.mColorModeGroup->checkedId(), 2);
    QVERIFY(!w.mFlagPanel->isHidden());
    QCOMPARE(w.mAmplitudeColorMin->value(), 12.25);
    QCOMPARE(w.mAmplitudeColorMax->value(), 800.5);
    QCOMPARE(w.mDistanceColorMin->value(), 2.5);
    QCOMPARE(w.mDistanceColorMax->value(), 75.75);
    QCOMPARE(w.mAmplitudeMin->value(), 3.5);
    QCOMPARE(w.mAmplitudeMax->value(), 900.0);
    QCOMPARE(w.mDistanceMin->value(), 0.5);
    QCOMPARE(w.mDistanceMax->value(), 120.25);
    for (QCheckBox* box : {w.mLogScale, w.mDisplayAxis, w.mInvertY, w.mSwapXZ}) {
        QVERIFY2(box->isChecked(), qPrintable(box->text()));
    }
    for (QCheckBox* box : {w.mDisplayFov, w.mInvertX, w.mInvertZ, w.mSwapXY, w.mSwapYZ}) {
        QVERIFY2(!box->isChecked(), qPrintable(box->text()));
    }
    QCOMPARE(viewer.Impl()->BackgroundMode(), 2);
    QCOMPARE(viewer.Impl()->BackgroundColor(), QColor(0x10, 0x20, 0x30));
    vtkCamera* camera = viewer.Impl()->Renderer(0)->GetActiveCamera();
    QCOMPARE(camera->GetPosition()[2], 30.0);
    QCOMPARE(camera->GetFocalPoint()[0], 10.0);
    QCOMPARE(camera->GetViewAngle(), 42.0);
    QVERIFY(std::fabs(camera->GetViewUp()[0] - 1.0) < 1e-9);
    // A restored camera leaves the view preset at -1; with no stored camera it is 3.
    QCOMPARE(viewer.Impl()->ViewPreset(), -1);
}

void Ks3DViewerOptionsTest::AllZeroCameraIsIgnored()
{
    // A position and focal point of all zeros make the whole stored camera ignored. The preset
    // stays 3 and the view angle is 30 rather than the stored 45.
    Store({{"CameraPosX", 0.0}, {"CameraPosY", 0.0}, {"CameraPosZ", 0.0}, {"CameraFocalPointX", 0.0},
           {"CameraFocalPointY", 0.0}, {"CameraFocalPointZ", 0.0}, {"CameraViewAngle", 45.0},
           {"CameraViewUpX", 1.0}});
    Ks3DViewerFixture fixture(Sensor());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    QCOMPARE(viewer.Impl()->ViewPreset(), 3);
    QCOMPARE(viewer.Impl()->Renderer(0)->GetActiveCamera()->GetViewAngle(), 30.0);

    // A zero view-up with a stored position becomes (0, 1, 0).
    Store({{"CameraPosX", 5.0}, {"CameraViewUpX", 0.0}});
    Ks3DViewer second(&fixture.Model(), nullptr);
    QCOMPARE(second.Impl()->ViewPreset(), -1);
    QCOMPARE(second.Impl()->Renderer(0)->GetActiveCamera()->GetViewUp()[1], 1.0);
}

void Ks3DViewerOptionsTest::RestoredShapeAndColourMode()
{
    // Shape 2 and colour mode 1, the distance mode.
    Store({{"Shape", 2}, {"DistanceChecked", 1}});
    Ks3DViewerFixture fixture(Sensor());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const auto& w = viewer.Impl()->Widgets();
    QCOMPARE(w.mShapeGroup->checkedId(), 2);
    QCOMPARE(w.mColorModeGroup->checkedId(), 1);
    // The distance mode shows its own panel and the log-scale panel, and hides the others.
    QVERIFY(!w.mDistancePanel->isHidden());
    QVERIFY(!w.mLogScalePanel->isHidden());
    QVERIFY(w.mAmplitudePanel->isHidden());
    QVERIFY(w.mFlagPanel->isHidden());
}

void Ks3DViewerOptionsTest::FirstViewOfATypeUsesDefaults()
{
    Ks3DViewerFixture fixture(Sensor());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const auto& w = viewer.Impl()->Widgets();
    QCOMPARE(w.mShapeGroup->checkedId(), 0);
    QCOMPARE(w.mColorModeGroup->checkedId(), 0);
    for (QCheckBox* box : {w.mLogScale, w.mDisplayAxis, w.mDisplayFov, w.mInvertX, w.mSwapYZ}) {
        QVERIFY2(!box->isChecked(), qPrintable(box->text()));
    }
    QCOMPARE(viewer.Impl()->BackgroundMode(), 0);
    QCOMPARE(viewer.Impl()->ViewPreset(), 3);
    // Defaults are the model's maximum amplitude, 1024, and a 300 distance maximum.
    QCOMPARE(w.mAmplitudeColorMax->value(), 1024.0);
    QCOMPARE(w.mDistanceMax->value(), 300.0);
}

void Ks3DViewerOptionsTest::RangesRestoreTheirDecimals_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("stored");
    QTest::newRow("ColorRangeMax 100") << QStringLiteral("ColorRangeMax") << 100.0;
    QTest::newRow("ColorRangeMin 2.5") << QStringLiteral("ColorRangeMin") << 2.5;
    QTest::newRow("ColorRangeMinDist 2.5") << QStringLiteral("ColorRangeMinDist") << 2.5;
    QTest::newRow("ColorRangeMaxDist 47.25") << QStringLiteral("ColorRangeMaxDist") << 47.25;
    QTest::newRow("AmplitudeMin 0.75") << QStringLiteral("AmplitudeMin") << 0.75;
    QTest::newRow("AmplitudeMax 511.5") << QStringLiteral("AmplitudeMax") << 511.5;
    QTest::newRow("DistanceMin 1.25") << QStringLiteral("DistanceMin") << 1.25;
    QTest::newRow("DistanceMax 80.5") << QStringLiteral("DistanceMax") << 80.5;
}

void Ks3DViewerOptionsTest::RangesRestoreTheirDecimals()
{
    QFETCH(QString, key);
    QFETCH(double, stored);
    // Stored as text, as the settings file keeps them.
    Store({{key, QString::number(stored)}});
    Ks3DViewerFixture fixture(Sensor());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const auto& w = viewer.Impl()->Widgets();
    const std::map<QString, QDoubleSpinBox*> boxes{
        {"ColorRangeMin", w.mAmplitudeColorMin}, {"ColorRangeMax", w.mAmplitudeColorMax},
        {"ColorRangeMinDist", w.mDistanceColorMin}, {"ColorRangeMaxDist", w.mDistanceColorMax},
        {"AmplitudeMin", w.mAmplitudeMin}, {"AmplitudeMax", w.mAmplitudeMax},
        {"DistanceMin", w.mDistanceMin}, {"DistanceMax", w.mDistanceMax}};
    // Exact comparison, so any rounding on restore fails.
    QCOMPARE(boxes.at(key)->value(), stored);
}

void Ks3DViewerOptionsTest::DistanceColourRangeSpansDistances_data()
{
    // 0 stands for leaving the model's maximum amplitude unset.
    QTest::addColumn<qint64>("maxAmplitude"); // 0: the model's default
    QTest::newRow("default amplitude") << qint64{0};
    QTest::newRow("engine amplitude") << qint64{65535};
}

void Ks3DViewerOptionsTest::DistanceColourRangeSpansDistances()
{
    QFETCH(qint64, maxAmplitude);
    Ks3DViewerFixture fixture(Sensor(maxAmplitude ? std::optional<int64_t>(maxAmplitude) : std::nullopt));
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const auto& w = viewer.Impl()->Widgets();
    // 1024 when the model's default applies.
    const double amplitude = maxAmplitude ? double(maxAmplitude) : 1024.0;
    // Amplitude boxes: 0 to the maximum amplitude.
    QCOMPARE(w.mAmplitudeColorMax->maximum(), amplitude);
    QCOMPARE(w.mAmplitudeColorMax->value(), amplitude);
    QCOMPARE(w.mAmplitudeMax->value(), amplitude);
    // Distance colour boxes: 0 to 300 m, like the distance limits, whatever
    // the amplitude.
    for (QDoubleSpinBox* box : {w.mDistanceColorMin, w.mDistanceColorMax, w.mDistanceMin, w.mDistanceMax}) {
        QCOMPARE(box->minimum(), 0.0);
        QCOMPARE(box->maximum(), 300.0);
    }
    QCOMPARE(w.mDistanceColorMin->value(), 0.0);
    QCOMPARE(w.mDistanceColorMax->value(), 300.0);
}

void Ks3DViewerOptionsTest::DistanceUnitChange()
{
    Ks3DViewerFixture fixture(Sensor());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    QDoubleSpinBox* maximum = viewer.Impl()->Widgets().mDistanceMax;
    QDoubleSpinBox* colourMaximum = viewer.Impl()->Widgets().mDistanceColorMax;
    maximum->setValue(250.0);
    colourMaximum->setValue(40.0);

    KsUnits::SetUnit(1, 2);
    // 300 m is about 984.25 ft and 250 m about 820.21 ft. The colour maximum stays at 40,
    // unconverted.
    QVERIFY(std::fabs(maximum->maximum() - 984.25) < 0.01);
    QVERIFY(std::fabs(maximum->value() - 820.21) < 0.01);
    QCOMPARE(colourMaximum->value(), 40.0);

    // Another unit type changes nothing.
    KsUnits::SetUnit(2, KsUnits::CurrentUnit(2) == 1 ? 2 : 1);
    QVERIFY(std::fabs(maximum->value() - 820.21) < 0.01);

    // Back to metres; the value returns to 250 within 0.01.
    KsUnits::SetUnit(1, 1);
    QCOMPARE(maximum->maximum(), 300.0);
    QVERIFY(std::fabs(maximum->value() - 250.0) < 0.01);

    // A view made in feet starts with 300 m in feet.
    KsUnits::SetUnit(1, 2);
    Ks3DViewer inFeet(&fixture.Model(), nullptr);
    QVERIFY(std::fabs(inFeet.Impl()->Widgets().mDistanceMax->maximum() - 984.25) < 0.01);
    // Restores metres for the tests that follow.
    KsUnits::SetUnit(1, 1);
}

void Ks3DViewerOptionsTest::PoseBoxesWriteTheSensorAndThePose()
{
    Ks3DViewerFixture fixture(Sensor());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    // Index 3 of the pose boxes is the yaw and index 0 is x.
    KsDoubleSpinBox* yaw = viewer.Impl()->Widgets().mPose[3];
    KsDoubleSpinBox* x = viewer.Impl()->Widgets().mPose[0];
    QVERIFY(yaw->isEnabled());
    // Bound with the property's own decimals.
    QCOMPARE(x->decimals(), 2);
    yaw->setValue(90.0);
    x->setValue(1.5);
    // The sensor property changed and the pose follows.
    auto* property = fixture.Model().GetFloatProperty(0xA8);
    {
        // The lock is held only inside this block, released before `Pose()` is read.
        auto lock = property->Lock();
        QCOMPARE(property->Value(0), 90.0f);
    }
    const auto& pose = viewer.Impl()->Pose();
    // Row 0, column 3 is the x translation, 1.5. A yaw of 90 degrees puts sin 90° = 1 at row 1,
    // column 0.
    QVERIFY(std::fabs(pose[0][3] - 1.5) < 1e-6);
    QVERIFY(std::fabs(pose[1][0] - 1.0) < 1e-6);
}

void Ks3DViewerOptionsTest::MetaObjects()
{
    // The view and its implementation carry meta-objects without signals
    // or slots of their own; the dock declares VTKClicked() as a slot.
    QCOMPARE(QString::fromLatin1(Ks3DViewer::staticMetaObject.className()), QStringLiteral("Ks3DViewer"));
    QCOMPARE(Ks3DViewer::staticMetaObject.superClass(), &QWidget::staticMetaObject);
    QVERIFY(OwnMethods(Ks3DViewer::staticMetaObject).isEmpty());
    QCOMPARE(Ks3DViewerImpl::staticMetaObject.superClass(), &QObject::staticMetaObject);
    QVERIFY(OwnMethods(Ks3DViewerImpl::staticMetaObject).isEmpty());
    QCOMPARE(Ks3DViewerContainer::staticMetaObject.superClass(), &KsDockWidget::staticMetaObject);
    // The dock must declare `VTKClicked()` itself, with private access.
    const int slot = Ks3DViewerContainer::staticMetaObject.indexOfSlot("VTKClicked()");
    QVERIFY(slot >= 0);
    QCOMPARE(Ks3DViewerContainer::staticMetaObject.method(slot).access(), QMetaMethod::Private);
    // With no translator installed, `tr` returns its source text.
    QCOMPARE(Ks3DViewerImpl::tr("3D Viewer"), QStringLiteral("3D Viewer"));
}

QTEST_MAIN(Ks3DViewerOptionsTest)
#include "Ks3DViewerOptionsTest.moc"
