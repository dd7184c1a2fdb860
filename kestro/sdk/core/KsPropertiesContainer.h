#pragma once

#include "core/KsObject.h"
#include "core/KsProperty.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KestroCore {

class KsBitFieldProperty;
class KsBoolProperty;
class KsBufferProperty;
class KsEnumProperty;
class KsFloatProperty;
class KsIntegerProperty;
class KsTextProperty;

// The owning collection of the properties of one device, one result frame or
// one record: a map from property id to property, iterated in ascending id
// order.
//
// Invariants: ids are unique; device ids other than 0 are unique (0 means that
// the device does not address the property by id). Every property held is
// connected to the container for VALUE_CHANGED, and the container relays each
// change as its own VALUE_CHANGED with the property (KsProperty*) as extra
// data, synchronously in the changing thread.
//
// Threading: the map has no lock of its own. Owners fill a container before
// other threads see it; afterwards look-ups may run in any thread. A
// property's id, device id, category and features are read under that
// property's mutex, one field at a time.
class KsPropertiesContainer : public KsObject
{
public:
    using PropertyMap = std::map<uint32_t, KsProperty*>;

    KsPropertiesContainer();
    // Deletes every property in id order while the container owns them.
    ~KsPropertiesContainer() override;

    KsPropertiesContainer(const KsPropertiesContainer&) = delete;
    KsPropertiesContainer& operator=(const KsPropertiesContainer&) = delete;

    // Relays VALUE_CHANGED of a held property with the property as extra
    // data; ignores every other signal.
    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    // Takes the property (ownership passes on success; on failure the caller
    // keeps it). std::invalid_argument:
    // - "Property pointer not valid." for null;
    // - "Property id already exist, id: 0x.." when the id is held and aReplace
    //   is false;
    // - "Property device id already exist, id: 0x.." when another property
    //   has the same non-zero device id.
    // With aReplace the property held under the same id is removed (and
    // deleted while the container owns its properties) once the new one is
    // accepted; a refused call changes nothing. Replacing a property by
    // itself keeps it.
    void AddProperty(KsProperty* aProperty, bool aReplace = false);

    // Moves every property of aOther into this container (AddProperty without
    // replace, in id order); aOther keeps its pointers but no longer owns
    // them. All or nothing: when one property would be refused, nothing is
    // added and aOther still owns all of them.
    void AddProperties(KsPropertiesContainer& aOther);

    // Exact look-up; null when absent.
    KsProperty* FindProperty(uint32_t aId) const;
    // std::runtime_error "Property id not found, id: 0x... You must call
    // AddProperty for this property first." when absent.
    KsProperty* GetProperty(uint32_t aId) const;
    // The first property in id order with that device id; null when none.
    KsProperty* FindPropertyByDeviceId(uint32_t aDeviceId) const;
    // Properties whose category / features share a bit with the mask, in id
    // order.
    std::vector<KsProperty*> FindPropertiesByCategories(uint32_t aCategoryMask) const;
    std::vector<KsProperty*> FindPropertiesByFeatures(uint32_t aFeatureMask);
    std::vector<const KsProperty*> FindPropertiesByFeatures(uint32_t aFeatureMask) const;

    // True when a property of one of the categories is modified, not counting
    // properties with F_IGNORE_MODIFIED.
    bool IsModified(uint32_t aCategoryMask) const;

    // GetProperty, then the kind; another kind throws std::runtime_error with
    // the kind's text followed by the id.
    KsBitFieldProperty* GetBitFieldProperty(uint32_t aId);
    const KsBitFieldProperty* GetBitFieldProperty(uint32_t aId) const;
    KsBoolProperty* GetBoolProperty(uint32_t aId);
    const KsBoolProperty* GetBoolProperty(uint32_t aId) const;
    KsBufferProperty* GetBufferProperty(uint32_t aId);
    const KsBufferProperty* GetBufferProperty(uint32_t aId) const;
    KsEnumProperty* GetEnumProperty(uint32_t aId);
    const KsEnumProperty* GetEnumProperty(uint32_t aId) const;
    KsFloatProperty* GetFloatProperty(uint32_t aId);
    const KsFloatProperty* GetFloatProperty(uint32_t aId) const;
    KsIntegerProperty* GetIntegerProperty(uint32_t aId);
    const KsIntegerProperty* GetIntegerProperty(uint32_t aId) const;
    KsTextProperty* GetTextProperty(uint32_t aId);
    const KsTextProperty* GetTextProperty(uint32_t aId) const;

    // Adds the properties defined in a JSON file (root member "properties",
    // an array of property objects). With aUseIdKey the property id is the
    // element's "id", otherwise its "deviceid". Every failure is an
    // exception (std::runtime_error for malformed files, the number
    // conversions' own errors for bad ids); properties of earlier elements
    // stay in the container.
    void LoadPropertiesFromJson(const std::string& aPath, bool aUseIdKey);

    // The properties in ascending id order (the container keeps ownership).
    const PropertyMap& GetPropertyMap() const;
    PropertyMap::const_iterator begin() const;
    PropertyMap::const_iterator end() const;
    size_t Size() const;

    // Whether the destructor deletes the properties.
    bool OwnsProperties() const;

private:
    // Throws the "Property device id already exist" refusal when a property
    // other than aIgnored holds the non-zero device id.
    void CheckDeviceIdFree(uint32_t aDeviceId, const KsProperty* aIgnored) const;

    bool mOwnsProperties = true;
    PropertyMap mProperties;
};

} // namespace KestroCore
