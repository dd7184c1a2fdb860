/*
 * Gives every sensor model its shared base: the constructor adds a fixed set of common properties
 * to the device's container, and most other operations either throw or do nothing until a model
 * overrides them. GetData calls the model's GetEchoes and GetStates according to the stored data
 * mask. ComputeCartesianEchoes turns each echo's raw distance and channel index into x, y and z
 * from the geometry properties, caching cosine and sine tables per thread between frames.
 * LoadFirmwareFile compares a package's device type with the device type property before handing
 * each section to UpdateFirmware.
 */
#include "device/KsSensor.h"

#include "connection/KsTxbFileReader.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsUtils.h"
#include "device/KsPropertyIds.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace KestroDevice {

using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;

namespace {

// Shared text of the std::invalid_argument that ComputeCartesianEchoes throws for unusable
// geometry or a zero scale.
constexpr const char* sArgumentOutOfRange = "Argument out of allowed values";

// Adds the property to the container; the container owns it once added.
template <typename P>
P* Add(KestroCore::KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    // The container receives the raw pointer first, and release() runs only after AddProperty
    // returns. If AddProperty throws, the unique_ptr still owns the property and deletes it. On
    // success the returned pointer stays usable for forcing initial values.
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

// Initial value of a common property: forced, then the reference value.
void ForceInitial(KsIntegerProperty& aProperty, int64_t aValue)
{
    // The lock is held across the forced write and SetClean, so the property is never seen holding
    // the initial value while still marked changed.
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
    // Any exception from AddCommonProperties, such as a duplicate id in a shared container, leaves
    // the constructor, so a KsSensor never exists without its common properties.
    AddCommonProperties();
}

KsSensor::~KsSensor() = default;

// Vertical segments start at 1 and the fields of view at 45 and 3 degrees. Device type, horizontal
// segments and connection type get no forced value here. ComputeCartesianEchoes refuses a
// horizontal count of 0 or less, so a model must set that count before echoes are placed.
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
    // The base has no acquisition control. Callers that may meet a model without an override must
    // be ready for std::runtime_error.
    throw std::runtime_error("Start acquisition is not supported");
}

void KsSensor::StopAcquisition()
{
    throw std::runtime_error("Stop acquisition is not supported");
}

// The base bodies from GetConfig through UpdateConstants are empty. Calling them on a model that
// does not override them succeeds without touching the device or any property.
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

// With mask 3, echoes are read first and the result is true even when GetEchoes found nothing,
// because reading states always yields true. With mask 2 the result is whatever GetEchoes returns.
// With a mask holding neither bit, say 4, nothing is read and false is returned; only 0 is
// replaced by the default.
bool KsSensor::GetData()
{
    if (mDataMask == 0) {
        // Goes through the virtual SetDataMask, so a model that also sends the mask to the device
        // does so on this first call.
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
    // The reader is built first, so an unreadable package throws from its constructor before the
    // device type is compared.
    const KestroConnection::KsTxbFileReader reader(aPath);
    const KsIntegerProperty* deviceType = GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE);
    // The lock is held only while element 0 of the device type is read, and is released before any
    // update starts.
    const int64_t ownType = [&] {
        auto lock = deviceType->Lock();
        return deviceType->Value(0);
    }();
    if (ownType != reader.GetDeviceType()) {
        throw std::logic_error("Provided file is not for this device");
    }
    // Sections are sent one by one in file order. An exception from UpdateFirmware stops the loop,
    // and later sections are not sent. Each section id passes through the virtual
    // TxbTypeToFirmwareType, which the base answers with 255 whatever the id.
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
    // A sensor without a "Distance scale" property (the Belunex over CAN)
    // places its echoes with the echoes result's own scale.
    const KestroCore::KsProperty* scaleEntry = properties.FindProperty(KsPropertyIds::ID_DISTANCE_SCALE);
    // FindProperty comes first so that GetIntegerProperty is only asked for an id that exists.
    const KsIntegerProperty* scaleProperty =
        scaleEntry != nullptr ? properties.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE) : nullptr;

    const double hFov = hFovProperty->ValueLocked(0);
    const double vFov = vFovProperty->ValueLocked(0);
    const int64_t h = hProperty->ValueLocked(0);
    const int64_t v = vProperty->ValueLocked(0);
    const int64_t scale =
        scaleProperty != nullptr ? scaleProperty->ValueLocked(0) : static_cast<int64_t>(mEchoes.GetDistanceScale());

    // The scale comes from the device: a scale of 0 would divide by zero.
    if ((hFov <= 0 && h > 1) || (vFov <= 0 && v > 1) || h <= 0 || scale == 0) {
        // A zero or negative field of view is accepted only with one segment on that axis, where
        // the angle is fixed at 0. A horizontal count of 0 or less is always refused, because it
        // is the divisor of the channel index. A vertical count of 0 or less passes, since deltaOf
        // then returns 0.
        throw std::invalid_argument(sArgumentOutOfRange);
    }

    // Gives a column's centre angle in radians, with column 0 at the positive edge. For hFov 45
    // and h 4, column 0 gives 45/8 + 3*45/4 - 22.5 = 16.875 degrees and column 3 gives 5.625 -
    // 22.5 = -16.875, so neighbouring columns are 11.25 degrees apart. With one column the angle
    // is 0 whatever the field of view.
    const auto thetaOf = [&](int64_t aColumn) {
        return h <= 1 ? 0.0
                      : KestroCore::DegreesToRadians(hFov / (2.0 * h) + static_cast<double>(h - aColumn - 1) * hFov / h -
                                                     hFov / 2.0);
    };
    // Rows use the same layout with the vertical field of view: for vFov 3 and v 2, row 0 sits at
    // 0.75 degrees and row 1 at -0.75.
    const auto deltaOf = [&](int64_t aRow) {
        return v <= 1 ? 0.0
                      : KestroCore::DegreesToRadians(vFov / (2.0 * v) + static_cast<double>(v - aRow - 1) * vFov / v -
                                                     vFov / 2.0);
    };
    // The cosine and sine of the first columns' and rows' angles, worked out
    // once per geometry (fields of view and segment counts) in each thread:
    // every echo of a channel has the same. An angle is checked through
    // SphericalToCartesian (which refuses it as for an echo) before it is
    // kept. The products are those of SphericalToCartesian, in its order, so
    // the points are the same to the bit.
    constexpr int64_t cached = 64;
    // Only the first 64 columns and rows have slots in the table. Echoes beyond them, or with a
    // negative rho, take the direct path through SphericalToCartesian. The geometry fields record
    // which fields of view and counts the cached entries belong to, and the known bits mark which
    // slots hold values.
    struct AngleTable {
        double mHFov = 0.0;
        double mVFov = 0.0;
        int64_t mH = 0;
        int64_t mV = 0;
        std::array<double, cached> mColumnCos{};
        std::array<double, cached> mColumnSin{};
        std::array<double, cached> mRowCos{};
        std::array<double, cached> mRowSin{};
        std::bitset<cached> mColumnKnown;
        std::bitset<cached> mRowKnown;
    };
    // There is one table per thread, kept across calls and across sensors in that thread, so no
    // lock is needed. A call with a different geometry clears the known bits, and entries are then
    // recomputed as they are needed.
    static thread_local AngleTable table;
    // The fields of view are compared bit for bit with memcmp. So 0.0 against -0.0 counts as a
    // change, and a NaN field of view matches itself and keeps its table.
    if (std::memcmp(&table.mHFov, &hFov, sizeof(double)) != 0 || std::memcmp(&table.mVFov, &vFov, sizeof(double)) != 0 ||
        table.mH != h || table.mV != v) {
        table.mHFov = hFov;
        table.mVFov = vFov;
        table.mH = h;
        table.mV = v;
        table.mColumnKnown.reset();
        table.mRowKnown.reset();
    }
    auto& columnCos = table.mColumnCos;
    auto& columnSin = table.mColumnSin;
    auto& rowCos = table.mRowCos;
    auto& rowSin = table.mRowSin;
    auto& columnKnown = table.mColumnKnown;
    auto& rowKnown = table.mRowKnown;

    // Only the echoes of index 0 of the echoes result are placed.
    KestroConnection::EchoBuffer& echoes = mEchoes.GetEchoes(0);
    for (size_t i = 0; i < echoes.Count(); ++i) {
        KestroConnection::KsEcho& echo = echoes.At(i);
        if (echo.mDistance < 0) {
            continue;
        }
        const int64_t channel = echo.mChannelIndex;
        // Channels run row by row: for h 16, channel 35 is column 3 of row 2.
        const int64_t column = channel % h;
        const int64_t row = channel / h;
        // The raw distance is divided by the scale: a raw 12345 with scale 1000 gives 12.345.
        const double rho = static_cast<double>(echo.mDistance) / static_cast<double>(scale);
        // rho is negative only when the scale is negative, since negative raw distances were
        // skipped above.
        if (column >= cached || row >= cached || rho < 0) {
            const KestroCore::KsPoint3D point = KestroCore::SphericalToCartesian(rho, thetaOf(column), deltaOf(row));
            echo.mX = static_cast<float>(point.x);
            echo.mY = static_cast<float>(point.y);
            echo.mZ = static_cast<float>(point.z);
            continue;
        }
        // A slot is filled on first use and reused for every later echo of that column while the
        // geometry is unchanged.
        if (!columnKnown[column]) {
            const double theta = thetaOf(column);
            KestroCore::SphericalToCartesian(0.0, theta, 0.0);
            columnCos[column] = std::cos(theta);
            columnSin[column] = std::sin(theta);
            columnKnown[column] = true;
        }
        if (!rowKnown[row]) {
            const double delta = deltaOf(row);
            KestroCore::SphericalToCartesian(0.0, 0.0, delta);
            rowCos[row] = std::cos(delta);
            rowSin[row] = std::sin(delta);
            rowKnown[row] = true;
        }
        // These are the same products as the direct path: x = rho cos(delta) cos(theta), y = rho
        // cos(delta) sin(theta) and z = rho sin(delta), narrowed to float only at the end.
        echo.mX = static_cast<float>(rho * rowCos[row] * columnCos[column]);
        echo.mY = static_cast<float>(rho * rowCos[row] * columnSin[column]);
        echo.mZ = static_cast<float>(rho * rowSin[row]);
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

// Both getters return pointers to members of this sensor, valid for as long as the sensor lives.
KestroConnection::KsResultEchoes* KsSensor::GetResultEchoes()
{
    return &mEchoes;
}

KestroConnection::KsResultStates* KsSensor::GetResultStates()
{
    return &mStates;
}

} // namespace KestroDevice
