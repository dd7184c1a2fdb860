#pragma once

#include "SimCanSensorPersonality.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace KestroSim {

// A Zarn-family sensor (or a Cirra) on the simulated CAN bus, answering the
// Zarn variant of the command protocol from a description that tests may
// change at any time:
// - command 6: states, identity, firmware, FPGA and health, then the serial
//   number, the name (64 raw bytes, UTF-16) and the part numbers in 6-byte
//   slices;
// - command 7: the single configuration items by sub-id, and the groups 0
//   (acquisition), 1 (refresh rate), 2 (threshold), 9 (CAN settings),
//   10 (receive id) and 11 (output settings); command 8 writes the same
//   layouts into the description and echoes them;
// - command 4: one detection frame set; streaming (commands 5 and 3) sends
//   sets whenever the bus runs out of frames. One echo per frame when bit 3
//   of the operation mode is set, else two.
class SimZarnCanSensor : public SimCanSensorPersonality
{
public:
    struct Description {
        uint16_t mDeviceType = 9;
        uint32_t mOptions = 0;
        uint16_t mFirmwareVersion = 0x0203;
        uint16_t mFpgaVersion = 0x0105;
        uint8_t mHealth = 0xFF;
        uint16_t mTemperatureRaw = 0x0019;
        std::string mSerialNumber = "ZC2026-0001";
        // The name as the sensor holds it: 64 raw bytes (UTF-16).
        std::array<uint8_t, 64> mName{};
        std::string mSoftwarePartNumber = "SW-ZC-17";
        std::string mHardwarePartNumber = "HW-ZC-4";
        // Single configuration items by sub-id (3 LED power, 4 acquisition
        // options, 5 auto LED delay, 6 smoothing, 7 distance units,
        // 8 communication segments, 14 channel pairs).
        std::map<uint8_t, uint32_t> mItems = {{3, 80}, {4, 0x0003}, {5, 16}, {6, 0xFC},
                                              {7, 100}, {8, 0xFFFF}, {14, 0}};
        uint8_t mAccumulation = 6;
        uint8_t mOversampling = 2;
        uint8_t mBaseSamples = 12;
        uint8_t mRefreshRate = 10;
        uint32_t mThreshold = 0x00100000;
        uint8_t mBaudRate = 0;
        uint8_t mFrameFormat = 0;
        uint32_t mTxBaseId = 0;
        uint32_t mRxBaseId = 0;
        uint8_t mOperationMode = 8;
        uint8_t mMaxEchoes = 96;
        uint16_t mMessageDelay = 1;
        uint16_t mCycleDelay = 2;
    };

    // The description's Tx and Rx base ids are those of the bus identifiers.
    SimZarnCanSensor(uint16_t aRxId, uint16_t aBaseTxId);

    Description& GetDescription();
    // Sets the name from ASCII text, one UTF-16 code unit per character.
    void SetName(const std::string& aText);

protected:
    void OnRequest(const SimCanBus::Frame& aFrame) override;
    std::vector<uint8_t> EncodeHeader(uint8_t aCount, uint8_t aLedPower, uint32_t aTimestamp) const override;
    std::vector<std::vector<uint8_t>> EncodeEchoes(const std::vector<Echo>& aEchoes) const override;

private:
    Payload Information(uint8_t aSubId) const;
    Payload Configuration(uint8_t aSubId) const;
    void Write(uint8_t aSubId, const SimCanBus::Frame& aFrame);

    Description mDescription;
};

} // namespace KestroSim
