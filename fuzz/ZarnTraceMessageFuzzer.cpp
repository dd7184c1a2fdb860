// Fuzzes the private Zarn's reading of a pushed trace message: the input is
// the message as the sensor pushes it (8-byte request header, then
// elements), read as one USB-style packet by a protocol over the input's
// bytes, then decoded into the selected trace provider of a new twin. A
// decoded frame is published. A refused message changes nothing; an accepted
// one never copies more than the message holds.
//
// Input layout: byte 0 bit 0 selects the provider (0 raw, 1 filtered), bit 1
// the element header layout (1: V2); the rest is the message.
#include "FuzzTavrixPeer.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorZarn.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

namespace {

using KestroDevice::KsPrvSensorZarn;
using KestroFuzz::FuzzPeerBytes;
using KestroFuzz::FuzzPeerProtocol;

// A new replayed twin for every input, its providers sized as after its
// constants, so that a finding reproduces from its input alone.
std::unique_ptr<KsPrvSensorZarn> MakeSensor()
{
    auto sensor = std::make_unique<KsPrvSensorZarn>(nullptr, true);
    sensor->GetResultTraces(0)->Init(KsPrvSensorZarn::TRACE_COUNT, 0);
    sensor->GetResultTraces(1)->Init(KsPrvSensorZarn::TRACE_COUNT, 0);
    return sensor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1) {
        return 0;
    }
    const std::unique_ptr<KsPrvSensorZarn> twin = MakeSensor();
    KsPrvSensorZarn& sensor = *twin;
    {
        auto* type = sensor.GetProperties()->GetIntegerProperty(KsPrvSensorZarn::ID_TRACE_TYPE);
        auto lock = type->Lock();
        type->ForceValue(0, aData[0] & 1);
    }
    FuzzPeerBytes peer(aData + 1, aSize - 1);
    FuzzPeerProtocol protocol(&peer, FuzzPeerProtocol::Reads::Packet);
    if ((aData[0] & 2) != 0) {
        protocol.ForceElementHeaderV1(false);
        protocol.SetProtocolVersion(3);
    }
    try {
        protocol.Connect();
        protocol.ReadRequest();
        sensor.ReadTraces(protocol);
        sensor.SelectedTraces().GetResultBuffer()->Swap();
    } catch (const std::exception&) {
        // Refused messages are the expected outcome of most inputs.
    }
    return 0;
}
