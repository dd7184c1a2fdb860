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
#include "FuzzFrameGeometry.h"
#include "FuzzStreamDatagrams.h"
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

using FuzzFrameGeometry::Force;

struct FuzzStream
{
    FuzzStream()
    {
        auto creator = std::make_shared<KsFrameConfigManager>(&mProperties);
        creator->CreateProperties();
        auto& p = mProperties;
        FuzzFrameGeometry::ForceTiles(p, {{0, 0, 2, 4, 2, 8}, {0, 1, 2, 4, 2, 8}, {1, 0, 1, 4, 1, 32}, {1, 1, 1, 4, 1, 32}});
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
    KestroFuzz::ForEachStreamDatagram(
        aData, aSize, [&] { stream.mBuilder->StopReceive(); },
        [&](const uint8_t* aDatagram, uint32_t aLength) {
            stream.mBuilder->GetConnection()->HandleDatagram(aDatagram, aLength, sSensor, 5005);
        });
    return 0;
}
