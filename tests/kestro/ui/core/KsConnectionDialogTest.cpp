// The connection dialog over the connection-kind registry, and the serial
// listener registry. Registries never shrink: the cases run in the order
// they grow (no kind, one kind, two kinds).
#include "KsTestHost.h"
#include "KsTestSensorType.h"

#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsConnectionDialog.h"
#include "ui/core/KsConnectionWidget.h"
#include "ui/core/KsSerialPortListener.h"
#include "ui/core/KsStaticUi.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// A kind widget whose Connect succeeds (with a controller over a replayed
// test sensor) or fails as told.
class StubKindWidget : public KsConnectionWidget
{
    Q_OBJECT

public:
    // mKind records which registered factory built the widget, since one name is registered twice.
    StubKindWidget(const QString& aKind, QWidget* aParent)
        : KsConnectionWidget(aParent)
        , mKind(aKind)
    {
    }
    ~StubKindWidget() override { ++sDestroyed; }

    // Null until a successful Connect; the caller then takes the pointer, as
    // CompletedConnectionAccepts does with a unique_ptr.
    KsSensorUi* Ui() override { return mUi; }
    // Counts every attempt. On failure it returns without emitting ConnectionCompleted, which
    // leaves the dialog open; on success it builds a UI over a replayed test sensor and emits.
    void Connect() override
    {
        ++sConnects;
        if (!sSucceed)
            return;
        mUi = new KsTestSensorUi(new KsTestControllerModel(std::make_unique<KsModelTestSensor>()));
        emit ConnectionCompleted();
    }

    QString mKind;
    KsSensorUi* mUi = nullptr;
    // Shared by all instances. init resets sSucceed before each case, while sConnects keeps
    // growing, so cases compare it against a snapshot.
    static inline bool sSucceed = false;
    static inline int sConnects = 0;
    static inline int sDestroyed = 0;
};

// A listener whose mMark tells which registered factory created it; ReadDetections does nothing.
class StubListener : public KsSerialPortListener
{
public:
    StubListener(KestroConnection::KsLibModbusSerial* aSerial, int aMark)
        : KsSerialPortListener(aSerial)
        , mMark(aMark)
    {
    }
    void ReadDetections() override {}
    int mMark;
};

class KsConnectionDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void NoKindShowsNoWidget();
    void OneKindHidesTheChoice();
    void RememberedIndexIsLimited();
    void NameRegisteredTwiceIsListedOnce();
    void SwitchingKindsReplacesTheWidget();
    void CancelAfterAFailedAttempt();
    void CompletedConnectionAccepts();
    void SlotConnectableBySignature();
    void SerialListeners();

private:
    // The dialog's first StubKindWidget child, or null when none is shown.
    static StubKindWidget* Shown(KsConnectionDialog& aDialog) { return aDialog.findChild<StubKindWidget*>(); }

    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
};

void KsConnectionDialogTest::initTestCase()
{
    mHost = std::make_unique<KsTestHost>();
    // One KsStaticUi serves the whole program and is shut down after the last case.
    KsStaticUi::Initialize(mHost.get());
}

void KsConnectionDialogTest::cleanupTestCase()
{
    KsStaticUi::Shutdown();
    mHost.reset();
}

void KsConnectionDialogTest::init()
{
    // Clears the remembered connection type, so a value saved by one case does not pick the kind
    // in the next.
    QSettings().clear();
    StubKindWidget::sSucceed = false;
}

void KsConnectionDialogTest::NoKindShowsNoWidget()
{
    KsConnectionDialog dialog(mHost.get());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Connection"));
    // No kind is registered yet, so the click leaves the result at 0 and no UI.
    QVERIFY(dialog.findChild<KsConnectionWidget*>() == nullptr);
    QVERIFY(dialog.Ui() == nullptr);
    QVERIFY(dialog.findChild<QComboBox*>()->isHidden());
    QCOMPARE(dialog.GetConnectButton()->text(), QStringLiteral("Connect"));
    dialog.GetConnectButton()->click();
    QCOMPARE(dialog.result(), 0);
    QVERIFY(dialog.Ui() == nullptr);
}

void KsConnectionDialogTest::OneKindHidesTheChoice()
{
    // Registrations persist, so every later case sees Alpha.
    KsConnectionBaseV2::RegisterType(QStringLiteral("Alpha"), [](QWidget* aParent) {
        return new StubKindWidget(QStringLiteral("Alpha"), aParent);
    });
    KsConnectionDialog dialog(mHost.get());
    auto* label = dialog.findChild<QLabel*>();
    QCOMPARE(label->text(), QStringLiteral("Select a connection type"));
    QVERIFY(label->isHidden());
    QVERIFY(dialog.findChild<QComboBox*>()->isHidden());
    StubKindWidget* widget = Shown(dialog);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->mKind, QStringLiteral("Alpha"));
    QCOMPARE(widget->parentWidget(), &dialog);
    // The kind widget stands directly above the buttons.
    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    // With a single kind, only the kind widget and the button box are in the layout.
    QCOMPARE(layout->count(), 2);
    QCOMPARE(layout->itemAt(0)->widget(), widget);
    QCOMPARE(layout->itemAt(1)->widget(), dialog.findChild<QDialogButtonBox*>());
}

void KsConnectionDialogTest::RememberedIndexIsLimited()
{
    KsConnectionBaseV2::RegisterType(QStringLiteral("Beta"), [](QWidget* aParent) {
        return new StubKindWidget(QStringLiteral("Beta"), aParent);
    });
    // Index 5 is remembered while only two kinds exist; the dialog limits it to the last index, 1,
    // which is Beta.
    QSettings().setValue(QStringLiteral("ConnectionDialog/Type"), 5);
    KsConnectionDialog dialog(mHost.get());
    QVERIFY(!dialog.findChild<QLabel*>()->isHidden());
    auto* types = dialog.findChild<QComboBox*>();
    QVERIFY(!types->isHidden());
    QCOMPARE(types->currentIndex(), 1);
    QCOMPARE(Shown(dialog)->mKind, QStringLiteral("Beta"));
    // Label, combo box, kind widget, buttons.
    QCOMPARE(dialog.layout()->count(), 4);
    QCOMPARE(dialog.layout()->itemAt(2)->widget(), Shown(dialog));
}

void KsConnectionDialogTest::NameRegisteredTwiceIsListedOnce()
{
    // Registering Alpha again keeps the list at two names, and selecting Alpha still shows a
    // widget from the first factory, not "Second Alpha".
    KsConnectionBaseV2::RegisterType(QStringLiteral("Alpha"), [](QWidget* aParent) {
        return new StubKindWidget(QStringLiteral("Second Alpha"), aParent);
    });
    KsConnectionDialog dialog(mHost.get());
    auto* types = dialog.findChild<QComboBox*>();
    QCOMPARE(types->count(), 2);
    QCOMPARE(types->itemText(0), QStringLiteral("Alpha"));
    QCOMPARE(types->itemText(1), QStringLiteral("Beta"));
    types->setCurrentIndex(0);
    QCOMPARE(Shown(dialog)->mKind, QStringLiteral("Alpha"));
}

void KsConnectionDialogTest::SwitchingKindsReplacesTheWidget()
{
    // init cleared the remembered type, so the dialog opens on index 0, Alpha.
    KsConnectionDialog dialog(mHost.get());
    auto* types = dialog.findChild<QComboBox*>();
    // A QPointer turns null when its widget is deleted, which shows that switching deletes the old
    // widget rather than hiding it.
    QPointer<StubKindWidget> first(Shown(dialog));
    QCOMPARE(first->mKind, QStringLiteral("Alpha"));
    types->setCurrentIndex(1);
    QVERIFY(first.isNull());
    QCOMPARE(dialog.findChildren<StubKindWidget*>().size(), 1);
    QCOMPARE(Shown(dialog)->mKind, QStringLiteral("Beta"));
    // Still label, combo box, kind widget and buttons: the new widget takes the old one's place.
    QCOMPARE(dialog.layout()->count(), 4);
}

void KsConnectionDialogTest::CancelAfterAFailedAttempt()
{
    KsConnectionDialog dialog(mHost.get());
    // A snapshot is taken because earlier cases may already have connected.
    const int connects = StubKindWidget::sConnects;
    KestroTest::ModalAnswerer answerer;
    // The answer runs against the dialog while exec() is showing it modally.
    answerer.Answer([](QWidget* aModal) {
        auto* connectionDialog = qobject_cast<KsConnectionDialog*>(aModal);
        connectionDialog->GetConnectButton()->click();
        // Still open after the failure.
        QVERIFY(connectionDialog->isVisible());
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Cancel);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(StubKindWidget::sConnects, connects + 1);
    QVERIFY(dialog.Ui() == nullptr);
    // A failed attempt leaves no connection type saved.
    QVERIFY(!QSettings().contains(QStringLiteral("ConnectionDialog/Type")));
}

void KsConnectionDialogTest::CompletedConnectionAccepts()
{
    StubKindWidget::sSucceed = true;
    KsConnectionDialog dialog(mHost.get());
    // Selects Beta at index 1; the accepted dialog then saves that index.
    dialog.findChild<QComboBox*>()->setCurrentIndex(1);
    KestroTest::ModalAnswerer answerer;
    answerer.Answer([](QWidget* aModal) { qobject_cast<KsConnectionDialog*>(aModal)->GetConnectButton()->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    std::unique_ptr<KsSensorUi> ui(dialog.Ui());
    QVERIFY(ui != nullptr);
    QCOMPARE(QSettings().value(QStringLiteral("ConnectionDialog/Type")).toInt(), 1);
}

void KsConnectionDialogTest::SlotConnectableBySignature()
{
    KsConnectionDialog dialog(mHost.get());
    QComboBox other;
    other.addItems({QStringLiteral("x"), QStringLiteral("y")});
    // The string-based connect succeeds only if the dialog declares a slot with exactly this
    // signature.
    QVERIFY(QObject::connect(&other, SIGNAL(currentIndexChanged(int)), &dialog, SLOT(CBTypesCurrentIndexChanged(int))));
    QPointer<StubKindWidget> before(Shown(dialog));
    // The other combo box's change reaches the dialog's slot with index 1 and replaces the kind
    // widget.
    other.setCurrentIndex(1);
    QVERIFY(before.isNull());
    QVERIFY(Shown(dialog) != nullptr);
}

void KsConnectionDialogTest::SerialListeners()
{
    QVERIFY(KsConnectionBaseV2::CreateSerialListener(77, nullptr) == nullptr);
    KsConnectionBaseV2::RegisterSerialListener(77, [](KestroConnection::KsLibModbusSerial* aSerial) {
        return new StubListener(aSerial, 1);
    });
    // A second factory for the same id; the mark of 1 below shows that the first registration is
    // the one used.
    KsConnectionBaseV2::RegisterSerialListener(77, [](KestroConnection::KsLibModbusSerial* aSerial) {
        return new StubListener(aSerial, 2);
    });
    std::unique_ptr<KsSerialPortListener> listener(KsConnectionBaseV2::CreateSerialListener(77, nullptr));
    QVERIFY(listener != nullptr);
    QCOMPARE(static_cast<StubListener*>(listener.get())->mMark, 1);
    // The qobject_cast succeeds only if KsSerialPortListener carries Qt meta-object information.
    QVERIFY(qobject_cast<KsSerialPortListener*>(static_cast<QObject*>(listener.get())) != nullptr);
    QVERIFY(listener->GetEchoes().empty());
    QVERIFY(KsConnectionBaseV2::CreateSerialListener(78, nullptr) == nullptr);
}

QTEST_MAIN(KsConnectionDialogTest)
#include "KsConnectionDialogTest.moc"
