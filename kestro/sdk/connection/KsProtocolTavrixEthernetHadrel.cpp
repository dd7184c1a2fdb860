/*
 * Reads the request/answer protocol's answers as messages carried in RTP packets over the shared
 * UDP datagram layer. Connect opens the socket and restarts the assembler's stream state.
 * ReadAnswer passes each waiting datagram from the sensor to the assembler until one completes a
 * message. It then checks the message's header and copies the message into the receive buffer for
 * element parsing.
 */
#include "connection/KsProtocolTavrixEthernetHadrel.h"

#include "connection/KsInterfaceEthernet.h"
#include "connection/TxComException.h"

#include <cstring>
#include <optional>
#include <string>

namespace KestroConnection {

using KestroException::TxComException;

namespace {

// Little-endian 16-bit load: the bytes 0x34, 0x12 give 0x1234.
uint16_t Load16(const uint8_t* aBytes)
{
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

uint32_t Load32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

} // namespace

KsProtocolTavrixEthernetHadrel::KsProtocolTavrixEthernetHadrel(KsConnectionInfo* aInfo,
                                                               KsConnection* aLowerInterface)
    : KsProtocolTavrixEthernetDatagram(aInfo, aLowerInterface, "RTP")
    , mAssembler(MAX_MESSAGE_SIZE)
    , mDatagram(MAX_DATAGRAM_SIZE)
{
}

KsProtocolTavrixEthernetHadrel::~KsProtocolTavrixEthernetHadrel()
{
    // Disconnect can throw, and an exception leaving a destructor would end the program.
    try {
        Disconnect();
    } catch (...) {
        // Not reported from a destructor.
    }
}

void KsProtocolTavrixEthernetHadrel::Connect()
{
    KsProtocolTavrixEthernetDatagram::Connect();
    // The reset comes after the socket opens, so sequence numbers and timestamps from an earlier
    // stream cannot make the first new packets look old or lost.
    mAssembler.Reset();
}

void KsProtocolTavrixEthernetHadrel::ReadAnswer()
{
    CheckConnection();
    // Cleared first, so a read that fails or completes nothing leaves no codes or elements from
    // the previous answer.
    SetAnswerCode(0);
    SetRequestCode(0);
    ResetParsing();
    mAssembler.StartRead();

    // One receive per datagram while datagrams are waiting; the first
    // receive that finds none ends the read.
    bool complete = false;
    while (!complete) {
        bool noneWaiting = false;
        const std::optional<uint32_t> received =
            ReceiveWaitingFromSensor(mDatagram.data(), static_cast<uint32_t>(mDatagram.size()), noneWaiting);
        if (noneWaiting) {
            break;
        }
        // An empty optional means a foreign datagram was dropped; a zero-length datagram holds no
        // RTP packet, so both are skipped.
        if (!received || *received == 0) {
            continue;
        }
        complete = mAssembler.AddPacket(mDatagram.data(), *received);
    }

    std::string refusal = mAssembler.GetError();
    if (complete) {
        const std::vector<uint8_t>& message = mAssembler.GetMessage();
        const uint64_t size = message.size();
        if (size < ANSWER_HEADER_SIZE) {
            refusal = "RTP message shorter than its header: " + std::to_string(size) + " bytes";
        } else if (Load32(message.data() + 4) > size) {
            refusal = "RTP message shorter than its total size: " + std::to_string(Load32(message.data() + 4)) +
                      " bytes declared, " + std::to_string(size) + " received";
        } else {
            if (size > GetBufferSize()) {
                ResizeInternalBuffers(static_cast<uint32_t>(size));
            }
            std::memcpy(GetReceiveBuffer(), message.data(), message.size());
            // Header fields used here: the answer code at offset 2, the declared total size at 4,
            // and the request code at 8.
            SetRequestCode(Load16(message.data() + 8));
            SetAnswerCode(Load16(message.data() + 2));
            const uint32_t total = Load32(message.data() + 4);
            // Example: a 40-byte message that declares a total of 32 parses 16 bytes of elements
            // from offset 16; its last 8 received bytes lie outside the declared total.
            StartParsing(static_cast<int64_t>(total) - ANSWER_HEADER_SIZE, ANSWER_HEADER_SIZE, size);
        }
    }
    // Checked before the refusal, so a lost frame is the error reported even when the completed
    // message was also refused.
    if (mAssembler.IsMissed()) {
        throw TxComException("Missed a frame", 1, false);
    }
    if (!refusal.empty()) {
        throw TxComException(refusal, 0, false);
    }
}

const KsRtpMessageAssembler& KsProtocolTavrixEthernetHadrel::GetAssembler() const
{
    return mAssembler;
}

} // namespace KestroConnection
