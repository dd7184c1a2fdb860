/*
 * Checks an enum property that maps numbers to texts through an ordered list of pairs. Each
 * element keeps one stored number: the pair's value when the store-value flag is set, otherwise
 * the pair's position in the list. Values can be set by number, by position or by text. Setters
 * check the edit flag, the unit size and the stride, while the Force variants skip the edit check.
 * A table covers the setters for both storage modes, with the stored byte, the read-back results
 * and the exact error text. Further tests cover typed getters, values missing from the list,
 * boost::any input, and the modified, restore and clone cycle.
 */
#include "core/KsEnumProperty.h"

#include "ExceptionText.h"
#include "SignalCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using KestroCore::KsEnumProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroTest::MessageOf;
using KestroTest::SignalCounter;

namespace {

// Error messages print this id as "0xe0".
constexpr uint32_t kId = 0xE0;

// aStoreValue chooses between storing pair values and pair positions. Passing aFeatures 0 leaves
// the property without F_EDITABLE, so its Set calls are refused.
KsEnumProperty MakeEnum(uint32_t aUnitSize, bool aStoreValue, uint32_t aFeatures = KsProperty::F_EDITABLE)
{
    return KsEnumProperty(KsProperty::CAT_CONFIGURATION, aFeatures, kId, 0x44, aUnitSize, aStoreValue, "Mode");
}

// Pairs (0 Off) (5 On) (9 Auto) (5 Enabled): value 5 appears twice.
void AddModes(KsEnumProperty& aProperty)
{
    aProperty.AddEnumPair(0, "Off");
    aProperty.AddEnumPair(5, "On");
    aProperty.AddEnumPair(9, "Auto");
    // Value 5 appears at positions 1 and 3. Setting 5 stores position 3, yet reading back yields
    // "On" at position 1, so lookups by value stop at the first match.
    aProperty.AddEnumPair(5, "Enabled");
}

// Setting a value: (store-value flag, how, input) -> stored number, value,
// position, text, VALUE_CHANGED count; or the refusal (element unchanged).
enum class How { Value, Index, Text };

// One row per setter case. Every row starts from element 0 set to "Off".
struct SetCase
{
    const char* name;
    bool storeValue;
    How how;
    uint64_t number;
    std::string text;
    // The single byte in storage: a position or a value, depending on storeValue.
    uint64_t stored;
    uint32_t value;
    size_t position;
    std::string valueText;
    int emits;
    // Empty when the call is accepted; on refusal, the expected fields describe the untouched
    // "Off" element.
    const char* error;
};

// With positions stored, value 9 becomes byte 2. Index 1 resolves to value 5 and then stores
// position 3, like setting 5 directly. With values stored, index 2 stores 9. Each refusal leaves
// the byte at 0 and emits nothing.
const SetCase kSetCases[] = {
    {"position of value", false, How::Value, 9, "", 2, 9, 2, "Auto", 1, ""},
    {"value stored", true, How::Value, 9, "", 9, 9, 2, "Auto", 1, ""},
    {"duplicate stores last position", false, How::Value, 5, "", 3, 5, 1, "On", 1, ""},
    {"duplicate by text", false, How::Text, 0, "Enabled", 3, 5, 1, "On", 1, ""},
    {"by index", false, How::Index, 1, "", 3, 5, 1, "On", 1, ""},
    {"by index stored value", true, How::Index, 2, "", 9, 9, 2, "Auto", 1, ""},
    {"same value emits nothing", false, How::Value, 0, "", 0, 0, 0, "Off", 0, ""},
    {"unknown value", false, How::Value, 3, "", 0, 0, 0, "Off", 0,
     "No associated value found for this enum. Property id: 0xe0"},
    {"unknown value stored", true, How::Value, 3, "", 0, 0, 0, "Off", 0,
     "No associated value found for this enum. Property id: 0xe0"},
    {"text is case-sensitive", false, How::Text, 0, "on", 0, 0, 0, "Off", 0,
     "No associated string value found for this enum. Property id: 0xe0"},
    {"index out of list", false, How::Index, 4, "", 0, 0, 0, "Off", 0,
     "Enum index not valid. Property id: 0xe0"},
};

} // namespace

TEST(KsEnumProperty, SetTable)
{
    for (const SetCase& row : kSetCases) {
        SCOPED_TRACE(row.name);
        // Unit size 1 makes the storage a single byte, which the vector comparison below relies
        // on.
        KsEnumProperty property = MakeEnum(1, row.storeValue);
        AddModes(property);
        // The starting value is set before the counter is connected, so it is not counted. Setting
        // 0 again then counts as no change.
        property.SetValue(0, 0);
        SignalCounter counter;
        property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
        const std::string error = MessageOf([&] {
            switch (row.how) {
            case How::Value:
                property.SetValue(0, row.number);
                break;
            case How::Index:
                property.SetValueIndex(0, row.number);
                break;
            case How::Text:
                property.SetStringValue(0, row.text);
                break;
            }
        });
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(counter.valueChanged, row.emits);
        EXPECT_EQ(property.GetStorage(), std::vector<uint8_t>{static_cast<uint8_t>(row.stored)});
        EXPECT_EQ(property.Value(0), row.value);
        EXPECT_EQ(property.ValueIndex(0), row.position);
        EXPECT_EQ(property.GetStringValue(0), row.valueText);
    }
}

// Uses the Locked variants on a position-storing enum: value 5 is stored as position 1, and a
// value with no pair throws from both SetValue and EnumIndexOf.
TEST(KsEnumProperty, OffOnExample)
{
    KsEnumProperty property = MakeEnum(1, false);
    property.AddEnumPairLocked(0, "Off");
    property.AddEnumPairLocked(5, "On");
    EXPECT_EQ(property.EnumSize(), 2u);
    EXPECT_FALSE(property.GetStoreValue());
    property.SetValueLocked(0, 5);
    EXPECT_EQ(property.GetStorage(), std::vector<uint8_t>{1});
    EXPECT_EQ(property.ValueLocked(0), 5u);
    EXPECT_EQ(property.ValueIndexLocked(0), 1u);
    EXPECT_EQ(property.GetStringValueLocked(0), "On");
    EXPECT_EQ(property.EnumIndexOfLocked(5), 1u);
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, 3); }),
              "No associated value found for this enum. Property id: 0xe0");
    EXPECT_EQ(MessageOf([&] { (void)property.EnumIndexOf(3); }),
              "No index associated to this value. Property id: 0xe0");
    EXPECT_EQ(property.GetEnumPairs(), (std::vector<KsEnumProperty::EnumPair>{{0, "Off"}, {5, "On"}}));
}

// A pair value must fit in the unit size: 1 byte allows up to 255 and 2 bytes up to 65535. With
// unit size 3, value 1 is refused while 0 is accepted.
TEST(KsEnumProperty, PairValuesMustFitTheUnitSize)
{
    const struct
    {
        uint32_t unitSize;
        uint64_t value;
        bool accepted;
    } cases[] = {{1, 255, true},         {1, 256, false},         {2, 65535, true},       {2, 65536, false},
                 {4, 0xFFFFFFFF, true},  {4, 0x100000000, false}, {8, ~uint64_t{0}, true}, {3, 1, false},
                 {3, 0, true}};
    for (const auto& row : cases) {
        KsEnumProperty property = MakeEnum(row.unitSize, true);
        const std::string error = MessageOf([&] { property.AddEnumPair(row.value, "x"); });
        EXPECT_EQ(error, row.accepted ? "" : "Value is higher than the property size. Property id: 0xe0")
            << row.unitSize << " " << row.value;
        // A refused pair is not added to the list.
        EXPECT_EQ(property.EnumSize(), row.accepted ? 1u : 0u);
    }
}

// The pair values repeat every 256 positions. Value 7 sits at positions 7 and 263, and since
// setting stores the last match, 263 cannot fit in one byte.
TEST(KsEnumProperty, StoredNumberMustFitTheStride)
{
    // 300 pairs in a one-byte enum that stores positions: the last ones do
    // not fit.
    KsEnumProperty property = MakeEnum(1, false);
    property.ClearEnum(300);
    for (uint64_t i = 0; i < 300; ++i) {
        property.AddEnumPair(i % 256, "v" + std::to_string(i));
    }
    // Value 100 appears only at position 100, because 356 lies past the 300 pairs, so this set
    // succeeds.
    property.SetValue(0, 100); // position 100
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, 7); }), // last pair with 7 is at 263
              "Value is too big. Increase stride/unitsize. Property id: 0xe0");
    EXPECT_EQ(property.Value(0), 100u);

    // A unit size of 3 accepts the pair but refuses the set with "Invalid stride".
    KsEnumProperty odd = MakeEnum(3, true);
    odd.AddEnumPair(0, "zero");
    EXPECT_EQ(MessageOf([&] { odd.SetValue(0, 0); }), "Invalid stride");
}

// The 2-byte enum stores the value itself. Reading before any set throws, and 300 exceeds the
// range of uint8_t but fits in uint16_t and uint64_t. Index 1 is past the one existing element for
// both reading and writing.
TEST(KsEnumProperty, TypedGetters)
{
    KsEnumProperty property = MakeEnum(2, true);
    EXPECT_EQ(MessageOf([&] { (void)property.Value(0); }), "Property not initialized. Set a value first. ID:0xe0");
    property.AddEnumPair(300, "Far");
    property.SetValue(0, 300);
    EXPECT_EQ(property.ValueT<uint16_t>(0), 300u);
    EXPECT_EQ(property.ValueTLocked<uint64_t>(0), 300u);
    EXPECT_EQ(MessageOf([&] { (void)property.ValueT<uint8_t>(0); }),
              "Value is bigger than what the return type can hold. Use ValueT<TYPE> with a TYPE big enough. "
              "Property id: 0xe0");
    EXPECT_EQ(MessageOf([&] { (void)property.Value(1); }),
              "Index not valid, verify property count. Property id: 0xe0");
    EXPECT_EQ(MessageOf([&] { property.SetValue(1, 300); }),
              "Index not valid, verify property count. Property id: 0xe0");
}

// After the list is replaced, the stored 7 still reads as 7 and its text falls back to "7", but no
// position exists for it. Setting 7 again succeeds because the value is unchanged.
TEST(KsEnumProperty, ValuesOutsideTheList)
{
    // A stored value that no pair has reads as its decimal number.
    KsEnumProperty stored = MakeEnum(4, true);
    stored.AddEnumPair(7, "Seven");
    stored.SetValue(0, 7);
    stored.ClearEnumLocked();
    stored.AddEnumPair(8, "Eight");
    EXPECT_EQ(stored.Value(0), 7u);
    EXPECT_EQ(stored.GetStringValue(0), "7");
    EXPECT_EQ(MessageOf([&] { (void)stored.ValueIndex(0); }),
              "No index associated to this value. Property id: 0xe0");
    stored.SetValue(0, 7); // still holds 7: nothing to do
    EXPECT_EQ(stored.Value(0), 7u);

    // A stored position that no pair has is refused.
    KsEnumProperty positions = MakeEnum(1, false);
    positions.AddEnumPair(7, "Seven");
    const uint8_t raw[] = {3};
    // Raw storage writes position 3 with no check, even though the list has only position 0.
    // Reading it then throws, and setting value 7 writes the valid position 0.
    positions.SetRawStorage(raw, 1, 1);
    EXPECT_EQ(MessageOf([&] { (void)positions.Value(0); }), "Enum index not valid. Property id: 0xe0");
    EXPECT_EQ(MessageOf([&] { (void)positions.GetStringValue(0); }), "Enum index not valid. Property id: 0xe0");
    positions.SetValue(0, 7);
    EXPECT_EQ(positions.GetStringValue(0), "Seven");
}

// Plain int and the unsigned widths up to 64 bits are accepted. A negative int has its own
// message, while int64_t and strings are refused as a wrong type. The last accepted value, 5,
// survives every refusal.
TEST(KsEnumProperty, AnyValueTypes)
{
    KsEnumProperty property = MakeEnum(8, true);
    for (uint64_t v : {1, 2, 3, 4, 5}) {
        property.AddEnumPair(v, std::to_string(v));
    }
    const std::pair<boost::any, uint64_t> accepted[] = {{boost::any(1), 1},
                                                        {boost::any(uint8_t{2}), 2},
                                                        {boost::any(uint16_t{3}), 3},
                                                        {boost::any(uint32_t{4}), 4},
                                                        {boost::any(uint64_t{5}), 5}};
    for (const auto& [value, expected] : accepted) {
        property.SetAnyValue(0, value);
        EXPECT_EQ(property.ValueT<uint64_t>(0), expected);
    }
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(-1)); }), "No negative value for enum properties");
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(int64_t{1})); }), "Invalid value type");
    EXPECT_EQ(MessageOf([&] { property.SetAnyValue(0, boost::any(std::string("1"))); }), "Invalid value type");
    EXPECT_EQ(property.ValueT<uint64_t>(0), 5u);
}

// The edit flag is missing, so each Set variant, including the Locked one, is refused, and Count 0
// shows that no element was created. Force variants bypass the check: position 2 is "Auto" (9),
// and text "Off" gives 0.
TEST(KsEnumProperty, EditCheckAndForce)
{
    KsEnumProperty property = MakeEnum(1, false, 0);
    AddModes(property);
    EXPECT_EQ(MessageOf([&] { property.SetValue(0, 5); }), "Property is not editable. Id: 0xe0");
    EXPECT_EQ(MessageOf([&] { property.SetValueIndex(0, 1); }), "Property is not editable. Id: 0xe0");
    EXPECT_EQ(MessageOf([&] { property.SetStringValue(0, "On"); }), "Property is not editable. Id: 0xe0");
    EXPECT_EQ(property.Count(), 0u);

    property.ForceValue(0, 5);
    EXPECT_EQ(property.Value(0), 5u);
    property.ForceValueIndex(0, 2);
    EXPECT_EQ(property.Value(0), 9u);
    property.ForceStringValue(0, "Off");
    EXPECT_EQ(property.Value(0), 0u);
    property.ForceValueLocked(0, 9);
    EXPECT_EQ(property.Value(0), 9u);
    EXPECT_EQ(MessageOf([&] { property.SetValueIndexLocked(0, 0); }), "Property is not editable. Id: 0xe0");
}

// This enum stores positions, so the clean snapshot of "Auto" is position 2, which BackupValue
// returns. The clone copies the flag, the pairs and the current "Off". Restore brings back "Auto"
// with one signal, and the clone stays at "Off".
TEST(KsEnumProperty, ModifiedCleanRestoreBackupAndClone)
{
    KsEnumProperty property = MakeEnum(2, false);
    AddModes(property);
    property.SetValue(0, 9);
    property.SetClean();
    property.SetStringValue(0, "Off");
    EXPECT_TRUE(property.IsModified());
    EXPECT_EQ(property.BackupValue(0), 2u); // a position
    EXPECT_EQ(MessageOf([&] { (void)property.BackupValue(1); }),
              "Index not valid, verify property count. Property id: 0xe0");

    const std::unique_ptr<KsProperty> clone(property.CloneLocked());
    auto* copy = dynamic_cast<KsEnumProperty*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->GetStoreValueUnlocked());
    EXPECT_EQ(copy->GetEnumPairs(), property.GetEnumPairs());
    EXPECT_EQ(copy->GetStringValue(0), "Off");

    SignalCounter counter;
    property.ConnectSignal(&counter, KsObject::VALUE_CHANGED);
    property.Restore();
    EXPECT_EQ(property.GetStringValue(0), "Auto");
    EXPECT_FALSE(property.IsModified());
    EXPECT_EQ(counter.valueChanged, 1);
    EXPECT_EQ(copy->GetStringValue(0), "Off");
}
