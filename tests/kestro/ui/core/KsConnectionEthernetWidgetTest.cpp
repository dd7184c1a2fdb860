// The Ethernet connection widget against simulated sensors on loopback
// addresses: the discovery table, selection, and Connect with its failures.
// Registers the Ethernet kind and the test sensor type, so it is a program
// of its own.
#include "KsTestHost.h"
#include "KsTestSensorType.h"

#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsConnectionDialog.h"
#include "ui/core/KsConnectionEthernetWidget.h"
#include "ui/core/KsStaticUi.h"

#include "ModalAnswerer.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SettingsIsolation.h"
#include "SimEngineSensor.h"
#include "SimEthernetSensor.h"

#include "errorlog/TxErrorLogForm.h"

#include "device/KsKestroEngine.h"
#include "private/KsPrvKestroEngine.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Expected contents of one table row: address text, foreground colour and device type text.
struct Row
{
    QString mIp;
    QColor mColor;
    QString mType;
};

} // namespace

class KsConnectionEthernetWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void DiscoveredDevicesAreListed();
    void SelectionSurvivesRefreshes();
    void OnlyBlackRowsConnect_data();
    void OnlyBlackRowsConnect();
    void ListedDeviceConnects();
    void TypedAddressIsProbed();
    void UnregisteredTypeCannotConnect();
    void FailedConnectionSavesNothing();
    void EmptyFieldsWarn();
    void PortOutOfRange_data();
    void PortOutOfRange();

private:
    // Starts a simulated Ethernet sensor bound to the given loopback address and named "Sim " plus
    // that address. When aDiscovery is set, it announces itself on mDiscoveryPort, which must
    // already hold the engine's port.
    std::unique_ptr<KestroSim::SimEthernetSensor> StartPlain(const char* aAddress, uint16_t aType, uint32_t aFlags,
                                                             bool aDiscovery);
    // These accessors look children up on every call, because init builds a new dialog for each
    // case.
    QTableWidget* Table() { return mDialog->findChild<QTableWidget*>(); }
    // Relies on child order: the first QLineEdit is the IP field and the second the port field.
    QLineEdit* IpEdit() { return mDialog->findChildren<QLineEdit*>()[0]; }
    QLineEdit* PortEdit() { return mDialog->findChildren<QLineEdit*>()[1]; }
    KsConnectionEthernetWidget* Widget() { return mDialog->findChild<KsConnectionEthernetWidget*>(); }
    // Returns the first row whose first-column text equals aIp, skipping rows without an item
    // there, or -1 when none matches.
    int RowOf(const QString& aIp);
    // Waits until the table lists every discovered device.
    void WaitForTable();

    KestroTest::SettingsIsolation mSettings;
    KestroTest::ScopedInstantWaits mWaits;
    std::unique_ptr<KsTestHost> mHost;
    // The discoverable engine at 127.0.0.2.
    std::unique_ptr<KestroSim::SimEngineSensor> mEngine;
    std::unique_ptr<KestroSim::SimEngineSensor> mSilentEngine;
    // Four discoverable sensors, one per discovery state.
    std::vector<std::unique_ptr<KestroSim::SimEthernetSensor>> mPlain;
    std::unique_ptr<KestroSim::SimEthernetSensor> mSilentUnknown;
    std::unique_ptr<KestroSim::ScopedLoopbackNetwork> mLoopback;
    // Read from the engine after it starts and handed to every other simulator, so all of them
    // announce on one port.
    uint16_t mDiscoveryPort = 0;
    std::unique_ptr<KsConnectionDialog> mDialog;
    // Recreated for each case; cleanup requires that no unexpected modal appeared and that every
    // queued answer was used.
    std::unique_ptr<KestroTest::ModalAnswerer> mAnswerer;
};

std::unique_ptr<KestroSim::SimEthernetSensor> KsConnectionEthernetWidgetTest::StartPlain(const char* aAddress,
                                                                                         uint16_t aType,
                                                                                         uint32_t aFlags,
                                                                                         bool aDiscovery)
{
    KestroSim::SimEthernetSensor::Settings settings;
    settings.mBindAddress = aAddress;
    settings.mDiscovery = aDiscovery;
    settings.mDiscoveryPort = mDiscoveryPort;
    settings.mDeviceType = aType;
    settings.mFlags = aFlags;
    settings.mName = std::string("Sim ") + aAddress;
    auto sim = std::make_unique<KestroSim::SimEthernetSensor>(settings);
    sim->Start();
    return sim;
}

void KsConnectionEthernetWidgetTest::initTestCase()
{
    TxErrorLogForm::Init();
    // Process-wide engine settings changed here are restored to their defaults in cleanupTestCase.
    KestroConnection::KsKestroEngine::SetDetectionPort(0);
    // The waveform streams of the private engine too.
    KestroConnection::KsPrvKestroEngine::SetWaveformPorts(0, 0, 0);
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
    KsConnectionEthernetWidget::SetDiscoveryTimings(100, 20);

    KestroSim::SimEngineSensor::Settings engine;
    engine.mBindAddress = "127.0.0.2";
    // Port 0 is given here; the port actually used is read back below.
    engine.mDiscoveryPort = 0;
    engine.mDeviceType = 21;
    mEngine = std::make_unique<KestroSim::SimEngineSensor>(engine);
    mEngine->Start();
    mDiscoveryPort = mEngine->GetEthernetSensor().GetDiscoveryPort();
    mLoopback = std::make_unique<KestroSim::ScopedLoopbackNetwork>(mDiscoveryPort);

    // Discovery states by flag word: 0x10 ready (black), 0x12 busy (blue),
    // 0 (dark magenta), 0x04 (red).
    mPlain.push_back(StartPlain("127.0.0.3", 19, 0x10, true));
    // Type 21 is listed as "Test engine" and type 19 above as "Unknown device", shown in magenta
    // regardless of its ready flag.
    mPlain.push_back(StartPlain("127.0.0.9", 21, 0x12, true));
    mPlain.push_back(StartPlain("127.0.0.10", 21, 0x00, true));
    mPlain.push_back(StartPlain("127.0.0.11", 21, 0x04, true));

    // Not discoverable: reached only by a typed address.
    engine.mBindAddress = "127.0.0.4";
    // The engine settings are reused with only the address and discovery changed.
    engine.mDiscovery = false;
    mSilentEngine = std::make_unique<KestroSim::SimEngineSensor>(engine);
    mSilentEngine->Start();
    mSilentUnknown = StartPlain("127.0.0.5", 19, 0x10, false);

    mHost = std::make_unique<KsTestHost>();
    // The Ethernet kind and the test sensor type are registered before KsStaticUi starts and
    // before init builds any dialog.
    KsConnectionBaseV2::RegisterType(QStringLiteral("Ethernet"), &KsConnectionEthernetWidget::Create);
    KsTestSensorType::Register();
    KsStaticUi::Initialize(mHost.get());
}

void KsConnectionEthernetWidgetTest::cleanupTestCase()
{
    // UI and host go first, then the loopback network, then the simulators, and only then are the
    // engine settings restored.
    KsStaticUi::Shutdown();
    mHost.reset();
    mLoopback.reset();
    mSilentUnknown->Stop();
    mSilentEngine->Stop();
    for (auto& sim : mPlain)
        sim->Stop();
    mEngine->Stop();
    KestroConnection::KsKestroEngine::SetDetectionPort(KestroConnection::KsKestroEngine::sDefaultDetectionPort);
    KestroConnection::KsPrvKestroEngine::SetWaveformPorts(KestroConnection::KsPrvKestroEngine::sDefaultRawWaveformPort,
                                                         KestroConnection::KsPrvKestroEngine::sDefaultProcessedWaveformPort,
                                                         KestroConnection::KsPrvKestroEngine::sDefaultShortWaveformPort);
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
}

void KsConnectionEthernetWidgetTest::init()
{
    // Clears saved connection settings, so one case's saved address cannot prefill the next.
    QSettings().clear();
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();
    mDialog = std::make_unique<KsConnectionDialog>(mHost.get());
    // The Ethernet kind is the only one registered, so its widget is the one shown.
    QVERIFY(Widget() != nullptr);
}

void KsConnectionEthernetWidgetTest::cleanup()
{
    mDialog.reset();
    QCOMPARE(mAnswerer->Unexpected(), 0);
    QCOMPARE(mAnswerer->PendingAnswers(), 0);
    mAnswerer.reset();
}

int KsConnectionEthernetWidgetTest::RowOf(const QString& aIp)
{
    for (int row = 0; row < Table()->rowCount(); ++row) {
        if (Table()->item(row, 0) != nullptr && Table()->item(row, 0)->text() == aIp)
            return row;
    }
    return -1;
}

void KsConnectionEthernetWidgetTest::WaitForTable()
{
    QTRY_COMPARE(Table()->rowCount(), 5);
    QTRY_VERIFY(RowOf(QStringLiteral("127.0.0.11")) >= 0);
}

void KsConnectionEthernetWidgetTest::DiscoveredDevicesAreListed()
{
    QTableWidget* table = Table();
    QCOMPARE(table->columnCount(), 4);
    QStringList headers;
    for (int column = 0; column < 4; ++column)
        headers << table->horizontalHeaderItem(column)->text();
    QCOMPARE(headers, QStringList({QStringLiteral("IP"), QStringLiteral("Port"), QStringLiteral("Device Type"),
                                   QStringLiteral("Name")}));
    WaitForTable();

    // Sorted by the address text; colours by discovery state, magenta for a
    // type nobody registered.
    const QList<Row> expected = {
        {QStringLiteral("127.0.0.10"), QColor(Qt::darkMagenta), QStringLiteral("Test engine")},
        {QStringLiteral("127.0.0.11"), QColor(Qt::red), QStringLiteral("Test engine")},
        {QStringLiteral("127.0.0.2"), QColor(Qt::black), QStringLiteral("Test engine")},
        {QStringLiteral("127.0.0.3"), QColor(Qt::magenta), QStringLiteral("Unknown device")},
        {QStringLiteral("127.0.0.9"), QColor(Qt::blue), QStringLiteral("Test engine")},
    };
    for (int row = 0; row < expected.size(); ++row) {
        QCOMPARE(table->item(row, 0)->text(), expected[row].mIp);
        QCOMPARE(table->item(row, 2)->text(), expected[row].mType);
        // Every cell of a row carries the row's colour.
        for (int column = 0; column < 4; ++column)
            QCOMPARE(table->item(row, column)->foreground().color(), expected[row].mColor);

    }
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The Name and Port columns come from the simulator's settings and its TCP port.
    QCOMPARE(table->item(RowOf(QStringLiteral("127.0.0.3")), 3)->text(), QStringLiteral("Sim 127.0.0.3"));
    QCOMPARE(table->item(RowOf(QStringLiteral("127.0.0.3")), 1)->text(),
             QString::number(mPlain[0]->GetTcpPort()));
}

void KsConnectionEthernetWidgetTest::SelectionSurvivesRefreshes()
{
    WaitForTable();
    QTableWidget* table = Table();
    // Selecting any cell, here in the Name column, selects the whole row and fills the IP and port
    // fields from it.
    table->setCurrentCell(RowOf(QStringLiteral("127.0.0.2")), 3);
    QCOMPARE(IpEdit()->text(), QStringLiteral("127.0.0.2"));
    QVERIFY(mDialog->GetConnectButton()->isEnabled());
    // A refresh sets the edits from the reselected row again.
    IpEdit()->setText(QStringLiteral("1.1.1.1"));
    QTRY_COMPARE(IpEdit()->text(), QStringLiteral("127.0.0.2"));
    QCOMPARE(table->currentRow(), RowOf(QStringLiteral("127.0.0.2")));
    // Four selected items show that the whole row is selected again.
    QCOMPARE(table->selectedItems().size(), 4);
    QCOMPARE(PortEdit()->text(), QString::number(mEngine->GetTcpPort()));
}

void KsConnectionEthernetWidgetTest::OnlyBlackRowsConnect_data()
{
    QTest::addColumn<QString>("ip");
    QTest::newRow("blue") << QStringLiteral("127.0.0.9");
    QTest::newRow("dark magenta") << QStringLiteral("127.0.0.10");
    QTest::newRow("red") << QStringLiteral("127.0.0.11");
    QTest::newRow("magenta") << QStringLiteral("127.0.0.3");
}

void KsConnectionEthernetWidgetTest::OnlyBlackRowsConnect()
{
    QFETCH(QString, ip);
    WaitForTable();
    QTableWidget* table = Table();
    // Only black rows are ready to connect; every other colour leaves Connect disabled.
    table->setCurrentCell(RowOf(ip), 0);
    QVERIFY(!mDialog->GetConnectButton()->isEnabled());
    // A double click does nothing: no box, no controller.
    emit table->itemDoubleClicked(table->item(RowOf(ip), 0));
    QVERIFY(Widget()->Ui() == nullptr);
    // Editing a field enables Connect again and drops the selection.
    IpEdit()->setFocus();
    // Typing into a field switches to a typed address, which enables Connect and clears the table
    // selection.
    QTest::keyClick(IpEdit(), Qt::Key_Backspace);
    QVERIFY(mDialog->GetConnectButton()->isEnabled());
    QVERIFY(table->selectedItems().isEmpty());
}

void KsConnectionEthernetWidgetTest::ListedDeviceConnects()
{
    WaitForTable();
    QTableWidget* table = Table();
    table->setCurrentCell(RowOf(QStringLiteral("127.0.0.2")), 0);
    // The match is by address: the discovered port counts.
    PortEdit()->setText(QStringLiteral("1"));
    QSignalSpy completed(Widget(), &KsConnectionWidget::ConnectionCompleted);
    emit table->itemDoubleClicked(table->item(RowOf(QStringLiteral("127.0.0.2")), 0));
    // Connecting finishes within the emit: the spy holds its signal as soon as the call returns.
    QCOMPARE(completed.count(), 1);
    std::unique_ptr<KsSensorUi> ui(Widget()->Ui());
    QVERIFY(ui != nullptr);
    QVERIFY(ui->GetSensor()->IsLive());
    QCOMPARE(mDialog->result(), int(QDialog::Accepted));
}

void KsConnectionEthernetWidgetTest::TypedAddressIsProbed()
{
    // The silent engine is not in the table, so this connection rests on the typed address and
    // port alone, and its type name is still reported.
    IpEdit()->setText(QStringLiteral("127.0.0.4"));
    PortEdit()->setText(QString::number(mSilentEngine->GetTcpPort()));
    QSignalSpy completed(Widget(), &KsConnectionWidget::ConnectionCompleted);
    Widget()->Connect();
    QCOMPARE(completed.count(), 1);
    std::unique_ptr<KsSensorUi> ui(Widget()->Ui());
    QVERIFY(ui != nullptr);
    QCOMPARE(ui->GetSensor()->GetSensorTypeName(), QStringLiteral("Test engine"));
    QSettings settings;
    // The saved address and port sit under the last-connection section, in a
    // KestroAutoConnectionWidget group inside it.
    settings.beginGroup(QLatin1String(KsConnectionEthernetWidget::sLastConnectionSection));
    settings.beginGroup(QStringLiteral("KestroAutoConnectionWidget"));
    QCOMPARE(settings.value(QLatin1String(KsConnectionEthernetWidget::sLastConnectionIP)).toString(),
             QStringLiteral("127.0.0.4"));
    QCOMPARE(settings.value(QLatin1String(KsConnectionEthernetWidget::sLastConnectionPort)).toString(),
             QString::number(mSilentEngine->GetTcpPort()));
}

void KsConnectionEthernetWidgetTest::UnregisteredTypeCannotConnect()
{
    IpEdit()->setText(QStringLiteral("127.0.0.5"));
    PortEdit()->setText(QString::number(mSilentUnknown->GetTcpPort()));
    // Queues the OK click for the one box this attempt should raise.
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Widget()->Connect();
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    QCOMPARE(mAnswerer->SeenModals()[0].mText, QStringLiteral("Cannot connect to this sensor"));
    QVERIFY(Widget()->Ui() == nullptr);
    // Discovery runs again.
    WaitForTable();
}

void KsConnectionEthernetWidgetTest::FailedConnectionSavesNothing()
{
    // A port where nothing listens.
    auto closed = StartPlain("127.0.0.6", 21, 0x10, false);
    const uint16_t port = closed->GetTcpPort();
    closed->Stop();
    IpEdit()->setText(QStringLiteral("127.0.0.6"));
    PortEdit()->setText(QString::number(port));
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Widget()->Connect();
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    QVERIFY(Widget()->Ui() == nullptr);
    // Checked by its full key path, which stays absent after a failed attempt.
    QVERIFY(!QSettings().contains(QStringLiteral("LastEthernetConnection/KestroAutoConnectionWidget/"
                                                 "LastEthernetConnectionIP")));
}

void KsConnectionEthernetWidgetTest::EmptyFieldsWarn()
{
    IpEdit()->clear();
    // The port is valid, so only the empty address causes the warning.
    PortEdit()->setText(QStringLiteral("80"));
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Widget()->Connect();
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    QCOMPARE(mAnswerer->SeenModals()[0].mText,
             QStringLiteral("Select a device in the list or fill the IP and port fields."));
    QVERIFY(Widget()->Ui() == nullptr);
}

void KsConnectionEthernetWidgetTest::PortOutOfRange_data()
{
    QTest::addColumn<QString>("port");
    // Each row is rejected before any connection is tried.
    QTest::newRow("above 65535") << QStringLiteral("70000");
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("no number") << QStringLiteral("http");
    QTest::newRow("negative") << QStringLiteral("-5");
}

void KsConnectionEthernetWidgetTest::PortOutOfRange()
{
    QFETCH(QString, port);
    // 70000 would otherwise reach port 4464 of the engine's address.
    const size_t before = mSilentEngine->GetEthernetSensor().GetRequestCodes().size();
    IpEdit()->setText(QStringLiteral("127.0.0.4"));
    PortEdit()->setText(port);
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Widget()->Connect();
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    QCOMPARE(mAnswerer->SeenModals()[0].mText, QStringLiteral("The port must be a number from 1 to 65535."));
    QVERIFY(Widget()->Ui() == nullptr);
    QCOMPARE(mSilentEngine->GetEthernetSensor().GetRequestCodes().size(), before);
}

QTEST_MAIN(KsConnectionEthernetWidgetTest)
#include "KsConnectionEthernetWidgetTest.moc"
