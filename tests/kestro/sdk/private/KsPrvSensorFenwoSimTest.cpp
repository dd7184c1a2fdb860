// The private Fenwo against the simulated Fenwo on a loopback address: the
// trace constants, the calibration commands and the pushed states and traces.
#include "private/KsPrvSensorFenwo.h"

#include "CountingConnection.h"
#include "ExchangeTimeouts.h"
#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimFenwoSensor.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/TxComException.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvResultTraces.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsPrvResultTraces;
using KestroDevice::KsPrvSensor;
using KestroDevice::KsPrvSensorFenwo;
using KestroException::TxComException;
using KestroSim::SimEthernetSensor;
using KestroSim::SimFenwoSensor;

namespace {

// Bind address of the simulated Fenwo and the target of every connection in these tests.
const std::string kAddress = "127.0.0.3";

// Finds a free port by binding a socket of the given type to port 0 on aAddress and reading back
// the assigned port; the socket is closed before returning, so only the number is kept.
uint16_t FreePort(int aType, const std::string& aAddress = kAddress)
{
    const int fd = socket(AF_INET, aType, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A simulated Fenwo on free loopback ports, the sensor's port seam pointing
// at it while alive.
class PrvFenwoPeer
{
public:
    explicit PrvFenwoPeer(uint32_t aFrameIntervalMs = 5)
        : mLoopback(FreePort(SOCK_DGRAM, "127.0.0.1"))
        , mPrevious(KestroDevice::KsSensorFenwo::GetPorts())
        , mSim(MakeSettings(aFrameIntervalMs))
    {
        // The simulator binds free ports and tells them once started; the
        // identification request leaves from a free port too.
        mSim.Start();
        // The port seam is pointed at the ports the simulator bound; the identification exchange
        // uses local port 0 and the answered time-out.
        KestroDevice::KsSensorFenwo::Ports ports;
        ports.mDataPort = mSim.GetSettings().mDataPort;
        ports.mAuxiliaryDataPort = mSim.GetSettings().mAuxiliaryDataPort;
        ports.mIdentificationSensorPort = mSim.GetSettings().mIdentificationPort;
        ports.mIdentificationLocalPort = 0;
        ports.mIdentificationTimeoutMs = KestroTest::ANSWERED_TIMEOUT_MS;
        KestroDevice::KsSensorFenwo::SetPorts(ports);
    }
    ~PrvFenwoPeer()
    {
        // Stops the simulator and puts back the ports saved at construction, so one peer's ports
        // do not carry into the next test.
        mSim.Stop();
        KestroDevice::KsSensorFenwo::SetPorts(mPrevious);
    }

    KsConnection* Connection()
    {
        // A TCP connection to the simulator's configuration port, built through the public
        // connection factory.
        auto* info = new KsConnectionInfoEthernet(kAddress, mSim.GetSettings().mConfigurationPort, "Fenwo",
                                                  KestroConnection::CONNECTION_ETHERNET,
                                                  KsConnectionInfoEthernet::TRANSPORT_TCP, 0, KestroTest::ANSWERED_TIMEOUT_MS);
        return KsConnectionFactory::CreateConnection(info, nullptr, 0);
    }

    // A private Fenwo from the private factory over a counting connection.
    std::unique_ptr<KsPrvSensorFenwo> Sensor(CountingConnection*& aConnection, uint16_t aTimedCode = 0,
                                             uint32_t aTimeoutMs = KestroTest::ANSWERED_TIMEOUT_MS)
    {
        // Same target as Connection, but wrapped in a CountingConnection that counts answer reads
        // per request code; aTimedCode and aTimeoutMs are passed through to it, as the calibration
        // table sets them per case.
        auto* info = new KsConnectionInfoEthernet(kAddress, mSim.GetSettings().mConfigurationPort, "Fenwo",
                                                  KestroConnection::CONNECTION_ETHERNET,
                                                  KsConnectionInfoEthernet::TRANSPORT_TCP, 0, KestroTest::ANSWERED_TIMEOUT_MS);
        aConnection = new CountingConnection(info, aTimedCode, aTimeoutMs);
        aConnection->SetOwner(true);
        std::unique_ptr<KestroDevice::KsSensor> sensor(
            KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(5, aConnection));
        auto* fenwo = dynamic_cast<KsPrvSensorFenwo*>(sensor.get());
        if (fenwo == nullptr) {
            return nullptr;
        }
        // Ownership moves from the generic pointer to the typed one, and the connection is
        // connected only once the sensor exists.
        sensor.release();
        aConnection->Connect();
        return std::unique_ptr<KsPrvSensorFenwo>(fenwo);
    }

    SimFenwoSensor& Sim() { return mSim; }

private:
    // Every port 0 lets the simulator bind free ports, which are read back through GetSettings
    // after Start.
    static SimFenwoSensor::Settings MakeSettings(uint32_t aFrameIntervalMs)
    {
        SimFenwoSensor::Settings settings;
        settings.mBindAddress = kAddress;
        settings.mDeviceType = 5;
        settings.mConfigurationPort = 0;
        settings.mDataPort = 0;
        settings.mAuxiliaryDataPort = 0;
        settings.mIdentificationPort = 0;
        settings.mFrameIntervalMs = aFrameIntervalMs;
        return settings;
    }

    KestroTest::ScopedInstantWaits mWaits;
    KestroSim::ScopedLoopbackNetwork mLoopback;
    KestroDevice::KsSensorFenwo::Ports mPrevious;
    SimFenwoSensor mSim;
};

// Counts NEW_DATA signals from one sender, subscribed for the counter's lifetime.
class NewDataCounter : public KestroCore::KsObject
{
public:
    explicit NewDataCounter(KestroCore::KsObject* aSender)
        : mSender(aSender)
    {
        mSender->ConnectSignal(this, NEW_DATA);
    }
    ~NewDataCounter() override { mSender->DisconnectSignal(this, NEW_DATA); }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int mCount = 0;

private:
    KestroCore::KsObject* mSender;
};

// Runs aCall and returns its exception text, or an empty string when nothing is thrown.
// TxComException is caught first so its error code can go to aCode; any other std::exception
// leaves aCode as it was.
std::string ErrorOf(const std::function<void()>& aCall, int* aCode = nullptr)
{
    try {
        aCall();
    } catch (const TxComException& e) {
        if (aCode != nullptr) {
            *aCode = e.GetErrorCode();
        }
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(KsPrvSensorFenwoSimTest, ConstantsEndWithTheTraceConstantsAndSizeBothResults)
{
    PrvFenwoPeer peer;
    CountingConnection* connection = nullptr;
    auto sensor = peer.Sensor(connection);
    ASSERT_NE(sensor, nullptr);
    // The sensor from the private factory starts outside auxiliary data server mode.
    EXPECT_FALSE(sensor->IsAuxiliaryDataServerMode());
    // A second read of the constants (after an update, say) sizes again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ErrorOf([&] { sensor->GetConstants(); }), "");
        // The last two requests of GetConstants are both code 0x0002, in each round.
        const auto codes = peer.Sim().GetEthernetSensor().GetRequestCodes();
        ASSERT_GE(codes.size(), 2u);
        EXPECT_EQ(codes[codes.size() - 1], 0x0002);
        EXPECT_EQ(codes[codes.size() - 2], 0x0002);
        KestroCore::KsPropertiesContainer& c = *sensor->GetProperties();
        // Trace length 64, Number Sample Max 256 and the two distances come from the simulated
        // trace constants.
        EXPECT_EQ(c.GetIntegerProperty(KsPrvSensorFenwo::ID_TRACE_LENGTH)->ValueLocked(0), 64);
        EXPECT_EQ(c.GetIntegerProperty(KsPrvSensorFenwo::ID_NUMBER_SAMPLE_MAX)->ValueLocked(0), 256);
        EXPECT_FLOAT_EQ(c.GetFloatProperty(KsPrvSensorFenwo::ID_TRACE_POINT_DISTANCE)->ValueLocked(0), 0.075f);
        EXPECT_FLOAT_EQ(c.GetFloatProperty(KsPrvSensorFenwo::ID_TRACE_START_DISTANCE)->ValueLocked(0), 1.5f);
        for (int type : {0, 1}) {
            SCOPED_TRACE(type);
            KsPrvResultTraces& traces = *sensor->GetResultTraces(type);
            // Raw samples are two bytes and filtered ones four; both buffers of each provider get
            // 64 samples and 16 entries, again after the second read.
            EXPECT_EQ(traces.GetSampleSize(), type == 0 ? 2 : 4);
            for (int side : {0, 1}) {
                EXPECT_EQ(traces.GetBuffer(side)->mTraceLength, 64u);
                EXPECT_EQ(traces.GetBuffer(side)->mMaxTraceCount, 16u);
            }
        }
    }
}

TEST(KsPrvSensorFenwoSimTest, SetCalibSendsTheModifiedCalibration)
{
    PrvFenwoPeer peer;
    CountingConnection* connection = nullptr;
    auto sensor = peer.Sensor(connection);
    ASSERT_NE(sensor, nullptr);
    // GetCalib loads the delays, whose entry 0 reads 1.0.
    sensor->GetCalib();
    KestroCore::KsFloatProperty* delays = sensor->GetProperties()->GetFloatProperty(0x12A);
    EXPECT_FLOAT_EQ(delays->ValueLocked(0), 1.0f);
    delays->SetValueLocked(0, 2.5f);
    ASSERT_TRUE(delays->IsModified());
    // SetCalib sends one command, 0x7003, with a single element, id 0x1014, holding one four-byte
    // value; afterwards the property is unmodified and the sensor idle.
    sensor->SetCalib();
    EXPECT_FALSE(delays->IsModified());
    EXPECT_TRUE(sensor->IsIdle());
    const auto commands = peer.Sim().GetCalibrationCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].mCode, 0x7003);
    ASSERT_EQ(commands[0].mElements.size(), 1u);
    const auto& element = commands[0].mElements[0];
    EXPECT_EQ(element.mId, 0x1014);
    EXPECT_EQ(element.mCount, 1u);
    EXPECT_EQ(element.mSize, 4u);
    ASSERT_EQ(element.mData.size(), 4u);
    int32_t raw = 0;
    // The four bytes hold 2.5 as fixed point with 16 fractional bits: 2.5 x 65536 = 163840 = 65536
    // * 5 / 2.
    std::memcpy(&raw, element.mData.data(), 4);
    EXPECT_EQ(raw, 65536 * 5 / 2);
}

// SetCalib reads the answer up to ten times; every failure keeps the edits
// for the next send.
TEST(KsPrvSensorFenwoSimTest, CalibrationCommandTable)
{
    using Fault = SimEthernetSensor::AnswerFault;
    // Short read time-outs only where the peer stays silent on purpose; an
    // answer that is due gets a time-out a loaded machine cannot miss.
    constexpr uint32_t kSilentTimeoutMs = 2;
    constexpr uint32_t kAnsweredTimeoutMs = KestroTest::ANSWERED_TIMEOUT_MS;
    // Each case edits property 0x11002, scripts the peer, runs the command its code selects, and
    // checks the error text, the TxComException code, the number of answer reads for that code and
    // the modified flag.
    const struct
    {
        const char* what;
        uint16_t code;
        std::function<void(PrvFenwoPeer&)> script;
        std::string failure;
        int errorCode;
        int maximumReads;
        uint32_t readTimeoutMs = kAnsweredTimeoutMs;
        // A held answer is released before this read; 0: none held.
        int releaseBeforeRead = 0;
    } cases[] = {
        {"set: answer after five silent reads", 0x7003, [](PrvFenwoPeer& p) { p.Sim().HoldBackAnswer(0x7003); }, "",
         0, 10, kSilentTimeoutMs, 6},
        {"set: no answer in ten reads", 0x7003,
         [](PrvFenwoPeer& p) { p.Sim().GetEthernetSensor().ScriptAnswerFaults({Fault{Fault::Kind::NoAnswer, 0}}); },
         "SetCalib timeout.", 0, 10, kSilentTimeoutMs},
        {"set: refused", 0x7003, [](PrvFenwoPeer& p) { p.Sim().ScriptCalibrationAnswerCodes(0x7003, {5}); },
         "Get category properties, request code: 28675 wrong answer code: 5", 2, 1},
        {"write", 0x7004, [](PrvFenwoPeer&) {}, "", 0, 1},
        {"write: refused", 0x7004, [](PrvFenwoPeer& p) { p.Sim().ScriptCalibrationAnswerCodes(0x7004, {3}); },
         "Send command, request code: 28676 wrong answer code: 3", 0, 1},
        {"restore", 0x7005, [](PrvFenwoPeer&) {}, "", 0, 1},
        {"restore: refused", 0x7005, [](PrvFenwoPeer& p) { p.Sim().ScriptCalibrationAnswerCodes(0x7005, {7}); },
         "Send command, request code: 28677 wrong answer code: 7", 0, 1},
        {"restore: no answer", 0x7005,
         [](PrvFenwoPeer& p) { p.Sim().GetEthernetSensor().ScriptAnswerFaults({Fault{Fault::Kind::NoAnswer, 0}}); },
         "Read answer timeout", 0, 1, kSilentTimeoutMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrvFenwoPeer peer;
        CountingConnection* connection = nullptr;
        // The connection gets the case's code and read time-out; Reads(c.code) later counts the
        // answer reads for that code.
        auto sensor = peer.Sensor(connection, c.code, c.readTimeoutMs);
        ASSERT_NE(sensor, nullptr);
        sensor->GetCalib();
        KestroCore::KsFloatProperty* ampli = sensor->GetProperties()->GetFloatProperty(0x11002);
        ampli->SetValueLocked(0, 2.0f);
        c.script(peer);
        // For the held-back answer the simulator releases it just before read 6, so five reads
        // time out and the sixth gets the answer.
        if (c.releaseBeforeRead > 0) {
            connection->ReleaseBeforeRead(c.releaseBeforeRead, [&peer, &c] { peer.Sim().ReleaseHeldAnswer(c.code); });
        }
        int errorCode = -1;
        const std::string failure = ErrorOf(
            [&] {
                if (c.code == 0x7003) {
                    sensor->SetCalib();
                } else if (c.code == 0x7004) {
                    sensor->WriteCalib();
                } else {
                    sensor->RestoreCalib();
                }
            },
            &errorCode);
        // The texts give the request codes in decimal: 28675, 28676 and 28677 are 0x7003, 0x7004
        // and 0x7005.
        EXPECT_EQ(failure, c.failure);
        if (!c.failure.empty()) {
            // The code is checked only on failure: 2 for the refused SetCalib, 0 for the other
            // failures.
            EXPECT_EQ(errorCode, c.errorCode);
        }
        EXPECT_GE(connection->Reads(c.code), 1);
        EXPECT_LE(connection->Reads(c.code), c.maximumReads);
        // A timed-out SetCalib reads exactly ten times before giving up.
        if (c.failure == "SetCalib timeout.") {
            EXPECT_EQ(connection->Reads(c.code), 10);
        }
        if (c.releaseBeforeRead > 0) {
            EXPECT_EQ(connection->Reads(c.code), c.releaseBeforeRead);
        }
        // Only a successful SetCalib marks the calibration clean.
        EXPECT_EQ(ampli->IsModified(), c.code != 0x7003 || !c.failure.empty());
        EXPECT_TRUE(sensor->IsIdle());
        // After a silent peer the client may give up before the peer's thread
        // has logged the request: let it catch up before counting.
        auto sent = [&] {
            const auto codes = peer.Sim().GetEthernetSensor().GetRequestCodes();
            return std::count(codes.begin(), codes.end(), c.code);
        };
        for (int i = 0; i < 500 && sent() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(sent(), 1);
    }
}

// Echoes, states, raw and filtered traces pushed by the simulated Fenwo:
// each frame's traces are published under the following frame's states
// timestamp.
TEST(KsPrvSensorFenwoSimTest, PushedFramesEndToEnd)
{
    // A 20 ms frame interval; the sensor comes from the private factory with type 16 over a plain
    // connection.
    PrvFenwoPeer peer(20);
    std::unique_ptr<KestroDevice::KsSensor> sensor(
        KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(16, peer.Connection()));
    auto* fenwo = dynamic_cast<KsPrvSensorFenwo*>(sensor.get());
    ASSERT_NE(fenwo, nullptr);
    fenwo->Connect();
    fenwo->GetConstants();
    // States, echoes and both trace types are requested, so every pushed message kind is taken.
    fenwo->SetDataMask(KsPrvSensor::PRV_DATA_STATES | KsPrvSensor::PRV_DATA_ECHOES |
                       KsPrvSensor::PRV_DATA_RAW_TRACES | KsPrvSensor::PRV_DATA_FILTERED_TRACES);
    KsPrvResultTraces& raw = *fenwo->GetResultTraces(0);
    KsPrvResultTraces& filtered = *fenwo->GetResultTraces(1);
    NewDataCounter rawSignals(&raw);
    NewDataCounter filteredSignals(&filtered);
    // GetData is called up to 2000 times, until each trace provider has published at least twice.
    for (int i = 0; i < 2000 && (rawSignals.mCount < 2 || filteredSignals.mCount < 2); ++i) {
        fenwo->GetData();
    }
    ASSERT_GE(rawSignals.mCount, 2);
    ASSERT_GE(filteredSignals.mCount, 2);
    const uint32_t stateTimestamp = fenwo->GetResultStates()->GetTimestamp();
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        KsPrvResultTraces& traces = *fenwo->GetResultTraces(type);
        const uint32_t timestamp = traces.GetTimestamp(1);
        EXPECT_EQ(timestamp, stateTimestamp);
        auto& list = *traces.GetBuffer(1);
        ASSERT_EQ(list.mTraceCount, 16u);
        // Samples are stored as raw bytes of the sample size, two for raw and four for filtered;
        // sample 7 of entry 5 is copied out at offset 7 times that size.
        const auto* bytes = reinterpret_cast<const uint8_t*>(list.mTraces[5].mSamples.data());
        const size_t sampleSize = type == 0 ? 2 : 4;
        uint32_t sample = 0;
        std::memcpy(&sample, bytes + 7 * sampleSize, sampleSize);
        // The traces were sent with the frame before the states.
        EXPECT_EQ(sample, SimFenwoSensor::TraceSample(type == 1, timestamp - 1, 5, 7));
        // Entry 15, the last of the 16, is filled as well.
        EXPECT_TRUE(list.mTraces[15].mReceived);
    }
    // The states carry the simulator's zone counter in property 0x1A0B.
    EXPECT_EQ(fenwo->GetResultStates()->GetProperties().GetIntegerProperty(0x1A0B)->ValueLocked(0),
              SimFenwoSensor::sStateZoneCounter);

    // A trace message with more traces than channels is refused.
    peer.Sim().ScriptPushFaults({SimFenwoSensor::PushFault::TooManyTraces});
    // GetData is repeated until a call throws, because the faulty trace message arrives with some
    // later frame; the refusal names element 0x0003 and the counts 17 and 16.
    std::string refusal;
    for (int i = 0; i < 2000 && refusal.empty(); ++i) {
        refusal = ErrorOf([&] { fenwo->GetData(); });
    }
    EXPECT_EQ(refusal, "Trace element 0x0003 refused: 17 traces for 16 channels");
    fenwo->Disconnect();
}
