// Fuzzes the decoding of the carrier board's function 0x45 answers into the
// carrier's properties, and the encoding of the port records read back.
//
// Input layout: byte 0 selects the answer (value mod 5): 0 serial ports,
// 1 software, 2 identity, 3 serial ports, 4 CAN ports (sub-functions 0 to 4;
// 3 is read as the identity, as sub-function 3 is). The rest, at most 256
// bytes as the interface delivers, is the frame (slave address first, CRC
// last) in a cleared 256-byte buffer.
#include "device/KsCarrierEnhancedModbus.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

using KestroDevice::KsCarrierEnhancedModbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1) {
        return 0;
    }
    std::array<uint8_t, KsCarrierEnhancedModbus::ANSWER_BUFFER_SIZE> frame{};
    const size_t length = std::min(aSize - 1, frame.size());
    std::copy(aData + 1, aData + 1 + length, frame.begin());
    const int frameLength = static_cast<int>(length);

    KsCarrierEnhancedModbus carrier(nullptr);
    try {
        switch (aData[0] % 5) {
        case 0:
            KsCarrierEnhancedModbus::DecodeSerialPorts(*carrier.GetSerialPortProperties(), frame.data(), frameLength);
            break;
        case 1:
            KsCarrierEnhancedModbus::DecodeSoftware(*carrier.GetProperties(), frame.data(), frameLength);
            break;
        case 2:
        case 3:
            KsCarrierEnhancedModbus::DecodeIdentity(*carrier.GetProperties(), frame.data(), frameLength);
            break;
        default:
            KsCarrierEnhancedModbus::DecodeCanPorts(*carrier.GetCanPortProperties(), frame.data(), frameLength);
            break;
        }
    } catch (const std::exception&) {
        // Refused answers are expected.
    }
    std::vector<uint8_t> records;
    try {
        KsCarrierEnhancedModbus::EncodeSerialPorts(*carrier.GetSerialPortProperties(), records);
        KsCarrierEnhancedModbus::EncodeCanPorts(*carrier.GetCanPortProperties(), records);
    } catch (const std::exception&) {
        // Ports left half-filled by a refused value may not encode.
    }
    return 0;
}
