#pragma once

#include "core/KsObject.h"

#include <boost/any.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace KestroCore {

// Abstract base of the property kinds (bit field, bool, enum, float, integer,
// text, buffer).
//
// A property is an indexed array of elements of one kind, identified by a
// property id (its key in containers and files) and a device id (the id of the
// value on the device, 0 when the device does not address it by id), tagged
// with one category and feature bits. The values live twice as raw bytes:
// the storage (current values, Count() x Stride() bytes) and the backup (the
// values last read from or written to the device). IsModified() compares the
// two; SetClean() copies the storage into the backup; Restore() copies it back.
//
// Locking
// - Every property has a recursive mutex (GetMutex(), Lock()). Whoever reads or
//   changes values from outside holds it around each use.
// - Value operations without a suffix expect the caller to hold the mutex.
//   Operations ending in "Locked" take it themselves and release it on every
//   way out. The descriptive accessors (GetId, GetType, GetCategory,
//   GetFeatures, GetDeviceId, UnitSize, Count, GetStorage, GetDescription,
//   GetStorageElement) lock by themselves; their "Unlocked" twins do not.
// - Signals are emitted by the changing thread while it holds the property's
//   mutex (and, during the emission, the KsObject mutex).
//
// Version
// - GetVersion() tells a reader that the values are those it read before
//   without reading them again: the property's own number (never given to
//   another property of the process, a clone included) and the count of its
//   changes. Every way to the stored bytes that may change them counts one
//   (a setter, a forced write, a raw storage, a resize, Restore, the mutable
//   Element and StorageBytes), and so does a change of how they read (a
//   float's scale); a write of the same value may count too. Read without
//   the mutex: a version taken before the values were read under the mutex
//   is never newer than them.
//
// Edit check
// - While the check flag is set (always, except inside a Force operation),
//   every value setter of every kind and every SetRawStorage refuses a
//   property without F_EDITABLE (CheckEditable). "Force" operations clear the
//   flag for their duration (RunForced) and otherwise behave exactly like the
//   operation without "Force": they store, mark initialized and emit.
//
// Writing a kind
// - Derive from KsProperty, pass the kind's TYPE_* to the protected
//   constructor, and give the kind a copy constructor that calls
//   KsProperty(const KsProperty&) and copies the kind's own members; Clone()
//   returns new Kind(*this). Clone runs under the source's mutex (CloneLocked
//   or the caller's lock), so the kind's members may be copied in the
//   initializer list.
// - Must override: GetStringValue, SetStringValue, ForceStringValue,
//   SetAnyValue, Clone.
// - May override: Signed (false here), SetRawStorage (its own conversions:
//   CheckEditable() then StoreRawStorage or per-element setters), SetRawValue
//   (element from a raw device integer), ForceRawStorage (only when Force
//   needs more than RunForced around the virtual SetRawStorage, which the
//   base already does), Stride.
// - Force and Locked forms of a kind's own setters are one-liners with
//   RunForced and RunLocked (below).
// - A value setter: CheckEditable(); PrepareIndex(index); validate; when
//   IsInitialized() and the element already holds the value, return; store
//   into Element(index); SetInitialized(true); EmitValueChanged().
// - A value getter: CheckInitialized(); CheckIndex(index); read Element(index).
// - Messages that name the property end with IdText() ("0x" + lower-case hex).
class KsProperty : public KsObject
{
public:
    // Kind numbers (GetType).
    enum TYPES : uint32_t {
        TYPE_BITFIELD = 0,
        TYPE_BOOL = 1,
        TYPE_ENUM = 2,
        TYPE_FLOAT = 3,
        TYPE_INTEGER = 4,
        TYPE_TEXT = 5,
        TYPE_BUFFER = 6
    };

    // Categories: one per property; containers select by a mask of them.
    enum CATEGORIES : uint32_t {
        CAT_OTHER = 1,
        CAT_INFO = 2,
        CAT_CALIBRATION = 4,
        CAT_CONFIGURATION = 8,
        CAT_CONSTANT = 16
    };

    // Feature bits.
    enum FEATURES : uint32_t {
        F_EDITABLE = 1,       // may be changed while the edit check is on
        F_DEVICE = 2,         // a device-side property of a sensor model
        F_IGNORE_MODIFIED = 4 // not counted in a container's modified state
    };

    KsProperty& operator=(const KsProperty&) = delete;
    ~KsProperty() override;

    // ---- The property's lock --------------------------------------------

    std::recursive_mutex& GetMutex() const;
    // Locks the property's mutex for the lifetime of the returned lock.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const;

    // ---- Descriptive accessors (lock by themselves) -----------------------

    uint32_t GetType() const;
    uint32_t GetCategory() const;
    uint32_t GetFeatures() const;
    // Replaces the feature bits (a recording's sensor clears F_EDITABLE).
    void SetFeatures(uint32_t aFeatures);
    uint32_t GetId() const;
    uint32_t GetDeviceId() const;
    void SetDeviceId(uint16_t aDeviceId);
    uint32_t UnitSize() const;
    // Number of elements: storage bytes / stride (0 when the stride is 0).
    size_t Count() const;
    std::vector<uint8_t> GetStorage() const;
    std::string GetDescription() const;
    // The unsigned 32-bit number at byte offset 4 x aIndex of the storage
    // (element aIndex of a property of stride 4); no initialized or stride
    // check. An offset past the storage throws std::out_of_range.
    uint32_t GetStorageElement(size_t aIndex) const;

    // The same without taking the mutex, for callers that hold it.
    uint32_t GetTypeUnlocked() const;
    uint32_t GetFeaturesUnlocked() const;
    uint32_t GetIdUnlocked() const;
    void SetDeviceIdUnlocked(uint16_t aDeviceId);
    uint32_t UnitSizeUnlocked() const;
    uint32_t GetStorageElementUnlocked(size_t aIndex) const;

    // Bytes per stored element; read without locking.
    virtual size_t Stride() const;

    // See the class comment: equal versions of the same property, the same
    // values. Takes no lock.
    struct Version
    {
        uint64_t mProperty = 0;
        uint64_t mChanges = 0;
        bool operator==(const Version&) const = default;
    };
    Version GetVersion() const;

    // ---- Value operations (the caller holds the mutex) -------------------

    // Resizes storage and backup to aCount x stride bytes; existing bytes
    // stay, added bytes are zero. A count of 0 makes the property
    // uninitialized. No edit check, no signal. std::length_error when the
    // byte size does not fit a size_t.
    void SetCount(size_t aCount);

    // Replaces all values by aCount raw device elements of aSize bytes each.
    // Equal sizes are copied; other sizes are converted element by element
    // as unsigned numbers of 1, 2, 4 or 8 bytes, zero-extended or truncated
    // into the stride. Edit check first; sets the initialized flag and emits
    // VALUE_CHANGED every time. A refused call changes nothing.
    virtual void SetRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize);
    virtual void ForceRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize);

    // Sets element aIndex from an integer device value: the low unit-size
    // bytes of the value (a value widened to 8 bytes is sign-extended for a
    // Signed() property), zero-extended into the stride. An empty property
    // gets one element for index 0; another index at or above the count
    // throws std::out_of_range. When the property is initialized and the
    // element already holds the value, nothing happens; otherwise the element
    // is stored, the property becomes initialized and VALUE_CHANGED is
    // emitted. Other elements are never touched.
    virtual void SetRawValue(size_t aIndex, int32_t aRawValue);
    void ForceRawValue(size_t aIndex, int32_t aRawValue);

    // Sets one element from a type-erased value; each kind accepts its own
    // types and throws std::invalid_argument "Invalid value type" otherwise.
    virtual void SetAnyValue(size_t aIndex, const boost::any& aValue) = 0;
    // Takes the mutex itself and calls SetAnyValue without the edit check.
    void ForceAnyValue(size_t aIndex, const boost::any& aValue);

    // The element as text, and parsing of that text; each kind defines it.
    virtual std::string GetStringValue(size_t aIndex) const = 0;
    virtual void SetStringValue(size_t aIndex, const std::string& aValue) = 0;
    // SetStringValue without the edit check (implement with RunForced).
    virtual void ForceStringValue(size_t aIndex, const std::string& aValue) = 0;

    // Whether the values are signed numbers.
    virtual bool Signed() const;

    // True when storage and backup differ in size or in any byte.
    bool IsModified() const;
    // Copies the storage into the backup. No signal.
    void SetClean();
    // When modified, copies the backup into the storage and emits
    // VALUE_CHANGED; otherwise does nothing.
    void Restore();

    // While disabled the property emits nothing (result frames).
    void SetSignalsEnabled(bool aEnabled);
    bool SignalsEnabled() const;

    // A new property of the same kind with the same values, flags and id;
    // signals enabled, no connections. The caller owns it.
    virtual KsProperty* Clone() const = 0;

    // Emits only while the signals flag is set.
    void EmitSignal(SIGNALS aSignal, void* aExtraData) override;

    // ---- Locked twins: take the mutex, call, release ----------------------

    std::string GetStringValueLocked(size_t aIndex) const;
    void SetStringValueLocked(size_t aIndex, const std::string& aValue);
    void ForceStringValueLocked(size_t aIndex, const std::string& aValue);
    void ForceRawStorageLocked(const uint8_t* aSource, size_t aCount, uint32_t aSize);
    void SetRawValueLocked(size_t aIndex, int32_t aRawValue);
    void ForceRawValueLocked(size_t aIndex, int32_t aRawValue);
    bool SignedLocked() const;
    size_t StrideLocked() const;
    KsProperty* CloneLocked() const;
    void SetCountLocked(size_t aCount);
    bool IsModifiedLocked() const;
    void SetCleanLocked();
    void RestoreLocked();

protected:
    // Throws std::logic_error "Property stride must superior or equal to unit
    // size." when aStride < aUnitSize. Starts empty, uninitialized, with the
    // check flag and the signals flag set.
    KsProperty(uint32_t aType, uint32_t aCategory, uint32_t aFeatures, uint32_t aId,
               uint32_t aDeviceId, uint32_t aUnitSize, size_t aStride,
               const std::string& aDescription);
    // Copies everything but the connections under the source's mutex; the
    // copy's signals flag and check flag are set.
    KsProperty(const KsProperty& aOther);

    // ---- Checks -----------------------------------------------------------

    // std::logic_error "Property is not editable. Id: 0x.." while the check
    // flag is set and F_EDITABLE is clear.
    void CheckEditable() const;
    // std::runtime_error "Property not initialized. Set a value first. ID:0x.."
    void CheckInitialized() const;

    // Index handling of a setter: an empty property receives one element for
    // index 0; then an index at or above the count throws std::out_of_range
    // aMessage + IdText().
    void PrepareIndex(size_t aIndex, const char* aMessage = sIndexNotValid);
    // Index check of a getter: std::out_of_range aMessage + IdText().
    void CheckIndex(size_t aIndex, const char* aMessage = sIndexNotValid) const;
    static constexpr const char* sIndexNotValid =
        "Index not valid, verify property count. Property id: ";

    // ---- State (the caller holds the mutex) --------------------------------

    bool IsInitialized() const;
    void SetInitialized(bool aInitialized);
    // Emits VALUE_CHANGED with null extra data (nothing when signals are off).
    void EmitValueChanged();
    // Counts a change of the values or of how they read (GetVersion); the
    // storage operations of this class count theirs themselves.
    void NoteChange();
    // Sets unit size and stride together (a buffer whose size is still open).
    // std::logic_error as in the constructor when aStride < aUnitSize.
    void SetElementSize(uint32_t aUnitSize, size_t aStride);

    // ---- Raw bytes (the caller holds the mutex; aIndex < Count()) ----------

    std::span<uint8_t> Element(size_t aIndex);
    std::span<const uint8_t> Element(size_t aIndex) const;
    std::span<const uint8_t> BackupElement(size_t aIndex) const;
    // All elements end to end.
    std::span<uint8_t> StorageBytes();
    std::span<const uint8_t> StorageBytes() const;

    // Steps after the edit check of SetRawStorage: validate sizes (the base
    // texts), resize, copy or convert (aSignExtend: 1-, 2- and 4-byte source
    // elements are sign-extended into a wider stride instead of
    // zero-extended), set initialized, emit VALUE_CHANGED.
    void StoreRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize, bool aSignExtend);

    // Integer elements of 1, 2, 4 or 8 bytes in the machine's byte order.
    // Other widths throw std::logic_error; kinds check IsIntegerWidth first
    // when they need their own message.
    static bool IsIntegerWidth(size_t aWidth);
    static uint64_t LoadUnsigned(std::span<const uint8_t> aBytes);
    static int64_t LoadSigned(std::span<const uint8_t> aBytes);
    static void StoreUnsigned(std::span<uint8_t> aBytes, uint64_t aValue);

    // "0x" followed by lower-case hexadecimal digits without leading zeros.
    static std::string HexText(uint64_t aValue);
    // HexText of this property's id.
    std::string IdText() const;

    // ---- Running operations ------------------------------------------------

    // Runs aOperation with the edit check off and restores the flag on every
    // way out: ForceValue(i, v) { RunForced([&] { SetValue(i, v); }); }
    template <typename F>
    decltype(auto) RunForced(F&& aOperation)
    {
        ForceScope scope(*this);
        return aOperation();
    }

    // Runs aOperation under the property's mutex:
    // SetValueLocked(i, v) { RunLocked([&] { SetValue(i, v); }); }
    template <typename F>
    decltype(auto) RunLocked(F&& aOperation) const
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        return aOperation();
    }

private:
    // Copies while the temporary lock on the source lives.
    KsProperty(const KsProperty& aOther, const std::unique_lock<std::recursive_mutex>& aSourceLock);

    class ForceScope
    {
    public:
        explicit ForceScope(KsProperty& aProperty);
        ~ForceScope();
        ForceScope(const ForceScope&) = delete;
        ForceScope& operator=(const ForceScope&) = delete;

    private:
        KsProperty& mProperty;
        bool mPrevious;
    };

    mutable std::recursive_mutex mMutex;
    const uint64_t mNumber;
    std::atomic<uint64_t> mChanges{0};
    bool mCheck = true;
    std::atomic<size_t> mStride;
    uint32_t mUnitSize;
    const uint32_t mCategory;
    uint32_t mFeatures;
    const uint32_t mId;
    const uint32_t mType;
    const std::string mDescription;
    uint32_t mDeviceId;
    bool mInitialized = false;
    std::atomic<bool> mSignalsEnabled{true};
    std::vector<uint8_t> mStorage;
    std::vector<uint8_t> mBackup;
};

} // namespace KestroCore
