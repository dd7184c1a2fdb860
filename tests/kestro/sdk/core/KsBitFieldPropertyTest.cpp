/*
 * Tests KsBitFieldProperty, which stores unsigned bit patterns whose element width is the unit
 * size of 1, 2, 4 or 8 bytes. Two tables drive most checks: kValueCases for SetValue against
 * exclusive bits and limits, and kTextCases for SetStringValue. In that text '1' sets a bit, '0'
 * clears it, 'x' keeps it, the first character is the highest bit written, and bits above the text
 * are cleared. Further tests cover base-two output, narrowing getters, limit changes, single-bit
 * operations, the editable flag with the Force variants, and modified state, Restore and Clone.
 * MessageOf gives the thrown message and is compared with an empty string where a call must
 * succeed.
 */
#include "core/KsBitFieldProperty.h"

#include "ExceptionText.h"
#include "SignalCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using KestroCore::KsBitFieldProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroTest::MessageOf;
using KestroTest::SignalCounter;

namespace {

// Error texts print this id in lower-case hexadecimal, as 0xb17f.
constexpr uint32_t kId = 0xB17F;
// All 64 bits set, the largest value an 8-byte unit can hold.
constexpr uint64_t kAll = ~uint64_t{0};

// Editable by default. Passing 0 as features gives a property whose Set calls are refused. The
// device id 0x12345 needs more than 16 bits.
KsBitFieldProperty MakeBits(uint32_t aUnitSize, uint32_t aFeatures = KsProperty::F_EDITABLE)
{
    return KsBitFieldProperty(KsProperty::CAT_CONFIGURATION, aFeatures, kId, 0x12345, aUnitSize, "Output flags");
}

// SetValue: (unit size, exclusive mask, limit, start value, input) -> value or refusal.
struct ValueCase
{
    const char* name;
    uint32_t unitSize;
    uint64_t exclusive;
    // Empty keeps the default limit, which the "above the unit size" row shows is the unit's
    // maximum: 0x100 is refused for one byte.
    std::optional<uint64_t> limit;
    uint64_t input;
    // Empty when the call must succeed. Otherwise it is the exact message, and the value must stay
    // at the starting 0 with no emission.
    const char* error;
};

const ValueCase kValueCases[] = {
    {"plain byte", 1, 0, std::nullopt, 0xA5, ""},
    {"two exclusive bits", 1, 0x03, std::nullopt, 0x03, "Several exclusive bits are set."},
    {"one exclusive bit and others", 1, 0x03, std::nullopt, 0x81, ""},
    {"above the limit", 1, 0, 0x0F, 0x10, "Value is bigger than the limit. Bitfield property id: 0xb17f"},
    {"at the limit", 1, 0, 0x0F, 0x0F, ""},
    {"above the unit size", 1, 0, std::nullopt, 0x100, "Value is bigger than the limit. Bitfield property id: 0xb17f"},
    {"word maximum", 2, 0, std::nullopt, 0xFFFF, ""},
    {"64 bits", 8, 0, std::nullopt, kAll, ""},
    {"64-bit exclusive", 8, uint64_t{1} << 63 | 1, std::nullopt, uint64_t{1} << 63 | 1,
     "Several exclusive bits are set."},
};

// SetStringValue: (unit size, exclusive, limit, start value or none, text) ->
// value, VALUE_CHANGED count, or refusal (value unchanged).
struct TextCase
{
    const char* name;
    uint32_t unitSize;
    uint64_t exclusive;
    uint64_t limit;
    std::optional<uint64_t> start;
    std::string text;
    uint64_t expected;
    int emits;
    const char* error;
};

// Trace of the first row: 0xF6 with "1x0" clears the bits above bit 2, sets bit 2, keeps bit 1 (1)
// and clears bit 0, giving 0x06.
const TextCase kTextCases[] = {
    {"keep, set, clear", 1, 0, 0xFF, 0xF6, "1x0", 0x06, 1, ""},
    {"same result emits nothing", 1, 0, 0xFF, 0x06, "1x0", 0x06, 0, ""},
    {"full width", 1, 0, 0xFF, 0x00, "10000001", 0x81, 1, ""},
    {"empty text clears", 1, 0, 0xFF, 0xFF, "", 0x00, 1, ""},
    {"new property", 1, 0, 0xFF, std::nullopt, "101", 0x05, 2, ""},
    {"new property all x", 2, 0, 0xFFFF, std::nullopt, "xx", 0x00, 1, ""},
    {"64-bit top bit", 8, 0, kAll, 0x01, "1" + std::string(63, 'x'), uint64_t{1} << 63 | 1, 1, ""},
    {"too long", 1, 0, 0xFF, 0x12, "111111111", 0x12, 0, "String too long. Bitfield property id: 0xb17f"},
    {"bad character", 1, 0, 0xFF, 0xF6, "12", 0xF6, 0,
     "Invalid argument. The string can only contains 0, 1 and x characters. Bitfield property id: 0xb17f"},
    {"bad character after good ones", 1, 0, 0xFF, 0x00, "11X", 0x00, 0,
     "Invalid argument. The string can only contains 0, 1 and x characters. Bitfield property id: 0xb17f"},
    {"exclusive step refused", 1, 0x03, 0xFF, 0x01, "1x", 0x01, 0, "Several exclusive bits are set."},
    {"exclusive swap in order", 1, 0x03, 0xFF, 0x02, "01", 0x01, 1, ""},
    {"limit step refused", 1, 0, 0x0F, 0x01, "10000", 0x01, 0,
     "Value is bigger than the limit. Bitfield property id: 0xb17f"},
};

} // namespace

TEST(KsBitFieldProperty, ConstructionChecksUnitSize)
{
    // Only 1, 2, 4 and 8 are valid unit sizes, and the stride equals the unit size.
    for (uint32_t size : {1u, 2u, 4u, 8u}) {
        const KsBitFieldProperty property = MakeBits(size);
        EXPECT_EQ(property.Stride(), size);
        EXPECT_EQ(property.GetType(), KsProperty::TYPE_BITFIELD);
        EXPECT_EQ(property.GetDeviceId(), 0x12345u); // a full 32-bit device id
    }
    for (uint32_t size : {0u, 3u, 16u}) {
        // The constructor throws for 0, 3 and 16.
        EXPECT_EQ(MessageOf([&] { MakeBits(size); }), "Invalid unit size") << size;
    }
}

TEST(KsBitFieldProperty, SetValueTable)
{
    for (const ValueCase& row : kValueCases) {
        SCOPED_TRACE(row.name);
        KsBitFieldProperty property = MakeBits(row.unitSize);
        property.SetExclusiveBits(row.exclusive);
        if (row.limit) {
            property.SetLimit(*row.limit);
        }
        // The start value is written before the counter connects, so its emission is not counted,
        // and refused rows must leave exactly this 0.
        property.SetValue(0, 0);
        SignalCounter counter;
        property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
        EXPECT_EQ(MessageOf([&] { property.SetValue(0, row.input); }), row.error);
        const bool accepted = std::string(row.error).empty();
        // ValueT<uint64_t> reads at full width, so the 64-bit rows compare without narrowing.
        EXPECT_EQ(property.ValueT<uint64_t>(0), accepted ? row.input : 0u);
        EXPECT_EQ(counter.valueChanged, accepted ? 1 : 0);
    }
}

TEST(KsBitFieldProperty, SetStringValueTable)
{
    for (const TextCase& row : kTextCases) {
        SCOPED_TRACE(row.name);
        KsBitFieldProperty property = MakeBits(row.unitSize);
        property.SetExclusiveBits(row.exclusive);
        property.SetLimit(row.limit);
        if (row.start) {
            property.SetValue(0, *row.start);
        }
        SignalCounter counter;
        property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
        EXPECT_EQ(MessageOf([&] { property.SetStringValue(0, row.text); }), row.error);
        EXPECT_EQ(counter.valueChanged, row.emits);
        // When a new property refuses the text, no element is created, so the count is checked
        // instead of reading a value.
        if (row.start || std::string(row.error).empty()) {
            EXPECT_EQ(property.ValueT<uint64_t>(0), row.expected);
        } else {
            EXPECT_EQ(property.Count(), 0u);
        }
    }
}

TEST(KsBitFieldProperty, TextFormIsBaseTwo)
{
    // Output has no leading zeros, and reading the text back gives the same value, e.g. 6 -> "110"
    // -> 6.
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0"}, {1, "1"}, {6, "110"}, {0x80, "10000000"}, {uint64_t{1} << 63, "1" + std::string(63, '0')}};
    KsBitFieldProperty property = MakeBits(8);
    for (const auto& [value, text] : cases) {
        property.SetValue(0, value);
        EXPECT_EQ(property.GetStringValue(0), text);
        property.SetStringValue(0, text);
        EXPECT_EQ(property.ValueT<uint64_t>(0), value);
    }
}

TEST(KsBitFieldProperty, TypedGettersRefuseNarrowTypes)
{
    KsBitFieldProperty property = MakeBits(4);
    // Reading before any value exists throws the not-initialized message.
    EXPECT_EQ(MessageOf([&] { (void)property.Value(0); }), "Property not initialized. Set a value first. ID:0xb17f");
    property.SetValue(0, 0x1234);
    EXPECT_EQ(property.Value(0), 0x1234u);
    EXPECT_EQ(property.ValueT<uint16_t>(0), 0x1234u);
    // 0x1234 fits uint16_t but not uint8_t, and the narrowing getter throws instead of truncating.
    EXPECT_EQ(MessageOf([&] { (void)property.ValueT<uint8_t>(0); }),
              "Value is bigger than what the return type can hold. Use ValueT<TYPE> with a TYPE big enough. "
              "Bitfield property id: 0xb17f");
    EXPECT_EQ(MessageOf([&] { (void)property.ValueTLocked<uint32_t>(1); }),
              "Index not valid, verify property count. Bitfield property id: 0xb17f");
    EXPECT_EQ(MessageOf([&] { property.SetValue(1, 1); }),
              "Index not valid, verify property count. Bitfield property id: 0xb17f");
    EXPECT_EQ(MessageOf([&] { property.SetStringValue(1, "1"); }),
              "Index not valid, verify property count. Bitfield property id: 0xb17f");

    KsBitFieldProperty wide = MakeBits(8);
    wide.SetValue(0, uint64_t{1} << 40);
    // The untyped getter refuses 2^40 with the same message, so its return type cannot hold that
    // value.
    EXPECT_EQ(MessageOf([&] { (void)wide.ValueLocked(0); }),
              "Value is bigger than what the return type can hold. Use ValueT<TYPE> with a TYPE big enough. "
              "Bitfield property id: 0xb17f");
}

TEST(KsBitFieldProperty, LimitChecks)
{
    KsBitFieldProperty property = MakeBits(1);
    property.SetValue(0, 0x0F);
    // SetLimit checks the stored value, so 0x0F is refused against 0x07. SetLimitLocked also
    // checks the unit's maximum, and 0x100 exceeds 0xFF for one byte.
    EXPECT_EQ(MessageOf([&] { property.SetLimit(0x07); }),
              "Current value is bigger than the new limit. Bitfield property id: 0xb17f");
    EXPECT_EQ(MessageOf([&] { property.SetLimitLocked(0x100); }),
              "Limit is bigger than maximum possible value. Bitfield property id: 0xb17f");
    property.SetLimit(0x0F);
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, 0x10); }),
              "Value is bigger than the limit. Bitfield property id: 0xb17f");

    // Every element counts, at its full width.
    KsBitFieldProperty wide = MakeBits(8);
    wide.SetCount(2);
    wide.SetValue(0, 1);
    wide.SetValue(1, uint64_t{1} << 40);
    // Element 1 holds 2^40, above 0xFFFFFFFF, so the limit is refused although element 0 is 1. A
    // limit equal to 2^40 is then accepted.
    EXPECT_EQ(MessageOf([&] { wide.SetLimit(0xFFFFFFFF); }),
              "Current value is bigger than the new limit. Bitfield property id: 0xb17f");
    wide.SetLimit(uint64_t{1} << 40);
}

TEST(KsBitFieldProperty, BitOperations)
{
    const std::pair<uint64_t, uint8_t> indexCases[] = {{0, 0}, {1, 0}, {0x80, 7}, {uint64_t{1} << 63, 63}};
    for (const auto& [mask, bit] : indexCases) {
        // BitIndex gives the position of the single set bit, and 0 maps to 0 as 1 does.
        EXPECT_EQ(KsBitFieldProperty::BitIndex(mask), bit) << mask;
    }
    // Two set bits throw instead of returning either position.
    EXPECT_EQ(MessageOf([] { KsBitFieldProperty::BitIndex(0x03); }), "More than one bit are set.");

    KsBitFieldProperty property = MakeBits(2);
    property.SetValue(0, 0);
    SignalCounter counter;
    property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
    property.SetBit(0, 3);
    property.SetBitLocked(0, 65); // bit 1
    property.SetBit(0, 3);        // no change
    EXPECT_EQ(property.Value(0), 0x0Au);
    EXPECT_TRUE(property.BitState(0, 3));
    EXPECT_TRUE(property.BitStateLocked(0, 1));
    EXPECT_FALSE(property.BitState(0, 0));
    property.ResetBitLocked(0, 3);
    EXPECT_EQ(property.Value(0), 0x02u);
    // Only calls that change the value emit: SetBit(3), SetBitLocked and ResetBitLocked, giving 3,
    // while the repeated SetBit(3) adds nothing.
    EXPECT_EQ(counter.valueChanged, 3);
    // Bit 16 on 0x02 would make 0x10002, above the 2-byte maximum 0xFFFF, so it is refused by the
    // limit check and not as a bad index.
    EXPECT_EQ(MessageOf([&] { property.SetBit(0, 16); }),
              "Value is bigger than the limit. Bitfield property id: 0xb17f");
}

TEST(KsBitFieldProperty, EditCheckAndAnyValue)
{
    KsBitFieldProperty property = MakeBits(4, 0);
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, 1); }), "Property is not editable. Id: 0xb17f");
    EXPECT_EQ(MessageOf([&] { property.SetStringValue(0, "1"); }), "Property is not editable. Id: 0xb17f");
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(1)); }), "Property is not editable. Id: 0xb17f");
    // Refused Set calls create no element.
    EXPECT_EQ(property.Count(), 0u);

    property.ForceStringValue(0, "11");
    EXPECT_EQ(property.Value(0), 3u);
    property.ForceValueLocked(0, 4);
    EXPECT_EQ(property.Value(0), 4u);
    property.ForceAnyValue(0, boost::any(5u));
    EXPECT_EQ(property.Value(0), 5u);
    property.ForceAnyValue(0, boost::any(uint64_t{6}));
    EXPECT_EQ(property.Value(0), 6u);
    // ForceAnyValue accepts int, unsigned and uint64_t.
    property.ForceAnyValue(0, boost::any(7));
    EXPECT_EQ(property.Value(0), 7u);
    // An int16_t is a type error.
    EXPECT_EQ(MessageOf([&] { property.ForceAnyValue(0, boost::any(int16_t{1})); }), "Invalid value type");
    // An int of -1 passes the type check but is refused by the limit check.
    EXPECT_EQ(MessageOf([&] { property.ForceAnyValue(0, boost::any(-1)); }),
              "Value is bigger than the limit. Bitfield property id: 0xb17f");
    // SetValueLocked checks the editable flag as well, while the Force variants skip it.
    EXPECT_EQ(MessageOf([&] { property.SetValueLocked(0, 1); }), "Property is not editable. Id: 0xb17f");
}

TEST(KsBitFieldProperty, ModifiedCleanRestoreAndClone)
{
    KsBitFieldProperty property = MakeBits(1);
    property.SetExclusiveBits(0x03);
    property.SetLimit(0x7F);
    property.SetValue(0, 0x11);
    property.SetClean();
    // The clean value is 0x11. "x0000" keeps bit 4 and clears bits 0 to 3 and everything above,
    // giving 0x10, so the property is modified.
    property.SetStringValue(0, "x0000");
    EXPECT_TRUE(property.IsModified());

    const std::unique_ptr<KsProperty> clone(property.Clone());
    auto* copy = dynamic_cast<KsBitFieldProperty*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Value(0), 0x10u);
    // The two refused writes show the clone kept both the exclusive mask 0x03 and the limit 0x7F.
    EXPECT_EQ(MessageOf([&] { copy->SetValue(0, 0x03); }), "Several exclusive bits are set.");
    EXPECT_EQ(MessageOf([&] { copy->SetValue(0, 0x80); }),
              "Value is bigger than the limit. Bitfield property id: 0xb17f");

    SignalCounter counter;
    property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
    // RestoreLocked returns to the clean value 0x11, clears the modified state and emits once.
    property.RestoreLocked();
    EXPECT_EQ(property.Value(0), 0x11u);
    EXPECT_FALSE(property.IsModified());
    EXPECT_EQ(counter.valueChanged, 1);
}
