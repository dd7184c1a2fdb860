#pragma once

#include "device/KsSensor.h"

#include <cstdint>

namespace KestroConnection {
class KsConnectionInfoModbus;
class KsLibModbusSerial;
} // namespace KestroConnection

namespace KestroDevice {

// The single-segment sensor (device types 10 and 11) on a serial Modbus RTU
// line. Its firmware generation (1 to 4, from the firmware version read by
// GetConstants) decides the configuration registers it has, the input
// register window of a measurement and the layout of its identity (0x11)
// and calibration (0x43) answers. A measurement carries the states
// (timestamp, temperatures, LED power) and up to three echoes of the single
// channel. Every exchange is followed by a 2 ms busy wait.
//
// Built without a serial Modbus interface it keeps its properties and
// results; every exchange then throws TxNotConnectedException "Modbus device
// not connected." before anything is sent.
//
// DecodeIdentity, DecodeCalibration and DecodeMeasurement read only the
// bytes of the frame they are given (bytes beyond it read as zero).
class KsSensorOrvoModbus : public KsSensor
{
public:
    static constexpr uint8_t FC_READ_INPUT_REGISTERS = 0x04;
    static constexpr uint8_t FC_REPORT_SLAVE_ID = 0x11;
    static constexpr uint8_t FC_CALIBRATION = 0x43;
    static constexpr uint8_t FC_WRITE_CONFIGURATION = 0x46;
    static constexpr uint8_t FC_RESET = 0x47;
    static constexpr uint32_t MAX_ECHOES = 3;
    static constexpr uint32_t EXCHANGE_WAIT_MICROSECONDS = 2000;
    static constexpr uint32_t ID_TIMEBASE_DELAY = 0x12A;
    static constexpr uint32_t ID_COMPENSATION = 0x132;
    static constexpr uint32_t ID_SYSTEM_TEMPERATURE = 0x1A03;
    static constexpr uint32_t ID_PREDICTED_TEMPERATURE = 0x1A13;
    static constexpr uint32_t ID_CURRENT_LED_POWER = 0x500103;

    explicit KsSensorOrvoModbus(KestroConnection::KsConnection* aConnection);
    ~KsSensorOrvoModbus() override;

    void GetConfig() override;
    void SetConfig() override;
    // Request 0x46 (the answer is not examined).
    void WriteConfig() override;
    void GetConstants() override;
    void GetCalib() override;
    void UpdateConstants() override;
    bool GetData() override;
    // Before UpdateConstants has sized the echo list: std::logic_error "Call
    // GetConstants before reading echoes." before any exchange.
    bool GetEchoes() override;
    void GetStates() override;
    // Type 0: request 0x47; others std::logic_error "Reset type not
    // supported".
    void Reset(int aResetType, int aResetOptions, int aValue) override;
    // Always throws: this model's firmware is not updated from here.
    void UpdateFirmware(int aFirmwareType, KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress,
                        KestroCore::KsBoolProperty* aCancel) override;
    uint8_t TxbTypeToFirmwareType(uint32_t aSectionId) override;
    // GetEchoes when the mask has the states or echoes bit, else false.
    virtual bool GetDataByMask(uint32_t aMask);

    // The generation of firmware version element 0 aVersion; aCurrent when
    // the version does not tell.
    static uint8_t FirmwareGeneration(uint16_t aVersion, uint8_t aCurrent);
    uint8_t GetFirmwareGeneration() const { return mGeneration; }
    void SetFirmwareGeneration(uint8_t aGeneration) { mGeneration = aGeneration; }
    // Input register window of a measurement in the current generation.
    uint16_t MeasurementStart() const;
    uint8_t MeasurementCount() const;

    // Report Slave ID answer: checks, identity fields, generation, device
    // type (then UpdateConstants is the caller's).
    void DecodeIdentity(const uint8_t* aFrame, int aLength);
    void DecodeCalibration(const uint8_t* aFrame, int aLength);
    // Measurement answer (input register window); false when its timestamp
    // is the one published last (only the LED power changes then).
    bool DecodeMeasurement(const uint8_t* aFrame, int aLength);

    KestroConnection::KsLibModbusSerial* GetTransport() const { return mTransport; }

protected:
    KestroConnection::KsLibModbusSerial& Transport() const;
    uint8_t SlaveAddress() const;

private:
    void InitProperties();
    // Sends [address, aFunction] and receives the answer ended by silence.
    int RawExchange(uint8_t aFunction, uint8_t* aFrame);
    void ReadInto(uint16_t aFirst, std::initializer_list<uint32_t> aIds);
    void StoreRegister(uint32_t aId, uint16_t aValue);

    KestroConnection::KsConnectionInfoModbus* mInfo = nullptr;
    KestroConnection::KsLibModbusSerial* mTransport = nullptr;
    uint8_t mGeneration = 1;
};

} // namespace KestroDevice
