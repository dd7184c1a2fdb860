/*
 * Checks a float property that keeps each element either as a plain float (scale 0) or as a signed
 * integer equal to the value times the scale. Rounding goes half away from zero, and the default
 * limits come from the unit size's signed range divided by the scale. Text output uses the
 * decimals count and the C locale. Setters check the edit flag, the limits and the index, while
 * Force variants skip the edit check. A change emits VALUE_CHANGED, and an unchanged value emits
 * nothing, except for raw storage writes. The tests also cover sign extension of device bytes,
 * clamping on new limits, boost::any input, and restore and clone.
 */
#include "core/KsFloatProperty.h"

#include "ExceptionText.h"
#include "SignalRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ios>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using KestroCore::KsFloatProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroTest::MessageOf;
using KestroTest::SignalRecorder;

namespace {

// The same id as it appears in error messages.
constexpr uint32_t kId = 0xA3;
const std::string kIdText = "0xa3";

constexpr uint32_t kEditable = KsProperty::F_EDITABLE;
// F_DEVICE alone has no edit flag, so properties built with it refuse Set calls but accept Force
// calls.
constexpr uint32_t kReadOnly = KsProperty::F_DEVICE;

const std::string kOutside = "Value outside the limits. Property id: " + kIdText;
const std::string kNotEditable = "Property is not editable. Id: " + kIdText;
const std::string kIndex = "Index not valid, verify property count. Property id: " + kIdText;
// Both limits of an unscaled property, negated for the minimum.
constexpr float kLargest = std::numeric_limits<float>::max();

// The default unit size of 4 matches the 4-byte stride shown by the construction test.
std::unique_ptr<KsFloatProperty> MakeProperty(uint32_t aScale, uint32_t aDecimals, uint32_t aUnitSize = 4,
                                              uint32_t aFeatures = kEditable)
{
    return std::make_unique<KsFloatProperty>(KsProperty::CAT_CONFIGURATION, aFeatures, kId, 0x1000, aUnitSize,
                                             aScale, aDecimals, "Threshold offset");
}

// The signal list after exactly one accepted change.
const std::vector<KsObject::SIGNALS> kOneChange{KsObject::VALUE_CHANGED};

} // namespace

// ---- Construction -------------------------------------------------------------------

TEST(KsFloatPropertyConstruction, LimitsFollowUnitSizeAndScale)
{
    // Scaled limits are the unit's signed integer range over the scale. One byte at scale 10 gives
    // -128/10 to 127/10. Four bytes at scale 65536 gives 2147483647/65536, which rounds to 32768
    // as a float. Unscaled properties, and unit size 3, get the whole float range.
    struct Case
    {
        uint32_t unitSize;
        uint32_t scale;
        float minimum;
        float maximum;
    };
    const Case cases[] = {
        {4, 0, -kLargest, kLargest},      {2, 0, -kLargest, kLargest},
        {1, 10, -12.8f, 12.7f},           {2, 100, -327.68f, 327.67f},
        {4, 1000, -2147483.648f, 2147483.648f}, {4, 65536, -32768.0f, 32768.0f},
        {3, 10, -kLargest, kLargest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit size " << c.unitSize << " scale " << c.scale);
        auto p = MakeProperty(c.scale, 2, c.unitSize);
        EXPECT_EQ(p->GetType(), KsProperty::TYPE_FLOAT);
        // Every case reports a stride of 4, whatever its unit size; only unscaled properties are
        // signed.
        EXPECT_EQ(p->Stride(), 4u);
        EXPECT_EQ(p->UnitSize(), c.unitSize);
        EXPECT_EQ(p->GetScale(), c.scale);
        EXPECT_EQ(p->SignedLocked(), c.scale == 0);
        EXPECT_FLOAT_EQ(p->MinValue(), c.minimum);
        EXPECT_FLOAT_EQ(p->MaxValue(), c.maximum);
    }
    // An 8-byte unit exceeds the 4-byte stride and is refused at construction.
    EXPECT_EQ(MessageOf([] { MakeProperty(0, 2, 8); }), "Property stride must superior or equal to unit size.");
}

// ---- SetValue ------------------------------------------------------------------------

TEST(KsFloatPropertySetValue, Table)
{
    // raw is checked only for scaled rows; unscaled rows compare the stored float exactly.
    struct Case
    {
        const char* name;
        uint32_t scale;
        uint32_t decimals;
        uint32_t unitSize;
        float value;
        std::optional<int32_t> raw; // expected raw element (scaled properties)
        std::string text;           // GetStringValue afterwards, or the error
        bool fails;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Scaled rounding: 1.25 × 10 = 12.5 becomes 13 and prints "1.30", and 0.0014 × 1000 = 1.4
    // becomes 1. At scale 1 the float limit 2147483648 has no int32, so the raw value is
    // INT32_MAX, which reads back as the same float. NaN and infinity fall outside every limit.
    const Case cases[] = {
        {"unscaled", 0, 3, 4, 1.5f, std::nullopt, "1.500", false},
        {"unscaled no decimals", 0, 0, 4, 2.5f, std::nullopt, "2", false},
        {"unscaled negative", 0, 1, 4, -0.25f, std::nullopt, "-0.2", false},
        {"half rounds away from zero", 10, 2, 4, 1.25f, 13, "1.30", false},
        {"negative half rounds away from zero", 10, 2, 4, -1.25f, -13, "-1.30", false},
        {"below half rounds down", 1000, 3, 4, 0.0014f, 1, "0.001", false},
        {"byte lowest", 10, 1, 1, -12.8f, -128, "-12.8", false},
        {"byte highest", 10, 1, 1, 12.7f, 127, "12.7", false},
        {"byte below", 10, 1, 1, -12.9f, std::nullopt, kOutside, true},
        {"byte above", 10, 1, 1, 12.8f, std::nullopt, kOutside, true},
        {"fine scale", 65536, 2, 4, 1.0f, 65536, "1.00", false},
        {"32-bit maximum", 1, 0, 4, 2147483648.0f, INT32_MAX, "2147483648", false},
        {"32-bit minimum", 1, 0, 4, -2147483648.0f, INT32_MIN, "-2147483648", false},
        {"not a number", 0, 2, 4, nan, std::nullopt, kOutside, true},
        {"not a number scaled", 10, 2, 4, nan, std::nullopt, kOutside, true},
        {"infinity", 0, 2, 4, std::numeric_limits<float>::infinity(), std::nullopt, kOutside, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakeProperty(c.scale, c.decimals, c.unitSize);
        SignalRecorder recorder(*p);
        auto lock = p->Lock();
        const std::string message = MessageOf([&] { p->SetValue(0, c.value); });
        if (c.fails) {
            EXPECT_EQ(message, c.text);
            EXPECT_TRUE(recorder.signals.empty());
            continue;
        }
        EXPECT_EQ(message, "");
        EXPECT_EQ(p->GetStringValue(0), c.text);
        if (c.raw) {
            EXPECT_EQ(p->RawValue(0), *c.raw);
        } else {
            EXPECT_EQ(p->Value(0), c.value);
        }
        EXPECT_EQ(recorder.signals, kOneChange);
        // The same value again changes nothing.
        p->SetValue(0, c.value);
        EXPECT_EQ(recorder.signals, kOneChange);
    }
}

// The limits are widened past the raw range, but 1e9 × 10 does not fit in int32 and is still
// refused, while 1e8 × 10 = 1000000000 fits.
TEST(KsFloatPropertySetValue, ScaledValuesBeyondThe32BitRangeAreRefused)
{
    auto p = MakeProperty(10, 0);
    auto lock = p->Lock();
    p->SetLimits(-1e10f, 1e10f);
    EXPECT_EQ(MessageOf([&] { p->SetValue(0, 1e9f); }), kOutside);
    EXPECT_EQ(MessageOf([&] { p->SetValue(0, -1e9f); }), kOutside);
    p->SetValue(0, 1e8f);
    EXPECT_EQ(p->RawValue(0), 1000000000);
}

// Two signals in total: the first set and the set to 1.00001. The write of 1.0000001 leaves raw
// 1000000 unchanged.
TEST(KsFloatPropertySetValue, ScaledValuesCompareWithSixDigits)
{
    auto p = MakeProperty(1000000, 6);
    SignalRecorder recorder(*p);
    auto lock = p->Lock();
    p->SetValue(0, 1.0f);
    // Equal in six significant digits: no change.
    p->SetValue(0, 1.0000001f);
    EXPECT_EQ(p->RawValue(0), 1000000);
    p->SetValue(0, 1.00001f);
    EXPECT_EQ(p->RawValue(0), 1000010);
    EXPECT_EQ(recorder.signals.size(), 2u);
}

// The read-only property has no element until a Force call creates element 0, which emits once.
// Index 1 is then past the count for forcing, reading and raw reading.
TEST(KsFloatPropertySetValue, IndexEditCheckAndForce)
{
    auto p = MakeProperty(0, 2, 4, kReadOnly);
    SignalRecorder recorder(*p);
    auto lock = p->Lock();
    EXPECT_EQ(MessageOf([&] { p->Value(0); }), "Property not initialized. Set a value first. ID:" + kIdText);
    EXPECT_EQ(MessageOf([&] { p->SetValue(0, 1.0f); }), kNotEditable);
    EXPECT_EQ(p->Count(), 0u);
    p->ForceValue(0, 1.0f);
    EXPECT_EQ(p->Value(0), 1.0f);
    EXPECT_EQ(recorder.signals, kOneChange);
    EXPECT_EQ(MessageOf([&] { p->ForceValue(1, 1.0f); }), kIndex);
    EXPECT_EQ(MessageOf([&] { p->Value(1); }), kIndex);
    EXPECT_EQ(MessageOf([&] { p->RawValue(1); }), kIndex);
    EXPECT_EQ(MessageOf([&] { p->SetValue(0, 2.0f); }), kNotEditable);
    p->ForceValueLocked(0, 2.0f);
    EXPECT_EQ(p->ValueLocked(0), 2.0f);
}

// ---- Raw values ------------------------------------------------------------------------------

TEST(KsFloatPropertyRaw, SetRawValueTable)
{
    // Raw writes are checked against the unit's integer range: a byte takes 127 but not 128 or
    // -129. Unscaled properties accept raw 0 and refuse 5. Index 1 on an empty property has its
    // own count message.
    struct Case
    {
        const char* name;
        uint32_t scale;
        uint32_t unitSize;
        size_t index;
        int32_t raw;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {"scaled", 10, 4, 0, 15, ""},
        {"scaled negative", 10, 2, 0, -32768, ""},
        {"byte highest", 10, 1, 0, 127, ""},
        {"byte above", 10, 1, 0, 128, kOutside},
        {"byte below", 10, 1, 0, -129, kOutside},
        {"unscaled zero", 0, 4, 0, 0, ""},
        {"unscaled nonzero", 0, 4, 0, 5, kOutside},
        {"index past an empty property", 10, 4, 1, 1, "Invalid property count."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakeProperty(c.scale, 3, c.unitSize);
        SignalRecorder recorder(*p);
        auto lock = p->Lock();
        const std::string message = MessageOf([&] { p->SetRawValue(c.index, c.raw); });
        if (c.error.empty()) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(p->RawValue(c.index), c.raw);
            EXPECT_EQ(recorder.signals, kOneChange);
            p->SetRawValue(c.index, c.raw);
            EXPECT_EQ(recorder.signals, kOneChange);
        } else {
            EXPECT_EQ(message, c.error);
            EXPECT_TRUE(recorder.signals.empty());
        }
    }
    // Raw 15 at scale 10 reads as 1.5 and prints with 3 decimals.
    auto p = MakeProperty(10, 3);
    p->SetRawValueLocked(0, 15);
    EXPECT_EQ(p->GetStringValueLocked(0), "1.500");
    EXPECT_FLOAT_EQ(p->ValueLocked(0), 1.5f);
    EXPECT_EQ(p->RawValueLocked(0), 15);
}

TEST(KsFloatPropertyRaw, ForceRawValueAfterSetScale)
{
    // Sensors create some floats without a scale and set it from the device.
    auto p = MakeProperty(0, 3, 4, kReadOnly);
    // SetScale after construction: raw 2500 at scale 1000 reads 2.5, while MaxValue keeps the
    // unscaled limit.
    p->SetScale(1000);
    p->ForceRawValueLocked(0, 2500);
    EXPECT_FLOAT_EQ(p->ValueLocked(0), 2.5f);
    EXPECT_EQ(MessageOf([&] { p->SetRawValueLocked(0, 1); }), kNotEditable);
    // The limits stayed the unscaled ones.
    EXPECT_EQ(p->MaxValue(), kLargest);
}

// Device bytes are little-endian and sign-extended into int32: 0xFF gives -1, and {0xFE, 0xFF}
// gives -2. Eight-byte units keep the low four bytes, so {5, 0, 0, 0, 1, ...} gives 5. Sizes 3 and
// 16 are refused with different messages.
TEST(KsFloatPropertyRaw, SetRawStorageSignExtendsDeviceValues)
{
    struct Case
    {
        const char* name;
        uint32_t size;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> raw;
        std::string error;
    };
    const Case cases[] = {
        {"bytes", 1, {0xFF, 0x7F, 0x80}, {-1, 127, -128}, ""},
        {"words", 2, {0xFE, 0xFF, 0x10, 0x00}, {-2, 16}, ""},
        {"same size copied", 4, {0xFF, 0xFF, 0xFF, 0xFF}, {-1}, ""},
        {"eight bytes truncated", 8, {0x05, 0, 0, 0, 0x01, 0, 0, 0}, {5}, ""},
        {"size 3", 3, {1, 2, 3}, {}, "Couldnt set storage value - Invalid size: 3 id: " + kIdText},
        {"size 16", 16, std::vector<uint8_t>(16), {}, "Unable to SetRawStorage, invalid size: 16 id: " + kIdText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakeProperty(10, 1);
        SignalRecorder recorder(*p);
        auto lock = p->Lock();
        // The element count is the byte count over the unit size: 4 bytes at size 2 give 2
        // elements.
        const size_t count = c.bytes.size() / c.size;
        const std::string message = MessageOf([&] { p->SetRawStorage(c.bytes.data(), count, c.size); });
        if (!c.error.empty()) {
            EXPECT_EQ(message, c.error);
            EXPECT_TRUE(recorder.signals.empty());
            continue;
        }
        ASSERT_EQ(p->Count(), c.raw.size());
        for (size_t i = 0; i < c.raw.size(); ++i) {
            EXPECT_EQ(p->RawValue(i), c.raw[i]);
        }
        // Every raw write emits, also with the same bytes.
        p->SetRawStorage(c.bytes.data(), count, c.size);
        EXPECT_EQ(recorder.signals.size(), 2u);
    }

    // The read-only 2-byte property refuses SetRawStorage, but the Force variant stores 0x0010 =
    // 16, which reads as 1.6 at scale 10.
    auto r = MakeProperty(10, 1, 2, kReadOnly);
    const uint8_t bytes[] = {0x10, 0x00};
    EXPECT_EQ(MessageOf([&] {
                  auto lock = r->Lock();
                  r->SetRawStorage(bytes, 1, 2);
              }),
              kNotEditable);
    r->ForceRawStorageLocked(bytes, 1, 2);
    EXPECT_FLOAT_EQ(r->ValueLocked(0), 1.6f);
}

// ---- Limits ---------------------------------------------------------------------------------

TEST(KsFloatPropertyLimits, ClampsElementsThenSignalsLimits)
{
    // New limits clamp each element that lies outside them: 20 becomes 10 and -5 becomes 0. Each
    // clamp emits VALUE_CHANGED, followed by one LIMITS_CHANGED. Setting identical limits again
    // emits nothing.
    auto p = MakeProperty(0, 2);
    auto lock = p->Lock();
    p->SetCount(2);
    p->SetValue(0, 20.0f);
    p->SetValue(1, -5.0f);
    SignalRecorder recorder(*p);

    p->SetLimits(0.0f, 10.0f);
    EXPECT_EQ(p->Value(0), 10.0f);
    EXPECT_EQ(p->Value(1), 0.0f);
    EXPECT_EQ(recorder.signals, (std::vector<KsObject::SIGNALS>{KsObject::VALUE_CHANGED, KsObject::VALUE_CHANGED,
                                                                KsObject::LIMITS_CHANGED}));
    recorder.signals.clear();
    p->SetLimits(0.0f, 10.0f);
    EXPECT_TRUE(recorder.signals.empty());
    EXPECT_EQ(MessageOf([&] { p->SetValue(0, 10.5f); }), kOutside);
}

// A minimum above the maximum, or a NaN minimum, throws invalid_argument. The limits stay at
// INT32_MIN/10.
TEST(KsFloatPropertyLimits, Refusals)
{
    const std::string order = "Invalid min value is higher than the max value.";
    auto p = MakeProperty(10, 1);
    auto lock = p->Lock();
    EXPECT_EQ(MessageOf([&] { p->SetLimits(5.0f, 1.0f); }), order);
    EXPECT_THROW(p->SetLimits(5.0f, 1.0f), std::invalid_argument);
    EXPECT_EQ(MessageOf([&] { p->SetLimits(std::nanf(""), 1.0f); }), order);
    EXPECT_FLOAT_EQ(p->MinValue(), -214748364.8f);

    // A read-only property refuses limits that would move its value, and
    // keeps its limits.
    auto r = MakeProperty(10, 1, 2, kReadOnly);
    auto lockR = r->Lock();
    r->ForceValue(0, 100.0f);
    SignalRecorder recorder(*r);
    EXPECT_EQ(MessageOf([&] { r->SetLimits(0.0f, 50.0f); }), kNotEditable);
    EXPECT_FLOAT_EQ(r->MaxValue(), 3276.7f);
    EXPECT_TRUE(recorder.signals.empty());
    r->SetLimits(0.0f, 200.0f);
    EXPECT_EQ(recorder.signals, std::vector<KsObject::SIGNALS>{KsObject::LIMITS_CHANGED});

    // A limit between two raw steps cannot take a value: refused up front.
    auto s = MakeProperty(10, 1);
    auto lockS = s->Lock();
    s->SetValue(0, 2.0f);
    // 1.26 × 10 = 12.6 matches no raw integer. The value 2.0 (raw 20) keeps its raw, and the
    // maximum stays at INT32_MAX/10.
    EXPECT_EQ(MessageOf([&] { s->SetLimits(0.0f, 1.26f); }), kOutside);
    EXPECT_FLOAT_EQ(s->MaxValue(), 214748364.8f);
    EXPECT_EQ(s->RawValue(0), 20);
}

TEST(KsFloatPropertyLimits, RawLimitsAndScale)
{
    auto p = MakeProperty(65536, 2);
    // Raw limits are divided by the scale: 200 × 65536 becomes 200.0. One raw step above that is
    // refused.
    p->SetRawLimitsLocked(0, 200 * 65536);
    EXPECT_EQ(p->MinValue(), 0.0f);
    EXPECT_EQ(p->MaxValue(), 200.0f);
    p->SetValueLocked(0, 200.0f);
    EXPECT_EQ(p->RawValueLocked(0), 200 * 65536);
    EXPECT_EQ(MessageOf([&] { p->SetRawValueLocked(0, 200 * 65536 + 1); }), kOutside);

    // SetScale keeps the limits; without a scale raw limits are taken as they are.
    p->SetScale(0);
    EXPECT_EQ(p->GetScale(), 0u);
    EXPECT_EQ(p->MaxValue(), 200.0f);
    // With the scale now 0, raw -3 and 3 become the float limits unchanged.
    p->SetRawLimitsLocked(-3, 3);
    EXPECT_EQ(p->MinValue(), -3.0f);
    EXPECT_EQ(p->MaxValue(), 3.0f);
}

// ---- Text form ------------------------------------------------------------------------------------

TEST(KsFloatPropertyText, Table)
{
    // Parsing skips leading blanks and stops at trailing characters. Scaled rounding goes half
    // away from zero: -3.275 × 100 = -327.5 becomes -328, and 7.6 at scale 1000 prints "8" with no
    // decimals.
    struct Case
    {
        const char* name;
        uint32_t scale;
        uint32_t decimals;
        std::string text;
        std::string expected; // GetStringValue afterwards
    };
    const Case cases[] = {
        {"plain", 0, 3, "1.5", "1.500"},
        {"leading blanks and trailing characters", 0, 2, "  2.25 mm", "2.25"},
        {"exponent", 0, 1, "1e3", "1000.0"},
        {"negative", 0, 2, "-0.125", "-0.12"},
        {"scaled rounding", 10, 2, "1.25", "1.30"},
        {"scaled negative", 100, 2, "-3.275", "-3.28"},
        {"no decimals", 1000, 0, "7.6", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakeProperty(c.scale, c.decimals);
        SignalRecorder recorder(*p);
        auto lock = p->Lock();
        p->SetStringValue(0, c.text);
        EXPECT_EQ(p->GetStringValue(0), c.expected);
        EXPECT_EQ(recorder.signals, kOneChange);
        // Its own text, and the same number written differently, change nothing.
        p->SetStringValue(0, p->GetStringValue(0));
        p->SetStringValue(0, c.text);
        EXPECT_EQ(recorder.signals, kOneChange);
    }
}

// Text that cannot be read as a float, including the empty string and 1e50, throws
// ios_base::failure. "13" parses but lies above the byte limit of 12.7. Reading text before any
// value throws the not-initialized message.
TEST(KsFloatPropertyText, Refusals)
{
    auto p = MakeProperty(10, 1, 1);
    auto lock = p->Lock();
    EXPECT_THROW(p->SetStringValue(0, "abc"), std::ios_base::failure);
    EXPECT_THROW(p->SetStringValue(0, ""), std::ios_base::failure);
    EXPECT_THROW(p->SetStringValue(0, "1e50"), std::ios_base::failure);
    EXPECT_EQ(MessageOf([&] { p->SetStringValue(0, "13"); }), kOutside);
    EXPECT_EQ(MessageOf([&] { p->GetStringValue(0); }),
              "Property not initialized. Set a value first. ID:" + kIdText);

    // The read-only property refuses the text set; the Force variant writes 1, which prints with 2
    // decimals.
    auto r = MakeProperty(0, 2, 4, kReadOnly);
    EXPECT_EQ(MessageOf([&] { r->SetStringValueLocked(0, "1"); }), kNotEditable);
    r->ForceStringValueLocked(0, "1");
    EXPECT_EQ(r->GetStringValueLocked(0), "1.00");
}

namespace {

// A global locale that writes a decimal comma and groups thousands.
class CommaPunct : public std::numpunct<char>
{
protected:
    // Decimal comma, point as thousands separator, in groups of three.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

TEST(KsFloatPropertyText, UsesTheCLocaleWhateverTheGlobalOne)
{
    // The global locale becomes the comma one, and the previous locale is kept so it can be put
    // back.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    auto p = MakeProperty(0, 2);
    p->SetStringValueLocked(0, "12345.5");
    const std::string text = p->GetStringValueLocked(0);
    // The previous global is restored right after the two calls, so later tests run under it. The
    // result "12345.50" has a point and no grouping.
    std::locale::global(previous);
    EXPECT_EQ(text, "12345.50");
    EXPECT_EQ(p->ValueLocked(0), 12345.5f);
}

// ---- Type-erased values -----------------------------------------------------------------------------

TEST(KsFloatPropertyAny, Table)
{
    // Only float, double and int are accepted; other unsigned and 64-bit integers, and strings,
    // give "Invalid value type".
    struct Case
    {
        const char* name;
        boost::any value;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {"float", boost::any(1.5f), 1.5f},
        {"double", boost::any(2.25), 2.25f},
        {"int", boost::any(int{-3}), -3.0f},
        {"uint8", boost::any(uint8_t{1}), std::nullopt},
        {"int64", boost::any(int64_t{1}), std::nullopt},
        {"text", boost::any(std::string("1")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakeProperty(0, 2);
        auto lock = p->Lock();
        const std::string message = MessageOf([&] { p->SetAnyValue(0, c.value); });
        if (c.expected) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(p->Value(0), *c.expected);
        } else {
            EXPECT_EQ(message, "Invalid value type");
        }
    }
    // The read-only property takes 0.5 through ForceAnyValue, stored as raw 50 at scale 100.
    auto r = MakeProperty(100, 2, 4, kReadOnly);
    r->ForceAnyValue(0, boost::any(0.5));
    EXPECT_EQ(r->RawValueLocked(0), 50);
}

// ---- Modified state and clone -------------------------------------------------------------------------

TEST(KsFloatPropertyState, ModifiedCleanRestoreAndBackup)
{
    // SetClean snapshots raw 150. After setting 2.5, the backup still reads 150 (1.5) while raw is
    // 250. The second Restore finds nothing modified and emits nothing.
    auto p = MakeProperty(100, 2);
    SignalRecorder recorder(*p);
    auto lock = p->Lock();
    p->SetValue(0, 1.5f);
    p->SetClean();
    EXPECT_FALSE(p->IsModified());
    p->SetValue(0, 2.5f);
    EXPECT_TRUE(p->IsModified());
    EXPECT_EQ(p->BackupRawValue(0), 150);
    EXPECT_FLOAT_EQ(p->BackupValue(0), 1.5f);
    EXPECT_EQ(p->RawValue(0), 250);

    recorder.signals.clear();
    p->Restore();
    p->Restore();
    EXPECT_EQ(recorder.signals, kOneChange);
    EXPECT_FLOAT_EQ(p->Value(0), 1.5f);
    EXPECT_FALSE(p->IsModified());
}

TEST(KsFloatPropertyState, CloneCopiesScaleDecimalsAndLimits)
{
    // The clone carries the scale, the limits, the value and the read-only flags. Although signals
    // were turned off on the original, the copy still emits on its forced write.
    auto p = MakeProperty(10, 3, 2, kReadOnly);
    p->SetLimitsLocked(-5.0f, 5.0f);
    p->ForceValueLocked(0, 2.5f);
    p->SetSignalsEnabled(false);

    std::unique_ptr<KsProperty> clone(p->CloneLocked());
    auto* copy = dynamic_cast<KsFloatProperty*>(clone.get());
    ASSERT_NE(copy, nullptr);
    SignalRecorder recorder(*copy);
    EXPECT_EQ(copy->GetScale(), 10u);
    EXPECT_EQ(copy->MinValue(), -5.0f);
    EXPECT_EQ(copy->MaxValue(), 5.0f);
    EXPECT_EQ(copy->GetStringValueLocked(0), "2.500");
    EXPECT_EQ(copy->RawValueLocked(0), 25);
    EXPECT_EQ(MessageOf([&] { copy->SetValueLocked(0, 1.0f); }), kNotEditable);
    copy->ForceValueLocked(0, 1.0f);
    EXPECT_EQ(recorder.signals, kOneChange);
}
