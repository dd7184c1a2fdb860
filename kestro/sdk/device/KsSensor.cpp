#include "device/KsSensor.h"

#include "connection/KsTxbFileReader.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsUtils.h"
#include "device/KsPropertyIds.h"

#include <memory>
#include <stdexcept>

namespace KestroDevice {

using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;

namespace {

constexpr const char* sArgumentOutOfRange = "Argument out of allowed values";

// Adds the property to the container; the container owns it once added.
template <typename P>
P* Add(KestroCore::KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

// Initial value of a common property: forced, then the reference value.
void ForceInitial(KsIntegerProperty& aProperty, int64_t aValue)
{
    auto lock = aProperty.Lock();
    aProperty.ForceValue(0, aValue);
    aProperty.SetClean();
}

void ForceInitial(KsFloatProperty& aProperty, float aValue)
{
    auto lock = aProperty.Lock();
    aProperty.ForceValue(0, aValue);
    aProperty.SetClean();
}

} // namespace

KsSensor::KsSensor(KestroConnection::KsConnection* aConnection, KestroCore::KsPropertiesContainer* aProperties)
    : KsDevice(aConnection, aProperties)
{
    AddCommonProperties();
}

KsSensor::~KsSensor() = default;

void KsSensor::AddCommonProperties()
{
    KestroCore::KsPropertiesContainer& properties = *GetProperties();
    using C = KsProperty::CATEGORIES;

    Add(properties, std::make_unique<KsIntegerProperty>(C::CAT_CONSTANT, KsProperty::F_DEVICE,
                                                        KsPropertyIds::ID_DEVICE_TYPE, 0xE0, 2, "Device type", false));
    Add(properties, std::make_unique<KsIntegerProperty>(C::CAT_CONSTANT, KsProperty::F_DEVICE,
                                                        KsPropertyIds::ID_HORIZONTAL_SEGMENTS, 0, 2,
                                                        "Number of horizontal segments", false));
    KsIntegerProperty* vertical =
        Add(properties, std::make_unique<KsIntegerProperty>(C::CAT_CONSTANT, KsProperty::F_DEVICE,
                                                            KsPropertyIds::ID_VERTICAL_SEGMENTS, 0, 2,
                                                            "Number of vertical segments", false));
    ForceInitial(*vertical, 1);
    Add(properties, std::make_unique<KsIntegerProperty>(C::CAT_INFO, 0, KsPropertyIds::ID_CONNECTION_TYPE, 0, 2,
                                                        "Connection type", false));
    KsFloatProperty* horizontalFov =
        Add(properties, std::make_unique<KsFloatProperty>(C::CAT_CALIBRATION, KsProperty::F_DEVICE,
                                                          KsPropertyIds::ID_HORIZONTAL_FOV, 0x1F0, 4, 0, 3,
                                                          "Horizontal field of view."));
    KsFloatProperty* verticalFov = Add(
        properties,
        std::make_unique<KsFloatProperty>(
            C::CAT_CALIBRATION, KsProperty::F_DEVICE, KsPropertyIds::ID_VERTICAL_FOV, 0x1F1, 4, 0, 3,
            "Vertical field of view. Default value is 3 for module but actual value is between 0.3 and 7.5"));
    ForceInitial(*verticalFov, 3.0f);
    ForceInitial(*horizontalFov, 45.0f);
}

void KsSensor::StartAcquisition()
{
    throw std::runtime_error("Start acquisition is not supported");
}

void KsSensor::StopAcquisition()
{
    throw std::runtime_error("Stop acquisition is not supported");
}

void KsSensor::GetConfig()
{
}

void KsSensor::WriteConfig()
{
}

void KsSensor::RestoreConfig()
{
}

void KsSensor::GetConstants()
{
}

void KsSensor::GetCalib()
{
}

void KsSensor::UpdateConstants()
{
}

bool KsSensor::GetData()
{
    if (mDataMask == 0) {
        SetDataMask(DATA_MASK_STATES | DATA_MASK_ECHOES);
    }
    bool echoes = false;
    if ((mDataMask & DATA_MASK_ECHOES) != 0) {
        echoes = GetEchoes();
    }
    if ((mDataMask & DATA_MASK_STATES) != 0) {
        GetStates();
        return true;
    }
    return echoes;
}

void KsSensor::SetDataMask(uint32_t aMask)
{
    mDataMask = aMask;
}

void KsSensor::UpdateFirmware(int /*aFirmwareType*/, KsFirmwareData& /*aData*/,
                              KestroCore::KsIntegerProperty* /*aProgress*/, KestroCore::KsBoolProperty* /*aCancel*/)
{
    throw std::logic_error("Firmware update not implemented for this sensor");
}

void KsSensor::LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                                KestroCore::KsBoolProperty* aCancel)
{
    const KestroConnection::KsTxbFileReader reader(aPath);
    const KsIntegerProperty* deviceType = GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE);
    const int64_t ownType = [&] {
        auto lock = deviceType->Lock();
        return deviceType->Value(0);
    }();
    if (ownType != reader.GetDeviceType()) {
        throw std::logic_error("Provided file is not for this device");
    }
    for (const auto& section : reader.GetSections()) {
        KsFirmwareData data;
        data.mData = section.mData;
        UpdateFirmware(TxbTypeToFirmwareType(section.mId), data, aProgress, aCancel);
    }
}

uint8_t KsSensor::TxbTypeToFirmwareType(uint32_t /*aSectionId*/)
{
    return 255;
}

void KsSensor::ComputeCartesianEchoes()
{
    const KestroCore::KsPropertiesContainer& properties = *GetProperties();
    const KsFloatProperty* hFovProperty = properties.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV);
    const KsFloatProperty* vFovProperty = properties.GetFloatProperty(KsPropertyIds::ID_VERTICAL_FOV);
    const KsIntegerProperty* hProperty = properties.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
    const KsIntegerProperty* vProperty = properties.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS);
    const KsIntegerProperty* scaleProperty = properties.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE);

    const double hFov = hFovProperty->ValueLocked(0);
    const double vFov = vFovProperty->ValueLocked(0);
    const int64_t h = hProperty->ValueLocked(0);
    const int64_t v = vProperty->ValueLocked(0);
    const int64_t scale = scaleProperty->ValueLocked(0);

    // The scale comes from the device: a scale of 0 would divide by zero.
    if ((hFov <= 0 && h > 1) || (vFov <= 0 && v > 1) || h <= 0 || scale == 0) {
        throw std::invalid_argument(sArgumentOutOfRange);
    }

    KestroConnection::EchoBuffer& echoes = mEchoes.GetEchoes(0);
    for (size_t i = 0; i < echoes.Count(); ++i) {
        KestroConnection::KsEcho& echo = echoes.At(i);
        const int64_t channel = echo.mChannelIndex;
        const int64_t column = channel % h;
        const int64_t row = channel / h;
        const double theta =
            h <= 1 ? 0.0
                   : KestroCore::DegreesToRadians(hFov / (2.0 * h) + static_cast<double>(h - column - 1) * hFov / h -
                                                  hFov / 2.0);
        const double delta =
            v <= 1 ? 0.0
                   : KestroCore::DegreesToRadians(vFov / (2.0 * v) + static_cast<double>(v - row - 1) * vFov / v -
                                                  vFov / 2.0);
        if (echo.mDistance >= 0) {
            const KestroCore::KsPoint3D point = KestroCore::SphericalToCartesian(
                static_cast<double>(echo.mDistance) / static_cast<double>(scale), theta, delta);
            echo.mX = static_cast<float>(point.x);
            echo.mY = static_cast<float>(point.y);
            echo.mZ = static_cast<float>(point.z);
        }
    }
}

uint32_t KsSensor::ToDeviceDataMask(uint32_t aMask)
{
    uint32_t deviceMask = 0;
    if ((aMask & DATA_MASK_ECHOES) != 0) {
        deviceMask |= 16;
    }
    if ((aMask & DATA_MASK_STATES) != 0) {
        deviceMask |= 2;
    }
    return deviceMask;
}

uint32_t KsSensor::GetDataMask() const
{
    return mDataMask;
}

KestroConnection::KsResultEchoes* KsSensor::GetResultEchoes()
{
    return &mEchoes;
}

KestroConnection::KsResultStates* KsSensor::GetResultStates()
{
    return &mStates;
}

} // namespace KestroDevice
