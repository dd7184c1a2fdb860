// Fuzzes the Belunex model of the carrier's own Modbus register map: its
// decoding of Report Slave ID, holding-register, detection and carrier 0x45
// answers into the properties and the echo results, and the port records
// built back from what was decoded.
//
// Input layout: byte 0 selects the answer (value mod 7): 0 Report Slave ID,
// 1 holding registers, 2 detections (0x41), 3 serial ports, 4 CAN port,
// 5 carrier identity, 6 carrier software. For the registers, byte 1 is the
// first register (mod 14) and the rest are little-endian 16-bit values (at
// most 14). Otherwise the rest, at most 256 bytes as the transport delivers,
// is the frame (slave address first, CRC last) in a cleared 256-byte buffer.
#include "device/KsSensorBelunexModbus.h"

#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsCarrierEnhancedModbus.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

using KestroDevice::KsCarrierEnhancedModbus;
using KestroDevice::KsSensorBelunexModbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1) {
        return 0;
    }
    std::array<uint8_t, 256> frame{};
    const size_t length = std::min(aSize - 1, frame.size());
    std::copy(aData + 1, aData + 1 + length, frame.begin());
    const int frameLength = static_cast<int>(length);

    KsSensorBelunexModbus sensor(nullptr);
    sensor.UpdateConstants();
    try {
        switch (aData[0] % 7) {
        case 0:
            sensor.DecodeIdentity(frame.data(), frameLength);
            break;
        case 1: {
            if (length < 1) {
                break;
            }
            std::array<uint16_t, 14> values{};
            const size_t count = std::min<size_t>((length - 1) / 2, values.size());
            for (size_t i = 0; i < count; ++i) {
                values[i] = static_cast<uint16_t>(frame[1 + 2 * i] | (frame[2 + 2 * i] << 8));
            }
            sensor.DecodeRegisters(static_cast<uint16_t>(frame[0] % 14), values.data(), count);
            break;
        }
        case 2:
            sensor.DecodeDetections(frame.data(), frameLength);
            if (sensor.GetResultEchoes()->GetEchoCount(1) > KsSensorBelunexModbus::MAX_DETECTIONS) {
                __builtin_trap();
            }
            break;
        case 3:
            sensor.DecodeSerialPorts(frame.data(), frameLength);
            break;
        case 4:
            sensor.DecodeCanPort(frame.data(), frameLength);
            break;
        case 5:
            sensor.DecodeCarrierIdentity(frame.data(), frameLength);
            break;
        default:
            sensor.DecodeCarrierSoftware(frame.data(), frameLength);
            break;
        }
    } catch (const std::exception&) {
        // Refused answers are expected.
    }

    // The records SetConfig would send from what was decoded.
    std::vector<uint8_t> records;
    KestroCore::KsPropertiesContainer& properties = *sensor.GetProperties();
    try {
        KsCarrierEnhancedModbus::EncodeCanRecord(properties, 0, records);
    } catch (const std::exception&) {
        // No CAN port read, or one left half-filled by a refused value.
    }
    try {
        const size_t ports = properties.GetProperty(KsCarrierEnhancedModbus::ID_SERIAL_LOGICAL_PORT)->Count();
        for (size_t i = 0; i < ports; ++i) {
            KsCarrierEnhancedModbus::EncodeSerialRecord(properties, i, records);
        }
    } catch (const std::exception&) {
        // Ports left half-filled by a refused value may not encode.
    }
    return 0;
}
