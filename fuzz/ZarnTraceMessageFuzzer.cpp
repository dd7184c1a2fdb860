// Fuzzes the private Zarn's reading of a pushed trace message: the input is
// the message as the sensor pushes it (8-byte request header, then
// elements), read as one USB-style packet by a protocol over the input's
// bytes, then decoded into the selected trace provider. A decoded frame is
// published, so the next input is decoded into the other side of the
// buffer. A refused message changes nothing; an accepted one never copies
// more than the message holds.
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

namespace {

using KestroDevice::KsPrvSensorZarn;
using KestroFuzz::FuzzPeerBytes;
using KestroFuzz::FuzzPeerProtocol;

// One replayed twin for the whole run, its providers sized as after its
// constants.
KsPrvSensorZarn& Sensor()
{
    static KsPrvSensorZarn* sensor = [] {
        auto* created = new KsPrvSensorZarn(nullptr, true);
        created->GetResultTraces(0)->Init(KsPrvSensorZarn::TRACE_COUNT, 0);
        created->GetResultTraces(1)->Init(KsPrvSensorZarn::TRACE_COUNT, 0);
        return created;
    }();
    return *sensor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1) {
        return 0;
    }
    KsPrvSensorZarn& sensor = Sensor();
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
