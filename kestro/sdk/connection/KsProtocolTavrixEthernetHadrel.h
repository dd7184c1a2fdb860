#pragma once

#include "connection/KsDatagramSourceFilter.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/KsRtpMessageAssembler.h"

#include <cstdint>
#include <vector>

namespace KestroConnection {

class KsConnectionInfoEthernet;
class KsInterfaceEthernet;

// The request/answer protocol as messages carried in RTP packets over UDP
// (KsRtpMessageAssembler): each message has the answer layout (16-byte
// header, elements from offset 16).
//
// Connect opens the interface's UDP socket bound to the description's port
// (receive time-out 2000 ms) and starts a new stream. ReadAnswer reads the
// datagrams that are waiting, without waiting for more, until one completes
// a message; with no complete message the answer holds no element. Only
// datagrams sent from the description's IP address are used; others are
// dropped and counted.
//
// Failures: the assembler's std::runtime_error for a packet it refuses;
// TxComException "Missed a frame" (error code 1, not fatal) after a read in
// which a frame was lost, even when a message was completed in the same
// read; TxComException for a completed message that is shorter than its
// 16-byte header or than the total size its header declares, or a frame
// beyond MAX_MESSAGE_SIZE (the message is not used).
class KsProtocolTavrixEthernetHadrel : public KsProtocolTavrix
{
public:
    static constexpr uint32_t RECEIVE_TIMEOUT_MS = 2000;
    // Largest UDP datagram.
    static constexpr uint32_t MAX_DATAGRAM_SIZE = 65536;

    // The description must be a KsConnectionInfoEthernet and the lower
    // interface a KsInterfaceEthernet (or null): std::invalid_argument.
    KsProtocolTavrixEthernetHadrel(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    // Disconnects when connected.
    ~KsProtocolTavrixEthernetHadrel() override;

    void Connect() override;
    void Disconnect() override;
    // One datagram from the sensor into the receive buffer (aSize is not
    // used); returns its length.
    uint32_t Read(uint32_t aSize) override;
    void ReadAnswer() override;

    uint64_t GetDroppedDatagramCount() const;
    const KsRtpMessageAssembler& GetAssembler() const;

private:
    // One waiting datagram into aBuffer; 0 when it came from another sender.
    uint32_t ReceiveFromSensor(uint8_t* aBuffer, uint32_t aSize);

    KsInterfaceEthernet* mInterface;
    KsConnectionInfoEthernet* mEthernetInfo;
    KsDatagramSourceFilter mSource;
    KsRtpMessageAssembler mAssembler;
    std::vector<uint8_t> mDatagram;
    uint64_t mDropped = 0;
};

} // namespace KestroConnection
