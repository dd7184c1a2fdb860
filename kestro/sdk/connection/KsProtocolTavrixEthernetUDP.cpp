#include "connection/KsProtocolTavrixEthernetUDP.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsInterfaceEthernet.h"
#include "connection/KsSocketError.h"
#include "connection/TxComException.h"

#include <cerrno>
#include <chrono>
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
        throw std::invalid_argument("The protocol over UDP needs an Ethernet interface.");
    }
    return ethernet;
}

KsConnectionInfoEthernet* EthernetInfoOf(KsConnectionInfo* aInfo)
{
    auto* info = dynamic_cast<KsConnectionInfoEthernet*>(aInfo);
    if (info == nullptr) {
        throw std::invalid_argument("The protocol over UDP needs an Ethernet connection description.");
    }
    return info;
}

} // namespace

KsProtocolTavrixEthernetUDP::KsProtocolTavrixEthernetUDP(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : KsProtocolTavrix(aInfo, aLowerInterface)
    , mInterface(EthernetInterfaceOf(aLowerInterface))
    , mEthernetInfo(EthernetInfoOf(aInfo))
{
    SetDeviceType(mEthernetInfo->GetDeviceType());
}

KsProtocolTavrixEthernetUDP::~KsProtocolTavrixEthernetUDP() = default;

void KsProtocolTavrixEthernetUDP::Connect()
{
    if (mInterface == nullptr) {
        throw TxComException("No communication interface assign for this protocol.", 0, false);
    }
    mSource.SetSensor(mEthernetInfo->GetIpAddress());
    mInterface->OpenUDPSocket(static_cast<uint16_t>(mEthernetInfo->GetPort()), RECEIVE_TIMEOUT_MS, true);
    SetConnected(true);
}

void KsProtocolTavrixEthernetUDP::Disconnect()
{
    if (IsConnected() && mInterface != nullptr) {
        SetConnected(false);
        mInterface->CloseUDPSocket();
    }
}

uint32_t KsProtocolTavrixEthernetUDP::Read(uint32_t /*aSize*/)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RECEIVE_TIMEOUT_MS);
    for (;;) {
        std::string from;
        uint16_t fromPort = 0;
        try {
            const uint32_t received = mInterface->ReceiveFromUDP(from, fromPort, reinterpret_cast<char*>(GetReceiveBuffer()),
                                                                 GetBufferSize());
            if (mSource.Accepts(from, fromPort)) {
                return received;
            }
        } catch (const TxComException&) {
            // An empty datagram of a stranger is dropped like any other.
            if (from.empty() || mSource.Accepts(from, fromPort)) {
                throw;
            }
        }
        ++mDropped;
        if (std::chrono::steady_clock::now() >= deadline) {
            throw TxComException("Error to receive UDP data on address: " + mEthernetInfo->GetIpAddress() +
                                     " on port: " + std::to_string(mEthernetInfo->GetPort()) + " (" +
                                     KsSocketError::Text(ETIMEDOUT) + ")",
                                 KsSocketError::TIMED_OUT, false);
        }
    }
}

void KsProtocolTavrixEthernetUDP::Write(uint32_t /*aSize*/)
{
}

void KsProtocolTavrixEthernetUDP::ReadAnswer()
{
    ReadPacketAnswer(false);
}

uint64_t KsProtocolTavrixEthernetUDP::GetDroppedDatagramCount() const
{
    return mDropped;
}

KsInterfaceEthernet* KsProtocolTavrixEthernetUDP::GetEthernetInterface() const
{
    return mInterface;
}

} // namespace KestroConnection
