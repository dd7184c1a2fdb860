#pragma once

#include <cstdint>
#include <vector>

namespace KestroConnection {

// Read-only geometry of an engine sensor's frames.
//
// A frame is a grid of segments (channels), numbered row by row across the
// whole frame (number = row x frame width + column). The sensor knows several
// frame configurations; each is divided into optical tiles (rectangular
// blocks of segments), and each optical tile into acquisition tiles with
// their own acquisition settings. Indices are unsigned 32-bit.
//
// Implementations are shared through std::shared_ptr of the implementing
// class and destroyed through it; the destructor is therefore not virtual
// and not public.
class KsFrameConfig
{
public:
    virtual uint16_t GetFrameConfigQuantity() const = 0;
    virtual uint32_t GetOpticalTileQuantity(uint32_t aFrameConfig) const = 0;
    virtual uint32_t GetFrameVerticalSegmentSize(uint32_t aFrameConfig) const = 0;
    virtual uint32_t GetFrameHorizontalSegmentSize(uint32_t aFrameConfig) const = 0;
    virtual uint32_t GetFrameSize(uint32_t aFrameConfig) const = 0;
    virtual uint32_t GetFrameRate(uint32_t aFrameConfig) const = 0;
    virtual uint32_t GetOpticalTileTotalSize() const = 0;
    virtual uint32_t GetAcquisitionTileQuantity(uint32_t aFrameConfig, uint32_t aOpticalTile) const = 0;
    virtual uint32_t GetOpticalTileVerticalSegment(uint32_t aFrameConfig, uint32_t aOpticalTile) const = 0;
    virtual uint32_t GetOpticalTileHorizontalSegment(uint32_t aFrameConfig, uint32_t aOpticalTile) const = 0;
    virtual uint32_t GetAcquisitionTileTotalSize() const = 0;
    virtual uint32_t GetAcquisitionTileSegmentQuantity(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                       uint32_t aAcquisitionTile) const = 0;
    virtual uint32_t GetAcquisitionVerticalSegmentSize(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                       uint32_t aAcquisitionTile) const = 0;
    virtual uint32_t GetAcquisitionHorizontalSegmentSize(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                         uint32_t aAcquisitionTile) const = 0;
    virtual uint32_t GetAcquisitionAccumulation(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                uint32_t aAcquisitionTile) const = 0;
    virtual uint32_t GetAcquisitionOversampling(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                                uint32_t aAcquisitionTile) const = 0;
    virtual uint32_t GetAcquisitionBasePoint(uint32_t aFrameConfig, uint32_t aOpticalTile,
                                             uint32_t aAcquisitionTile) const = 0;
    // The frame segment number where each optical tile of the frame
    // configuration starts, one per optical tile.
    virtual std::vector<uint32_t> GetOpticalTileSegmentOffsets(uint32_t aFrameConfig) const = 0;
    // The frame segment numbers covered by the optical tile, row by row, left
    // to right (a copy).
    virtual std::vector<uint32_t> GetSegmentIndex(uint32_t aFrameConfig, uint32_t aOpticalTile) const = 0;

protected:
    KsFrameConfig() = default;
    ~KsFrameConfig() = default;
    KsFrameConfig(const KsFrameConfig&) = default;
    KsFrameConfig& operator=(const KsFrameConfig&) = default;
};

} // namespace KestroConnection
