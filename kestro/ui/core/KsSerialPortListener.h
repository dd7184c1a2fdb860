#pragma once

#include "ui/core/KestroGlobal.h"

#include <QObject>

#include <cstdint>
#include <vector>

namespace KestroConnection {
class KsLibModbusSerial;
}

// Reads detections of one device type from an open Modbus serial line for the
// serial-port viewer. Sensor plugins register a factory per device type with
// KsConnectionBaseV2::RegisterSerialListener.
class KESTRO_EXPORT KsSerialPortListener : public QObject
{
    Q_OBJECT

public:
    // One detection as the viewer shows it.
    struct sModbusEcho
    {
        int32_t segment = 0;
        float distance = 0.0f;
        float amplitude = 0.0f;
        uint32_t flags = 0;
    };

    // Response time-out, in milliseconds, listeners give their line.
    static constexpr int TIMEOUT = 1000;

    // The serial line is not owned.
    explicit KsSerialPortListener(KestroConnection::KsLibModbusSerial* aSerial);
    ~KsSerialPortListener() override;

    // Reads one set of detections into the echoes and emits NewData;
    // communication failures propagate as TxComException.
    virtual void ReadDetections() = 0;

    const std::vector<sModbusEcho>& GetEchoes() const { return mEchoes; }

signals:
    void NewData();

protected:
    KestroConnection::KsLibModbusSerial* mSerial = nullptr;
    std::vector<sModbusEcho> mEchoes;
};

static_assert(sizeof(KsSerialPortListener::sModbusEcho) == 16, "a detection is 16 bytes");
