#pragma once

#include "KsTestSensorModel.h"

#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimEngineSensor.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "device/KsEngineSensor.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvKestroEngine.h"
#include "private/KsPrvDeviceFactory.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

// The simulated engine (device type 21, or 19 for a Tryvo) on 127.0.0.2
// with discovery on the loopback interface, and an engine sensor of that
// type connected to it through the factories, as the connection dialog does. The engine's
// detection port is chosen by the system; waits of the sensor-access layer
// run on a virtual clock. A streaming engine sends a frame every
// aFrameIntervalMs of real time (0: at its configured frame rate); the frames'
// own timestamps always advance by the configured frame period.
class KsEngineModelFixture
{
public:
    static constexpr const char* sAddress = "127.0.0.2";

    static constexpr uint16_t sDemoType = 21;
    static constexpr uint16_t sTryvoType = 19;

    explicit KsEngineModelFixture(uint32_t aFrameIntervalMs = 0, uint16_t aDeviceType = sDemoType)
    {
        KestroConnection::KsKestroEngine::SetDetectionPort(0);
        // The waveform streams of the private engine too.
        KestroConnection::KsPrvKestroEngine::SetWaveformPorts(0, 0, 0);
        KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
        KestroSim::SimEngineSensor::Settings settings;
        settings.mBindAddress = sAddress;
        settings.mDiscoveryPort = 0;
        settings.mDeviceType = aDeviceType;
        settings.mFrameIntervalMs = aFrameIntervalMs;
        mSim = std::make_unique<KestroSim::SimEngineSensor>(settings);
        mSim->Start();
        mLoopback = std::make_unique<KestroSim::ScopedLoopbackNetwork>(mSim->GetEthernetSensor().GetDiscoveryPort());
    }

    ~KsEngineModelFixture()
    {
        mLoopback.reset();
        mSim->Stop();
        KestroConnection::KsKestroEngine::SetDetectionPort(KestroConnection::KsKestroEngine::sDefaultDetectionPort);
        KestroConnection::KsPrvKestroEngine::SetWaveformPorts(KestroConnection::KsPrvKestroEngine::sDefaultRawWaveformPort,
                                                             KestroConnection::KsPrvKestroEngine::sDefaultProcessedWaveformPort,
                                                             KestroConnection::KsPrvKestroEngine::sDefaultShortWaveformPort);
        KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
    }

    KsEngineModelFixture(const KsEngineModelFixture&) = delete;
    KsEngineModelFixture& operator=(const KsEngineModelFixture&) = delete;

    // A connected engine sensor of the simulated engine's type.
    std::unique_ptr<KestroDevice::KsSensor> ConnectSensor()
    {
        auto info = std::make_unique<KestroConnection::KsConnectionInfoEthernet>(
            sAddress, mSim->GetTcpPort(), "engine", KestroConnection::CONNECTION_ETHERNET,
            KestroConnection::KsConnectionInfoEthernet::TRANSPORT_TCP);
        std::unique_ptr<KestroConnection::KsConnection> stack(
            KestroConnection::KsConnectionFactory::CreateConnection(info.get(), nullptr, 0));
        if (!stack)
            throw std::runtime_error("No connection stack for the simulated engine");
        stack->SetOwner(true);
        info.release();
        std::unique_ptr<KestroDevice::KsSensor> sensor(
            KestroDevice::KsPrvDeviceFactory::CreateSensorFromConnection(stack.get()));
        stack.release();
        if (!sensor)
            throw std::runtime_error("No sensor for the simulated engine");
        sensor->Connect();
        return sensor;
    }

    // A connected engine sensor without its status poll, which
    // would take the answers that a test scripts for its own requests.
    std::unique_ptr<KestroDevice::KsSensor> ConnectQuietSensor()
    {
        auto sensor = ConnectSensor();
        auto* engine = dynamic_cast<KestroDevice::KsEngineSensor*>(sensor.get());
        if (engine == nullptr || engine->GetEngine() == nullptr)
            throw std::runtime_error("Not an engine sensor");
        engine->GetEngine()->StopKeepAlive();
        return sensor;
    }

    KestroSim::SimEngineSensor& Sim() { return *mSim; }

private:
    KestroTest::ScopedInstantWaits mWaits;
    std::unique_ptr<KestroSim::SimEngineSensor> mSim;
    std::unique_ptr<KestroSim::ScopedLoopbackNetwork> mLoopback;
};
