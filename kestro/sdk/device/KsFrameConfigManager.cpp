/*
 * Turns the sensor's frame-configuration constants into a queryable frame geometry.
 * CreateProperties first adds one integer property per constant to the container. Once the sensor
 * has filled those properties with values, Initialize reads their parallel arrays through
 * ReadValue. It builds maps keyed by (frame config, optical tile) and by (frame config, optical
 * tile, acquisition tile), and it precomputes each optical tile's list of frame segment numbers.
 * Per-frame getters read the properties directly. Per-tile getters go through PairLookup or
 * TripleLookup, and GetSegmentIndex serves the precomputed lists; all three throw
 * std::out_of_range for a key the sensor did not describe.
 */
#include "device/KsFrameConfigManager.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <memory>
#include <stdexcept>
#include <string>

using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

namespace KestroConnection {

namespace {

// One row of sConstants: the property id, the device id and the unit size in bytes. The frame
// config quantity is the only row with unit size 2, which matches GetFrameConfigQuantity reading
// it as uint16_t.
struct PropertyDefinition
{
    uint32_t id;
    uint16_t deviceId;
    uint32_t unitSize;
    const char* description;
};

// In the order in which they are created.
constexpr PropertyDefinition sConstants[] = {
    {0x700001, 0x2001, 2, "Frame config: Frame config quantity"},
    {0x700002, 0x2002, 4, "Frame config: Optical tiles quantity"},
    {0x700003, 0x2003, 4, "Frame config: Vertical segment size"},
    {0x700004, 0x2004, 4, "Frame config: Horizontal segment size"},
    {0x700006, 0x2006, 4, "Frame config: Frame rate"},
    {0x700005, 0x2005, 4, "Frame config: Frame size"},
    {0x700010, 0x2010, 4, "Optical tile config: Total size"},
    {0x700011, 0x2011, 4, "Optical tile config: Frame config index"},
    {0x700012, 0x2012, 4, "Optical tile config: Optical tile index"},
    {0x700013, 0x2013, 4, "Optical tile config: Acquisition tiles quantity"},
    {0x700014, 0x2014, 4, "Optical tile config: Vertical segment size"},
    {0x700015, 0x2015, 4, "Optical tile config: Horizontal segment size"},
    {0x700017, 0x2017, 4, "Optical tile config: DBSD transition time"},
    {0x700018, 0x2018, 4, "Optical tile config: DBSD position"},
    {0x700040, 0x2040, 4, "Acquisition tile config: Acquisition tile total size"},
    {0x700041, 0x2041, 4, "Acquisition tile config: Frame config index"},
    {0x700042, 0x2042, 4, "Acquisition tile config: Optical tile index"},
    {0x700043, 0x2043, 4, "Acquisition tile config: Acquisition tile index"},
    {0x700044, 0x2044, 4, "Acquisition tile config: Segments quantity"},
    {0x700045, 0x2045, 4, "Acquisition tile config: Vertical segments size"},
    {0x700046, 0x2046, 4, "Acquisition tile config: Horizontal segments size"},
    {0x700048, 0x2048, 4, "Acquisition tile config: Number of accumulations"},
    {0x700049, 0x2049, 4, "Acquisition tile config: Number of oversamplings"},
    {0x70004A, 0x204A, 4, "Acquisition tile config: Number of base points"},
    {0x70004B, 0x204B, 4,
     "Acquisition tile config: Laser enabled, bits 0-15 correspond to the 16 lasers that may be enabled"},
};

// Builds the tail of the error messages. Every caller's message ends in "FrameCfg: ", so frame
// config 1 and optical tile 3 read "...FrameCfg: 1 Optical tile: 3".
std::string PairText(uint32_t aFrameConfig, uint32_t aOpticalTile)
{
    return std::to_string(aFrameConfig) + " Optical tile: " + std::to_string(aOpticalTile);
}

} // namespace

// A null container is rejected here because every getter and ReadValue dereference mProperties
// without checking it.
KsFrameConfigManager::KsFrameConfigManager(KestroCore::KsPropertiesContainer* aProperties)
    : mProperties(aProperties)
{
    if (mProperties == nullptr) {
        throw std::invalid_argument("Frame config manager: properties container not valid.");
    }
}

KsFrameConfigManager::~KsFrameConfigManager() = default;

void KsFrameConfigManager::CreateProperties()
{
    // Each property is released from its unique_ptr only after AddProperty returns. If AddProperty
    // throws, the unique_ptr still holds the property and deletes it during unwinding.
    for (const PropertyDefinition& definition : sConstants) {
        auto property = std::make_unique<KsIntegerProperty>(KsProperty::CAT_CONSTANT, KsProperty::F_DEVICE,
                                                            definition.id, definition.deviceId,
                                                            definition.unitSize, definition.description, false);
        mProperties->AddProperty(property.get(), false);
        property.release();
    }
    // The current frame config is the one property created as configuration and editable. All the
    // rows of sConstants are read-only constants.
    auto current = std::make_unique<KsIntegerProperty>(KsProperty::CAT_CONFIGURATION,
                                                       KsProperty::F_EDITABLE | KsProperty::F_DEVICE,
                                                       sCurrentFrameConfigId, 0x2500, 4,
                                                       "Current frame config selected", false);
    mProperties->AddProperty(current.get(), false);
    current.release();
}

// Every per-entry array is read through here as uint32_t. aIndex picks the entry: a frame config,
// an optical-tile entry or an acquisition-tile entry, depending on the array.
uint32_t KsFrameConfigManager::ReadValue(uint32_t aId, size_t aIndex) const
{
    const KsIntegerProperty* property = mProperties->GetIntegerProperty(aId);
    return property->ValueTLocked<uint32_t>(aIndex);
}

void KsFrameConfigManager::Initialize()
{
    // 1. Optical-tile entries.
    const uint32_t opticalEntries = GetOpticalTileTotalSize();
    // Entry i of the optical-tile arrays describes the tile named by the frame-config and
    // tile-index arrays at i. If two entries name the same pair, operator[] lets the later entry
    // overwrite the earlier one.
    for (uint32_t i = 0; i < opticalEntries; ++i) {
        const PairKey key{ReadValue(sOpticalTileFrameConfigId, i), ReadValue(sOpticalTileIndexId, i)};
        mAcquisitionTileQuantity[key] = ReadValue(sOpticalTileAcquisitionQuantityId, i);
        mOpticalTileVerticalSegmentSize[key] = ReadValue(sOpticalTileVerticalSizeId, i);
        mOpticalTileHorizontalSegmentSize[key] = ReadValue(sOpticalTileHorizontalSizeId, i);
    }

    // 2. Acquisition-tile entries.
    const uint32_t acquisitionEntries = GetAcquisitionTileTotalSize();
    // Acquisition-tile entries are keyed by their three index arrays in the same way. A repeated
    // triple also keeps the last entry's values.
    for (uint32_t p = 0; p < acquisitionEntries; ++p) {
        const TripleKey key{ReadValue(sAcquisitionFrameConfigId, p), ReadValue(sAcquisitionOpticalTileId, p),
                            ReadValue(sAcquisitionTileIndexId, p)};
        mSegmentQuantity[key] = ReadValue(sAcquisitionSegmentQuantityId, p);
        mVerticalSegmentSize[key] = ReadValue(sAcquisitionVerticalSizeId, p);
        mHorizontalSegmentSize[key] = ReadValue(sAcquisitionHorizontalSizeId, p);
        mAccumulation[key] = ReadValue(sAcquisitionAccumulationId, p);
        mOversampling[key] = ReadValue(sAcquisitionOversamplingId, p);
        mBasePoint[key] = ReadValue(sAcquisitionBasePointId, p);
    }

    // 3. Segment lists. A tile list is appended only once it is complete,
    // so the number of lists never exceeds the tiles actually described.
    const uint16_t frameConfigs = GetFrameConfigQuantity();
    // This gives one empty list per frame config and replaces any lists from an earlier call. The
    // maps filled above are only overwritten, not cleared.
    mSegmentIndex.assign(frameConfigs, {});
    for (uint32_t a = 0; a < frameConfigs; ++a) {
        const uint32_t width = GetFrameHorizontalSegmentSize(a);
        // The product is taken in 64 bits, so a large height times width cannot wrap before
        // BuildTileSegments compares a tile's last segment against it.
        const uint64_t frameSegments = uint64_t{GetFrameVerticalSegmentSize(a)} * width;
        const std::vector<uint32_t> offsets = GetOpticalTileSegmentOffsets(a);
        // The offsets come from the optical-tile tables built in step 1, so that step must run
        // first. List j is pushed for tile j, which keeps GetSegmentIndex's tile index aligned
        // with the tile numbers.
        for (uint32_t j = 0; j < offsets.size(); ++j) {
            mSegmentIndex[a].push_back(BuildTileSegments(a, j, offsets[j], width, frameSegments));
        }
    }

    // 4.
    mInitialized.store(true);
}

// Lists a tile's segments row by row. For example, frame width 8, start 10, 2 rows and 3 columns
// give last = 10 + 1*8 + 2 = 20 and the list 10, 11, 12, 18, 19, 20.
std::vector<uint32_t> KsFrameConfigManager::BuildTileSegments(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                              uint32_t aStart, uint32_t aFrameWidth,
                                                              uint64_t aFrameSegments) const
{
    const uint32_t rows = GetOpticalTileVerticalSegment(aFrameConfig, aOpticalTile);
    const uint32_t cols = GetOpticalTileHorizontalSegment(aFrameConfig, aOpticalTile);
    std::vector<uint32_t> segments;
    // A tile with no rows or no columns yields an empty list, which is still appended so later
    // tiles keep their indices. Returning here also keeps rows - 1 and cols - 1 from wrapping
    // below zero.
    if (rows == 0 || cols == 0) {
        return segments;
    }
    // The tile must lie inside its frame: no wider than the frame, its last
    // segment within the frame's segments and within the 16-bit channel
    // range. The sizes come from the sensor; this also bounds the list.
    const uint64_t last = uint64_t{aStart} + uint64_t{rows - 1} * aFrameWidth + (cols - 1);
    // If this check passes, last is below 0x10000. Every value pushed below is at most last, so
    // the 32-bit arithmetic in the loop cannot wrap.
    if (cols > aFrameWidth || last >= aFrameSegments || last >= sMaxSegmentNumber) {
        throw std::out_of_range("Optical tile outside its frame. FrameCfg: " + PairText(aFrameConfig, aOpticalTile) +
                                " First segment: " + std::to_string(aStart) + " Rows: " + std::to_string(rows) +
                                " Columns: " + std::to_string(cols) + " Frame width: " + std::to_string(aFrameWidth) +
                                " Frame segments: " + std::to_string(aFrameSegments));
    }
    // rows * cols is at most last + 1, because cols is no wider than the frame. The reservation is
    // therefore bounded by sMaxSegmentNumber.
    segments.reserve(static_cast<size_t>(rows) * cols);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t rowStart = aStart + r * aFrameWidth;
        for (uint32_t c = 0; c < cols; ++c) {
            segments.push_back(rowStart + c);
        }
    }
    return segments;
}

// This becomes true only after all three steps of Initialize have completed. A throwing Initialize
// leaves it false.
bool KsFrameConfigManager::IsInitialized() const
{
    return mInitialized.load();
}

// The quantity is read from element 0 as uint16_t, directly from the property rather than through
// ReadValue.
uint16_t KsFrameConfigManager::GetFrameConfigQuantity() const
{
    return mProperties->GetIntegerProperty(sFrameConfigQuantityId)->ValueTLocked<uint16_t>(0);
}

// The per-frame getters read the property arrays by frame-config index. They do not depend on
// Initialize; a bad index fails however the property's read fails.
uint32_t KsFrameConfigManager::GetOpticalTileQuantity(uint32_t aFrameConfig) const
{
    return ReadValue(sFrameOpticalTileQuantityId, aFrameConfig);
}

uint32_t KsFrameConfigManager::GetFrameVerticalSegmentSize(uint32_t aFrameConfig) const
{
    return ReadValue(sFrameVerticalSegmentSizeId, aFrameConfig);
}

uint32_t KsFrameConfigManager::GetFrameHorizontalSegmentSize(uint32_t aFrameConfig) const
{
    return ReadValue(sFrameHorizontalSegmentSizeId, aFrameConfig);
}

uint32_t KsFrameConfigManager::GetFrameSize(uint32_t aFrameConfig) const
{
    return ReadValue(sFrameSizeId, aFrameConfig);
}

uint32_t KsFrameConfigManager::GetFrameRate(uint32_t aFrameConfig) const
{
    return ReadValue(sFrameRateId, aFrameConfig);
}

// The total-size properties hold a single count at element 0. That count bounds the loops of steps
// 1 and 2 in Initialize.
uint32_t KsFrameConfigManager::GetOpticalTileTotalSize() const
{
    return ReadValue(sOpticalTileTotalSizeId, 0);
}

uint32_t KsFrameConfigManager::GetAcquisitionTileTotalSize() const
{
    return ReadValue(sAcquisitionTileTotalSizeId, 0);
}

// find is used rather than operator[], so an unknown key throws instead of inserting a zero into
// the const table.
uint32_t KsFrameConfigManager::PairLookup(const PairTable& aTable, uint32_t aFrameConfig, uint32_t aOpticalTile,
                                          const char* aMessage) const
{
    const auto found = aTable.find(PairKey{aFrameConfig, aOpticalTile});
    if (found == aTable.end()) {
        throw std::out_of_range(aMessage + PairText(aFrameConfig, aOpticalTile));
    }
    return found->second;
}

// This is the same lookup for the three-part key. The message adds the acquisition tile after the
// pair text.
uint32_t KsFrameConfigManager::TripleLookup(const TripleTable& aTable, uint32_t aFrameConfig,
                                            uint32_t aOpticalTile, uint32_t aAcquisitionTile,
                                            const char* aMessage) const
{
    const auto found = aTable.find(TripleKey{aFrameConfig, aOpticalTile, aAcquisitionTile});
    if (found == aTable.end()) {
        throw std::out_of_range(aMessage + PairText(aFrameConfig, aOpticalTile) +
                                " Acquisition tile: " + std::to_string(aAcquisitionTile));
    }
    return found->second;
}

// The tile getters answer only from tables that Initialize has filled. Before Initialize, every
// call throws std::out_of_range.
uint32_t KsFrameConfigManager::GetAcquisitionTileQuantity(uint32_t aFrameConfig, uint32_t aOpticalTile) const
{
    return PairLookup(mAcquisitionTileQuantity, aFrameConfig, aOpticalTile,
                      "Get acquisition tile quantity from invalid frame config and optical tile index. FrameCfg: ");
}

uint32_t KsFrameConfigManager::GetOpticalTileVerticalSegment(uint32_t aFrameConfig, uint32_t aOpticalTile) const
{
    return PairLookup(mOpticalTileVerticalSegmentSize, aFrameConfig, aOpticalTile,
                      "Get optical tile vertical segment from invalid frame config and optical tile index. "
                      "FrameCfg: ");
}

uint32_t KsFrameConfigManager::GetOpticalTileHorizontalSegment(uint32_t aFrameConfig, uint32_t aOpticalTile) const
{
    return PairLookup(mOpticalTileHorizontalSegmentSize, aFrameConfig, aOpticalTile,
                      "Get optical tile horizontal segment from invalid frame config and optical tile index. "
                      "FrameCfg: ");
}

uint32_t KsFrameConfigManager::GetAcquisitionTileSegmentQuantity(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                                 uint32_t aAcquisitionTile) const
{
    return TripleLookup(mSegmentQuantity, aFrameConfig, aOpticalTile, aAcquisitionTile,
                        "Get acquisition tile segment quantity from invalid index. FrameCfg: ");
}

uint32_t KsFrameConfigManager::GetAcquisitionVerticalSegmentSize(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                                 uint32_t aAcquisitionTile) const
{
    return TripleLookup(mVerticalSegmentSize, aFrameConfig, aOpticalTile, aAcquisitionTile,
                        "Get acquisition vertical segment size from invalid index. FrameCfg: ");
}

uint32_t KsFrameConfigManager::GetAcquisitionHorizontalSegmentSize(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                                   uint32_t aAcquisitionTile) const
{
    return TripleLookup(mHorizontalSegmentSize, aFrameConfig, aOpticalTile, aAcquisitionTile,
                        "Get acquisiiton horizontal segment size from invalid index. FrameCfg: ");
}

uint32_t KsFrameConfigManager::GetAcquisitionAccumulation(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                          uint32_t aAcquisitionTile) const
{
    return TripleLookup(mAccumulation, aFrameConfig, aOpticalTile, aAcquisitionTile,
                        "Get acquisition accumulation from invalid index. FrameCfg: ");
}

uint32_t KsFrameConfigManager::GetAcquisitionOversampling(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                          uint32_t aAcquisitionTile) const
{
    return TripleLookup(mOversampling, aFrameConfig, aOpticalTile, aAcquisitionTile,
                        "Get acquisition oversampling from invalid index. FrameCfg: ");
}

uint32_t KsFrameConfigManager::GetAcquisitionBasePoint(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                       uint32_t aAcquisitionTile) const
{
    return TripleLookup(mBasePoint, aFrameConfig, aOpticalTile, aAcquisitionTile,
                        "Get acquisition base point from invalid index. FrameCfg: ");
}

// Computes each tile's first segment from the tile widths. For example, with width 8 and four
// tiles each 4 wide and 2 high, the offsets are 0, 4, 16 and 20: tile 1 closes the first band
// (2*8*1 = 16) and tile 3 closes the second.
std::vector<uint32_t> KsFrameConfigManager::GetOpticalTileSegmentOffsets(uint32_t aFrameConfig) const
{
    const uint32_t tiles = GetOpticalTileQuantity(aFrameConfig);
    const uint32_t width = GetFrameHorizontalSegmentSize(aFrameConfig);
    std::vector<uint32_t> offsets;
    uint32_t offset = 0;
    uint32_t widthSum = 0;
    uint32_t completedBands = 0;
    // Tiles are laid left to right in bands; every band is as high as the
    // tile that closed the band before it. A tile that is not described
    // ends the walk with the look-up's error, so the list never grows past
    // the described tiles.
    for (uint32_t i = 0; i < tiles; ++i) {
        offsets.push_back(offset);
        const uint32_t tileWidth = GetOpticalTileHorizontalSegment(aFrameConfig, i);
        widthSum += tileWidth;
        // A running width below the frame width means the band continues to the right. Reaching
        // the width, or overrunning it, closes the band and starts the next tile at a new row.
        if (widthSum < width) {
            offset += tileWidth;
        } else {
            widthSum = 0;
            completedBands += 1;
            // The next band's start is the closing tile's height, times the frame width, times the
            // number of completed bands.
            offset = GetOpticalTileVerticalSegment(aFrameConfig, i) * width * completedBands;
        }
    }
    return offsets;
}

// This checks against the precomputed lists, so before Initialize (no lists) every call throws. On
// success it returns a copy of the tile's list.
std::vector<uint32_t> KsFrameConfigManager::GetSegmentIndex(uint32_t aFrameConfig, uint32_t aOpticalTile) const
{
    if (aFrameConfig >= mSegmentIndex.size() || aOpticalTile >= mSegmentIndex[aFrameConfig].size()) {
        throw std::out_of_range(
            "Get segment index from invalid frame config and optical tile index. FrameCfg: " +
            PairText(aFrameConfig, aOpticalTile));
    }
    return mSegmentIndex[aFrameConfig][aOpticalTile];
}

} // namespace KestroConnection
