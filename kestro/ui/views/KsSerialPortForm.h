#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"

#include <QBasicTimer>

#include <memory>

class KsSensorBase;
class KsSerialPortListener;
class QComboBox;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace KestroConnection {
class KsLibModbusSerial;
}

// The "Serial Port Viewer" dock: shows the detections a registered serial
// listener reads from a Modbus serial line. The operator picks the port and
// line settings and presses Start; the dock asks the device its type, takes
// the listener registered for it and polls it every 100 ms. The plugin-wide
// controller opens it without a sensor model; plugins may pass a connected
// Modbus sensor, whose line settings then come first.
class KESTRO_EXPORT KsSerialPortForm : public KsDockWidget
{
    Q_OBJECT

public:
    static constexpr int POLL_INTERVAL_MILLISECONDS = 100;

    // The sensor model may be null.
    KsSerialPortForm(KsSensorBase* aSensor, QWidget* aParent);
    ~KsSerialPortForm() override;

    unsigned PermanentId() const override { return 6; }

    bool IsPolling() const { return mPollTimer->isActive(); }

signals:
    void NewData();

protected:
    void timerEvent(QTimerEvent* aEvent) override;

private:
    void StartStop();
    void NewDataReceived();
    void LoadConfig();
    void SaveConfig();
    void ReadSensorLineSettings(KsSensorBase* aSensor);
    // Ends polling after a failure and tells the operator.
    void StopWithError(const QString& aText, const std::exception& aError);

    QPushButton* mStartButton = nullptr;
    QComboBox* mPortBox = nullptr;
    QComboBox* mBaudBox = nullptr;
    QComboBox* mParityBox = nullptr;
    QSpinBox* mStopBitsBox = nullptr;
    QSpinBox* mAddressBox = nullptr;
    QTableWidget* mTable = nullptr;
    std::unique_ptr<QBasicTimer> mPollTimer;
    std::unique_ptr<KestroConnection::KsLibModbusSerial> mSerial;
    std::unique_ptr<KsSerialPortListener> mListener;
};
