#pragma once

// A simulated KestroAuto sensor on a loopback address for the tests of the
// KestroAuto family. Header only: the test programs that include it link
// the simulated sensors (KestroSim).

#include "ExchangeTimeouts.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimKestroAutoSensor.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KestroTest {

class KestroAutoPeer
{
public:
    static constexpr const char* ADDRESS = "127.0.0.7";

    explicit KestroAutoPeer(
        KestroSim::SimKestroAutoSensor::Model aModel = KestroSim::SimKestroAutoSensor::Model::Verot,
        bool aDataServerTcp = true,
        const std::function<void(KestroSim::SimKestroAutoSensor::Settings&)>& aChange = {})
        : mLoopback(FreePort(SOCK_DGRAM, "127.0.0.1"))
        , mSim(MakeSettings(aModel, aDataServerTcp, aChange))
    {
        mSim.Start();
    }

    // A port that was free a moment ago on the address.
    static uint16_t FreePort(int aType, const std::string& aAddress = ADDRESS)
    {
        // Port 0 in the zeroed address lets bind choose the port, and getsockname reports it in
        // network byte order, which ntohs converts.
        const int fd = ::socket(AF_INET, aType, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // A configuration connection as discovery describes the sensor (type 4,
    // TCP, the sensor's device type), not connected.
    KestroConnection::KsConnection* Connection(uint32_t aTimeoutMs = ANSWERED_TIMEOUT_MS)
    {
        auto* info = new KestroConnection::KsConnectionInfoEthernet(
            ADDRESS, mSim.GetConfigurationPort(), "KestroAuto", KestroConnection::CONNECTION_ETHERNET,
            KestroConnection::KsConnectionInfoEthernet::TRANSPORT_TCP, 0, aTimeoutMs);
        // The simulator's own device type is set on the info, so the factory creates the
        // connection for that sensor kind.
        info->SetDeviceType(mSim.GetDeviceType());
        return KestroConnection::KsConnectionFactory::CreateConnection(info, nullptr, 0);
    }

    // Sets an integer property of the simulated sensor (by device id) to
    // these values.
    void SetValues(uint16_t aDeviceId, const std::vector<int64_t>& aValues)
    {
        mSim.GetEthernetSensor().WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
            KestroCore::KsProperty* property = aProperties.FindPropertyByDeviceId(aDeviceId);
            auto* integer = dynamic_cast<KestroCore::KsIntegerProperty*>(property);
            // The property lock is held across SetCount and every ForceValue, so the count and the
            // values change together.
            auto lock = property->Lock();
            property->SetCount(aValues.size());
            for (size_t i = 0; i < aValues.size(); ++i) {
                integer->ForceValue(i, aValues[i]);
            }
        });
    }

    int64_t Value(uint16_t aDeviceId, size_t aIndex = 0)
    {
        int64_t value = 0;
        mSim.GetEthernetSensor().WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
            auto* property =
                dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
            auto lock = property->Lock();
            value = property->Value(aIndex);
        });
        return value;
    }

    KestroSim::SimKestroAutoSensor& Sim() { return mSim; }
    KestroSim::SimEthernetSensor& Ethernet() { return mSim.GetEthernetSensor(); }

private:
    static KestroSim::SimKestroAutoSensor::Settings
    MakeSettings(KestroSim::SimKestroAutoSensor::Model aModel, bool aDataServerTcp,
                 const std::function<void(KestroSim::SimKestroAutoSensor::Settings&)>& aChange)
    {
        KestroSim::SimKestroAutoSensor::Settings settings;
        settings.mModel = aModel;
        settings.mBindAddress = ADDRESS;
        // The discovery port comes from KsEthernet, so the simulator answers on the port the
        // connection code uses.
        settings.mDiscoveryPort = KestroConnection::KsEthernet::GetDiscoveryPort();
        settings.mDataServerTcp = aDataServerTcp;
        settings.mFrameIntervalMs = 0;
        // aChange runs last, so it can override any default set above, including the model and the
        // address.
        if (aChange) {
            aChange(settings);
        }
        return settings;
    }

    ScopedInstantWaits mWaits;
    KestroSim::ScopedLoopbackNetwork mLoopback;
    KestroSim::SimKestroAutoSensor mSim;
};

} // namespace KestroTest
