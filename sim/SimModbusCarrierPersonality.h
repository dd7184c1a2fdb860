#pragma once

#include "SimModbusTunnelPersonality.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KestroSim {

// The carrier board of a Belunex sensor: the register-protocol tunnel of
// SimModbusTunnelPersonality (same slave address), plus the carrier's own
// function 0x45 with its sub-functions:
// - 0 reads the serial ports: [address, 0x45, 0, n, current port, n records
//   of 13 bytes];
// - 1 writes them: n records of 13 bytes replace the ports; answer
//   [address, 0x45, 1];
// - 2 reads the software: 45 bytes with CRC (part number at 3, four version
//   words at 35);
// - 3 reads the identity: 73 bytes with CRC (part number at 3, serial number
//   at 35, options at 67);
// - 4 reads the CAN ports: [address, 0x45, 0, n, n records of 21 bytes];
// - 5 writes them; answer [address, 0x45, 5];
// - 0x83 writes the identity: the CRC-16/MODBUS (little-endian) of the 68
//   identity bytes that sub-function 3 answers now, then part number and
//   serial number (32 bytes each) and options (4 bytes); a wrong CRC or
//   size gets the exception answer; answer [address, 0x45, 0x83].
// Texts are written up to 32 bytes, zero-padded. Malformed requests get the
// exception answer 0x03. Thread-safe.
class SimModbusCarrierPersonality : public SimModbusTunnelPersonality
{
public:
    static constexpr uint8_t FC_CARRIER = 0x45;
    static constexpr uint8_t SUB_WRITE_IDENTITY = 0x83;
    static constexpr size_t IDENTITY_WRITE_DATA = 70;

    struct SerialPort {
        uint8_t mLogicalPort = 0;
        uint32_t mBaudRate = 115200;
        uint8_t mDataBits = 8;
        uint8_t mParity = 0;
        uint8_t mStopBits = 1;
        uint8_t mFlowControl = 0;
        uint8_t mAddress = 1;
        uint8_t mMaximumEchoes = 10;
        uint16_t mResolution = 1000;
    };
    struct CanPort {
        uint8_t mLogicalPort = 0;
        uint32_t mBaudRate = 500000;
        uint8_t mFrameFormat = 0;
        uint32_t mBaseTxId = 0x700;
        uint32_t mBaseRxId = 0x740;
        uint8_t mMaximumEchoes = 20;
        uint16_t mResolution = 100;
        uint16_t mInterMessageDelay = 0;
        uint16_t mInterCycleDelay = 0;
    };
    struct Description {
        std::string mPartNumber = "CB-1000";
        std::string mSerialNumber = "CB0001234";
        uint32_t mOptions = 0x11;
        std::string mSoftwarePartNumber = "SW-CB-77";
        uint16_t mVersion[4] = {1, 0, 12, 3};
        uint8_t mCurrentPort = 0;
        std::vector<SerialPort> mSerialPorts = {SerialPort{}};
        std::vector<CanPort> mCanPorts = {CanPort{}};
    };

    // The default description and a device of its own.
    SimModbusCarrierPersonality();
    explicit SimModbusCarrierPersonality(Description aDescription,
                                         std::shared_ptr<SimRegisterDevice> aDevice = nullptr);
    ~SimModbusCarrierPersonality() override;

    Description GetDescription() const;
    void SetDescription(const Description& aDescription);

    // Fault knobs, each for every later answer until set back.
    // The port answers announce aExtra more ports than they carry.
    void SetExtraPortCount(uint8_t aExtra);
    // Answers of the 0x45 reads lose their last aBytes bytes.
    void SetShortenAnswers(size_t aBytes);
    // Every 0x45 request gets an exception answer (function 0xC5) with aCode;
    // 0: off.
    void SetExceptionCode(uint8_t aCode);
    // Write confirmations carry one byte more than they should.
    void SetWrongWriteConfirmation(bool aWrong);

    // The requests of function 0x45 (without CRC), oldest first.
    std::vector<std::vector<uint8_t>> GetCarrierRequests() const;

    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& aRequest) override;

    // The records as the carrier sends them.
    static void AppendSerialPort(std::vector<uint8_t>& aOut, const SerialPort& aPort);
    static void AppendCanPort(std::vector<uint8_t>& aOut, const CanPort& aPort);
    static SerialPort ParseSerialPort(const uint8_t* aRecord);
    static CanPort ParseCanPort(const uint8_t* aRecord);

    // The answers (without CRC) of a description, for seeds and checks.
    static std::vector<uint8_t> SerialPortsAnswer(uint8_t aAddress, const Description& aDescription);
    static std::vector<uint8_t> CanPortsAnswer(uint8_t aAddress, const Description& aDescription);
    static std::vector<uint8_t> SoftwareAnswer(uint8_t aAddress, const Description& aDescription);
    static std::vector<uint8_t> IdentityAnswer(uint8_t aAddress, const Description& aDescription);

private:
    std::vector<uint8_t> Carrier(const std::vector<uint8_t>& aRequest);

    mutable std::mutex mCarrierMutex;
    Description mDescription;
    uint8_t mExtraPorts = 0;
    size_t mShorten = 0;
    uint8_t mExceptionCode = 0;
    bool mWrongConfirmation = false;
    std::vector<std::vector<uint8_t>> mCarrierRequests;
};

} // namespace KestroSim
