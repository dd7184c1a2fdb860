// The engine client against the simulated engine on loopback: the command
// connection, the detection stream received on its own thread and published
// by the streamer's worker, the keep-alive poll.
#include "EchoFrameRecorder.h"
#include "EngineTestSensor.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimEngineSensor.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsSocketError.h"
#include "connection/TxComException.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "device/EmitReceiveError.h"
#include "device/KsKestroEngine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using KestroConnection::KsKestroEngine;
using KestroCore::KsObject;
using KestroSim::ScopedLoopbackNetwork;
using KestroSim::SimEngineSensor;
using KestroSim::SimEthernetSensor;
using KestroTest::EchoFrameRecorder;
using KestroTest::EngineTestSensor;
using Fault = SimEthernetSensor::AnswerFault;

constexpr const char* sSensorAddress = "127.0.0.1";

// Counts NEW_DATA and EXCEPTION of one object; waits end on a signal.
class SignalWaiter : public KsObject
{
public:
    explicit SignalWaiter(KsObject& aSender)
        : mSender(aSender)
    {
        mSender.ConnectSignal(this, NEW_DATA);
        mSender.ConnectSignal(this, EXCEPTION);
    }
    ~SignalWaiter() override
    {
        mSender.DisconnectSignal(this, NEW_DATA);
        mSender.DisconnectSignal(this, EXCEPTION);
    }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        (aSignal == EXCEPTION ? mErrors : mNewData) += 1;
        mCondition.notify_all();
    }
    bool WaitNewData(int aCount) { return Wait(mNewData, aCount); }
    bool WaitErrors(int aCount) { return Wait(mErrors, aCount); }
    int Errors()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }

private:
    bool Wait(const int& aCounter, int aCount)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(20), [&] { return aCounter >= aCount; });
    }
    KsObject& mSender;
    std::mutex mMutex;
    std::condition_variable mCondition;
    int mNewData = 0;
    int mErrors = 0;
};

class EngineStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KsKestroEngine::SetDetectionPort(0);
        KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(5));
        SimEngineSensor::Settings settings;
        settings.mBindAddress = sSensorAddress;
        settings.mDiscoveryPort = 0;
        settings.mFrameIntervalMs = 5;
        mSim = std::make_unique<SimEngineSensor>(settings);
        mSim->Start();
        mLoopback = std::make_unique<ScopedLoopbackNetwork>(mSim->GetEthernetSensor().GetDiscoveryPort());
    }

    void TearDown() override
    {
        mRecorder.reset();
        mSensor.reset();
        mLoopback.reset();
        mSim->Stop();
        KsKestroEngine::SetDetectionPort(KsKestroEngine::sDefaultDetectionPort);
        KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
    }

    // A sensor whose command connection waits aTimeoutMs for an answer.
    void MakeSensor(uint32_t aTimeoutMs = 2000)
    {
        mSensor = std::make_unique<EngineTestSensor>(
            EngineTestSensor::NewTcpConnection(sSensorAddress, mSim->GetTcpPort(), aTimeoutMs));
        mRecorder = std::make_unique<EchoFrameRecorder>(*mSensor->GetResultEchoes());
    }

    void Connect(uint32_t aTimeoutMs = 2000)
    {
        MakeSensor(aTimeoutMs);
        mSensor->ConnectEngine();
        // The status poll would take the answer faults that the tests script
        // for their commands.
        Engine().StopKeepAlive();
    }

    KsKestroEngine& Engine() { return mSensor->Engine(); }
    SimEthernetSensor& Peer() { return mSim->GetEthernetSensor(); }

    uint64_t PeerValue(uint16_t aDeviceId)
    {
        uint64_t value = 0;
        Peer().WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
            auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
            auto lock = property->Lock();
            value = property->ValueT<uint64_t>(0);
        });
        return value;
    }

    // Waits for a published frame of frame configuration aConfig.
    EchoFrameRecorder::Frame WaitFrameOfConfig(uint64_t aConfig)
    {
        for (size_t seen = 0; mRecorder->WaitForFrames(seen + 1); ++seen) {
            const auto frame = mRecorder->Frames()[seen];
            if (frame.mFrameConfig == aConfig) {
                return frame;
            }
        }
        ADD_FAILURE() << "no frame of configuration " << aConfig;
        return {};
    }

    KestroTest::ScopedInstantWaits mWaits;
    std::unique_ptr<SimEngineSensor> mSim;
    std::unique_ptr<ScopedLoopbackNetwork> mLoopback;
    std::unique_ptr<EngineTestSensor> mSensor;
    std::unique_ptr<EchoFrameRecorder> mRecorder;
};

TEST_F(EngineStreamTest, ConnectRtpTellsTheEngineTheHostAddressAndBoundPort)
{
    Connect();
    const uint16_t port = Engine().GetRtpConnection()->GetLocalUDPPort();
    ASSERT_NE(port, 0u);
    // 127.0.0.1 in network order: the first octet is the least significant.
    EXPECT_EQ(PeerValue(0x8400), 0x0100007Fu);
    EXPECT_EQ(PeerValue(0x8401), port);
    // The receiver binds towards the sensor only.
    EXPECT_EQ(Engine().GetRtpConnection()->GetLocalUDPAddress(), sSensorAddress);
    EXPECT_FALSE(mSensor->GetProperties()->IsModified(KestroCore::KsProperty::CAT_CONFIGURATION));

    // A second ConnectRtp replaces the connection and tells the new port.
    Engine().ConnectRtp();
    EXPECT_EQ(PeerValue(0x8401), Engine().GetRtpConnection()->GetLocalUDPPort());
}

TEST_F(EngineStreamTest, StreamedFramesArePublishedByTheWorker)
{
    Connect();
    Engine().StartStream();
    ASSERT_TRUE(mRecorder->WaitForFrames(3));
    Engine().StopStream();
    EXPECT_FALSE(mSim->IsStreaming());
    EXPECT_FALSE(Engine().GetRtpConnection()->IsReceiving());

    for (const auto& frame : mRecorder->Frames()) {
        ASSERT_EQ(frame.mEchoes.size(), 256u);
        EXPECT_EQ(frame.mComplete, true);
        EXPECT_EQ(frame.mLoss, 0u);
        EXPECT_EQ(frame.mFrameConfig, 0u);
        std::set<uint16_t> channels;
        for (const auto& echo : frame.mEchoes) {
            channels.insert(echo.mChannelIndex);
            EXPECT_GE(echo.mDistance, 1000);
            EXPECT_GE(echo.mTimestamp, 1600000000ull * 1000000);
        }
        EXPECT_EQ(channels.size(), 256u);
        EXPECT_EQ(*channels.rbegin(), 255u);
    }
    // The field of view comes from the definition's channel angles.
    EXPECT_GT(mSensor->GetResultEchoes()->GetHorizontalFov(), 40.0);
}

TEST_F(EngineStreamTest, RefusedStreamCommands)
{
    Connect();
    auto* rtp = Engine().GetRtpConnection();

    // Refused start, no thread yet: the thread starts, nothing is reported.
    Peer().ScriptAnswerFaults({{Fault::Kind::AnswerCode, 5}});
    EXPECT_NO_THROW(Engine().StartStream());
    EXPECT_TRUE(rtp->IsReceiving());
    // Refused start with the thread running: reported.
    Peer().ScriptAnswerFaults({{Fault::Kind::AnswerCode, 5}});
    EXPECT_THROW(Engine().StartStream(), KestroException::TxComException);
    EXPECT_TRUE(rtp->IsReceiving());
    // Refused stop with the thread running: the thread stops, nothing is
    // reported.
    Peer().ScriptAnswerFaults({{Fault::Kind::AnswerCode, 5}});
    EXPECT_NO_THROW(Engine().StopStream());
    EXPECT_FALSE(rtp->IsReceiving());
    // Refused stop without a thread: reported.
    Peer().ScriptAnswerFaults({{Fault::Kind::AnswerCode, 5}});
    EXPECT_THROW(Engine().StopStream(), KestroException::TxComException);
}

TEST_F(EngineStreamTest, FrameConfigurationSelection)
{
    Connect();
    const size_t requests = Peer().GetRequestCodes().size();
    // The definition has three configurations: index 3 is refused unsent.
    EXPECT_THROW(Engine().SetCurrentFrameConfig(3), std::out_of_range);
    EXPECT_EQ(Peer().GetRequestCodes().size(), requests);

    // Not streaming: the index follows at once.
    Engine().SetCurrentFrameConfig(1);
    EXPECT_EQ(Engine().GetCurrentFrameConfigIndex(), 1u);
    EXPECT_EQ(mSim->GetFrameConfig(), 1u);
    const std::vector<uint16_t> codes = Peer().GetRequestCodes();
    ASSERT_GE(codes.size(), requests + 2);
    EXPECT_EQ(codes[requests], 0x0003);
    EXPECT_EQ(codes[requests + 1], 0x7006);

    Engine().StartStream();
    EXPECT_EQ(WaitFrameOfConfig(1).mEchoes.size(), 64u);
    // Streaming: the index follows the stream.
    Engine().SetCurrentFrameConfig(0);
    EXPECT_EQ(WaitFrameOfConfig(0).mEchoes.size(), 256u);
    EXPECT_EQ(Engine().GetCurrentFrameConfigIndex(), 0u);
    Engine().StopStream();
}

TEST_F(EngineStreamTest, KeepAliveAgainstASilentStatus)
{
    MakeSensor(100);
    mSensor->Connect();
    SignalWaiter states(*mSensor->GetResultStates());

    Peer().ScriptAnswerFaults({{Fault::Kind::NoAnswer, 0}});
    try {
        Engine().StartKeepAlive();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to start keep alive thread");
    }
    EXPECT_EQ(states.Errors(), 1);
    EXPECT_FALSE(Engine().IsKeepAliveRunning());

    // A second start tries again.
    Engine().StartKeepAlive();
    EXPECT_TRUE(Engine().IsKeepAliveRunning());
    EXPECT_FALSE(Engine().GetKeepAliveFailure());
    ASSERT_TRUE(states.WaitNewData(3));
    // The status was read into the state results.
    auto* cpu = mSensor->GetResultStates()->GetProperties().GetFloatProperty(0x1A1B);
    EXPECT_FLOAT_EQ(cpu->ValueLocked(0), 52.0f);

    // A later tick that fails ends the thread with an error: the poll no
    // longer runs (as its observers find when they hear of the error), yet
    // the keep-alive stays marked running until it is stopped.
    Peer().ScriptAnswerFaults({{Fault::Kind::NoAnswer, 0}});
    ASSERT_TRUE(states.WaitErrors(2));
    EXPECT_FALSE(Engine().IsKeepAliveRunning());
    // The failure that ended the poll is kept for whoever comes later.
    const std::exception_ptr kept = Engine().GetKeepAliveFailure();
    ASSERT_TRUE(kept);
    EXPECT_THROW(std::rethrow_exception(kept), std::exception);
    const size_t requests = Peer().GetRequestCodes().size();
    Engine().StartKeepAlive(); // nothing: still marked running
    EXPECT_EQ(Peer().GetRequestCodes().size(), requests);
    EXPECT_TRUE(Engine().GetKeepAliveFailure());
    Engine().StopKeepAlive();
    EXPECT_FALSE(Engine().IsKeepAliveRunning());
    EXPECT_FALSE(Engine().GetKeepAliveFailure());
    Engine().StartKeepAlive();
    EXPECT_TRUE(Engine().IsKeepAliveRunning());
    Engine().StopKeepAlive();
}

TEST_F(EngineStreamTest, ReceiveErrorsReachTheEchoObservers)
{
    Connect();
    Engine().StartStream();
    ASSERT_TRUE(mRecorder->WaitForFrames(1));
    // A datagram larger than the receive buffer: a socket error other than
    // the time-out, reported once.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, sSensorAddress, &from.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
    sockaddr_in to = from;
    to.sin_port = htons(Engine().GetRtpConnection()->GetLocalUDPPort());
    const std::vector<uint8_t> large(65000, 0x80);
    ASSERT_EQ(::sendto(fd, large.data(), large.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(large.size()));
    ::close(fd);
    ASSERT_TRUE(mRecorder->WaitForErrors(1));
    EXPECT_NE(mRecorder->Errors()[0].find("Error to receive UDP data"), std::string::npos);
    Engine().StopStream();
}

// A frame whose completion fails (here an elevation table long enough for
// the field of view but shorter than the channels) reaches the echo observers once as an error and is not carried
// into the next frame: once the table is whole again, frames are published
// whole.
TEST_F(EngineStreamTest, AFailedCompletionIsReportedOnceAndTheStreamGoesOn)
{
    Connect();
    auto& properties = *mSensor->GetProperties();
    const size_t entries = properties.GetFloatProperty(KsKestroEngine::sElevationId)->Count();
    ASSERT_GT(entries, 256u);
    std::vector<float> azimuth(entries);
    std::vector<float> elevation(entries);
    for (size_t i = 0; i < entries; ++i) {
        azimuth[i] = properties.GetFloatProperty(KsKestroEngine::sAzimuthId)->ValueLocked(i);
        elevation[i] = properties.GetFloatProperty(KsKestroEngine::sElevationId)->ValueLocked(i);
    }
    const std::vector<uint32_t> index = {0, 256};
    mSensor->SetChannelAngles(index, azimuth, std::vector<float>(elevation.begin(), elevation.begin() + 250));

    Engine().StartStream();
    ASSERT_TRUE(mRecorder->WaitForErrors(3));
    EXPECT_EQ(mRecorder->FrameCount(), 0u);
    mSensor->SetChannelAngles(index, azimuth, elevation);
    const size_t errors = mRecorder->Errors().size();
    ASSERT_TRUE(mRecorder->WaitForFrames(2));
    Engine().StopStream();

    const auto errorTexts = mRecorder->Errors();
    // One error per failed frame: never more than the frames sent.
    EXPECT_LE(errorTexts.size(), mSim->GetFramesSent());
    EXPECT_LE(errors, errorTexts.size());
    for (const auto& text : errorTexts) {
        EXPECT_NE(text.find("Channel angle table too short"), std::string::npos) << text;
    }
    for (const auto& frame : mRecorder->Frames()) {
        EXPECT_EQ(frame.mEchoes.size(), 256u);
        EXPECT_EQ(frame.mTotal, 256u);
    }
}

TEST(EmitReceiveErrorTest, OnlyTheReceiveTimeOutIsDropped)
{
    struct Case
    {
        const char* mName;
        std::exception_ptr mError;
        int mSignals;
    };
    const Case cases[] = {
        {"time-out",
         std::make_exception_ptr(KestroException::TxComException("timed out", KestroConnection::KsSocketError::TIMED_OUT,
                                                                 false)),
         0},
        {"other socket error",
         std::make_exception_ptr(KestroException::TxComException("reset", KestroConnection::KsSocketError::CONNECTION_RESET,
                                                                 false)),
         1},
        {"decoding error", std::make_exception_ptr(std::runtime_error("Invalid detection payload size")), 1},
        {"no error", std::exception_ptr(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        KestroConnection::KsResultEchoes echoes;
        SignalWaiter waiter(echoes);
        KestroConnection::EmitReceiveError(c.mError, &echoes);
        EXPECT_EQ(waiter.Errors(), c.mSignals);
    }
}

// Destroying the engine while it streams, with a reader of the published
// frames holding read guards all along: the receive thread ends before the
// engine's members go, and the reader keeps valid frames.
TEST_F(EngineStreamTest, DestroyingTheEngineWhileStreamingWithReaders)
{
    Connect();
    Engine().StartStream();
    ASSERT_TRUE(mRecorder->WaitForFrames(2));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    auto* echoes = mSensor->GetResultEchoes();
    std::thread reader([&] {
        while (!stop.load()) {
            auto lock = echoes->GetBuffer()->GetReadLock(false);
            const auto& side = echoes->GetEchoes(1);
            uint64_t sum = 0;
            for (const auto& echo : side.ValidRecords()) {
                sum += static_cast<uint64_t>(echo.mDistance);
            }
            reads.fetch_add(1);
            EXPECT_LT(sum, uint64_t{1} << 40);
        }
    });
    while (reads.load() == 0) {
        std::this_thread::yield();
    }
    mSensor->DestroyEngine();
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0u);
    mRecorder.reset();
}

} // namespace
