#include "TestPrvSensor.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"

#include <memory>

namespace KestroTest {

using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

TestPrvSensor::TestPrvSensor(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
{
    for (const auto& [id, category] : {std::pair<uint32_t, uint32_t>{sConfigurationId, KsProperty::CAT_CONFIGURATION},
                                       std::pair<uint32_t, uint32_t>{sCalibrationId, KsProperty::CAT_CALIBRATION}}) {
        auto property = std::make_unique<KsIntegerProperty>(category, KsProperty::F_EDITABLE | KsProperty::F_DEVICE,
                                                            id, 0, 4, "Test property", false);
        property->ForceValueLocked(0, 0);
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
    Access access{true, aMemoryType, aAddress, aSize, aSegment, aEndFlag, std::vector<uint8_t>(aData, aData + aSize)};
    if (mFailOnAccess) {
        mFailOnAccess(access);
    }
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
    for (uint32_t i = 0; i < aSize; ++i) {
        const auto found = mMemory.find(aAddress + i);
        aBuffer[i] = found != mMemory.end() ? found->second : mUnwrittenByte;
    }
    mAccesses.push_back(std::move(access));
}

uint32_t TestPrvSensor::ToDeviceDataMask(uint32_t aMask)
{
    return KsPrvSensor::ToDeviceDataMask(aMask);
}

void TestPrvSensor::SetConfig() {}

bool TestPrvSensor::GetEchoes()
{
    return false;
}

void TestPrvSensor::GetStates() {}

void TestPrvSensor::Reset(int /*aResetType*/, int /*aResetOptions*/, int /*aValue*/) {}

std::vector<TestPrvSensor::Access> TestPrvSensor::Writes() const
{
    std::vector<Access> writes;
    for (const Access& access : mAccesses) {
        if (access.mWrite) {
            writes.push_back(access);
        }
    }
    return writes;
}

} // namespace KestroTest
