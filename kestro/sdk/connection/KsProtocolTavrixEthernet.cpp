/*
 * Runs the request/answer protocol over the TCP stream of an Ethernet interface. Connect opens the
 * stream and marks the layer connected. On the first connection only, it settles the protocol
 * version from a matching discovery reply or from the header of an empty read answer, then may ask
 * the sensor for its device type. Read, Write and the stream readers pass bytes through the
 * interface, and FlushReceive empties the stream when an answer is refused. mVersionSettled
 * survives Disconnect, so later reconnects skip discovery.
 */
#include "connection/KsProtocolTavrixEthernet.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsInterfaceEthernet.h"
#include "connection/TxComException.h"

#include <memory>
#include <vector>

namespace KestroConnection {

using KestroException::TxComException;

KsProtocolTavrixEthernet::KsProtocolTavrixEthernet(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : KsProtocolTavrix(aInfo, aLowerInterface)
    , mInterface(KsInterfaceEthernet::FromLowerInterface(aLowerInterface, "TCP"))
{
    // A description of another kind leaves the device type as it was.
    if (const auto* info = dynamic_cast<const KsConnectionInfoEthernet*>(aInfo)) {
        SetDeviceType(info->GetDeviceType());
    }
}

KsProtocolTavrixEthernet::~KsProtocolTavrixEthernet() = default;

void KsProtocolTavrixEthernet::Connect()
{
    if (mInterface == nullptr) {
        throw TxComException("No communication interface assign for this protocol.", 0, false);
    }
    mInterface->Connect();
    SetConnected(true);
    // The stream is already open and the layer is marked connected, so a failure in the queries
    // below must disconnect before rethrowing; otherwise the layer would stay connected with an
    // unsettled version.
    try {
        if (!mVersionSettled) {
            SettleProtocolVersion();
        }
        // Skipped when V1 headers are forced, or when the description or discovery already gave a
        // type other than 0 or 0x100.
        if (!IsElementHeaderV1Forced() && (GetDeviceType() == 0 || GetDeviceType() == 0x100)) {
            QueryDeviceType();
        }
    } catch (...) {
        Disconnect();
        throw;
    }
}

void KsProtocolTavrixEthernet::SettleProtocolVersion()
{
    uint16_t version = 0;
    bool found = false;
    // The vector owns each discovery reply, so they are all freed whether a match is found, none
    // is, or the fallback request throws.
    std::vector<std::unique_ptr<KsConnectionInfo>> replies;
    try {
        for (KsConnectionInfo* reply : KsEthernet::GetDeviceList(VERSION_DISCOVERY_MS, false)) {
            replies.emplace_back(reply);
        }
    } catch (const TxComException&) {
        // No interface to discover on: the sensor is asked directly below.
    }
    const KsConnectionInfo* info = GetConnectionInfo();
    for (const auto& reply : replies) {
        const auto* ethernet = dynamic_cast<const KsConnectionInfoEthernet*>(reply.get());
        // The first reply whose address equals the description's wins. The reply word is cast to
        // eight bits below, so only its low byte becomes the version.
        if (ethernet != nullptr && info != nullptr && ethernet->GetAddress() == info->GetAddress()) {
            SetDeviceType(ethernet->GetDeviceType());
            version = ethernet->GetReplyWord();
            found = true;
            break;
        }
    }
    // A matching reply with version word 0 counts as no reply. Example: the answer header starts
    // 03 00, so version 3 is stored and V2 element headers are selected.
    if (!found || version == 0) {
        StartRequest(REQUEST_READ);
        SendRequest();
        ReadAnswer();
        // The answer has no element, so the buffer still starts with the
        // answer header: its version field's low byte.
        version = GetReceiveBuffer()[0];
    }
    SetProtocolVersion(static_cast<uint8_t>(version));
    mVersionSettled = true;
}

void KsProtocolTavrixEthernet::QueryDeviceType()
{
    StartRequest(REQUEST_READ);
    const uint16_t id = ELEMENT_DEVICE_TYPE;
    AddElement(ELEMENT_READ_LIST, 1, sizeof(id), &id, sizeof(id));
    SendRequest();
    ReadAnswer();
    // Any other outcome leaves the device type unchanged without an error. Example: element bytes
    // 0x10 0x01 give type 0x0110.
    if (GetAnswerCode() == 0 && ReadElement() && GetElementCount() == 1 && GetElementSize() == 2) {
        const uint8_t* data = GetElementData();
        SetDeviceType(static_cast<uint16_t>(data[0] | (data[1] << 8)));
    }
}

uint32_t KsProtocolTavrixEthernet::Read(uint32_t aSize)
{
    // Growing first lets a stream message up to MAX_MESSAGE_SIZE land in one buffer.
    if (aSize > GetBufferSize()) {
        ResizeInternalBuffers(aSize);
    }
    // A pushed message made only of its header asks for 0 element bytes, and the interface is not
    // called.
    if (aSize == 0) {
        return 0;
    }
    return mInterface->Receive(reinterpret_cast<char*>(GetReceiveBuffer()), aSize);
}

void KsProtocolTavrixEthernet::Write(uint32_t aSize)
{
    mInterface->Send(reinterpret_cast<const char*>(GetSendBuffer()), aSize);
}

void KsProtocolTavrixEthernet::ReadAnswer()
{
    ReadStreamAnswer([this] { mInterface->FlushReceive(); });
}

void KsProtocolTavrixEthernet::ReadRequest()
{
    ReadStreamRequest([this] { mInterface->FlushReceive(); });
}

void KsProtocolTavrixEthernet::SendOptionByte(uint8_t aValue)
{
    StartRequest(REQUEST_WRITE);
    AddElement(ELEMENT_OPTION_BYTE, 1, 1, &aValue, 1);
    SendRequest();
    ReadAnswer();
}

bool KsProtocolTavrixEthernet::IsVersionSettled() const
{
    return mVersionSettled;
}

KsInterfaceEthernet* KsProtocolTavrixEthernet::GetEthernetInterface() const
{
    return mInterface;
}

} // namespace KestroConnection
