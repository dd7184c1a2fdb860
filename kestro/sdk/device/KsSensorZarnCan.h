#pragma once

#include "device/KsCanFrameSetReader.h"
#include "device/KsSensor.h"

#include <cstdint>

namespace KestroConnection {
class KsProtocolCan;
}

namespace KestroDevice {

// The Zarn family (device types 7, 9, 14 and 20) and the Cirra (type 8) on a
// CAN bus, through the command and answer protocol KsProtocolCan: identity,
// versions and texts by command 6, configuration items and groups read by
// command 7 and written by command 8 (a configuration row's device id is the
// sub-id of its item), detections as a header frame followed by echo frames
// (one echo per frame when bit 3 of the operation mode is set, else two).
//
// Built without a CAN protocol (a recording) it keeps its properties and
// results; every exchange then throws TxNotConnectedException.
class KsSensorZarnCan : public KsSensor
{
public:
    static constexpr uint8_t CMD_FRAME_SET = 4;
    static constexpr uint8_t CMD_READ_INFO = 6;
    static constexpr uint8_t CMD_READ_CONFIG = 7;
    static constexpr uint8_t CMD_WRITE_CONFIG = 8;
    static constexpr uint32_t MAX_ECHOES = 96;
    static constexpr uint32_t TEMPERATURE_SCALE = 65536;
    // Bit of the operation mode: one echo per frame (and amplitude scale 64).
    static constexpr uint8_t MODE_ONE_ECHO_PER_FRAME = 8;
    // Bits of the operation mode that the frame-set request and the
    // streaming switch carry.
    static constexpr uint8_t MODE_REQUEST_MASK = 9;
    static constexpr uint32_t READ_BACK_PAUSE_MS = 100;

    explicit KsSensorZarnCan(KestroConnection::KsConnection* aConnection);
    ~KsSensorZarnCan() override;

    // "Distance units" changed: its value becomes "Distance scale" (0x1003,
    // marked clean) and the echoes result's distance scale.
    void Callback(KestroCore::KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;
    void GetConfig() override;
    void SetConfig() override;
    void GetConstants() override;
    // GetEchoes, then GetStates unless the protocol streams.
    bool GetData() override;
    bool GetEchoes() override;
    void GetStates() override;
    // std::logic_error "Reset not available in CANbus".
    void Reset(int aResetType, int aResetOptions, int aValue) override;

    // Switches the sensor's detection stream, with the operation mode's
    // request bits.
    void SetStreaming(bool aEnable);

    KestroConnection::KsProtocolCan* GetProtocol() const;
    uint32_t GetLastTimestamp() const;

    // One echo frame into at most aRoom records: one echo (distance,
    // amplitude, flags, channel) or two (distance, 12-bit amplitude, 4-bit
    // channel; flags untouched). Returns the number decoded.
    static uint32_t DecodeEchoFrame(const KestroConnection::KsCanFrame& aFrame, bool aOneEchoPerFrame,
                                    KestroConnection::KsEcho* aRecords, uint32_t aRoom);

private:
    void InitProperties();
    KestroConnection::KsProtocolCan& Protocol() const;
    uint8_t OperationMode() const;
    uint16_t ProtocolDeviceType() const;
    void ReadItem(KestroCore::KsProperty& aProperty);
    void WriteItem(KestroCore::KsProperty& aProperty);

    KestroConnection::KsProtocolCan* mProtocol = nullptr;
    KestroCore::KsProperty* mDistanceUnits = nullptr;
    // The operation mode's layout bit for the set being read.
    bool mOneEchoPerFrame = true;
    KsCanFrameSetReader mFrameSets;
};

} // namespace KestroDevice
