// The device-name dialog: edits go into property 0x22 at once; Ok keeps
// them pending, every way of rejecting the dialog restores the name.
#include "KsEchoTableFixture.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/views/KsDeviceNameSettingsForm.h"
#include "ui/widgets/KsLineEdit.h"

#include "errorlog/TxErrorLogForm.h"

#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Reads the name from the model, not from the edit, so the checks below see what the dialog
// actually wrote into the sensor.
QString Name(KsSensorBase& aModel)
{
    return aModel.GetSensorName();
}

} // namespace

class KsDeviceNameSettingsFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void RejectionRestores_data();
    void RejectionRestores();
    void OkKeepsTheChangePending();
    void CancelWithoutChangeEmitsNothing();

private:
    // Created once in initTestCase and kept alive until the test object is destroyed, so every
    // test function runs under the same isolation.
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
};

void KsDeviceNameSettingsFormTest::initTestCase()
{
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
}

void KsDeviceNameSettingsFormTest::RejectionRestores_data()
{
    // Each row runs RejectionRestores once, closing the dialog by a different path.
    QTest::addColumn<QString>("way");
    QTest::newRow("Cancel") << QStringLiteral("cancel");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("title-bar close") << QStringLiteral("close");
}

void KsDeviceNameSettingsFormTest::RejectionRestores()
{
    QFETCH(QString, way);
    // The sensor starts named "Alpha", which the edit is checked to show before any typing.
    KsEchoTableFixture fixture({4, 1, std::string("Alpha"), false});
    KsDeviceNameSettingsForm form(&fixture.Model(), nullptr);
    QCOMPARE(form.windowTitle(), QStringLiteral("Device Name"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* edit = form.findChild<KsLineEdit*>();
    QVERIFY(edit != nullptr);
    QVERIFY(edit->isEnabled());
    QCOMPARE(edit->text(), QStringLiteral("Alpha"));
    edit->setFocus();
    // selectAll makes the typed text replace "Alpha" instead of being appended to it.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Beta"));
    // Each keystroke reaches the model at once, so the name is already "Beta" and marked modified
    // before any button is pressed.
    QCOMPARE(Name(fixture.Model()), QStringLiteral("Beta"));
    QVERIFY(fixture.Model().PropertyModified());

    KsKCProperty* wrapper = fixture.Model().GetKCProperty(0x22);
    // The spy is attached only after typing, so it counts just what rejection emits, and not the
    // emissions from each keystroke.
    QSignalSpy changes(wrapper->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK);
    // close() goes through the close event, which QDialog also ends as Rejected.
    if (way == QLatin1String("cancel"))
        form.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    else if (way == QLatin1String("escape"))
        QTest::keyClick(edit, Qt::Key_Escape);
    else
        form.close();
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QVERIFY(!form.isVisible());
    QCOMPARE(Name(fixture.Model()), QStringLiteral("Alpha"));
    // Restoring the name emits exactly one change notification through property 0x22.
    QCOMPARE(changes.size(), 1);
    // The edit shows the restored name too, so the dialog and the model agree afterwards.
    QCOMPARE(edit->text(), QStringLiteral("Alpha"));
    QVERIFY(!fixture.Model().PropertyModified());
}

void KsDeviceNameSettingsFormTest::OkKeepsTheChangePending()
{
    KsEchoTableFixture fixture({4, 1, std::string("Alpha"), false});
    KsDeviceNameSettingsForm form(&fixture.Model(), nullptr);
    form.show();
    auto* edit = form.findChild<KsLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Gamma"));
    form.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    // Accepting commits nothing here: the typed name stays in the model and the property is still
    // flagged modified.
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(Name(fixture.Model()), QStringLiteral("Gamma"));
    QVERIFY(fixture.Model().PropertyModified());
}

void KsDeviceNameSettingsFormTest::CancelWithoutChangeEmitsNothing()
{
    KsEchoTableFixture fixture({4, 1, std::string("Alpha"), false});
    KsDeviceNameSettingsForm form(&fixture.Model(), nullptr);
    form.show();
    KsKCProperty* wrapper = fixture.Model().GetKCProperty(0x22);
    // Cancel after no edit emits no change, because the name already equals the saved one.
    QSignalSpy changes(wrapper->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK);
    form.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(changes.size(), 0);
    QCOMPARE(Name(fixture.Model()), QStringLiteral("Alpha"));
}

QTEST_MAIN(KsDeviceNameSettingsFormTest)
#include "KsDeviceNameSettingsFormTest.moc"
