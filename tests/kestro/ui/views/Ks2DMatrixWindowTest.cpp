// Window 7 of the sensor controller: the 2D matrix dock, offered by the host's
// viewer setting.
#include "KsTestHost.h"
#include "KsTestSensorType.h"

#include "ui/core/KsDefault3DViewer.h"
#include "ui/core/KsStaticUi.h"
#include "ui/core/KsUnits.h"
#include "ui/views/Ks2DMatrixForm.h"

#include "ErrorLogProbe.h"
#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <QAction>
#include <QPointer>
#include <QSettings>
#include <QTest>

#include <memory>

// Qt Test case for window 7. It checks that the controller's 2D Matrix Viewer action opens and
// closes a floating dock under the host. It also checks that Request(7) refuses to open one when
// the stored viewer setting is the 3D viewer or disabled.
class Ks2DMatrixWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void ActionTogglesTheDock();
    void RefusedBySetting_data();
    void RefusedBySetting();

private:
    KsTestSensorUi* MakeController();

    // These are held by pointer so that initTestCase can build them in a fixed order and
    // cleanupTestCase can tear the UI down before the host it depends on.
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsTestSensorUi> mUi;
};

void Ks2DMatrixWindowTest::initTestCase()
{
    // Registering the type by name lets std::exception_ptr be carried in queued signal connections
    // and QVariants during the run.
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
    mHost = std::make_unique<KsTestHost>();
    // Every controller built later needs the static UI bound to this host; if this check fails in
    // initTestCase, Qt Test runs none of the cases.
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
    KsUnits::Initialize();
}

void Ks2DMatrixWindowTest::cleanupTestCase()
{
    // The teardown runs in the reverse of the setup order: the controller goes first, then the
    // static UI is shut down, and the host is released last.
    mUi.reset();
    KsStaticUi::Shutdown();
    mHost.reset();
}

void Ks2DMatrixWindowTest::init()
{
    // Starting each case from empty settings keeps the viewer value written by one data row from
    // reaching the next case.
    QSettings().clear();
    KsTestControllerModel::ResetBehaviour();
}

void Ks2DMatrixWindowTest::cleanup()
{
    // Each case gets a fresh controller; dropping it here also closes any dock it left open.
    mUi.reset();
}

// Gives the test sensor's integer properties 0x1020 and 0x1021 the values 8 and 4, then wraps the
// sensor in a controller model and a KsTestSensorUi. mUi owns the UI, so the returned pointer
// lives until cleanup or the next call.
KsTestSensorUi* Ks2DMatrixWindowTest::MakeController()
{
    auto sensor = std::make_unique<KsModelTestSensor>();
    for (auto [id, value] : {std::pair<unsigned, int64_t>{0x1020, 8}, {0x1021, 4}}) {
        auto* property = sensor->GetProperties()->GetIntegerProperty(id);
        // The lock is held for the forced write and the clean mark of this one property and is
        // released at the end of each loop pass.
        auto lock = property->Lock();
        property->ForceValue(0, value);
        // The forced value is marked clean so that it is not left flagged as changed when the
        // controller starts.
        property->SetClean();
    }
    // The model is created with new and handed straight to the UI; the test keeps no pointer of
    // its own to it.
    mUi = std::make_unique<KsTestSensorUi>(new KsTestControllerModel(std::move(sensor)));
    return mUi.get();
}

void Ks2DMatrixWindowTest::ActionTogglesTheDock()
{
    // eMatrix2D is the one setting under which this case expects window 7 to be offered;
    // RefusedBySetting covers the others.
    QSettings().setValue(QLatin1String(KsDefault3DViewer::SettingKey), KsDefault3DViewer::eMatrix2D);
    KsTestSensorUi* ui = MakeController();
    QAction* action = ui->m2DMatrixViewerAction;
    QVERIFY(action != nullptr);
    QCOMPARE(action->text(), QStringLiteral("2D Matrix Viewer"));

    // The first trigger opens the dock. It is checked as a child of the host, named after its
    // window number, floating, visible, and linked back to the checked action.
    action->trigger();
    // A QPointer is used so that the later check can see the form being destroyed instead of
    // keeping a dangling pointer.
    QPointer<Ks2DMatrixForm> form = qobject_cast<Ks2DMatrixForm*>(ui->GetWindowUi(7));
    QVERIFY(!form.isNull());
    QCOMPARE(form->parent(), mHost.get());
    QCOMPARE(form->objectName(), QStringLiteral("7"));
    QVERIFY(form->isFloating());
    QVERIFY(form->isVisible());
    QVERIFY(action->isChecked());
    QCOMPARE(form->AssociatedAction(0), action);

    // The second trigger empties window slot 7 and unchecks the action at once. The form itself
    // disappears only once events run, so QTRY_VERIFY polls the QPointer.
    action->trigger();
    QVERIFY(ui->GetWindowUi(7) == nullptr);
    QVERIFY(!action->isChecked());
    QTRY_VERIFY(form.isNull());

    // A third request opens a new dock.
    const int id = ui->Request(7);
    // A non-zero id means the window was opened, and it must match the Id of the dock now in slot
    // 7.
    QVERIFY(id != 0);
    QCOMPARE(ui->GetWindowUi(7)->Id(), id);
    QVERIFY(action->isChecked());
}

// One row for each setting other than eMatrix2D.
void Ks2DMatrixWindowTest::RefusedBySetting_data()
{
    QTest::addColumn<int>("setting");
    QTest::newRow("3D viewer") << int(KsDefault3DViewer::eViewer3D);
    QTest::newRow("disabled") << int(KsDefault3DViewer::eDisabled);
}

void Ks2DMatrixWindowTest::RefusedBySetting()
{
    QFETCH(int, setting);
    QSettings().setValue(QLatin1String(KsDefault3DViewer::SettingKey), setting);
    KsTestSensorUi* ui = MakeController();
    // The error log size is taken before the request so that the case can show that a refusal adds
    // no error log entry.
    const auto rows = KestroTest::ErrorLogMessages().size();
    // A refused request returns 0, fills no window slot and creates no form under the host.
    QCOMPARE(ui->Request(7), 0);
    QVERIFY(ui->GetWindowUi(7) == nullptr);
    QVERIFY(mHost->findChildren<Ks2DMatrixForm*>().isEmpty());
    QCOMPARE(KestroTest::ErrorLogMessages().size(), rows);
}

QTEST_MAIN(Ks2DMatrixWindowTest)
#include "Ks2DMatrixWindowTest.moc"
