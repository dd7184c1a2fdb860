// The serial-port viewer against a pseudo-terminal Modbus slave and a test
// listener registered for one device type.
#include "ui/core/KsConnectionBaseV2.h"
#include "ui/views/KsSerialPortForm.h"

#include "errorlog/TxErrorLogForm.h"

#include "KsTestSensorModel.h"
#include "KsTestSerialListener.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"
#include "SimModbusGenericPersonality.h"
#include "SimModbusSlave.h"
#include "TestProperties.h"

#include "core/KsPropertiesContainer.h"

#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

using KestroSim::SimModbusGenericPersonality;
using KestroSim::SimModbusSlave;
using KestroTest::ModalAnswerer;
using KestroTest::TestProperties;

namespace {

// The slave reports this type in init, and initTestCase registers the test listener factory for
// it, so a Start on the good port finds a listener.
constexpr uint16_t LISTENED_TYPE = 122;
// No factory is registered for this type; StartFailures makes the slave report it to check the
// message that names the type, 5.
constexpr uint16_t UNLISTENED_TYPE = 5;

// Raw pointers into a form's children, owned by that form and valid only while it lives.
struct FormParts
{
    QComboBox* mPort;
    QComboBox* mBaud;
    QComboBox* mParity;
    QSpinBox* mStop;
    QSpinBox* mAddress;
    QTableWidget* mTable;
    QPushButton* mStart;
};

// The indices assume the form creates its combo boxes in the order port, baud rate, parity and its
// spin boxes in the order stop bits, address; a form built in another order would mislabel the
// parts.
FormParts PartsOf(KsSerialPortForm& aForm)
{
    const auto boxes = aForm.findChildren<QComboBox*>();
    const auto spins = aForm.findChildren<QSpinBox*>();
    return {boxes.at(0), boxes.at(1), boxes.at(2), spins.at(0), spins.at(1), aForm.findChild<QTableWidget*>(),
            aForm.findChild<QPushButton*>()};
}

// A cell without an item comes back as an empty string, so a comparison still lists one entry per
// column and shows which cell is missing.
QStringList Row(QTableWidget* aTable, int aRow)
{
    QStringList cells;
    for (int column = 0; column < aTable->columnCount(); ++column) {
        cells << (aTable->item(aRow, column) != nullptr ? aTable->item(aRow, column)->text() : QString());
    }
    return cells;
}

} // namespace

class KsSerialPortFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void FirstOpeningDefaults();
    void StoredSettings_data();
    void StoredSettings();
    void SensorLineSettings_data();
    void SensorLineSettings();
    void StartPollAndStop();
    void NumbersFollowTheDefaultLocale();
    void NoRecordsEmptiesTheTable();
    void StartFailures_data();
    void StartFailures();
    void PollingFailures_data();
    void PollingFailures();
    void SecondStartDropsTheListenerFirst();
    void MetaObject();

private:
    void StartAndWaitForRows(KsSerialPortForm& aForm, int aRows);
    QString LastMessage(const ModalAnswerer& aAnswerer) const;

    // Holds the two port links; its path is exported to the form in initTestCase and the links are
    // remade in every init.
    QTemporaryDir mPorts;
    // Recreated for each test, so faults pushed by one test cannot reach the next; cleanup
    // destroys it.
    std::unique_ptr<SimModbusSlave> mSlave;
    std::shared_ptr<SimModbusGenericPersonality> mPersonality;
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    // Links to the slave's pseudo-terminal, while mBadPort links to a missing file so that opening
    // it fails.
    QString mGoodPort;
    QString mBadPort;
};

void KsSerialPortFormTest::initTestCase()
{
    TxErrorLogForm::Init();
    // The factory reads sNextMode when the form creates a listener, not at registration, so each
    // test picks the listener's behaviour by setting sNextMode before clicking Start.
    KsConnectionBaseV2::RegisterSerialListener(LISTENED_TYPE, [](KestroConnection::KsLibModbusSerial* aSerial) {
        return new KsTestSerialListener(aSerial, KsTestSerialListener::sNextMode);
    });
    QVERIFY(mPorts.isValid());
    // Set before any form is built, so the port list the form fills comes from the two links in
    // the temporary folder.
    qputenv("KESTRO_SERIAL_DEVICE_FOLDER", mPorts.path().toUtf8());
}

void KsSerialPortFormTest::init()
{
    // Each test gets its own settings store, so values saved by a Start or written by a data row
    // do not leak into the next test.
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mSlave = std::make_unique<SimModbusSlave>();
    mPersonality = std::make_shared<SimModbusGenericPersonality>();
    // The slave answers the report-slave-id request with LISTENED_TYPE, which makes Start pick the
    // registered listener; StartFailures swaps in UNLISTENED_TYPE.
    mPersonality->SetReportSlaveId(56, LISTENED_TYPE);
    // Two records: segment 3 at 1.234 m, amplitude 655.3, flags 9; segment 7
    // at 65.535 m, amplitude 0.5, flags 65535.
    mPersonality->SetHoldingRegisters(0, {2, 3, 1234, 6553, 9, 7, 65535, 5, 65535});
    // Unit 1 matches the address spin box default of 1, so the form polls this personality without
    // the address being changed.
    mSlave->SetPersonality(1, mPersonality);

    // The error_code overloads keep remove from throwing when a link is absent, as in the first
    // test, while a link left in place would make create_symlink fail.
    std::error_code error;
    const std::filesystem::path folder = mPorts.path().toStdString();
    std::filesystem::remove(folder / "ttyUSB0", error);
    std::filesystem::remove(folder / "ttyUSB1", error);
    std::filesystem::create_symlink(mSlave->GetPortName(), folder / "ttyUSB0");
    // The target "gone" never exists, so this link dangles and opening ttyUSB1 fails.
    std::filesystem::create_symlink(folder / "gone", folder / "ttyUSB1");
    mGoodPort = QString::fromStdString((folder / "ttyUSB0").string());
    mBadPort = QString::fromStdString((folder / "ttyUSB1").string());
    // These statics outlive each test; resetting them keeps read counts and modes from an earlier
    // test out of this one.
    KsTestSerialListener::sNextMode = KsTestSerialListener::Mode::Records;
    KsTestSerialListener::sReads = 0;
    KsTestSerialListener::sResponseMicroseconds = KsTestSerialListener::ANSWERED_RESPONSE_MICROSECONDS;
    // Table text is compared as C-locale strings, for example "1.234" for register value 1234.
    QLocale::setDefault(QLocale::c());
}

void KsSerialPortFormTest::cleanup()
{
    mSlave.reset();
    mSettings.reset();
    // NumbersFollowTheDefaultLocale switches to German; restoring here keeps a failing run of it
    // from leaving German formatting for later tests.
    QLocale::setDefault(QLocale::c());
}

QString KsSerialPortFormTest::LastMessage(const ModalAnswerer& aAnswerer) const
{
    // With no modal seen it returns an empty string, so the startsWith checks fail with an empty
    // message instead of calling constLast on an empty list.
    return aAnswerer.SeenModals().isEmpty() ? QString() : aAnswerer.SeenModals().constLast().mText;
}

void KsSerialPortFormTest::StartAndWaitForRows(KsSerialPortForm& aForm, int aRows)
{
    // Parts are looked up again on each call, so the helper works for whatever form is passed in.
    FormParts parts = PartsOf(aForm);
    parts.mStart->click();
    QVERIFY(aForm.IsPolling());
    QCOMPARE(parts.mStart->text(), QStringLiteral("Stop"));
    // QTRY lets the poll timer run until the table holds the expected rows, 2 for the records
    // stored in init.
    QTRY_COMPARE(parts.mTable->rowCount(), aRows);
    // Proves the rows came through the listener's reads, not only from the form entering the
    // polling state.
    QTRY_VERIFY(KsTestSerialListener::sReads > 0);
}

void KsSerialPortFormTest::FirstOpeningDefaults()
{
    // With no sensor model the line settings can only come from stored settings or defaults, and
    // init left the settings empty.
    KsSerialPortForm form(nullptr, nullptr);
    FormParts parts = PartsOf(form);
    QCOMPARE(form.windowTitle(), QStringLiteral("Serial Port Viewer"));
    QCOMPARE(form.PermanentId(), 6U);
    // The two links made in init are the only entries, and ttyUSB0 is selected first.
    QCOMPARE(parts.mPort->count(), 2);
    QCOMPARE(parts.mPort->currentText(), mGoodPort);
    QCOMPARE(parts.mBaud->currentText(), QStringLiteral("921600"));
    QCOMPARE(parts.mBaud->count(), 8);
    QCOMPARE(parts.mParity->currentText(), QStringLiteral("None"));
    QCOMPARE(parts.mStop->value(), 1);
    QCOMPARE(parts.mAddress->value(), 1);
    // Four columns, one per value of a record, as the rows in StartPollAndStop show.
    QCOMPARE(parts.mTable->columnCount(), 4);
    QCOMPARE(parts.mTable->horizontalHeaderItem(3)->text(), QStringLiteral("Flags"));
    QCOMPARE(parts.mStart->text(), QStringLiteral("Start"));
}

void KsSerialPortFormTest::StoredSettings_data()
{
    QTest::addColumn<QVariant>("parity");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<bool>("secondPort");
    QTest::addColumn<QString>("parityText");
    QTest::addColumn<QString>("baudText");

    // Parity is stored as a number, 2 selecting Odd and 1 selecting Even, while the baud rate is
    // stored as its text.
    QTest::newRow("parity 2 is Odd") << QVariant(2) << "57600" << false << "Odd" << "57600";
    QTest::newRow("parity 1 is Even") << QVariant(1) << "9600" << true << "Even" << "9600";
    // Parity 7 and baud 12345 match no entry, so the boxes keep None and 921600.
    QTest::newRow("unknown parity and baud keep the defaults") << QVariant(7) << "12345" << false << "None"
                                                                << "921600";
}

void KsSerialPortFormTest::StoredSettings()
{
    QFETCH(QVariant, parity);
    QFETCH(QString, baud);
    QFETCH(bool, secondPort);
    QFETCH(QString, parityText);
    QFETCH(QString, baudText);
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("SERIAL_VIEWER"));
        settings.setValue(QStringLiteral("SV_PARITY"), parity);
        settings.setValue(QStringLiteral("SV_BAUD"), baud);
        // "/dev/none" is not in the list, so the first link stays selected; the second row stores
        // mBadPort, which is listed and therefore selected even though it cannot be opened.
        settings.setValue(QStringLiteral("SV_PORT"), secondPort ? mBadPort : QStringLiteral("/dev/none"));
        settings.setValue(QStringLiteral("SV_STOP"), 2);
        settings.setValue(QStringLiteral("SV_ADDRESS"), 300);
    }
    KsSerialPortForm form(nullptr, nullptr);
    FormParts parts = PartsOf(form);
    QCOMPARE(parts.mParity->currentText(), parityText);
    QCOMPARE(parts.mBaud->currentText(), baudText);
    QCOMPARE(parts.mPort->currentText(), secondPort ? mBadPort : mGoodPort);
    QCOMPARE(parts.mStop->value(), 2);
    // The stored address 300 comes back as 247, so the address box caps at 247; stop bits 2 are
    // taken as stored.
    QCOMPARE(parts.mAddress->value(), 247);
}

void KsSerialPortFormTest::SensorLineSettings_data()
{
    QTest::addColumn<bool>("stopBitsAsEnum");
    QTest::addColumn<bool>("storedSettings");
    QTest::addColumn<QString>("baudText");
    QTest::addColumn<QString>("parityText");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("address");

    // The sensor's 0xAB entry 1 is "115200", 0xAD entry 2 is "Odd", integer 0xAE holds 2 and 0xAF
    // holds 17, so every field comes from the properties.
    QTest::newRow("all from the sensor") << false << false << "115200" << "Odd" << 2 << 17;
    // An enum 0xAE cannot be read as an integer: the saved settings apply
    // over what was read; with none, baud rate and parity stay.
    QTest::newRow("enum stop bits, no settings") << true << false << "115200" << "Odd" << 1 << 1;
    // The stored 19200, parity 1 (Even), stop bits 2 and address 40 replace what was read from the
    // sensor.
    QTest::newRow("enum stop bits, settings") << true << true << "19200" << "Even" << 2 << 40;
}

void KsSerialPortFormTest::SensorLineSettings()
{
    QFETCH(bool, stopBitsAsEnum);
    QFETCH(bool, storedSettings);
    QFETCH(QString, baudText);
    QFETCH(QString, parityText);
    QFETCH(int, stopBits);
    QFETCH(int, address);
    // Written before the form is built, since the checks right after construction expect them
    // already applied.
    if (storedSettings) {
        QSettings settings;
        settings.beginGroup(QStringLiteral("SERIAL_VIEWER"));
        settings.setValue(QStringLiteral("SV_BAUD"), QStringLiteral("19200"));
        settings.setValue(QStringLiteral("SV_PARITY"), 1);
        settings.setValue(QStringLiteral("SV_STOP"), 2);
        settings.setValue(QStringLiteral("SV_ADDRESS"), 40);
    }
    auto sensor = std::make_unique<KsModelTestSensor>();
    auto* properties = sensor->GetProperties();
    // release gives up the unique_ptr's ownership, leaving the pointer with the properties
    // container.
    properties->AddProperty(
        TestProperties::Enum(0xAB, TestProperties::Editable, {{0, "921600"}, {1, "115200"}}, {1}).release(), false);
    properties->AddProperty(
        TestProperties::Enum(0xAD, TestProperties::Editable, {{0, "None"}, {1, "Even"}, {2, "Odd"}}, {2}).release(),
        false);
    // The two cases differ only in the type of 0xAE, which decides whether the form can read the
    // stop bits as an integer.
    if (stopBitsAsEnum) {
        properties->AddProperty(
            TestProperties::Enum(0xAE, TestProperties::Editable, {{1, "1"}, {2, "2"}}, {2}).release(), false);
    } else {
        properties->AddProperty(TestProperties::Integer(0xAE, TestProperties::Editable, 1, false, {2}).release(),
                                false);
    }
    properties->AddProperty(TestProperties::Integer(0xAF, TestProperties::Editable, 1, false, {17}).release(), false);
    // The model takes over the sensor; the form reads the line settings through the model pointer
    // when it is constructed.
    KsTestSensorModel model(std::move(sensor));

    KsSerialPortForm form(&model, nullptr);
    FormParts parts = PartsOf(form);
    QCOMPARE(parts.mBaud->currentText(), baudText);
    QCOMPARE(parts.mParity->currentText(), parityText);
    QCOMPARE(parts.mStop->value(), stopBits);
    QCOMPARE(parts.mAddress->value(), address);
}

void KsSerialPortFormTest::StartPollAndStop()
{
    {
        // Built and destroyed without Start, to show that closing alone saves nothing.
        KsSerialPortForm untouched(nullptr, nullptr);
    }
    QVERIFY(!QSettings().contains(QStringLiteral("SERIAL_VIEWER/SV_PORT"))); // nothing saved at close

    KsSerialPortForm form(nullptr, nullptr);
    FormParts parts = PartsOf(form);
    QList<int> rowsWhenSignalled;
    // Records the row count at each NewData, to see whether the signal fires before or after the
    // table is refilled.
    connect(&form, &KsSerialPortForm::NewData, this,
            [&rowsWhenSignalled, &parts] { rowsWhenSignalled << parts.mTable->rowCount(); });
    StartAndWaitForRows(form, 2);
    QCOMPARE(rowsWhenSignalled.first(), 0); // signalled before the first refill
    QCOMPARE(Row(parts.mTable, 0), (QStringList{"3", "1.234", "655.3", "9"}));
    QCOMPARE(Row(parts.mTable, 1), (QStringList{"7", "65.535", "0.5", "65535"}));
    // A successful Start stores the port and baud rate; StartFailures checks that a failed one
    // stores nothing.
    QCOMPARE(QSettings().value(QStringLiteral("SERIAL_VIEWER/SV_PORT")).toString(), mGoodPort);
    QCOMPARE(QSettings().value(QStringLiteral("SERIAL_VIEWER/SV_BAUD")).toString(), QStringLiteral("921600"));

    // A second click on the same button stops polling.
    parts.mStart->click();
    QVERIFY(!form.IsPolling());
    QCOMPARE(parts.mStart->text(), QStringLiteral("Start"));
    // The read count at Stop, compared after three poll intervals to show no read happened since.
    const int reads = KsTestSerialListener::sReads;
    // A timer of the poll interval fires three times: a poll timer still
    // running would have fired in between, however loaded the machine.
    int witnessTicks = 0;
    QTimer witness;
    connect(&witness, &QTimer::timeout, this, [&witnessTicks] { ++witnessTicks; });
    witness.start(KsSerialPortForm::POLL_INTERVAL_MILLISECONDS);
    QTRY_VERIFY(witnessTicks >= 3);
    QCOMPARE(KsTestSerialListener::sReads, reads);
    QCOMPARE(parts.mTable->rowCount(), 2); // the last rows stay
}

void KsSerialPortFormTest::NumbersFollowTheDefaultLocale()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Traced like init's records: 12345 shows as 12.345 and 65535 as 6553.5, in German "12,345"
    // and "6.553,5"; 4000000 % 65536 = 4000000 − 61 × 65536 = 2304, which fits a 16-bit register
    // and shows as "2.304" with a group separator.
    mPersonality->SetHoldingRegisters(0, {1, 12, 12345, 65535, 4000000 % 65536});
    KsSerialPortForm form(nullptr, nullptr);
    StartAndWaitForRows(form, 1);
    QCOMPARE(Row(PartsOf(form).mTable, 0), (QStringList{"12", "12,345", "6.553,5", "2.304"}));
}

void KsSerialPortFormTest::NoRecordsEmptiesTheTable()
{
    KsSerialPortForm form(nullptr, nullptr);
    StartAndWaitForRows(form, 2);
    // A record count of 0 in register 0 makes the next poll return no records.
    mPersonality->SetHoldingRegisters(0, {0});
    QTRY_COMPARE(PartsOf(form).mTable->rowCount(), 0);
    // An empty read is not an error, so polling goes on.
    QVERIFY(form.IsPolling());
}

void KsSerialPortFormTest::StartFailures_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");
    // Only the text up to the parenthesis is checked, since what follows it describes the open
    // failure.
    QTest::newRow("port cannot be opened") << "bad port" << "Unable to connect to this port (";
    QTest::newRow("device silent") << "silent" << "Unable to communicate with the device!";
    QTest::newRow("no listener") << "unlistened" << "No listener available for this device type (5)!";
}

void KsSerialPortFormTest::StartFailures()
{
    QFETCH(QString, how);
    QFETCH(QString, message);
    KsSerialPortForm form(nullptr, nullptr);
    FormParts parts = PartsOf(form);
    // The row chooses how Start fails: a port that cannot be opened, a slave that does not answer,
    // or a device type without a listener.
    if (how == QLatin1String("bad port")) {
        parts.mPort->setCurrentText(mBadPort);
    } else if (how == QLatin1String("silent")) {
        mSlave->PushFault(SimModbusSlave::Fault::NoAnswer());
    } else {
        mPersonality->SetReportSlaveId(56, UNLISTENED_TYPE);
    }
    // Answers the one expected message box with Ok so that the modal box does not block the click.
    ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    parts.mStart->click();
    // No pending answer left means the box was shown and answered.
    QCOMPARE(answerer.PendingAnswers(), 0);
    QVERIFY2(LastMessage(answerer).startsWith(message), qPrintable(LastMessage(answerer)));
    QVERIFY(!form.IsPolling());
    QCOMPARE(parts.mStart->text(), QStringLiteral("Start"));
    // A failed Start saves no settings.
    QVERIFY(!QSettings().contains(QStringLiteral("SERIAL_VIEWER/SV_PORT")));
}

void KsSerialPortFormTest::PollingFailures_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    // The time-out row keeps the Records listener and makes the slave stop answering after the
    // first rows; the other row uses Throws from its first read.
    QTest::newRow("time-out") << 0 << "Error when reading detections: ";
    QTest::newRow("listener throws a plain exception") << 1
                                                         << "Error when reading detections: Listener failure";
}

void KsSerialPortFormTest::PollingFailures()
{
    QFETCH(int, mode);
    QFETCH(QString, message);
    // Set before Start is clicked, since the factory reads it when it creates the listener.
    KsTestSerialListener::sNextMode =
        mode == 0 ? KsTestSerialListener::Mode::Records : KsTestSerialListener::Mode::Throws;
    KsSerialPortForm form(nullptr, nullptr);
    FormParts parts = PartsOf(form);
    ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    parts.mStart->click();
    QVERIFY(form.IsPolling());
    if (mode == 0) {
        QTRY_COMPARE(parts.mTable->rowCount(), 2);
        // Only the read the slave leaves unanswered gets a short wait.
        KsTestSerialListener::sResponseMicroseconds = KsTestSerialListener::SILENT_RESPONSE_MICROSECONDS;
        // Pushed only after rows arrive, so Start and the first polls succeed and the failure
        // happens while polling.
        mSlave->PushFault(SimModbusSlave::Fault::NoAnswer());
    }
    QTRY_COMPARE(answerer.PendingAnswers(), 0);
    QVERIFY2(LastMessage(answerer).startsWith(message), qPrintable(LastMessage(answerer)));
    // The message must carry some reason after the prefix, so an empty error description fails
    // here.
    QVERIFY(LastMessage(answerer).size() > QStringLiteral("Error when reading detections: ").size());
    // A polling error stops polling and puts the button back to Start.
    QVERIFY(!form.IsPolling());
    QCOMPARE(parts.mStart->text(), QStringLiteral("Start"));
    // No modal other than the answered one appeared, so the error is reported once.
    QCOMPARE(answerer.Unexpected(), 0);
}

void KsSerialPortFormTest::SecondStartDropsTheListenerFirst()
{
    // The listener asks its line at destruction: it must go before the line
    // it refers to, at a new Start and when the dock closes.
    KsTestSerialListener::sNextMode = KsTestSerialListener::Mode::TouchesLine;
    {
        KsSerialPortForm form(nullptr, nullptr);
        FormParts parts = PartsOf(form);
        StartAndWaitForRows(form, 2);
        parts.mStart->click();
        // Cleared after Stop, so only a listener destroyed during the second Start can set it.
        KsTestSerialListener::sLineConnectedAtDestruction = false;
        parts.mStart->click();
        QVERIFY(form.IsPolling());
        QVERIFY(KsTestSerialListener::sLineConnectedAtDestruction);
        // Cleared again so that the check after the scope sees only the destruction done when the
        // form goes.
        KsTestSerialListener::sLineConnectedAtDestruction = false;
    }
    QVERIFY(KsTestSerialListener::sLineConnectedAtDestruction);
}

void KsSerialPortFormTest::MetaObject()
{
    const QMetaObject& form = KsSerialPortForm::staticMetaObject;
    QCOMPARE(QString::fromLatin1(form.className()), QStringLiteral("KsSerialPortForm"));
    // An index at or above methodOffset means NewData is declared by KsSerialPortForm itself
    // rather than inherited from a base class.
    QVERIFY(form.indexOfSignal("NewData()") >= form.methodOffset());
}

QTEST_MAIN(KsSerialPortFormTest)
#include "KsSerialPortFormTest.moc"
