// Fuzzes what a Fenwo data server pushes: the input is the byte stream of
// the data connection (messages with V1 element headers, version 3), read
// message after message through GetData of a Fenwo whose echo result holds
// 8 records (echo decoding, coordinates, swap).
#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/TxTimeoutException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorFenwo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// The data server's side of the connection: the fuzz input, handed out in
// order.
class BytesInterface : public KestroConnection::KsConnection
{
public:
    BytesInterface(const uint8_t* aData, size_t aSize)
        : KsConnection(nullptr, nullptr)
        , mData(aData)
        , mSize(aSize)
    {
    }
    void Connect() override {}
    void Disconnect() override {}
    bool IsConnected() const override { return true; }

    // Up to aMax of the remaining bytes.
    size_t Take(uint8_t* aDestination, size_t aMax)
    {
        const size_t count = std::min(aMax, mSize - mPosition);
        if (count > 0) {
            std::memcpy(aDestination, mData + mPosition, count);
        }
        mPosition += count;
        return count;
    }
    void Drop() { mPosition = mSize; }
    size_t Remaining() const { return mSize - mPosition; }
    bool AtEnd() const { return mPosition >= mSize; }
    size_t Position() const { return mPosition; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPosition = 0;
};

// The request/answer protocol over that stream, connected from the start:
// exact reads, a time-out when the stream is used up.
class BytesProtocol : public KestroConnection::KsProtocolTavrix
{
public:
    explicit BytesProtocol(BytesInterface* aInterface)
        : KsProtocolTavrix(nullptr, aInterface)
        , mInterface(aInterface)
    {
        SetConnected(true);
    }
    void Connect() override {}
    void ReadAnswer() override { ReadStreamAnswer([this] { mInterface->Drop(); }); }
    void ReadRequest() override { ReadStreamRequest([this] { mInterface->Drop(); }); }
    uint32_t Read(uint32_t aSize) override
    {
        // A message longer than the rest of the stream never completes: the
        // buffers only grow to what is there (a message may claim 32 MiB).
        const auto available = static_cast<uint32_t>(std::min<size_t>(aSize, mInterface->Remaining()));
        if (available > GetBufferSize()) {
            ResizeInternalBuffers(available);
        }
        if (mInterface->Take(GetReceiveBuffer(), available) < aSize) {
            throw KestroException::TxTimeoutException("Receive time-out", false);
        }
        return aSize;
    }

private:
    BytesInterface* mInterface;
};

class FuzzFenwo : public KestroDevice::KsSensorFenwo
{
public:
    explicit FuzzFenwo(BytesInterface* aInterface)
        : KsSensorFenwo(nullptr, false)
    {
        auto protocol = std::make_unique<BytesProtocol>(aInterface);
        protocol->ForceElementHeaderV1(true);
        protocol->SetProtocolVersion(3);
        SetDataConnection(std::move(protocol));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    // Declared first: the sensor's data connection reads from it until the
    // sensor is gone.
    BytesInterface stream(aData, aSize);
    FuzzFenwo fenwo(&stream);
    {
        using Ids = KestroCore::KsPropertyIds;
        KestroCore::KsPropertiesContainer& properties = *fenwo.GetProperties();
        auto* segments = properties.GetIntegerProperty(Ids::ID_HORIZONTAL_SEGMENTS);
        segments->ForceValueLocked(0, 4);
        fenwo.UpdateConstants();
        fenwo.GetResultEchoes()->Init(65536, 2097152, 8);
    }
    while (!stream.AtEnd()) {
        const size_t before = stream.Position();
        try {
            fenwo.GetData();
        } catch (const std::exception&) {
            // Refused messages are the expected outcome of most inputs.
        }
        // Every GetData starts by reading a message header; one that consumed
        // nothing would spin for ever on a live connection.
        if (stream.Position() == before) {
            __builtin_trap();
        }
    }
    return 0;
}
