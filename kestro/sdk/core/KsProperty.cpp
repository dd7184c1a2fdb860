/*
 * Implements the base property: a byte vector of elements, each stride bytes wide with the first
 * unit-size bytes meaningful, plus a backup copy for modified tracking, an initialized flag and a
 * version made of a construction number and a change count. Most value operations come as an
 * unlocked form that expects the caller to hold the recursive mutex and a Locked twin that takes
 * it through RunLocked. Force variants run the ordinary setter through RunForced, and ForceScope
 * clears mCheck for its lifetime so CheckEditable lets the write through. Writes bump the change
 * count via NoteChange and emit VALUE_CHANGED unless signals are disabled.
 */
#include "core/KsProperty.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace KestroCore {

namespace {

// Refuses raw element sizes and strides that the element-wise conversion of
// raw device values cannot handle (the messages name the property).
void CheckConversion(size_t aSize, size_t aStride, const std::string& aIdText)
{
    // Sizes above 8 are refused as std::invalid_argument; smaller widths that are not 1, 2, 4 or 8
    // (such as 0 or 3) fall through to the logic_error below, so a size of 3 reports "Invalid
    // size: 3".
    if (aSize > 8) {
        throw std::invalid_argument("Unable to SetRawStorage, invalid size: " + std::to_string(aSize) +
                                    " id: " + aIdText);
    }
    if (aSize != 1 && aSize != 2 && aSize != 4 && aSize != 8) {
        throw std::logic_error("Couldnt set storage value - Invalid size: " + std::to_string(aSize) +
                               " id: " + aIdText);
    }
    // The stride must be an integer width too, because StoreUnsigned writes exactly stride bytes
    // into each element.
    if (aStride != 1 && aStride != 2 && aStride != 4 && aStride != 8) {
        throw std::logic_error("Couldnt set storage value - Invalid stride: " + std::to_string(aStride) +
                               " id: " + aIdText);
    }
}

// The number of the next property made (GetVersion).
std::atomic<uint64_t> sNextNumber{1};

// Relaxed ordering is enough because only the uniqueness of each number matters; every
// construction, copies included, takes a fresh one.
uint64_t NewNumber()
{
    return sNextNumber.fetch_add(1, std::memory_order_relaxed);
}

// A width of 8 returns the value whole because shifting a 64-bit value by 64 is undefined.
// Example: 0xFFFFFFFF with width 2 gives 0xFFFF.
uint64_t LowBytes(uint64_t aValue, size_t aWidth)
{
    return aWidth >= 8 ? aValue : aValue & ((uint64_t{1} << (8 * aWidth)) - 1);
}

} // namespace

// ---- Construction -------------------------------------------------------

KsProperty::KsProperty(uint32_t aType, uint32_t aCategory, uint32_t aFeatures, uint32_t aId,
                       uint32_t aDeviceId, uint32_t aUnitSize, size_t aStride,
                       const std::string& aDescription)
    : mNumber(NewNumber())
    , mStride(aStride)
    , mUnitSize(aUnitSize)
    , mCategory(aCategory)
    , mFeatures(aFeatures)
    , mId(aId)
    , mType(aType)
    , mDescription(aDescription)
    , mDeviceId(aDeviceId)
{
    // Each element occupies stride bytes of which the first unit-size bytes carry the value, so a
    // stride below the unit size would make elements overlap.
    if (aStride < aUnitSize) {
        throw std::logic_error("Property stride must superior or equal to unit size.");
    }
}

// Delegates to the lock-taking constructor; the temporary lock lives until that constructor
// finishes, so every member is copied while the source's mutex is held.
KsProperty::KsProperty(const KsProperty& aOther)
    : KsProperty(aOther, std::unique_lock<std::recursive_mutex>(aOther.mMutex))
{
}

// The copy takes value, backup and descriptive fields from the source but gets a new number and
// has checks and signals enabled, whatever the source's state.
KsProperty::KsProperty(const KsProperty& aOther, const std::unique_lock<std::recursive_mutex>& /*aSourceLock*/)
    : KsObject(aOther)
    , mNumber(NewNumber())
    , mCheck(true) // the flag is off only inside a Force operation of the source
    , mStride(aOther.mStride.load())
    , mUnitSize(aOther.mUnitSize)
    , mCategory(aOther.mCategory)
    , mFeatures(aOther.mFeatures)
    , mId(aOther.mId)
    , mType(aOther.mType)
    , mDescription(aOther.mDescription)
    , mDeviceId(aOther.mDeviceId)
    , mInitialized(aOther.mInitialized)
    , mSignalsEnabled(true)
    , mStorage(aOther.mStorage)
    , mBackup(aOther.mBackup)
{
}

KsProperty::~KsProperty() = default;

// ---- Lock -----------------------------------------------------------------

std::recursive_mutex& KsProperty::GetMutex() const
{
    return mMutex;
}

std::unique_lock<std::recursive_mutex> KsProperty::Lock() const
{
    return std::unique_lock<std::recursive_mutex>(mMutex);
}

// ---- Descriptive accessors ----------------------------------------------------

uint32_t KsProperty::GetType() const
{
    // Each getter locks for one field only; two getters called in a row do not read a consistent
    // pair.
    return RunLocked([this] { return mType; });
}

uint32_t KsProperty::GetCategory() const
{
    return RunLocked([this] { return mCategory; });
}

uint32_t KsProperty::GetFeatures() const
{
    return RunLocked([this] { return mFeatures; });
}

void KsProperty::SetFeatures(uint32_t aFeatures)
{
    RunLocked([this, aFeatures] { mFeatures = aFeatures; });
}

uint32_t KsProperty::GetId() const
{
    return RunLocked([this] { return mId; });
}

uint32_t KsProperty::GetDeviceId() const
{
    return RunLocked([this] { return mDeviceId; });
}

// The parameter is 16 bits wide, so a wider id passed in is reduced to its low 16 bits by the
// conversion at the call.
void KsProperty::SetDeviceId(uint16_t aDeviceId)
{
    RunLocked([this, aDeviceId] { SetDeviceIdUnlocked(aDeviceId); });
}

uint32_t KsProperty::UnitSize() const
{
    return RunLocked([this] { return mUnitSize; });
}

size_t KsProperty::Count() const
{
    // Count is storage bytes divided by stride; a zero stride yields 0 rather than dividing by
    // zero. Example: 12 bytes with stride 4 give 3.
    return RunLocked([this] {
        const size_t stride = mStride.load();
        return stride == 0 ? size_t{0} : mStorage.size() / stride;
    });
}

std::vector<uint8_t> KsProperty::GetStorage() const
{
    return RunLocked([this] { return mStorage; });
}

std::string KsProperty::GetDescription() const
{
    return RunLocked([this] { return mDescription; });
}

uint32_t KsProperty::GetStorageElement(size_t aIndex) const
{
    return RunLocked([this, aIndex] { return GetStorageElementUnlocked(aIndex); });
}

uint32_t KsProperty::GetTypeUnlocked() const
{
    return mType;
}

uint32_t KsProperty::GetFeaturesUnlocked() const
{
    return mFeatures;
}

uint32_t KsProperty::GetIdUnlocked() const
{
    return mId;
}

void KsProperty::SetDeviceIdUnlocked(uint16_t aDeviceId)
{
    mDeviceId = aDeviceId;
}

uint32_t KsProperty::UnitSizeUnlocked() const
{
    return mUnitSize;
}

uint32_t KsProperty::GetStorageElementUnlocked(size_t aIndex) const
{
    // Reads 32-bit words whatever the stride, bounded by storage size over 4. Example: 6 bytes of
    // storage allow only index 0.
    if (aIndex >= mStorage.size() / sizeof(uint32_t)) {
        throw std::out_of_range(sIndexNotValid + IdText());
    }
    uint32_t value = 0;
    std::memcpy(&value, mStorage.data() + aIndex * sizeof(uint32_t), sizeof(uint32_t));
    return value;
}

size_t KsProperty::Stride() const
{
    return mStride.load(std::memory_order_relaxed);
}

KsProperty::Version KsProperty::GetVersion() const
{
    // The acquire load pairs with the release store in NoteChange.
    return {mNumber, mChanges.load(std::memory_order_acquire)};
}

void KsProperty::NoteChange()
{
    // Changes are made under the mutex: one writer at a time.
    mChanges.store(mChanges.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// ---- Value operations -----------------------------------------------------------

void KsProperty::SetCount(size_t aCount)
{
    const size_t stride = mStride.load();
    // Refuses counts whose byte size would overflow size_t before multiplying. Example: stride 8
    // with a count above max/8 throws length_error.
    if (stride != 0 && aCount > std::numeric_limits<size_t>::max() / stride) {
        throw std::length_error("Property count too large: " + std::to_string(aCount) +
                                " Property id: " + IdText());
    }
    NoteChange();
    mStorage.resize(aCount * stride, 0);
    // The backup is resized alongside so both vectors keep equal length; new bytes are zero in
    // both, so growing alone does not make the property modified.
    mBackup.resize(aCount * stride, 0);
    // An empty property holds no value, so it is no longer initialized.
    if (aCount == 0) {
        mInitialized = false;
    }
}

void KsProperty::SetRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize)
{
    CheckEditable();
    // Raw storage set through this path is never sign-extended.
    StoreRawStorage(aSource, aCount, aSize, false);
}

void KsProperty::ForceRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize)
{
    RunForced([&] { SetRawStorage(aSource, aCount, aSize); });
}

void KsProperty::StoreRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize, bool aSignExtend)
{
    const size_t stride = mStride.load();
    // When the source element size equals the stride the bytes are copied verbatim; otherwise each
    // element is converted.
    const bool copy = aSize == stride;
    // Refuse before anything changes; without elements only an oversized
    // element size is an error.
    if (!copy && (aCount != 0 || aSize > 8)) {
        CheckConversion(aSize, stride, IdText());
    }

    // The count is adjusted before writing so that every target element exists.
    if (aCount != Count()) {
        SetCount(aCount);
    }

    NoteChange();
    if (aCount != 0) {
        if (copy) {
            std::memcpy(mStorage.data(), aSource, aCount * stride);
        } else {
            // Each source element of aSize bytes is read as an integer and written into a
            // stride-byte element. Example: aSize 2, stride 4, source bytes FF FF give 0x0000FFFF
            // unsigned or 0xFFFFFFFF sign-extended.
            for (size_t i = 0; i < aCount; ++i) {
                const std::span<const uint8_t> source(aSource + i * aSize, aSize);
                const uint64_t value = aSignExtend ? static_cast<uint64_t>(LoadSigned(source))
                                                   : LoadUnsigned(source);
                StoreUnsigned(Element(i), value);
            }
        }
    }

    // The property is marked initialized and the signal sent even when the new bytes equal the
    // old.
    mInitialized = true;
    EmitValueChanged();
}

void KsProperty::SetRawValue(size_t aIndex, int32_t aRawValue)
{
    CheckEditable();
    const size_t count = Count();
    // Index 0 is allowed on an empty property, which then grows to one element below.
    if (aIndex >= count && !(count == 0 && aIndex == 0)) {
        throw std::out_of_range(sIndexNotValid + IdText());
    }
    const size_t size = mUnitSize;
    const size_t stride = mStride.load();
    // Sizes are validated before anything changes, so a refused call leaves the storage intact.
    CheckConversion(size, stride, IdText());

    // The device value is a 32-bit number; an 8-byte signed element holds
    // it sign-extended, every other element its low unit-size bytes.
    const uint64_t wide = Signed() ? static_cast<uint64_t>(static_cast<int64_t>(aRawValue))
                                   : static_cast<uint64_t>(static_cast<uint32_t>(aRawValue));
    // CheckConversion has limited the stride to 8, so the span always fits this buffer.
    uint8_t element[8] = {};
    const std::span<uint8_t> bytes(element, stride);
    // Example: unsigned, unit size 2, stride 4, raw value -1 gives wide 0xFFFFFFFF, low bytes
    // 0xFFFF, stored as 0x0000FFFF.
    StoreUnsigned(bytes, LowBytes(wide, size));

    // An initialized element that already holds these bytes is left alone and no signal is sent.
    if (count == 0) {
        SetCount(1);
    } else if (mInitialized && std::equal(bytes.begin(), bytes.end(), Element(aIndex).begin())) {
        return;
    }
    std::copy(bytes.begin(), bytes.end(), Element(aIndex).begin());
    mInitialized = true;
    EmitValueChanged();
}

void KsProperty::ForceRawValue(size_t aIndex, int32_t aRawValue)
{
    RunForced([&] { SetRawValue(aIndex, aRawValue); });
}

void KsProperty::ForceAnyValue(size_t aIndex, const boost::any& aValue)
{
    // The mutex is taken around the forced write, so the flag change and the write happen under
    // the same lock.
    RunLocked([&] { RunForced([&] { SetAnyValue(aIndex, aValue); }); });
}

bool KsProperty::Signed() const
{
    // The base property treats raw values as unsigned.
    return false;
}

bool KsProperty::IsModified() const
{
    // Modified means the storage bytes differ from the snapshot that SetClean takes.
    return mStorage != mBackup;
}

void KsProperty::SetClean()
{
    mBackup = mStorage;
}

void KsProperty::Restore()
{
    // Restore signals only when it actually changes the bytes.
    if (!IsModified()) {
        return;
    }
    NoteChange();
    mStorage = mBackup;
    EmitValueChanged();
}

void KsProperty::SetSignalsEnabled(bool aEnabled)
{
    mSignalsEnabled.store(aEnabled);
}

bool KsProperty::SignalsEnabled() const
{
    return mSignalsEnabled.load();
}

void KsProperty::EmitSignal(SIGNALS aSignal, void* aExtraData)
{
    // While disabled, signals are dropped, not queued, so a container relaying VALUE_CHANGED sees
    // nothing of changes made in that time.
    if (mSignalsEnabled.load()) {
        KsObject::EmitSignal(aSignal, aExtraData);
    }
}

// ---- Locked twins ---------------------------------------------------------------

std::string KsProperty::GetStringValueLocked(size_t aIndex) const
{
    // The mutex is recursive, so a twin may call operations that take the lock again.
    return RunLocked([&] { return GetStringValue(aIndex); });
}

void KsProperty::SetStringValueLocked(size_t aIndex, const std::string& aValue)
{
    RunLocked([&] { SetStringValue(aIndex, aValue); });
}

void KsProperty::ForceStringValueLocked(size_t aIndex, const std::string& aValue)
{
    RunLocked([&] { ForceStringValue(aIndex, aValue); });
}

void KsProperty::ForceRawStorageLocked(const uint8_t* aSource, size_t aCount, uint32_t aSize)
{
    RunLocked([&] { ForceRawStorage(aSource, aCount, aSize); });
}

void KsProperty::SetRawValueLocked(size_t aIndex, int32_t aRawValue)
{
    RunLocked([&] { SetRawValue(aIndex, aRawValue); });
}

void KsProperty::ForceRawValueLocked(size_t aIndex, int32_t aRawValue)
{
    RunLocked([&] { ForceRawValue(aIndex, aRawValue); });
}

bool KsProperty::SignedLocked() const
{
    return RunLocked([this] { return Signed(); });
}

size_t KsProperty::StrideLocked() const
{
    return RunLocked([this] { return Stride(); });
}

KsProperty* KsProperty::CloneLocked() const
{
    return RunLocked([this] { return Clone(); });
}

void KsProperty::SetCountLocked(size_t aCount)
{
    RunLocked([&] { SetCount(aCount); });
}

bool KsProperty::IsModifiedLocked() const
{
    return RunLocked([this] { return IsModified(); });
}

void KsProperty::SetCleanLocked()
{
    RunLocked([this] { SetClean(); });
}

void KsProperty::RestoreLocked()
{
    RunLocked([this] { Restore(); });
}

// ---- Helpers for the kinds ------------------------------------------------------

void KsProperty::CheckEditable() const
{
    // Outside a force scope mCheck is true and a property without F_EDITABLE refuses writes.
    if (mCheck && (mFeatures & F_EDITABLE) == 0) {
        throw std::logic_error("Property is not editable. Id: " + IdText());
    }
}

void KsProperty::CheckInitialized() const
{
    if (!mInitialized) {
        throw std::runtime_error("Property not initialized. Set a value first. ID:" + IdText());
    }
}

void KsProperty::PrepareIndex(size_t aIndex, const char* aMessage)
{
    // Like SetRawValue, index 0 on an empty property grows it to one element before the bounds
    // check.
    if (aIndex == 0 && Count() == 0) {
        SetCount(1);
    }
    CheckIndex(aIndex, aMessage);
}

void KsProperty::CheckIndex(size_t aIndex, const char* aMessage) const
{
    if (aIndex >= Count()) {
        throw std::out_of_range(aMessage + IdText());
    }
}

bool KsProperty::IsInitialized() const
{
    return mInitialized;
}

void KsProperty::SetInitialized(bool aInitialized)
{
    // The change count moves only when the flag actually flips.
    if (aInitialized != mInitialized) {
        NoteChange();
    }
    mInitialized = aInitialized;
}

void KsProperty::EmitValueChanged()
{
    EmitSignal(VALUE_CHANGED, nullptr);
}

void KsProperty::SetElementSize(uint32_t aUnitSize, size_t aStride)
{
    // Storage is not resized, so existing bytes are reinterpreted under the new stride. Example: 8
    // bytes at stride 4 hold 2 elements, at stride 8 one.
    if (aStride < aUnitSize) {
        throw std::logic_error("Property stride must superior or equal to unit size.");
    }
    NoteChange();
    mUnitSize = aUnitSize;
    mStride.store(aStride);
}

std::span<uint8_t> KsProperty::Element(size_t aIndex)
{
    // The mutable span may be written through, so the change is counted up front. subspan checks
    // no bounds: callers must keep the index below Count.
    NoteChange();
    const size_t stride = mStride.load();
    return std::span<uint8_t>(mStorage).subspan(aIndex * stride, stride);
}

std::span<const uint8_t> KsProperty::Element(size_t aIndex) const
{
    const size_t stride = mStride.load();
    return std::span<const uint8_t>(mStorage).subspan(aIndex * stride, stride);
}

std::span<const uint8_t> KsProperty::BackupElement(size_t aIndex) const
{
    const size_t stride = mStride.load();
    return std::span<const uint8_t>(mBackup).subspan(aIndex * stride, stride);
}

std::span<uint8_t> KsProperty::StorageBytes()
{
    // Handing out writable bytes counts as a change for the same reason.
    NoteChange();
    return mStorage;
}

std::span<const uint8_t> KsProperty::StorageBytes() const
{
    return mStorage;
}

bool KsProperty::IsIntegerWidth(size_t aWidth)
{
    return aWidth == 1 || aWidth == 2 || aWidth == 4 || aWidth == 8;
}

uint64_t KsProperty::LoadUnsigned(std::span<const uint8_t> aBytes)
{
    switch (aBytes.size()) {
    case 1:
        return aBytes[0];
    case 2: {
        uint16_t v;
        std::memcpy(&v, aBytes.data(), sizeof v);
        return v;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, aBytes.data(), sizeof v);
        return v;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, aBytes.data(), sizeof v);
        return v;
    }
    default:
        throw std::logic_error("Invalid integer width: " + std::to_string(aBytes.size()));
    }
}

int64_t KsProperty::LoadSigned(std::span<const uint8_t> aBytes)
{
    // Sign extension comes from casting to the narrow signed type. Example: one byte 0x80 loads as
    // -128.
    const uint64_t value = LoadUnsigned(aBytes);
    switch (aBytes.size()) {
    case 1:
        return static_cast<int8_t>(value);
    case 2:
        return static_cast<int16_t>(value);
    case 4:
        return static_cast<int32_t>(value);
    default:
        return static_cast<int64_t>(value);
    }
}

void KsProperty::StoreUnsigned(std::span<uint8_t> aBytes, uint64_t aValue)
{
    // Values wider than the span are cut to its width. Example: 0x1234 stored into one byte gives
    // 0x34.
    switch (aBytes.size()) {
    case 1:
        aBytes[0] = static_cast<uint8_t>(aValue);
        break;
    case 2: {
        const auto v = static_cast<uint16_t>(aValue);
        std::memcpy(aBytes.data(), &v, sizeof v);
        break;
    }
    case 4: {
        const auto v = static_cast<uint32_t>(aValue);
        std::memcpy(aBytes.data(), &v, sizeof v);
        break;
    }
    case 8:
        std::memcpy(aBytes.data(), &aValue, sizeof aValue);
        break;
    default:
        throw std::logic_error("Invalid integer width: " + std::to_string(aBytes.size()));
    }
}

std::string KsProperty::HexText(uint64_t aValue)
{
    // 24 characters hold "0x", 16 hex digits and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, aValue);
    return text;
}

std::string KsProperty::IdText() const
{
    return HexText(mId);
}

// ---- Force scope ------------------------------------------------------------------

KsProperty::ForceScope::ForceScope(KsProperty& aProperty)
    : mProperty(aProperty)
    , mPrevious(aProperty.mCheck)
{
    mProperty.mCheck = false;
}

KsProperty::ForceScope::~ForceScope()
{
    // Restoring the previous flag keeps an outer force scope forced when scopes nest.
    mProperty.mCheck = mPrevious;
}

} // namespace KestroCore
