// Fuzzes the frame-configuration tables built from the counts and sizes an
// engine sensor reports: KsFrameConfigManager::Initialize over arbitrary
// constant arrays, then every look-up the tables offer.
//
// Input: records of [selector, count, count values]. The selector's low five
// bits pick one of the 26 constant arrays (modulo 26), its top two bits the
// unit size the values arrive with (1, 2, 4 or 8 bytes, converted into the
// property as the protocol does). The values follow, little-endian; the last
// record takes what is left.
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsFrameConfigManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

using KestroConnection::KsFrameConfigManager;

constexpr uint32_t sConstantIds[] = {
    0x700001, 0x700002, 0x700003, 0x700004, 0x700005, 0x700006, 0x700010, 0x700011, 0x700012,
    0x700013, 0x700014, 0x700015, 0x700017, 0x700018, 0x700040, 0x700041, 0x700042, 0x700043,
    0x700044, 0x700045, 0x700046, 0x700048, 0x700049, 0x70004A, 0x70004B, 0x700500,
};
constexpr size_t sConstantCount = sizeof(sConstantIds) / sizeof(sConstantIds[0]);
constexpr uint32_t sUnitSizes[] = {1, 2, 4, 8};

void Load(KestroCore::KsPropertiesContainer& aProperties, const uint8_t* aData, size_t aSize)
{
    size_t offset = 0;
    while (offset + 2 <= aSize) {
        const uint8_t selector = aData[offset];
        const uint32_t unitSize = sUnitSizes[selector >> 6];
        const size_t wanted = aData[offset + 1];
        offset += 2;
        const size_t count = std::min(wanted, (aSize - offset) / unitSize);
        KestroCore::KsIntegerProperty* property =
            aProperties.GetIntegerProperty(sConstantIds[(selector & 0x1F) % sConstantCount]);
        property->ForceRawStorageLocked(aData + offset, count, unitSize);
        offset += count * unitSize;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    KestroCore::KsPropertiesContainer properties;
    KsFrameConfigManager manager(&properties);
    manager.CreateProperties();
    try {
        Load(properties, aData, aSize);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        manager.Initialize();
    } catch (const std::exception&) {
    }

    // Every look-up either answers or refuses with an exception; a tile's
    // segments lie inside its frame and the 16-bit channel range.
    uint32_t frameConfigs = 0;
    try {
        frameConfigs = std::min<uint32_t>(manager.GetFrameConfigQuantity(), 64);
    } catch (const std::exception&) {
    }
    for (uint32_t a = 0; a < frameConfigs; ++a) {
        uint64_t frameSegments = 0;
        try {
            frameSegments =
                uint64_t{manager.GetFrameVerticalSegmentSize(a)} * manager.GetFrameHorizontalSegmentSize(a);
            manager.GetFrameSize(a);
            manager.GetFrameRate(a);
            manager.GetOpticalTileSegmentOffsets(a);
        } catch (const std::exception&) {
        }
        for (uint32_t j = 0; j < 64; ++j) {
            try {
                // Also after a failed Initialize: the lists built before
                // the failure stay, and they were checked as they were built.
                const std::vector<uint32_t> segments = manager.GetSegmentIndex(a, j);
                for (const uint32_t segment : segments) {
                    if (segment >= frameSegments || segment >= KsFrameConfigManager::sMaxSegmentNumber) {
                        __builtin_trap();
                    }
                }
            } catch (const std::exception&) {
                break;
            }
            for (uint32_t p = 0; p < 4; ++p) {
                try {
                    manager.GetAcquisitionTileSegmentQuantity(a, j, p);
                    manager.GetAcquisitionVerticalSegmentSize(a, j, p);
                    manager.GetAcquisitionHorizontalSegmentSize(a, j, p);
                    manager.GetAcquisitionAccumulation(a, j, p);
                    manager.GetAcquisitionOversampling(a, j, p);
                    manager.GetAcquisitionBasePoint(a, j, p);
                } catch (const std::exception&) {
                }
            }
        }
    }
    return 0;
}
