// The engine sensors (Tryvo and the engine demonstration board) against the
// simulated engine, with FTP served by a scripted peer on the same address.
#include "EchoFrameRecorder.h"
#include "EngineTestSensor.h"
#include "ExceptionText.h"
#include "ExchangeTimeouts.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "ScriptedFtpPeer.h"
#include "SimEngineSensor.h"
#include "TempDir.h"

#include "connection/KsConnection.h"
#include "connection/KsFtpClient.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultStates.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsKestroEngine.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorKestroEngineDemo.h"
#include "device/KsSensorTryvo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace {

using KestroConnection::KsFtpClient;
using KestroConnection::KsKestroEngine;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsISensorTryvo;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorKestroEngineDemo;
using KestroDevice::KsSensorTryvo;
using KestroSim::ScopedLoopbackNetwork;
using KestroSim::SimEngineSensor;
using KestroSim::SimEthernetSensor;
using KestroTest::EchoFrameRecorder;
using KestroTest::EngineTestSensor;
using KestroTest::MessageOf;
using KestroTest::ScriptedFtpPeer;
using KestroTest::TempDir;

// The simulator binds here and the scripted FTP peer listens on the same address, so FTP sessions
// opened to the sensor's address reach the peer.
constexpr const char* sSensorAddress = "127.0.0.1";

enum class Model {
    Tryvo,
    Demo
};

// Label added to assertion messages so that failures inside the two-model loops show which model
// ran.
const char* Name(Model aModel)
{
    return aModel == Model::Tryvo ? "Tryvo" : "Demo";
}

// One engine sensor of either model with its engine client.
struct EngineSensor
{
    // Owns the sensor through the base pointer; mInterface and mEngine point into it and are valid
    // only while mSensor lives. The engine is moved into the sensor, so its raw pointer is read
    // back through GetEngine afterwards.
    EngineSensor(Model aModel, KestroConnection::KsConnection* aConnection)
    {
        if (aModel == Model::Tryvo) {
            auto* tryvo = new KsSensorTryvo(aConnection);
            mSensor.reset(tryvo);
            mInterface = tryvo;
            tryvo->SetEngine(std::make_unique<KsKestroEngine>(tryvo));
            mEngine = tryvo->GetEngine();
        } else {
            auto* demo = new KsSensorKestroEngineDemo(aConnection);
            mSensor.reset(demo);
            mInterface = demo;
            demo->SetEngine(std::make_unique<KsKestroEngine>(demo));
            mEngine = demo->GetEngine();
        }
    }
    // Only the two concrete types expose IsStreaming. Anything that is not a Tryvo is taken to be
    // a Demo.
    bool IsStreaming() const
    {
        if (auto* tryvo = dynamic_cast<KsSensorTryvo*>(mSensor.get())) {
            return tryvo->IsStreaming();
        }
        return dynamic_cast<KsSensorKestroEngineDemo*>(mSensor.get())->IsStreaming();
    }

    std::unique_ptr<KsSensor> mSensor;
    KsISensorTryvo* mInterface = nullptr;
    KsKestroEngine* mEngine = nullptr;
};

class KsSensorTryvoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Detection port 0 matches the discovery port of 0 that StartSim gives the simulator.
        KsKestroEngine::SetDetectionPort(0);
        // Only the first status exchange runs during a test.
        KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
    }

    // Destroys the sensor before the loopback network and the simulator it talks to. It then
    // restores the static FTP port, detection port and keep-alive period that the tests change.
    void TearDown() override
    {
        mSensor.reset();
        mLoopback.reset();
        if (mSim) {
            mSim->Stop();
        }
        KsFtpClient::SetDefaultPort(0);
        KsKestroEngine::SetDetectionPort(KsKestroEngine::sDefaultDetectionPort);
        KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
    }

    // Device type 19 makes the simulator a Tryvo and 21 a Demo. Tests that need frames pass a
    // frame interval; the others keep 0.
    void StartSim(Model aModel, uint32_t aFrameIntervalMs = 0)
    {
        SimEngineSensor::Settings settings;
        settings.mBindAddress = sSensorAddress;
        settings.mDiscoveryPort = 0;
        settings.mDeviceType = aModel == Model::Tryvo ? 19 : 21;
        settings.mFrameIntervalMs = aFrameIntervalMs;
        mSim = std::make_unique<SimEngineSensor>(settings);
        mSim->Start();
        // The loopback network is tied to this simulator's discovery port, so it is rebuilt with
        // each simulator.
        mLoopback = std::make_unique<ScopedLoopbackNetwork>(mSim->GetEthernetSensor().GetDiscoveryPort());
    }

    void MakeSensor(Model aModel)
    {
        mSensor = std::make_unique<EngineSensor>(
            aModel, EngineTestSensor::NewTcpConnection(sSensorAddress, mSim->GetTcpPort()));
    }

    // A connected sensor whose log and firmware sessions go to aPeer.
    KsISensorTryvo& ConnectWithFtpPeer(Model aModel, const ScriptedFtpPeer& aPeer)
    {
        // The static FTP port is set before the sensor is built, so both its log and firmware
        // sessions reach aPeer. The two credential pairs let a test tell the sessions apart by
        // their USER commands.
        KsFtpClient::SetDefaultPort(aPeer.Port());
        MakeSensor(aModel);
        mSensor->mSensor->Connect();
        KsISensorTryvo& sensor = *mSensor->mInterface;
        sensor.SetLogFtpCredentials("logs", "log-password");
        sensor.SetFirmwareFtpCredentials("firmware", "fw-password");
        return sensor;
    }

    // Ends one model's run of a test that tries several.
    void EndRun()
    {
        // Uses the same order as TearDown, but for one model only, so a loop can start the next.
        mSensor.reset();
        mLoopback.reset();
        mSim->Stop();
    }

    SimEthernetSensor& Sim() { return mSim->GetEthernetSensor(); }

    // Writes through the simulator's container under the property's lock, so the value is in place
    // before the sensor next exchanges with it.
    void SetSimInteger(uint32_t aId, int64_t aValue)
    {
        Sim().WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
            auto* property = aProperties.GetIntegerProperty(aId);
            auto lock = property->Lock();
            property->ForceValue(0, aValue);
        });
    }

    int64_t SimInteger(uint32_t aId)
    {
        int64_t value = 0;
        Sim().WithProperties(
            [&](KestroCore::KsPropertiesContainer& aProperties) { value = aProperties.GetIntegerProperty(aId)->ValueLocked(0); });
        return value;
    }

    // The requests of the sensor model: without the protocol-version
    // requests (0x0002) with which the connection opens.
    std::vector<uint16_t> Requests()
    {
        // Codes come in the order the simulator received them.
        std::vector<uint16_t> codes = Sim().GetRequestCodes();
        codes.erase(std::remove(codes.begin(), codes.end(), uint16_t{0x0002}), codes.end());
        return codes;
    }

    // Reads a float property of the sensor model by id, such as either field of view.
    float Fov(uint32_t aId) { return mSensor->mSensor->GetProperties()->GetFloatProperty(aId)->ValueLocked(0); }

    // The connection's protocol-version discovery returns at once.
    KestroTest::ScopedInstantWaits mWaits;
    std::unique_ptr<SimEngineSensor> mSim;
    std::unique_ptr<ScopedLoopbackNetwork> mLoopback;
    std::unique_ptr<EngineSensor> mSensor;
};

} // namespace

TEST_F(KsSensorTryvoTest, PropertiesOfBothModels)
{
    for (Model model : {Model::Tryvo, Model::Demo}) {
        // Built with no connection, so properties and base operations are checked without the
        // simulator.
        EngineSensor sensor(model, nullptr);
        auto& properties = *sensor.mSensor->GetProperties();
        // Six calibration floats, ids 0xA5 to 0xAA, map one to one onto device ids 0x1C0 to 0x1C5,
        // start at 0 and are unmodified.
        for (uint32_t id = 0xA5; id <= 0xAA; ++id) {
            auto* property = properties.GetFloatProperty(id);
            EXPECT_EQ(property->GetDeviceId(), 0x1C0 + (id - 0xA5)) << Name(model);
            EXPECT_EQ(property->GetCategory(), KsProperty::CAT_CALIBRATION);
            EXPECT_EQ(property->ValueLocked(0), 0.0f);
            EXPECT_FALSE(property->IsModified());
        }
        EXPECT_EQ(properties.GetProperty(0x700352)->GetDeviceId(), 0x8502u);
        EXPECT_EQ(properties.GetProperty(0x700353)->GetDescription(), "Elevation of each channels");
        auto& states = sensor.mSensor->GetResultStates()->GetProperties();
        // The three state properties exist only on the Tryvo.
        EXPECT_EQ(states.FindProperty(0x700201) != nullptr, model == Model::Tryvo) << Name(model);
        EXPECT_EQ(states.FindProperty(0x700200) != nullptr, model == Model::Tryvo) << Name(model);
        EXPECT_EQ(states.FindProperty(0x700202) != nullptr, model == Model::Tryvo) << Name(model);
        // The base operations that do nothing here.
        EXPECT_FALSE(sensor.mSensor->GetEchoes());
        EXPECT_EQ(MessageOf([&] {
                      KestroDevice::KsFirmwareData data;
                      sensor.mSensor->UpdateFirmware(0, data, nullptr, nullptr);
                  }),
                  "Firmware update not implemented for this sensor");
    }
    // Built without SetEngine, so acquisition cannot start.
    KsSensorTryvo tryvo(nullptr);
    EXPECT_EQ(MessageOf([&] { tryvo.StartAcquisition(); }), "No engine client set for this sensor");
}

TEST_F(KsSensorTryvoTest, ConnectSequence)
{
    for (Model model : {Model::Tryvo, Model::Demo}) {
        StartSim(model);
        // Zeroing 0x8401 first means a nonzero value after Connect can only come from the sensor's
        // configuration write.
        SetSimInteger(0x8401, 0);
        MakeSensor(model);
        mSensor->mSensor->Connect();
        const auto codes = Requests();
        // The five request codes, in order, that both models send while connecting, once the
        // protocol-version requests are removed.
        const std::vector<uint16_t> expected = {0x0008, 0x7000, 0x7006, 0x7002, 0x7007};
        EXPECT_EQ(codes, expected) << Name(model);
        // The configuration write told the engine where to stream.
        ASSERT_NE(mSensor->mEngine->GetRtpConnection(), nullptr);
        EXPECT_NE(SimInteger(0x8400), 0) << Name(model);
        EXPECT_NE(SimInteger(0x8401), 0) << Name(model);
        // Values the sensor took from the simulator while connecting: three frame configurations
        // and a horizontal field of view of 46.5 degrees.
        EXPECT_EQ(mSensor->mInterface->GetFrameConfigManager()->GetFrameConfigQuantity(), 3u);
        EXPECT_FLOAT_EQ(Fov(KsPropertyIds::ID_HORIZONTAL_FOV), 46.5f);
        // The lidar state exists only on the Tryvo; the simulator's value reads as "Normal".
        if (model == Model::Tryvo) {
            auto* state = mSensor->mSensor->GetResultStates()->GetProperties().GetEnumProperty(0x700201);
            auto lock = state->Lock();
            EXPECT_EQ(state->GetStringValue(0), "Normal");
        }
        EndRun();
    }
}

TEST_F(KsSensorTryvoTest, TryvoInSafeStateKeepsTheKeepAliveOnly)
{
    StartSim(Model::Tryvo);
    // Value 4 in 0x8001 puts the simulated Tryvo into the safe state. After the status exchange
    // the connection stays open, but no configuration or stream setup follows.
    SetSimInteger(0x8001, 4);
    MakeSensor(Model::Tryvo);
    mSensor->mSensor->Connect();
    EXPECT_EQ(Requests(), std::vector<uint16_t>{0x0008});
    EXPECT_TRUE(mSensor->mSensor->GetConnection()->IsConnected());
    EXPECT_EQ(mSensor->mEngine->GetRtpConnection(), nullptr);
    // With no setup the frame configuration manager was never created, and asking for it throws.
    EXPECT_EQ(MessageOf([&] { mSensor->mInterface->GetFrameConfigManager(); }),
              "Frame config manager is not initialised");

    // A refused start of acquisition leaves the sensor not streaming.
    Sim().ScriptAnswerFaults({{SimEthernetSensor::AnswerFault::Kind::AnswerCode, 1}});
    EXPECT_NE(MessageOf([&] { mSensor->mSensor->StartAcquisition(); }), "");
    EXPECT_FALSE(mSensor->IsStreaming());
}

TEST_F(KsSensorTryvoTest, DemoIgnoresTheSafeState)
{
    StartSim(Model::Demo);
    SetSimInteger(0x8001, 4);
    MakeSensor(Model::Demo);
    mSensor->mSensor->Connect();
    // The same state value leaves the Demo's connect sequence at its full five requests, with a
    // stream connection.
    EXPECT_EQ(Requests().size(), 5u);
    EXPECT_NE(mSensor->mEngine->GetRtpConnection(), nullptr);
}

TEST_F(KsSensorTryvoTest, ConnectFailsWhenTheStatusLacksTheLidarState)
{
    StartSim(Model::Tryvo);
    // The status exchange no longer carries 0x8001.
    Sim().WithProperties([](KestroCore::KsPropertiesContainer& aProperties) {
        aProperties.AddProperty(new KestroCore::KsIntegerProperty(KsProperty::CAT_OTHER, 0, 0x8001, 0, 4, "moved",
                                                                  false),
                                true);
    });
    MakeSensor(Model::Tryvo);
    // The state property's own error (it never got a value) names it.
    const std::string error = MessageOf([&] { mSensor->mSensor->Connect(); });
    EXPECT_NE(error.find("0x700201"), std::string::npos) << error;
    // The connection and the keep-alive stay as they were.
    EXPECT_TRUE(mSensor->mSensor->GetConnection()->IsConnected());
    EXPECT_TRUE(mSensor->mEngine->IsKeepAliveRunning());
    // Connect stopped right after the status exchange, as in the safe state.
    EXPECT_EQ(Requests(), std::vector<uint16_t>{0x0008});
}

TEST_F(KsSensorTryvoTest, ResetAndDataMask)
{
    StartSim(Model::Demo);
    MakeSensor(Model::Demo);
    mSensor->mSensor->Connect();
    struct Case
    {
        int mType;
        int mOption;
        bool mAccepted;
    };
    // Only type 0 with option 0 or 2 is accepted. Options 1 and 3, and type 1, are refused before
    // any request is sent.
    const Case cases[] = {{0, 0, true}, {0, 2, true}, {0, 1, false}, {0, 3, false}, {1, 0, false}};
    for (const auto& c : cases) {
        const size_t before = Requests().size();
        const std::string error = MessageOf([&] { mSensor->mSensor->Reset(c.mType, c.mOption, 0); });
        const auto codes = Requests();
        if (c.mAccepted) {
            EXPECT_EQ(error, "") << c.mType << "," << c.mOption;
            // An accepted reset adds exactly one request, with code 0x0005.
            ASSERT_EQ(codes.size(), before + 1);
            EXPECT_EQ(codes.back(), 0x0005);
        } else {
            EXPECT_EQ(error, "Type or option not supported") << c.mType << "," << c.mOption;
            EXPECT_EQ(codes.size(), before);
        }
    }

    // The simulated engine keeps what is written to 0x106E (its definition
    // holds the data mask).
    mSensor->mSensor->SetDataMask(3);
    EXPECT_EQ(mSensor->mSensor->GetDataMask(), 3u);
    // SetDataMask(3) sends one 0x0003 request, and the simulator then holds ToDeviceDataMask(3) =
    // 0x12.
    EXPECT_EQ(Requests().back(), 0x0003);
    EXPECT_EQ(SimInteger(0x106E), 0x12);
    // GetData asks the engine with request 0x1003 and succeeds.
    EXPECT_TRUE(mSensor->mSensor->GetData());
    EXPECT_EQ(Requests().back(), 0x1003);
}

TEST_F(KsSensorTryvoTest, AcquisitionPublishesFrames)
{
    for (Model model : {Model::Tryvo, Model::Demo}) {
        // A 20 ms frame interval lets two frames arrive within the wait.
        StartSim(model, 20);
        MakeSensor(model);
        mSensor->mSensor->Connect();
        {
            // The recorder is attached before acquisition starts so that it sees the first frames,
            // and its scope ends before Disconnect.
            EchoFrameRecorder recorder(*mSensor->mSensor->GetResultEchoes());
            mSensor->mSensor->StartAcquisition();
            EXPECT_TRUE(mSensor->IsStreaming());
            EXPECT_TRUE(recorder.WaitForFrames(2)) << Name(model);
            mSensor->mSensor->StopAcquisition();
            EXPECT_FALSE(mSensor->IsStreaming());
            const auto frames = recorder.Frames();
            ASSERT_FALSE(frames.empty());
            EXPECT_FALSE(frames[0].mEchoes.empty()) << Name(model);
        }
        mSensor->mSensor->Disconnect();
        EndRun();
    }
}

// After a disconnection the receive thread is gone, whatever the
// acquisition flag says: a new frame configuration takes effect at once.
TEST_F(KsSensorTryvoTest, FrameConfigAfterReconnectionUpdatesTheFieldOfView)
{
    StartSim(Model::Demo, 20);
    MakeSensor(Model::Demo);
    mSensor->mSensor->Connect();
    mSensor->mSensor->StartAcquisition();
    ASSERT_TRUE(mSensor->IsStreaming());

    // While streaming the field of view waits for the stream.
    mSensor->mInterface->SetCurrentFrameConfig(0);
    // Still the value from connection time: while the stream runs, the new configuration's field
    // of view is not applied.
    EXPECT_FLOAT_EQ(Fov(KsPropertyIds::ID_HORIZONTAL_FOV), 46.5f);

    mSensor->mSensor->Disconnect();
    mSensor->mSensor->Connect();
    // Reconnecting leaves the streaming flag set.
    EXPECT_TRUE(mSensor->IsStreaming());
    mSensor->mInterface->SetCurrentFrameConfig(1);
    // Configuration 1 takes effect at once: 45 by 15 degrees, and the simulator reports it as
    // selected.
    EXPECT_FLOAT_EQ(Fov(KsPropertyIds::ID_HORIZONTAL_FOV), 45.0f);
    EXPECT_FLOAT_EQ(Fov(KsPropertyIds::ID_VERTICAL_FOV), 15.0f);
    EXPECT_EQ(mSim->GetFrameConfig(), 1u);
}

TEST_F(KsSensorTryvoTest, FtpOperationsNeedAnOpenConnection)
{
    for (Model model : {Model::Tryvo, Model::Demo}) {
        StartSim(model);
        ScriptedFtpPeer peer(sSensorAddress);
        KsFtpClient::SetDefaultPort(peer.Port());
        TempDir dir;
        const auto firmware = dir.File("fw.bin");
        std::ofstream(firmware) << "firmware";
        // Both a missing connection and one that was created but never opened count as not
        // connected.
        for (const bool withConnection : {false, true}) {
            mSensor = std::make_unique<EngineSensor>(
                model, withConnection ? EngineTestSensor::NewTcpConnection(sSensorAddress, mSim->GetTcpPort())
                                      : nullptr);
            KsISensorTryvo& sensor = *mSensor->mInterface;
            EXPECT_EQ(MessageOf([&] { sensor.DownloadLogFile(dir.File("a").string(), "a", nullptr, nullptr); }),
                      "Failed to download log since not connected to the sensor");
            EXPECT_EQ(MessageOf([&] { sensor.GetLogFileList(); }),
                      "Failed to download log since not connected to the sensor");
            EXPECT_EQ(MessageOf([&] { mSensor->mSensor->LoadFirmwareFile(firmware.string(), nullptr, nullptr); }),
                      "Failed to update firmware since not connected to the sensor");
        }
        // No session was ever opened on the peer.
        EXPECT_EQ(peer.Sessions(), 0u) << Name(model);
        EndRun();
    }
}

TEST_F(KsSensorTryvoTest, FtpSessionsAndDisconnection)
{
    for (Model model : {Model::Tryvo, Model::Demo}) {
        StartSim(model);
        ScriptedFtpPeer peer(sSensorAddress);
        peer.SetFile("log_1.txt", "log contents");
        // The single listing entry is a file of 12 bytes, the length of "log contents".
        peer.SetListing("type=file;size=12;modify=20240102030405; log_1.txt\r\n");
        KsISensorTryvo& sensor = ConnectWithFtpPeer(model, peer);

        TempDir dir;
        EXPECT_TRUE(sensor.DownloadLogFile(dir.File("log_1.txt").string(), "log_1.txt", nullptr, nullptr));
        std::ifstream in(dir.File("log_1.txt"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "log contents");
        const auto entries = sensor.GetLogFileList();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].mName, "log_1.txt");
        std::filesystem::create_directory(dir.File("sub"));
        // The firmware file sits in a subdirectory, and the peer receives it under its bare name.
        std::ofstream(dir.File("sub") / "fw_3.bin") << "firmware";
        mSensor->mSensor->LoadFirmwareFile((dir.File("sub") / "fw_3.bin").string(), nullptr, nullptr);
        EXPECT_EQ(peer.GetFile("fw_3.bin").value_or(""), "firmware");

        const auto before = peer.Commands();
        // Both sets of credentials were used, so the log and firmware transfers ran as separate
        // sessions.
        EXPECT_NE(std::find(before.begin(), before.end(), "USER logs"), before.end());
        EXPECT_NE(std::find(before.begin(), before.end(), "USER firmware"), before.end());
        const auto quits = [&] {
            const auto commands = peer.Commands();
            return std::count(commands.begin(), commands.end(), std::string("QUIT"));
        };
        const auto quitsBefore = quits();
        mSensor->mSensor->Disconnect();
        // The peer serves one session at a time: wait for both goodbyes, as
        // long as a loaded machine needs.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(KestroTest::ANSWERED_TIMEOUT_MS);
        // Only the Tryvo is waited for; the Demo sends no QUIT, so waiting would only run to the
        // deadline.
        while (model == Model::Tryvo && quits() < quitsBefore + 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On Disconnect the Tryvo ends both sessions with a QUIT each, and the Demo ends none.
        EXPECT_EQ(quits() - quitsBefore, model == Model::Tryvo ? 2 : 0) << Name(model);
        EndRun();
    }
}

TEST_F(KsSensorTryvoTest, UnreachableDisconnectionSendsNothing)
{
    for (Model model : {Model::Tryvo, Model::Demo}) {
        StartSim(model);
        ScriptedFtpPeer peer(sSensorAddress);
        peer.SetFile("log_1.txt", "log contents");
        KsISensorTryvo& sensor = ConnectWithFtpPeer(model, peer);
        TempDir dir;
        EXPECT_TRUE(sensor.DownloadLogFile(dir.File("log_1.txt").string(), "log_1.txt", nullptr, nullptr));
        std::ofstream(dir.File("fw_3.bin")) << "firmware";
        mSensor->mSensor->LoadFirmwareFile(dir.File("fw_3.bin").string(), nullptr, nullptr);
        // One log session and one firmware session were opened.
        EXPECT_EQ(peer.Sessions(), 2u) << Name(model);

        // The device no longer answers anything: a goodbye would wait for
        // the FTP engine's wait limit.
        peer.Silence();
        const auto commands = peer.Commands();
        const auto requests = Requests();
        // Unlike Disconnect, it sends nothing to the FTP peer or the engine, yet it still closes
        // the connection and stops the keep-alive.
        mSensor->mSensor->DisconnectUnreachable();
        EXPECT_EQ(peer.Commands(), commands) << Name(model);
        EXPECT_EQ(Requests(), requests) << Name(model);
        EXPECT_FALSE(mSensor->mSensor->GetConnection()->IsConnected()) << Name(model);
        EXPECT_FALSE(mSensor->mEngine->IsKeepAliveRunning()) << Name(model);
        EndRun();
    }
}
