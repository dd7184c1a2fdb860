/*
 * Unit tests pin down how KsIntegerProperty behaves: an integer property whose elements are 1, 2,
 * 4 or 8 bytes wide (the stride) and either signed or unsigned. Each test builds a fresh property
 * through MakeProperty. Most tests hold the guard from Lock() around the plain accessors and call
 * the ...Locked variants without it. They then compare stored values, limits, the thrown text
 * captured by MessageOf and the signals collected by SignalRecorder. The cases cover construction
 * limits, the signed, unsigned, text and boost::any setters, typed getters, limit changes that
 * clamp elements, raw storage, the modified state and cloning.
 */
#include "core/KsIntegerProperty.h"

#include "ExceptionText.h"
#include "SignalRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroTest::MessageOf;
using KestroTest::SignalRecorder;

namespace {

// Id given to every property made here; each expected error text ends with this id spelled as the
// lowercase hex text kIdText.
constexpr uint32_t kId = 0x5A0F;
const std::string kIdText = "0x5a0f";

// The tests use F_DEVICE alone, without F_EDITABLE, as the read-only feature set; the plain
// setters refuse it with kNotEditable, while the Force variants write anyway.
constexpr uint32_t kEditable = KsProperty::F_EDITABLE;
constexpr uint32_t kReadOnly = KsProperty::F_DEVICE;

// Exact texts the property throws, each ending with the id. The tests treat an empty MessageOf
// result as "nothing thrown", so comparing against these checks both that a call failed and why.
const std::string kOutOfRange = "Value out of range. Check min and max value. Property id: " + kIdText;
const std::string kTooBig = "Value is too big. Increase stride/unitsize. Property id: " + kIdText;
const std::string kNegative = "Negative value for unsigned property. Property id: " + kIdText;
const std::string kNotEditable = "Property is not editable. Id: " + kIdText;
const std::string kUseSetValue = "Use SetValue() for signed properties. Property id: " + kIdText;
const std::string kIndex = "Index not valid, verify property count. Property id: " + kIdText;

// Builds a configuration-category property with the shared id and description; only unit size,
// signedness and features vary. The constructor throws for a unit size other than 1, 2, 4 or 8.
std::unique_ptr<KsIntegerProperty> MakeProperty(uint32_t aUnitSize, bool aSigned, uint32_t aFeatures = kEditable)
{
    return std::make_unique<KsIntegerProperty>(KsProperty::CAT_CONFIGURATION, aFeatures, kId, 0x1234, aUnitSize,
                                               "Test integer", aSigned);
}

} // namespace

// ---- Construction ------------------------------------------------------------------

TEST(KsIntegerPropertyConstruction, LimitsCoverTheUnitSize)
{
    // One row per unit size and signedness; signedMin and signedMax are only read for signed rows
    // and unsignedMax only for unsigned rows, the unused fields stay 0.
    struct Case
    {
        uint32_t unitSize;
        bool isSigned;
        int64_t signedMin;
        int64_t signedMax;
        uint64_t unsignedMax;
    };
    // A new property starts with no elements and limits spanning everything its stride can hold.
    // For example, a 2-byte signed property gets -32768..32767 and a 2-byte unsigned one 0..65535.
    const Case cases[] = {
        {1, true, -128, 127, 0},
        {2, true, -32768, 32767, 0},
        {4, true, INT32_MIN, INT32_MAX, 0},
        {8, true, INT64_MIN, INT64_MAX, 0},
        {1, false, 0, 0, 255},
        {2, false, 0, 0, 65535},
        {4, false, 0, 0, UINT32_MAX},
        {8, false, 0, 0, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit size " << c.unitSize << (c.isSigned ? " signed" : " unsigned"));
        auto p = MakeProperty(c.unitSize, c.isSigned);
        auto lock = p->Lock();
        EXPECT_EQ(p->GetType(), KsProperty::TYPE_INTEGER);
        EXPECT_EQ(p->Stride(), c.unitSize);
        EXPECT_EQ(p->Signed(), c.isSigned);
        EXPECT_EQ(p->Count(), 0u);
        if (c.isSigned) {
            EXPECT_EQ(p->MinValue(), c.signedMin);
            EXPECT_EQ(p->MaxValue(), c.signedMax);
        } else {
            // The unsigned limits are read as uint64_t because the 8-byte maximum UINT64_MAX does
            // not fit in an int64_t.
            EXPECT_EQ(p->MinValueT<uint64_t>(), 0u);
            EXPECT_EQ(p->MaxValueT<uint64_t>(), c.unsignedMax);
        }
    }
}

// For each bad size, the signed call checks the exception type std::out_of_range and the unsigned
// call checks the message text.
TEST(KsIntegerPropertyConstruction, RefusesUnitSizesOtherThan1248)
{
    for (uint32_t size : {0u, 3u, 5u, 16u}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(MakeProperty(size, true), std::out_of_range);
        EXPECT_EQ(MessageOf([&] { MakeProperty(size, false); }), "Invalid unit size.");
    }
}

// ---- Setters ------------------------------------------------------------------------

namespace {

// Row of the SetValue table. value is int64_t, so unsigned rows stop at INT64_MAX; the upper half
// of the 8-byte unsigned range is covered by UnsignedTable through SetValueUnsigned.
struct SetCase
{
    const char* name;
    uint32_t unitSize;
    bool isSigned;
    uint32_t features;
    int64_t value;
    std::string error; // empty: accepted and stored
};

} // namespace

TEST(KsIntegerPropertySetValue, Table)
{
    // Boundary rows for a 1-byte signed property: -128 and 127 pass, while -129 and 128 break the
    // default limits. For unsigned, -1 gets the dedicated negative message rather than
    // kOutOfRange, and 256 exceeds 0..255. The read-only rows use a value that would otherwise be
    // accepted, so the missing F_EDITABLE is the only reason to refuse.
    const SetCase cases[] = {
        {"signed byte lowest", 1, true, kEditable, -128, ""},
        {"signed byte highest", 1, true, kEditable, 127, ""},
        {"signed byte below", 1, true, kEditable, -129, kOutOfRange},
        {"signed byte above", 1, true, kEditable, 128, kOutOfRange},
        {"signed word", 2, true, kEditable, -32768, ""},
        {"signed 8 lowest", 8, true, kEditable, INT64_MIN, ""},
        {"signed 8 highest", 8, true, kEditable, INT64_MAX, ""},
        {"unsigned byte negative", 1, false, kEditable, -1, kNegative},
        {"unsigned byte highest", 1, false, kEditable, 255, ""},
        {"unsigned byte above", 1, false, kEditable, 256, kOutOfRange},
        {"unsigned 4 highest", 4, false, kEditable, UINT32_MAX, ""},
        {"unsigned 8 positive", 8, false, kEditable, INT64_MAX, ""},
        {"read-only", 4, true, kReadOnly, 1, kNotEditable},
        {"read-only unsigned", 4, false, kReadOnly, 1, kNotEditable},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakeProperty(c.unitSize, c.isSigned, c.features);
        SignalRecorder recorder(*p);
        auto lock = p->Lock();
        const std::string message = MessageOf([&] { p->SetValue(0, c.value); });
        if (c.error.empty()) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(p->Value(0), c.value);
            EXPECT_EQ(recorder.signals, std::vector<KsObject::SIGNALS>{KsObject::VALUE_CHANGED});
        } else {
            EXPECT_EQ(message, c.error);
            EXPECT_TRUE(recorder.signals.empty());
            // A refused first write leaves element 0 without a value, so reading it throws the
            // not-initialized text instead of returning 0.
            EXPECT_EQ(MessageOf([&] { p->Value(0); }), "Property not initialized. Set a value first. ID:" + kIdText);
        }
    }
}

// SetValueUnsigned takes uint64_t and so reaches values an int64_t cannot express, such as 1 << 63
// = 9223372036854775808. On a signed property it refuses every value with kUseSetValue.
TEST(KsIntegerPropertySetValue, UnsignedTable)
{
    struct Case
    {
        const char* name;
        uint32_t unitSize;
        bool isSigned;
        uint64_t value;
        std::string error;
    };
    const Case cases[] = {
        {"8 bytes top", 8, false, UINT64_MAX, ""},
        {"8 bytes upper half", 8, false, uint64_t{1} << 63, ""},
        {"word highest", 2, false, 65535, ""},
        {"word above", 2, false, 65536, kOutOfRange},
        {"signed property", 4, true, 1, kUseSetValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakeProperty(c.unitSize, c.isSigned);
        auto lock = p->Lock();
        const std::string message = MessageOf([&] { p->SetValueUnsigned(0, c.value); });
        if (c.error.empty()) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(p->ValueT<uint64_t>(0), c.value);
        } else {
            EXPECT_EQ(message, c.error);
        }
    }
}

// Limits may be wider than the stride can store, but the value is still refused, with kTooBig
// instead of kOutOfRange. With limits -1000..1000 on a 1-byte signed property, 200 and -129 pass
// the limits but fall outside -128..127. On the 2-byte unsigned property, 70000 exceeds 65535
// through both setters.
TEST(KsIntegerPropertySetValue, WideLimitsStillStopAtTheStride)
{
    auto s = MakeProperty(1, true);
    auto u = MakeProperty(2, false);
    auto lockS = s->Lock();
    auto lockU = u->Lock();
    s->SetLimits(-1000, 1000);
    u->SetLimitsUnsigned(0, 100000);
    EXPECT_EQ(MessageOf([&] { s->SetValue(0, 200); }), kTooBig);
    EXPECT_EQ(MessageOf([&] { s->SetValue(0, -129); }), kTooBig);
    EXPECT_EQ(MessageOf([&] { u->SetValueUnsigned(0, 70000); }), kTooBig);
    EXPECT_EQ(MessageOf([&] { u->SetValue(0, 70000); }), kTooBig);
}

// Index 0 on an empty property creates the first element; any other index at or beyond Count()
// throws kIndex, for setting and for reading alike.
TEST(KsIntegerPropertySetValue, IndexHandling)
{
    auto p = MakeProperty(4, true);
    auto lock = p->Lock();
    p->SetValue(0, 5);
    EXPECT_EQ(p->Count(), 1u);
    EXPECT_EQ(MessageOf([&] { p->SetValue(1, 5); }), kIndex);
    EXPECT_EQ(MessageOf([&] { p->Value(1); }), kIndex);

    // An index other than 0 does not create elements, but a refusal after
    // the index handling leaves the first element in place.
    auto q = MakeProperty(1, false);
    auto lockQ = q->Lock();
    EXPECT_EQ(MessageOf([&] { q->SetValue(1, 1); }), kIndex);
    EXPECT_EQ(q->Count(), 0u);
    EXPECT_EQ(MessageOf([&] { q->SetValue(0, -1); }), kNegative);
    EXPECT_EQ(q->Count(), 1u);
}

// VALUE_CHANGED fires only when the stored value differs: the second 7 is silent, and -7 fires
// again. The Locked variants are called here without taking Lock().
TEST(KsIntegerPropertySetValue, SignalsOnlyWhenTheValueChanges)
{
    auto p = MakeProperty(2, true);
    SignalRecorder recorder(*p);
    p->SetValueLocked(0, 7);
    p->SetValueLocked(0, 7);
    EXPECT_EQ(recorder.Count(KsObject::VALUE_CHANGED), 1u);
    p->SetValueLocked(0, -7);
    EXPECT_EQ(recorder.Count(KsObject::VALUE_CHANGED), 2u);

    // A zero-filled element that was never set still counts as a change.
    auto q = MakeProperty(4, false);
    SignalRecorder recorderQ(*q);
    // SetCountLocked emits no VALUE_CHANGED of its own: the single signal counted below comes from
    // the force alone.
    q->SetCountLocked(2);
    q->ForceValueUnsignedLocked(1, 0);
    EXPECT_EQ(recorderQ.Count(KsObject::VALUE_CHANGED), 1u);
}

// Force bypasses only the F_EDITABLE check. Limits still apply (300 exceeds -128..127 of a 1-byte
// signed property), and a plain SetValueLocked afterwards is refused again.
TEST(KsIntegerPropertySetValue, ForceSkipsOnlyTheEditCheck)
{
    auto p = MakeProperty(1, true, kReadOnly);
    SignalRecorder recorder(*p);
    p->ForceValueLocked(0, 12);
    EXPECT_EQ(p->ValueLocked(0), 12);
    EXPECT_EQ(recorder.Count(KsObject::VALUE_CHANGED), 1u);
    // Limits are still checked, and the check flag is back afterwards, also
    // after a refused Force.
    EXPECT_EQ(MessageOf([&] { p->ForceValueLocked(0, 300); }), kOutOfRange);
    EXPECT_EQ(MessageOf([&] { p->SetValueLocked(0, 1); }), kNotEditable);

    // The unsigned force path reaches UINT64_MAX on a read-only 8-byte property. In the check
    // below, the lock is taken inside the lambda, so its guard lives only for that one call.
    auto u = MakeProperty(8, false, kReadOnly);
    u->ForceValueUnsignedLocked(0, UINT64_MAX);
    EXPECT_EQ(u->ValueTLocked<uint64_t>(0), UINT64_MAX);
    EXPECT_EQ(MessageOf([&] {
                  auto lock = u->Lock();
                  u->SetValueUnsigned(0, 1);
              }),
              kNotEditable);
}

// ---- Typed getters ---------------------------------------------------------------------

TEST(KsIntegerPropertyGetters, ValueTRefusesTypesThatCannotHoldTheValue)
{
    // ValueT<T> checks the stored value against T: a negative value into an unsigned T throws
    // `negative`, and a magnitude T cannot hold throws `bigger`. For example, -200 fits int16_t
    // but not int8_t (-128..127), and 200 fits uint8_t but not int8_t.
    const std::string negative =
        "Value is negative with an unsigned return type. Use ValueT<TYPE> with a signed TYPE. Property id: " + kIdText;
    const std::string bigger =
        "Value is bigger than what the return type can hold. Use ValueT<TYPE> with a TYPE big enough. Property id: " +
        kIdText;

    auto s = MakeProperty(2, true);
    auto u = MakeProperty(8, false);
    auto lockS = s->Lock();
    auto lockU = u->Lock();

    s->SetValue(0, -1);
    EXPECT_EQ(MessageOf([&] { s->ValueT<uint8_t>(0); }), negative);
    EXPECT_EQ(MessageOf([&] { s->ValueT<uint64_t>(0); }), negative);
    EXPECT_EQ(s->ValueT<int8_t>(0), -1);
    s->SetValue(0, -200);
    EXPECT_EQ(MessageOf([&] { s->ValueT<int8_t>(0); }), bigger);
    EXPECT_EQ(s->ValueT<int16_t>(0), -200);

    u->SetValueUnsigned(0, 200);
    EXPECT_EQ(MessageOf([&] { u->ValueT<int8_t>(0); }), bigger);
    EXPECT_EQ(u->ValueT<uint8_t>(0), 200);
    u->SetValueUnsigned(0, uint64_t{1} << 63);
    // Value(0) refuses 2^63 with the same `bigger` text, so it behaves like a signed 64-bit read;
    // only ValueT<uint64_t> returns it.
    EXPECT_EQ(MessageOf([&] { u->Value(0); }), bigger);
    EXPECT_EQ(u->ValueT<uint64_t>(0), uint64_t{1} << 63);
}

// MinValueT and MaxValueT use texts of their own wording. The default max 32767 of a 2-byte signed
// property fits uint16_t, but the min -32768 cannot go unsigned. UINT32_MAX does not fit int32_t,
// and a min of 300 does not fit uint8_t.
TEST(KsIntegerPropertyGetters, MinAndMaxValueT)
{
    auto s = MakeProperty(2, true);
    auto u = MakeProperty(4, false);
    auto lockS = s->Lock();
    auto lockU = u->Lock();
    EXPECT_EQ(MessageOf([&] { s->MinValueT<uint16_t>(); }),
              "Value is negative with an unsigned return type. Use MinValueT<TYPE> with a signed TYPE. Property id: " +
                  kIdText);
    EXPECT_EQ(MessageOf([&] { s->MaxValueT<int8_t>(); }),
              "Return type is not big enough for the value. Use MaxValueT<type> with a type big enough. Property id: " +
                  kIdText);
    EXPECT_EQ(s->MaxValueT<uint16_t>(), 32767u);
    EXPECT_EQ(MessageOf([&] { u->MaxValueT<int32_t>(); }),
              "Return type is not big enough for the value. Use MaxValueT<type> with a type big enough. Property id: " +
                  kIdText);
    EXPECT_EQ(u->MaxValueT<uint32_t>(), UINT32_MAX);
    u->SetLimitsUnsigned(300, 400);
    EXPECT_EQ(MessageOf([&] { u->MinValueT<uint8_t>(); }),
              "Return type is not big enough for the value. Use MinValueT<type> with a type big enough. Property id: " +
                  kIdText);
    EXPECT_EQ(u->MinValueLocked(), 300);
    EXPECT_EQ(u->MaxValueLocked(), 400);
}

// ---- Limits ---------------------------------------------------------------------------------

TEST(KsIntegerPropertyLimits, ClampsElementsAndSignalsInOrder)
{
    // Narrowing the limits clamps each stored element into the new range. The expected order is
    // one VALUE_CHANGED per moved element, then LIMITS_CHANGED, then one more VALUE_CHANGED. Here
    // 20 becomes 10 and -5 becomes 0.
    auto p = MakeProperty(4, true);
    auto lock = p->Lock();
    // The count is raised first because SetValue only accepts an index below Count(), apart from
    // index 0 on an empty property.
    p->SetCount(2);
    p->SetValue(0, 20);
    p->SetValue(1, -5);
    // The recorder is attached after the setup, so only the signals caused by SetLimits are
    // compared.
    SignalRecorder recorder(*p);

    p->SetLimits(0, 10);
    EXPECT_EQ(p->Value(0), 10);
    EXPECT_EQ(p->Value(1), 0);
    EXPECT_EQ(recorder.signals,
              (std::vector<KsObject::SIGNALS>{KsObject::VALUE_CHANGED, KsObject::VALUE_CHANGED,
                                              KsObject::LIMITS_CHANGED, KsObject::VALUE_CHANGED}));

    // Same limits again: nothing. Limits that move nothing: LIMITS_CHANGED only.
    recorder.signals.clear();
    p->SetLimits(0, 10);
    EXPECT_TRUE(recorder.signals.empty());
    p->SetLimits(-100, 100);
    EXPECT_EQ(recorder.signals, std::vector<KsObject::SIGNALS>{KsObject::LIMITS_CHANGED});
}

TEST(KsIntegerPropertyLimits, Refusals)
{
    auto s = MakeProperty(4, true);
    auto u8 = MakeProperty(8, false);
    auto u2 = MakeProperty(2, false);
    auto lockS = s->Lock();
    auto lockU8 = u8->Lock();
    auto lockU2 = u2->Lock();

    // A min greater than max throws std::invalid_argument. The text names the id, the description
    // in parentheses and both bounds.
    EXPECT_EQ(MessageOf([&] { s->SetLimits(10, 0); }),
              "SetLimits(): Invalid min value is higher than the max value. Property id: " + kIdText +
                  "(Test integer) min: 10 max: 0");
    EXPECT_THROW(s->SetLimits(10, 0), std::invalid_argument);
    // On an 8-byte unsigned property the signed SetLimits is refused even for 0..10 and points to
    // SetLimitsUnsigned; the reverse call on a signed property is refused too.
    EXPECT_EQ(MessageOf([&] { u8->SetLimits(0, 10); }),
              "Limit can be too big, use SetLimitsUnsigned() function instead. Property id: " + kIdText);
    EXPECT_EQ(MessageOf([&] { s->SetLimitsUnsigned(0, 10); }),
              "Use SetLimits() for signed properties. Property id: " + kIdText);
    EXPECT_EQ(MessageOf([&] { u2->SetLimitsUnsigned(9, 3); }),
              "SetLimits(): Invalid min value is higher than the max value. Property id: " + kIdText +
                  "(Test integer) min: 9 max: 3");
    // A negative bound cannot become an unsigned limit.
    EXPECT_EQ(MessageOf([&] { u2->SetLimits(-5, 10); }), kNegative);
    // The refused negative bound leaves the default maximum 65535 in place.
    EXPECT_EQ(u2->MaxValueT<uint64_t>(), 65535u);

    // SetLimits of an unsigned property of another size sets the unsigned pair.
    u2->SetLimits(2, 10);
    EXPECT_EQ(u2->MinValueT<uint16_t>(), 2u);
    EXPECT_EQ(u2->MaxValueT<uint16_t>(), 10u);
    // With limits 2..10, both setters enforce them: 11 is above and 1 is below, each refused with
    // kOutOfRange.
    EXPECT_EQ(MessageOf([&] { u2->SetValue(0, 11); }), kOutOfRange);
    EXPECT_EQ(MessageOf([&] { u2->SetValueUnsigned(0, 1); }), kOutOfRange);
}

TEST(KsIntegerPropertyLimits, RefusedClampingChangesNothing)
{
    // Read-only: limits that would move a value need the edit check.
    auto p = MakeProperty(1, false, kReadOnly);
    auto lock = p->Lock();
    // 200 can only be stored through Force here. Lowering the max to 100 would clamp that value,
    // so the refusal must leave the old max 255, the value and the signal list untouched.
    p->ForceValueUnsigned(0, 200);
    SignalRecorder recorder(*p);
    EXPECT_EQ(MessageOf([&] { p->SetLimitsUnsigned(0, 100); }), kNotEditable);
    EXPECT_EQ(p->MaxValueT<uint64_t>(), 255u);
    EXPECT_EQ(p->ValueT<uint64_t>(0), 200u);
    EXPECT_TRUE(recorder.signals.empty());
    // Limits that keep the value need no edit check.
    p->SetLimitsUnsigned(100, 250);
    EXPECT_EQ(recorder.signals, std::vector<KsObject::SIGNALS>{KsObject::LIMITS_CHANGED});

    // A bound that does not fit the stride cannot take a value.
    auto s = MakeProperty(1, true);
    auto lockS = s->Lock();
    s->SetValue(0, 5);
    // -1000..-500 lies wholly below -128, so clamping 5 into it would need a value the byte cannot
    // hold. The refusal is kTooBig, and the old limits stay in place.
    EXPECT_EQ(MessageOf([&] { s->SetLimits(-1000, -500); }), kTooBig);
    EXPECT_EQ(s->MinValue(), -128);
    EXPECT_EQ(s->Value(0), 5);

    // The limits of an empty property do not need a value to fit.
    auto e = MakeProperty(1, true);
    auto lockE = e->Lock();
    e->SetLimits(-1000, -500);
    EXPECT_EQ(e->MinValue(), -1000);
}

// ---- Text form ---------------------------------------------------------------------------------

TEST(KsIntegerPropertyText, Table)
{
    struct Case
    {
        const char* name;
        uint32_t unitSize;
        bool isSigned;
        uint8_t base;
        std::string text;
        std::string expected; // GetStringValue afterwards, or the error
        bool fails;
    };
    // Parsing takes a base and, in base 16, an optional 0x prefix; the whole text must be
    // consumed, so "12abc" and a digit outside the base both fail. Output is decimal without '+':
    // "-17" in base 8 is -(1*8+7) = -15. A number beyond the 64-bit type gives the over/under
    // texts, while one within it but outside the limits gives kOutOfRange, such as 128 on a 1-byte
    // signed property.
    const Case cases[] = {
        {"signed decimal", 1, true, 10, "-128", "-128", false},
        {"plain zero", 4, true, 10, "0", "0", false},
        {"positive has no sign", 4, true, 10, "+42", "42", false},
        {"hexadecimal with prefix", 1, true, 16, "0x7f", "127", false},
        {"hexadecimal without prefix", 2, false, 16, "ffff", "65535", false},
        {"binary", 1, false, 2, "1010", "10", false},
        {"octal", 2, true, 8, "-17", "-15", false},
        {"signed 8 lowest", 8, true, 10, "-9223372036854775808", "-9223372036854775808", false},
        {"unsigned 8 highest", 8, false, 10, "18446744073709551615", "18446744073709551615", false},
        {"unsigned 8 upper half in hex", 8, false, 16, "0x8000000000000000", "9223372036854775808", false},
        {"trailing characters", 4, true, 10, "12abc", "Invalid input string, no conversion could be performed.",
         true},
        {"not a number", 4, true, 10, "abc", "Invalid input string, no conversion could be performed.", true},
        {"digit outside the base", 4, true, 2, "102", "Invalid input string, no conversion could be performed.",
         true},
        {"over the signed range", 8, true, 10, "9223372036854775808", "Number over maximum possible value.", true},
        {"over the unsigned range", 8, false, 10, "18446744073709551616", "Number over maximum possible value.",
         true},
        {"under the signed range", 8, true, 10, "-9223372036854775809", "Number under minimum possible value.", true},
        {"negative for unsigned", 1, false, 10, "-1", kNegative, true},
        {"beyond the limits", 1, true, 10, "128", kOutOfRange, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakeProperty(c.unitSize, c.isSigned);
        auto lock = p->Lock();
        const std::string message = MessageOf([&] { p->SetStringValue(0, c.text, c.base); });
        if (c.fails) {
            EXPECT_EQ(message, c.expected);
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(p->GetStringValue(0), c.expected);
            // The written text reads back to the same value, without a signal.
            SignalRecorder recorder(*p);
            // The two-argument call uses the default base, which must parse the decimal text
            // GetStringValue writes; an unchanged value then emits nothing.
            p->SetStringValue(0, p->GetStringValue(0));
            EXPECT_TRUE(recorder.signals.empty());
        }
    }
}

// The text setters follow the same edit rule. SetStringValueLocked is refused on a read-only
// property even when the text equals the stored value, while ForceStringValueLocked writes it and
// emits once.
TEST(KsIntegerPropertyText, EditCheckAndForce)
{
    auto p = MakeProperty(2, true, kReadOnly);
    SignalRecorder recorder(*p);
    EXPECT_EQ(MessageOf([&] { p->SetStringValueLocked(0, "5"); }), kNotEditable);
    p->ForceStringValueLocked(0, "-5");
    EXPECT_EQ(p->GetStringValueLocked(0), "-5");
    EXPECT_EQ(recorder.Count(KsObject::VALUE_CHANGED), 1u);
    EXPECT_EQ(MessageOf([&] { p->SetStringValueLocked(0, "-5"); }), kNotEditable);
}

// ---- Type-erased values ------------------------------------------------------------------------

TEST(KsIntegerPropertyAny, Table)
{
    struct Case
    {
        const char* name;
        bool isSigned;
        boost::any value;
        std::optional<int64_t> expected; // nullopt: refused with the error
        std::string error;
    };
    // SetAnyValue accepts the listed integral types. An int behaves like SetValue, so it is
    // refused as negative on an unsigned property. A uint32_t on a signed property gets the
    // kUseSetValue text of SetValueUnsigned. double, bool and std::string are refused with
    // "Invalid value type".
    const Case cases[] = {
        {"int on signed", true, boost::any(int{-3}), -3, ""},
        {"int on unsigned", false, boost::any(int{3}), 3, ""},
        {"negative int on unsigned", false, boost::any(int{-3}), std::nullopt, kNegative},
        {"int8", true, boost::any(int8_t{-8}), -8, ""},
        {"int16", true, boost::any(int16_t{-16}), -16, ""},
        {"int64", true, boost::any(int64_t{-64}), -64, ""},
        {"uint8 on unsigned", false, boost::any(uint8_t{8}), 8, ""},
        {"uint16 on unsigned", false, boost::any(uint16_t{16}), 16, ""},
        {"uint32 on unsigned", false, boost::any(uint32_t{32}), 32, ""},
        {"uint64 on unsigned", false, boost::any(uint64_t{64}), 64, ""},
        {"uint32 on signed", true, boost::any(uint32_t{32}), std::nullopt, kUseSetValue},
        {"double", true, boost::any(1.0), std::nullopt, "Invalid value type"},
        {"bool", true, boost::any(true), std::nullopt, "Invalid value type"},
        {"text", true, boost::any(std::string("1")), std::nullopt, "Invalid value type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakeProperty(4, c.isSigned);
        auto lock = p->Lock();
        const std::string message = MessageOf([&] { p->SetAnyValue(0, c.value); });
        if (c.expected) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(p->Value(0), *c.expected);
        } else {
            EXPECT_EQ(message, c.error);
        }
    }
    // A float is refused as well; here the exception type std::invalid_argument is checked instead
    // of the text.
    EXPECT_THROW(MakeProperty(4, true)->SetAnyValue(0, boost::any(2.5f)), std::invalid_argument);
}

TEST(KsIntegerPropertyAny, ForceAnyValueOnReadOnly)
{
    auto p = MakeProperty(2, false, kReadOnly);
    // ForceAnyValue bypasses the edit check like the other Force setters; 500 lies inside the
    // 2-byte unsigned range.
    p->ForceAnyValue(0, boost::any(uint16_t{500}));
    EXPECT_EQ(p->ValueTLocked<uint16_t>(0), 500u);
}

// ---- Raw values, modified state, clone ----------------------------------------------------------

TEST(KsIntegerPropertyRaw, DeviceValuesAreZeroExtended)
{
    // SetRawStorage copies the given count of elements of the given width into the 4-byte stride
    // and sets Count() to that count. Narrower words are zero-extended, so 0x8000 reads 32768, not
    // negative, even on a signed property.
    auto s = MakeProperty(4, true);
    auto lock = s->Lock();
    const uint16_t words[] = {0xFFFF, 1, 0x8000};
    s->SetRawStorage(reinterpret_cast<const uint8_t*>(words), 3, 2);
    EXPECT_EQ(s->Count(), 3u);
    EXPECT_EQ(s->Value(0), 0xFFFF);
    EXPECT_EQ(s->Value(1), 1);
    EXPECT_EQ(s->Value(2), 0x8000);

    // Same width: copied as is, so a signed property reads two's complement.
    const int32_t same[] = {-2};
    s->SetRawStorage(reinterpret_cast<const uint8_t*>(same), 1, 4);
    EXPECT_EQ(s->Value(0), -2);

    auto b = MakeProperty(1, true);
    auto lockB = b->Lock();
    // -1 cut to one byte is all ones, which the signed 1-byte property reads back as -1.
    b->SetRawValue(0, -1);
    EXPECT_EQ(b->Value(0), -1);
    b->SetRawValue(0, 0x17F); // the low byte only
    EXPECT_EQ(b->Value(0), 127);
}

TEST(KsIntegerPropertyState, ModifiedCleanRestore)
{
    // SetClean clears IsModified and makes the current value (100) the one Restore returns to.
    // Restore turns -100 back into 100 with one VALUE_CHANGED; the second Restore emits nothing
    // because the value is already 100.
    auto p = MakeProperty(2, true);
    SignalRecorder recorder(*p);
    auto lock = p->Lock();
    p->SetValue(0, 100);
    EXPECT_TRUE(p->IsModified());
    p->SetClean();
    EXPECT_FALSE(p->IsModified());
    p->SetValue(0, -100);
    EXPECT_TRUE(p->IsModified());
    recorder.signals.clear();
    p->Restore();
    EXPECT_EQ(p->Value(0), 100);
    EXPECT_FALSE(p->IsModified());
    p->Restore();
    EXPECT_EQ(recorder.signals, std::vector<KsObject::SIGNALS>{KsObject::VALUE_CHANGED});
}

TEST(KsIntegerPropertyState, CloneCopiesValuesAndLimits)
{
    // 40 already lies inside 10..50, so setting the limits on this read-only source needs no edit
    // check. The source has signals disabled, yet the clone emits on ForceValue, so that setting
    // is not carried over.
    auto p = MakeProperty(2, false, kReadOnly);
    p->ForceValueUnsignedLocked(0, 40);
    p->SetLimitsLocked(10, 50);
    p->SetSignalsEnabled(false);

    // CloneLocked returns a raw KsProperty pointer that the unique_ptr then owns; the dynamic_cast
    // confirms the clone is a KsIntegerProperty.
    std::unique_ptr<KsProperty> clone(p->CloneLocked());
    auto* copy = dynamic_cast<KsIntegerProperty*>(clone.get());
    ASSERT_NE(copy, nullptr);
    SignalRecorder recorder(*copy);
    auto lock = copy->Lock();
    EXPECT_EQ(copy->GetId(), kId);
    EXPECT_FALSE(copy->Signed());
    EXPECT_EQ(copy->ValueT<uint16_t>(0), 40u);
    EXPECT_EQ(copy->MinValueT<uint16_t>(), 10u);
    EXPECT_EQ(copy->MaxValueT<uint16_t>(), 50u);
    EXPECT_EQ(MessageOf([&] { copy->SetValue(0, 41); }), kNotEditable);
    copy->ForceValue(0, 41);
    EXPECT_EQ(recorder.signals, std::vector<KsObject::SIGNALS>{KsObject::VALUE_CHANGED});
}
