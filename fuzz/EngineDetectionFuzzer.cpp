// Fuzzes the engine client's detection decoding: the packet handlers (stream
// synchronisation, block headers, time extension, detections, frame
// bookkeeping, frame completion with the cartesian echoes) over a small fixed
// frame configuration, without a device or a socket.
//
// Input: datagrams one after the other, each a 2-byte little-endian length
// (bit 15 set: the stream is stopped and restarted first) and up to that
// many bytes, handed to the engine's detection connection as its receive
// thread would.
#include "FuzzFrameGeometry.h"
#include "FuzzStreamDatagrams.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsKestroEngine.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsEthernet;
using KestroConnection::KsFrameConfigManager;
using KestroConnection::KsKestroEngine;
using KestroConnection::KsProtocolKestroEngineRTP;
using KestroCore::KsProperty;

namespace {

using FuzzFrameGeometry::Force;

// A sensor with the engine's channel-angle tables and a fixed geometry:
// configuration 0 is 2 x 8 segments in two 2 x 4 tiles, configuration 1 is
// 1 x 4 in one tile; two detections per segment. One azimuth is out of range
// so that frame completion can fail.
class FuzzSensor : public KestroDevice::KsSensor
{
public:
    FuzzSensor()
        : KsSensor(nullptr, nullptr)
    {
        auto& p = *GetProperties();
        for (uint32_t id : {KsKestroEngine::sChannelAnglesIndexId, KsKestroEngine::sChannelAnglesCountId}) {
            auto property = std::make_unique<KestroCore::KsIntegerProperty>(KsProperty::CAT_CALIBRATION, 3, id, 0, 4,
                                                                            "", false);
            p.AddProperty(property.get(), false);
            property.release();
        }
        for (uint32_t id : {KsKestroEngine::sAzimuthId, KsKestroEngine::sElevationId}) {
            auto property =
                std::make_unique<KestroCore::KsFloatProperty>(KsProperty::CAT_CALIBRATION, 3, id, 0, 4, 0, 2, "");
            p.AddProperty(property.get(), false);
            property.release();
        }
        mEngine = std::make_unique<Engine>(this);
        mEngine->CreateConfigProperties();

        FuzzFrameGeometry::ForceTiles(p, {{0, 0, 2, 4}, {0, 1, 2, 4}, {1, 0, 1, 4}});
        Force(p, KestroCore::KsPropertyIds::ID_VERTICAL_SEGMENTS, {2});
        Force(p, KestroCore::KsPropertyIds::ID_HORIZONTAL_SEGMENTS, {8});
        Force(p, KsKestroEngine::sMaxDetectionsPerSegmentId, {2});
        Force(p, KsKestroEngine::sChannelAnglesIndexId, {0, 16});
        Force(p, KsKestroEngine::sChannelAnglesCountId, {16, 4});
        for (uint32_t id : {KsKestroEngine::sAzimuthId, KsKestroEngine::sElevationId}) {
            auto* angles = p.GetFloatProperty(id);
            auto lock = angles->Lock();
            angles->SetCount(20);
            for (size_t i = 0; i < 20; ++i) {
                angles->ForceValue(i, id == KsKestroEngine::sAzimuthId && i == 19 ? 200.0f : -10.0f + i);
            }
        }
        mEngine->BuildFrameConfig();
        mEngine->Attach();
    }

    ~FuzzSensor() override { mEngine.reset(); }

    void SetConfig() override {}
    bool GetEchoes() override { return false; }
    void GetStates() override {}
    void Reset(int, int, int) override {}

    KsProtocolKestroEngineRTP& Connection() { return *mEngine->GetRtpConnection(); }
    // A new stream: a fresh detection connection (statistics), waiting for
    // synchronisation.
    void Restart() { mEngine->Attach(); }
    // The state one input leaves for the next: a new stream, and the newest
    // frame timestamp back to 0 (a step forward, then a step back by more
    // than 0xFFFF, are both taken as new).
    void StartInput()
    {
        mEngine->IsRecentFrame(0x80000000u);
        mEngine->IsRecentFrame(0);
        Restart();
    }

private:
    class Engine : public KsKestroEngine
    {
    public:
        using KsKestroEngine::KsKestroEngine;
        // A detection connection that is never connected: packets are
        // handed to it directly.
        void Attach()
        {
            auto* info = new KsConnectionInfoEthernet("127.0.0.5", 0, "engine", KestroConnection::CONNECTION_ENGINE,
                                                      KsConnectionInfoEthernet::TRANSPORT_UDP);
            auto* ethernet = new KsEthernet(info);
            InstallRtpConnection(std::make_unique<KsProtocolKestroEngineRTP>(info, ethernet));
        }
    };

    std::unique_ptr<Engine> mEngine;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    // Built once: a sensor and its engine take far longer to build than an
    // input takes to decode.
    static FuzzSensor sensor;
    sensor.StartInput();
    KestroFuzz::ForEachStreamDatagram(
        aData, aSize, [&] { sensor.Restart(); },
        [&](const uint8_t* aDatagram, uint32_t aLength) {
            sensor.Connection().HandleDatagram(aDatagram, aLength, "127.0.0.5", 5004);
        });
    return 0;
}
