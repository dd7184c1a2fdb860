#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace KestroConnection {

struct KsEcho;

// The directions of an engine's channels, worked out once per geometry so
// that placing an echo is three products of its distance: per entry the
// cosine and sine of the azimuth and of the elevation. The products are
// taken in the order of SphericalToCartesian, so the points are those of
// SphericalToCartesian to the bit.
//
// Two sources: the channel-angle tables (azimuth and elevation in degrees,
// one entry per channel of every frame configuration), or without them the
// default grid of h x v channels over 50 x 120 degrees.
//
// Not thread-safe: the owner serialises Update, UpdateGrid and Place.
class KsChannelDirectionTable
{
public:
    // The angle tables and the first entry of the frame configuration in
    // use: the directions of the entries a 16-bit channel reaches from it
    // are worked out again only when the tables differ (bit for bit) from
    // those of the last Update, the first entry changed, or after
    // UpdateGrid. Returns whether they were worked out.
    bool Update(std::vector<float> aAzimuth, std::vector<float> aElevation, uint64_t aFirst);
    // Update with the angle tables of the last Update (the caller knows that
    // they did not change): worked out again only when the first entry
    // changed. False, and nothing done, after UpdateGrid or before any
    // Update.
    bool UpdateFirst(uint64_t aFirst);
    // The default grid of aHorizontal x aVertical channels (both above 0);
    // worked out again only when the grid changed or after Update.
    bool UpdateGrid(uint32_t aHorizontal, uint32_t aVertical);

    // Coordinates (metres, from raw distances in millimetres) of every echo
    // with a distance of 0 or more, for the entries aBase + channel index; a
    // negative distance keeps its coordinates. With angle tables an entry
    // past the tables fails with std::out_of_range "Channel angle table too
    // short ..."; on the grid a channel past it is placed by its column and
    // row as any other. An angle outside SphericalToCartesian's range fails
    // as that function does. The echoes before a failing one are placed.
    void Place(std::span<KsEcho> aEchoes, uint64_t aBase) const;
    // Place for echoes whose entries all have a worked-out direction within
    // range; false (the echoes left as they may be) at the first echo with
    // none, which Place then handles or refuses. Throws nothing.
    bool TryPlace(std::span<KsEcho> aEchoes, uint64_t aBase) const noexcept;

    // Counts the times the directions were worked out (by Update or
    // UpdateGrid): unchanged between two reads, the same directions.
    uint64_t Generation() const { return mGeneration; }

private:
    struct Direction
    {
        double mCosDelta = 0.0;
        double mCosTheta = 0.0;
        double mSinTheta = 0.0;
        double mSinDelta = 0.0;
    };

    // Works the directions out from the entries of mAzimuth and mElevation
    // that a 16-bit channel reaches from mFirst.
    void BuildFromFirst();
    // Works the directions out from angles in degrees (the entries from
    // mFirst on).
    void Build(const std::vector<double>& aAzimuth, const std::vector<double>& aElevation);
    // The grid's angles (degrees) of a channel.
    double GridAzimuth(uint64_t aChannel) const;
    double GridElevation(uint64_t aChannel) const;
    // The point of an entry without a worked-out direction (checked as
    // SphericalToCartesian does).
    void PlaceOutside(KsEcho& aEcho, uint64_t aEntry) const;

    template <bool CheckRange>
    void PlaceEchoes(std::span<KsEcho> aEchoes, uint64_t aBase) const;
    void PlaceGridEchoes(std::span<KsEcho> aEchoes) const;

    // The source of the directions.
    bool mGrid = false;
    bool mHasTables = false;
    std::vector<float> mAzimuth;
    std::vector<float> mElevation;
    uint32_t mHorizontal = 0;
    uint32_t mVertical = 0;

    // Per entry of the angle tables from mFirst on.
    uint64_t mFirst = 0;
    std::vector<Direction> mDirections;
    // The grid: cosine and sine per column (azimuth) and per row
    // (elevation), and the reciprocal of the column count that finds a
    // channel's row by a product (exact for 16-bit channels).
    std::vector<double> mColumnCos;
    std::vector<double> mColumnSin;
    std::vector<double> mRowCos;
    std::vector<double> mRowSin;
    uint64_t mRowMultiplier = 0;
    // Per worked-out entry (table) or per channel of the grid: both angles within SphericalToCartesian's range; checked
    // per echo only when some entry is not.
    std::vector<bool> mUsable;
    bool mAllUsable = true;
    uint64_t mGeneration = 0;
};

} // namespace KestroConnection
