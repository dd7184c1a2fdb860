#pragma once

#include "connection/KsProtocolTavrix.h"

#include <cstdint>

namespace KestroConnection {

class KsInterfaceEthernet;

// The request/answer protocol over the TCP stream of an Ethernet interface.
//
// Connect opens the stream and, on the first connection of the layer,
// settles the protocol version: a short discovery (GetDeviceList with
// subnet broadcasts) looks for this sensor's reply; a version-2 reply
// gives the device type and the protocol version word; without one (or
// with version 0) the sensor is asked with an empty request 0x0002 and
// the answer header's version is taken. Then, unless V1 element headers
// are forced, a device type of 0 or 0x100 is asked for with a read of
// element 0xE0. A discovery that cannot run (no usable interface) counts as
// "no reply". When anything after opening the stream fails, the stream is
// closed again and the error propagates.
//
// Answers are read exactly from the stream; an answer whose echoed request
// code differs from the request empties the stream (FlushReceive) before
// the TxComException, so the next exchange starts clean.
class KsProtocolTavrixEthernet : public KsProtocolTavrix
{
public:
    static constexpr uint32_t VERSION_DISCOVERY_MS = 500;
    static constexpr uint16_t REQUEST_READ = 0x0002;
    static constexpr uint16_t REQUEST_WRITE = 0x0003;
    static constexpr uint16_t ELEMENT_READ_LIST = 0x0070;
    static constexpr uint16_t ELEMENT_DEVICE_TYPE = 0x00E0;
    static constexpr uint16_t ELEMENT_OPTION_BYTE = 0x1002;

    // Takes the device type from the description when it is an Ethernet
    // one. A lower interface that is not a KsInterfaceEthernet:
    // std::invalid_argument.
    KsProtocolTavrixEthernet(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    ~KsProtocolTavrixEthernet() override;

    void Connect() override;
    // Grows the buffers to aSize when needed, then receives exactly aSize
    // bytes.
    uint32_t Read(uint32_t aSize) override;
    void Write(uint32_t aSize) override;
    void ReadAnswer() override;
    // The pushed message's header, then its elements, read from the stream.
    void ReadRequest() override;

    // Request 0x0003 with the one-byte element 0x1002, then ReadAnswer.
    virtual void SendOptionByte(uint8_t aValue);

    // Request 0x0002 listing element 0xE0; an answer with code 0 whose first
    // element holds one 2-byte value sets the device type.
    void QueryDeviceType();

    bool IsVersionSettled() const;
    KsInterfaceEthernet* GetEthernetInterface() const;

private:
    void SettleProtocolVersion();

    bool mVersionSettled = false;
    KsInterfaceEthernet* mInterface;
};

} // namespace KestroConnection
