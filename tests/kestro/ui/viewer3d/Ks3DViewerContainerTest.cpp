// The "3D Viewer" dock and its place in the sensor controller: the View
// action opens and closes it, the host's viewer setting can refuse it, a
// sensor the view cannot show gives a logged error and no dock, the dock
// switches between the VTK and the OpenGL view (keeping the shown one when
// the other cannot be built) and forwards its camera and geometry calls to
// the hosted view. Runs under xvfb-run.

#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerContainer.h"
#include "ui/viewer3d/Ks3DViewerForm.h"
#include "ui/viewer3d/Ks3DViewerImpl.h"
#include "ui/viewer3d/Ks3DViewerWidget.h"

#include "Ks3DViewerFixture.h"
#include "KsTestHost.h"
#include "KsTestSensorType.h"
#include "KsTestSensorUi.h"

#include "ErrorLogProbe.h"
#include "MesaDriverPin.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "ui/core/KsDefault3DViewer.h"
#include "ui/core/KsStaticUi.h"
#include "ui/core/KsUnits.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "errorlog/TxErrorLogForm.h"

#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <QAction>
#include <QPointer>
#include <QSettings>
#include <QTest>

#include <cmath>
#include <memory>

using namespace KestroTest;

namespace {

// Writes one integer value into the sensor property with the given id; MakeController's two calls
// give it the 8 and 4 channel counts.
void SetCount(KestroDevice::KsSensor& aSensor, unsigned aId, int64_t aValue)
{
    KsMatrixSensorFixture::SetInteger(*aSensor.GetProperties(), aId, {aValue});
}

// Rows of the error log that name the property.
int ErrorsAbout(const QString& aId)
{
    // Counts each log message that contains the id text once, even if the message names it twice.
    // This is a plain substring test, so a longer id that starts with the same text also counts.
    int count = 0;
    for (const QString& message : ErrorLogMessages()) {
        count += message.contains(aId) ? 1 : 0;
    }
    return count;
}

} // namespace

class Ks3DViewerContainerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void ActionOpensAndClosesTheDock();
    void ViewerSettingRefusesTheDock_data();
    void ViewerSettingRefusesTheDock();
    void SensorWithoutPoseGivesAnErrorAndNoDock();
    void VtkClickedOnANewDockChangesNothing();
    void DockForwardsToTheView();
    void OpenGLClickedTwiceBuildsOneForm();
    void SwitchingBackBuildsANewVtkView();
    void SensorParamsInTheOpenGLViewThrow();
    void CameraCallsReachTheOpenGLView();
    void RefusedSwitchKeepsTheShownView_data();
    void RefusedSwitchKeepsTheShownView();

private:
    // A controller over a replayed test sensor with 8 x 4 channels and,
    // unless told otherwise, the pose properties the view reads.
    KsTestSensorUi* MakeController(bool aWithPose = true);

    std::unique_ptr<SettingsIsolation> mSettings;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsTestSensorUi> mUi;
};

// Skips the whole class unless Qt runs on xcb. The Mesa driver is pinned before any OpenGL use,
// and settings are isolated before anything reads QSettings. The error log and units come up
// before the host, and KsStaticUi needs the host, so a failed Initialize stops the class here.
void Ks3DViewerContainerTest::initTestCase()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        QSKIP("needs an X server with OpenGL (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
    PinMesaDriver();
    mSettings = std::make_unique<SettingsIsolation>();
    TxErrorLogForm::Init();
    KsUnits::Initialize();
    mHost = std::make_unique<KsTestHost>();
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
}

// Tears down in reverse: the last controller goes while KsStaticUi is still up, and the host is
// released only after Shutdown.
void Ks3DViewerContainerTest::cleanupTestCase()
{
    mUi.reset();
    KsStaticUi::Shutdown();
    mHost.reset();
}

void Ks3DViewerContainerTest::init()
{
    // Empties the isolated settings so that a viewer setting written by
    // ViewerSettingRefusesTheDock does not reach the next test.
    QSettings().clear();
    KsTestControllerModel::ResetBehaviour();
}

void Ks3DViewerContainerTest::cleanup()
{
    // Destroys the controller from the test, so each test starts without a dock left from the one
    // before.
    mUi.reset();
}

// Each pose property gets one float, 0.0, with count 1; with aWithPose false they are left unset,
// which later makes opening a view fail on 0xa5. Assigning mUi destroys any earlier controller, so
// the returned pointer is valid only until the next call or cleanup.
KsTestSensorUi* Ks3DViewerContainerTest::MakeController(bool aWithPose)
{
    auto sensor = std::make_unique<KsModelTestSensor>();
    SetCount(*sensor, 0x1020, 8);
    SetCount(*sensor, 0x1021, 4);
    if (aWithPose) {
        for (const uint32_t id : Ks3DViewerFixture::sPoseIds) {
            Ks3DViewerFixture::SetFloats(*sensor->GetProperties(), id, {0.0f}, 1);
        }
    }
    mUi = std::make_unique<KsTestSensorUi>(new KsTestControllerModel(std::move(sensor)));
    return mUi.get();
}

void Ks3DViewerContainerTest::ActionOpensAndClosesTheDock()
{
    // The View action exists only when the host's viewer setting allows the dock;
    // ViewerSettingRefusesTheDock checks the null case.
    KsTestSensorUi* ui = MakeController();
    QVERIFY(ui->m3DViewerAction);
    QCOMPARE(ui->m3DViewerAction->text(), QStringLiteral("3D Viewer"));

    // The first trigger opens the dock under window id 8. It starts floating, parented to the
    // host, in mode 0, which hosts a Ks3DViewer.
    ui->m3DViewerAction->trigger();
    auto* dock = qobject_cast<Ks3DViewerContainer*>(ui->GetWindowUi(8));
    QVERIFY(dock);
    QCOMPARE(dock->PermanentId(), 8u);
    QCOMPARE(dock->windowTitle(), QStringLiteral("3D Viewer"));
    QCOMPARE(dock->parent(), mHost.get());
    QVERIFY(qobject_cast<Ks3DViewer*>(dock->HostedView()));
    QCOMPARE(dock->Mode(), 0);
    QVERIFY(dock->isFloating());
    QVERIFY(ui->m3DViewerAction->isChecked());
    QVERIFY(QTest::qWaitForWindowExposed(dock));

    // Again: closed.
    QPointer<Ks3DViewerContainer> guard(dock);
    // The second trigger removes the dock from the controller at once. The object itself is gone
    // only after the event loop runs, so the QPointer is polled with QTRY_VERIFY.
    ui->m3DViewerAction->trigger();
    QVERIFY(ui->GetWindowUi(8) == nullptr);
    QVERIFY(!ui->m3DViewerAction->isChecked());
    QTRY_VERIFY(guard.isNull());
}

void Ks3DViewerContainerTest::ViewerSettingRefusesTheDock_data()
{
    QTest::addColumn<int>("setting");
    QTest::newRow("2D matrix") << int(KsDefault3DViewer::eMatrix2D);
    QTest::newRow("disabled") << int(KsDefault3DViewer::eDisabled);
}

void Ks3DViewerContainerTest::ViewerSettingRefusesTheDock()
{
    QFETCH(int, setting);
    // Written before MakeController, because the action is already absent right after
    // construction.
    QSettings().setValue(QLatin1String(KsDefault3DViewer::SettingKey), setting);
    KsTestSensorUi* ui = MakeController();
    QVERIFY(ui->m3DViewerAction == nullptr);
    const int errors = static_cast<int>(ErrorLogMessages().size());
    // Request(8) returns 0 and builds no dock. The unchanged log size shows the refusal writes
    // nothing.
    QCOMPARE(ui->Request(8), 0);
    QVERIFY(ui->GetWindowUi(8) == nullptr);
    QVERIFY(mHost->findChildren<Ks3DViewerContainer*>().isEmpty());
    // Refused silently.
    QCOMPARE(static_cast<int>(ErrorLogMessages().size()), errors);
}

void Ks3DViewerContainerTest::SensorWithoutPoseGivesAnErrorAndNoDock()
{
    KsTestSensorUi* ui = MakeController(false);
    // The failed view raises one message box; answering it Ok keeps the test from blocking.
    // PendingAnswers 0 and Unexpected 0 show it was exactly that one box.
    ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    const int before = ErrorLogCount(QStringLiteral("Property id not found, id: 0xa5"));
    ui->m3DViewerAction->trigger();
    QTRY_VERIFY2(ErrorLogCount(QStringLiteral("Property id not found, id: 0xa5")) == before + 1,
                 qPrintable(ErrorLogMessages().join(QLatin1Char('|'))));
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(answerer.Unexpected(), 0);
    QVERIFY(ui->GetWindowUi(8) == nullptr);
    QVERIFY(!ui->m3DViewerAction->isChecked());
    // The dock's destruction is deferred, so this waits for it. Bit 2u of the data mask, the echo
    // subscription, must be clear again.
    QTRY_VERIFY(mHost->findChildren<Ks3DViewerContainer*>().isEmpty());
    // The view subscribed nothing for good.
    QCOMPARE(ui->GetSensor()->GetDataMask() & 2u, 0u);
}

void Ks3DViewerContainerTest::VtkClickedOnANewDockChangesNothing()
{
    KsTestSensorUi* ui = MakeController();
    // A dock built directly, not through the action, starts in mode 0.
    Ks3DViewerContainer dock(ui->GetSensor(), mHost.get());
    QPointer<QWidget> view = dock.HostedView();
    QVERIFY(qobject_cast<Ks3DViewer*>(view));
    // VTKClicked in VTK mode keeps the same view object instead of rebuilding it.
    QVERIFY(QMetaObject::invokeMethod(&dock, "VTKClicked"));
    QCOMPARE(dock.HostedView(), view.data());
    QVERIFY(!view.isNull());
    QCOMPARE(dock.Mode(), 0);
}

void Ks3DViewerContainerTest::DockForwardsToTheView()
{
    KsTestSensorUi* ui = MakeController();
    Ks3DViewerContainer dock(ui->GetSensor(), mHost.get());
    auto* viewer = qobject_cast<Ks3DViewer*>(dock.HostedView());
    Ks3DViewerImpl* impl = viewer->Impl();

    // 64 degrees gives 64 × 0.017453292 ≈ 1.1170 rad horizontally and 1.1170 / 6.4 ≈ 0.1745 rad
    // vertically. The half step is 1.1170 / 32 × 0.9 ≈ 0.0314.
    dock.UpdateSensorParams(64.0f, 0.0f, 16, 1);
    QVERIFY(std::fabs(impl->HorizontalFov() - 64 * 0.017453292) < 1e-9);
    QVERIFY(std::fabs(impl->VerticalFov() - 64 * 0.017453292 / 6.4) < 1e-9);
    QVERIFY(std::fabs(impl->Geometry().mHorizontalHalfStep - 64 * 0.017453292 / 32 * 0.9) < 1e-9);

    const int preset = impl->ViewPreset();
    // ResetCamera moves the view on to the next of three presets, so preset 2 wraps to 0.
    dock.ResetCamera();
    QCOMPARE(impl->ViewPreset(), (preset + 1) % 3);

    vtkCamera* camera = impl->Renderer(0)->GetActiveCamera();
    camera->SetPosition(-10, 0, 0);
    camera->SetFocalPoint(0, 0, 0);
    // The camera starts 10 units from its focus. ZoomIn brings it nearer, and ZoomOut brings it
    // back to 10 within 1e-6, so the two steps undo each other.
    dock.ZoomIn();
    const double nearer = camera->GetDistance();
    QVERIFY(nearer < 10.0);
    dock.ZoomOut();
    QVERIFY(std::fabs(camera->GetDistance() - 10.0) < 1e-6);
}

void Ks3DViewerContainerTest::OpenGLClickedTwiceBuildsOneForm()
{
    KsTestSensorUi* ui = MakeController();
    Ks3DViewerContainer dock(ui->GetSensor(), mHost.get());
    QPointer<QWidget> vtk = dock.HostedView();
    // Switching to OpenGL deletes the VTK view before the slot returns, since the QPointer is
    // already null. The second click keeps the same form and builds no second one.
    QVERIFY(QMetaObject::invokeMethod(&dock, "OpenGLClicked"));
    auto* form = qobject_cast<Ks3DViewerForm*>(dock.HostedView());
    QVERIFY(form);
    QCOMPARE(dock.Mode(), 1);
    QVERIFY(vtk.isNull());
    QVERIFY(QMetaObject::invokeMethod(&dock, "OpenGLClicked"));
    QCOMPARE(dock.HostedView(), form);
    QCOMPARE(dock.findChildren<Ks3DViewerForm*>().size(), 1);
    QCOMPARE(dock.findChildren<Ks3DViewer*>().size(), 0);
    // The slots are the dock's own, in this order.
    const QMetaObject& meta = Ks3DViewerContainer::staticMetaObject;
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 2);
    QCOMPARE(meta.method(meta.methodOffset()).methodSignature(), QByteArray("VTKClicked()"));
    QCOMPARE(meta.method(meta.methodOffset() + 1).methodSignature(), QByteArray("OpenGLClicked()"));
}

void Ks3DViewerContainerTest::SwitchingBackBuildsANewVtkView()
{
    KsTestSensorUi* ui = MakeController();
    Ks3DViewerContainer dock(ui->GetSensor(), mHost.get());
    dock.show();
    QPointer<QWidget> first = dock.HostedView();
    QVERIFY(QMetaObject::invokeMethod(&dock, "OpenGLClicked"));
    QPointer<QWidget> form = dock.HostedView();
    // Going back deletes both the first VTK view and the form, and builds a fresh Ks3DViewer. It
    // is shown once layout runs, hence QTRY_VERIFY.
    QVERIFY(QMetaObject::invokeMethod(&dock, "VTKClicked"));
    QVERIFY(first.isNull());
    QVERIFY(form.isNull());
    QVERIFY(qobject_cast<Ks3DViewer*>(dock.HostedView()));
    QCOMPARE(dock.Mode(), 0);
    QCOMPARE(dock.findChildren<Ks3DViewer*>().size(), 1);
    QTRY_VERIFY(dock.HostedView()->isVisibleTo(&dock));
    // One subscription of the echoes while the views change.
    QCOMPARE(ui->GetSensor()->GetDataMask() & 2u, 2u);
}

void Ks3DViewerContainerTest::SensorParamsInTheOpenGLViewThrow()
{
    KsTestSensorUi* ui = MakeController();
    Ks3DViewerContainer dock(ui->GetSensor(), mHost.get());
    QVERIFY(QMetaObject::invokeMethod(&dock, "OpenGLClicked"));
    QString message;
    try {
        // In OpenGL mode this call throws std::logic_error. If nothing is thrown, the message
        // stays empty and the QCOMPARE fails.
        dock.UpdateSensorParams(64.0f, 8.0f, 16, 4);
    } catch (const std::logic_error& aError) {
        message = QString::fromUtf8(aError.what());
    }
    QCOMPARE(message, QStringLiteral("Not implemented"));

    // After switching back, the same parameters reach the new VTK view again.
    QVERIFY(QMetaObject::invokeMethod(&dock, "VTKClicked"));
    auto* viewer = qobject_cast<Ks3DViewer*>(dock.HostedView());
    dock.UpdateSensorParams(64.0f, 0.0f, 16, 1);
    QVERIFY(std::fabs(viewer->Impl()->HorizontalFov() - 64 * 0.017453292) < 1e-9);
}

void Ks3DViewerContainerTest::CameraCallsReachTheOpenGLView()
{
    KsTestSensorUi* ui = MakeController();
    Ks3DViewerContainer dock(ui->GetSensor(), mHost.get());
    QVERIFY(QMetaObject::invokeMethod(&dock, "OpenGLClicked"));
    Ks3DViewerWidget* view = qobject_cast<Ks3DViewerForm*>(dock.HostedView())->View();
    // The OpenGL camera moves one unit per call from -10: one ZoomIn gives -9, and two ZoomOut
    // calls give -11.
    dock.ZoomIn();
    QCOMPARE(view->CameraDistance(), -9.0f);
    dock.ZoomOut();
    dock.ZoomOut();
    QCOMPARE(view->CameraDistance(), -11.0f);
    QCOMPARE(view->CameraPreset(), 0);
    // ResetCamera advances the widget's preset from 0 to 1.
    dock.ResetCamera();
    QCOMPARE(view->CameraPreset(), 1);
}

void Ks3DViewerContainerTest::RefusedSwitchKeepsTheShownView_data()
{
    QTest::addColumn<bool>("toOpenGL");
    QTest::newRow("VTK to OpenGL") << true;
    QTest::newRow("OpenGL to VTK") << false;
}

void Ks3DViewerContainerTest::RefusedSwitchKeepsTheShownView()
{
    QFETCH(bool, toOpenGL);
    KsTestSensorUi* ui = MakeController();
    Ks3DViewerContainer dock(ui->GetSensor(), mHost.get());
    // The OpenGL row first switches to OpenGL, so the refused switch is always towards the other
    // view.
    if (!toOpenGL) {
        QVERIFY(QMetaObject::invokeMethod(&dock, "OpenGLClicked"));
    }
    dock.show();
    QPointer<QWidget> shown = dock.HostedView();
    const int mode = dock.Mode();

    // The sensor loses its X position: no view can be built for it now.
    auto* x = ui->GetSensor()->GetFloatProperty(0xA5);
    {
        // Setting the count to 0 under the property's lock leaves the X position without a value.
        // The block ends the lock before the switch reads the property.
        auto lock = x->Lock();
        x->SetCount(0);
    }
    ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    const QString id = QStringLiteral("0xa5");
    const int before = ErrorsAbout(id);
    // Through the meta-object, as a plugin does: the slot must not let the
    // exception out.
    QVERIFY(QMetaObject::invokeMethod(&dock, toOpenGL ? "OpenGLClicked" : "VTKClicked"));
    QTRY_VERIFY2(ErrorsAbout(id) == before + 1, qPrintable(ErrorLogMessages().join(QLatin1Char('|'))));
    QTRY_COMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(answerer.Unexpected(), 0);
    QVERIFY(answerer.SeenModals().last().mText.contains(id));
    // The shown view survives, stays visible and keeps its mode. No view of the other kind is left
    // behind, and the echo subscription bit stays set.
    QVERIFY(!shown.isNull());
    QCOMPARE(dock.HostedView(), shown.data());
    QCOMPARE(dock.Mode(), mode);
    QVERIFY(shown->isVisibleTo(&dock));
    QCOMPARE(dock.findChildren<Ks3DViewerForm*>().size(), toOpenGL ? 0 : 1);
    QCOMPARE(dock.findChildren<Ks3DViewer*>().size(), toOpenGL ? 1 : 0);
    QCOMPARE(ui->GetSensor()->GetDataMask() & 2u, 2u);
}

QTEST_MAIN(Ks3DViewerContainerTest)
#include "Ks3DViewerContainerTest.moc"
