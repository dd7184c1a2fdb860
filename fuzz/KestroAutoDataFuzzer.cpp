// Fuzzes the decoding of a KestroAuto sensor's data-server answers: the bytes
// are a sequence of answers (16-byte answer header, V1 elements) read as a
// TCP stream, each decoded by the sensor's ProcessDataAnswer with the code
// that the answer echoes (0x0020 echoes, 0x0002 states). The sensor is a
// Verot whose constants give 8 echo records (4 x 1 channels x 2 echoes).
#include "FuzzTavrixPeer.h"

#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "core/EchoBuffer.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorVerot.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

namespace {

using KestroConnection::KsConnection;
using KestroConnection::KsProtocolTavrix;

constexpr uint32_t sRecords = 8;

using KestroFuzz::FuzzPeerBytes;
using KestroFuzz::FuzzPeerProtocol;

class FuzzVerot : public KestroDevice::KsSensorVerot
{
public:
    FuzzVerot()
        : KsSensorKestroAuto(nullptr)
        , KsSensorVerot(nullptr, false)
    {
        using KestroCore::KsPropertyIds;
        KestroCore::KsPropertiesContainer& c = *GetProperties();
        c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->ForceValueLocked(0, 4);
        c.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS)->ForceValueLocked(0, 1);
        c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ForceValueLocked(0, 65536);
        GetResultEchoes()->Init(65536, 256, sRecords);
        GetResultEchoes()->SetHChannelCount(4);
        GetResultEchoes()->SetVChannelCount(1);
        GetResultEchoes()->Swap();
    }
    void Use(std::unique_ptr<KsProtocolTavrix> aProtocol) { SetDataProtocol(std::move(aProtocol), true); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    FuzzPeerBytes peer(aData, aSize);
    FuzzVerot sensor;
    auto owned = std::make_unique<FuzzPeerProtocol>(&peer, FuzzPeerProtocol::Reads::Stream);
    FuzzPeerProtocol* protocol = owned.get();
    protocol->Connect();
    sensor.Use(std::move(owned));

    uint16_t code = 0;
    while (peer.PeekEchoedCode(code)) {
        try {
            protocol->StartRequest(code);
            protocol->ReadAnswer();
            sensor.ProcessDataAnswer(code);
        } catch (const std::exception&) {
            // Refused answers end here; the next one is decoded on its own.
        }
        KestroConnection::KsResultEchoes& echoes = *sensor.GetResultEchoes();
        for (int side = 0; side < 2; ++side) {
            const KestroConnection::EchoBuffer& frame = echoes.GetEchoes(side);
            if (frame.Capacity() != sRecords || frame.Count() > frame.Capacity()) {
                __builtin_trap();
            }
        }
    }
    sensor.Use(nullptr);
    return 0;
}
