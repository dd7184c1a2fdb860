// Fuzzes what a Fenwo data server pushes: the input is the byte stream of
// the data connection (messages with V1 element headers, version 3), read
// message after message through GetData of a private Fenwo whose echo result
// holds 8 records (echo decoding, coordinates, swap) and whose trace results
// hold 4 channels of 32 samples (2-byte raw, 4-byte filtered): echoes,
// states and raw and filtered traces.
//
// Byte 0 chooses the data mask (its bits 1, 2, 8 and 16) and, with bit
// 0x80, leaves the trace results unsized; the stream starts at byte 1.
#include "FuzzTavrixPeer.h"

#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/TxTimeoutException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorFenwo.h"
#include "private/KsPrvSensorFenwo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

namespace {

using KestroFuzz::FuzzPeerBytes;

// The data connection: exact reads over the fuzz bytes (a time-out when they
// are used up), connected from the start.
class BytesProtocol : public KestroFuzz::FuzzPeerProtocol
{
public:
    explicit BytesProtocol(FuzzPeerBytes* aPeer)
        : FuzzPeerProtocol(aPeer, Reads::ExactStream)
    {
        SetConnected(true);
    }
    void Connect() override {}
};

class FuzzFenwo : public KestroDevice::KsPrvSensorFenwo
{
public:
    explicit FuzzFenwo(FuzzPeerBytes* aInterface)
        : KsPrvSensorFenwo(nullptr, false)
    {
        auto protocol = std::make_unique<BytesProtocol>(aInterface);
        protocol->ForceElementHeaderV1(true);
        protocol->SetProtocolVersion(3);
        SetDataConnection(std::move(protocol));
    }
    using KsPrvSensorFenwo::SizeTraceResults;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1) {
        return 0;
    }
    const uint8_t choice = aData[0];
    ++aData;
    --aSize;
    // Declared first: the sensor's data connection reads from it until the
    // sensor is gone.
    FuzzPeerBytes stream(aData, aSize);
    stream.Connect();
    FuzzFenwo fenwo(&stream);
    {
        using Ids = KestroCore::KsPropertyIds;
        KestroCore::KsPropertiesContainer& properties = *fenwo.GetProperties();
        auto* segments = properties.GetIntegerProperty(Ids::ID_HORIZONTAL_SEGMENTS);
        segments->ForceValueLocked(0, 4);
        fenwo.UpdateConstants();
        fenwo.GetResultEchoes()->Init(65536, 2097152, 8);
        if ((choice & 0x80) == 0) {
            properties.GetIntegerProperty(KestroDevice::KsPrvSensorFenwo::ID_NUMBER_SAMPLE_MAX)->ForceValueLocked(0, 32);
            properties.GetIntegerProperty(KestroDevice::KsPrvSensorFenwo::ID_TRACE_LENGTH)->ForceValueLocked(0, 32);
            fenwo.SizeTraceResults();
        }
        fenwo.KsSensor::SetDataMask(choice & 0x1B);
    }
    while (!stream.AtEnd()) {
        const size_t before = stream.Position();
        try {
            fenwo.GetData();
        } catch (const std::exception&) {
            // Refused messages are the expected outcome of most inputs.
        }
        // Every GetData starts by reading a message header; one that consumed
        // nothing would spin for ever on a live connection.
        if (stream.Position() == before) {
            __builtin_trap();
        }
    }
    return 0;
}
