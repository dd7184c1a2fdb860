/*
 * Checks how KsDevice handles its connection. Connect and Disconnect reach the pipe and emit
 * CONNECTED or DISCONNECTED only when the state really changes. Both throw when there is no
 * connection. The device deletes the protocol stack it was given, but not a properties container
 * passed in from outside.
 */
#include "device/KsDevice.h"

#include "connection/KsConnectionInfo.h"
#include "core/KsPropertiesContainer.h"

#include "BytePipe.h"
#include "PipeProtocol.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using KestroCore::KsObject;
using KestroCore::KsPropertiesContainer;
using KestroDevice::KsDevice;
using KestroTest::BytePipe;
using KestroTest::PipeProtocol;

namespace {

class SignalLog : public KsObject
{
public:
    // Records each signal in the order it arrives; every signal the device emits here must carry
    // null extra data.
    void Callback(KsObject*, SIGNALS aSignal, void* aExtraData) override
    {
        mSignals.push_back(aSignal);
        EXPECT_EQ(aExtraData, nullptr);
    }
    std::vector<SIGNALS> mSignals;
};

class CountedInfo : public KestroConnection::KsConnectionInfo
{
public:
    explicit CountedInfo(int* aDestroyed)
        : KsConnectionInfo(KestroConnection::CONNECTION_USB, "counted")
        , mDestroyed(aDestroyed)
    {
    }
    // Counts destructions through the caller's int, so a test can see that the info was deleted
    // exactly once.
    ~CountedInfo() override { ++*mDestroyed; }

private:
    int* mDestroyed;
};

} // namespace

TEST(KsDeviceTest, ConnectAndDisconnectSignalOnlyRealTransitions)
{
    auto* pipe = new BytePipe();
    auto* protocol = new PipeProtocol(nullptr, pipe);
    KsDevice device(protocol, nullptr);
    EXPECT_TRUE(protocol->IsOwner());
    EXPECT_EQ(device.GetConnection(), protocol);
    SignalLog log;
    device.ConnectSignal(&log, KsObject::CONNECTED);
    device.ConnectSignal(&log, KsObject::DISCONNECTED);

    // Disconnect before any Connect is not a transition, so no signal is emitted.
    device.Disconnect();
    EXPECT_TRUE(log.mSignals.empty());
    device.Connect();
    device.Connect();
    // The second Connect on a connected device does not reach the pipe, and emits no second
    // CONNECTED.
    EXPECT_EQ(pipe->GetConnectCalls(), 1);
    device.Disconnect();
    device.Disconnect();
    EXPECT_EQ(pipe->GetDisconnectCalls(), 1);
    EXPECT_EQ(log.mSignals, (std::vector<KsObject::SIGNALS>{KsObject::CONNECTED, KsObject::DISCONNECTED}));

    // A failed connection emits nothing.
    pipe->FailNextConnect("Connection refused");
    // The connect failure propagates, and the log still holds only the two earlier signals.
    EXPECT_ANY_THROW(device.Connect());
    EXPECT_EQ(log.mSignals.size(), 2u);
}

TEST(KsDeviceTest, WithoutConnectionConnectAndDisconnectFail)
{
    KsDevice device(nullptr, nullptr);
    EXPECT_EQ(device.GetConnection(), nullptr);
    for (const auto& operation : {&KsDevice::Connect, &KsDevice::Disconnect}) {
        try {
            (device.*operation)();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No connection assiciated to the device.");
        }
    }
}

TEST(KsDeviceTest, OwnsItsStackAndOnlyTheContainerItCreated)
{
    int infoDestroyed = 0;
    bool pipeDestroyed = false;
    auto* info = new CountedInfo(&infoDestroyed);
    auto* pipe = new BytePipe(info);
    pipe->SetDestroyedFlag(&pipeDestroyed);
    KsPropertiesContainer given;
    {
        // The device takes the protocol, which holds the pipe, which holds the info; leaving this
        // scope must destroy the pipe, and the info exactly once.
        KsDevice device(new PipeProtocol(info, pipe), &given);
        EXPECT_EQ(device.GetProperties(), &given);
    }
    EXPECT_TRUE(pipeDestroyed);
    EXPECT_EQ(infoDestroyed, 1);
    // The given container is still usable.
    EXPECT_EQ(given.Size(), 0u);

    // With no container given, the device creates its own.
    KsDevice own(nullptr, nullptr);
    ASSERT_NE(own.GetProperties(), nullptr);
}
