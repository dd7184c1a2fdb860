#pragma once

#include "device/KsSensor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KestroConnection {
class KsConnectionInfoModbus;
class KsLibModbusSerial;
} // namespace KestroConnection

namespace KestroDevice {

// A Belunex (device type 13) seen through the Modbus register map of its
// carrier board while the carrier's engine runs: identity by Report Slave ID
// (0x11), acquisition settings in holding registers 0 to 12 (one property per
// register, the property's device id is its register), detections by 0x41,
// and the carrier's identity and port settings by the carrier's 0x45.
//
// Built without a serial Modbus interface (a recording, or the
// register-protocol layer) it keeps its properties and results; every
// exchange then throws TxNotConnectedException "Modbus device not
// connected." before anything is sent.
//
// The answers are decoded by the Decode* functions, which read only the
// aLength bytes of the frame they are given (bytes past it read as zero) and
// refuse a frame too short for the fields they read.
class KsSensorBelunexModbus : public KsSensor
{
public:
    static constexpr uint8_t FC_REPORT_SLAVE_ID = 0x11;
    static constexpr uint8_t FC_DETECTIONS = 0x41;
    static constexpr uint16_t ENGINE_REGISTER = 10;
    static constexpr uint32_t MAX_DETECTIONS = 40;
    static constexpr int IDENTITY_MIN_LENGTH = 154;
    static constexpr size_t RECORD_SIZE = 6;

    static constexpr uint32_t ID_SERIAL_CURRENT_PORT = 0xAA100A;
    static constexpr uint32_t ID_CARRIER_PART_NUMBER = 0x610034;
    static constexpr uint32_t ID_CARRIER_SERIAL_NUMBER = 0x610035;
    static constexpr uint32_t ID_CARRIER_OPTIONS = 0x610036;
    static constexpr uint32_t ID_CARRIER_FIRMWARE_VERSION = 0x610033;
    static constexpr uint32_t ID_CARRIER_SOFTWARE_PART_NUMBER = 0x610037;
    static constexpr uint32_t ID_ACQUISITION_OPTIONS = 0xBC;
    static constexpr uint32_t ID_LED_CHANGE_DELAY = 0x61000F;
    static constexpr uint32_t ID_SATURATED_CHANNELS = 0x61000E;

    explicit KsSensorBelunexModbus(KestroConnection::KsConnection* aConnection);
    ~KsSensorBelunexModbus() override;

    // The base connect, then register 10 = 1: the carrier engine runs.
    void Connect() override;
    void GetConfig() override;
    void SetConfig() override;
    void GetConstants() override;
    void UpdateConstants() override;
    bool GetEchoes() override;
    void GetStates() override;
    void Reset(int aResetType, int aResetOptions, int aValue) override;

    // ---- The answers as bytes -------------------------------------------
    // Each refusal is a TxComException "Received size too small, received: L
    // expected: N" (N the larger of the length the protocol asks for and the
    // length that holds every field read, CRC included), before any property
    // changes.

    // Report Slave ID: at least IDENTITY_MIN_LENGTH bytes.
    void DecodeIdentity(const uint8_t* aFrame, int aLength);
    // Registers aFirst .. aFirst + aCount - 1 of the map into their
    // properties (register 10 and 13 are skipped), each marked clean.
    void DecodeRegisters(uint16_t aFirst, const uint16_t* aValues, size_t aCount);
    // The carrier's 0x45 answers: serial ports (sub-function 0), the first
    // CAN port (4), identity (3) and software (2). None is marked clean.
    void DecodeSerialPorts(const uint8_t* aFrame, int aLength);
    void DecodeCanPort(const uint8_t* aFrame, int aLength);
    void DecodeCarrierIdentity(const uint8_t* aFrame, int aLength);
    void DecodeCarrierSoftware(const uint8_t* aFrame, int aLength);
    // A 0x41 answer. TxComException "Received size too small: L" up to 2
    // bytes, "Not enough data received, size: L" below 6c + 3 bytes. The
    // records (at most the echo list's size) go to the set side; a frame of
    // 6c + 10 bytes or more carries the timestamp and LED power, and false
    // is returned when that timestamp is the one published last. A shorter
    // frame is published with the set side's previous timestamp.
    bool DecodeDetections(const uint8_t* aFrame, int aLength);

    KestroConnection::KsLibModbusSerial* GetTransport() const { return mTransport; }

protected:
    KestroConnection::KsConnectionInfoModbus* mInfo = nullptr;
    KestroConnection::KsLibModbusSerial* mTransport = nullptr;

private:
    void InitProperties();
    // The transport, or TxNotConnectedException.
    KestroConnection::KsLibModbusSerial& Transport() const;
    uint8_t SlaveAddress() const;
    // Sends [address, 0x45, aSubFunction] (then aRecords) and receives the
    // answer into aAnswer (256 bytes, cleared first); returns its length.
    int CarrierExchange(uint8_t aSubFunction, const uint8_t* aRecords, size_t aRecordsSize, uint8_t* aAnswer);
    // A carrier read through aDecode; on a TxComException the line is
    // flushed first.
    template <typename Decode>
    void CarrierRead(uint8_t aSubFunction, Decode aDecode);
    void CarrierWrite(uint8_t aSubFunction, const std::vector<uint8_t>& aRecords, const char* aError);
};

} // namespace KestroDevice
