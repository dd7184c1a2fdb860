#pragma once

#include "device/KsFrameConfig.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroConnection {

// The frame configuration of an engine sensor, read from the sensor's
// frame-configuration constants (parallel arrays: one element per frame
// configuration, per optical-tile entry or per acquisition-tile entry).
//
// CreateProperties defines the properties in the engine client's container;
// once the sensor's constants are read, Initialize (on a fresh manager)
// turns the arrays into lookup tables and precomputes each optical tile's
// list of frame segment numbers, then marks the manager initialised.
//
// Threading: no lock of its own. Initialize runs in one thread before the
// manager is handed out; afterwards the tables are only read and the getters
// may run in any number of threads. Property reads hold that property's
// mutex for the read only.
class KsFrameConfigManager final : public KsFrameConfig
{
public:
    // Property ids.
    static constexpr uint32_t sFrameConfigQuantityId = 0x700001;
    static constexpr uint32_t sFrameOpticalTileQuantityId = 0x700002;
    static constexpr uint32_t sFrameVerticalSegmentSizeId = 0x700003;
    static constexpr uint32_t sFrameHorizontalSegmentSizeId = 0x700004;
    static constexpr uint32_t sFrameSizeId = 0x700005;
    static constexpr uint32_t sFrameRateId = 0x700006;
    static constexpr uint32_t sOpticalTileTotalSizeId = 0x700010;
    static constexpr uint32_t sOpticalTileFrameConfigId = 0x700011;
    static constexpr uint32_t sOpticalTileIndexId = 0x700012;
    static constexpr uint32_t sOpticalTileAcquisitionQuantityId = 0x700013;
    static constexpr uint32_t sOpticalTileVerticalSizeId = 0x700014;
    static constexpr uint32_t sOpticalTileHorizontalSizeId = 0x700015;
    static constexpr uint32_t sOpticalTileDbsdTransitionTimeId = 0x700017;
    static constexpr uint32_t sOpticalTileDbsdPositionId = 0x700018;
    static constexpr uint32_t sAcquisitionTileTotalSizeId = 0x700040;
    static constexpr uint32_t sAcquisitionFrameConfigId = 0x700041;
    static constexpr uint32_t sAcquisitionOpticalTileId = 0x700042;
    static constexpr uint32_t sAcquisitionTileIndexId = 0x700043;
    static constexpr uint32_t sAcquisitionSegmentQuantityId = 0x700044;
    static constexpr uint32_t sAcquisitionVerticalSizeId = 0x700045;
    static constexpr uint32_t sAcquisitionHorizontalSizeId = 0x700046;
    static constexpr uint32_t sAcquisitionAccumulationId = 0x700048;
    static constexpr uint32_t sAcquisitionOversamplingId = 0x700049;
    static constexpr uint32_t sAcquisitionBasePointId = 0x70004A;
    static constexpr uint32_t sAcquisitionLaserEnabledId = 0x70004B;
    static constexpr uint32_t sCurrentFrameConfigId = 0x700500;

    // Echo records carry the segment number as a 16-bit channel index: a
    // tile segment must be below this.
    static constexpr uint64_t sMaxSegmentNumber = 0x10000;

    // Keeps the container (not owned); empty tables, not initialised.
    explicit KsFrameConfigManager(KestroCore::KsPropertiesContainer* aProperties);
    ~KsFrameConfigManager();

    KsFrameConfigManager(const KsFrameConfigManager&) = delete;
    KsFrameConfigManager& operator=(const KsFrameConfigManager&) = delete;

    // Adds the 26 frame-configuration properties (no values) to the
    // container; an id already there fails as AddProperty does.
    void CreateProperties();

    // Builds the tables and segment lists from the current values, then
    // marks the manager initialised. A failure propagates; what was built
    // stays and the manager stays uninitialised. Besides the properties' own
    // failures, a tile whose segments leave its frame (or pass the 16-bit
    // channel range) fails with std::out_of_range.
    void Initialize();
    bool IsInitialized() const;

    uint16_t GetFrameConfigQuantity() const override;
    uint32_t GetOpticalTileQuantity(uint32_t aFrameConfig) const override;
    uint32_t GetFrameVerticalSegmentSize(uint32_t aFrameConfig) const override;
    uint32_t GetFrameHorizontalSegmentSize(uint32_t aFrameConfig) const override;
    uint32_t GetFrameSize(uint32_t aFrameConfig) const override;
    uint32_t GetFrameRate(uint32_t aFrameConfig) const override;
    uint32_t GetOpticalTileTotalSize() const override;
    uint32_t GetAcquisitionTileQuantity(uint32_t aFrameConfig, uint32_t aOpticalTile) const override;
    uint32_t GetOpticalTileVerticalSegment(uint32_t aFrameConfig, uint32_t aOpticalTile) const override;
    uint32_t GetOpticalTileHorizontalSegment(uint32_t aFrameConfig, uint32_t aOpticalTile) const override;
    uint32_t GetAcquisitionTileTotalSize() const override;
    uint32_t GetAcquisitionTileSegmentQuantity(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                               uint32_t aAcquisitionTile) const override;
    uint32_t GetAcquisitionVerticalSegmentSize(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                               uint32_t aAcquisitionTile) const override;
    uint32_t GetAcquisitionHorizontalSegmentSize(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                 uint32_t aAcquisitionTile) const override;
    uint32_t GetAcquisitionAccumulation(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                        uint32_t aAcquisitionTile) const override;
    uint32_t GetAcquisitionOversampling(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                        uint32_t aAcquisitionTile) const override;
    uint32_t GetAcquisitionBasePoint(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                     uint32_t aAcquisitionTile) const override;
    std::vector<uint32_t> GetOpticalTileSegmentOffsets(uint32_t aFrameConfig) const override;
    std::vector<uint32_t> GetSegmentIndex(uint32_t aFrameConfig, uint32_t aOpticalTile) const override;

private:
    using PairKey = std::pair<uint32_t, uint32_t>;
    using TripleKey = std::tuple<uint32_t, uint32_t, uint32_t>;
    using PairTable = std::map<PairKey, uint32_t>;
    using TripleTable = std::map<TripleKey, uint32_t>;

    // Element aIndex of the integer property aId, under its mutex.
    uint32_t ReadValue(uint32_t aId, size_t aIndex) const;

    uint32_t PairLookup(const PairTable& aTable, uint32_t aFrameConfig, uint32_t aOpticalTile,
                        const char* aMessage) const;
    uint32_t TripleLookup(const TripleTable& aTable, uint32_t aFrameConfig, uint32_t aOpticalTile,
                          uint32_t aAcquisitionTile, const char* aMessage) const;

    // The segment numbers of one optical tile (step 3 of Initialize).
    std::vector<uint32_t> BuildTileSegments(uint32_t aFrameConfig, uint32_t aOpticalTile, uint32_t aStart,
                                            uint32_t aFrameWidth, uint64_t aFrameSegments) const;

    KestroCore::KsPropertiesContainer* mProperties;

    // [frame config][optical tile] -> frame segment numbers.
    std::vector<std::vector<std::vector<uint32_t>>> mSegmentIndex;

    PairTable mAcquisitionTileQuantity;
    PairTable mOpticalTileVerticalSegmentSize;
    PairTable mOpticalTileHorizontalSegmentSize;

    TripleTable mSegmentQuantity;
    TripleTable mVerticalSegmentSize;
    TripleTable mHorizontalSegmentSize;
    TripleTable mAccumulation;
    TripleTable mOversampling;
    TripleTable mBasePoint;

    std::atomic<bool> mInitialized{false};
};

} // namespace KestroConnection
