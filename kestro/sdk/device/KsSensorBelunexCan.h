#pragma once

#include "device/KsCanFrameSetReader.h"
#include "device/KsSensor.h"

#include <cstdint>

namespace KestroConnection {
class KsProtocolCan;
}

namespace KestroDevice {

// The Belunex (device type 13) on a CAN bus, through the command and answer
// protocol KsProtocolCan: constants by command 4, configuration groups read
// by command 5 and written by command 6, detections requested by command 2
// (answered, then a header frame followed by one echo per frame). No states,
// calibration or firmware over CAN.
//
// Built without a CAN protocol (a recording) it keeps its properties and
// results; every exchange then throws TxNotConnectedException.
class KsSensorBelunexCan : public KsSensor
{
public:
    static constexpr uint8_t CMD_FRAME_SET = 2;
    static constexpr uint8_t CMD_READ_CONSTANTS = 4;
    static constexpr uint8_t CMD_READ_CONFIG = 5;
    static constexpr uint8_t CMD_WRITE_CONFIG = 6;
    static constexpr uint32_t MAX_ECHOES = 96;
    static constexpr uint32_t AMPLITUDE_SCALE = 64;

    explicit KsSensorBelunexCan(KestroConnection::KsConnection* aConnection);
    ~KsSensorBelunexCan() override;

    void GetConfig() override;
    void SetConfig() override;
    void GetConstants() override;
    // GetEchoes only.
    bool GetData() override;
    bool GetEchoes() override;
    // Nothing: the sensor has no states over CAN.
    void GetStates() override;
    // std::logic_error "Reset not available in CANbus".
    void Reset(int aResetType, int aResetOptions, int aValue) override;

    void SetStreaming(bool aEnable);

    KestroConnection::KsProtocolCan* GetProtocol() const;
    uint32_t GetLastTimestamp() const;

    // One echo frame: distance, amplitude, flags, channel (16 bits each).
    static uint32_t DecodeEchoFrame(const KestroConnection::KsCanFrame& aFrame, KestroConnection::KsEcho* aRecords,
                                    uint32_t aRoom);
    // The limit mask of the segment enable for aSegments horizontal
    // segments: one bit more than there are segments, (2^(n+1)) - 1,
    // computed without overflow (all 64 bits from n = 63 on).
    static uint64_t SegmentEnableMask(uint64_t aSegments);

private:
    void InitProperties();
    KestroConnection::KsProtocolCan& Protocol() const;
    // Four 16-bit numbers from two answers, each in at least two decimal
    // digits.
    std::string ReadVersion(uint8_t aFirstSubId);

    KestroConnection::KsProtocolCan* mProtocol = nullptr;
    KsCanFrameSetReader mFrameSets;
};

} // namespace KestroDevice
