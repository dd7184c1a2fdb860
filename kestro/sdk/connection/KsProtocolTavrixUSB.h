#pragma once

#include "connection/KsProtocolTavrix.h"

#include <cstdint>

namespace KestroConnection {

class KsInterfaceUsb;

// The request/answer protocol over a USB interface: requests leave on one
// bulk endpoint, every answer or pushed message comes in one bulk transfer
// from the same endpoint in the IN direction (endpoint | 0x80).
//
// A second protocol on another endpoint of the same device (the sensor's
// pushed data) is built over the first: it transfers through the first one's
// USB interface and is connected only while that interface is open.
class KsProtocolTavrixUSB : public KsProtocolTavrix
{
public:
    static constexpr uint8_t DEFAULT_ENDPOINT = 1;

    // aUsbInterface: a KsInterfaceUsb (std::invalid_argument otherwise, null
    // allowed); endpoint 1.
    KsProtocolTavrixUSB(KsConnectionInfo* aInfo, KsConnection* aUsbInterface);
    // A protocol on aEndpoint of the device below aExisting (which must be a
    // KsProtocolTavrixUSB); starts with its device type and connected state.
    KsProtocolTavrixUSB(KsConnectionInfo* aInfo, KsProtocolTavrix* aExisting, uint8_t aEndpoint);
    ~KsProtocolTavrixUSB() override;

    // The second-endpoint protocol is connected while the shared USB
    // interface is open; the first follows the base.
    bool IsConnected() const override;
    // Second endpoint: nothing to open, the first protocol owns the device;
    // only the connected state is taken over.
    void Connect() override;
    void Disconnect() override;

    // Reads the 232-byte identification record with the vendor request,
    // keeps its device type and texts, sets the layer's device type and
    // stores the record in the connection description.
    void QueryDeviceInfo() override;
    void ReadAnswer() override;
    void ReadRequest() override;
    void Write(uint32_t aSize) override;
    // One bulk read into the receive buffer, up to its size (aSize unused).
    uint32_t Read(uint32_t aSize) override;

    uint8_t GetEndpoint() const;
    KsInterfaceUsb* GetUsbInterface() const;

private:
    KsInterfaceUsb* mUsbInterface;
    uint8_t mEndpoint;
    // True for a protocol on another endpoint over an existing one.
    bool mShared;
};

} // namespace KestroConnection
