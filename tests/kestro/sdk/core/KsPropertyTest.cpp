/*
 * These tests check the KsProperty base class through PlainProperty, a minimal subclass, and also
 * through float and buffer properties for the version checks. The fixture connects a SignalCounter
 * to VALUE_CHANGED, so each test can count how many signals a write emits. The tests cover
 * editability checks and how the Force forms bypass them, and how raw storage converts between
 * element sizes. They also cover per-index writes, the clean/modified backup, resizing, cloning
 * and disabled signals. The rest check that the mutex is released when a call throws, the width
 * helpers, and version changes. Unsuffixed calls are made either while holding the guard from
 * Lock() or through the ...Locked forms.
 */
#include "core/KsProperty.h"

#include "core/KsBufferProperty.h"
#include "core/KsFloatProperty.h"

#include "ExceptionText.h"
#include "SignalCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroTest::MessageOf;
using KestroTest::SignalCounter;

namespace {

// Id given to every PlainProperty. The error messages below show it as HexText renders it, in
// lowercase hex: 0x1a2b.
constexpr uint32_t kId = 0x1A2B;

// A minimal kind on the base: unsigned integer elements of the stride's width,
// decimal text form, uint32 as the only any-type.
class PlainProperty : public KsProperty
{
public:
    // Fixes the type to integer, the category to configuration and the device id to 0x12345. The
    // base constructor refuses a stride below aUnitSize.
    PlainProperty(uint32_t aFeatures, uint32_t aUnitSize, size_t aStride, bool aSigned = false)
        : KsProperty(TYPE_INTEGER, CAT_CONFIGURATION, aFeatures, kId, 0x12345, aUnitSize, aStride,
                     "Plain test property")
        , mSigned(aSigned)
    {
    }

    // Clone uses this constructor, so mSigned travels along with the base state.
    PlainProperty(const PlainProperty& aOther)
        : KsProperty(aOther)
        , mSigned(aOther.mSigned)
    {
    }

    std::string GetStringValue(size_t aIndex) const override
    {
        // The initialized check comes before the index check. So a property that was never set
        // reports "not initialized" whatever the index.
        CheckInitialized();
        CheckIndex(aIndex);
        // Reads the element as unsigned and prints it in decimal. A stride-4 element holding
        // 0xFFFFFFFF prints as 4294967295.
        return std::to_string(LoadUnsigned(Element(aIndex)));
    }

    void SetStringValue(size_t aIndex, const std::string& aValue) override
    {
        // The edit check runs before parsing. A read-only property refuses even text that stoull
        // could not parse.
        CheckEditable();
        Store(aIndex, std::stoull(aValue));
    }

    void ForceStringValue(size_t aIndex, const std::string& aValue) override
    {
        // RunForced turns the edit check off only while the lambda runs. The test at 207 shows it
        // comes back on even when the setter throws.
        RunForced([&] { SetStringValue(aIndex, aValue); });
    }

    void SetAnyValue(size_t aIndex, const boost::any& aValue) override
    {
        // The type check runs before the edit check. So a wrong type gives invalid_argument even
        // on a read-only property, and even when forced (tests at 219 and 489). Only an exact
        // uint32_t is accepted; an int or a uint16_t is refused.
        if (aValue.type() != typeid(uint32_t)) {
            throw std::invalid_argument("Invalid value type");
        }
        CheckEditable();
        Store(aIndex, boost::any_cast<uint32_t>(aValue));
    }

    bool Signed() const override { return mSigned; }

    KsProperty* Clone() const override { return new PlainProperty(*this); }

    // Test access to the protected helpers.
    using KsProperty::HexText;
    using KsProperty::IsInitialized;
    using KsProperty::LoadSigned;
    using KsProperty::LoadUnsigned;
    using KsProperty::StoreUnsigned;

private:
    void Store(size_t aIndex, uint64_t aValue)
    {
        PrepareIndex(aIndex);
        // Skips both the write and the signal when an initialized element already holds the value.
        // The first write always stores and emits, because IsInitialized is still false.
        if (IsInitialized() && LoadUnsigned(Element(aIndex)) == aValue) {
            return;
        }
        StoreUnsigned(Element(aIndex), aValue);
        // A write through any index marks the whole property initialized, which makes the other
        // elements readable.
        SetInitialized(true);
        EmitValueChanged();
    }

    // Signed() returns this flag. The "unit 8 signed" case below shows that the base sign-extends
    // raw values only when it is true.
    bool mSigned;
};

template <typename T>
std::vector<uint8_t> Bytes(std::initializer_list<T> aValues)
{
    // Packs the values back to back in host byte order. For example, Bytes<uint16_t>({1, 2}) gives
    // 4 bytes, which are {1, 0, 2, 0} on a little-endian host.
    std::vector<uint8_t> bytes(aValues.size() * sizeof(T));
    size_t offset = 0;
    for (T value : aValues) {
        std::memcpy(bytes.data() + offset, &value, sizeof(T));
        offset += sizeof(T);
    }
    return bytes;
}

// True when another thread can take the property's mutex right now.
bool LockIsFree(const KsProperty& aProperty)
{
    // The probe runs on another thread because the mutex is recursive: a try_lock from the owning
    // thread would succeed anyway. get() blocks until the probe's answer is back.
    return std::async(std::launch::async, [&aProperty] {
               std::unique_lock<std::recursive_mutex> lock(aProperty.GetMutex(), std::try_to_lock);
               return lock.owns_lock();
           }).get();
}

class KsPropertyFixture : public ::testing::Test
{
protected:
    // Every emission of VALUE_CHANGED from aProperty then shows up in counter.valueChanged.
    void Watch(KsProperty& aProperty) { aProperty.ConnectSignal(&counter, KsObject::VALUE_CHANGED); }

    SignalCounter counter;
};

} // namespace

// Pins the numbers of the constants. Types count up from 0, while categories and features are
// single-bit flags that can be combined.
TEST(KsPropertyConstants, NumbersAreStable)
{
    EXPECT_EQ(KsProperty::TYPE_BITFIELD, 0u);
    EXPECT_EQ(KsProperty::TYPE_BOOL, 1u);
    EXPECT_EQ(KsProperty::TYPE_ENUM, 2u);
    EXPECT_EQ(KsProperty::TYPE_FLOAT, 3u);
    EXPECT_EQ(KsProperty::TYPE_INTEGER, 4u);
    EXPECT_EQ(KsProperty::TYPE_TEXT, 5u);
    EXPECT_EQ(KsProperty::TYPE_BUFFER, 6u);
    EXPECT_EQ(KsProperty::CAT_OTHER, 1u);
    EXPECT_EQ(KsProperty::CAT_INFO, 2u);
    EXPECT_EQ(KsProperty::CAT_CALIBRATION, 4u);
    EXPECT_EQ(KsProperty::CAT_CONFIGURATION, 8u);
    EXPECT_EQ(KsProperty::CAT_CONSTANT, 16u);
    EXPECT_EQ(KsProperty::F_EDITABLE, 1u);
    EXPECT_EQ(KsProperty::F_DEVICE, 2u);
    EXPECT_EQ(KsProperty::F_IGNORE_MODIFIED, 4u);
}

TEST_F(KsPropertyFixture, ConstructionRefusesAStrideBelowTheUnitSize)
{
    // Stride 2 is below unit size 4, so the constructor refuses it. The second check shows the
    // exception type is logic_error.
    EXPECT_EQ(MessageOf([] { PlainProperty p(KsProperty::F_EDITABLE, 4, 2); }),
              "Property stride must superior or equal to unit size.");
    EXPECT_THROW(PlainProperty(KsProperty::F_EDITABLE, 4, 2), std::logic_error);
}

TEST_F(KsPropertyFixture, DescriptiveAccessors)
{
    PlainProperty p(KsProperty::F_EDITABLE | KsProperty::F_DEVICE, 2, 4);
    EXPECT_EQ(p.GetType(), KsProperty::TYPE_INTEGER);
    EXPECT_EQ(p.GetTypeUnlocked(), KsProperty::TYPE_INTEGER);
    EXPECT_EQ(p.GetCategory(), KsProperty::CAT_CONFIGURATION);
    // F_EDITABLE | F_DEVICE is 1 | 2, which is 3.
    EXPECT_EQ(p.GetFeatures(), 3u);
    EXPECT_EQ(p.GetId(), kId);
    EXPECT_EQ(p.GetIdUnlocked(), kId);
    EXPECT_EQ(p.GetDeviceId(), 0x12345u);
    EXPECT_EQ(p.UnitSize(), 2u);
    EXPECT_EQ(p.UnitSizeUnlocked(), 2u);
    EXPECT_EQ(p.Stride(), 4u);
    EXPECT_EQ(p.StrideLocked(), 4u);
    // Count stays 0 until a value is written.
    EXPECT_EQ(p.Count(), 0u);
    EXPECT_EQ(p.GetDescription(), "Plain test property");
    EXPECT_FALSE(p.IsInitialized());

    p.SetDeviceId(0xBEEF);
    EXPECT_EQ(p.GetDeviceId(), 0xBEEFu);
    p.SetFeatures(p.GetFeatures() & ~uint32_t{KsProperty::F_EDITABLE});
    EXPECT_EQ(p.GetFeaturesUnlocked(), uint32_t{KsProperty::F_DEVICE});
}

TEST_F(KsPropertyFixture, ValueOfANewPropertyIsRefusedUntilSet)
{
    PlainProperty p(KsProperty::F_EDITABLE, 4, 4);
    // Reading before any write throws, and the message carries the id in hex.
    EXPECT_EQ(MessageOf([&] { p.GetStringValueLocked(0); }),
              "Property not initialized. Set a value first. ID:0x1a2b");
    p.SetStringValueLocked(0, "42");
    EXPECT_EQ(p.GetStringValueLocked(0), "42");
}

TEST_F(KsPropertyFixture, EditCheckRefusesReadOnlyPropertiesUnlessForced)
{
    // Features 0 makes the property read-only.
    PlainProperty p(0, 4, 4);
    Watch(p);
    const auto data = Bytes<uint32_t>({7, 8});
    auto lock = p.Lock();

    EXPECT_EQ(MessageOf([&] { p.SetRawStorage(data.data(), 2, 4); }), "Property is not editable. Id: 0x1a2b");
    EXPECT_EQ(p.Count(), 0u);
    EXPECT_EQ(counter.valueChanged, 0);

    // The forced write stores both elements and emits once, as a normal write would.
    p.ForceRawStorage(data.data(), 2, 4);
    EXPECT_EQ(p.GetStorage(), data);
    EXPECT_EQ(counter.valueChanged, 1);
    EXPECT_THROW(p.SetRawStorage(data.data(), 2, 4), std::logic_error);

    // A Force operation that throws still turns the check back on.
    EXPECT_THROW(p.ForceRawStorage(data.data(), 1, 16), std::invalid_argument);
    EXPECT_THROW(p.SetRawStorage(data.data(), 2, 4), std::logic_error);

    // Every setter goes through the check; each Force form bypasses it.
    EXPECT_THROW(p.SetRawValue(0, 1), std::logic_error);
    EXPECT_THROW(p.SetStringValue(0, "1"), std::logic_error);
    EXPECT_THROW(p.SetAnyValue(0, boost::any(uint32_t{1})), std::logic_error);
    // Over storage {7, 8}, the forced raw and string writes give {9, 10}.
    p.ForceRawValue(0, 9);
    p.ForceStringValue(1, "10");
    EXPECT_EQ(p.GetStorage(), Bytes<uint32_t>({9, 10}));
    p.ForceAnyValue(0, boost::any(uint32_t{11}));
    EXPECT_EQ(p.GetStorageElement(0), 11u);
    // Forcing skips only the edit check; the any-type check still refuses a double.
    EXPECT_THROW(p.ForceAnyValue(0, boost::any(1.5)), std::invalid_argument);
    EXPECT_THROW(p.SetRawValue(0, 1), std::logic_error);
}

TEST_F(KsPropertyFixture, SetRawStorageEmitsEveryTime)
{
    PlainProperty p(KsProperty::F_EDITABLE, 2, 2);
    Watch(p);
    const auto data = Bytes<uint16_t>({1, 2, 3});
    auto lock = p.Lock();
    p.SetRawStorage(data.data(), 3, 2);
    // The second call passes identical bytes and still emits. Unlike the per-element setters,
    // SetRawStorage does not compare with the old value.
    p.SetRawStorage(data.data(), 3, 2);
    EXPECT_EQ(counter.valueChanged, 2);
    EXPECT_EQ(counter.lastExtraData, nullptr);
    EXPECT_TRUE(p.IsInitialized());
    EXPECT_EQ(p.Count(), 3u);
}

TEST_F(KsPropertyFixture, SetRawStorageConvertsElementSizes)
{
    struct Case
    {
        const char* name;
        uint32_t unitSize;
        size_t stride;
        std::vector<uint8_t> source;
        uint32_t elementSize;
        size_t count;
        std::vector<uint8_t> expected;
    };
    // Narrower sources are zero-extended, so 0x8000 stays 0x8000 and is not sign-extended. Wider
    // sources keep their low bytes, so 0x12345678 into 2 bytes becomes 0x5678. Equal sizes are
    // copied byte for byte, even at unit size 3. A unit-size-1 source into stride 4 fills the
    // whole 4-byte element.
    const std::vector<Case> cases = {
        {"2 into 4 is zero-extended", 4, 4, Bytes<uint16_t>({1, 0xFFFF, 0x8000}), 2, 3,
         Bytes<uint32_t>({1, 0xFFFF, 0x8000})},
        {"1 into 8 is zero-extended", 8, 8, Bytes<uint8_t>({0x80, 0xFF}), 1, 2, Bytes<uint64_t>({0x80, 0xFF})},
        {"4 into 2 is truncated", 2, 2, Bytes<uint32_t>({0x12345678, 0xABCD}), 4, 2, Bytes<uint16_t>({0x5678, 0xABCD})},
        {"8 into 4 is truncated", 4, 4, Bytes<uint64_t>({0x1122334455667788ULL}), 8, 1, Bytes<uint32_t>({0x55667788})},
        {"equal sizes are copied", 3, 3, {1, 2, 3, 4, 5, 6}, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"unit size below stride", 2, 4, Bytes<uint8_t>({0x7F}), 1, 1, Bytes<uint32_t>({0x7F})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlainProperty p(KsProperty::F_EDITABLE, c.unitSize, c.stride);
        auto lock = p.Lock();
        p.SetRawStorage(c.source.data(), c.count, c.elementSize);
        EXPECT_EQ(p.GetStorage(), c.expected);
        EXPECT_EQ(p.Count(), c.count);
    }
}

TEST_F(KsPropertyFixture, SetRawStorageRefusesSizesItCannotConvertAndKeepsTheValue)
{
    struct Case
    {
        const char* name;
        size_t stride;
        uint32_t elementSize;
        std::string message;
    };
    // Sizes 3 and 16 fail with different messages, which shows they are refused by different
    // checks. Stride 3 is refused even though element size 2 would otherwise fit.
    const std::vector<Case> cases = {
        {"element size 3", 4, 3, "Couldnt set storage value - Invalid size: 3 id: 0x1a2b"},
        {"element size 16", 4, 16, "Unable to SetRawStorage, invalid size: 16 id: 0x1a2b"},
        {"stride 3", 3, 2, "Couldnt set storage value - Invalid stride: 3 id: 0x1a2b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlainProperty p(KsProperty::F_EDITABLE, 1, c.stride);
        Watch(p);
        auto lock = p.Lock();
        const std::vector<uint8_t> before(c.stride, 0x5A);
        // The element size equals the stride, so this baseline copy of 0x5A bytes is accepted.
        p.SetRawStorage(before.data(), 1, static_cast<uint32_t>(c.stride));
        const int emitted = counter.valueChanged;

        const std::vector<uint8_t> source(64, 1);
        // Each refused call must leave both the stored bytes and the signal count as they were.
        EXPECT_EQ(MessageOf([&] { p.SetRawStorage(source.data(), 4, c.elementSize); }), c.message);
        EXPECT_EQ(p.GetStorage(), before);
        EXPECT_EQ(counter.valueChanged, emitted);
    }
    PlainProperty p(KsProperty::F_EDITABLE, 4, 4);
    auto lock = p.Lock();
    // Count 0 does not skip the size check: size 16 is refused even with no data to copy.
    EXPECT_THROW(p.SetRawStorage(nullptr, 0, 16), std::invalid_argument);
}

TEST_F(KsPropertyFixture, SetRawValueSetsOnlyTheElementAtTheIndex)
{
    PlainProperty p(KsProperty::F_EDITABLE, 4, 4);
    Watch(p);
    auto lock = p.Lock();

    p.SetRawValue(0, 5); // an empty property receives its first element
    EXPECT_EQ(p.GetStorage(), Bytes<uint32_t>({5}));
    EXPECT_EQ(counter.valueChanged, 1);
    p.SetRawValue(0, 5); // unchanged: no signal
    EXPECT_EQ(counter.valueChanged, 1);

    const auto three = Bytes<uint32_t>({10, 20, 30});
    p.SetRawStorage(three.data(), 3, 4);
    const int emitted = counter.valueChanged;
    // SetRawValue(1, 21), SetRawValue(2, -1) and SetRawValue(0, 11) change three elements, so
    // three signals follow.
    p.SetRawValue(1, 21);
    EXPECT_EQ(p.GetStorage(), Bytes<uint32_t>({10, 21, 30}));
    // -1 stored into a 4-byte unsigned element becomes 0xFFFFFFFF.
    p.SetRawValue(2, -1);
    EXPECT_EQ(p.GetStorage(), Bytes<uint32_t>({10, 21, 0xFFFFFFFF}));
    p.SetRawValue(0, 11);
    EXPECT_EQ(p.GetStorage(), Bytes<uint32_t>({11, 21, 0xFFFFFFFF}));
    EXPECT_EQ(counter.valueChanged, emitted + 3);

    // On a non-empty property an index equal to Count is refused, and the count stays 3.
    EXPECT_EQ(MessageOf([&] { p.SetRawValue(3, 1); }),
              "Index not valid, verify property count. Property id: 0x1a2b");
    EXPECT_EQ(p.Count(), 3u);

    PlainProperty empty(KsProperty::F_EDITABLE, 4, 4);
    auto emptyLock = empty.Lock();
    // An empty property takes only index 0. Index 1 is refused with out_of_range, and nothing is
    // added.
    EXPECT_THROW(empty.SetRawValue(1, 1), std::out_of_range);
    EXPECT_EQ(empty.Count(), 0u);
}

TEST_F(KsPropertyFixture, SetRawValueStoresTheLowUnitSizeBytes)
{
    struct Case
    {
        const char* name;
        uint32_t unitSize;
        size_t stride;
        bool isSigned;
        int32_t raw;
        std::vector<uint8_t> expected;
    };
    // The raw int32 keeps its low unit-size bytes: 0x1FF in 1 byte gives 0xFF, and -2 in 2 bytes
    // gives 0xFFFE, zero-extended into stride 4. At unit size 8 the sign extension happens only
    // when the property is signed: unsigned -1 gives 0xFFFFFFFF, signed -1 gives all ones.
    const std::vector<Case> cases = {
        {"unit 1", 1, 1, false, 0x1FF, Bytes<uint8_t>({0xFF})},
        {"unit 2 in stride 4 is zero-extended", 2, 4, false, -2, Bytes<uint32_t>({0xFFFE})},
        {"unit 4", 4, 4, true, -7, Bytes<int32_t>({-7})},
        {"unit 8 unsigned", 8, 8, false, -1, Bytes<uint64_t>({0xFFFFFFFFULL})},
        {"unit 8 signed", 8, 8, true, -1, Bytes<int64_t>({-1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlainProperty p(KsProperty::F_EDITABLE, c.unitSize, c.stride, c.isSigned);
        p.SetRawValueLocked(0, c.raw);
        EXPECT_EQ(p.GetStorage(), c.expected);
        EXPECT_TRUE(p.SignedLocked() == c.isSigned);
    }

    PlainProperty wide(KsProperty::F_EDITABLE, 16, 16);
    // Unit size 16 is refused with the same message as SetRawStorage at size 16, and the property
    // stays empty.
    EXPECT_EQ(MessageOf([&] { wide.SetRawValueLocked(0, 1); }),
              "Unable to SetRawStorage, invalid size: 16 id: 0x1a2b");
    EXPECT_EQ(wide.Count(), 0u);
}

TEST_F(KsPropertyFixture, ModifiedCleanAndRestore)
{
    PlainProperty p(KsProperty::F_EDITABLE, 4, 4);
    Watch(p);
    p.SetRawValueLocked(0, 1);
    EXPECT_TRUE(p.IsModifiedLocked());
    // SetClean makes the current value the backup that IsModified compares against.
    p.SetCleanLocked();
    EXPECT_FALSE(p.IsModifiedLocked());

    p.SetStringValueLocked(0, "2");
    EXPECT_TRUE(p.IsModifiedLocked());
    const int emitted = counter.valueChanged;
    // Restore copies the backup "1" back and emits once. The second Restore finds nothing to undo
    // and emits nothing.
    p.RestoreLocked();
    EXPECT_EQ(p.GetStringValueLocked(0), "1");
    EXPECT_FALSE(p.IsModifiedLocked());
    EXPECT_EQ(counter.valueChanged, emitted + 1);
    p.RestoreLocked();
    EXPECT_EQ(counter.valueChanged, emitted + 1);
}

TEST_F(KsPropertyFixture, SetCountKeepsBytesAndZeroesNewElements)
{
    PlainProperty p(KsProperty::F_EDITABLE, 4, 4);
    Watch(p);
    p.SetRawValueLocked(0, 9);
    p.SetCleanLocked();
    const int emitted = counter.valueChanged;

    // Growing pads the new elements with zeros, and no signal is emitted.
    p.SetCountLocked(3);
    EXPECT_EQ(p.GetStorage(), Bytes<uint32_t>({9, 0, 0}));
    EXPECT_FALSE(p.IsModifiedLocked()); // the backup grew the same way
    EXPECT_EQ(p.GetStringValueLocked(2), "0");
    EXPECT_EQ(counter.valueChanged, emitted);

    p.SetCountLocked(0);
    EXPECT_EQ(p.Count(), 0u);
    // After shrinking to 0, reading index 0 throws runtime_error.
    EXPECT_THROW(p.GetStringValueLocked(0), std::runtime_error);

    // A count whose byte size cannot be allocated throws length_error.
    EXPECT_THROW(p.SetCountLocked(SIZE_MAX / 2), std::length_error);
}

TEST_F(KsPropertyFixture, GetStorageElementReadsFourByteElements)
{
    PlainProperty p(KsProperty::F_EDITABLE, 4, 4);
    const auto data = Bytes<uint32_t>({0xDEADBEEF, 0x01020304});
    p.ForceRawStorageLocked(data.data(), 2, 4);
    // GetStorageElement reads 4-byte elements. Index 2 is past the two stored elements, so it
    // throws out_of_range.
    EXPECT_EQ(p.GetStorageElement(0), 0xDEADBEEFu);
    EXPECT_EQ(p.GetStorageElement(1), 0x01020304u);
    EXPECT_EQ(p.GetStorageElementUnlocked(1), 0x01020304u);
    EXPECT_THROW(p.GetStorageElement(2), std::out_of_range);
}

TEST_F(KsPropertyFixture, CloneCopiesValuesButNotSignalsOrConnections)
{
    PlainProperty source(0, 4, 4);
    Watch(source);
    const auto data = Bytes<uint32_t>({3, 4});
    source.ForceRawStorageLocked(data.data(), 2, 4);
    source.SetCleanLocked();
    // Storage {3, 4} was made clean and then forced to {3, 5}. So the source is modified when
    // cloned, and the backup still holds {3, 4}.
    source.ForceRawValueLocked(1, 5);
    source.SetSignalsEnabled(false);
    const int emitted = counter.valueChanged;

    std::unique_ptr<KsProperty> clone(source.CloneLocked());
    EXPECT_EQ(clone->GetId(), kId);
    EXPECT_EQ(clone->GetDeviceId(), source.GetDeviceId());
    EXPECT_EQ(clone->GetFeatures(), 0u);
    EXPECT_EQ(clone->GetStorage(), Bytes<uint32_t>({3, 5}));
    EXPECT_TRUE(clone->IsModifiedLocked()); // the backup came along
    EXPECT_EQ(clone->GetStringValueLocked(0), "3");
    EXPECT_THROW(clone->SetRawValueLocked(0, 1), std::logic_error); // still read-only

    SignalCounter cloneCounter;
    clone->ConnectSignal(&cloneCounter, KsObject::VALUE_CHANGED);
    clone->ForceRawValueLocked(0, 8);
    // The clone's signals are on even though the source's are off. The source's connections are
    // not copied.
    EXPECT_EQ(cloneCounter.valueChanged, 1); // enabled although the source's are off
    EXPECT_EQ(counter.valueChanged, emitted); // the source's receiver is not connected
}

TEST_F(KsPropertyFixture, CloneTakenInsideAForceOperationKeepsTheEditCheck)
{
    // Takes the clone from inside the VALUE_CHANGED callback, which runs while ForceRawValueLocked
    // has the edit check turned off.
    class Cloner : public KsObject
    {
    public:
        void Callback(KsObject* aSender, SIGNALS /*aSignal*/, void* /*aExtraData*/) override
        {
            clone.reset(static_cast<KsProperty*>(aSender)->CloneLocked());
        }
        std::unique_ptr<KsProperty> clone;
    };

    PlainProperty source(0, 4, 4);
    Cloner cloner;
    source.ConnectSignal(&cloner, KsObject::VALUE_CHANGED);
    source.ForceRawValueLocked(0, 1);
    ASSERT_TRUE(cloner.clone);
    // The clone still refuses edits, so the forced state of the source at clone time does not
    // reach copies.
    EXPECT_EQ(MessageOf([&] { cloner.clone->SetRawValueLocked(0, 2); }), "Property is not editable. Id: 0x1a2b");
}

TEST_F(KsPropertyFixture, DisabledSignalsStillChangeState)
{
    PlainProperty p(KsProperty::F_EDITABLE, 4, 4);
    Watch(p);
    p.SetSignalsEnabled(false);
    // With signals off, writes, modified tracking and Restore still work. Even an explicit
    // EmitSignal is dropped.
    p.SetRawValueLocked(0, 1);
    EXPECT_TRUE(p.IsModifiedLocked());
    EXPECT_EQ(p.GetStringValueLocked(0), "1");
    p.RestoreLocked();
    p.EmitSignal(KsObject::VALUE_CHANGED, nullptr);
    EXPECT_EQ(counter.valueChanged, 0);

    p.SetSignalsEnabled(true);
    p.SetRawValueLocked(0, 2);
    EXPECT_EQ(counter.valueChanged, 1);
}

TEST_F(KsPropertyFixture, LockedOperationsReleaseTheMutexAlsoWhenTheyThrow)
{
    PlainProperty readOnly(0, 4, 4);
    // After each throwing call, another thread must still be able to take the mutex.
    EXPECT_THROW(readOnly.SetRawValueLocked(0, 1), std::logic_error);
    EXPECT_TRUE(LockIsFree(readOnly));
    EXPECT_THROW(readOnly.GetStringValueLocked(0), std::runtime_error);
    EXPECT_TRUE(LockIsFree(readOnly));
    EXPECT_THROW(readOnly.ForceAnyValue(0, boost::any(std::string("x"))), std::invalid_argument);
    EXPECT_TRUE(LockIsFree(readOnly));
    // Null data with element size 3 fails the size check with logic_error.
    EXPECT_THROW(readOnly.ForceRawStorageLocked(nullptr, 1, 3), std::logic_error);
    EXPECT_TRUE(LockIsFree(readOnly));

    // The mutex is recursive: locking accessors work inside a locked section,
    // and another thread waits for it.
    auto lock = readOnly.Lock();
    // Count locks again on the same thread. This does not deadlock only because the mutex is
    // recursive.
    EXPECT_EQ(readOnly.Count(), 0u);
    EXPECT_FALSE(LockIsFree(readOnly));
}

TEST_F(KsPropertyFixture, ElementHelpersHandleEveryIntegerWidth)
{
    struct Case
    {
        size_t width;
        uint64_t stored;
        uint64_t unsignedValue;
        int64_t signedValue;
    };
    // The store helper keeps the low width bytes: 0x1FF in 1 byte reads as 0xFF unsigned and -1
    // signed. 0x8001 in 2 bytes reads as -32767 signed, and the top bit in 8 bytes gives
    // INT64_MIN.
    const std::vector<Case> cases = {
        {1, 0x1FF, 0xFF, -1},
        {2, 0x8001, 0x8001, -32767},
        {4, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {8, 0x8000000000000000ULL, 0x8000000000000000ULL, INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<uint8_t> bytes(c.width);
        PlainProperty::StoreUnsigned(bytes, c.stored);
        EXPECT_EQ(PlainProperty::LoadUnsigned(bytes), c.unsignedValue);
        EXPECT_EQ(PlainProperty::LoadSigned(bytes), c.signedValue);
    }
    std::vector<uint8_t> three(3);
    // A 3-byte element has no integer width, so it is refused.
    EXPECT_THROW(PlainProperty::LoadUnsigned(three), std::logic_error);
    // The hex text is lowercase with no zero padding; 0 prints as 0x0.
    EXPECT_EQ(PlainProperty::HexText(0), "0x0");
    EXPECT_EQ(PlainProperty::HexText(0xABCDEF12u), "0xabcdef12");
}

// A reader that keeps a property's version knows without reading the values
// again that they did not change: every way of writing them changes the
// version (setters, the forced writes of record readers, raw storage, a
// resize, Restore, a float's scale, bytes written into a buffer), reading
// does not, and no two properties share one (a clone neither).
TEST(KsPropertyVersion, EveryWriteChangesItAndReadingDoesNot)
{
    using KestroCore::KsFloatProperty;
    const auto floats = Bytes<float>({1.5f, -2.25f, 3.0f});
    struct Case
    {
        const char* mName;
        std::function<void(KsFloatProperty&)> mPrepare;
        std::function<void(KsFloatProperty&)> mWrite;
    };
    const auto none = [](KsFloatProperty&) {};
    const Case cases[] = {
        {"SetValue", none, [](KsFloatProperty& p) { p.SetValue(1, 7.0f); }},
        {"ForceValue", none, [](KsFloatProperty& p) { p.ForceValue(2, 8.0f); }},
        {"SetStringValue", none, [](KsFloatProperty& p) { p.SetStringValue(0, "4.5"); }},
        {"ForceAnyValue", none, [](KsFloatProperty& p) { p.ForceAnyValue(0, boost::any(6.0f)); }},
        {"SetRawStorage", none,
         [](KsFloatProperty& p) {
             const auto other = Bytes<float>({9.0f, 8.0f});
             p.SetRawStorage(other.data(), 2, 4);
         }},
        // A record reader forces the recorded values, the same ones too.
        {"ForceRawStorage of the same values", none,
         [&floats](KsFloatProperty& p) { p.ForceRawStorage(floats.data(), 3, 4); }},
        {"SetCount", none, [](KsFloatProperty& p) { p.SetCount(5); }},
        {"Restore", [](KsFloatProperty& p) { p.SetValue(0, 5.0f); }, [](KsFloatProperty& p) { p.Restore(); }},
        {"SetScale", none, [](KsFloatProperty& p) { p.SetScale(100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        KsFloatProperty p(KsProperty::CAT_CALIBRATION, KsProperty::F_EDITABLE, 0x700352, 0, 4, 0, 2, "Azimuth");
        auto lock = p.Lock();
        // Baseline for every case: three floats, made clean, so Restore and IsModified have a
        // backup to work from.
        p.ForceRawStorage(floats.data(), 3, 4);
        p.SetClean();
        // The Restore case first changes a value; otherwise Restore would have nothing to undo.
        c.mPrepare(p);
        const KsProperty::Version before = p.GetVersion();
        // Reading, and taking the values as the device's, change nothing.
        EXPECT_EQ(p.Value(1), -2.25f);
        EXPECT_FALSE(p.GetStringValue(0).empty());
        EXPECT_EQ(p.GetStorage().size(), 12u);
        EXPECT_EQ(p.Count(), 3u);
        p.IsModified();
        std::unique_ptr<KsProperty> clone(p.Clone());
        EXPECT_EQ(p.GetVersion(), before);
        // The clone gets a property identity of its own, mProperty, which differs from the
        // source's.
        EXPECT_NE(clone->GetVersion().mProperty, before.mProperty);

        c.mWrite(p);
        EXPECT_NE(p.GetVersion(), before);
        // A write changes the version but keeps the property identity.
        EXPECT_EQ(p.GetVersion().mProperty, before.mProperty);
    }

    KestroCore::KsBufferProperty buffer(KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 0x20, 0, 4, "Buffer");
    auto lock = buffer.Lock();
    buffer.SetValue(0, Bytes<uint32_t>({1}));
    const KsProperty::Version before = buffer.GetVersion();
    const uint8_t byte = 7;
    // Writes one byte at offset 1 inside the existing 4-byte value.
    buffer.SetBufferAtOffset(&byte, 1, 1);
    EXPECT_NE(buffer.GetVersion(), before);
}
