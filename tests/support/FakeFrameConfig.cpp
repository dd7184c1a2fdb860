/*
 * Answers the frame-configuration queries from the tile lists in mConfigs, presenting each frame
 * as a single row whose columns are all its tiles' segments laid end to end, and each optical tile
 * as one acquisition tile one row high. Queries that name a configuration and a tile go through At
 * and throw std::out_of_range when either is unknown. Per-configuration totals loop with
 * GetOpticalTileQuantity instead, which answers 0 for an unknown configuration, so they give 0 or
 * an empty vector rather than throwing. Frame rate, accumulation and vertical sizes are constants,
 * and the acquisition-tile argument is ignored.
 */
#include "FakeFrameConfig.h"

#include <stdexcept>
#include <string>

namespace KestroTest {

// Range(5, 3) gives {5, 6, 7}; a count of 0 gives an empty vector.
std::vector<uint32_t> FakeFrameConfig::Range(uint32_t aFirst, uint32_t aCount)
{
    std::vector<uint32_t> segments(aCount);
    for (uint32_t i = 0; i < aCount; ++i) {
        segments[i] = aFirst + i;
    }
    return segments;
}

const FakeFrameConfig::Tile& FakeFrameConfig::At(uint32_t aFrameConfig, uint32_t aOpticalTile) const
{
    // Both indexes are checked before mConfigs is indexed, so a bad pair throws instead of reading
    // out of range.
    if (aFrameConfig >= mConfigs.size() || aOpticalTile >= mConfigs[aFrameConfig].size()) {
        throw std::out_of_range("Fake frame configuration: no tile " + std::to_string(aOpticalTile) +
                                " in configuration " + std::to_string(aFrameConfig));
    }
    return mConfigs[aFrameConfig][aOpticalTile];
}

uint16_t FakeFrameConfig::GetFrameConfigQuantity() const
{
    // The count is narrowed to the uint16_t the interface returns.
    return static_cast<uint16_t>(mConfigs.size());
}

uint32_t FakeFrameConfig::GetOpticalTileQuantity(uint32_t aFrameConfig) const
{
    return aFrameConfig < mConfigs.size() ? static_cast<uint32_t>(mConfigs[aFrameConfig].size()) : 0;
}

uint32_t FakeFrameConfig::GetFrameVerticalSegmentSize(uint32_t) const
{
    return 1;
}

uint32_t FakeFrameConfig::GetFrameHorizontalSegmentSize(uint32_t aFrameConfig) const
{
    // Every frame is one segment high, so its width equals its total segment count.
    return GetFrameSize(aFrameConfig);
}

uint32_t FakeFrameConfig::GetFrameSize(uint32_t aFrameConfig) const
{
    uint32_t size = 0;
    // The bound comes from GetOpticalTileQuantity, so an unknown configuration gives a size of 0.
    for (uint32_t t = 0; t < GetOpticalTileQuantity(aFrameConfig); ++t) {
        size += static_cast<uint32_t>(mConfigs[aFrameConfig][t].mSegments.size());
    }
    return size;
}

uint32_t FakeFrameConfig::GetFrameRate(uint32_t) const
{
    return 10;
}

uint32_t FakeFrameConfig::GetOpticalTileTotalSize() const
{
    uint32_t total = 0;
    for (const auto& tiles : mConfigs) {
        total += static_cast<uint32_t>(tiles.size());
    }
    return total;
}

uint32_t FakeFrameConfig::GetAcquisitionTileQuantity(uint32_t, uint32_t) const
{
    return 1;
}

uint32_t FakeFrameConfig::GetOpticalTileVerticalSegment(uint32_t, uint32_t) const
{
    return 1;
}

uint32_t FakeFrameConfig::GetOpticalTileHorizontalSegment(uint32_t aFrameConfig, uint32_t aOpticalTile) const
{
    return static_cast<uint32_t>(At(aFrameConfig, aOpticalTile).mSegments.size());
}

uint32_t FakeFrameConfig::GetAcquisitionTileTotalSize() const
{
    // With one acquisition tile per optical tile, both totals are equal.
    return GetOpticalTileTotalSize();
}

uint32_t FakeFrameConfig::GetAcquisitionTileSegmentQuantity(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                            uint32_t) const
{
    return static_cast<uint32_t>(At(aFrameConfig, aOpticalTile).mSegments.size());
}

uint32_t FakeFrameConfig::GetAcquisitionVerticalSegmentSize(uint32_t, uint32_t, uint32_t) const
{
    return 1;
}

uint32_t FakeFrameConfig::GetAcquisitionHorizontalSegmentSize(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                              uint32_t) const
{
    return static_cast<uint32_t>(At(aFrameConfig, aOpticalTile).mSegments.size());
}

uint32_t FakeFrameConfig::GetAcquisitionAccumulation(uint32_t, uint32_t, uint32_t) const
{
    return 1;
}

uint32_t FakeFrameConfig::GetAcquisitionOversampling(uint32_t aFrameConfig, uint32_t aOpticalTile, uint32_t) const
{
    return At(aFrameConfig, aOpticalTile).mOversampling;
}

uint32_t FakeFrameConfig::GetAcquisitionBasePoint(uint32_t aFrameConfig, uint32_t aOpticalTile, uint32_t) const
{
    return At(aFrameConfig, aOpticalTile).mBasePoints;
}

// Example: tiles with 3, 2 and 4 segments give offsets {0, 3, 5}; the end of the last tile, 9,
// equals GetFrameSize.
std::vector<uint32_t> FakeFrameConfig::GetOpticalTileSegmentOffsets(uint32_t aFrameConfig) const
{
    std::vector<uint32_t> offsets;
    uint32_t offset = 0;
    for (uint32_t t = 0; t < GetOpticalTileQuantity(aFrameConfig); ++t) {
        offsets.push_back(offset);
        offset += static_cast<uint32_t>(mConfigs[aFrameConfig][t].mSegments.size());
    }
    return offsets;
}

std::vector<uint32_t> FakeFrameConfig::GetSegmentIndex(uint32_t aFrameConfig, uint32_t aOpticalTile) const
{
    // Returns a copy of the tile's segment numbers in the order the test gave them, unsorted.
    return At(aFrameConfig, aOpticalTile).mSegments;
}

} // namespace KestroTest
