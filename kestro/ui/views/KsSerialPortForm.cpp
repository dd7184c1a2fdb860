/*
 * Runs a dock that reads detections from a device over a Modbus serial line and lists its echoes
 * in a table. The line settings come from the given sensor's properties, or from QSettings when
 * there is no sensor or reading the properties fails. Start opens the line, asks
 * KsConnectionBaseV2 for a listener matching the device type, saves the settings and starts a poll
 * timer. Each tick makes the listener read detections, and its NewData signal rebuilds the table.
 * The listener refers to the line, so it is always dropped before the line.
 */
#include "ui/views/KsSerialPortForm.h"

#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSerialPortListener.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxConnectionFailed.h"
#include "core/KsEnumProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsUtils.h"
#include "device/KsPropertyIds.h"

#include "dialogs/TxMessageBox.h"
#include "errorlog/TxErrorLogForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimerEvent>

#include <mutex>

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsLibModbusSerial;
using KestroCore::KsPropertyIds;

namespace
{
// QSettings group and keys holding the port, baud rate, parity, stop bits and address last used
// for a successful start.
const QString sGroup = QStringLiteral("SERIAL_VIEWER");
const QString sPortKey = QStringLiteral("SV_PORT");
const QString sBaudKey = QStringLiteral("SV_BAUD");
const QString sParityKey = QStringLiteral("SV_PARITY");
const QString sStopKey = QStringLiteral("SV_STOP");
const QString sAddressKey = QStringLiteral("SV_ADDRESS");

// Leaves the current selection alone when the text is not in the list, such as a saved port that
// is no longer present.
void SelectText(QComboBox* aBox, const QString& aText)
{
    const int index = aBox->findText(aText);
    if (index >= 0) {
        aBox->setCurrentIndex(index);
    }
}

// Matches on item data, such as the parity enum value, rather than on the translated text.
void SelectData(QComboBox* aBox, int aData)
{
    const int index = aBox->findData(aData);
    if (index >= 0) {
        aBox->setCurrentIndex(index);
    }
}
}

KsSerialPortForm::KsSerialPortForm(KsSensorBase* aSensor, QWidget* aParent)
    : KsDockWidget(aParent)
    , mPollTimer(std::make_unique<QBasicTimer>())
{
    setWindowTitle(tr("Serial Port Viewer"));

    auto* content = new QWidget(this);
    setWidget(content);
    auto* grid = new QGridLayout(content);

    mPortBox = new QComboBox(content);
    // The port list is read once, at construction; ports added later do not appear.
    for (const std::string& port : KestroCore::GetComPortList()) {
        mPortBox->addItem(QString::fromStdString(port));
    }
    grid->addWidget(mPortBox, 0, 0);

    mTable = new QTableWidget(content);
    // Row span -1 lets the table fill column 0 from row 1 to the last row.
    grid->addWidget(mTable, 1, 0, -1, 1);

    auto* form = new QFormLayout();
    mBaudBox = new QComboBox(content);
    mParityBox = new QComboBox(content);
    mStopBitsBox = new QSpinBox(content);
    mAddressBox = new QSpinBox(content);
    form->addRow(tr("Baud rate:"), mBaudBox);
    form->addRow(tr("Parity:"), mParityBox);
    form->addRow(tr("Stop bits:"), mStopBitsBox);
    form->addRow(tr("Address:"), mAddressBox);
    grid->addLayout(form, 1, 1);

    mStartButton = new QPushButton(tr("Start"), content);
    grid->addWidget(mStartButton, 2, 1);

    mTable->setColumnCount(4);
    mTable->setHorizontalHeaderLabels({tr("Segment"), tr("Distance"), tr("Amplitude"), tr("Flags")});
    mTable->verticalHeader()->hide();
    mTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    // Kept as text and parsed as a number in StartStop.
    for (const char* baud : {"921600", "460800", "230400", "115200", "57600", "38400", "19200", "9600"}) {
        mBaudBox->addItem(QString::fromLatin1(baud));
    }
    // Each parity item carries its KsConnectionInfoModbus enum value as data; that value is what
    // is saved, matched and passed to the line.
    mParityBox->addItem(tr("None"), static_cast<int>(KsConnectionInfoModbus::PARITY_NONE));
    mParityBox->addItem(tr("Odd"), static_cast<int>(KsConnectionInfoModbus::PARITY_ODD));
    mParityBox->addItem(tr("Even"), static_cast<int>(KsConnectionInfoModbus::PARITY_EVEN));
    mStopBitsBox->setRange(1, 2);
    // 1 to 247 are the Modbus slave addresses.
    mAddressBox->setRange(1, 247);

    connect(mStartButton, &QPushButton::clicked, this, [this] { StartStop(); });

    if (aSensor == nullptr) {
        LoadConfig();
    } else {
        ReadSensorLineSettings(aSensor);
    }
}

// The timer goes last, once nothing it could trigger remains.
KsSerialPortForm::~KsSerialPortForm()
{
    // The listener refers to the line, so it goes first.
    mListener.reset();
    mSerial.reset();
    mPollTimer.reset();
}

// Each property is read under its own mutex. Parity may be an enum or an integer property, and
// parity and stop bits are optional. Any std::exception falls back to LoadConfig, whose saved
// values are applied over whatever was already selected.
void KsSerialPortForm::ReadSensorLineSettings(KsSensorBase* aSensor)
{
    try {
        const KestroCore::KsEnumProperty* baud = aSensor->GetEnumProperty(KsPropertyIds::ID_COM_SERIAL_PORT_BAUDRATE);
        {
            std::lock_guard<std::recursive_mutex> lock(baud->GetMutex());
            // On a non-editable combo box this only selects an item whose text matches the
            // property's string.
            mBaudBox->setCurrentText(QString::fromStdString(baud->GetStringValue(0)));
        }
        if (const KestroCore::KsProperty* parity = aSensor->FindProperty(KsPropertyIds::ID_COM_SERIAL_PORT_PARITY)) {
            std::lock_guard<std::recursive_mutex> lock(parity->GetMutex());
            int64_t value = 0;
            if (const auto* asEnum = dynamic_cast<const KestroCore::KsEnumProperty*>(parity)) {
                value = asEnum->Value(0);
            } else {
                value = aSensor->GetIntProperty(KsPropertyIds::ID_COM_SERIAL_PORT_PARITY)->Value(0);
            }
            SelectData(mParityBox, static_cast<int>(value));
        }
        if (aSensor->FindProperty(KsPropertyIds::ID_COM_SERIAL_PORT_STOP_BITS) != nullptr) {
            const KestroCore::KsIntegerProperty* stop = aSensor->GetIntProperty(KsPropertyIds::ID_COM_SERIAL_PORT_STOP_BITS);
            std::lock_guard<std::recursive_mutex> lock(stop->GetMutex());
            mStopBitsBox->setValue(static_cast<int>(stop->Value(0)));
        }
        const KestroCore::KsIntegerProperty* address = aSensor->GetIntProperty(KsPropertyIds::ID_COM_SERIAL_PORT_ADDRESS);
        std::lock_guard<std::recursive_mutex> lock(address->GetMutex());
        mAddressBox->setValue(static_cast<int>(address->Value(0)));
    } catch (const std::exception&) {
        LoadConfig();
    }
}

void KsSerialPortForm::LoadConfig()
{
    QSettings settings;
    settings.beginGroup(sGroup);
    if (settings.contains(sPortKey)) {
        SelectText(mPortBox, settings.value(sPortKey).toString());
    }
    if (settings.contains(sBaudKey)) {
        SelectText(mBaudBox, settings.value(sBaudKey).toString());
    }
    if (settings.contains(sParityKey)) {
        SelectData(mParityBox, settings.value(sParityKey).toInt());
    }
    // The default of 0 lies below the spin boxes' minimum, and QSpinBox clamps it to 1.
    mStopBitsBox->setValue(settings.value(sStopKey, 0).toInt());
    mAddressBox->setValue(settings.value(sAddressKey, 0).toInt());
    settings.endGroup();
}

// Called only after a start succeeds, so failed attempts leave the saved settings untouched.
void KsSerialPortForm::SaveConfig()
{
    QSettings settings;
    settings.beginGroup(sGroup);
    settings.setValue(sPortKey, mPortBox->currentText());
    settings.setValue(sBaudKey, mBaudBox->currentText());
    settings.setValue(sParityKey, mParityBox->currentData().toInt());
    settings.setValue(sStopKey, mStopBitsBox->value());
    settings.setValue(sAddressKey, mAddressBox->value());
    settings.endGroup();
}

// Pressing Stop only stops the timer; the line and listener stay open until the next Start
// replaces them or the dock is destroyed.
void KsSerialPortForm::StartStop()
{
    if (mPollTimer->isActive()) {
        mPollTimer->stop();
        mStartButton->setText(tr("Start"));
        return;
    }

    try {
        bool isNumber = false;
        // A non-numeric baud rate is passed on as 0.
        uint32_t baud = mBaudBox->currentText().toUInt(&isNumber, 10);
        if (!isNumber) {
            baud = 0;
        }
        const std::string port = mPortBox->currentText().toStdString();
        // Data bits are always 8.
        auto* info = new KsConnectionInfoModbus(port, std::string(), baud,
                                                static_cast<uint32_t>(mParityBox->currentData().toInt()), 8,
                                                static_cast<uint8_t>(mStopBitsBox->value()),
                                                static_cast<uint8_t>(mAddressBox->value()));
        // The listener of the previous line refers to it: drop it first.
        mListener.reset();
        mSerial.reset();
        mSerial = std::make_unique<KsLibModbusSerial>(info);
        mSerial->SetOwner(true); // the line owns its description

        try {
            mSerial->Connect();
        } catch (const KestroException::TxConnectionFailed& error) {
            // A failed connection drops the line. A communication failure instead keeps the
            // connected line, without a listener, until the next Start.
            mSerial.reset();
            TxMessageBox::ShowError(this, tr("Unable to connect to this port (%1)!").arg(QString::fromUtf8(error.what())));
            return;
        } catch (const KestroException::TxComException&) {
            TxMessageBox::ShowError(this, tr("Unable to communicate with the device!"));
            return;
        }

        const unsigned deviceType = mSerial->GetDeviceType();
        // The listener is chosen by the device type the line reports; no listener is created for
        // an unknown type, and nothing is polled.
        mListener.reset(KsConnectionBaseV2::CreateSerialListener(deviceType, mSerial.get()));
        if (!mListener) {
            TxMessageBox::ShowError(this, tr("No listener available for this device type (%1)!").arg(deviceType));
            return;
        }
    } catch (const std::exception& error) {
        // A listener factory or the line itself failed in an unexpected way:
        // nothing is polled, the operator is told.
        mListener.reset();
        TxErrorLogForm::LogError(error, QStringLiteral("KsSerialPortForm::StartStop"));
        TxMessageBox::ShowError(this, QString::fromUtf8(error.what()));
        return;
    }

    SaveConfig();
    // A new listener is made on every Start, so this connection is made each time for that
    // listener.
    connect(mListener.get(), &KsSerialPortListener::NewData, this, [this] { NewDataReceived(); });
    mPollTimer->start(POLL_INTERVAL_MILLISECONDS, this);
    mStartButton->setText(tr("Stop"));
}

void KsSerialPortForm::timerEvent(QTimerEvent* aEvent)
{
    if (aEvent->timerId() != mPollTimer->timerId()) {
        KsDockWidget::timerEvent(aEvent);
        return;
    }
    try {
        // The listener reports what it read through NewData, handled by NewDataReceived.
        mListener->ReadDetections();
    } catch (const std::exception& error) {
        // A communication failure, or anything else a plugin's listener
        // throws: polling stops, the operator is told.
        StopWithError(tr("Error when reading detections: %1").arg(QString::fromUtf8(error.what())), error);
    }
}

// StartStop is called only while polling, where it stops the timer and resets the button text.
// Communication failures are only shown; other exceptions are also logged.
void KsSerialPortForm::StopWithError(const QString& aText, const std::exception& aError)
{
    if (mPollTimer->isActive()) {
        StartStop();
    }
    if (dynamic_cast<const KestroException::TxComException*>(&aError) == nullptr) {
        TxErrorLogForm::LogError(aError, QStringLiteral("KsSerialPortForm::timerEvent"));
    }
    TxMessageBox::ShowError(this, aText);
}

// NewData is re-emitted for other parts of the program before the table is rebuilt. setRowCount
// drops the rows beyond the current echo count, and every cell gets a new item owned by the table.
void KsSerialPortForm::NewDataReceived()
{
    emit NewData();
    const std::vector<KsSerialPortListener::sModbusEcho>& echoes = mListener->GetEchoes();
    const QLocale locale;
    mTable->setRowCount(static_cast<int>(echoes.size()));
    for (size_t i = 0; i < echoes.size(); ++i) {
        const int row = static_cast<int>(i);
        const KsSerialPortListener::sModbusEcho& echo = echoes[i];
        mTable->setItem(row, 0, new QTableWidgetItem(locale.toString(echo.segment)));
        // Distance is shown with three decimals and amplitude with one, in the locale's format.
        mTable->setItem(row, 1, new QTableWidgetItem(locale.toString(echo.distance, 'f', 3)));
        mTable->setItem(row, 2, new QTableWidgetItem(locale.toString(echo.amplitude, 'f', 1)));
        mTable->setItem(row, 3, new QTableWidgetItem(locale.toString(echo.flags)));
    }
}
