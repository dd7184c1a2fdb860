// The "3D Viewer" dock in the running host with the demonstration plugin
// while the simulated engine streams: opened from the View menu in its VTK
// view, switched to the OpenGL view through its slot by name (as a sensor
// plugin does), drawn with boxes over the grid, and switched back.

#include "HostHarness.h"

#include "MainWindow.h"
#include "VtkTestImages.h"

#include "ui/core/KsDefault3DViewer.h"
#include "ui/core/KsDockWidget.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"
#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerContainer.h"
#include "ui/viewer3d/Ks3DViewerForm.h"
#include "ui/viewer3d/Ks3DViewerWidget.h"

#include <QAction>
#include <QSettings>
#include <QTest>

#include <memory>

class Ks3DViewerContainerHostTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void SwitchesToOpenGLAndBack();

private:
    std::unique_ptr<KestroTest::HostHarness> mHarness;
};

void Ks3DViewerContainerHostTest::initTestCase()
{
    if (!KestroTest::HostHarness::HasScreen()) {
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
    mHarness = std::make_unique<KestroTest::HostHarness>();
    QVERIFY2(mHarness->StartSimulator(), qPrintable(mHarness->Error()));
    QVERIFY2(mHarness->StartHost() != nullptr, qPrintable(mHarness->Error()));
}

void Ks3DViewerContainerHostTest::cleanupTestCase()
{
    if (mHarness && KsStaticUi::Ui() != nullptr) {
        QVERIFY2(mHarness->Disconnect(), qPrintable(mHarness->Error()));
    }
    if (mHarness) {
        QCOMPARE(mHarness->Answerer().Unexpected(), 0);
    }
    mHarness.reset();
}

void Ks3DViewerContainerHostTest::SwitchesToOpenGLAndBack()
{
    // The controller reads the viewer setting when it is built.
    QSettings().setValue(QLatin1String(KsDefault3DViewer::SettingKey), int(KsDefault3DViewer::eViewer3D));
    KsSensorUi* ui = mHarness->ConnectDemoSensor();
    QVERIFY2(ui != nullptr && mHarness->WaitForFrames(), qPrintable(mHarness->Error()));
    QAction* action = mHarness->FindAction(QStringLiteral("View"), QStringLiteral("3D Viewer"));
    QVERIFY(action != nullptr);
    action->trigger();
    auto* dock = qobject_cast<Ks3DViewerContainer*>(ui->GetWindowUi(8));
    QVERIFY(dock != nullptr);
    dock->resize(900, 700);
    QVERIFY(QTest::qWaitForWindowExposed(dock));
    QVERIFY(qobject_cast<Ks3DViewer*>(dock->HostedView()));

    // As a plugin would: by the slot's name.
    QVERIFY(QMetaObject::invokeMethod(dock, "OpenGLClicked"));
    auto* form = qobject_cast<Ks3DViewerForm*>(dock->HostedView());
    QVERIFY(form != nullptr);
    QCOMPARE(dock->Mode(), 1);
    Ks3DViewerWidget* view = form->View();
    QTRY_VERIFY(view->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!view->DrawnEchoes().empty(), 10000);
    QCOMPARE(view->DisplayMode(), 2);

    // Boxes (coloured by amplitude) over the grey grid.
    const QRect area = KestroTest::HostHarness::AreaOf(view);
    auto boxes = [](QRgb aPixel) {
        const QColor colour(aPixel);
        return colour.hsvSaturationF() >= 0.6 && colour.valueF() >= 0.35;
    };
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT((shot = mHarness->Screenshot(dock, QStringLiteral("viewer3d-opengl-host")),
                              KestroTest::CountPixels(shot.copy(area), boxes) > 100),
                             10000);
    QVERIFY(KestroTest::CountPixels(shot.copy(area), KestroTest::IsLightGrey) > 200);
    QVERIFY(KestroTest::HostHarness::IsDrawn(shot, area, 200));

    // And back to the VTK view.
    QVERIFY(QMetaObject::invokeMethod(dock, "VTKClicked"));
    QVERIFY(qobject_cast<Ks3DViewer*>(dock->HostedView()));
    QCOMPARE(dock->Mode(), 0);
    QCOMPARE(dock->findChildren<Ks3DViewerForm*>().size(), 0);
    QTRY_VERIFY(dock->HostedView()->isVisible());
}

QTEST_MAIN(Ks3DViewerContainerHostTest)
#include "Ks3DViewerContainerHostTest.moc"
