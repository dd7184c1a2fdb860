/*
 * Writes every frame-configuration table from a list of tiles so that KsFrameConfigManager can
 * read a consistent geometry. ForceTiles makes one pass over the tiles: it collects
 * per-configuration totals (tile count, height, width) and per-tile columns. It then writes each
 * table through Force. Every table written is indexed either by configuration or by tile, in the
 * order the tiles were given.
 */
#pragma once

// Fixed frame geometries for the engine fuzz targets: writes the frame
// configuration tables that KsFrameConfigManager reads, from one row per
// optical tile (each with a single acquisition tile). A configuration's tiles
// sit side by side: its frame is as high as its highest tile and as wide as
// its tiles together.
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsFrameConfigManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace FuzzFrameGeometry {

// mConfig indexes the per-configuration vectors in ForceTiles, so it must not be negative.
struct Tile
{
    int64_t mConfig = 0;
    int64_t mIndex = 0;
    int64_t mRows = 1;
    int64_t mColumns = 1;
    int64_t mOversampling = 1;
    int64_t mBasePoints = 1;
};

// Holds the property's lock through both the resize and the writes, so the count and the values
// change together; element i goes to index i.
inline void Force(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId, const std::vector<int64_t>& aValues)
{
    auto* property = aProperties.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetCount(aValues.size());
    for (size_t i = 0; i < aValues.size(); ++i) {
        property->ForceValue(i, aValues[i]);
    }
}

// Configurations are numbered 0.. in tile order; configuration 0 is current.
inline void ForceTiles(KestroCore::KsPropertiesContainer& aProperties, const std::vector<Tile>& aTiles,
                       int64_t aFrameRate = 10)
{
    using M = KestroConnection::KsFrameConfigManager;
    // The number of configurations is the highest mConfig plus one. For example, tiles in
    // configurations 0 and 2 give 3 configurations, and configuration 1 gets 0 tiles and a 0 by 0
    // frame of size 0.
    int64_t configs = 0;
    for (const Tile& tile : aTiles) {
        configs = std::max(configs, tile.mConfig + 1);
    }
    std::vector<int64_t> tileCounts(configs, 0), rows(configs, 0), columns(configs, 0), sizes(configs, 0);
    std::vector<int64_t> tileConfig, tileIndex, tileRows, tileColumns, segments, oversampling, basePoints;
    for (const Tile& tile : aTiles) {
        ++tileCounts[tile.mConfig];
        // Example: tiles of 2x3 and 4x1 in one configuration give a frame 4 rows high and 3+1=4
        // columns wide, so its size is 16.
        rows[tile.mConfig] = std::max(rows[tile.mConfig], tile.mRows);
        columns[tile.mConfig] += tile.mColumns;
        tileConfig.push_back(tile.mConfig);
        tileIndex.push_back(tile.mIndex);
        tileRows.push_back(tile.mRows);
        tileColumns.push_back(tile.mColumns);
        // Each tile's single acquisition tile covers all of that tile's segments.
        segments.push_back(tile.mRows * tile.mColumns);
        oversampling.push_back(tile.mOversampling);
        basePoints.push_back(tile.mBasePoints);
    }
    for (int64_t c = 0; c < configs; ++c) {
        sizes[c] = rows[c] * columns[c];
    }
    const std::vector<int64_t> zeros(aTiles.size(), 0);
    const std::vector<int64_t> ones(aTiles.size(), 1);
    // A single value, the tile count; it serves as both total sizes because every optical tile has
    // exactly one acquisition tile.
    const std::vector<int64_t> entries{static_cast<int64_t>(aTiles.size())};
    auto& p = aProperties;
    Force(p, M::sFrameConfigQuantityId, {configs});
    Force(p, M::sFrameOpticalTileQuantityId, tileCounts);
    Force(p, M::sFrameVerticalSegmentSizeId, rows);
    Force(p, M::sFrameHorizontalSegmentSizeId, columns);
    Force(p, M::sFrameSizeId, sizes);
    Force(p, M::sFrameRateId, std::vector<int64_t>(configs, aFrameRate));
    Force(p, M::sOpticalTileTotalSizeId, entries);
    Force(p, M::sOpticalTileFrameConfigId, tileConfig);
    Force(p, M::sOpticalTileIndexId, tileIndex);
    Force(p, M::sOpticalTileAcquisitionQuantityId, ones);
    Force(p, M::sOpticalTileVerticalSizeId, tileRows);
    Force(p, M::sOpticalTileHorizontalSizeId, tileColumns);
    Force(p, M::sOpticalTileDbsdTransitionTimeId, zeros);
    Force(p, M::sOpticalTileDbsdPositionId, zeros);
    Force(p, M::sAcquisitionTileTotalSizeId, entries);
    Force(p, M::sAcquisitionFrameConfigId, tileConfig);
    Force(p, M::sAcquisitionOpticalTileId, tileIndex);
    // Index 0 within each optical tile, since each one holds a single acquisition tile.
    Force(p, M::sAcquisitionTileIndexId, zeros);
    Force(p, M::sAcquisitionSegmentQuantityId, segments);
    Force(p, M::sAcquisitionVerticalSizeId, tileRows);
    Force(p, M::sAcquisitionHorizontalSizeId, tileColumns);
    Force(p, M::sAcquisitionAccumulationId, ones);
    Force(p, M::sAcquisitionOversamplingId, oversampling);
    Force(p, M::sAcquisitionBasePointId, basePoints);
    Force(p, M::sAcquisitionLaserEnabledId, ones);
    Force(p, M::sCurrentFrameConfigId, {0});
}

} // namespace FuzzFrameGeometry
