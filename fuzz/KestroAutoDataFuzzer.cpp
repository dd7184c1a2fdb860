// Fuzzes the decoding of a KestroAuto sensor's data-server answers. The first
// byte chooses the data-server mode (bit 0: TCP) and the private data mask
// (bits 1 to 7: states, echoes, -, raw traces, filtered traces, trace types 2
// and 3); the rest is a sequence of answers (16-byte answer header, V1
// elements) read as a TCP stream, each decoded by the sensor's
// ProcessDataAnswer with the code that the answer echoes (0x0020 echoes,
// 0x0002 states, 0x0004, 0x0010, 0x0080 and 0x0100 traces), after the
// request of the next pending data kind. The sensor is a private Hadrel whose
// constants give 8 echo records (4 x 1 channels x 2 echoes) and four trace
// results of 4 traces of at most 16 samples.
#include "FuzzTavrixPeer.h"

#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "core/EchoBuffer.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvSensorHadrel.h"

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
constexpr uint32_t sTraces = 4;
constexpr uint32_t sTraceLength = 16;

using KestroFuzz::FuzzPeerBytes;
using KestroFuzz::FuzzPeerProtocol;

class FuzzHadrel : public KestroDevice::KsPrvSensorHadrel
{
public:
    explicit FuzzHadrel(uint32_t aMask)
        : KsSensorKestroAuto(nullptr)
        , KsPrvSensorHadrel(nullptr, false)
    {
        using KestroCore::KsPropertyIds;
        KestroCore::KsPropertiesContainer& c = *GetProperties();
        c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->ForceValueLocked(0, 4);
        c.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS)->ForceValueLocked(0, 1);
        c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ForceValueLocked(0, 65536);
        c.GetIntegerProperty(0x1028)->ForceValueLocked(0, 4);
        GetResultEchoes()->Init(65536, 256, sRecords);
        GetResultEchoes()->SetHChannelCount(4);
        GetResultEchoes()->SetVChannelCount(1);
        GetResultEchoes()->Swap();
        for (int type = 0; type < 4; ++type) {
            GetResultTraces(type)->Init(sTraces, sTraceLength);
        }
        // The mask as the sensor keeps it; nothing is sent.
        KsSensor::SetDataMask(aMask);
    }
    void Use(std::unique_ptr<KsProtocolTavrix> aProtocol, bool aOverTcp)
    {
        SetDataProtocol(std::move(aProtocol), aOverTcp);
    }
};

// The invariants the readers of a published or half-written side rely on.
void CheckTraces(FuzzHadrel& aSensor)
{
    for (int type = 0; type < 4; ++type) {
        KestroConnection::KsPrvResultTraces& traces = *aSensor.GetResultTraces(type);
        for (int side = 0; side < 2; ++side) {
            const KestroConnection::TraceList& list = *traces.GetBuffer(side);
            if (list.mTraces.size() != sTraces || list.mTraceCount > list.mTraces.size() ||
                list.mTraceLength > sTraceLength) {
                __builtin_trap();
            }
            for (const KestroConnection::Trace& trace : list.mTraces) {
                if (trace.mSamples.size() < sTraceLength) {
                    __builtin_trap();
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize == 0) {
        return 0;
    }
    const bool overTcp = (aData[0] & 1) != 0;
    const uint32_t mask = aData[0] >> 1;
    FuzzPeerBytes peer(aData + 1, aSize - 1);
    FuzzHadrel sensor(mask);
    auto owned = std::make_unique<FuzzPeerProtocol>(&peer, FuzzPeerProtocol::Reads::Stream);
    FuzzPeerProtocol* protocol = owned.get();
    protocol->Connect();
    sensor.Use(std::move(owned), overTcp);

    uint32_t pending = 0;
    uint16_t code = 0;
    while (peer.PeekEchoedCode(code)) {
        try {
            if (pending == 0) {
                pending = mask;
            }
            sensor.RequestNextData(pending);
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
        CheckTraces(sensor);
    }
    sensor.Use(nullptr, true);
    return 0;
}
