/*
 * Keeps properties by id, optionally owning them, and republishes each held property's
 * VALUE_CHANGED as its own VALUE_CHANGED, with the property as extra data. AddProperty and
 * AddProperties check ids and non-zero device ids before changing anything, then connect the
 * container to each property. A replaced property is deleted only while the container owns its
 * properties. LoadPropertiesFromJson parses a definition file, builds each property through
 * CreateProperty with bounded sizes and type-checked members, and adds it. The typed getters wrap
 * GetProperty in a dynamic_cast to the requested kind.
 */
#include "core/KsPropertiesContainer.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsJsonParseFlags.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/istreamwrapper.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

namespace KestroCore {

namespace {

// Gives the hexadecimal text of an id or device id for error messages.
std::string Hex(uint32_t aValue)
{
    return IntToString(aValue, 16, false);
}

// GetProperty, then the down-cast to the kind.
template <typename Kind>
Kind* CastProperty(KsProperty* aProperty, const char* aKindText, uint32_t aId)
{
    // A property of another kind yields a runtime_error made of the kind text and the id in hex,
    // never a null pointer.
    auto* kind = dynamic_cast<Kind*>(aProperty);
    if (kind == nullptr) {
        throw std::runtime_error(aKindText + Hex(aId));
    }
    return kind;
}

// ---- JSON property definitions ---------------------------------------------

using JsonValue = rapidjson::Value;

// Bounds that keep a damaged or hostile definition file from making the
// program allocate (and zero) gigabytes: bytes of one property's values,
// and digits after the point of a float's text form.
constexpr int64_t sMaxJsonPropertyBytes = 4 * 1024 * 1024;
// A float definition asking for 33 decimals is refused; 32 is the largest accepted.
constexpr int64_t sMaxJsonDecimals = 32;

// Every access below checks the JSON type first: RapidJSON's own accessors
// only assert, so a wrong type must never reach them.
const JsonValue* Member(const JsonValue& aObject, const char* aName)
{
    // A non-object yields null just like a missing member, so callers only test for null.
    if (!aObject.IsObject()) {
        return nullptr;
    }
    const auto it = aObject.FindMember(aName);
    return it == aObject.MemberEnd() ? nullptr : &it->value;
}

bool IsString(const JsonValue* aValue)
{
    return aValue != nullptr && aValue->IsString();
}

bool IsInteger(const JsonValue* aValue)
{
    // Accepts any JSON integer that fits int64 or uint64; numbers with a fraction do not count.
    return aValue != nullptr && (aValue->IsInt64() || aValue->IsUint64());
}

bool IsBool(const JsonValue* aValue)
{
    return aValue != nullptr && aValue->IsBool();
}

std::string Text(const JsonValue& aValue)
{
    return std::string(aValue.GetString(), aValue.GetStringLength());
}

// An integer value; unsigned values above the int64 range saturate.
int64_t Integer(const JsonValue& aValue)
{
    if (aValue.IsInt64()) {
        return aValue.GetInt64();
    }
    // This is reached only for uint64 values above the int64 range: 9223372036854775808 becomes
    // 9223372036854775807, which the size and count checks then refuse.
    return std::numeric_limits<int64_t>::max();
}

uint32_t Category(const std::string& aText)
{
    // The names must match exactly, including case; anything else throws.
    if (aText == "CAT_OTHER") {
        return KsProperty::CAT_OTHER;
    }
    if (aText == "CAT_INFO") {
        return KsProperty::CAT_INFO;
    }
    if (aText == "CAT_CALIBRATION") {
        return KsProperty::CAT_CALIBRATION;
    }
    if (aText == "CAT_CONFIGURATION") {
        return KsProperty::CAT_CONFIGURATION;
    }
    if (aText == "CAT_CONSTANT") {
        return KsProperty::CAT_CONSTANT;
    }
    throw std::runtime_error("Invalid category: " + aText);
}

// The property described by one element (steps after the ids), not yet
// added to a container.
std::unique_ptr<KsProperty> CreateProperty(const JsonValue& aElement, uint32_t aId, uint32_t aDeviceId)
{
    // Members are dereferenced without null checks because LoadPropertiesFromJson has already
    // skipped elements lacking a string category or type, or an integer size or count.
    const uint32_t category = Category(Text(*Member(aElement, "category")));

    // Properties are editable by default. "editable": false clears all features, and a non-boolean
    // value is ignored.
    uint32_t features = KsProperty::F_EDITABLE;
    const JsonValue* editable = Member(aElement, "editable");
    if (IsBool(editable)) {
        features = editable->GetBool() ? uint32_t{KsProperty::F_EDITABLE} : 0u;
    }

    const int64_t size = Integer(*Member(aElement, "size"));
    const int64_t count = Integer(*Member(aElement, "count"));
    if (size < 0 || size > sMaxJsonPropertyBytes) {
        throw std::runtime_error("Invalid property size: " + std::to_string(size));
    }
    // In the product, size 0 counts as 8 and count 0 as 1. For example, size 8 allows at most
    // 524288 elements (8 * 524288 = 4194304). Both factors are at most 4 MiB, so the product
    // cannot overflow int64_t.
    if (count < 0 || count > sMaxJsonPropertyBytes ||
        std::max<int64_t>(size, 8) * std::max<int64_t>(count, 1) > sMaxJsonPropertyBytes) {
        throw std::runtime_error("Invalid property count: " + std::to_string(count));
    }
    const auto unitSize = static_cast<uint32_t>(size);
    // Every kind except the bit field receives the device id narrowed to 16 bits, so 0x12345
    // becomes 0x2345.
    const auto deviceId16 = static_cast<uint16_t>(aDeviceId);
    const std::string type = Text(*Member(aElement, "type"));

    std::unique_ptr<KsProperty> property;
    if (type == "bit") {
        property = std::make_unique<KsBitFieldProperty>(category, features, aId, aDeviceId, unitSize, "");
    } else if (type == "bool") {
        property = std::make_unique<KsBoolProperty>(category, features, aId, deviceId16, "");
    } else if (type == "buffer") {
        property = std::make_unique<KsBufferProperty>(category, features, aId, deviceId16, unitSize, "");
    } else if (type == "enum") {
        const JsonValue* values = Member(aElement, "values");
        if (values == nullptr || !values->IsObject()) {
            throw std::runtime_error("Invalid enum property values");
        }
        auto enumeration = std::make_unique<KsEnumProperty>(category, features, aId, deviceId16, unitSize, true, "");
        for (const auto& pair : values->GetObject()) {
            if (!IsInteger(&pair.value)) {
                throw std::runtime_error("Invalid enum property values");
            }
            // Negative values keep their two's complement bits, so -1 is stored as
            // 18446744073709551615.
            const uint64_t value =
                pair.value.IsUint64() ? pair.value.GetUint64() : static_cast<uint64_t>(pair.value.GetInt64());
            enumeration->AddEnumPairLocked(value, Text(pair.name));
        }
        property = std::move(enumeration);
    } else if (type == "float") {
        const JsonValue* scale = Member(aElement, "scale");
        // The scale must be a non-negative integer that fits in 32 bits; a missing or fractional
        // scale throws.
        if (scale == nullptr || !scale->IsUint()) {
            throw std::runtime_error("Invalid property scale: " + type);
        }
        // The default is three decimals, replaced when "decimals" gives an integer from 0 to 32.
        uint32_t decimals = 3;
        const JsonValue* decimalsValue = Member(aElement, "decimals");
        if (IsInteger(decimalsValue)) {
            const int64_t wanted = Integer(*decimalsValue);
            if (wanted < 0 || wanted > sMaxJsonDecimals) {
                throw std::runtime_error("Invalid property decimals: " + std::to_string(wanted));
            }
            decimals = static_cast<uint32_t>(wanted);
        }
        property = std::make_unique<KsFloatProperty>(category, features, aId, deviceId16, unitSize, scale->GetUint(),
                                                     decimals, "");
    } else if (type == "int") {
        const JsonValue* signedValue = Member(aElement, "signed");
        // The property is unsigned unless "signed" is exactly true.
        const bool isSigned = IsBool(signedValue) && signedValue->GetBool();
        auto integer = std::make_unique<KsIntegerProperty>(category, features, aId, deviceId16, unitSize, "", isSigned);
        const JsonValue* limits = Member(aElement, "limits");
        if (limits != nullptr && limits->IsArray()) {
            // At least two int64 elements are needed, and further elements are ignored. On an
            // unsigned 8-byte property, SetLimits throws, since such limits must come through
            // SetLimitsUnsigned.
            if (limits->Size() < 2 || !(*limits)[0].IsInt64() || !(*limits)[1].IsInt64()) {
                throw std::runtime_error("Invalid property limits");
            }
            integer->SetLimitsLocked((*limits)[0].GetInt64(), (*limits)[1].GetInt64());
        }
        property = std::move(integer);
    } else if (type == "text") {
        property = std::make_unique<KsTextProperty>(category, features, aId, deviceId16, unitSize,
                                                    KsTextProperty::ENCODING_ASCII, "");
    } else {
        throw std::runtime_error("Invalid property type: " + type);
    }

    // A count of 0 keeps whatever count the constructor gave.
    if (count != 0) {
        property->SetCountLocked(static_cast<size_t>(count));
    }

    const JsonValue* value = Member(aElement, "value");
    if (value == nullptr) {
        // Nothing to write.
    } else if (value->IsString()) {
        std::string text = Text(*value);
        // A blank value for a number thus loads as 0.
        if (text.empty() && (type == "int" || type == "float")) {
            // Appended rather than assigned: GCC 12 sees a false overlap in
            // the inlined assignment of a literal (-Wrestrict).
            text.push_back('0');
        }
        // A single string is written to every element, while an array gives element i the i-th
        // text.
        const size_t elements = property->Count();
        for (size_t i = 0; i < elements; ++i) {
            property->ForceStringValueLocked(i, text);
        }
    } else if (value->IsArray()) {
        for (rapidjson::SizeType i = 0; i < value->Size(); ++i) {
            if (!(*value)[i].IsString()) {
                throw std::runtime_error("Invalid property value");
            }
            property->ForceStringValueLocked(i, Text((*value)[i]));
        }
    } else {
        throw std::runtime_error("Invalid property value");
    }

    // Called after the values are written, so the loaded values become the property's clean state.
    property->SetCleanLocked();
    return property;
}

} // namespace

KsPropertiesContainer::KsPropertiesContainer() = default;

KsPropertiesContainer::~KsPropertiesContainer()
{
    // Properties are deleted only while owned. After AddProperties has handed them to another
    // container, that container deletes them.
    if (mOwnsProperties) {
        for (auto& entry : mProperties) {
            delete entry.second;
        }
    }
    mProperties.clear();
}

void KsPropertiesContainer::Callback(KsObject* aSender, SIGNALS aSignal, void* /*aExtraData*/)
{
    if (aSignal == VALUE_CHANGED) {
        // AddProperty connects each held property to VALUE_CHANGED, so the sender is a KsProperty.
        // The forwarded emission runs in the property's emitting thread, while that property's
        // mutex is held.
        EmitSignal(VALUE_CHANGED, static_cast<KsProperty*>(aSender));
    }
}

void KsPropertiesContainer::CheckDeviceIdFree(uint32_t aDeviceId, const KsProperty* aIgnored) const
{
    // Device id 0 means none and never conflicts. aIgnored lets a replacement reuse the device id
    // of the property it replaces.
    if (aDeviceId == 0) {
        return;
    }
    for (const auto& [id, property] : mProperties) {
        if (property != aIgnored && property->GetDeviceId() == aDeviceId) {
            throw std::invalid_argument("Property device id already exist, id: " + Hex(aDeviceId));
        }
    }
}

void KsPropertiesContainer::AddProperty(KsProperty* aProperty, bool aReplace)
{
    if (aProperty == nullptr) {
        throw std::invalid_argument("Property pointer not valid.");
    }
    const uint32_t id = aProperty->GetId();
    const auto held = mProperties.find(id);
    KsProperty* previous = nullptr;
    if (held != mProperties.end()) {
        if (!aReplace) {
            throw std::invalid_argument("Property id already exist, id: " + Hex(id));
        }
        // The same pointer under its own id returns here, because deleting previous would destroy
        // the property being added.
        if (held->second == aProperty) {
            // Replacing a property by itself: it is already held and connected.
            return;
        }
        previous = held->second;
    }

    // Every check before any change: a refused property leaves the container
    // (and the property it would have replaced) as it was.
    CheckDeviceIdFree(aProperty->GetDeviceId(), previous);

    // The connection is made before the map changes, so if ConnectSignal throws (for example, for
    // a property already connected to this container) the container stays as it was.
    aProperty->ConnectSignal(this, VALUE_CHANGED);
    if (previous != nullptr) {
        // The old property is disconnected so that its later emissions no longer reach the
        // container; it is deleted only when owned.
        previous->DisconnectSignal(this, VALUE_CHANGED);
        held->second = aProperty;
        if (mOwnsProperties) {
            delete previous;
        }
    } else {
        try {
            mProperties.emplace(id, aProperty);
        } catch (...) {
            // Undoes the connection so that a property missing from the map sends nothing here.
            aProperty->DisconnectSignal(this, VALUE_CHANGED);
            throw;
        }
    }
}

void KsPropertiesContainer::AddProperties(KsPropertiesContainer& aOther)
{
    if (&aOther == this) {
        throw std::invalid_argument("A properties container cannot take its own properties.");
    }
    // Validate the whole set first, so that a refusal moves nothing and no
    // property ends up owned by both containers.
    std::set<uint32_t> deviceIds;
    // Each incoming id and device id is checked against this container and against the other
    // incoming properties. For example, two incoming properties with device id 0x10 are refused
    // even when this container holds neither.
    for (const auto& [id, property] : aOther.mProperties) {
        if (mProperties.contains(id)) {
            throw std::invalid_argument("Property id already exist, id: " + Hex(id));
        }
        const uint32_t deviceId = property->GetDeviceId();
        if (deviceId != 0) {
            CheckDeviceIdFree(deviceId, nullptr);
            if (!deviceIds.insert(deviceId).second) {
                throw std::invalid_argument("Property device id already exist, id: " + Hex(deviceId));
            }
        }
    }
    for (const auto& [id, property] : aOther.mProperties) {
        // The checks above already cover AddProperty's id and device id refusals.
        AddProperty(property, false);
    }
    // aOther keeps its pointers and connections but no longer deletes the properties, so each
    // property is deleted by one container only.
    aOther.mOwnsProperties = false;
}

KsProperty* KsPropertiesContainer::FindProperty(uint32_t aId) const
{
    const auto it = mProperties.find(aId);
    return it == mProperties.end() ? nullptr : it->second;
}

KsProperty* KsPropertiesContainer::GetProperty(uint32_t aId) const
{
    KsProperty* property = FindProperty(aId);
    if (property == nullptr) {
        throw std::runtime_error("Property id not found, id: " + Hex(aId) +
                                 ". You must call AddProperty for this property first.");
    }
    return property;
}

KsProperty* KsPropertiesContainer::FindPropertyByDeviceId(uint32_t aDeviceId) const
{
    // A linear search that returns the first match; given 0, it returns a property that has no
    // device id.
    for (const auto& [id, property] : mProperties) {
        if (property->GetDeviceId() == aDeviceId) {
            return property;
        }
    }
    return nullptr;
}

std::vector<KsProperty*> KsPropertiesContainer::FindPropertiesByCategories(uint32_t aCategoryMask) const
{
    std::vector<KsProperty*> found;
    for (const auto& [id, property] : mProperties) {
        // A property matches when its category shares any bit with the mask, so mask 0 matches
        // none.
        if ((property->GetCategory() & aCategoryMask) != 0) {
            found.push_back(property);
        }
    }
    return found;
}

std::vector<KsProperty*> KsPropertiesContainer::FindPropertiesByFeatures(uint32_t aFeatureMask)
{
    std::vector<KsProperty*> found;
    for (const auto& [id, property] : mProperties) {
        if ((property->GetFeatures() & aFeatureMask) != 0) {
            found.push_back(property);
        }
    }
    return found;
}

std::vector<const KsProperty*> KsPropertiesContainer::FindPropertiesByFeatures(uint32_t aFeatureMask) const
{
    std::vector<const KsProperty*> found;
    for (const auto& [id, property] : mProperties) {
        if ((property->GetFeatures() & aFeatureMask) != 0) {
            found.push_back(property);
        }
    }
    return found;
}

bool KsPropertiesContainer::IsModified(uint32_t aCategoryMask) const
{
    for (const auto& [id, property] : mProperties) {
        if ((property->GetCategory() & aCategoryMask) == 0) {
            continue;
        }
        // IsModifiedLocked takes each property's mutex. Properties with F_IGNORE_MODIFIED never
        // count, and the first modified match ends the walk.
        if (property->IsModifiedLocked() && (property->GetFeatures() & KsProperty::F_IGNORE_MODIFIED) == 0) {
            return true;
        }
    }
    return false;
}

// Defines a non-const and a const getter for each kind. A missing id throws GetProperty's error,
// and a wrong kind throws CastProperty's.
#define KS_TYPED_GETTER(Name, Kind, Text)                                                                              \
    Kind* KsPropertiesContainer::Name(uint32_t aId)                                                                    \
    {                                                                                                                  \
        return CastProperty<Kind>(GetProperty(aId), Text, aId);                                                        \
    }                                                                                                                  \
    const Kind* KsPropertiesContainer::Name(uint32_t aId) const                                                        \
    {                                                                                                                  \
        return CastProperty<Kind>(GetProperty(aId), Text, aId);                                                        \
    }

KS_TYPED_GETTER(GetBitFieldProperty, KsBitFieldProperty, "Property is not an BitField, id: ")
KS_TYPED_GETTER(GetBoolProperty, KsBoolProperty, "Property is not a Bool, id: ")
KS_TYPED_GETTER(GetBufferProperty, KsBufferProperty, "Property is not an buffer, id: ")
KS_TYPED_GETTER(GetEnumProperty, KsEnumProperty, "Property is not an Enum, id: ")
KS_TYPED_GETTER(GetFloatProperty, KsFloatProperty, "Property is not an Float, id: ")
KS_TYPED_GETTER(GetIntegerProperty, KsIntegerProperty, "Property is not an Integer, id: ")
KS_TYPED_GETTER(GetTextProperty, KsTextProperty, "Property is not an Text, id: ")

#undef KS_TYPED_GETTER

void KsPropertiesContainer::LoadPropertiesFromJson(const std::string& aPath, bool aUseIdKey)
{
    rapidjson::Document document;
    {
        // A file that cannot be opened gives an empty stream, which RapidJSON reports as a parse
        // error below.
        std::ifstream file(aPath);
        rapidjson::IStreamWrapper stream(file);
        // Iterative parsing keeps deep nesting off the stack.
        document.ParseStream<KsJsonParseFlags>(stream);
    }
    if (document.HasParseError()) {
        throw std::runtime_error(std::string("Error parsing: ") + rapidjson::GetParseError_En(document.GetParseError()));
    }

    const JsonValue* properties = Member(document, "properties");
    if (properties == nullptr) {
        throw std::runtime_error("JSON format error, no element properties.");
    }
    if (!properties->IsArray()) {
        throw std::runtime_error("JSON format error, element properties is not an array.");
    }

    for (const JsonValue& element : properties->GetArray()) {
        // Elements lacking a string id, type or category, or an integer size or count, are skipped
        // without an error.
        if (!element.IsObject() || !IsString(Member(element, "id")) || !IsInteger(Member(element, "size")) ||
            !IsInteger(Member(element, "count")) || !IsString(Member(element, "type")) ||
            !IsString(Member(element, "category"))) {
            continue;
        }
        const std::string idText = Text(*Member(element, "id"));

        const JsonValue* deviceIdValue = Member(element, "deviceid");
        if (!IsString(deviceIdValue)) {
            throw std::runtime_error("Error on property id: " + idText + ": Invalid property device id");
        }
        // The device id text is read in base 16, so "1A" gives 26.
        const auto deviceId = static_cast<uint32_t>(StringToUInt(Text(*deviceIdValue), 16));
        // Without aUseIdKey, the device id also serves as the container id, and the "id" text is
        // used only in messages.
        uint32_t id = deviceId;
        if (aUseIdKey) {
            id = static_cast<uint32_t>(StringToUInt(idText, 16));
            if (id == 0) {
                throw std::runtime_error("Error, the property id is 0x0.");
            }
        }
        if (deviceId == 0) {
            throw std::runtime_error("Error, the device id is 0x0.");
        }

        // Each property is added as soon as it is built, so a later failing element leaves the
        // earlier ones in the container.
        try {
            std::unique_ptr<KsProperty> property = CreateProperty(element, id, deviceId);
            AddProperty(property.get(), false);
            // The pointer is released only after AddProperty succeeded, so a refused property is
            // deleted by the unique_ptr.
            property.release();
        } catch (const std::exception& e) {
            // Wraps any error with the id in hex; that id is the device id unless aUseIdKey is
            // set.
            throw std::runtime_error("Error on property id: " + Hex(id) + ": " + e.what());
        }
    }
}

const KsPropertiesContainer::PropertyMap& KsPropertiesContainer::GetPropertyMap() const
{
    return mProperties;
}

// begin and end let callers walk the id and pointer pairs with a range-based for.
KsPropertiesContainer::PropertyMap::const_iterator KsPropertiesContainer::begin() const
{
    return mProperties.begin();
}

KsPropertiesContainer::PropertyMap::const_iterator KsPropertiesContainer::end() const
{
    return mProperties.end();
}

size_t KsPropertiesContainer::Size() const
{
    return mProperties.size();
}

bool KsPropertiesContainer::OwnsProperties() const
{
    return mOwnsProperties;
}

} // namespace KestroCore
