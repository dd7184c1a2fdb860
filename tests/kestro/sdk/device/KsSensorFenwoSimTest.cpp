#include "device/KsSensorFenwo.h"

#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimFenwoSensor.h"
#include "TempDir.h"
#include "connection/KsChecksums.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsTxbFileReader.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/TxComException.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsTextProperty.h"
#include "device/KsDeviceFactory.h"
#include "device/KsPropertyIds.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CountingConnection.h"
#include "ExchangeTimeouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfoEthernet;
using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorFenwo;
using KestroException::TxComException;
using KestroSim::SimEthernetSensor;
using KestroSim::SimFenwoSensor;

namespace {

// Both the simulator's bind address and every connection below use this address.
const std::string kAddress = "127.0.0.2";
using KestroTest::ANSWERED_TIMEOUT_MS;
using KestroTest::UNANSWERED_TIMEOUT_MS;

// A port that was free a moment ago on the address.
uint16_t FreePort(int aType, const std::string& aAddress = kAddress)
{
    // Binding port 0 lets the kernel pick; getsockname reads the port back before the socket
    // closes. Another socket could take that port before it is used.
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

// A simulated Fenwo on free loopback ports, with the sensor class's port
// seam pointing at them while alive.
class FenwoPeer
{
public:
    // Members are built in declaration order: waits, loopback, saved ports, then the simulator.
    // The previous ports are therefore saved before the body calls SetPorts.
    explicit FenwoPeer(const std::function<void(SimFenwoSensor::Settings&)>& aChange = {})
        : mLoopback(FreePort(SOCK_DGRAM, "127.0.0.1"))
        , mPrevious(KsSensorFenwo::GetPorts())
        , mSim(MakeSettings(aChange))
    {
        // The simulator binds free ports and tells them once started; the
        // identification request leaves from a free port too.
        mSim.Start();
        // The ports are read from the simulator's settings only after Start, since all four are
        // requested as 0.
        KsSensorFenwo::Ports ports;
        ports.mDataPort = mSim.GetSettings().mDataPort;
        ports.mAuxiliaryDataPort = mSim.GetSettings().mAuxiliaryDataPort;
        ports.mIdentificationSensorPort = mSim.GetSettings().mIdentificationPort;
        // Local port 0 lets the system choose the source port of each identification request.
        ports.mIdentificationLocalPort = 0;
        ports.mIdentificationTimeoutMs = ANSWERED_TIMEOUT_MS;
        KsSensorFenwo::SetPorts(ports);
    }
    // The simulator stops before the saved ports are restored, which a later peer's constructor
    // saves again.
    ~FenwoPeer()
    {
        mSim.Stop();
        KsSensorFenwo::SetPorts(mPrevious);
    }

    // Where no fitting identification reply comes, the sensor waits only
    // briefly for one.
    void ShortenIdentificationTimeout()
    {
        // Changes only the timeout and keeps the ports this peer set.
        KsSensorFenwo::Ports ports = KsSensorFenwo::GetPorts();
        ports.mIdentificationTimeoutMs = UNANSWERED_TIMEOUT_MS;
        KsSensorFenwo::SetPorts(ports);
    }

    // A configuration connection (not connected).
    KsConnection* Connection(uint32_t aTimeoutMs = ANSWERED_TIMEOUT_MS)
    {
        // A TCP connection to the configuration port; aTimeoutMs is given to the connection info.
        auto* info = new KsConnectionInfoEthernet(kAddress, mSim.GetSettings().mConfigurationPort, "Fenwo",
                                                  KestroConnection::CONNECTION_ETHERNET,
                                                  KsConnectionInfoEthernet::TRANSPORT_TCP, 0, aTimeoutMs);
        return KsConnectionFactory::CreateConnection(info, nullptr, 0);
    }

    std::unique_ptr<KsSensorFenwo> Sensor(bool aAuxiliary = false, bool aConnected = true,
                                          uint32_t aTimeoutMs = ANSWERED_TIMEOUT_MS)
    {
        // The unique_ptr frees the connection if Connect throws; release hands it to the sensor
        // only once the sensor is being built.
        std::unique_ptr<KsConnection> connection(Connection(aTimeoutMs));
        if (aConnected) {
            connection->Connect();
        }
        return std::make_unique<KsSensorFenwo>(connection.release(), aAuxiliary);
    }

    // The log covers the peer's whole life, so tests take its size before a call and erase that
    // prefix.
    std::vector<uint16_t> Codes() { return mSim.GetEthernetSensor().GetRequestCodes(); }
    size_t CountCode(uint16_t aCode)
    {
        const auto codes = Codes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), aCode));
    }

    SimFenwoSensor& Sim() { return mSim; }

private:
    // All ports are 0 so the simulator picks free ones, and frames come every 5 ms. aChange runs
    // last and can override any default.
    static SimFenwoSensor::Settings MakeSettings(const std::function<void(SimFenwoSensor::Settings&)>& aChange)
    {
        SimFenwoSensor::Settings settings;
        settings.mBindAddress = kAddress;
        settings.mConfigurationPort = 0;
        settings.mDataPort = 0;
        settings.mAuxiliaryDataPort = 0;
        settings.mIdentificationPort = 0;
        settings.mFrameIntervalMs = 5;
        if (aChange) {
            aChange(settings);
        }
        return settings;
    }

    KestroTest::ScopedInstantWaits mWaits;
    KestroSim::ScopedLoopbackNetwork mLoopback;
    KsSensorFenwo::Ports mPrevious;
    SimFenwoSensor mSim;
};

std::string Failure(const std::function<void()>& aCall)
{
    try {
        aCall();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// Calls GetData up to 200 times and returns true on the first call that reports data.
bool WaitForFrame(KsSensorFenwo& aSensor)
{
    for (int i = 0; i < 200; ++i) {
        if (aSensor.GetData()) {
            return true;
        }
    }
    return false;
}

// aTimedCode and aTimeoutMs go to CountingConnection. aConnection is left pointing at the
// connection handed to the sensor, so tests can query its read counts while the sensor lives.
std::unique_ptr<KsSensorFenwo> CountingSensor(FenwoPeer& aPeer, CountingConnection*& aConnection,
                                              uint16_t aTimedCode, uint32_t aTimeoutMs)
{
    auto* info = new KsConnectionInfoEthernet(kAddress, aPeer.Sim().GetSettings().mConfigurationPort, "Fenwo",
                                              KestroConnection::CONNECTION_ETHERNET,
                                              KsConnectionInfoEthernet::TRANSPORT_TCP, 0, ANSWERED_TIMEOUT_MS);
    aConnection = new CountingConnection(info, aTimedCode, aTimeoutMs);
    aConnection->SetOwner(true);
    auto sensor = std::make_unique<KsSensorFenwo>(aConnection, false);
    aConnection->Connect();
    return sensor;
}

// A firmware package (.txb) for the device type with the given sections.
std::string WriteFirmwarePackage(const KestroTest::TempDir& aDir, uint16_t aDeviceType,
                                 const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& aSections)
{
    // Writes each value low byte first.
    std::vector<uint8_t> bytes;
    const auto u32 = [&bytes](uint32_t aValue) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(aValue >> shift));
        }
    };
    // A section header is four 32-bit values (id, unit size, count, flags), 16 bytes in all.
    const auto header = [&u32](uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags) {
        u32(aId);
        u32(aUnitSize);
        u32(aCount);
        u32(aFlags);
    };
    // 18 covers the device-type header (16 bytes) and its 2-byte value; each section adds its
    // 16-byte header and its data. For sections of 5 and 3 bytes, 18 + 21 + 19 = 58.
    uint32_t content = 18;
    for (const auto& section : aSections) {
        content += 16 + static_cast<uint32_t>(section.second.size());
    }
    u32(KestroConnection::KsTxbFileReader::SIGNATURE);
    u32(5);
    header(KestroConnection::KsTxbFileReader::ID_MAIN_SECTION, content, 1, 3);
    header(KestroConnection::KsTxbFileReader::ID_DEVICE_TYPE, 2, 1, 0);
    // The device type is written low byte first, matching u32's order.
    bytes.push_back(static_cast<uint8_t>(aDeviceType));
    bytes.push_back(static_cast<uint8_t>(aDeviceType >> 8));
    for (const auto& section : aSections) {
        header(section.first, 1, static_cast<uint32_t>(section.second.size()), 0);
        bytes.insert(bytes.end(), section.second.begin(), section.second.end());
    }
    const std::string path = aDir.File("fenwo.txb").string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace

TEST(KsSensorFenwoSimTest, FactorySensorRunsEndToEnd)
{
    // With device type 16, the factory's sensor for this connection must cast to KsSensorFenwo.
    FenwoPeer peer([](SimFenwoSensor::Settings& s) { s.mDeviceType = 16; });
    KsConnection* connection = peer.Connection();
    std::unique_ptr<KestroDevice::KsSensor> sensor(KestroDevice::KsDeviceFactory::CreateDevice(connection));
    auto* fenwo = dynamic_cast<KsSensorFenwo*>(sensor.get());
    ASSERT_NE(fenwo, nullptr);
    fenwo->Connect();
    fenwo->GetConstants();
    fenwo->GetConfig();
    fenwo->GetCalib();

    KestroCore::KsPropertiesContainer& c = *fenwo->GetProperties();
    {
        auto* fpga = c.GetIntegerProperty(KsPropertyIds::ID_FPGA_VERSION);
        // The lock is held so both FPGA values are read together.
        auto lock = fpga->Lock();
        ASSERT_EQ(fpga->Count(), 2u);
        EXPECT_EQ(fpga->Value(0), SimFenwoSensor::sFpgaVersion[0]);
        EXPECT_EQ(fpga->Value(1), SimFenwoSensor::sFpgaVersion[1]);
    }
    EXPECT_EQ(c.GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION)->ValueLocked(0),
              SimFenwoSensor::sFirmwareVersion);
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_SOFTWARE_PART_NUMBER)->GetStringValueLocked(0),
              SimFenwoSensor::sSoftwarePartNumber);
    EXPECT_EQ(c.GetTextProperty(0xF00)->GetStringValueLocked(0), "FWO-SIM-0002");
    EXPECT_EQ(c.GetTextProperty(0x22)->GetStringValueLocked(0), "Simulated Fenwo");
    EXPECT_EQ(c.GetIntegerProperty(0x100D)->ValueLocked(0), 2);
    // Maximum detections are 96 once the constants are read.
    EXPECT_EQ(fenwo->GetResultEchoes()->GetMaxDetections(), 96u);

    // Frames come every 5 ms from the simulator; the first one fills the result echoes checked
    // below.
    ASSERT_TRUE(WaitForFrame(*fenwo));
    KestroConnection::KsResultEchoes& echoes = *fenwo->GetResultEchoes();
    EXPECT_EQ(echoes.GetEchoCount(1), 16u);
    EXPECT_FLOAT_EQ(echoes.GetEchoDistance(0), 2.0f);
    fenwo->Disconnect();

    // The constants read: identification first, then 0x7000, then 0x0002.
    const auto codes = peer.Codes();
    const auto constants = std::find(codes.begin(), codes.end(), 0x7000);
    ASSERT_NE(constants, codes.end());
    // The identification request is counted apart from the logged codes, and exactly one was made.
    EXPECT_EQ(peer.Sim().GetIdentificationRequestCount(), 1u);
    ASSERT_NE(constants + 1, codes.end());
    // 0x0002 must follow 0x7000 directly.
    EXPECT_EQ(*(constants + 1), 0x0002);
}

TEST(KsSensorFenwoSimTest, IdentificationRepliesThatDoNotFitChangeNothing)
{
    // A reply is accepted only from the simulator's address and identification port and at full
    // length; one byte short, another port or another sender address is ignored.
    const struct
    {
        const char* what;
        std::function<SimFenwoSensor::IdentificationReply(FenwoPeer&)> reply;
        bool accepted;
    } cases[] = {
        {"normal", [](FenwoPeer&) { return SimFenwoSensor::IdentificationReply{}; }, true},
        {"sender port + 24",
         [](FenwoPeer& p) {
             SimFenwoSensor::IdentificationReply r;
             r.mSenderPort = static_cast<uint16_t>(p.Sim().GetSettings().mIdentificationPort + 24);
             return r;
         },
         false},
        {"another sender address",
         [](FenwoPeer& p) {
             SimFenwoSensor::IdentificationReply r;
             r.mSenderAddress = "127.0.0.3";
             r.mSenderPort = p.Sim().GetSettings().mIdentificationPort;
             return r;
         },
         false},
        {"263 bytes",
         [](FenwoPeer& p) {
             SimFenwoSensor::IdentificationReply r;
             r.mBytes = p.Sim().BuildIdentificationReply();
             r.mBytes.pop_back();
             return r;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FenwoPeer peer;
        peer.Sim().ScriptIdentificationReplies({c.reply(peer)});
        // Replies that will be ignored would otherwise wait the full answered timeout, so that
        // wait is shortened.
        if (!c.accepted) {
            peer.ShortenIdentificationTimeout();
        }
        auto sensor = peer.Sensor();
        sensor->ReadIdentification();
        auto* firmware = sensor->GetProperties()->GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION);
        auto lock = firmware->Lock();
        // Count() is checked first because an ignored reply can leave the property with no value.
        EXPECT_EQ(firmware->Count() > 0 && firmware->Value(0) == SimFenwoSensor::sFirmwareVersion, c.accepted);
    }
}

TEST(KsSensorFenwoSimTest, SilentIdentificationEndsGetConstantsBeforeTheConstantsRequest)
{
    // A silent peer makes GetConstants throw during identification, and no 0x7000 is ever sent.
    FenwoPeer peer;
    SimFenwoSensor::IdentificationReply silence;
    silence.mSilence = true;
    peer.Sim().ScriptIdentificationReplies({silence});
    peer.ShortenIdentificationTimeout();
    auto sensor = peer.Sensor();
    EXPECT_THROW(sensor->GetConstants(), TxComException);
    EXPECT_EQ(peer.CountCode(0x7000), 0u);
}

TEST(KsSensorFenwoSimTest, IdentificationPortTakenWithoutReuse)
{
    FenwoPeer peer;
    auto sensor = peer.Sensor();
    // A socket without address reuse holds a free port, which becomes the
    // sensor's identification port.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    // The holder binds without SO_REUSEADDR, so the sensor's bind to the same local port must
    // fail.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    KsSensorFenwo::Ports ports = KsSensorFenwo::GetPorts();
    ports.mIdentificationLocalPort = ntohs(address.sin_port);
    KsSensorFenwo::SetPorts(ports);
    // rfind with position 0 checks that the message starts with the bind error prefix.
    EXPECT_EQ(Failure([&] { sensor->ReadIdentification(); }).rfind("Unable to set bind UDP socket(", 0), 0u);
    close(holder);
    // The socket was closed: the port can be taken again.
    sensor->ReadIdentification();
    // Two reads in a row both work, so each read releases its own socket afterwards.
    sensor->ReadIdentification();
    EXPECT_EQ(sensor->GetProperties()->GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION)->ValueLocked(0),
              SimFenwoSensor::sFirmwareVersion);
}

TEST(KsSensorFenwoSimTest, RefusedAnswersThrowAndMarkNothingClean)
{
    using Fault = SimEthernetSensor::AnswerFault;
    // Every case scripts answer code 3 for the first request. The decimal codes in the messages
    // are 0x7006, 0x7002, 0x7008 and 0x7011; SetConfig reports the code in hex.
    const struct
    {
        const char* what;
        std::function<void(KsSensorFenwo&)> call;
        std::string message;
    } cases[] = {
        {"configuration", [](KsSensorFenwo& s) { s.GetConfig(); },
         "Get category properties error, request code: 28678 wrong answer code: 3"},
        {"calibration", [](KsSensorFenwo& s) { s.GetCalib(); },
         "Get category properties error, request code: 28674 wrong answer code: 3"},
        {"store", [](KsSensorFenwo& s) { s.WriteConfig(); }, "Send command, request code: 28680 wrong answer code: 3"},
        {"restart", [](KsSensorFenwo& s) { s.Reset(2, 0, 0); }, "Send command, request code: 28689 wrong answer code: 3"},
        {"set configuration", [](KsSensorFenwo& s) { s.SetConfig(); }, "Wrong answer code to SetConfig: 0x3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FenwoPeer peer;
        auto sensor = peer.Sensor();
        auto* name = sensor->GetProperties()->GetTextProperty(0x22);
        // A local edit made before the call must still be marked modified after the refused
        // answer.
        name->SetStringValueLocked(0, "edited");
        peer.Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::AnswerCode, 3}});
        EXPECT_EQ(Failure([&] { c.call(*sensor); }), c.message);
        EXPECT_TRUE(name->IsModified());
        // The sensor must be idle again after each refusal.
        EXPECT_TRUE(sensor->IsIdle());
    }
}

TEST(KsSensorFenwoSimTest, SetConfigRefusedKeepsTheEditsForTheNextSend)
{
    using Fault = SimEthernetSensor::AnswerFault;
    FenwoPeer peer;
    auto sensor = peer.Sensor();
    auto* name = sensor->GetProperties()->GetTextProperty(0x22);
    name->SetStringValueLocked(0, "renamed");
    // Refusing with 0x1A shows the code in lower-case hex.
    peer.Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::AnswerCode, 0x1A}});
    EXPECT_EQ(Failure([&] { sensor->SetConfig(); }), "Wrong answer code to SetConfig: 0x1a");
    EXPECT_TRUE(name->IsModified());
    // The second send succeeds and clears the flag, and both attempts reach the simulator as
    // 0x7007.
    sensor->SetConfig();
    EXPECT_FALSE(name->IsModified());
    EXPECT_EQ(peer.CountCode(0x7007), 2u);
}

TEST(KsSensorFenwoSimTest, UnansweredRequestsGiveReadAnswerTimeoutAfterTheirReads)
{
    using Fault = SimEthernetSensor::AnswerFault;
    // NoAnswer drops the answer to the named code. Each read waits 5 ms, and reads counts how
    // often the sensor read before throwing: once for most calls, eleven times for the store.
    const struct
    {
        const char* what;
        std::function<void(KsSensorFenwo&)> call;
        uint16_t code;
        int reads;
    } cases[] = {
        {"configuration, one read", [](KsSensorFenwo& s) { s.GetConfig(); }, 0x7006, 1},
        {"calibration, one read", [](KsSensorFenwo& s) { s.GetCalib(); }, 0x7002, 1},
        {"constants, one read", [](KsSensorFenwo& s) { s.GetConstants(); }, 0x7000, 1},
        {"restart, one read", [](KsSensorFenwo& s) { s.Reset(2, 0, 0); }, 0x7011, 1},
        {"store, eleven reads", [](KsSensorFenwo& s) { s.WriteConfig(); }, 0x7008, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FenwoPeer peer;
        CountingConnection* connection = nullptr;
        auto sensor = CountingSensor(peer, connection, c.code, 5);
        peer.Sim().GetEthernetSensor().ScriptAnswerFaults({Fault{Fault::Kind::NoAnswer, 0}});
        EXPECT_EQ(Failure([&] { c.call(*sensor); }), "Read answer timeout");
        EXPECT_EQ(connection->Reads(c.code), c.reads);
        EXPECT_TRUE(sensor->IsIdle());
    }
    // The constants' identification came first and holds its values.
    FenwoPeer peer;
    CountingConnection* connection = nullptr;
    auto sensor = CountingSensor(peer, connection, 0x7000, 5);
    // Identification runs before 0x7000, so its firmware version is already kept when the 0x7000
    // read times out.
    peer.Sim().GetEthernetSensor().ScriptAnswerFaults({Fault{Fault::Kind::NoAnswer, 0}});
    EXPECT_EQ(Failure([&] { sensor->GetConstants(); }), "Read answer timeout");
    EXPECT_EQ(sensor->GetProperties()->GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION)->ValueLocked(0),
              SimFenwoSensor::sFirmwareVersion);
}

TEST(KsSensorFenwoSimTest, ResetTable)
{
    // Type 0 with option 2 or 4 sends 0x0005 and closes the configuration connection. Option 3 is
    // refused before any request. Type 1 sends nothing. Type 2 sends 0x7011 with option 9 and
    // stays connected.
    const struct
    {
        int type;
        int option;
        std::vector<uint16_t> sent;
        std::string failure;
        bool closed;
    } cases[] = {
        {0, 2, {0x0005}, "no exception", true},
        {0, 4, {0x0005}, "no exception", true},
        {0, 3, {}, "Reset option not valid: 3.", false},
        {1, 2, {}, "no exception", false},
        {2, 9, {0x7011}, "no exception", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.option));
        FenwoPeer peer;
        auto sensor = peer.Sensor();
        const size_t before = peer.Codes().size();
        EXPECT_EQ(Failure([&] { sensor->Reset(c.type, c.option, 0); }), c.failure);
        auto codes = peer.Codes();
        // Drops the codes logged before the call, leaving only what Reset sent.
        codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(codes, c.sent);
        EXPECT_EQ(!sensor->GetConfigurationConnection()->IsConnected(), c.closed);
        EXPECT_TRUE(sensor->IsIdle());
        // Only type 0 with option 2 is checked for the simulator's property 0x1048 being 1.
        if (c.type == 0 && c.option == 2) {
            int64_t option = 0;
            peer.Sim().GetEthernetSensor().WithProperties([&](KestroCore::KsPropertiesContainer& p) {
                option = p.GetIntegerProperty(0x1048)->ValueLocked(0);
            });
            EXPECT_EQ(option, 1);
        }
    }
}

TEST(KsSensorFenwoSimTest, DataServerListeningOnlyAfterADataMaskWrite)
{
    {
        // The simulator's data server listens only after a data mask has been written.
        FenwoPeer peer([](SimFenwoSensor::Settings& s) { s.mListenAfterDataMask = true; });
        auto sensor = peer.Sensor();
        sensor->ConnectDataServer();
        // ConnectDataServer leaves the mask at 2 and writes 0x10 to the simulator's 0x106E, after
        // which the server listens.
        EXPECT_EQ(sensor->GetDataMask(), 2u);
        EXPECT_TRUE(peer.Sim().IsDataListening());
        int64_t mask = 0;
        peer.Sim().GetEthernetSensor().WithProperties([&](KestroCore::KsPropertiesContainer& p) {
            mask = p.GetIntegerProperty(0x106E)->ValueLocked(0);
        });
        EXPECT_EQ(mask, 0x10);
        // A second connection frees the first one (ASan).
        sensor->ConnectDataServer();
        // The repeated ConnectDataServer replaces the first connection, and the new one must be
        // connected.
        EXPECT_TRUE(sensor->GetDataConnection()->IsConnected());
    }
    {
        FenwoPeer peer([](SimFenwoSensor::Settings& s) { s.mListenAfterDataMask = true; });
        // Auxiliary mode without a configuration connection writes no mask, so the data server
        // never listens, Connect throws and nothing is logged.
        auto sensor = peer.Sensor(true, false);
        EXPECT_THROW(sensor->Connect(), TxComException);
        EXPECT_EQ(peer.Codes().size(), 0u);
    }
}

TEST(KsSensorFenwoSimTest, AuxiliaryModeTalksOnlyToTheAuxiliaryDataServer)
{
    FenwoPeer peer;
    // In auxiliary mode every configuration call below returns without a request, yet 96
    // detections are still set.
    auto sensor = peer.Sensor(true, false);
    sensor->Connect();
    EXPECT_FALSE(sensor->GetConfigurationConnection()->IsConnected());
    sensor->GetConfig();
    sensor->GetCalib();
    sensor->SetConfig();
    sensor->WriteConfig();
    sensor->Reset(2, 0, 0);
    sensor->GetConstants();
    sensor->RequestStates();
    EXPECT_EQ(peer.Codes().size(), 0u);
    EXPECT_EQ(sensor->GetResultEchoes()->GetMaxDetections(), 96u);
    sensor->SetDataMask(2);
    ASSERT_TRUE(WaitForFrame(*sensor));
    auto* info = dynamic_cast<KsConnectionInfoEthernet*>(sensor->GetDataConnection()->GetConnectionInfo());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetDescription(), "Data server connection");
    // The data connection goes to the auxiliary data port, not the main one.
    EXPECT_EQ(info->GetPort(), peer.Sim().GetSettings().mAuxiliaryDataPort);
}

TEST(KsSensorFenwoSimTest, RequestStatesReadsTheThreeStateValues)
{
    FenwoPeer peer;
    auto sensor = peer.Sensor();
    // RequestStates makes exactly one more 0x0002 request, and its answer fills both state
    // properties.
    const size_t before = peer.CountCode(0x0002);
    sensor->RequestStates();
    KestroCore::KsPropertiesContainer& states = sensor->GetResultStates()->GetProperties();
    EXPECT_EQ(states.GetIntegerProperty(0x11A01)->ValueLocked(0), 123456);
    EXPECT_FLOAT_EQ(states.GetFloatProperty(0x500100)->ValueLocked(0), 12.5f);
    EXPECT_EQ(peer.CountCode(0x0002), before + 1);
}

TEST(KsSensorFenwoSimTest, FirmwareTransferTable)
{
    using Fault = SimEthernetSensor::AnswerFault;
    const std::vector<uint8_t> bytes = {0x10, 0x20, 0x30, 0x40, 0x55};
    const struct
    {
        uint16_t deviceType;
        int firmwareType;
        uint16_t refusal; // answer code of the transfer, 0: accepted
        uint16_t crcId;
        uint16_t codeId;
        int64_t code;
        std::string failure;
    } cases[] = {
        {2, 0, 0, 0x0002, 0x0020, 1, "no exception"},
        {4, 1, 0, 0x0802, 0x0820, 2, "no exception"},
        {16, 3, 0, 0x0002, 0x0020, 3, "no exception"},
        {2, 2, 0, 0, 0, 0, "Invalid firmware type: 2"},
        {2, 0, 5, 0, 0, 0, "Update firmware error, request code: 7 wrong answer code: 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceType) + "/" + std::to_string(c.firmwareType));
        FenwoPeer peer([&c](SimFenwoSensor::Settings& s) { s.mDeviceType = c.deviceType; });
        auto sensor = peer.Sensor();
        const size_t before = peer.Codes().size();
        if (c.refusal != 0) {
            // The default first fault lets the 0x0003 answer through, and the second refuses the
            // 0x0007 transfer with the row's code.
            peer.Sim().GetEthernetSensor().ScriptAnswerFaults({Fault{}, Fault{Fault::Kind::AnswerCode, c.refusal}});
        }
        KestroDevice::KsFirmwareData image{bytes, {}};
        EXPECT_EQ(Failure([&] { sensor->UpdateFirmware(c.firmwareType, image, nullptr, nullptr); }), c.failure);
        EXPECT_TRUE(sensor->IsIdle());
        auto codes = peer.Codes();
        codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
        // A refused firmware type sends nothing at all.
        if (c.failure.rfind("Invalid", 0) == 0) {
            EXPECT_TRUE(codes.empty());
            continue;
        }
        // The option byte 0 first, the transfer, then the device type again.
        const std::vector<uint16_t> expected =
            c.refusal == 0 ? std::vector<uint16_t>{0x0003, 0x0007, 0x0002} : std::vector<uint16_t>{0x0003, 0x0007};
        // A refused transfer stops before the 0x0002 read that follows an accepted one.
        EXPECT_EQ(codes, expected);
        if (c.refusal != 0) {
            continue;
        }
        int64_t crc = -1;
        int64_t code = -1;
        int64_t option = -1;
        peer.Sim().GetEthernetSensor().WithProperties([&](KestroCore::KsPropertiesContainer& p) {
            crc = p.GetIntegerProperty(c.crcId)->ValueLocked(0);
            code = p.GetIntegerProperty(c.codeId)->ValueLocked(0);
            option = p.GetIntegerProperty(0x1002)->ValueLocked(0);
        });
        // The simulator must hold the CRC16 of the image bytes and the row's code, with 0x1002
        // left at 0.
        EXPECT_EQ(crc, KestroConnection::TxComputeCRC16(bytes.data(), bytes.size()));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(option, 0);
    }
}

TEST(KsSensorFenwoSimTest, ConstantsReadOrderAndNineIds)
{
    FenwoPeer peer;
    auto sensor = peer.Sensor();
    const size_t before = peer.Codes().size();
    sensor->GetConstants();
    auto codes = peer.Codes();
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    // Only 0x7000 and 0x0002 are sent, after one identification.
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x7000, 0x0002}));
    EXPECT_EQ(peer.Sim().GetIdentificationRequestCount(), 1u);
    KestroCore::KsPropertiesContainer& c = *sensor->GetProperties();
    EXPECT_EQ(c.GetIntegerProperty(0x1003)->ValueLocked(0), 65536);
    EXPECT_EQ(c.GetIntegerProperty(0x1002)->ValueLocked(0), 256);
    EXPECT_EQ(c.GetIntegerProperty(0x610014)->ValueLocked(0), 3);
    EXPECT_EQ(c.GetTextProperty(0x61003C)->GetStringValueLocked(0), "FWO-BOOT-01");
    EXPECT_EQ(c.GetIntegerProperty(0x1020)->ValueLocked(0), 16);
    // Values written by the read leave the serial 0xF00 unmodified.
    EXPECT_FALSE(c.GetProperty(0xF00)->IsModified());
}

TEST(KsSensorFenwoSimTest, FirmwareTransferAnswerReadUpToOneHundredAndOneTimes)
{
    using Fault = SimEthernetSensor::AnswerFault;
    // 2 ms per read keeps 101 timed-out reads short.
    constexpr uint32_t kReadTimeoutMs = 2;
    const std::vector<uint8_t> image = {0xA5, 0x01, 0x02, 0x03};
    const struct
    {
        const char* what;
        int heldReads; // the answer comes after this many silent reads; -1: never
        std::string failure;
    } cases[] = {
        {"answer after 5 silent reads", 5, "no exception"},
        {"answer after 100 silent reads", 100, "no exception"},
        {"no answer", -1, "Read answer timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FenwoPeer peer;
        CountingConnection* connection = nullptr;
        auto sensor = CountingSensor(peer, connection, 0x0007, kReadTimeoutMs);
        const size_t before = peer.Codes().size();
        if (c.heldReads < 0) {
            // The 0x0003 answer goes through; the 0x0007 transfer is never answered.
            peer.Sim().GetEthernetSensor().ScriptAnswerFaults({Fault{}, Fault{Fault::Kind::NoAnswer, 0}});
        } else {
            peer.Sim().HoldBackAnswer(0x0007);
            // The held answer is released just before read number heldReads + 1. With 100 silent
            // reads that is read 101, the last one the sensor makes.
            connection->ReleaseBeforeRead(c.heldReads + 1, [&peer] { peer.Sim().ReleaseHeldAnswer(0x0007); });
        }
        KestroDevice::KsFirmwareData data{image, {}};
        EXPECT_EQ(Failure([&] { sensor->UpdateFirmware(0, data, nullptr, nullptr); }), c.failure);
        EXPECT_TRUE(sensor->IsIdle());
        auto codes = peer.Codes();
        codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
        if (c.heldReads < 0) {
            // One request, read 101 times, and nothing after it.
            EXPECT_EQ(connection->Reads(0x0007), 101);
            // 101 reads of 0x0007, then the error with no 0x0002 after it.
            EXPECT_EQ(codes, (std::vector<uint16_t>{0x0003, 0x0007}));
            continue;
        }
        // The answer leaves just before the read that follows the silent
        // ones, and that read takes it.
        EXPECT_EQ(connection->Reads(0x0007), c.heldReads + 1);
        EXPECT_EQ(codes, (std::vector<uint16_t>{0x0003, 0x0007, 0x0002}));
        const auto images = peer.Sim().GetFirmwareImages();
        ASSERT_EQ(images.size(), 1u);
        // Firmware type 0 travels with transfer code 1, as in the transfer table.
        EXPECT_EQ(images[0].mTransferCode, 1);
        EXPECT_EQ(images[0].mImage, image);
    }
}

TEST(KsSensorFenwoSimTest, FirmwarePackagesGoSectionBySection)
{
    const std::vector<uint8_t> processor = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> unknown = {6, 7};
    const std::vector<uint8_t> fpga = {8, 9, 10};
    using Image = SimFenwoSensor::FirmwareImage;
    const struct
    {
        // Section 0x10000B goes as transfer code 1 and 0x10000C as code 2. Section 0x10000D throws
        // "Invalid firmware type: 255", and later sections are never sent.
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sections;
        std::vector<Image> transferred;
        std::string failure;
    } cases[] = {
        {"processor and FPGA", {{0x10000B, processor}, {0x10000C, fpga}}, {{1, processor}, {2, fpga}}, "no exception"},
        // A section without firmware type ends the package where it stands.
        {"section 0x10000D",
         {{0x10000B, processor}, {0x10000D, unknown}, {0x10000C, fpga}},
         {{1, processor}},
         "Invalid firmware type: 255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KestroTest::TempDir dir;
        // The simulator and the package use the same device type 5, and the constants are read
        // before the package is loaded.
        FenwoPeer peer([](SimFenwoSensor::Settings& s) { s.mDeviceType = 5; });
        auto sensor = peer.Sensor();
        sensor->GetConstants();
        const std::string path = WriteFirmwarePackage(dir, 5, c.sections);
        EXPECT_EQ(Failure([&] { sensor->LoadFirmwareFile(path, nullptr, nullptr); }), c.failure);
        const auto images = peer.Sim().GetFirmwareImages();
        ASSERT_EQ(images.size(), c.transferred.size());
        for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(images[i].mTransferCode, c.transferred[i].mTransferCode);
            EXPECT_EQ(images[i].mImage, c.transferred[i].mImage);
        }
        // Each transferred image costs one 0x0007 request.
        EXPECT_EQ(peer.CountCode(0x0007), c.transferred.size());
        EXPECT_TRUE(sensor->IsIdle());
    }
}

TEST(KsSensorFenwoSimTest, RefusedConstantsReadStopsBeforeTheIdRead)
{
    using Fault = SimEthernetSensor::AnswerFault;
    FenwoPeer peer;
    auto sensor = peer.Sensor();
    auto* serial = sensor->GetProperties()->GetTextProperty(0xF00);
    // Forcing the value marks the serial modified, and the refused read must not clear that flag
    // or overwrite the value.
    serial->ForceStringValueLocked(0, "edited");
    ASSERT_TRUE(serial->IsModified());
    const size_t before = peer.Codes().size();
    // Answer code 3 to 0x7000, shown in decimal as 28672, comes with error code 1.
    peer.Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::AnswerCode, 3}});
    try {
        sensor->GetConstants();
        ADD_FAILURE() << "no exception";
    } catch (const TxComException& e) {
        EXPECT_STREQ(e.what(), "Get category properties error, request code: 28672 wrong answer code: 3");
        EXPECT_EQ(e.GetErrorCode(), 1);
    }
    auto codes = peer.Codes();
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    // The refusal stops GetConstants before its 0x0002 request.
    EXPECT_EQ(codes, std::vector<uint16_t>{0x7000});
    EXPECT_TRUE(serial->IsModified());
    EXPECT_EQ(serial->GetStringValueLocked(0), "edited");
    EXPECT_TRUE(sensor->IsIdle());
}
