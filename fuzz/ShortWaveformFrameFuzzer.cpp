// Fuzzes the short-waveform stream's frame assembly: the packet handlers of a
// short-waveform frame builder (payload header, time extension, records and
// their echoes, snippets, the echo results shared with the engine, frame
// publication) over a private engine sensor with a fixed geometry, with a
// capture running into a scratch folder. The builder's connection is bound
// once on loopback; no datagram travels.
//
// Input: datagrams one after the other, each a 2-byte little-endian length
// (bit 15 set: the stream is stopped first, so that it starts again) and up
// to that many bytes, handed to the builder's connection as its receive
// thread would.
//
// Geometry: configuration 0 is 2 x 8 segments in two 2 x 4 tiles,
// configuration 1 is 1 x 4 in one tile; two echoes per segment (32 echo
// records); short waveforms of 64 samples; 3000 m between base points, so
// that large raw distances leave the 32-bit range.
#include "FuzzFrameGeometry.h"
#include "FuzzScratchFolder.h"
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
#include "private/KsPrvKeShortWaveformFrameBuilder.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"
#include "private/KsPrvShortWaveformRecorder.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsEthernet;
using KestroConnection::KsFrameConfigManager;
using KestroConnection::KsKestroEngine;
using KestroConnection::KsProtocolKestroEngineRTP;
using KestroCore::KsProperty;

namespace {

constexpr const char* sSensor = "127.0.0.5";
constexpr uint16_t sWaveformLength = 64;

using FuzzFrameGeometry::Force;

class FuzzSensor : public KestroDevice::KsSensor, public KestroDevice::KsPrvSensor
{
public:
    FuzzSensor()
        : KsSensor(nullptr, nullptr)
    {
        auto& p = *GetProperties();
        auto length = std::make_unique<KestroCore::KsIntegerProperty>(KsProperty::CAT_CONSTANT, 2, 0x1796, 0, 2,
                                                                      "Short waveform length", false);
        length->ForceValueLocked(0, sWaveformLength);
        p.AddProperty(length.get(), false);
        length.release();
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
        mTraces.Init(16, sWaveformLength);
        mEngine = std::make_unique<KsKestroEngine>(this);
        mEngine->CreateConfigProperties();

        FuzzFrameGeometry::ForceTiles(p, {{0, 0, 2, 4}, {0, 1, 2, 4}, {1, 0, 1, 4}});
        Force(p, KestroCore::KsPropertyIds::ID_VERTICAL_SEGMENTS, {2});
        Force(p, KestroCore::KsPropertyIds::ID_HORIZONTAL_SEGMENTS, {8});
        Force(p, KsKestroEngine::sMaxDetectionsPerSegmentId, {2});
        {
            auto* distance = p.GetFloatProperty(0x1009);
            auto lock = distance->Lock();
            distance->ForceValue(0, 3000.0f);
        }
        mEngine->BuildFrameConfig();

        mBuilder = std::make_unique<KestroConnection::KsPrvKeShortWaveformFrameBuilder>(
            this, mEngine.get(), mEngine->GetFrameConfigManager(), 99);
        mBuilder->AddResultProperties();
        auto* info = new KsConnectionInfoEthernet(sSensor, 0, "short waveforms", KestroConnection::CONNECTION_ENGINE,
                                                  KsConnectionInfoEthernet::TRANSPORT_UDP);
        auto* ethernet = new KsEthernet(info);
        mBuilder->SetConnection(std::make_unique<KsProtocolKestroEngineRTP>(info, ethernet));
        mBuilder->ConnectStream();

        if (!mFolder.Path().empty()) {
            mBuilder->SetRecordPath(mFolder.Path());
        }
    }

    ~FuzzSensor() override
    {
        mBuilder.reset();
        mEngine.reset();
    }

    // A new stream with a fresh, empty capture, and the newest frame
    // timestamp back to 0 (a step forward, then a step back by more than
    // 0xFFFF, are both taken as new).
    void StartInput()
    {
        mBuilder->StopReceive();
        mBuilder->ResetRtpStatistics();
        mEngine->IsRecentFrame(0x80000000u);
        mEngine->IsRecentFrame(0);
        if (mFolder.Path().empty()) {
            return;
        }
        mBuilder->StopRecording();
        const std::string last = mBuilder->GetRecorder().GetFileName();
        if (!last.empty()) {
            std::error_code error;
            std::filesystem::remove(last, error);
        }
        try {
            mBuilder->StartRecording();
        } catch (const std::exception&) {
        }
    }

    KestroConnection::KsPrvKeShortWaveformFrameBuilder& Builder() { return *mBuilder; }

    uint16_t GetTraces(int) override { return 0; }
    void WriteMemory(uint8_t, uint64_t, uint32_t, const uint8_t*, uint16_t, uint8_t) override {}
    void ReadMemory(uint8_t, uint64_t, uint32_t, uint8_t*, uint16_t, uint8_t) override {}
    KestroConnection::KsPrvResultTraces* GetResultTraces(int aTraceType) override
    {
        return aTraceType == 4 ? &mTraces : KsPrvSensor::GetResultTraces(aTraceType);
    }
    void SetConfig() override {}
    bool GetEchoes() override { return false; }
    void GetStates() override {}
    void Reset(int, int, int) override {}

private:
    KestroConnection::KsPrvResultTraces mTraces;
    std::unique_ptr<KsKestroEngine> mEngine;
    std::unique_ptr<KestroConnection::KsPrvKeShortWaveformFrameBuilder> mBuilder;
    KestroFuzz::FuzzScratchFolder mFolder;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    // Built once: a sensor and its engine take far longer to build than an
    // input takes to decode.
    static FuzzSensor sensor;
    sensor.StartInput();
    KestroFuzz::ForEachStreamDatagram(
        aData, aSize, [&] { sensor.Builder().StopReceive(); },
        [&](const uint8_t* aDatagram, uint32_t aLength) {
            sensor.Builder().GetConnection()->HandleDatagram(aDatagram, aLength, sSensor, 5007);
        });
    return 0;
}
