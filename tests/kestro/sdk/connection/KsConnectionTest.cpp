/*
 * Tests the shared layer base of the connection stack. It covers the pair of send and receive
 * buffers and how resizing keeps their contents, and the connected state taken from the layer
 * below. It also covers the device type field and which objects a top layer deletes when it owns
 * the stack. BareLayer adds only empty Connect and Disconnect, so the base behaviour is reached
 * directly. CountedInfo counts its destructions, so deleting the shared description twice would
 * show as a count above one.
 */
#include "connection/KsConnection.h"
#include "connection/KsConnectionInfo.h"
#include "connection/TxComException.h"

#include "BytePipe.h"
#include "PipeProtocol.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace KestroConnection;
using KestroTest::BytePipe;
using KestroTest::PipeProtocol;

namespace {

// Counts its destructions.
class CountedInfo : public KsConnectionInfo
{
public:
    // The counter stays owned by the test, so it can still be read after the object is gone.
    explicit CountedInfo(int* aDestroyed)
        : KsConnectionInfo(CONNECTION_ETHERNET, "counted")
        , mDestroyed(aDestroyed)
    {
    }
    ~CountedInfo() override { ++*mDestroyed; }

private:
    int* mDestroyed;
};

// A bare layer to reach the base's buffer handling.
class BareLayer : public KsConnection
{
public:
    // The base receives no description, only the optional lower layer, which is all the
    // connected-state test needs.
    explicit BareLayer(KsConnection* aLower = nullptr)
        : KsConnection(nullptr, aLower)
    {
    }
    void Connect() override {}
    void Disconnect() override {}
};

void FillPattern(uint8_t* aBytes, uint32_t aSize, uint8_t aStart)
{
    for (uint32_t i = 0; i < aSize; ++i) {
        // Each byte is the start plus 7 per index, truncated to a byte. With start 1, index 40
        // gives 281, stored as 25. Neighbouring bytes therefore differ, and a shift by one
        // position is caught.
        aBytes[i] = static_cast<uint8_t>(aStart + i * 7);
    }
}

} // namespace

TEST(KsConnectionTest, ResizeKeepsTheLeadingBytesOfBothBuffers)
{
    BareLayer layer;
    // A new layer has no buffers: its size is 0 and its pointers are null.
    EXPECT_EQ(layer.GetBufferSize(), 0u);
    EXPECT_EQ(layer.GetSendBuffer(), nullptr);

    layer.ResizeInternalBuffers(19000);
    FillPattern(layer.GetSendBuffer(), 19000, 1);
    FillPattern(layer.GetReceiveBuffer(), 19000, 2);

    // Growing from 19000 to 25000 must keep the first 19000 bytes of each buffer. The new tail
    // must be zero, which is checked at its last byte, 24999.
    layer.ResizeInternalBuffers(25000);
    ASSERT_EQ(layer.GetBufferSize(), 25000u);
    std::vector<uint8_t> expectedSend(19000);
    std::vector<uint8_t> expectedReceive(19000);
    FillPattern(expectedSend.data(), 19000, 1);
    FillPattern(expectedReceive.data(), 19000, 2);
    EXPECT_TRUE(std::equal(expectedSend.begin(), expectedSend.end(), layer.GetSendBuffer()));
    EXPECT_TRUE(std::equal(expectedReceive.begin(), expectedReceive.end(), layer.GetReceiveBuffer()));
    EXPECT_EQ(layer.GetSendBuffer()[24999], 0);

    // Shrinking keeps only the first 100 bytes, compared against the same patterns.
    layer.ResizeInternalBuffers(100);
    ASSERT_EQ(layer.GetBufferSize(), 100u);
    EXPECT_TRUE(std::equal(expectedSend.begin(), expectedSend.begin() + 100, layer.GetSendBuffer()));
    EXPECT_TRUE(std::equal(expectedReceive.begin(), expectedReceive.begin() + 100, layer.GetReceiveBuffer()));
}

TEST(KsConnectionTest, ConnectedStateComesFromTheLowerInterface)
{
    BareLayer alone;
    // Without a lower layer the state is always false.
    EXPECT_FALSE(alone.IsConnected());

    BytePipe pipe;
    BareLayer above(&pipe);
    EXPECT_FALSE(above.IsConnected());
    pipe.Connect();
    // The upper layer keeps no connected state of its own; it follows the pipe on each call.
    EXPECT_TRUE(above.IsConnected());
    pipe.Disconnect();
    EXPECT_FALSE(above.IsConnected());

    EXPECT_EQ(above.GetDeviceType(), 0);
    above.SetDeviceType(0x100);
    EXPECT_EQ(above.GetDeviceType(), 0x100);
}

TEST(KsConnectionTest, OwningTopLayerDeletesLowerInterfaceAndDescriptionOnce)
{
    // Both ownership settings run with fresh objects, and the pipe and the protocol share one
    // description.
    for (const bool owner : {true, false}) {
        int infoDestroyed = 0;
        bool pipeDestroyed = false;
        auto* info = new CountedInfo(&infoDestroyed);
        auto* pipe = new BytePipe(info);
        pipe->SetDestroyedFlag(&pipeDestroyed);
        auto* protocol = new PipeProtocol(info, pipe);
        EXPECT_EQ(protocol->GetConnectionInfo(), info);
        EXPECT_EQ(protocol->GetLowerInterface(), pipe);
        // Ownership starts off and must be turned on explicitly.
        EXPECT_FALSE(protocol->IsOwner());
        protocol->SetOwner(owner);
        delete protocol;

        // With ownership, deleting the protocol deletes the pipe and the shared description
        // exactly once. Without it nothing is deleted, and the test frees both itself.
        EXPECT_EQ(pipeDestroyed, owner);
        EXPECT_EQ(infoDestroyed, owner ? 1 : 0);
        if (!owner) {
            delete pipe;
            delete info;
            EXPECT_EQ(infoDestroyed, 1);
        }
    }
}
