// The "3D Viewer" dock and its place in the sensor controller: the View
// action opens and closes it, the host's viewer setting can refuse it, a
// sensor the view cannot show gives a logged error and no dock, and the
// dock forwards its camera and geometry calls to the hosted view. Runs
// under xvfb-run.

#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerContainer.h"
#include "ui/viewer3d/Ks3DViewerImpl.h"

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

#include "core/KsIntegerProperty.h"
#include "errorlog/TxErrorLogForm.h"

#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <QAction>
#include <QPointer>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace KestroTest;

namespace {

void SetCount(KestroDevice::KsSensor& aSensor, unsigned aId, int64_t aValue)
{
    KsMatrixSensorFixture::SetInteger(*aSensor.GetProperties(), aId, {aValue});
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

private:
    // A controller over a replayed test sensor with 8 x 4 channels and,
    // unless told otherwise, the pose properties the view reads.
    KsTestSensorUi* MakeController(bool aWithPose = true);

    std::unique_ptr<SettingsIsolation> mSettings;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsTestSensorUi> mUi;
};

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

void Ks3DViewerContainerTest::cleanupTestCase()
{
    mUi.reset();
    KsStaticUi::Shutdown();
    mHost.reset();
}

void Ks3DViewerContainerTest::init()
{
    QSettings().clear();
    KsTestControllerModel::ResetBehaviour();
}

void Ks3DViewerContainerTest::cleanup()
{
    mUi.reset();
}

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
    KsTestSensorUi* ui = MakeController();
    QVERIFY(ui->m3DViewerAction);
    QCOMPARE(ui->m3DViewerAction->text(), QStringLiteral("3D Viewer"));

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
    QSettings().setValue(QLatin1String(KsDefault3DViewer::SettingKey), setting);
    KsTestSensorUi* ui = MakeController();
    QVERIFY(ui->m3DViewerAction == nullptr);
    const int errors = static_cast<int>(ErrorLogMessages().size());
    QCOMPARE(ui->Request(8), 0);
    QVERIFY(ui->GetWindowUi(8) == nullptr);
    QVERIFY(mHost->findChildren<Ks3DViewerContainer*>().isEmpty());
    // Refused silently.
    QCOMPARE(static_cast<int>(ErrorLogMessages().size()), errors);
}

void Ks3DViewerContainerTest::SensorWithoutPoseGivesAnErrorAndNoDock()
{
    KsTestSensorUi* ui = MakeController(false);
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
    QTRY_VERIFY(mHost->findChildren<Ks3DViewerContainer*>().isEmpty());
    // The view subscribed nothing for good.
    QCOMPARE(ui->GetSensor()->GetDataMask() & 2u, 0u);
}

void Ks3DViewerContainerTest::VtkClickedOnANewDockChangesNothing()
{
    KsTestSensorUi* ui = MakeController();
    Ks3DViewerContainer dock(ui->GetSensor(), mHost.get());
    QPointer<QWidget> view = dock.HostedView();
    QVERIFY(qobject_cast<Ks3DViewer*>(view));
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

    dock.UpdateSensorParams(64.0f, 0.0f, 16, 1);
    QVERIFY(std::fabs(impl->HorizontalFov() - 64 * 0.017453292) < 1e-9);
    QVERIFY(std::fabs(impl->VerticalFov() - 64 * 0.017453292 / 6.4) < 1e-9);
    QVERIFY(std::fabs(impl->Geometry().mHorizontalHalfStep - 64 * 0.017453292 / 32 * 0.9) < 1e-9);

    const int preset = impl->ViewPreset();
    dock.ResetCamera();
    QCOMPARE(impl->ViewPreset(), (preset + 1) % 3);

    vtkCamera* camera = impl->Renderer(0)->GetActiveCamera();
    camera->SetPosition(-10, 0, 0);
    camera->SetFocalPoint(0, 0, 0);
    dock.ZoomIn();
    const double nearer = camera->GetDistance();
    QVERIFY(nearer < 10.0);
    dock.ZoomOut();
    QVERIFY(std::fabs(camera->GetDistance() - 10.0) < 1e-6);
}

QTEST_MAIN(Ks3DViewerContainerTest)
#include "Ks3DViewerContainerTest.moc"
