/*
 * Each factory builds one kind of core property with the configuration category, the given id and
 * features, and a fixed name. It fills the values through Filled, or directly for text, and hands
 * the property back as the only owner through a unique_ptr.
 */
#pragma once

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsTextProperty.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace KestroTest {

// Small factories for properties of every kind, filled with Force setters so
// that they work with or without the editable feature.
struct TestProperties
{
    // These are passed as aFeatures. ReadOnly sets no feature flag at all, so Editable is the only
    // flag a test can request here.
    static constexpr uint32_t Editable = KestroCore::KsProperty::F_EDITABLE;
    static constexpr uint32_t ReadOnly = 0;
    static constexpr uint32_t Category = KestroCore::KsProperty::CAT_CONFIGURATION;

    static std::unique_ptr<KestroCore::KsBoolProperty> Bool(uint32_t aId, uint32_t aFeatures,
                                                            std::initializer_list<bool> aValues)
    {
        // This property gets one value for each entry in aValues, so {true, false} gives a count
        // of 2.
        auto property = std::make_unique<KestroCore::KsBoolProperty>(Category, aFeatures, aId, 0, "bool");
        return Filled(std::move(property), aValues);
    }

    static std::unique_ptr<KestroCore::KsBitFieldProperty> Bits(uint32_t aId, uint32_t aFeatures, uint32_t aUnitSize,
                                                                std::initializer_list<uint64_t> aValues)
    {
        // aUnitSize is passed through unchanged. The values are 64-bit, whatever the unit size.
        auto property =
            std::make_unique<KestroCore::KsBitFieldProperty>(Category, aFeatures, aId, 0, aUnitSize, "bits");
        return Filled(std::move(property), aValues);
    }

    // Pairs stored by value.
    static std::unique_ptr<KestroCore::KsEnumProperty>
    Enum(uint32_t aId, uint32_t aFeatures, std::initializer_list<std::pair<uint64_t, std::string>> aPairs,
         std::initializer_list<uint64_t> aValues)
    {
        // The unit size is fixed at 4 bytes here, whatever values the pairs hold. The pairs are
        // registered before any value is forced.
        auto property = std::make_unique<KestroCore::KsEnumProperty>(Category, aFeatures, aId, 0, 4, true, "enum");
        for (const auto& [value, text] : aPairs) {
            property->AddEnumPair(value, text);
        }
        return Filled(std::move(property), aValues);
    }

    static std::unique_ptr<KestroCore::KsFloatProperty> Float(uint32_t aId, uint32_t aFeatures, uint32_t aDecimals,
                                                              std::initializer_list<float> aValues)
    {
        // The unit size is fixed at 4 bytes. Only the number of decimals varies between calls.
        auto property =
            std::make_unique<KestroCore::KsFloatProperty>(Category, aFeatures, aId, 0, 4, 0, aDecimals, "float");
        return Filled(std::move(property), aValues);
    }

    static std::unique_ptr<KestroCore::KsIntegerProperty> Integer(uint32_t aId, uint32_t aFeatures,
                                                                  uint32_t aUnitSize, bool aSigned,
                                                                  std::initializer_list<int64_t> aValues)
    {
        // aSigned and aUnitSize are passed straight through. The values arrive as int64_t, so both
        // negative and large unsigned test values can be listed.
        auto property = std::make_unique<KestroCore::KsIntegerProperty>(Category, aFeatures, aId, 0, aUnitSize,
                                                                        "integer", aSigned);
        return Filled(std::move(property), aValues);
    }

    static std::unique_ptr<KestroCore::KsTextProperty> Text(uint32_t aId, uint32_t aFeatures, uint32_t aSize,
                                                            const std::string& aValue,
                                                            uint32_t aEncoding = KestroCore::KsTextProperty::ENCODING_ASCII)
    {
        auto property =
            std::make_unique<KestroCore::KsTextProperty>(Category, aFeatures, aId, 0, aSize, aEncoding, "text");
        // A text property always holds exactly one value. As in Filled, the count is set before
        // the value at index 0 is forced.
        property->SetCountLocked(1);
        property->ForceValueLocked(0, aValue);
        return property;
    }

private:
    // Sets the count to the number of values and forces them in order.
    template <typename Property, typename Value>
    static std::unique_ptr<Property> Filled(std::unique_ptr<Property> aProperty, std::initializer_list<Value> aValues)
    {
        // An empty list gives a count of 0 and forces nothing. The list {3, 5} gives a count of 2,
        // with index 0 set to 3 and index 1 set to 5.
        aProperty->SetCountLocked(aValues.size());
        size_t index = 0;
        // The element type of the list picks which ForceValueLocked is called.
        for (Value value : aValues) {
            aProperty->ForceValueLocked(index++, value);
        }
        return aProperty;
    }
};

} // namespace KestroTest
