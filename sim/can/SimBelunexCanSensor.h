#pragma once

#include "SimCanSensorPersonality.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace KestroSim {

// A Belunex sensor on the simulated CAN bus, answering the Belunex variant of
// the command protocol from a description that tests may change at any time:
// - command 2: answered (d0 = 2), then one detection frame set, one echo per
//   frame;
// - command 4: segment count, identity, firmware and boot loader versions
//   (four 16-bit numbers over two answers), FPGA and health, then serial
//   number, name, hardware and software part numbers in 6-byte slices;
// - command 5: the configuration groups 0 to 6 and 8; command 6 writes the
//   same layouts into the description and echoes them;
// - streaming on (3) and off (1), answered; while on, sets go out whenever
//   the bus runs out of frames.
class SimBelunexCanSensor : public SimCanSensorPersonality
{
public:
    struct Description {
        uint16_t mDeviceType = 13;
        uint32_t mOptions = 0;
        uint16_t mSegments = 8;
        std::array<uint16_t, 4> mFirmwareVersion = {1, 2, 3, 4};
        std::array<uint16_t, 4> mBootLoaderVersion = {5, 6, 7, 8};
        uint16_t mFpgaVersion = 0x0107;
        uint8_t mHealth = 0xFF;
        std::string mSerialNumber = "BX2026-0042";
        std::string mName = "Belunex CAN";
        std::string mHardwarePartNumber = "HW-BX-9";
        std::string mSoftwarePartNumber = "SW-BX-3";
        uint8_t mAccumulation = 5;
        uint8_t mOversampling = 3;
        uint8_t mBaseSamples = 32;
        uint8_t mSmoothing = 0xFE;
        uint32_t mThreshold = 640;
        uint8_t mLedPower = 81;
        uint8_t mDelayEchoes = 2;
        uint16_t mDelayFrames = 20;
        uint16_t mDistanceUnits = 1000;
        uint16_t mAcquisitionOptions = 0x0005;
        uint8_t mBaudRate = 1;
        uint8_t mFrameFormat = 0;
        uint32_t mTxBaseId = 0;
        uint32_t mRxBaseId = 0;
        uint8_t mMaxEchoes = 96;
        uint16_t mMessageDelay = 3;
        uint16_t mCycleDelay = 4;
        uint32_t mSegmentEnable = 0;
    };

    // The description's Tx and Rx base ids are those of the bus identifiers.
    SimBelunexCanSensor(uint16_t aRxId, uint16_t aBaseTxId);

    Description& GetDescription();
    // A fault knob: the answer to the frame-set request carries this d0.
    void SetFrameSetAnswerByte(std::optional<uint8_t> aByte);

protected:
    void OnRequest(const SimCanBus::Frame& aFrame) override;
    std::vector<uint8_t> EncodeHeader(uint8_t aCount, uint8_t aLedPower, uint32_t aTimestamp) const override;
    std::vector<std::vector<uint8_t>> EncodeEchoes(const std::vector<Echo>& aEchoes) const override;

private:
    Payload Constants(uint8_t aSubId) const;
    Payload Configuration(uint8_t aSubId) const;
    void Write(uint8_t aSubId, const SimCanBus::Frame& aFrame);

    Description mDescription;
    std::optional<uint8_t> mFrameSetAnswerByte;
};

} // namespace KestroSim
