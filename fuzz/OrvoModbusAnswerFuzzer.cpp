// Fuzzes the checks of the answers that the private twin of the
// single-segment Modbus sensor reads from the line: a trace (0x42), a
// 4-byte register (0x64), the learn state (0x67) and a learn trace (0x68).
// The frame is given as the transport delivers it (slave address first, CRC
// last, at most 256 bytes); a trace with a new timestamp is published in the
// raw provider.
//
// Input layout: byte 0 selects the answer (value mod 4: 0x42, 0x64, 0x67,
// 0x68); the rest is the frame.
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorOrvoModbus.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace {

using KestroDevice::KsPrvSensorOrvoModbus;

constexpr size_t MAX_FRAME = KsPrvSensorOrvoModbus::ANSWER_BUFFER_SIZE;

// A new twin for every input, so that a finding reproduces from its input
// alone.
std::unique_ptr<KsPrvSensorOrvoModbus> MakeSensor()
{
    auto sensor = std::make_unique<KsPrvSensorOrvoModbus>(nullptr, true);
    sensor->GetResultTraces(0)->Init(1, 0);
    return sensor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1) {
        return 0;
    }
    // Exactly the received bytes, so that reading past them is caught.
    const std::vector<uint8_t> frame(aData + 1, aData + 1 + std::min(aSize - 1, MAX_FRAME));
    const int length = static_cast<int>(frame.size());
    try {
        switch (aData[0] % 4) {
        case 0: MakeSensor()->StoreTraceAnswer(frame.data(), length); break;
        case 1: KsPrvSensorOrvoModbus::DecodeRegisterAnswer(frame.data(), length); break;
        case 2: KsPrvSensorOrvoModbus::DecodeLearnState(frame.data(), length); break;
        default: {
            uint16_t words[KsPrvSensorOrvoModbus::LEARN_TRACE_LENGTH];
            KsPrvSensorOrvoModbus::DecodeLearnTrace(frame.data(), length, words);
            break;
        }
        }
    } catch (const std::exception&) {
        // Refused answers are the expected outcome of most inputs.
    }
    return 0;
}
