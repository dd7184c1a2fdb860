// Fuzzes how the request/answer protocol over TCP settles the sensor's
// protocol version and device type from its first answers: Connect on a
// stream that replays the input (no discovery reply: the interface list is
// empty), then one read request parsed into properties with what was
// settled.
//
// Input layout: byte 0: bit 0 a device type of 0x100 in the description
// (else 0), bit 1 V1 element headers forced; the rest is what the sensor
// sends on the stream.
#include "FuzzElementCheck.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsInterfaceEthernet.h"
#include "connection/KsNetworkInterfaceList.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/TxComException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

namespace {

using namespace KestroConnection;

// A TCP stream that delivers the input and then reports the peer closed.
class StreamInterface : public KsInterfaceEthernet
{
public:
    StreamInterface(KsConnectionInfoEthernet* aInfo, const uint8_t* aData, size_t aSize)
        : KsInterfaceEthernet(aInfo, nullptr)
        , mData(aData)
        , mSize(aSize)
    {
    }

    void Connect() override { mConnected = true; }
    void Disconnect() override { mConnected = false; }
    bool IsConnected() const override { return mConnected; }
    int Send(const char*, uint32_t aLength) override { return static_cast<int>(aLength); }
    uint32_t Receive(char* aBuffer, uint32_t aLength) override
    {
        if (aLength > mSize - mPosition) {
            mPosition = mSize;
            throw KestroException::TxComException("Error in Receive ( connection close ).", 0, true);
        }
        std::memcpy(aBuffer, mData + mPosition, aLength);
        mPosition += aLength;
        return aLength;
    }
    void FlushReceive() override { mPosition = mSize; }
    uint32_t GetLocalAddress() override { return 0x7F000001u; }
    int SendToUDP(const std::string&, uint16_t, const char*, uint32_t aLength) override
    {
        return static_cast<int>(aLength);
    }
    uint32_t ReceiveFromUDP(std::string&, uint16_t&, char*, uint32_t) override
    {
        throw KestroException::TxComException("No UDP here.", 0, false);
    }
    void OpenUDPSocket(uint16_t, uint32_t, bool) override {}
    void CloseUDPSocket() override {}
    uint16_t GetLocalUDPPort() override { return 0; }
    int IsUDPDataAvailable(uint32_t) override { return 0; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPosition = 0;
    bool mConnected = false;
};

void FillContainer(KestroCore::KsPropertiesContainer& aContainer)
{
    using KestroCore::KsProperty;
    const uint32_t cat = KsProperty::CAT_CONFIGURATION;
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 1, 0x10, 1, "", false));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 2, 0x11, 2, "", true));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 3, 0x12, 4, "", false));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 4, 0xE0, 2, "", false));
    aContainer.AddProperty(new KestroCore::KsTextProperty(cat, 0, 5, 0x16, 32, 1, ""));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1) {
        return 0;
    }
    // No discovery: the version comes from the answers alone, at once.
    static const bool noInterfaces = [] {
        KsNetworkInterfaceList::SetSource([] { return std::vector<KsNetworkInterfaceList::Entry>{}; });
        return true;
    }();
    (void)noInterfaces;

    const uint8_t selector = aData[0];
    KsConnectionInfoEthernet info("127.0.0.1", 5000, "fuzz");
    info.SetDeviceType((selector & 1) != 0 ? 0x100 : 0);
    StreamInterface stream(&info, aData + 1, aSize - 1);
    KsProtocolTavrixEthernet protocol(&info, &stream);
    protocol.ForceElementHeaderV1((selector & 2) != 0);
    KestroCore::KsPropertiesContainer container;
    FillContainer(container);

    try {
        protocol.Connect();
    } catch (const std::exception&) {
        if (protocol.IsConnected()) {
            // A failed settling closes the stream again.
            __builtin_trap();
        }
        return 0;
    }
    if (!protocol.IsVersionSettled()) {
        __builtin_trap();
    }
    try {
        protocol.StartRequest(KsProtocolTavrixEthernet::REQUEST_READ);
        protocol.SendRequest();
        protocol.ReadAnswer();
        while (protocol.ReadElementToProperties(&container)) {
            KestroFuzz::CheckElementInBuffer(protocol);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
