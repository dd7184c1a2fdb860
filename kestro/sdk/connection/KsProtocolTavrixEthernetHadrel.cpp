#include "connection/KsProtocolTavrixEthernetHadrel.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsInterfaceEthernet.h"
#include "connection/KsSocketError.h"
#include "connection/TxComException.h"

#include <cerrno>
#include <chrono>

#include <cstring>
#include <stdexcept>
#include <string>

namespace KestroConnection {

using KestroException::TxComException;

namespace {

KsInterfaceEthernet* EthernetInterfaceOf(KsConnection* aLowerInterface)
{
    if (aLowerInterface == nullptr) {
        return nullptr;
    }
    auto* ethernet = dynamic_cast<KsInterfaceEthernet*>(aLowerInterface);
    if (ethernet == nullptr) {
        throw std::invalid_argument("The protocol over RTP needs an Ethernet interface.");
    }
    return ethernet;
}

KsConnectionInfoEthernet* EthernetInfoOf(KsConnectionInfo* aInfo)
{
    auto* info = dynamic_cast<KsConnectionInfoEthernet*>(aInfo);
    if (info == nullptr) {
        throw std::invalid_argument("The protocol over RTP needs an Ethernet connection description.");
    }
    return info;
}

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
    : KsProtocolTavrix(aInfo, aLowerInterface)
    , mInterface(EthernetInterfaceOf(aLowerInterface))
    , mEthernetInfo(EthernetInfoOf(aInfo))
    , mAssembler(MAX_MESSAGE_SIZE)
    , mDatagram(MAX_DATAGRAM_SIZE)
{
    SetDeviceType(mEthernetInfo->GetDeviceType());
}

KsProtocolTavrixEthernetHadrel::~KsProtocolTavrixEthernetHadrel()
{
    try {
        Disconnect();
    } catch (...) {
        // Not reported from a destructor.
    }
}

void KsProtocolTavrixEthernetHadrel::Connect()
{
    if (mInterface == nullptr) {
        throw TxComException("No communication interface assign for this protocol.", 0, false);
    }
    mSource.SetSensor(mEthernetInfo->GetIpAddress());
    mInterface->OpenUDPSocket(static_cast<uint16_t>(mEthernetInfo->GetPort()), RECEIVE_TIMEOUT_MS, true);
    mAssembler.Reset();
    SetConnected(true);
}

void KsProtocolTavrixEthernetHadrel::Disconnect()
{
    if (IsConnected() && mInterface != nullptr) {
        SetConnected(false);
        mInterface->CloseUDPSocket();
    }
}

uint32_t KsProtocolTavrixEthernetHadrel::ReceiveFromSensor(uint8_t* aBuffer, uint32_t aSize)
{
    std::string from;
    uint16_t fromPort = 0;
    try {
        const uint32_t received =
            mInterface->ReceiveFromUDP(from, fromPort, reinterpret_cast<char*>(aBuffer), aSize);
        if (mSource.Accepts(from, fromPort)) {
            return received;
        }
    } catch (const TxComException&) {
        if (from.empty() || mSource.Accepts(from, fromPort)) {
            throw;
        }
    }
    ++mDropped;
    return 0;
}

uint32_t KsProtocolTavrixEthernetHadrel::Read(uint32_t /*aSize*/)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RECEIVE_TIMEOUT_MS);
    for (;;) {
        const uint32_t received = ReceiveFromSensor(GetReceiveBuffer(), GetBufferSize());
        if (received > 0) {
            return received;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw TxComException("Error to receive UDP data on address: " + mEthernetInfo->GetIpAddress() +
                                     " on port: " + std::to_string(mEthernetInfo->GetPort()) + " (" +
                                     KsSocketError::Text(ETIMEDOUT) + ")",
                                 KsSocketError::TIMED_OUT, false);
        }
    }
}

void KsProtocolTavrixEthernetHadrel::ReadAnswer()
{
    CheckConnection();
    SetAnswerCode(0);
    SetRequestCode(0);
    ResetParsing();
    mAssembler.StartRead();

    bool complete = false;
    while (!complete) {
        if (mInterface->IsUDPDataAvailable(0) == 0) {
            break;
        }
        const uint32_t received = ReceiveFromSensor(mDatagram.data(), static_cast<uint32_t>(mDatagram.size()));
        if (received == 0) {
            continue;
        }
        complete = mAssembler.AddPacket(mDatagram.data(), received);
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
            SetRequestCode(Load16(message.data() + 8));
            SetAnswerCode(Load16(message.data() + 2));
            const uint32_t total = Load32(message.data() + 4);
            StartParsing(static_cast<int64_t>(total) - ANSWER_HEADER_SIZE, ANSWER_HEADER_SIZE, size);
        }
    }
    if (mAssembler.IsMissed()) {
        throw TxComException("Missed a frame", 1, false);
    }
    if (!refusal.empty()) {
        throw TxComException(refusal, 0, false);
    }
}

uint64_t KsProtocolTavrixEthernetHadrel::GetDroppedDatagramCount() const
{
    return mDropped;
}

const KsRtpMessageAssembler& KsProtocolTavrixEthernetHadrel::GetAssembler() const
{
    return mAssembler;
}

} // namespace KestroConnection
