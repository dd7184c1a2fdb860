/*
 * Exercises KsPropertiesContainer through its public calls: adding, replacing and moving
 * properties, look-ups by id, device id, category and features, typed getters, modified checks and
 * relaying of value changes, then loading property definitions from JSON files. The hand-built
 * tests use TrackedProperty, which counts destructions through a shared int so ownership can be
 * checked, and ContainerRecorder, which captures each signal the container emits. The JSON tests
 * write text to a temporary file through the fixture, load it, and compare the thrown message with
 * the expected one, where empty means success. Each test builds its own containers, so no state
 * passes between tests.
 */
#include "core/KsPropertiesContainer.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"

#include "ExceptionText.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroTest::MessageOf;

namespace {

// An integer property that counts its destructions.
class TrackedProperty : public KsIntegerProperty
{
public:
    // Forwards category, features, id and device id to KsIntegerProperty with the same fixed
    // arguments as Integer below; aDeaths may be null for properties that are not counted, such as
    // those living on the stack.
    TrackedProperty(uint32_t aId, uint16_t aDeviceId, int* aDeaths, uint32_t aCategory = CAT_CONFIGURATION,
                    uint32_t aFeatures = F_EDITABLE)
        : KsIntegerProperty(aCategory, aFeatures, aId, aDeviceId, 4, "Tracked", true)
        , mDeaths(aDeaths)
    {
    }

    // Adds one to the shared counter, so a test can tell whether and how often the container
    // deleted the property.
    ~TrackedProperty() override
    {
        // A null counter marks an untracked property, like the stack-held ones passed to
        // AddProperty in the replacement tests.
        if (mDeaths != nullptr) {
            ++*mDeaths;
        }
    }

private:
    // Counter owned by the test; it must outlive every property pointing at it.
    int* mDeaths;
};

// Allocates a plain integer property on the heap; the caller either hands it to a container, which
// then deletes it, or wraps it in unique_ptr when the container is expected to refuse it.
KsIntegerProperty* Integer(uint32_t aId, uint16_t aDeviceId, uint32_t aCategory = KsProperty::CAT_CONFIGURATION,
                           uint32_t aFeatures = KsProperty::F_EDITABLE)
{
    return new KsIntegerProperty(aCategory, aFeatures, aId, aDeviceId, 4, "Integer", true);
}

// KsObject that stores every Callback it receives, in arrival order, in three parallel vectors
// that share one index.
class ContainerRecorder : public KsObject
{
public:
    // Reached through ConnectSignal; tests read senders, signals and extras at the same index to
    // learn who sent which signal with which payload.
    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override
    {
        senders.push_back(aSender);
        signals.push_back(aSignal);
        extras.push_back(aExtraData);
    }

    std::vector<KsObject*> senders;
    std::vector<SIGNALS> signals;
    std::vector<void*> extras;
};

// Null is refused with invalid_argument, and so is a second property whose id is already held; the
// container keeps the first and its size stays 1. The refused one stays with its unique_ptr
// because the container did not take it.
TEST(KsPropertiesContainerTest, AddPropertyRefusesNullAndDuplicateIdsAndKeepsTheHeldOne)
{
    KsPropertiesContainer container;
    EXPECT_THROW(container.AddProperty(nullptr), std::invalid_argument);
    // MessageOf repeats the call to compare the exact text; the refusal leaves the container
    // unchanged, so repeating it is harmless.
    EXPECT_EQ(MessageOf([&] { container.AddProperty(nullptr); }), "Property pointer not valid.");

    KsIntegerProperty* first = Integer(0x1a01, 0);
    container.AddProperty(first);
    std::unique_ptr<KsIntegerProperty> second(Integer(0x1a01, 0));
    EXPECT_THROW(container.AddProperty(second.get()), std::invalid_argument);
    // The id in the message is printed in lower-case hexadecimal with a 0x prefix.
    EXPECT_EQ(MessageOf([&] { container.AddProperty(second.get()); }), "Property id already exist, id: 0x1a01");
    EXPECT_EQ(container.FindProperty(0x1a01), first);
    EXPECT_EQ(container.Size(), 1u);
}

// With the replace flag, a property whose id is already held takes the old one's place, and the
// container deletes the old one, so deaths goes from 0 to 1; the device-id look-up then finds the
// replacement as well.
TEST(KsPropertiesContainerTest, ReplaceDeletesTheOldPropertyAndHoldsTheNewOne)
{
    int deaths = 0;
    KsPropertiesContainer container;
    container.AddProperty(new TrackedProperty(0x10, 0x5, &deaths));
    auto* replacement = new TrackedProperty(0x10, 0x5, &deaths);
    // The second argument true asks for replacement instead of the duplicate-id refusal seen in
    // the first test.
    container.AddProperty(replacement, true);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(container.FindProperty(0x10), replacement);
    EXPECT_EQ(container.FindPropertyByDeviceId(0x5), replacement);

    // Replacing a property by itself keeps it.
    container.AddProperty(replacement, true);
    // Deaths stay at 1, so passing the held pointer again deleted nothing.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(container.FindProperty(0x10), replacement);

    // The new property is relayed, the old one is gone from the relay.
    ContainerRecorder recorder;
    // Connecting after the replacements shows the container relays changes from the replacement:
    // one change yields exactly one callback.
    container.ConnectSignal(&recorder, KsObject::VALUE_CHANGED);
    // The test expects this to count as a change, so VALUE_CHANGED is emitted once.
    replacement->SetValueLocked(0, 3);
    ASSERT_EQ(recorder.extras.size(), 1u);
    // Extras are stored as void pointers, so replacement is first converted to KsProperty*, the
    // type the container passes as extra data.
    EXPECT_EQ(recorder.extras[0], static_cast<KsProperty*>(replacement));
}

// Device id 0 may repeat, as two properties hold it here, while any other device id must be
// unique: a second 0x12 is refused with its id in the message and the size stays 3.
TEST(KsPropertiesContainerTest, DeviceIdsMustBeUniqueExceptZero)
{
    KsPropertiesContainer container;
    container.AddProperty(Integer(0x1, 0));
    container.AddProperty(Integer(0x2, 0));
    container.AddProperty(Integer(0x3, 0x12));
    std::unique_ptr<KsIntegerProperty> clash(Integer(0x4, 0x12));
    EXPECT_EQ(MessageOf([&] { container.AddProperty(clash.get()); }), "Property device id already exist, id: 0x12");
    EXPECT_EQ(container.Size(), 3u);
}

// A replacement that would clash on device id with a different property is refused before anything
// is removed: the held property is not deleted and is still found under 0x10.
TEST(KsPropertiesContainerTest, RefusedReplacementKeepsThePropertyItWouldHaveReplaced)
{
    int deaths = 0;
    KsPropertiesContainer container;
    auto* held = new TrackedProperty(0x10, 0x5, &deaths);
    container.AddProperty(held);
    container.AddProperty(Integer(0x20, 0x6));

    // Same id as the held one, but the device id of another property.
    TrackedProperty clash(0x10, 0x6, nullptr);
    // The replace flag is set, yet the clash with device id 0x6 of property 0x20 still throws
    // invalid_argument.
    EXPECT_THROW(container.AddProperty(&clash, true), std::invalid_argument);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(container.FindProperty(0x10), held);
}

// Covers single look-ups, which return null or throw on a miss, and multi-property queries by
// category and feature masks, along with iteration order.
TEST(KsPropertiesContainerTest, LookUpsByIdDeviceIdCategoryAndFeatures)
{
    KsPropertiesContainer container;
    // Added in the order c, a, b with ids 0x30, 0x10, 0x20, so the expected vectors and the
    // iteration below show results come back in ascending id order, not insertion order.
    auto* c = Integer(0x30, 0x7, KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE);
    auto* a = Integer(0x10, 0x9, KsProperty::CAT_INFO, KsProperty::F_DEVICE);
    // Device id 0x107 differs from c's 0x7, so the device-id look-up of 0x7 can only find c.
    auto* b = Integer(0x20, 0x7 + 0x100, KsProperty::CAT_CONFIGURATION, KsProperty::F_DEVICE | KsProperty::F_EDITABLE);
    container.AddProperty(c);
    container.AddProperty(a);
    container.AddProperty(b);

    EXPECT_EQ(container.FindProperty(0x20), b);
    EXPECT_EQ(container.FindProperty(0x40), nullptr);
    EXPECT_EQ(container.GetProperty(0x10), a);
    // Unlike FindProperty, which gives null, GetProperty throws runtime_error naming the missing
    // id in hex and pointing at AddProperty.
    EXPECT_EQ(MessageOf([&] { container.GetProperty(0x1a2b); }),
              "Property id not found, id: 0x1a2b. You must call AddProperty for this property first.");
    EXPECT_THROW(container.GetProperty(0x40), std::runtime_error);

    EXPECT_EQ(container.FindPropertyByDeviceId(0x7), c);
    EXPECT_EQ(container.FindPropertyByDeviceId(0x8), nullptr);

    // A combined mask of CAT_INFO and CAT_CONFIGURATION returns the properties of either category,
    // while a category that no property has yields an empty vector.
    EXPECT_EQ(container.FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION), (std::vector<KsProperty*>{b, c}));
    EXPECT_EQ(container.FindPropertiesByCategories(KsProperty::CAT_INFO | KsProperty::CAT_CONFIGURATION),
              (std::vector<KsProperty*>{a, b, c}));
    EXPECT_TRUE(container.FindPropertiesByCategories(KsProperty::CAT_CONSTANT).empty());
    // A property matches a feature when it carries that flag among others: b, with F_DEVICE |
    // F_EDITABLE, is returned for F_DEVICE and also for F_EDITABLE.
    EXPECT_EQ(container.FindPropertiesByFeatures(KsProperty::F_DEVICE), (std::vector<KsProperty*>{a, b}));
    // Through a const reference the const overload is used, which returns const pointers, hence
    // the vector of const KsProperty*.
    const KsPropertiesContainer& constContainer = container;
    EXPECT_EQ(constContainer.FindPropertiesByFeatures(KsProperty::F_EDITABLE),
              (std::vector<const KsProperty*>{b, c}));

    std::vector<uint32_t> order;
    // Iterating the container yields (id, property) pairs in ascending id order.
    for (const auto& [id, property] : container) {
        order.push_back(id);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0x10, 0x20, 0x30}));
}

// Typed getters first look the id up, giving the same not-found text as GetProperty, and only then
// check the kind, so 0x9 reports absence while 0x2, a float, reports the wrong kind.
TEST(KsPropertiesContainerTest, TypedGettersCheckPresenceThenKind)
{
    KsPropertiesContainer container;
    auto* integer = Integer(0x1, 0);
    auto* real = new KsFloatProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x2, 0, 4, 0, 3, "Float");
    container.AddProperty(integer);
    container.AddProperty(real);

    EXPECT_EQ(container.GetIntegerProperty(0x1), integer);
    EXPECT_EQ(container.GetFloatProperty(0x2), real);
    const KsPropertiesContainer& constContainer = container;
    EXPECT_EQ(constContainer.GetIntegerProperty(0x1), integer);

    EXPECT_EQ(MessageOf([&] { container.GetIntegerProperty(0x9); }),
              "Property id not found, id: 0x9. You must call AddProperty for this property first.");
    EXPECT_EQ(MessageOf([&] { container.GetIntegerProperty(0x2); }), "Property is not an Integer, id: 0x2");
    // Message wording is compared exactly, article included, and the const overload throws the
    // same text.
    EXPECT_EQ(MessageOf([&] { constContainer.GetFloatProperty(0x1); }), "Property is not an Float, id: 0x1");
}

// IsModified reports whether any property in the requested categories has changed since its last
// clean mark, skipping properties flagged F_IGNORE_MODIFIED.
TEST(KsPropertiesContainerTest, IsModifiedByCategoryIgnoresFlaggedProperties)
{
    KsPropertiesContainer container;
    auto* config = Integer(0x1, 0, KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE);
    auto* ignored = Integer(0x2, 0, KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE | KsProperty::F_IGNORE_MODIFIED);
    auto* info = Integer(0x3, 0, KsProperty::CAT_INFO, KsProperty::F_EDITABLE);
    // Each property gets value 1 and is marked clean before being added, so the container starts
    // with nothing modified.
    for (KsIntegerProperty* p : {config, ignored, info}) {
        // The guard holds the property's lock until the end of the loop body, around the unlocked
        // SetValue and SetClean calls.
        auto lock = p->Lock();
        p->SetValue(0, 1);
        p->SetClean();
        container.AddProperty(p);
    }
    // An all-ones mask takes in every category.
    EXPECT_FALSE(container.IsModified(0xFFFFFFFF));

    // Changes to the flagged property never count, not even within its own category.
    ignored->SetValueLocked(0, 2);
    EXPECT_FALSE(container.IsModified(KsProperty::CAT_CONFIGURATION));

    info->SetValueLocked(0, 2);
    // The change in CAT_INFO does not show when only CAT_CONFIGURATION is asked for.
    EXPECT_FALSE(container.IsModified(KsProperty::CAT_CONFIGURATION));
    EXPECT_TRUE(container.IsModified(KsProperty::CAT_INFO));

    config->SetValueLocked(0, 2);
    // The extra CAT_CONSTANT bit in the mask does not prevent config from matching.
    EXPECT_TRUE(container.IsModified(KsProperty::CAT_CONFIGURATION | KsProperty::CAT_CONSTANT));
    // SetCleanLocked makes config's current value the reference again, so the category reads as
    // unmodified.
    config->SetCleanLocked();
    EXPECT_FALSE(container.IsModified(KsProperty::CAT_CONFIGURATION));
}

// The container forwards only VALUE_CHANGED from its properties, as itself, with the changed
// property as the extra data.
TEST(KsPropertiesContainerTest, RelaysValueChangesWithThePropertyAndNothingElse)
{
    KsPropertiesContainer container;
    auto* first = Integer(0x1, 0);
    auto* second = Integer(0x2, 0);
    container.AddProperty(first);
    container.AddProperty(second);
    ContainerRecorder recorder;
    container.ConnectSignal(&recorder, KsObject::VALUE_CHANGED);
    // The recorder listens for both signals so the test can show that LIMITS_CHANGED is not
    // forwarded.
    container.ConnectSignal(&recorder, KsObject::LIMITS_CHANGED);

    // second changes before first, and the recorded extras follow that order.
    second->SetValueLocked(0, 7);
    first->SetValueLocked(0, 8);
    first->SetValueLocked(0, 8); // unchanged: no signal
    first->SetLimitsLocked(0, 100); // LIMITS_CHANGED is not relayed

    // Only two callbacks: the repeated value and the limit change add none.
    ASSERT_EQ(recorder.signals.size(), 2u);
    // The sender is the container itself, not the property; the property arrives only as extra
    // data.
    EXPECT_EQ(recorder.senders[0], &container);
    EXPECT_EQ(recorder.signals[0], KsObject::VALUE_CHANGED);
    EXPECT_EQ(recorder.extras[0], static_cast<KsProperty*>(second));
    EXPECT_EQ(recorder.extras[1], static_cast<KsProperty*>(first));
}

// AddProperties moves properties and their ownership into the target: the source keeps its
// pointers but stops owning them, and a refusal moves nothing at all.
TEST(KsPropertiesContainerTest, AddPropertiesMovesOwnershipAllOrNothing)
{
    int deaths = 0;
    {
        KsPropertiesContainer target;
        target.AddProperty(new TrackedProperty(0x1, 0x11, &deaths));
        {
            KsPropertiesContainer source;
            source.AddProperty(new TrackedProperty(0x2, 0x12, &deaths));
            source.AddProperty(new TrackedProperty(0x3, 0, &deaths));
            // Device ids 0x12 and 0 do not clash with the target's 0x11, so both move.
            target.AddProperties(source);
            EXPECT_FALSE(source.OwnsProperties());
            // The source still lists both properties; only ownership moved.
            EXPECT_EQ(source.Size(), 2u);
        }
        // No deaths after the source is destroyed, because the target now owns the moved
        // properties.
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(target.Size(), 3u);

        ContainerRecorder recorder;
        target.ConnectSignal(&recorder, KsObject::VALUE_CHANGED);
        // Moved properties are relayed by the target as well: one change, one callback.
        target.GetIntegerProperty(0x3)->SetValueLocked(0, 1);
        EXPECT_EQ(recorder.extras.size(), 1u);

        // A device id clash in the middle: nothing moves, the source keeps
        // ownership of everything.
        KsPropertiesContainer refused;
        refused.AddProperty(new TrackedProperty(0x4, 0x14, &deaths));
        // Device id 0x11 is already held by the target's property 0x1, so this second element
        // causes the refusal even though 0x4 alone would have fit.
        refused.AddProperty(new TrackedProperty(0x5, 0x11, &deaths));
        EXPECT_THROW(target.AddProperties(refused), std::invalid_argument);
        // The refused source still owns both properties, and the target did not take 0x4.
        EXPECT_TRUE(refused.OwnsProperties());
        EXPECT_EQ(target.Size(), 3u);
        EXPECT_EQ(target.FindProperty(0x4), nullptr);
    }
    // Five deaths: three from the target's properties and two from the refused container's, each
    // deleted once by its owner.
    EXPECT_EQ(deaths, 5);
}

// Once a container has given its properties away it stops owning them: replacing in it drops the
// pointer without deleting, and destroying it leaves the property alive in the owner.
TEST(KsPropertiesContainerTest, NonOwningContainerNeverDeletes)
{
    int deaths = 0;
    KsPropertiesContainer owner;
    {
        KsPropertiesContainer viewer;
        viewer.AddProperty(new TrackedProperty(0x1, 0, &deaths));
        // owner takes ownership, while viewer keeps the pointer.
        owner.AddProperties(viewer);
        // Replacing in the container that gave its properties away removes
        // the pointer but leaves the object to its owner.
        TrackedProperty stranger(0x1, 0, nullptr);
        viewer.AddProperty(&stranger, true);
        // Neither the replaced property nor anything else was deleted by the non-owning viewer.
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(viewer.FindProperty(0x1), &stranger);
    }
    EXPECT_EQ(deaths, 0);
    // The property outlives the viewer and is still held by owner.
    EXPECT_NE(owner.FindProperty(0x1), nullptr);
}

} // namespace

// ---- JSON property definitions -----------------------------------------------

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsTextProperty.h"

#include "TempDir.h"

#include <fstream>

namespace {

using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsBufferProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsTextProperty;

// Fixture that gives each test a temporary directory and a fresh container; Load writes JSON text
// to a file and loads it into mContainer.
class KsPropertiesContainerJsonTest : public ::testing::Test
{
protected:
    // Loads aJson from a file; returns the error text, empty on success.
    std::string Load(const std::string& aJson, bool aUseIdKey = false)
    {
        // The same file name is used on each call, so every Load overwrites the previous file.
        const std::string path = mDir.File("properties.json").string();
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // loader reads the file.
        std::ofstream(path, std::ios::trunc) << aJson;
        // aUseIdKey selects whether the "id" key or the device id becomes the property id, as
        // IdsFeaturesAndOrder shows.
        return MessageOf([&] { mContainer.LoadPropertiesFromJson(path, aUseIdKey); });
    }

    // One element in a "properties" array.
    std::string LoadElement(const std::string& aElement, bool aUseIdKey = false)
    {
        // Wraps one element into the smallest document the loader accepts.
        return Load(R"({"properties": [)" + aElement + "]}", aUseIdKey);
    }

    KestroTest::TempDir mDir;
    KsPropertiesContainer mContainer;
};

// Each type name yields its property kind with size, count, category and value taken from the
// element, and any type-specific keys honoured.
TEST_F(KsPropertiesContainerJsonTest, CreatesEveryKind)
{
    // Every element uses the same value for id and device id, so the loop below can check
    // GetDeviceId against the iteration key.
    const std::string json = R"({"properties": [
        {"id": "0x10", "deviceid": "0x10", "size": 1, "count": 1, "type": "bit", "category": "CAT_CONFIGURATION", "value": "101"},
        {"id": "0x11", "deviceid": "0x11", "size": 99, "count": 2, "type": "bool", "category": "CAT_INFO", "value": "TRUE"},
        {"id": "0x12", "deviceid": "0x12", "size": 2, "count": 1, "type": "buffer", "category": "CAT_CALIBRATION", "value": "0AFF"},
        {"id": "0x13", "deviceid": "0x13", "size": 1, "count": 1, "type": "enum", "category": "CAT_CONSTANT",
         "values": {"Off": 0, "On": 5}, "value": "On"},
        {"id": "0x14", "deviceid": "0x14", "size": 2, "count": 1, "type": "float", "category": "CAT_OTHER",
         "scale": 10, "decimals": 2, "value": "1.5"},
        {"id": "0x15", "deviceid": "0x15", "size": 4, "count": 1, "type": "float", "category": "CAT_OTHER", "scale": 0, "value": ""},
        {"id": "0x16", "deviceid": "0x16", "size": 2, "count": 3, "type": "int", "category": "CAT_CONFIGURATION",
         "signed": true, "limits": [-5, 10], "value": ["-5", "2", "10"]},
        {"id": "0x17", "deviceid": "0x17", "size": 4, "count": 2, "type": "int", "category": "CAT_CONFIGURATION", "value": ""},
        {"id": "0x18", "deviceid": "0x18", "size": 8, "count": 1, "type": "text", "category": "CAT_INFO", "value": "abc"},
        {"id": "0x19", "deviceid": "0x19", "size": 4, "count": 0, "type": "int", "category": "CAT_INFO"}
    ]})";
    ASSERT_EQ(Load(json), "");
    ASSERT_EQ(mContainer.Size(), 10u);

    // The bit value "101" is read as binary, giving 5.
    EXPECT_EQ(mContainer.GetBitFieldProperty(0x10)->ValueTLocked<uint8_t>(0), 5u);
    // Element 1 of the two reads "true" although only one value string was given, and the size of
    // 99 given for bool is accepted.
    EXPECT_EQ(mContainer.GetBoolProperty(0x11)->GetStringValueLocked(1), "true");
    EXPECT_EQ(mContainer.GetBufferProperty(0x12)->GetStringValueLocked(0), "0AFF");
    KsEnumProperty* enumeration = mContainer.GetEnumProperty(0x13);
    EXPECT_EQ(enumeration->EnumSize(), 2u);
    // The enum value is given by name, "On", and stored as its number 5 from the values map.
    EXPECT_EQ(enumeration->ValueLocked(0), 5u);
    EXPECT_TRUE(enumeration->GetStoreValue());
    KsFloatProperty* scaled = mContainer.GetFloatProperty(0x14);
    EXPECT_EQ(scaled->GetScale(), 10u);
    // With scale 10 and 2 decimals, 1.5 prints as "1.50".
    EXPECT_EQ(scaled->GetStringValueLocked(0), "1.50");
    EXPECT_EQ(mContainer.GetFloatProperty(0x15)->GetStringValueLocked(0), "0.000"); // 3 decimals by default
    KsIntegerProperty* limited = mContainer.GetIntegerProperty(0x16);
    EXPECT_TRUE(limited->SignedLocked());
    EXPECT_EQ(limited->MinValueLocked(), -5);
    EXPECT_EQ(limited->MaxValueLocked(), 10);
    EXPECT_EQ(limited->ValueLocked(0), -5);
    // limits set the minimum and maximum, and the value array fills the three elements in order.
    EXPECT_EQ(limited->ValueLocked(2), 10);
    EXPECT_EQ(mContainer.GetIntegerProperty(0x17)->ValueLocked(1), 0); // "" reads as 0
    EXPECT_FALSE(mContainer.GetIntegerProperty(0x17)->SignedLocked());
    KsTextProperty* text = mContainer.GetTextProperty(0x18);
    EXPECT_EQ(text->GetStringValueLocked(0), "abc");
    EXPECT_EQ(text->GetEncoding(), static_cast<uint32_t>(KsTextProperty::ENCODING_ASCII));
    // A count of 0 with no value key is accepted.
    EXPECT_EQ(mContainer.GetProperty(0x19)->Count(), 0u);

    // Loaded properties get an empty description, and only F_EDITABLE when "editable" is absent.
    for (const auto& [id, property] : mContainer) {
        EXPECT_EQ(property->GetDescription(), "");
        EXPECT_EQ(property->GetFeatures(), static_cast<uint32_t>(KsProperty::F_EDITABLE));
        EXPECT_EQ(property->GetDeviceId(), id);
    }
    // The loaded values are the reference.
    EXPECT_FALSE(mContainer.IsModified(0xFFFFFFFF));
    EXPECT_EQ(mContainer.GetProperty(0x11)->GetCategory(), static_cast<uint32_t>(KsProperty::CAT_INFO));
    EXPECT_EQ(mContainer.GetProperty(0x12)->GetCategory(), static_cast<uint32_t>(KsProperty::CAT_CALIBRATION));
}

// With the id key, ids are read as hexadecimal with or without 0x and in either letter case;
// "editable": false clears the features, while the string "no" leaves F_EDITABLE.
TEST_F(KsPropertiesContainerJsonTest, IdsFeaturesAndOrder)
{
    const std::string json = R"({"properties": [
        {"id": "1a02", "deviceid": "0x22", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER", "editable": false},
        {"id": "0x1A01", "deviceid": "21", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER", "editable": "no"}
    ]})";
    ASSERT_EQ(Load(json, true), "");
    std::vector<uint32_t> ids;
    for (const auto& [id, property] : mContainer) {
        ids.push_back(id);
    }
    // Ascending id order, even though the file lists 0x1a02 first.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x1a01, 0x1a02}));
    EXPECT_EQ(mContainer.GetProperty(0x1a02)->GetDeviceId(), 0x22u);
    EXPECT_EQ(mContainer.GetProperty(0x1a02)->GetFeatures(), 0u);
    EXPECT_EQ(mContainer.GetProperty(0x1a01)->GetFeatures(), static_cast<uint32_t>(KsProperty::F_EDITABLE));

    // Without the id key the device id is the property id.
    KsPropertiesContainer byDeviceId;
    // Reuses the file written by Load above.
    const std::string path = mDir.File("properties.json").string();
    // Without the id key, the device ids 0x22 and 0x21 become the property ids.
    byDeviceId.LoadPropertiesFromJson(path, false);
    EXPECT_NE(byDeviceId.FindProperty(0x22), nullptr);
    EXPECT_NE(byDeviceId.FindProperty(0x21), nullptr);
}

// Elements that are not objects, or that lack id, size, count, type or category or hold one of
// them with the wrong JSON type, are skipped without error and add nothing. A missing device id is
// different: it throws, as the next test shows.
TEST_F(KsPropertiesContainerJsonTest, IncompleteElementsAreSkippedSilently)
{
    const char* const elements[] = {
        R"(5)",
        R"("text")",
        R"([1, 2])",
        R"({"deviceid": "0x1", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
        R"({"id": 1, "deviceid": "0x1", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
        R"({"id": "0x1", "deviceid": "0x1", "size": 1.5, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
        R"({"id": "0x1", "deviceid": "0x1", "size": "1", "count": 1, "type": "bool", "category": "CAT_OTHER"})",
        R"({"id": "0x1", "deviceid": "0x1", "size": 1, "type": "bool", "category": "CAT_OTHER"})",
        R"({"id": "0x1", "deviceid": "0x1", "size": 1, "count": true, "type": "bool", "category": "CAT_OTHER"})",
        R"({"id": "0x1", "deviceid": "0x1", "size": 1, "count": 1, "type": 1, "category": "CAT_OTHER"})",
        R"({"id": "0x1", "deviceid": "0x1", "size": 1, "count": 1, "type": "bool"})",
        R"({"id": "0x1", "deviceid": "0x1", "size": 1, "count": 1, "type": "bool", "category": 8})",
    };
    // Each Load rewrites the same file into the same fixture container, so a size of 0 after each
    // shows that no element was added.
    for (const char* element : elements) {
        SCOPED_TRACE(element);
        EXPECT_EQ(LoadElement(element), "");
        EXPECT_EQ(mContainer.Size(), 0u);
    }
}

// Each refused element gives an exact message and leaves the container it was loaded into empty.
TEST_F(KsPropertiesContainerJsonTest, RefusalsNameTheProblem)
{
    struct Case
    {
        const char* element;
        const char* error;
        // Most cases load with the device id as property id; true selects the id key.
        bool useIdKey = false;
    };
    // Ids or device ids that read as zero, or device ids that do not parse, throw unwrapped
    // messages; the id 0x100000000, past 32 bits, is also reported as 0x0. Later refusals are
    // prefixed with "Error on property id:" and the device id, as the category case with device id
    // 0x1f shows. A count too large for a signed 64-bit value is reported as the largest one, and
    // a value array longer than count fails on the index.
    const Case cases[] = {
        // Ids (not wrapped).
        {R"({"id": "0", "deviceid": "0x5", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
         "Error, the property id is 0x0.", true},
        {R"({"id": "0x100000000", "deviceid": "0x5", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
         "Error, the property id is 0x0.", true},
        {R"({"id": "0x5", "deviceid": "0", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
         "Error, the device id is 0x0.", true},
        {R"({"id": "0x5", "deviceid": "0x0", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
         "Error, the device id is 0x0."},
        {R"({"id": "0x5", "deviceid": "zz", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
         "Invalid input string, no conversion could be performed."},
        // A device id that is absent or not a string.
        {R"({"id": "0x5", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid property device id"},
        {R"({"id": "0x5", "deviceid": 5, "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid property device id"},
        // Wrapped refusals.
        {R"({"id": "0x5", "deviceid": "0x1f", "size": 1, "count": 1, "type": "bool", "category": "cat_other"})",
         "Error on property id: 0x1f: Invalid category: cat_other"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 1, "count": 1, "type": "word", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid property type: word"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": 1, "type": "float", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid property scale: float"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": 1, "type": "float", "category": "CAT_OTHER", "scale": -1})",
         "Error on property id: 0x5: Invalid property scale: float"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": 1, "type": "float", "category": "CAT_OTHER", "scale": 1, "decimals": 4000000000})",
         "Error on property id: 0x5: Invalid property decimals: 4000000000"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 1, "count": 1, "type": "enum", "category": "CAT_OTHER", "values": [0, 1]})",
         "Error on property id: 0x5: Invalid enum property values"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 1, "count": 1, "type": "enum", "category": "CAT_OTHER", "values": {"A": "1"}})",
         "Error on property id: 0x5: Invalid enum property values"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": 1, "type": "int", "category": "CAT_OTHER", "signed": true, "limits": [1]})",
         "Error on property id: 0x5: Invalid property limits"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": 1, "type": "int", "category": "CAT_OTHER", "signed": true, "limits": ["1", 2]})",
         "Error on property id: 0x5: Invalid property limits"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": 1, "type": "int", "category": "CAT_OTHER", "value": 3})",
         "Error on property id: 0x5: Invalid property value"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": 2, "type": "int", "category": "CAT_OTHER", "value": ["1", 2]})",
         "Error on property id: 0x5: Invalid property value"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": 1, "type": "int", "category": "CAT_OTHER", "value": ["1", "2"]})",
         "Error on property id: 0x5: Index not valid, verify property count. Property id: 0x5"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 3, "count": 1, "type": "int", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid unit size."},
        // Sizes and counts that no device property has.
        {R"({"id": "0x5", "deviceid": "0x5", "size": 100000000, "count": 1, "type": "text", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid property size: 100000000"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": -1, "count": 1, "type": "buffer", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid property size: -1"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": -1, "type": "int", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid property count: -1"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 8, "count": 1000000, "type": "int", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid property count: 1000000"},
        {R"({"id": "0x5", "deviceid": "0x5", "size": 4, "count": 18446744073709551615, "type": "int", "category": "CAT_OTHER"})",
         "Error on property id: 0x5: Invalid property count: 9223372036854775807"},
    };
    // Each case loads into its own fresh container from case.json, so an empty container after the
    // refusal is checked without touching the fixture's mContainer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        KsPropertiesContainer fresh;
        const std::string path = mDir.File("case.json").string();
        std::ofstream(path, std::ios::trunc) << R"({"properties": [)" << c.element << "]}";
        EXPECT_EQ(MessageOf([&] { fresh.LoadPropertiesFromJson(path, c.useIdKey); }), c.error);
        EXPECT_EQ(fresh.Size(), 0u);
    }
}

TEST_F(KsPropertiesContainerJsonTest, DocumentLevelRefusals)
{
    struct Case
    {
        const char* json;
        const char* error;
    };
    // Parse errors carry the parser's message after "Error parsing:"; a document that parses but
    // is not an object with a "properties" key, or whose "properties" value is not an array, gets
    // its own text.
    const Case cases[] = {
        {"", "Error parsing: The document is empty."},
        {R"({"properties": [1 2]})", "Error parsing: Missing a comma or ']' after an array element."},
        {R"({"other": []})", "JSON format error, no element properties."},
        {R"([{"properties": []}])", "JSON format error, no element properties."},
        {R"("properties")", "JSON format error, no element properties."},
        {R"({"properties": {"id": "0x5"}})", "JSON format error, element properties is not an array."},
        {R"({"properties": null})", "JSON format error, element properties is not an array."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Load(c.json), c.error);
    }
    // A missing file is read as an empty document.
    EXPECT_EQ(MessageOf([&] { mContainer.LoadPropertiesFromJson(mDir.File("missing.json").string(), false); }),
              "Error parsing: The document is empty.");
    // Deep nesting is refused by the grammar, not by the stack.
    EXPECT_EQ(Load(std::string(100000, '[') + std::string(100000, ']')), "JSON format error, no element properties.");
    const size_t million = 1000000;
    // A million unclosed brackets are refused as an invalid value.
    EXPECT_EQ(Load(std::string(million, '[')), "Error parsing: Invalid value.");
    // A million nested empty arrays inside "properties" load without error, like the non-object
    // elements skipped earlier.
    EXPECT_EQ(Load(R"({"properties": )" + std::string(million, '[') + std::string(million, ']') + "}"), "");
    std::string objects;
    for (size_t i = 0; i < million; ++i) {
        objects += R"({"a":)";
    }
    // A million unclosed object openings are refused in the same way.
    EXPECT_EQ(Load(objects), "Error parsing: Invalid value.");
}

// Loading stops at the first refused element: 0x7 and 0x8 stay, the duplicate 0x7 throws the
// wrapped duplicate message, and 0x9 after it is never added.
TEST_F(KsPropertiesContainerJsonTest, EarlierPropertiesStayWhenALaterOneFails)
{
    const std::string json = R"({"properties": [
        {"id": "0x7", "deviceid": "0x7", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"},
        {"id": "0x8", "deviceid": "0x8", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"},
        {"id": "0x7", "deviceid": "0x7", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"},
        {"id": "0x9", "deviceid": "0x9", "size": 1, "count": 1, "type": "bool", "category": "CAT_OTHER"}
    ]})";
    EXPECT_EQ(Load(json), "Error on property id: 0x7: Property id already exist, id: 0x7");
    EXPECT_EQ(mContainer.Size(), 2u);
    EXPECT_EQ(mContainer.FindProperty(0x9), nullptr);
}

} // namespace
