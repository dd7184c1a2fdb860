// Fuzzes the raw waveform stream's frame assembly: the packet handlers
// (stream synchronisation, payload header, time extension, geometry changes,
// sample copies, frame publication) of a waveform frame builder over a fixed
// frame configuration, without a sensor. The builder's connection is bound
// once on loopback; no datagram travels.
//
// Input: datagrams one after the other, each a 2-byte little-endian length
// (bit 15 set: the stream is stopped first, so that it synchronises again)
// and up to that many bytes, handed to the builder's connection as its
// receive thread would.
//
// Geometry: configuration 0 is 2 x 8 segments in two 2 x 4 tiles with
// 2 x 8 samples a waveform; configuration 1 is 1 x 8 in two 1 x 4 tiles with
// 1 x 32 samples. The trace provider starts with 16 traces of 16 samples.
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsFrameConfigManager.h"
#include "private/KsPrvKeWaveformFrameBuilder.h"
#include "private/KsPrvResultTraces.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsEthernet;
using KestroConnection::KsFrameConfigManager;
using KestroConnection::KsProtocolKestroEngineRTP;

namespace {

constexpr const char* sSensor = "127.0.0.5";

void Force(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId, const std::vector<int64_t>& aValues)
{
    auto* property = aProperties.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetCount(aValues.size());
    for (size_t i = 0; i < aValues.size(); ++i) {
        property->ForceValue(i, aValues[i]);
    }
}

struct FuzzStream
{
    FuzzStream()
    {
        auto creator = std::make_shared<KsFrameConfigManager>(&mProperties);
        creator->CreateProperties();
        using M = KsFrameConfigManager;
        auto& p = mProperties;
        Force(p, M::sFrameConfigQuantityId, {2});
        Force(p, M::sFrameOpticalTileQuantityId, {2, 2});
        Force(p, M::sFrameVerticalSegmentSizeId, {2, 1});
        Force(p, M::sFrameHorizontalSegmentSizeId, {8, 8});
        Force(p, M::sFrameSizeId, {16, 8});
        Force(p, M::sFrameRateId, {10, 10});
        Force(p, M::sOpticalTileTotalSizeId, {4});
        Force(p, M::sOpticalTileFrameConfigId, {0, 0, 1, 1});
        Force(p, M::sOpticalTileIndexId, {0, 1, 0, 1});
        Force(p, M::sOpticalTileAcquisitionQuantityId, {1, 1, 1, 1});
        Force(p, M::sOpticalTileVerticalSizeId, {2, 2, 1, 1});
        Force(p, M::sOpticalTileHorizontalSizeId, {4, 4, 4, 4});
        Force(p, M::sOpticalTileDbsdTransitionTimeId, {0, 0, 0, 0});
        Force(p, M::sOpticalTileDbsdPositionId, {0, 0, 0, 0});
        Force(p, M::sAcquisitionTileTotalSizeId, {4});
        Force(p, M::sAcquisitionFrameConfigId, {0, 0, 1, 1});
        Force(p, M::sAcquisitionOpticalTileId, {0, 1, 0, 1});
        Force(p, M::sAcquisitionTileIndexId, {0, 0, 0, 0});
        Force(p, M::sAcquisitionSegmentQuantityId, {8, 8, 4, 4});
        Force(p, M::sAcquisitionVerticalSizeId, {2, 2, 1, 1});
        Force(p, M::sAcquisitionHorizontalSizeId, {4, 4, 4, 4});
        Force(p, M::sAcquisitionAccumulationId, {1, 1, 1, 1});
        Force(p, M::sAcquisitionOversamplingId, {2, 2, 1, 1});
        Force(p, M::sAcquisitionBasePointId, {8, 8, 32, 32});
        Force(p, M::sAcquisitionLaserEnabledId, {1, 1, 1, 1});
        Force(p, M::sCurrentFrameConfigId, {0});
        auto manager = std::make_shared<KsFrameConfigManager>(&mProperties);
        manager->Initialize();

        mTraces.Init(16, 16);
        mBuilder = std::make_unique<KestroConnection::KsPrvKeWaveformFrameBuilder>(&mTraces, manager, 97);
        mBuilder->AddResultProperties();
        auto* info = new KsConnectionInfoEthernet(sSensor, 0, "waveforms", KestroConnection::CONNECTION_ENGINE,
                                                  KsConnectionInfoEthernet::TRANSPORT_UDP);
        auto* ethernet = new KsEthernet(info);
        mBuilder->SetConnection(std::make_unique<KsProtocolKestroEngineRTP>(info, ethernet));
        mBuilder->ConnectStream();
    }

    KestroCore::KsPropertiesContainer mProperties;
    KestroConnection::KsPrvResultTraces mTraces;
    std::unique_ptr<KestroConnection::KsPrvKeWaveformFrameBuilder> mBuilder;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    // Built once; each input starts a new stream.
    static FuzzStream stream;
    stream.mBuilder->StopReceive();
    stream.mBuilder->ResetRtpStatistics();
    size_t offset = 0;
    while (offset + 2 <= aSize) {
        const uint16_t prefix = static_cast<uint16_t>(aData[offset] | (aData[offset + 1] << 8));
        offset += 2;
        const size_t length = std::min<size_t>(prefix & 0x7FFF, aSize - offset);
        if ((prefix & 0x8000) != 0) {
            stream.mBuilder->StopReceive();
        }
        // A buffer of exactly the datagram's size, so that any read past it
        // is caught.
        std::unique_ptr<uint8_t[]> datagram(new uint8_t[length > 0 ? length : 1]);
        if (length > 0) {
            std::memcpy(datagram.get(), aData + offset, length);
        }
        try {
            stream.mBuilder->GetConnection()->HandleDatagram(datagram.get(), static_cast<uint32_t>(length), sSensor,
                                                             5005);
        } catch (const std::exception&) {
        }
        offset += length;
    }
    return 0;
}
