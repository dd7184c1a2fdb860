#pragma once

#include "connection/KsProtocolTavrixEthernetDatagram.h"
#include "connection/KsRtpMessageAssembler.h"

#include <cstdint>
#include <vector>

namespace KestroConnection {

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
class KsProtocolTavrixEthernetHadrel : public KsProtocolTavrixEthernetDatagram
{
public:
    // Largest UDP datagram.
    static constexpr uint32_t MAX_DATAGRAM_SIZE = 65536;

    // The description must be a KsConnectionInfoEthernet and the lower
    // interface a KsInterfaceEthernet (or null): std::invalid_argument.
    KsProtocolTavrixEthernetHadrel(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    // Disconnects when connected.
    ~KsProtocolTavrixEthernetHadrel() override;

    // Opens the UDP socket, then starts a new stream.
    void Connect() override;
    void ReadAnswer() override;

    const KsRtpMessageAssembler& GetAssembler() const;

private:
    KsRtpMessageAssembler mAssembler;
    std::vector<uint8_t> mDatagram;
};

} // namespace KestroConnection
