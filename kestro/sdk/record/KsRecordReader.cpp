/*
 * Holds the logic that every record reader shares: reading a sensor constant at a chosen width,
 * building the sensor through the subclass's NewSensor, and sizing the echo and state results from
 * those constants. SizeResults dereferences mSensor, so BuildSensor must run first, and the
 * constants must already hold the recorded values. Errors leave as std::runtime_error, so no
 * std::out_of_range other than the end of the record escapes a reader.
 */
#include "record/KsRecordReader.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensor.h"
#include "device/KsSensorZarn.h"

#include <optional>

namespace KestroRecord {

namespace {

using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertyIds;

// This is the CPU-load scale property id, which has no named constant among the KsPropertyIds used
// here.
constexpr uint32_t sCpuLoadScaleId = 0x500102;

// Value 0 of an integer property of the container, read with the given
// width; nothing when the property is absent, of another kind or holds no
// value. A value too large for the width: std::runtime_error.
template <typename T>
std::optional<uint64_t> IntegerValueOf(const KestroCore::KsPropertiesContainer& aProperties, uint32_t aId)
{
    // A property of another kind casts to null and is treated as absent.
    auto* property = dynamic_cast<KsIntegerProperty*>(aProperties.FindProperty(aId));
    if (property == nullptr || property->Count() == 0) {
        return std::nullopt;
    }
    try {
        // A value wider than T throws std::out_of_range, which is rethrown as std::runtime_error
        // with the same text.
        return property->ValueTLocked<T>(0);
    } catch (const std::out_of_range& error) {
        throw std::runtime_error(error.what());
    } catch (const std::runtime_error&) {
        // Never set: no value.
        return std::nullopt;
    }
}

} // namespace

KsRecordReader::KsRecordReader() = default;

std::optional<uint64_t> KsRecordReader::IntegerValue(const KestroCore::KsPropertiesContainer& aProperties, uint32_t aId,
                                                     unsigned aBytes)
{
    switch (aBytes) {
    case 1:
        return IntegerValueOf<uint8_t>(aProperties, aId);
    case 2:
        return IntegerValueOf<uint16_t>(aProperties, aId);
    // Every width other than 1 or 2 reads 4 bytes, so aBytes 8 also gives a uint32_t read.
    default:
        return IntegerValueOf<uint32_t>(aProperties, aId);
    }
}

KsRecordReader::~KsRecordReader() = default;

KestroDevice::KsSensor* KsRecordReader::BuildSensor()
{
    KestroDevice::KsSensor* sensor = NewSensor();
    // The check runs before mSensor is touched, so a failed build leaves any earlier sensor in
    // place.
    if (sensor == nullptr) {
        throw std::runtime_error("No sensor class for device type " + std::to_string(mDeviceType) +
                                 " over protocol kind " + std::to_string(mProtocolKind) + ".");
    }
    // The reset destroys any sensor that was built before.
    mSensor.reset(sensor);
    return sensor;
}

uint64_t KsRecordReader::SizeResults()
{
    const KestroCore::KsPropertiesContainer& properties = *mSensor->GetProperties();
    const uint64_t vertical = IntegerValue(properties, KsPropertyIds::ID_VERTICAL_SEGMENTS, 2).value_or(1);
    const uint64_t reference = IntegerValue(properties, KsPropertyIds::ID_REFERENCE_SEGMENTS, 2).value_or(0);
    const uint64_t horizontal = IntegerValue(properties, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, 2).value_or(1);
    // Example: H 4, V 2, R 1 gives 9 channels, and with the default of 8 echoes that makes 72
    // records. The 16-bit inputs cannot overflow 64 bits here.
    const uint64_t channels = horizontal * vertical + reference;
    const uint64_t echoesPerChannel =
        IntegerValue(properties, KsPropertyIds::ID_MAX_ECHOES_PER_SEGMENT, 1).value_or(8);
    const uint64_t distanceScale = IntegerValue(properties, KsPropertyIds::ID_DISTANCE_SCALE, 4).value_or(1);
    const uint64_t amplitudeScale = IntegerValue(properties, KsPropertyIds::ID_AMPLITUDE_SCALE, 4).value_or(1);

    // Both record formats carry an echo's or a trace's channel as a 16-bit
    // index.
    if (channels > sMaxChannels) {
        throw std::runtime_error("The record describes " + std::to_string(channels) + " channels (" +
                                 std::to_string(horizontal) + " horizontal x " + std::to_string(vertical) +
                                 " vertical + " + std::to_string(reference) + " reference), more than the " +
                                 std::to_string(sMaxChannels) + " a 16-bit channel index can address.");
    }
    const uint64_t records = echoesPerChannel * channels;
    if (records > KestroConnection::KsResultEchoes::sMaxEchoRecords) {
        throw std::runtime_error("The record asks for " + std::to_string(records) + " echo records per frame (" +
                                 std::to_string(echoesPerChannel) + " echoes on " + std::to_string(channels) +
                                 " channels), more than the " +
                                 std::to_string(KestroConnection::KsResultEchoes::sMaxEchoRecords) +
                                 " a sensor holds.");
    }

    // Without this property the CPU-load scale is 0.
    const uint64_t cpuLoadScale = IntegerValue(properties, sCpuLoadScaleId, 4).value_or(0);
    std::optional<uint64_t> temperatureScale = IntegerValue(properties, KsPropertyIds::ID_TEMPERATURE_SCALE, 4);
    // The fallback applies only when 0x1017 has no value and the sensor is a KsSensorZarn.
    if (!temperatureScale && dynamic_cast<KestroDevice::KsSensorZarn*>(mSensor.get()) != nullptr) {
        // The Zarn family states its temperatures in distance units.
        temperatureScale = IntegerValue(properties, KsPropertyIds::ID_DISTANCE_SCALE, 4);
    }

    // Each scale was read as 4 bytes, so it fits in 32 bits; records was already checked against
    // sMaxEchoRecords.
    mSensor->GetResultEchoes()->Init(static_cast<uint32_t>(distanceScale), static_cast<uint32_t>(amplitudeScale),
                                     static_cast<uint32_t>(records));
    mSensor->GetResultStates()->Init(static_cast<uint32_t>(temperatureScale.value_or(0)), static_cast<uint32_t>(cpuLoadScale));
    // The channel count is returned so the caller can size its other results.
    return channels;
}

} // namespace KestroRecord
