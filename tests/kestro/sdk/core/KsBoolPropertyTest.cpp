/*
 * Tests KsBoolProperty, an unsigned one-byte property holding true or false per element. The text
 * table checks SetStringValue, which takes "true" or "false" in any letter case. Anything else is
 * refused, including "1", empty text and a leading blank, and a refusal leaves the value and the
 * signal count untouched. Further tests cover when VALUE_CHANGED is emitted, the initialized,
 * index and editable checks with their Force counterparts, boost::any input, raw byte storage, and
 * modified state, Restore and Clone.
 */
#include "core/KsBoolProperty.h"

#include "ExceptionText.h"
#include "SignalCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using KestroCore::KsBoolProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroTest::MessageOf;
using KestroTest::SignalCounter;

namespace {

constexpr uint32_t kId = 0x6B0A;

KsBoolProperty MakeBool(uint32_t aFeatures = KsProperty::F_EDITABLE)
{
    return KsBoolProperty(KsProperty::CAT_CONFIGURATION, aFeatures, kId, 0x21, "Laser on");
}

struct TextCase
{
    const char* input;
    // Refused rows use std::nullopt.
    std::optional<bool> expected; // empty: refused with the message below
    const char* error;
};

const TextCase kTextCases[] = {
    {"true", true, ""},
    {"TRUE", true, ""},
    {"False", false, ""},
    {"fAlSe", false, ""},
    {"yes", std::nullopt, "Invalid string value (use \"true\" or \"false\"."},
    {"1", std::nullopt, "Invalid string value (use \"true\" or \"false\"."},
    {"", std::nullopt, "Invalid string value (use \"true\" or \"false\"."},
    {" true", std::nullopt, "Invalid string value (use \"true\" or \"false\"."},
};

} // namespace

TEST(KsBoolProperty, DescribesItself)
{
    const KsBoolProperty property = MakeBool();
    EXPECT_EQ(property.GetType(), KsProperty::TYPE_BOOL);
    EXPECT_EQ(property.UnitSize(), 1u);
    EXPECT_EQ(property.Stride(), 1u);
    EXPECT_EQ(property.GetDeviceId(), 0x21u);
    EXPECT_FALSE(property.Signed());
    EXPECT_EQ(property.Count(), 0u);
}

TEST(KsBoolProperty, TextFormTable)
{
    for (const TextCase& row : kTextCases) {
        SCOPED_TRACE(row.input);
        KsBoolProperty property = MakeBool();
        // Each accepted row starts from the opposite of its expected value, so the text must
        // change the value and emit once. Refused rows start from true.
        property.SetValue(0, !row.expected.value_or(false));
        SignalCounter counter;
        property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
        const std::string error = MessageOf([&] { property.SetStringValue(0, row.input); });
        if (row.expected) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(property.Value(0), *row.expected);
            EXPECT_EQ(property.GetStringValue(0), *row.expected ? "true" : "false");
            EXPECT_EQ(counter.valueChanged, 1);
        } else {
            EXPECT_EQ(error, row.error);
            EXPECT_TRUE(property.Value(0)); // unchanged
            EXPECT_EQ(counter.valueChanged, 0);
        }
    }
}

TEST(KsBoolProperty, EmitsExactlyWhenTheValueChanges)
{
    KsBoolProperty property = MakeBool();
    SignalCounter counter;
    property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);

    property.SetValue(0, false); // first value: emits although the byte was 0
    EXPECT_EQ(counter.valueChanged, 1);
    property.SetValue(0, false);
    EXPECT_EQ(counter.valueChanged, 1);
    property.SetValue(0, true);
    EXPECT_EQ(counter.valueChanged, 2);
    // "TRUE" parses to the true already stored, so no signal is added.
    property.SetStringValue(0, "TRUE");
    EXPECT_EQ(counter.valueChanged, 2);
}

TEST(KsBoolProperty, ChecksInitializedIndexAndEditFlag)
{
    KsBoolProperty property = MakeBool(0);
    // A property with features 0 still reports an unset element as not initialized before any edit
    // check.
    EXPECT_EQ(MessageOf([&] { (void)property.Value(0); }), "Property not initialized. Set a value first. ID:0x6b0a");
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, true); }), "Property is not editable. Id: 0x6b0a");
    EXPECT_EQ(MessageOf([&] { property.SetStringValue(0, "true"); }), "Property is not editable. Id: 0x6b0a");
    // Refused Set calls create no element.
    EXPECT_EQ(property.Count(), 0u);

    // ForceValue creates element 0, yet a later SetValue is still refused, so the flag is checked
    // on every Set call.
    property.ForceValue(0, true);
    EXPECT_TRUE(property.ValueLocked(0));
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, false); }), "Property is not editable. Id: 0x6b0a");
    property.ForceStringValue(0, "false");
    EXPECT_EQ(property.GetStringValue(0), "false");
    // Index 1 is past the single element for both writes and reads.
    EXPECT_EQ(MessageOf([&] { property.ForceValue(1, true); }),
              "Index not valid, verify property count. Property id: 0x6b0a");
    EXPECT_EQ(MessageOf([&] { (void)property.Value(1); }),
              "Index not valid, verify property count. Property id: 0x6b0a");
}

TEST(KsBoolProperty, AnyValueTakesBoolOnly)
{
    KsBoolProperty property = MakeBool();
    property.SetAnyValue(0, boost::any(true));
    EXPECT_TRUE(property.Value(0));
    // Only a bool inside the any is accepted. An int 0 or the string "false" is a type error and
    // leaves true in place.
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(0)); }), "Invalid value type");
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(std::string("false"))); }), "Invalid value type");
    EXPECT_TRUE(property.Value(0));

    KsBoolProperty readOnly = MakeBool(0);
    // ForceAnyValue writes without the editable flag.
    readOnly.ForceAnyValue(0, boost::any(true));
    EXPECT_TRUE(readOnly.Value(0));
}

TEST(KsBoolProperty, RawBytesOtherThanOneReadAsFalseText)
{
    KsBoolProperty property = MakeBool();
    const uint8_t raw[] = {0, 1, 2};
    // Three elements of stride 1 are taken from raw. The text form reads only a byte of 1 as
    // "true", so 2 reads "false".
    property.SetRawStorage(raw, 3, 1);
    EXPECT_EQ(property.GetStringValue(0), "false");
    EXPECT_EQ(property.GetStringValue(1), "true");
    EXPECT_EQ(property.GetStringValue(2), "false");
}

TEST(KsBoolProperty, ModifiedCleanRestoreAndClone)
{
    KsBoolProperty property = MakeBool();
    property.SetValue(0, true);
    property.SetClean();
    EXPECT_FALSE(property.IsModified());

    SignalCounter counter;
    property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
    property.SetValue(0, false);
    EXPECT_TRUE(property.IsModified());
    // Restore goes back to the clean true and emits, which with the SetValue(false) makes two
    // emissions.
    property.Restore();
    EXPECT_TRUE(property.Value(0));
    EXPECT_FALSE(property.IsModified());
    EXPECT_EQ(counter.valueChanged, 2);

    // Signals are switched off on the original before cloning. The copy still emits on its own
    // connection, so that setting is not carried over, and writing the copy leaves the original
    // true.
    property.SetSignalsEnabled(false);
    const std::unique_ptr<KsProperty> clone(property.CloneLocked());
    auto* copy = dynamic_cast<KsBoolProperty*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->Value(0));
    SignalCounter cloneCounter;
    copy->ConnectSignal(&cloneCounter, KsObject::VALUE_CHANGED);
    copy->SetValue(0, false);
    EXPECT_EQ(cloneCounter.valueChanged, 1);
    EXPECT_TRUE(property.Value(0));
}
