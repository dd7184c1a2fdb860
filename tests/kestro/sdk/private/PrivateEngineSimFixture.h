#pragma once

// A simulated engine on a loopback address with the private engine sensor
// that the private device factory builds over a TCP connection to it. The
// detection and waveform ports are free ports; the keep-alive polls once at
// connection only (tests that want it running shorten the period).

#include "EngineTestSensor.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimEngineSensor.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsEngineSensor.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvKestroEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace KestroTest {

class PrivateEngineSimFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KestroConnection::KsKestroEngine::SetDetectionPort(0);
        KestroConnection::KsPrvKestroEngine::SetWaveformPorts(0, 0, 0);
        KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
    }

    void TearDown() override
    {
        mSensor.reset();
        mLoopback.reset();
        if (mSim) {
            mSim->Stop();
        }
        KestroConnection::KsKestroEngine::SetDetectionPort(KestroConnection::KsKestroEngine::sDefaultDetectionPort);
        KestroConnection::KsPrvKestroEngine::SetWaveformPorts(
            KestroConnection::KsPrvKestroEngine::sDefaultRawWaveformPort,
            KestroConnection::KsPrvKestroEngine::sDefaultProcessedWaveformPort,
            KestroConnection::KsPrvKestroEngine::sDefaultShortWaveformPort);
        KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
    }

    // Starts the simulated engine (device type 19 or 21) on aAddress, with
    // aFrameIntervalMs between frames.
    void StartSim(uint16_t aDeviceType = 21, const std::string& aAddress = "127.0.0.1",
                  uint32_t aFrameIntervalMs = 5)
    {
        KestroSim::SimEngineSensor::Settings settings;
        settings.mBindAddress = aAddress;
        settings.mDiscoveryPort = 0;
        settings.mDeviceType = aDeviceType;
        settings.mFrameIntervalMs = aFrameIntervalMs;
        mSim = std::make_unique<KestroSim::SimEngineSensor>(settings);
        mSim->Start();
        mLoopback = std::make_unique<KestroSim::ScopedLoopbackNetwork>(mSim->GetEthernetSensor().GetDiscoveryPort());
    }

    // The private sensor of the simulated engine's device type, built by the
    // factory over a TCP connection (not connected yet).
    KestroDevice::KsSensor* CreateSensor(uint16_t aDeviceType = 21)
    {
        KestroConnection::KsConnection* connection =
            EngineTestSensor::NewTcpConnection(mSim->GetAddress(), mSim->GetTcpPort());
        mSensor.reset(KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(aDeviceType, connection));
        return mSensor.get();
    }

    KestroConnection::KsPrvKestroEngine& Engine()
    {
        return dynamic_cast<KestroConnection::KsPrvKestroEngine&>(
            *dynamic_cast<KestroDevice::KsEngineSensor&>(*mSensor).GetEngine());
    }

    // Element 0 of an integer property of the simulated engine (by device id).
    uint64_t SimValue(uint16_t aDeviceId)
    {
        uint64_t value = 0;
        mSim->GetEthernetSensor().WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
            auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
            if (property != nullptr) {
                value = property->ValueTLocked<uint64_t>(0);
            }
        });
        return value;
    }

    void SetSimValue(uint16_t aDeviceId, int64_t aValue)
    {
        mSim->GetEthernetSensor().WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
            auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
            ASSERT_NE(property, nullptr);
            auto lock = property->Lock();
            property->ForceValue(0, aValue);
        });
    }

    // The connection's protocol-version discovery returns at once.
    ScopedInstantWaits mWaits;
    std::unique_ptr<KestroSim::SimEngineSensor> mSim;
    std::unique_ptr<KestroSim::ScopedLoopbackNetwork> mLoopback;
    std::unique_ptr<KestroDevice::KsSensor> mSensor;
};

} // namespace KestroTest
