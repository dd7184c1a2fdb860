// Fuzzes the configuration-file (.txo) loading path with arbitrary file
// contents: the header is read and the configuration section applied to a
// fixed set of properties of every kind (elements of other unit sizes stored
// as the properties store raw device values). Whatever the file holds, a
// refused load leaves the properties exactly as they were, an accepted one
// leaves every value within its property's limits, and the calibration
// property is never written.
#include "core/KsConfigurationFile.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/TxPrvTxlFileReader.h"

#include "FuzzScratchFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

using namespace KestroCore;

namespace {

// The same value is written over each input's first four bytes and passed to OpenAndReadHeader as
// the expected signature, so a forced input always matches.
constexpr uint32_t SIGNATURE = 0x4B43;

// Builds ten properties with known start values and limits, so that a snapshot taken before
// loading shows any change: for example, the integer 0x10 holds 10 within 0 to 1000, and the
// signed 0x18 holds -1 within -1000 to 1000.
std::unique_ptr<KsPropertiesContainer> MakeProperties()
{
    auto properties = std::make_unique<KsPropertiesContainer>();
    auto* integer = new KsIntegerProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x10, 0, 2, "Gain", false);
    integer->SetLimits(0, 1000);
    integer->ForceValueLocked(0, 10);
    auto* real = new KsFloatProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x11, 0, 4, 0, 2, "Range");
    real->SetLimits(0.0f, 50.0f);
    real->ForceValueLocked(0, 1.0f);
    auto* enumeration = new KsEnumProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x12, 0, 4, true, "Mode");
    enumeration->AddEnumPair(1, "Near");
    enumeration->AddEnumPair(2, "Far");
    enumeration->ForceValueLocked(0, 1);
    auto* text = new KsTextProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x13, 0, 16,
                                    KsTextProperty::ENCODING_ASCII, "Name");
    // The only property of category CAT_CALIBRATION. Its value 3 is checked after an accepted
    // load, even though it shares its name with the configuration property 0x14.
    auto* calibration = new KsIntegerProperty(KsProperty::CAT_CALIBRATION, KsProperty::F_EDITABLE, 0x20, 0, 4, "Offset", false);
    calibration->ForceValueLocked(0, 3);
    auto* offset = new KsIntegerProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x14, 0, 4, "Offset", true);
    offset->SetLimits(-500, 500);
    offset->ForceValueLocked(0, 0);
    auto* tilt = new KsFloatProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x15, 0, 2, 10, 1, "Tilt");
    tilt->SetLimits(-100.0f, 100.0f);
    tilt->ForceValueLocked(0, 0.0f);
    auto* bits = new KsBitFieldProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x16, 0, 4, "Bits");
    auto* table = new KsBufferProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x17, 0, 8, "Table");
    auto* level = new KsIntegerProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x18, 0, 2, "Level", true);
    level->SetLimits(-1000, 1000);
    level->ForceValueLocked(0, -1);
    for (KsProperty* property : std::initializer_list<KsProperty*>{integer, real, enumeration, text, calibration,
                                                                    offset, tilt, bits, table, level}) {
        properties->AddProperty(property);
    }
    return properties;
}

// Copies each property's raw storage in container order. Two snapshots of one container then
// differ if any byte of any property changed.
std::vector<std::vector<uint8_t>> Snapshot(const KsPropertiesContainer& aProperties)
{
    std::vector<std::vector<uint8_t>> storage;
    for (const auto& [id, property] : aProperties) {
        storage.push_back(property->GetStorage());
    }
    return storage;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    // Built once and rewritten for each input.
    static KestroFuzz::FuzzScratchFile file(".txo");
    // The signature is the document's first four bytes: keep it right so the
    // input reaches the sections.
    std::vector<uint8_t> bytes(aData, aData + aSize);
    // Inputs shorter than four bytes are written unchanged, so the header read sees them without
    // the forced signature.
    if (bytes.size() >= 4) {
        std::memcpy(bytes.data(), &SIGNATURE, 4);
    }
    // An input that cannot be written to the scratch file is skipped.
    if (!file.Write(bytes.data(), bytes.size())) {
        return 0;
    }
    auto properties = MakeProperties();
    const auto before = Snapshot(*properties);
    // Kept apart from the snapshot, which is only compared on a refused load; this storage is
    // compared on an accepted one.
    const std::vector<uint8_t> calibration = properties->FindProperty(0x20)->GetStorage();
    bool accepted = false;
    try {
        std::vector<KsConfigurationFile::HeaderEntry> header;
        auto reader = KsConfigurationFile::OpenAndReadHeader(file.Path(), SIGNATURE, header);
        KsConfigurationFile::ReadConfiguration(*reader, *properties);
        accepted = true;
    } catch (const std::exception&) {
    }
    // On a refused load, each property must keep exactly the bytes it had before, including any
    // that were written part way before the throw.
    if (!accepted) {
        if (Snapshot(*properties) != before) {
            __builtin_trap();
        }
        return 0;
    }
    // The id must name an integer property, since the result of the dynamic_cast is used
    // unchecked. The lock is held while every element is read.
    const auto integerWithin = [&](uint32_t aId, int64_t aMinimum, int64_t aMaximum) {
        auto* integer = dynamic_cast<KsIntegerProperty*>(properties->FindProperty(aId));
        const auto lock = integer->Lock();
        for (size_t i = 0; i < integer->Count(); ++i) {
            if (integer->Value(i) < aMinimum || integer->Value(i) > aMaximum) {
                __builtin_trap();
            }
        }
    };
    const auto floatWithin = [&](uint32_t aId, float aMinimum, float aMaximum) {
        auto* real = dynamic_cast<KsFloatProperty*>(properties->FindProperty(aId));
        const auto lock = real->Lock();
        for (size_t i = 0; i < real->Count(); ++i) {
            const float value = real->Value(i);
            // The check is written as a negation so that NaN also traps, because every comparison
            // with NaN is false.
            if (!(value >= aMinimum && value <= aMaximum)) {
                __builtin_trap();
            }
        }
    };
    // These limits repeat those set in MakeProperties. The enumeration, text, bit field and buffer
    // properties get no range check.
    integerWithin(0x10, 0, 1000);
    integerWithin(0x14, -500, 500);
    integerWithin(0x18, -1000, 1000);
    floatWithin(0x11, 0.0f, 50.0f);
    floatWithin(0x15, -100.0f, 100.0f);
    // An accepted load must leave the calibration property's bytes exactly as they were.
    if (properties->FindProperty(0x20)->GetStorage() != calibration) {
        __builtin_trap();
    }
    return 0;
}
