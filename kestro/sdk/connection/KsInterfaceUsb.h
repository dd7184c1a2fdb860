#pragma once

#include "connection/KsConnection.h"

#include <cstdint>

namespace KestroConnection {

class KsConnectionInfoUsb;

// A USB device seen as an interface layer: bulk reads and writes on its
// endpoints and the vendor control transfer that identifies it. The
// description must be a KsConnectionInfoUsb.
class KsInterfaceUsb : public KsConnection
{
public:
    // aInfo: a KsConnectionInfoUsb (std::invalid_argument otherwise).
    KsInterfaceUsb(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    ~KsInterfaceUsb() override;

    // Bulk read from endpoint aEndpoint | 0x80 into aBuffer (aSize bytes at
    // most); returns the number of bytes received.
    virtual uint32_t Read(uint8_t aEndpoint, uint8_t* aBuffer, uint32_t aSize) = 0;
    // Bulk write of aLength bytes to endpoint aEndpoint.
    virtual void Write(uint8_t aEndpoint, const uint8_t* aData, uint32_t aLength) = 0;
    // Vendor control transfer (value 0, index 0) whose first aLength bytes
    // are copied to aDestination.
    virtual void ControlTransfer(uint8_t aRequestType, uint8_t aRequest, uint8_t* aDestination, uint32_t aLength,
                                 uint32_t aTimeoutMs) = 0;

    KsConnectionInfoUsb& GetUsbInfo() const;
};

} // namespace KestroConnection
