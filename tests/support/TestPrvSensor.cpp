/*
 * A sensor for tests with no device behind it. Writes go into a byte map keyed by address and
 * reads are served from it. Each access is first shown to an optional failure hook and then
 * appended to a log, which Writes filters. The constructor adds two editable device properties.
 * AddEngineWaveforms later adds the engine properties and creates the type-4 trace provider that
 * GetResultTraces returns. The remaining device operations do nothing or return fixed values, and
 * GetTraces only counts its calls.
 */
#include "TestPrvSensor.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"

#include <memory>
#include <tuple>

namespace KestroTest {

using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

TestPrvSensor::TestPrvSensor(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
{
    // The loop creates one integer property per listed id and category pair: 4 bytes, unsigned,
    // with value 0.
    for (const auto& [id, category] : {std::pair<uint32_t, uint32_t>{sConfigurationId, KsProperty::CAT_CONFIGURATION},
                                       std::pair<uint32_t, uint32_t>{sCalibrationId, KsProperty::CAT_CALIBRATION}}) {
        auto property = std::make_unique<KsIntegerProperty>(category, KsProperty::F_EDITABLE | KsProperty::F_DEVICE,
                                                            id, 0, 4, "Test property", false);
        property->ForceValueLocked(0, 0);
        // release runs only after AddProperty returns. If AddProperty throws, the unique_ptr still
        // frees the property.
        GetProperties()->AddProperty(property.get());
        property.release();
    }
}

TestPrvSensor::~TestPrvSensor() = default;

uint16_t TestPrvSensor::GetTraces(int /*aTraceType*/)
{
    ++mGetTracesCalls;
    return 0;
}

void TestPrvSensor::WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                                uint16_t aSegment, uint8_t aEndFlag)
{
    // The record is complete before the hook runs, so the hook sees the written bytes. If the hook
    // throws, neither the memory nor the log changes.
    Access access{true, aMemoryType, aAddress, aSize, aSegment, aEndFlag, std::vector<uint8_t>(aData, aData + aSize)};
    if (mFailOnAccess) {
        mFailOnAccess(access);
    }
    // Each byte sits at its own address, so later writes overwrite overlapping bytes. Writing 4
    // bytes at 0x10 sets addresses 0x10 to 0x13.
    for (uint32_t i = 0; i < aSize; ++i) {
        mMemory[aAddress + i] = aData[i];
    }
    mAccesses.push_back(std::move(access));
}

void TestPrvSensor::ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer,
                               uint16_t aSegment, uint8_t aEndFlag)
{
    Access access{false, aMemoryType, aAddress, aSize, aSegment, aEndFlag, {}};
    if (mFailOnAccess) {
        mFailOnAccess(access);
    }
    // Reads may mix written and unwritten bytes. After a 2-byte write at 0x10, a 4-byte read at
    // 0x10 returns those two bytes and then mUnwrittenByte twice.
    for (uint32_t i = 0; i < aSize; ++i) {
        const auto found = mMemory.find(aAddress + i);
        aBuffer[i] = found != mMemory.end() ? found->second : mUnwrittenByte;
    }
    mAccesses.push_back(std::move(access));
}

uint32_t TestPrvSensor::ToDeviceDataMask(uint32_t aMask)
{
    // The qualified call runs KsPrvSensor's own conversion instead of dispatching virtually back
    // here.
    return KsPrvSensor::ToDeviceDataMask(aMask);
}

void TestPrvSensor::SetConfig() {}

bool TestPrvSensor::GetEchoes()
{
    return false;
}

void TestPrvSensor::GetStates() {}

void TestPrvSensor::Reset(int /*aResetType*/, int /*aResetOptions*/, int /*aValue*/) {}

void TestPrvSensor::AddEngineWaveforms(uint16_t aShortWaveformLength, uint32_t aMaxTraces)
{
    KestroCore::KsPropertiesContainer& properties = *GetProperties();
    {
        // The length property is constant and not editable. Its id and device id are both 0x1796,
        // it takes 2 bytes, and its value is forced at once.
        auto length = std::make_unique<KsIntegerProperty>(KsProperty::CAT_CONSTANT, KsProperty::F_DEVICE, 0x1796,
                                                          0x1796, 2, "Short waveform length", false);
        length->ForceValueLocked(0, aShortWaveformLength);
        properties.AddProperty(length.get(), true);
        length.release();
    }
    const uint32_t features = KsProperty::F_DEVICE | KsProperty::F_EDITABLE;
    // These two 4-byte unsigned channel-angle properties are added without any value being forced.
    for (auto [id, deviceId, description] :
         {std::tuple{uint32_t{0x700350}, 0x8500, "Channel angles index for each frame config"},
          std::tuple{uint32_t{0x700351}, 0x8501, "Channel angles count for each frame config"}}) {
        auto property = std::make_unique<KsIntegerProperty>(KsProperty::CAT_CALIBRATION, features, id,
                                                            static_cast<uint16_t>(deviceId), 4, description, false);
        properties.AddProperty(property.get(), true);
        property.release();
    }
    for (auto [id, deviceId, description] :
         {std::tuple{uint32_t{0x700352}, 0x8502, "Azimut of each channels"},
          std::tuple{uint32_t{0x700353}, 0x8503, "Elevation of each channels"}}) {
        // These float properties take 4 bytes with 2 decimals, following the argument order used
        // by TestProperties::Float.
        auto property = std::make_unique<KestroCore::KsFloatProperty>(
            KsProperty::CAT_CALIBRATION, features, id, static_cast<uint16_t>(deviceId), 4, 0, 2, description);
        properties.AddProperty(property.get(), true);
        property.release();
    }
    auto traces = std::make_unique<KestroConnection::KsPrvResultTraces>();
    // The provider is initialised before it is stored. A second call replaces, and so destroys,
    // the previous provider.
    traces->Init(aMaxTraces, aShortWaveformLength);
    mEngineTraces = std::move(traces);
}

KestroConnection::KsPrvResultTraces* TestPrvSensor::GetResultTraces(int aTraceType)
{
    // For type 4 this returns null until AddEngineWaveforms has run. Every other type goes to the
    // base class.
    if (aTraceType == 4) {
        return mEngineTraces.get();
    }
    return KsPrvSensor::GetResultTraces(aTraceType);
}

std::vector<TestPrvSensor::Access> TestPrvSensor::Writes() const
{
    // Write records are copied in the order they were logged.
    std::vector<Access> writes;
    for (const Access& access : mAccesses) {
        if (access.mWrite) {
            writes.push_back(access);
        }
    }
    return writes;
}

} // namespace KestroTest
