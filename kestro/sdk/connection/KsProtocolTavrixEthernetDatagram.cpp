/*
 * Runs the protocol over UDP, with one datagram per message, and keeps only datagrams whose sender
 * mSource accepts. The Ethernet description is required. It supplies the device type, the sensor
 * address given to mSource, and the port the socket opens on. Both receive helpers reject
 * strangers' datagrams and count each one in mDropped. They rethrow an interface error only when
 * it comes from the sensor or has no known sender. Read repeats the blocking helper until the
 * sensor answers or the deadline passes. Connect neither settles a version nor queries the device.
 */
#include "connection/KsProtocolTavrixEthernetDatagram.h"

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

// Runs in the member initialiser list, so a description of the wrong kind aborts construction
// before the device type is read.
KsConnectionInfoEthernet* EthernetInfoOf(KsConnectionInfo* aInfo, const char* aCarrier)
{
    auto* info = dynamic_cast<KsConnectionInfoEthernet*>(aInfo);
    if (info == nullptr) {
        throw std::invalid_argument(std::string("The protocol over ") + aCarrier +
                                    " needs an Ethernet connection description.");
    }
    return info;
}

} // namespace

KsProtocolTavrixEthernetDatagram::KsProtocolTavrixEthernetDatagram(KsConnectionInfo* aInfo,
                                                                   KsConnection* aLowerInterface,
                                                                   const char* aCarrier)
    : KsProtocolTavrix(aInfo, aLowerInterface)
    , mInterface(KsInterfaceEthernet::FromLowerInterface(aLowerInterface, aCarrier))
    , mEthernetInfo(EthernetInfoOf(aInfo, aCarrier))
{
    SetDeviceType(mEthernetInfo->GetDeviceType());
}

KsProtocolTavrixEthernetDatagram::~KsProtocolTavrixEthernetDatagram() = default;

void KsProtocolTavrixEthernetDatagram::Connect()
{
    if (mInterface == nullptr) {
        throw TxComException("No communication interface assign for this protocol.", 0, false);
    }
    // mSource learns the sensor address before the socket opens, so every datagram received
    // afterwards is filtered against it.
    mSource.SetSensor(mEthernetInfo->GetIpAddress());
    mInterface->OpenUDPSocket(static_cast<uint16_t>(mEthernetInfo->GetPort()), RECEIVE_TIMEOUT_MS, true);
    SetConnected(true);
}

void KsProtocolTavrixEthernetDatagram::Disconnect()
{
    // The connected check makes a second Disconnect a no-op instead of closing the socket twice.
    if (IsConnected() && mInterface != nullptr) {
        SetConnected(false);
        mInterface->CloseUDPSocket();
    }
}

// Returns the byte count of a datagram accepted by mSource, or nothing when a stranger's datagram
// was dropped.
std::optional<uint32_t> KsProtocolTavrixEthernetDatagram::ReceiveFromSensor(uint8_t* aBuffer, uint32_t aSize)
{
    std::string from;
    uint16_t fromPort = 0;
    try {
        const uint32_t received = mInterface->ReceiveFromUDP(from, fromPort, reinterpret_cast<char*>(aBuffer), aSize);
        if (mSource.Accepts(from, fromPort)) {
            return received;
        }
    } catch (const TxComException&) {
        // An empty datagram of a stranger is dropped like any other.
        if (from.empty() || mSource.Accepts(from, fromPort)) {
            throw;
        }
    }
    // Reached only for a stranger's datagram, whether it arrived normally or made the receive
    // throw.
    ++mDropped;
    return std::nullopt;
}

// Non-blocking variant: nothing with aNoneWaiting true means no datagram was queued, and nothing
// with it false means a stranger's datagram was dropped. Here the sender is a numeric address.
std::optional<uint32_t> KsProtocolTavrixEthernetDatagram::ReceiveWaitingFromSensor(uint8_t* aBuffer, uint32_t aSize,
                                                                                   bool& aNoneWaiting)
{
    aNoneWaiting = false;
    uint32_t from = 0;
    uint16_t fromPort = 0;
    try {
        const std::optional<uint32_t> received =
            mInterface->ReceiveWaitingFromUDP(from, fromPort, reinterpret_cast<char*>(aBuffer), aSize);
        if (!received) {
            aNoneWaiting = true;
            return std::nullopt;
        }
        if (mSource.Accepts(from, fromPort)) {
            return received;
        }
    } catch (const TxComException&) {
        // An empty datagram of a stranger is dropped like any other; a
        // failure without a datagram has no sender.
        const bool hasSender = from != 0 || fromPort != 0;
        if (!hasSender || mSource.Accepts(from, fromPort)) {
            throw;
        }
    }
    ++mDropped;
    return std::nullopt;
}

uint32_t KsProtocolTavrixEthernetDatagram::Read(uint32_t /*aSize*/)
{
    // The deadline is fixed once per Read, so a steady flow of strangers' datagrams cannot extend
    // the wait. It is checked only between receives, which may themselves wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RECEIVE_TIMEOUT_MS);
    for (;;) {
        // aSize is ignored: a whole datagram is one message, so the full buffer is offered. Errors
        // from the sensor leave Read at once.
        if (const std::optional<uint32_t> received = ReceiveFromSensor(GetReceiveBuffer(), GetBufferSize())) {
            return *received;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Raised with KsSocketError::TIMED_OUT and marked not fatal.
            throw TxComException("Error to receive UDP data on address: " + mEthernetInfo->GetIpAddress() +
                                     " on port: " + std::to_string(mEthernetInfo->GetPort()) + " (" +
                                     KsSocketError::Text(ETIMEDOUT) + ")",
                                 KsSocketError::TIMED_OUT, false);
        }
    }
}

// Rejected datagrams over the object's life; Disconnect and Connect leave the count as it is.
uint64_t KsProtocolTavrixEthernetDatagram::GetDroppedDatagramCount() const
{
    return mDropped;
}

KsInterfaceEthernet* KsProtocolTavrixEthernetDatagram::GetEthernetInterface() const
{
    return mInterface;
}

} // namespace KestroConnection
