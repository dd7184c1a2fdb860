#pragma once

#include "device/KsSensor.h"

#include <cstdint>

namespace KestroConnection {
class KsConnectionInfoModbus;
class KsLibModbusSerial;
struct KsEcho;
} // namespace KestroConnection

namespace KestroDevice {

// The Zarn family (device types 7, 9, 14 and 20) and the Cirra (type 8) on a
// serial Modbus RTU line: identity by Report Slave ID (0x11), configuration
// in holding registers (one property per register, the property's device id
// is the register), the temperature in input register 0 and the detections
// by the maker-specific function 0x6A (or 0x41). Every exchange is followed
// by a 2 ms busy wait.
//
// Built without a serial Modbus interface (a recording, or another kind of
// layer) it keeps its properties and results; every exchange then throws
// TxNotConnectedException "Modbus device not connected." before anything is
// sent.
//
// The answers are decoded by DecodeIdentity and DecodeDetections, which read
// only the bytes of the frame they are given.
class KsSensorZarnModbus : public KsSensor
{
public:
    static constexpr uint8_t FC_REPORT_SLAVE_ID = 0x11;
    static constexpr uint8_t FC_DETECTIONS = 0x41;
    static constexpr uint8_t FC_DETECTIONS_EXTENDED = 0x6A;
    // Records of the echo list; register 8 limits the device's count to it.
    static constexpr uint32_t MAX_DETECTIONS = 48;
    static constexpr uint32_t EXCHANGE_WAIT_MICROSECONDS = 2000;
    static constexpr uint32_t ID_CURRENT_LED_POWER = 0x500103;
    static constexpr uint32_t ID_SYSTEM_TEMPERATURE = 0x1A03;

    explicit KsSensorZarnModbus(KestroConnection::KsConnection* aConnection);
    ~KsSensorZarnModbus() override;

    void GetConfig() override;
    void SetConfig() override;
    void GetConstants() override;
    void UpdateConstants() override;
    bool GetEchoes() override;
    void GetStates() override;
    void Reset(int aResetType, int aResetOptions, int aValue) override;

    // Checks a Report Slave ID answer of aLength bytes (slave address first)
    // and stores its identity fields. Bytes beyond aLength read as zero.
    // TxComException "No data received." / "Received size too small,
    // received: L expected: N"; TxInfoException "Wrong run status. ...".
    void DecodeIdentity(const uint8_t* aFrame, int aLength);
    // Checks a detection answer of aLength bytes of function aFunction (0x41
    // or 0x6A) and publishes its frame; false when its timestamp is the one
    // published last. At most MAX_DETECTIONS records (and never more than
    // the echo list holds) are decoded and counted.
    bool DecodeDetections(const uint8_t* aFrame, int aLength, uint8_t aFunction);
    // The record loop: aCount records of aFunction's layout into aEchoes.
    static void DecodeRecords(const uint8_t* aRecords, uint32_t aCount, uint8_t aFunction,
                              KestroConnection::KsEcho* aEchoes);

    // The detection function: 0x6A (true, the default) or 0x41.
    void SetExtendedEchoCommand(bool aExtended) { mExtendedEchoCommand = aExtended; }
    bool GetExtendedEchoCommand() const { return mExtendedEchoCommand; }

    KestroConnection::KsLibModbusSerial* GetTransport() const { return mTransport; }

private:
    void InitProperties();
    // The transport, or TxNotConnectedException.
    KestroConnection::KsLibModbusSerial& Transport() const;
    uint8_t SlaveAddress() const;
    // Reads aCount holding registers from aFirst into the properties of
    // aIds (0: skipped), each set and marked clean in turn.
    void ReadInto(uint16_t aFirst, std::initializer_list<uint32_t> aIds);

    KestroConnection::KsConnectionInfoModbus* mInfo = nullptr;
    KestroConnection::KsLibModbusSerial* mTransport = nullptr;
    bool mExtendedEchoCommand = true;
};

} // namespace KestroDevice
