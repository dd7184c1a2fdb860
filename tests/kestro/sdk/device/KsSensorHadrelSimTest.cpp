// The Hadrel model against the simulated Hadrel on a loopback address: data
// connections, RTP-framed frames, calibration order, status, reset and the
// factories.
#include "device/KsSensorHadrel.h"

#include "ExceptionText.h"
#include "KestroAutoPeer.h"
#include "SimEthernetSensor.h"
#include "SimKestroAutoSensor.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/KsProtocolTavrixEthernetHadrel.h"
#include "connection/TxComException.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "device/KsDeviceFactory.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvDeviceFactory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using KestroConnection::KsProtocolTavrixEthernetHadrel;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorHadrel;
using KestroException::TxComException;
using KestroSim::SimEthernetSensor;
using KestroSim::SimKestroAutoSensor;
using KestroTest::KestroAutoPeer;
using KestroTest::MessageOf;

namespace {

// Channel geometry of the simulated Hadrel: ExpectCoordinates takes a channel's column as channel
// % H and its row as channel / H, so a frame has H x V = 192 channels. The delay table holds
// LEVELS values per channel, 3 x 8 x 24 = 576, which is the count the refusal messages quote.
constexpr uint32_t H = 24;
constexpr uint32_t V = 8;
constexpr uint32_t LEVELS = 3;
constexpr uint32_t DELAYS = LEVELS * V * H;

// Counts the new-data signals of a result provider.
class NewData : public KsObject
{
public:
    // Only signals emitted after construction are counted, so tests create a counter just before
    // the frame they wait for, and the count then equals the number of frames decoded since.
    explicit NewData(KsObject& aSender) { aSender.ConnectSignal(this, NEW_DATA); }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int mCount = 0;
};

// The model with its family base constructed here, so that a test can mark
// another exchange as running.
class TestHadrel : public KsSensorHadrel
{
public:
    // Naming KsSensorKestroAuto in the initializer list means it is a virtual base, which the most
    // derived class has to construct itself. The model's own constructor is given false as its
    // second argument.
    explicit TestHadrel(KestroConnection::KsConnection* aConnection)
        : KestroDevice::KsSensorKestroAuto(aConnection)
        , KsSensorHadrel(aConnection, false)
    {
    }
    // A sensor that is not ready is what GetStatusTable treats as another exchange running:
    // GetStatus then sends no request and fills no states, and the sensor stays not ready
    // afterwards.
    void MarkExchangeRunning() { SetReady(false); }
};

// aDataServerTcp picks the data server: true gives the TCP server (data-server protocol 1 in the
// first test), false gives RTP over UDP. aChange edits the simulation settings, such as the RTP
// chunk size or per-channel angle tables.
std::unique_ptr<KestroAutoPeer> Peer(bool aDataServerTcp,
                                     const std::function<void(SimKestroAutoSensor::Settings&)>& aChange = {})
{
    return std::make_unique<KestroAutoPeer>(SimKestroAutoSensor::Model::Hadrel, aDataServerTcp, aChange);
}

// Connect also opens the data connection, as the first test shows; it may throw, which is why
// TakenDataPortFailsAfterTheConnectionIsStored builds its sensor without this helper.
std::unique_ptr<TestHadrel> Connected(KestroAutoPeer& aPeer)
{
    auto sensor = std::make_unique<TestHadrel>(aPeer.Connection());
    sensor->Connect();
    return sensor;
}

// Calls GetData until aDone, for at most twenty seconds of real time (datagrams
// on the loopback interface arrive at once; the bound only keeps a broken
// test from hanging).
bool Pump(KsSensor& aSensor, const std::function<bool()>& aDone)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Exceptions from GetData are not caught here, so a missed frame fails the test;
        // LostDatagramMissesAFrame polls with its own loop for that reason.
        aSensor.GetData();
        if (aDone()) {
            return true;
        }
        // The short sleep keeps the loop from spinning while the next datagram is still in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Over RTP the first message after connecting only shows where frames
// begin; the frame's state message is the first one received.
void Synchronize(KestroAutoPeer& aPeer, KsSensor& aSensor)
{
    // The counter exists before the frame is advanced, so the frame's state message cannot arrive
    // uncounted.
    NewData states(*aSensor.GetResultStates());
    aPeer.Sim().AdvanceFrame();
    ASSERT_TRUE(Pump(aSensor, [&] { return states.mCount > 0; }));
}

// Container 1 of the echo result's buffer is the frame's published values; index 1 is also what
// GetTimestamp(1) and GetEchoCount(1) are given in the tests.
KestroCore::KsPropertiesContainer& Published(KsSensor& aSensor)
{
    return *aSensor.GetResultEchoes()->GetBuffer()->GetProperties(1);
}

int64_t IntegerOf(KestroCore::KsPropertiesContainer& aContainer, uint32_t aId, size_t aIndex = 0)
{
    return aContainer.GetIntegerProperty(aId)->ValueLocked(aIndex);
}

// The sensor-order position j of a public delay index (the simulated
// Hadrel's definition holds 1000 + public index at each sensor position).
std::vector<int64_t> SensorOrderDelays()
{
    // The sensor sends delays in groups of 64: one eight-column group over all V rows at one
    // level, with the columns reversed. The public index is H x (level x V + row) + column.
    std::vector<int64_t> values(DELAYS);
    for (uint32_t a = 0; a < DELAYS; ++a) {
        const uint32_t block = a / (V * 8);
        const uint32_t rest = a % (V * 8);
        // Worked numbers: a = 0 gives block 0, rest 0, pub = 24 x 0 + 8 x 2 + 7 = 23, so values[0]
        // = 1023. a = 1 gives 1022. a = 8 moves one row down, to 47. a = 64 moves to level 1, to
        // 215. a = 192 is block 3, which is level 0 again with the middle column group, giving 15.
        const uint32_t pub = H * ((block % LEVELS) * V + rest / 8) + 8 * (2 - block / LEVELS) + (7 - rest % 8);
        values[a] = 1000 + pub;
    }
    return values;
}

// Raw values are the integers held before scaling: with the delays' scale of 1000, a raw 1005
// reads as 1.005. The lock covers both Count and every RawValue call, so the vector is read as one
// consistent table.
std::vector<int32_t> RawDelays(KsSensor& aSensor)
{
    KestroCore::KsFloatProperty* delays = aSensor.GetProperties()->GetFloatProperty(0x12A);
    auto lock = delays->Lock();
    std::vector<int32_t> raw;
    for (size_t i = 0; i < delays->Count(); ++i) {
        raw.push_back(delays->RawValue(i));
    }
    return raw;
}

// A UDP socket bound to a port on every address, for as long as it lives.
class BoundUdpPort
{
public:
    BoundUdpPort()
        : mFd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        // The zeroed port asks the system for any free port. getsockname then reports which port
        // was chosen.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
    }
    // The port stays taken until the socket is closed here, so the object must outlive the
    // sensor's connection attempt.
    ~BoundUdpPort() { ::close(mFd); }
    uint16_t Port() const { return mPort; }

private:
    int mFd;
    uint16_t mPort = 0;
};

// ---- Data connection --------------------------------------------------------------------

TEST(KsSensorHadrelSimTest, ConnectServersFollowsTheDataServerProtocol)
{
    struct Row
    {
        int64_t mProtocol;
        bool mRtp;
    };
    // Data-server protocol 1 gives a TCP data connection; 0 and 2 both give RTP over UDP. The peer
    // serves TCP only for protocol 1, so the model has to follow the value it reads back from
    // 0x2503.
    for (const Row& row : {Row{1, false}, Row{0, true}, Row{2, true}}) {
        SCOPED_TRACE(row.mProtocol);
        auto peer = Peer(row.mProtocol == 1);
        peer->SetValues(0x2503, {row.mProtocol});
        auto sensor = Connected(*peer);
        EXPECT_EQ(sensor->IsDataServerTcp(), !row.mRtp);
        KestroConnection::KsProtocolTavrix* data = sensor->GetDataProtocol();
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->IsConnected());
        // Both kinds of data connection force version 1 element headers.
        EXPECT_TRUE(data->IsElementHeaderV1Forced());
        auto* rtp = dynamic_cast<KsProtocolTavrixEthernetHadrel*>(data);
        EXPECT_EQ(rtp != nullptr, row.mRtp);
        if (!row.mRtp) {
            EXPECT_NE(dynamic_cast<KestroConnection::KsProtocolTavrixEthernet*>(data), nullptr);
        } else {
            // Only the RTP connection is checked for being owned by its user.
            EXPECT_TRUE(data->IsOwner());
        }
        auto* info = dynamic_cast<KestroConnection::KsConnectionInfoEthernet*>(data->GetConnectionInfo());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetIpAddress(), KestroAutoPeer::ADDRESS);
        // The data connection goes to the peer's address and to the data port the simulation
        // actually opened.
        EXPECT_EQ(info->GetPort(), peer->Sim().GetDataPort());
    }
}

TEST(KsSensorHadrelSimTest, RefusedPropertyReadKeepsTheDataConnection)
{
    auto peer = Peer(false);
    auto sensor = Connected(*peer);
    KestroConnection::KsProtocolTavrix* before = sensor->GetDataProtocol();
    // The next answer carries code 5. The exception text shows it was the properties request, code
    // 2, that got it.
    peer->Ethernet().ScriptAnswerFaults({{SimEthernetSensor::AnswerFault::Kind::AnswerCode, 5}});
    try {
        sensor->ConnectServers();
        ADD_FAILURE() << "no refusal";
    } catch (const TxComException& e) {
        EXPECT_EQ(std::string(e.what()), "Request properties, request code: 2 wrong answer code: 5");
    }
    // A failed property read must neither replace nor close the data connection that is already
    // open.
    EXPECT_EQ(sensor->GetDataProtocol(), before);
    EXPECT_TRUE(before->IsConnected());
}

TEST(KsSensorHadrelSimTest, TakenDataPortFailsAfterTheConnectionIsStored)
{
    BoundUdpPort taken;
    auto peer = Peer(false);
    // 0x2502 names a UDP port this process already holds, so opening the data connection fails.
    // The RTP protocol object is still stored, unconnected, and the control connection stays up.
    peer->SetValues(0x2502, {taken.Port()});
    auto sensor = std::make_unique<TestHadrel>(peer->Connection());
    EXPECT_NE(MessageOf([&] { sensor->Connect(); }), "");
    auto* data = dynamic_cast<KsProtocolTavrixEthernetHadrel*>(sensor->GetDataProtocol());
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->IsConnected());
    EXPECT_TRUE(sensor->GetConnection()->IsConnected());
}

TEST(KsSensorHadrelSimTest, ConnectingAgainReleasesTheFirstDataConnection)
{
    // The replaced connection frees its interface and description (ASan
    // reports a leak or a double release otherwise).
    auto peer = Peer(false);
    auto sensor = Connected(*peer);
    // Each Connect and each ConnectServers creates a new data connection, so this sequence
    // replaces it twice.
    sensor->Disconnect();
    sensor->Connect();
    sensor->ConnectServers();
    auto* data = dynamic_cast<KsProtocolTavrixEthernetHadrel*>(sensor->GetDataProtocol());
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->IsConnected());
}

// ---- RTP-framed data ------------------------------------------------------------------

struct DataRow
{
    const char* mName;
    size_t mChunkSize;
};

TEST(KsSensorHadrelSimTest, FramesInOneOrSeveralDatagramsCarryTheirOwnFrameValues)
{
    // 65000 bytes per chunk is large enough that each message goes out as one datagram, while 700
    // bytes forces every message to be split across several datagrams.
    const DataRow rows[] = {{"one datagram per message", 65000}, {"split over several datagrams", 700}};
    for (const DataRow& row : rows) {
        SCOPED_TRACE(row.mName);
        auto peer = Peer(false, [&](SimKestroAutoSensor::Settings& s) { s.mRtpChunkSize = row.mChunkSize; });
        auto sensor = Connected(*peer);
        // Constants come first, then the data mask, then synchronization, before any echo counting
        // starts.
        sensor->GetConstants();
        sensor->SetDataMask(3);
        Synchronize(*peer, *sensor);
        NewData echoes(*sensor->GetResultEchoes());
        for (int frame = 1; frame <= 3; ++frame) {
            peer->Sim().AdvanceFrame();
            // Since the counter starts at zero after synchronization, the count equals the frame
            // number of this loop exactly when that frame has been decoded.
            ASSERT_TRUE(Pump(*sensor, [&] { return echoes.mCount == frame; })) << frame;
            const uint64_t number = peer->Sim().GetFrameNumber();
            KestroCore::KsPropertiesContainer& published = Published(*sensor);
            EXPECT_EQ(IntegerOf(published, 0x1A1C), static_cast<int64_t>(number));
            // The published timestamp is the frame's timestamp times 1000, while GetTimestamp(1)
            // below returns it unscaled.
            EXPECT_EQ(IntegerOf(published, 0x1A1A), int64_t{peer->Sim().GetFrameTimestamp()} * 1000);
            EXPECT_EQ(published.GetIntegerProperty(0x1A16)->Count(), H * V);
            // The simulation shifts these values with the frame number, so a stale frame fails.
            // For frame 3, element 0 is 103 and element 1 is 110.
            EXPECT_EQ(IntegerOf(published, 0x1A16, 0), static_cast<int64_t>(100 + number % 50));
            EXPECT_EQ(IntegerOf(published, 0x1A16, 1), static_cast<int64_t>(100 + (7 + number) % 50));
            EXPECT_GT(IntegerOf(published, 0x1A21), 99);
            EXPECT_EQ(sensor->GetResultEchoes()->GetTimestamp(1), peer->Sim().GetFrameTimestamp());
            EXPECT_EQ(sensor->GetResultEchoes()->GetEchoCount(1), H * V);
        }
    }
}

TEST(KsSensorHadrelSimTest, LostDatagramMissesAFrame)
{
    auto peer = Peer(false, [](SimKestroAutoSensor::Settings& s) { s.mRtpChunkSize = 700; });
    auto sensor = Connected(*peer);
    sensor->GetConstants();
    sensor->SetDataMask(3);
    Synchronize(*peer, *sensor);
    NewData echoes(*sensor->GetResultEchoes());

    // Chunks of 700 bytes spread a frame over several datagrams, and one of them is dropped, so
    // the frame cannot be completed.
    peer->Sim().ScriptDataFaults({{SimKestroAutoSensor::DataFault::Kind::LosePacket, 2}});
    peer->Sim().AdvanceFrame();
    std::string missed;
    int code = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop ends at the first exception or at the deadline; if no exception ever comes, missed
    // stays empty and the check below fails.
    while (missed.empty() && std::chrono::steady_clock::now() < deadline) {
        try {
            sensor->GetData();
        } catch (const TxComException& e) {
            missed = e.what();
            code = e.GetErrorCode();
        }
    }
    EXPECT_EQ(missed, "Missed a frame");
    EXPECT_EQ(code, 1);
    // A missed frame publishes no echoes at all.
    EXPECT_EQ(echoes.mCount, 0);

    // The stream goes on with the next frame.
    peer->Sim().AdvanceFrame();
    EXPECT_TRUE(Pump(*sensor, [&] { return echoes.mCount == 1; }));
    EXPECT_EQ(IntegerOf(Published(*sensor), 0x1A1C), static_cast<int64_t>(peer->Sim().GetFrameNumber()));
}

TEST(KsSensorHadrelSimTest, NothingWaitingDecodesNothing)
{
    auto peer = Peer(false);
    auto sensor = Connected(*peer);
    sensor->GetConstants();
    sensor->SetDataMask(3);
    Synchronize(*peer, *sensor);
    NewData echoes(*sensor->GetResultEchoes());
    NewData states(*sensor->GetResultStates());
    // Container 0's echo count is taken as a baseline; idle GetData calls must leave it unchanged.
    const uint32_t setCount = sensor->GetResultEchoes()->GetEchoCount(0);
    for (int i = 0; i < 5; ++i) {
        // With no datagram waiting, GetData returns false, sends no request (the request code
        // stays 0) and emits no signal.
        EXPECT_FALSE(sensor->GetData());
    }
    EXPECT_EQ(sensor->GetDataProtocol()->GetRequestCode(), 0);
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoCount(0), setCount);
    EXPECT_EQ(echoes.mCount, 0);
    EXPECT_EQ(states.mCount, 0);
}

TEST(KsSensorHadrelSimTest, StateMessagesFillTheStates)
{
    auto peer = Peer(false);
    auto sensor = Connected(*peer);
    sensor->GetConstants();
    sensor->SetDataMask(3);
    Synchronize(*peer, *sensor);
    KestroCore::KsPropertiesContainer& states = sensor->GetResultStates()->GetProperties();
    // These are the values the simulation puts in its state message, read during Synchronize.
    EXPECT_FLOAT_EQ(states.GetFloatProperty(0x1A1B)->ValueLocked(0), 45.0f);
    EXPECT_FLOAT_EQ(states.GetFloatProperty(0x1A20)->ValueLocked(0), 50.0f);
    EXPECT_FLOAT_EQ(states.GetFloatProperty(0x1A03)->ValueLocked(0), 31.0f);
    EXPECT_EQ(sensor->GetResultStates()->GetTimestamp(), peer->Sim().GetFrameTimestamp());
}

TEST(KsSensorHadrelSimTest, DatagramsOfAnotherAddressAreDropped)
{
    auto peer = Peer(false);
    auto sensor = Connected(*peer);
    sensor->GetConstants();
    sensor->SetDataMask(3);
    Synchronize(*peer, *sensor);
    NewData echoes(*sensor->GetResultEchoes());

    SimEthernetSensor::Settings settings;
    // A second simulated sensor on another loopback address, with discovery off, sends well-formed
    // RTP messages to the same data port.
    settings.mBindAddress = "127.0.0.8";
    settings.mDiscovery = false;
    SimEthernetSensor foreign(settings);
    foreign.Start();
    // Frame number 999 and a later timestamp would make a wrongly accepted message show up in the
    // published values.
    SimKestroAutoSensor::Frame frame =
        SimKestroAutoSensor::MakeFrame(999, peer->Sim().GetFrameTimestamp() + 10, H * V, 1);
    const auto message = SimKestroAutoSensor::BuildEchoAnswers(
        frame, 1, SimKestroAutoSensor::HadrelFrameElements(999, frame.mTimestamp, H * V))[0];
    auto* data = dynamic_cast<KsProtocolTavrixEthernetHadrel*>(sensor->GetDataProtocol());
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 3; ++i) {
        foreign.SendRtpMessage("127.0.0.1", peer->Sim().GetDataPort(), message, {});
    }
    // The datagrams from the foreign address are counted as dropped, not decoded.
    EXPECT_TRUE(Pump(*sensor, [&] { return data->GetDroppedDatagramCount() >= 3; }));
    EXPECT_EQ(echoes.mCount, 0);

    peer->Sim().AdvanceFrame();
    // The real peer's next frame still decodes after the foreign traffic, with its own frame
    // number.
    ASSERT_TRUE(Pump(*sensor, [&] { return echoes.mCount == 1; }));
    EXPECT_EQ(IntegerOf(Published(*sensor), 0x1A1C), static_cast<int64_t>(peer->Sim().GetFrameNumber()));
}

// ---- Calibration and constants ----------------------------------------------------------

TEST(KsSensorHadrelSimTest, CalibrationComesInPublicOrderAndClean)
{
    auto peer = Peer(true);
    auto sensor = Connected(*peer);
    sensor->GetConstants();
    sensor->GetCalib();
    // The sensor sends delays in sensor order; after GetCalib each public position p holds 1000 +
    // p, so the model has reordered them.
    const std::vector<int32_t> raw = RawDelays(*sensor);
    ASSERT_EQ(raw.size(), DELAYS);
    for (uint32_t p = 0; p < DELAYS; ++p) {
        EXPECT_EQ(raw[p], static_cast<int32_t>(1000 + p)) << p;
    }
    KestroCore::KsFloatProperty* delays = sensor->GetProperties()->GetFloatProperty(0x12A);
    // A table just read from the sensor is not marked modified, so it is not written back to the
    // sensor.
    EXPECT_FALSE(delays->IsModifiedLocked());
    EXPECT_FLOAT_EQ(delays->ValueLocked(5), 1.005f);
}

TEST(KsSensorHadrelSimTest, RefusedReorderingLeavesTheDelaysAsRead)
{
    struct Row
    {
        const char* mName;
        std::vector<int64_t> mSent;
        std::function<void(KsSensor&)> mBefore;
        std::string mError;
    };
    std::vector<int64_t> shorter = SensorOrderDelays();
    shorter.pop_back();
    std::vector<int64_t> longer = SensorOrderDelays();
    longer.push_back(7);
    // With limits 0 to 1.5 and a scale of 1000, the first sensor-order value above 1500 is at a =
    // 160: block 2, rest 32, pub = 24 x 20 + 23 = 503, value 1503. The element number in the
    // message is a sensor-order position.
    const Row rows[] = {
        {"one element short", shorter, {}, "Timebase delays 0x12A: 575 elements, the channel geometry gives 576"},
        {"one element too many", longer, {}, "Timebase delays 0x12A: 577 elements, the channel geometry gives 576"},
        {"a value outside the limits", SensorOrderDelays(),
         [](KsSensor& s) { s.GetProperties()->GetFloatProperty(0x12A)->SetLimitsLocked(0.0f, 1.5f); },
         "Value outside the limits. Property id: 0x12A element 160"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        auto peer = Peer(true);
        peer->SetValues(0x1FA, row.mSent);
        auto sensor = Connected(*peer);
        sensor->GetConstants();
        if (row.mBefore) {
            row.mBefore(*sensor);
        }
        try {
            sensor->GetCalib();
            ADD_FAILURE() << "no refusal";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), row.mError);
        }
        const std::vector<int32_t> raw = RawDelays(*sensor);
        // When GetCalib refuses, the property keeps what was read: the sent length and the sent
        // order, without reordering.
        ASSERT_EQ(raw.size(), row.mSent.size());
        for (size_t j = 0; j < raw.size(); ++j) {
            EXPECT_EQ(raw[j], row.mSent[j]) << j;
        }
        EXPECT_FALSE(sensor->GetProperties()->GetFloatProperty(0x12A)->IsModifiedLocked());
    }
}

TEST(KsSensorHadrelSimTest, LargeRawDelaysMoveExactly)
{
    // Above 2^24 a float no longer holds every integer.
    std::vector<int64_t> sent = SensorOrderDelays();
    // 2^24 + 1 is the first integer a float cannot hold, and the negative value tests the sign at
    // a large magnitude. Both must arrive as raw integers at the public positions of sensor-order
    // elements 0 and 1.
    sent[0] = (1 << 24) + 1;
    sent[1] = -((1 << 30) + 3);
    auto peer = Peer(true);
    peer->SetValues(0x1FA, sent);
    auto sensor = Connected(*peer);
    sensor->GetConstants();
    sensor->GetCalib();
    const std::vector<int32_t> raw = RawDelays(*sensor);
    EXPECT_EQ(raw[sensor->UnmapChannelIndex(0)], (1 << 24) + 1);
    EXPECT_EQ(raw[sensor->UnmapChannelIndex(1)], -((1 << 30) + 3));
}

TEST(KsSensorHadrelSimTest, ConstantsGiveScalesAndEmitterChoices)
{
    using Pairs = std::vector<KestroCore::KsEnumProperty::EnumPair>;
    struct Row
    {
        const char* mName;
        std::vector<int64_t> mPower;
        Pairs mPairs;
    };
    const Row rows[] = {
        {"three levels", {25, 50, 100}, Pairs{{25, "25%"}, {50, "50%"}, {100, "100%"}}},
        {"no level", {}, Pairs{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        auto peer = Peer(true);
        // 0x1E2 lists the emitter power levels the sensor offers. Each level becomes a choice of
        // 0x2A labelled with a percent sign, and an empty list gives no choices.
        peer->SetValues(0x1E2, row.mPower);
        auto sensor = Connected(*peer);
        sensor->GetConstants();
        EXPECT_EQ(sensor->GetProperties()->GetEnumProperty(0x2A)->GetEnumPairs(), row.mPairs);
        KestroCore::KsPropertiesContainer& states = sensor->GetResultStates()->GetProperties();
        // These scales come from GetConstants alone, whatever the power levels are.
        EXPECT_EQ(states.GetFloatProperty(0x1A1B)->GetScale(), 65536u);
        EXPECT_EQ(states.GetFloatProperty(0x1A20)->GetScale(), 65536u);
        EXPECT_EQ(sensor->GetProperties()->GetFloatProperty(0x12A)->GetScale(), 1000u);
        EXPECT_EQ(sensor->GetProperties()->GetFloatProperty(0x132)->GetScale(), 1000u);
    }
}

// ---- Commands ---------------------------------------------------------------------------------

TEST(KsSensorHadrelSimTest, ResetTypeTwoSendsItsValueAndOtherTypesAreTheFamilys)
{
    auto peer = Peer(true);
    auto sensor = Connected(*peer);
    // The answer code is not examined.
    peer->Ethernet().ScriptAnswerFaults({{SimEthernetSensor::AnswerFault::Kind::AnswerCode, 5}});
    // The first reset gets answer code 5 and still raises no error.
    EXPECT_EQ(MessageOf([&] { sensor->Reset(2, 0, 5); }), "");
    // Reset type 2 sends request 0x7011 with one element, 0x3000, carrying the value
    // little-endian: 0x01020304 becomes bytes 4, 3, 2, 1.
    sensor->Reset(2, 0, 0x01020304);
    // Other reset types go to the family's reset; the recorded request code is 0x0005.
    sensor->Reset(1, 0, 9);
    std::vector<SimKestroAutoSensor::RecordedRequest> restarts;
    std::vector<SimKestroAutoSensor::RecordedRequest> resets;
    for (const auto& request : peer->Sim().GetRecordedRequests()) {
        (request.mCode == 0x7011 ? restarts : resets).push_back(request);
    }
    // The faulted answer was not recorded by the simulated sensor.
    ASSERT_EQ(restarts.size(), 1u);
    ASSERT_EQ(restarts[0].mElements.size(), 1u);
    EXPECT_EQ(restarts[0].mElements[0].first, 0x3000);
    EXPECT_EQ(restarts[0].mElements[0].second, (std::vector<uint8_t>{4, 3, 2, 1}));
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].mCode, 0x0005);
    // A reset leaves the sensor ready.
    EXPECT_TRUE(sensor->IsReady());
}

TEST(KsSensorHadrelSimTest, GetStatusTable)
{
    struct Row
    {
        const char* mName;
        uint16_t mAnswerCode;
        bool mExchangeRunning;
        std::string mError;
        bool mSent;
        bool mStatesRead;
    };
    const Row rows[] = {
        {"answered", 0, false, "", true, true},
        {"refused", 3, false, "Get status error, request code: 8 wrong answer code: 3", true, false},
        {"another exchange running", 0, true, "", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        auto peer = Peer(true);
        auto sensor = Connected(*peer);
        sensor->GetConstants();
        peer->Sim().ScriptStatusAnswerCode(row.mAnswerCode);
        // A modified information property of the sensor is cleaned by a
        // status read.
        KestroCore::KsIntegerProperty* connectionType =
            sensor->GetProperties()->GetIntegerProperty(KestroCore::KsPropertyIds::ID_CONNECTION_TYPE);
        // A forced value marks the property modified, so whether it stays modified afterwards
        // shows whether the status was read.
        connectionType->ForceValueLocked(0, 99);
        if (row.mExchangeRunning) {
            sensor->MarkExchangeRunning();
        }
        // Request codes recorded before the call, so only a request sent by this GetStatus can
        // count as sent.
        const size_t before = peer->Ethernet().GetRequestCodes().size();
        int code = -1;
        std::string error;
        try {
            sensor->GetStatus();
        } catch (const TxComException& e) {
            error = e.what();
            code = e.GetErrorCode();
            // A refused status is an error of code 1 that is not fatal.
            EXPECT_FALSE(e.IsFatal());
        }
        EXPECT_EQ(error, row.mError);
        if (!row.mError.empty()) {
            EXPECT_EQ(code, 1);
        }
        const std::vector<uint16_t> codes = peer->Ethernet().GetRequestCodes();
        // Sent means at least one new request was made and the last one was status, code 0x0008.
        EXPECT_EQ(codes.size() > before && codes.back() == 0x0008, row.mSent);
        KestroCore::KsPropertiesContainer& states = sensor->GetResultStates()->GetProperties();
        KestroCore::KsFloatProperty* cpu = states.GetFloatProperty(0x1A1B);
        KestroCore::KsBufferProperty* status = states.GetBufferProperty(0x610046);
        if (row.mStatesRead) {
            EXPECT_FLOAT_EQ(cpu->ValueLocked(0), 45.0f);
            EXPECT_FLOAT_EQ(states.GetFloatProperty(0x1A20)->ValueLocked(0), 50.0f);
            // The simulation's 96-byte status buffer holds 0 to 95.
            std::vector<uint8_t> expected(96);
            for (size_t i = 0; i < expected.size(); ++i) {
                expected[i] = static_cast<uint8_t>(i);
            }
            auto lock = status->Lock();
            EXPECT_EQ(status->ValueVector(0), expected);
        } else {
            // GetConstants alone leaves these states empty, so a count of zero shows they were
            // never filled.
            EXPECT_EQ(cpu->Count(), 0u);
            EXPECT_EQ(status->Count(), 0u);
        }
        EXPECT_EQ(connectionType->IsModifiedLocked(), !row.mStatesRead);
        EXPECT_EQ(sensor->IsReady(), !row.mExchangeRunning);
    }
}

// ---- Factories ----------------------------------------------------------------------------------

bool NoEditableConfiguration(KsSensor& aSensor)
{
    // Returns true when no configuration property is editable. Sensors the tests build without a
    // connection have read-only configuration, while the one built on a live connection has
    // editable configuration.
    for (KsProperty* property : aSensor.GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        if ((property->GetFeatures() & KsProperty::F_EDITABLE) != 0) {
            return false;
        }
    }
    return true;
}

TEST(KsSensorHadrelSimTest, FactoriesBuildTheHadrel)
{
    {
        auto peer = Peer(true);
        KestroConnection::KsConnection* connection = peer->Connection();
        // Built from a live connection, the factory reads the model from the peer and keeps that
        // connection.
        std::unique_ptr<KsSensor> sensor(KestroDevice::KsDeviceFactory::CreateDevice(connection));
        ASSERT_NE(dynamic_cast<KsSensorHadrel*>(sensor.get()), nullptr);
        EXPECT_EQ(sensor->GetConnection(), connection);
        EXPECT_FALSE(NoEditableConfiguration(*sensor));
    }
    for (uint32_t kind : {6u, 1u}) {
        SCOPED_TRACE(kind);
        // Built from the numbers 18 and kind 6 or 1, the sensor has no connection and read-only
        // configuration.
        std::unique_ptr<KsSensor> sensor(KestroDevice::KsDeviceFactory::CreateDevice(18u, kind));
        ASSERT_NE(dynamic_cast<KsSensorHadrel*>(sensor.get()), nullptr);
        EXPECT_EQ(sensor->GetConnection(), nullptr);
        EXPECT_TRUE(NoEditableConfiguration(*sensor));
    }
    // The private factory's sensor for 18 and 6 is also a Hadrel with read-only configuration.
    std::unique_ptr<KsSensor> replay(KestroDevice::KsPrvDeviceFactory::CreateSensor(18, 6));
    ASSERT_NE(dynamic_cast<KsSensorHadrel*>(replay.get()), nullptr);
    EXPECT_TRUE(NoEditableConfiguration(*replay));
}

// ---- End to end ---------------------------------------------------------------------------------

// Where the simulated Hadrel's echo on channel aChannel lands: its angles
// are 57.5 - 5 x column degrees of azimuth and row - 3.5 of elevation.
void ExpectCoordinates(const KestroConnection::KsEcho& aEcho, double aScale)
{
    const uint32_t channel = aEcho.mChannelIndex;
    // Eight columns form a zone: columns 0 to 7 are zone 0 and 16 to 23 are zone 2, each with its
    // own X and Y offset.
    const unsigned zone = (channel % H) / 8;
    // Column 0 lies at 57.5 degrees and column 23 at -57.5. Row 0 lies at -3.5 degrees of
    // elevation and row 7 at 3.5.
    const double az = (57.5 - 5.0 * (channel % H)) * M_PI / 180.0;
    const double el = (static_cast<double>(channel / H) - 3.5) * M_PI / 180.0;
    const double ux = std::cos(el) * std::cos(az);
    const double uy = std::cos(el) * std::sin(az);
    const double uz = std::sin(el);
    // The range along the unit vector is recovered by removing the projected zone and Z offsets
    // from the scaled distance. The expected point adds the zone offsets back, and its Z is
    // negated.
    const double r = aEcho.mDistance / aScale - uy * KsSensorHadrel::ZONE_Y_OFFSET[zone] -
                     ux * KsSensorHadrel::ZONE_X_OFFSET[zone] - uz * KsSensorHadrel::Z_OFFSET;
    EXPECT_NEAR(aEcho.mX, r * ux + KsSensorHadrel::ZONE_X_OFFSET[zone], 1e-3) << channel;
    EXPECT_NEAR(aEcho.mY, r * uy + KsSensorHadrel::ZONE_Y_OFFSET[zone], 1e-3) << channel;
    EXPECT_NEAR(aEcho.mZ, -(r * uz), 1e-3) << channel;
}

TEST(KsSensorHadrelSimTest, EndToEndOverBothDataServers)
{
    struct Row
    {
        const char* mName;
        bool mTcp;
        bool mAngleTables;
    };
    const Row rows[] = {
        {"TCP data server, angle tables", true, true},
        {"RTP over UDP, angle tables", false, true},
        {"RTP over UDP, computed angles", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        auto peer = Peer(row.mTcp, [&](SimKestroAutoSensor::Settings& s) {
            s.mPerChannelAngles = row.mAngleTables;
            s.mRtpChunkSize = 1000;
        });
        // The factory chooses the model from the peer, so the whole path from connection to echoes
        // is exercised.
        std::unique_ptr<KsSensor> sensor(KestroDevice::KsDeviceFactory::CreateDevice(peer->Connection()));
        ASSERT_NE(sensor, nullptr);
        sensor->Connect();
        sensor->GetConstants();
        sensor->GetCalib();
        const std::vector<int32_t> raw = RawDelays(*sensor);
        ASSERT_EQ(raw.size(), DELAYS);
        // The first and last raw values show that the delays were reordered into public order over
        // either data server.
        EXPECT_EQ(raw[0], 1000);
        EXPECT_EQ(raw[DELAYS - 1], static_cast<int32_t>(1000 + DELAYS - 1));
        // 0x12D holds one angle per channel only when the simulation sends angle tables; otherwise
        // it is empty and the angles are computed.
        EXPECT_EQ(sensor->GetProperties()->GetFloatProperty(0x12D)->Count(), row.mAngleTables ? H * V : 0u);

        sensor->SetDataMask(3);
        // Only RTP needs the first message to find where frames begin; the TCP server does not.
        if (!row.mTcp) {
            Synchronize(*peer, *sensor);
        }
        NewData echoes(*sensor->GetResultEchoes());
        peer->Sim().AdvanceFrame();
        ASSERT_TRUE(Pump(*sensor, [&] { return echoes.mCount > 0; }));
        KestroConnection::KsResultEchoes& result = *sensor->GetResultEchoes();
        EXPECT_EQ(result.GetTimestamp(1), peer->Sim().GetFrameTimestamp());
        ASSERT_EQ(result.GetEchoCount(1), H * V);
        // Every seventh channel is checked, channels 0 to 189, which spans all zones and rows.
        for (uint32_t k = 0; k < H * V; k += 7) {
            // Distances are scaled by 1000, the same value the delays use.
            ExpectCoordinates(result.GetEchoes(1).At(k), 1000.0);
        }
        // The echoes come from the frame just advanced, not from an older one.
        EXPECT_EQ(IntegerOf(Published(*sensor), 0x1A1C), static_cast<int64_t>(peer->Sim().GetFrameNumber()));
    }
}

} // namespace
