// Fuzzes what a Hadrel does with one data message and its channel geometry.
//
// Input: 10 bytes of geometry, then one assembled data message (16-byte
// answer header, V1 elements) as the RTP reassembly hands it over.
//   byte 0: H (0..32)            byte 1: V (0..8)
//   byte 2: zones (0..4)         byte 3: element 0 of 0x1028 (0..15); the
//                                        other elements hold H / zones
//   byte 4: bit 0 per-channel angle tables, bit 1 their element 0 set to 0,
//           bit 2 tables one element short of H x V
//   byte 5: distance scale (0, 1, 1000 or 65536 by the low two bits)
//   byte 6: emitter intensity levels (0..3)
//   byte 7: maximum echoes per channel (1..4)
//   bytes 8-9: a channel index (little-endian) for the index maps
// The message is decoded by the family's ProcessDataAnswer with the code it
// echoes (an echo frame that ends computes its coordinates), then the
// coordinates are computed once more and the index maps run on the index.
#include "FuzzTavrixPeer.h"

#include "connection/KsProtocolTavrix.h"
#include "core/EchoBuffer.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorHadrel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using KestroCore::KsPropertyIds;
using KestroFuzz::FuzzPeerBytes;
using KestroFuzz::FuzzPeerProtocol;

constexpr size_t sGeometryBytes = 10;

class FuzzHadrel : public KestroDevice::KsSensorHadrel
{
public:
    FuzzHadrel(const uint8_t* aGeometry)
        : KsSensorKestroAuto(nullptr)
        , KsSensorHadrel(nullptr, false)
    {
        KestroCore::KsPropertiesContainer& c = *GetProperties();
        const int64_t h = aGeometry[0] % 33;
        const int64_t v = aGeometry[1] % 9;
        const size_t zones = aGeometry[2] % 5;
        const int64_t n = aGeometry[3] % 16;
        const uint8_t tables = aGeometry[4];
        static const int64_t scales[] = {0, 1, 1000, 65536};
        const int64_t scale = scales[aGeometry[5] % 4];
        const uint32_t levels = aGeometry[6] % 4;
        const int64_t perChannel = 1 + aGeometry[7] % 4;

        c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->ForceValueLocked(0, h);
        c.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS)->ForceValueLocked(0, v);
        c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ForceValueLocked(0, scale);
        c.GetIntegerProperty(KsPropertyIds::ID_MAX_ECHOES_PER_SEGMENT)->ForceValueLocked(0, perChannel);
        {
            KestroCore::KsIntegerProperty* split = c.GetIntegerProperty(0x1028);
            auto lock = split->Lock();
            split->SetCount(zones);
            for (size_t i = 0; i < zones; ++i) {
                split->ForceValue(i, i == 0 ? n : h / static_cast<int64_t>(zones));
            }
        }
        {
            KestroCore::KsEnumProperty* intensity = c.GetEnumProperty(0x2A);
            auto lock = intensity->Lock();
            for (uint32_t i = 0; i < levels; ++i) {
                intensity->AddEnumPair(25 * (i + 1), std::to_string(25 * (i + 1)) + "%");
            }
        }
        if ((tables & 1) != 0) {
            size_t count = static_cast<size_t>(h * v);
            if ((tables & 4) != 0 && count > 0) {
                --count;
            }
            for (uint32_t id : {0x12Du, 0x12Eu}) {
                KestroCore::KsFloatProperty* table = c.GetFloatProperty(id);
                auto lock = table->Lock();
                table->SetCount(count);
                for (size_t i = 0; i < count; ++i) {
                    const float value =
                        id == 0x12D ? 30.0f - 2.5f * static_cast<float>(i % std::max<int64_t>(h, 1))
                                    : static_cast<float>(i / std::max<int64_t>(h, 1)) - 3.5f;
                    table->ForceValue(i, (tables & 2) != 0 && i == 0 ? 0.0f : value);
                }
            }
        }
        const auto records = static_cast<uint32_t>(std::max<int64_t>(h * v * perChannel, 1));
        GetResultEchoes()->Init(static_cast<uint32_t>(scale), 256, records);
        GetResultEchoes()->Swap();
        mRecords = records;
    }

    void Use(std::unique_ptr<KestroConnection::KsProtocolTavrix> aProtocol)
    {
        SetDataProtocol(std::move(aProtocol), false);
    }

    void CheckEchoes()
    {
        KestroConnection::KsResultEchoes& echoes = *GetResultEchoes();
        for (int side = 0; side < 2; ++side) {
            const KestroConnection::EchoBuffer& frame = echoes.GetEchoes(side);
            if (frame.Capacity() != mRecords || frame.Count() > frame.Capacity()) {
                __builtin_trap();
            }
        }
    }

private:
    uint32_t mRecords = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < sGeometryBytes) {
        return 0;
    }
    FuzzHadrel sensor(aData);
    FuzzPeerBytes peer(aData + sGeometryBytes, aSize - sGeometryBytes);
    auto owned = std::make_unique<FuzzPeerProtocol>(&peer, FuzzPeerProtocol::Reads::Stream);
    FuzzPeerProtocol* protocol = owned.get();
    protocol->ForceElementHeaderV1(true);
    protocol->Connect();
    sensor.Use(std::move(owned));

    uint16_t code = 0;
    if (peer.PeekEchoedCode(code)) {
        try {
            protocol->StartRequest(code);
            protocol->ReadAnswer();
            sensor.ProcessDataAnswer(code);
        } catch (const std::exception&) {
            // A refused message or geometry ends the decoding.
        }
        sensor.CheckEchoes();
    }
    try {
        sensor.ComputeCartesianEchoes();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    sensor.CheckEchoes();

    const auto index = static_cast<uint32_t>(aData[8] | (aData[9] << 8));
    try {
        const uint32_t mapped = sensor.RemapChannelIndex(index);
        // A well-formed geometry maps back.
        const int64_t h = aData[0] % 33;
        const size_t zones = aData[2] % 5;
        const int64_t n = aData[3] % 16;
        if (zones > 0 && n * static_cast<int64_t>(zones) == h && sensor.UnmapChannelIndex(mapped) != index) {
            __builtin_trap();
        }
    } catch (const std::invalid_argument&) {
    }
    try {
        sensor.UnmapChannelIndex(index);
    } catch (const std::invalid_argument&) {
    }
    sensor.Use(nullptr);
    return 0;
}
