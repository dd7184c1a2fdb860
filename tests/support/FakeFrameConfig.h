#pragma once

#include "device/KsFrameConfig.h"

#include <cstdint>
#include <vector>

namespace KestroTest {

// A frame geometry given directly: configuration c, optical tile t has the
// segment numbers mConfigs[c][t].mSegments and one acquisition tile with the
// given oversampling and base points (the waveform length of the raw
// streams is their product). Share it as std::shared_ptr<FakeFrameConfig>.
// Unknown configurations or tiles: std::out_of_range, like the real one.
class FakeFrameConfig : public KestroConnection::KsFrameConfig
{
public:
    struct Tile
    {
        std::vector<uint32_t> mSegments;
        uint32_t mOversampling = 1;
        uint32_t mBasePoints = 64;
    };

    std::vector<std::vector<Tile>> mConfigs;

    // Segments aFirst, aFirst + 1, ..., aFirst + aCount - 1.
    static std::vector<uint32_t> Range(uint32_t aFirst, uint32_t aCount);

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
    const Tile& At(uint32_t aFrameConfig, uint32_t aOpticalTile) const;
};

} // namespace KestroTest
