// Fuzzes the decoding of the answers of the two serial Modbus sensor models,
// each on a fresh sensor whose constants are set as after GetConstants.
//
// Input layout: byte 0 selects the decoder (value mod 12): 0 Zarn Report
// Slave ID, 1 Zarn 0x6A detections, 2 Zarn 0x41 detections, 3 OrvoModbus
// Report Slave ID, 4 to 7 OrvoModbus calibration in generation 1 to 4, 8 to
// 11 OrvoModbus measurement window in generation 1 to 4. The rest, at most
// 256 bytes as the transport delivers, is the frame (slave address first,
// CRC last).
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorOrvoModbus.h"
#include "device/KsSensorZarnModbus.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorOrvoModbus;
using KestroDevice::KsSensorZarnModbus;

constexpr size_t MAX_FRAME = 256;

void Force(KestroDevice::KsSensor& aSensor, uint32_t aId, int64_t aValue)
{
    auto* property = aSensor.GetProperties()->GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->ForceValue(0, aValue);
}

void DecodeZarn(int aDecoder, const std::vector<uint8_t>& aFrame)
{
    KsSensorZarnModbus sensor(nullptr);
    Force(sensor, KsPropertyIds::ID_DISTANCE_SCALE, 1);
    Force(sensor, KsPropertyIds::ID_AMPLITUDE_SCALE, 64);
    Force(sensor, KsPropertyIds::ID_DEVICE_TYPE, 9);
    sensor.GetResultEchoes()->Init(1, 64, KsSensorZarnModbus::MAX_DETECTIONS);
    sensor.GetResultStates()->Init(256, 1);
    const int length = static_cast<int>(aFrame.size());
    try {
        if (aDecoder == 0) {
            sensor.DecodeIdentity(aFrame.data(), length);
        } else {
            const uint8_t function =
                aDecoder == 1 ? KsSensorZarnModbus::FC_DETECTIONS_EXTENDED : KsSensorZarnModbus::FC_DETECTIONS;
            sensor.DecodeDetections(aFrame.data(), length, function);
            // The same frame again: unchanged timestamp.
            sensor.DecodeDetections(aFrame.data(), length, function);
        }
    } catch (const std::exception&) {
    }
}

void DecodeOrvo(int aDecoder, const std::vector<uint8_t>& aFrame)
{
    KsSensorOrvoModbus sensor(nullptr);
    const int length = static_cast<int>(aFrame.size());
    try {
        if (aDecoder == 3) {
            sensor.DecodeIdentity(aFrame.data(), length);
            sensor.UpdateConstants();
            return;
        }
        const int generation = (aDecoder - 4) % 4 + 1;
        sensor.SetFirmwareGeneration(static_cast<uint8_t>(generation));
        Force(sensor, KsPropertyIds::ID_DEVICE_TYPE, generation % 2 == 0 ? 10 : 11);
        sensor.UpdateConstants();
        if (aDecoder < 8) {
            sensor.DecodeCalibration(aFrame.data(), length);
        } else {
            sensor.DecodeMeasurement(aFrame.data(), length);
            sensor.DecodeMeasurement(aFrame.data(), length);
        }
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1) {
        return 0;
    }
    const int decoder = aData[0] % 12;
    // An exact-size copy, so that a read past the frame is caught.
    const std::vector<uint8_t> frame(aData + 1, aData + 1 + std::min(aSize - 1, MAX_FRAME));
    if (decoder < 3) {
        DecodeZarn(decoder, frame);
    } else {
        DecodeOrvo(decoder, frame);
    }
    return 0;
}
