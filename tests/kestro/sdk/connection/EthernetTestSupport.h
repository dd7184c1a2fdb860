#pragma once

// Helpers of the Ethernet tests: a property definition for the simulated
// sensor, descriptions and raw loopback sockets. Every address used is a
// loopback address.

#include "SimEthernetSensor.h"
#include "TempDir.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace EthernetTest {

inline constexpr const char* sSensorAddress = "127.0.0.1";
inline constexpr const char* sForeignAddress = "127.0.0.2";

// Device id 0x300: u16 frame rate 25 (configuration); 0x303: four signed
// u16 thresholds (configuration); 0x101: text (constant); 0x1002 / 0x106E:
// option byte and data mask.
inline std::string WriteDefinition(const KestroTest::TempDir& aDir)
{
    const std::string path = aDir.File("sensor.json").string();
    std::ofstream(path) << R"({ "properties": [
      { "id": "0x101", "deviceid": "0x101", "type": "text", "size": 16, "count": 1, "category": "CAT_CONSTANT", "value": "SIM-7" },
      { "id": "0x300", "deviceid": "0x300", "type": "int", "size": 2, "count": 1, "category": "CAT_CONFIGURATION", "value": "25" },
      { "id": "0x303", "deviceid": "0x303", "type": "int", "size": 2, "count": 4, "category": "CAT_CONFIGURATION", "signed": true, "value": ["-10", "20", "30", "40"] },
      { "id": "0x1002", "deviceid": "0x1002", "type": "int", "size": 1, "count": 1, "category": "CAT_OTHER", "value": "0" },
      { "id": "0x106e", "deviceid": "0x106e", "type": "int", "size": 4, "count": 1, "category": "CAT_OTHER", "value": "0" }
    ] })";
    return path;
}

// A sensor on aAddress with free TCP and discovery ports.
inline KestroSim::SimEthernetSensor::Settings SensorSettings(const std::string& aDefinition,
                                                             const std::string& aAddress = sSensorAddress)
{
    KestroSim::SimEthernetSensor::Settings settings;
    settings.mBindAddress = aAddress;
    settings.mTcpPort = 0;
    settings.mDiscoveryPort = 0;
    settings.mDefinitionFile = aDefinition;
    return settings;
}

inline KestroConnection::KsConnectionInfoEthernet* NewInfo(const std::string& aAddress, uint32_t aPort,
                                                           uint32_t aTimeoutMs,
                                                           uint32_t aTransport = KestroConnection::KsConnectionInfoEthernet::TRANSPORT_TCP)
{
    return new KestroConnection::KsConnectionInfoEthernet(aAddress, aPort, "test", KestroConnection::CONNECTION_ETHERNET,
                                                          aTransport, 0, aTimeoutMs);
}

// A UDP socket bound to aAddress (port 0: a free one).
class UdpSocket
{
public:
    explicit UdpSocket(const std::string& aAddress, uint16_t aPort = 0)
        : mFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(aPort);
        inet_pton(AF_INET, aAddress.c_str(), &local.sin_addr);
        ::bind(mFd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    }
    ~UdpSocket() { ::close(mFd); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    uint16_t Port() const
    {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        getsockname(mFd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    void SendTo(const std::string& aAddress, uint16_t aPort, const std::vector<uint8_t>& aBytes) const
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(aPort);
        inet_pton(AF_INET, aAddress.c_str(), &target.sin_addr);
        ::sendto(mFd, aBytes.data(), aBytes.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    }

    int Fd() const { return mFd; }

private:
    int mFd;
};

// A free UDP port on the loopback address.
inline uint16_t FreeUdpPort()
{
    UdpSocket socket(sSensorAddress);
    return socket.Port();
}

// Repeats aStep until it returns true, for at most twenty seconds of real time
// (datagrams on the loopback interface arrive at once; the bound only keeps
// a broken test from hanging).
inline bool Eventually(const std::function<bool()>& aStep)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (aStep()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A simulated sensor on sSensorAddress and a foreign sender on
// sForeignAddress (no discovery, protocol version 2), and a connected
// TProtocol that receives UDP datagrams on a free port, over a KsEthernet.
template <typename TProtocol>
class UdpProtocolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const std::string definition = WriteDefinition(mDir);
        for (const char* address : {sSensorAddress, sForeignAddress}) {
            KestroSim::SimEthernetSensor::Settings settings = SensorSettings(definition, address);
            settings.mDiscovery = false;
            settings.mProtocolVersion = 2;
            (address == sSensorAddress ? mSensor : mForeign).emplace(settings);
        }
        mSensor->Start();
        mForeign->Start();

        mPort = FreeUdpPort();
        mInfo.reset(NewInfo(sSensorAddress, mPort, 1000, KestroConnection::KsConnectionInfoEthernet::TRANSPORT_UDP));
        mEthernet = std::make_unique<KestroConnection::KsEthernet>(mInfo.get());
        mProtocol = std::make_unique<TProtocol>(mInfo.get(), mEthernet.get());
        mProtocol->Connect();
    }

    KestroTest::TempDir mDir;
    std::optional<KestroSim::SimEthernetSensor> mSensor;
    std::optional<KestroSim::SimEthernetSensor> mForeign;
    uint16_t mPort = 0;
    std::unique_ptr<KestroConnection::KsConnectionInfoEthernet> mInfo;
    std::unique_ptr<KestroConnection::KsEthernet> mEthernet;
    std::unique_ptr<TProtocol> mProtocol;
};

} // namespace EthernetTest
