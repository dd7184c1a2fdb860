// Fuzzes what a Fenwo data server pushes: the input is the byte stream of
// the data connection (messages with V1 element headers, version 3), read
// message after message through GetData of a Fenwo whose echo result holds
// 8 records (echo decoding, coordinates, swap).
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

// The request/answer protocol over a fixed byte stream: exact reads, a
// time-out when the stream is used up.
class BytesProtocol : public KestroConnection::KsProtocolTavrix
{
public:
    BytesProtocol(const uint8_t* aData, size_t aSize)
        : KsProtocolTavrix(nullptr, nullptr)
        , mData(aData)
        , mSize(aSize)
    {
    }
    void Connect() override {}
    bool IsConnected() const override { return true; }
    void ReadAnswer() override { ReadStreamAnswer([this] { mPosition = mSize; }); }
    void ReadRequest() override { ReadStreamRequest([this] { mPosition = mSize; }); }
    uint32_t Read(uint32_t aSize) override
    {
        if (aSize > GetBufferSize()) {
            ResizeInternalBuffers(aSize);
        }
        const size_t count = std::min<size_t>(aSize, mSize - mPosition);
        if (count > 0) {
            std::memcpy(GetReceiveBuffer(), mData + mPosition, count);
        }
        mPosition += count;
        if (count < aSize) {
            throw KestroException::TxTimeoutException("Receive time-out", false);
        }
        return aSize;
    }
    bool AtEnd() const { return mPosition >= mSize; }
    size_t Position() const { return mPosition; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPosition = 0;
};

class FuzzFenwo : public KestroDevice::KsSensorFenwo
{
public:
    FuzzFenwo(const uint8_t* aData, size_t aSize)
        : KsSensorFenwo(nullptr, false)
    {
        auto protocol = std::make_unique<BytesProtocol>(aData, aSize);
        protocol->ForceElementHeaderV1(true);
        protocol->SetProtocolVersion(3);
        mProtocol = protocol.get();
        SetDataConnection(std::move(protocol));
    }
    BytesProtocol* mProtocol;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    FuzzFenwo fenwo(aData, aSize);
    {
        using Ids = KestroCore::KsPropertyIds;
        KestroCore::KsPropertiesContainer& properties = *fenwo.GetProperties();
        auto* segments = properties.GetIntegerProperty(Ids::ID_HORIZONTAL_SEGMENTS);
        segments->ForceValueLocked(0, 4);
        fenwo.UpdateConstants();
        fenwo.GetResultEchoes()->Init(65536, 2097152, 8);
    }
    // Every message read moves through the stream; stop should one not.
    while (!fenwo.mProtocol->AtEnd()) {
        const size_t before = fenwo.mProtocol->Position();
        try {
            fenwo.GetData();
        } catch (const std::exception&) {
            // Refused messages are the expected outcome of most inputs.
        }
        if (fenwo.mProtocol->Position() == before) {
            break;
        }
    }
    return 0;
}
