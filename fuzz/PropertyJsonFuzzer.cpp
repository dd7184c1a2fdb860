// Fuzzes the JSON property-definition loader with arbitrary file contents,
// with both id modes. Every failure must be an exception; a loaded property
// must answer its text form.
#include "core/KsPropertiesContainer.h"

#include "FuzzScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

void LoadAndRead(const std::string& aPath, bool aUseIdKey)
{
    KestroCore::KsPropertiesContainer container;
    try {
        container.LoadPropertiesFromJson(aPath, aUseIdKey);
    } catch (const std::exception&) {
        // Refusals are expected; the properties loaded so far stay usable.
    }
    for (const auto& [id, property] : container) {
        try {
            const size_t count = property->Count();
            for (size_t i = 0; i < count && i < 4; ++i) {
                property->GetStringValueLocked(i);
            }
        } catch (const std::exception&) {
            // An element without a value is refused, not a fault.
        }
    }
    container.IsModified(0xFFFFFFFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static KestroFuzz::FuzzScratchFile file(".json");
    if (!file.Write(aData, aSize)) {
        return 0;
    }
    LoadAndRead(file.Path(), false);
    LoadAndRead(file.Path(), true);
    return 0;
}
