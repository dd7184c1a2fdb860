/*
 * Works out, per channel entry, the cosine and sine of azimuth and elevation, so that placing an
 * echo takes three products of its distance. The directions come either from angle tables (Update,
 * UpdateFirst, which rebuild through BuildFromFirst and Build only when the tables or first entry
 * change) or from the default grid (UpdateGrid, which keeps per-column and per-row values plus a
 * row multiplier). Place picks the grid loop, an unchecked table loop or a range-checked one;
 * entries without a usable direction fall back to PlaceOutside. TryPlace is the non-throwing
 * variant that reports false where Place would fall back.
 */
#include "device/KsChannelDirectionTable.h"

#include "core/KsEcho.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace KestroConnection {

namespace {

constexpr double sPi = 3.14159265358979323846;
constexpr double sDegreesToRadians = sPi / 180.0;

// Byte comparison: a NaN matches the same NaN bits, while -0.0 and 0.0 differ; empty vectors match
// without calling memcmp.
bool SameBits(const std::vector<float>& aLeft, const std::vector<float>& aRight)
{
    return aLeft.size() == aRight.size() &&
           (aLeft.empty() || std::memcmp(aLeft.data(), aRight.data(), aLeft.size() * sizeof(float)) == 0);
}

} // namespace

bool KsChannelDirectionTable::Update(std::vector<float> aAzimuth, std::vector<float> aElevation, uint64_t aFirst)
{
    // After UpdateGrid mGrid is set and the tables were cleared, so this shortcut is never taken
    // and the tables are rebuilt.
    if (mHasTables && !mGrid && SameBits(aAzimuth, mAzimuth) && SameBits(aElevation, mElevation)) {
        return UpdateFirst(aFirst);
    }
    mAzimuth = std::move(aAzimuth);
    mElevation = std::move(aElevation);
    mHasTables = true;
    mGrid = false;
    mFirst = aFirst;
    BuildFromFirst();
    return true;
}

bool KsChannelDirectionTable::UpdateFirst(uint64_t aFirst)
{
    if (!mHasTables || mGrid || aFirst == mFirst) {
        return false;
    }
    mFirst = aFirst;
    BuildFromFirst();
    return true;
}

void KsChannelDirectionTable::BuildFromFirst()
{
    // Echo records carry 16-bit channel numbers: no entry past them is
    // reached.
    const uint64_t size = std::min<uint64_t>(mAzimuth.size(), mElevation.size());
    // A first entry past the tables gives an empty range: no directions, and every echo then
    // reaches PlaceOutside, which throws out_of_range. Example: size 100, mFirst 150 gives first
    // 100, end 100.
    const uint64_t first = std::min(mFirst, size);
    // At most 65536 entries: size 200000, first 10 gives end 65546.
    const uint64_t end = std::min<uint64_t>(size, first + 0x10000);
    const auto from = static_cast<std::ptrdiff_t>(first);
    const auto to = static_cast<std::ptrdiff_t>(end);
    // The float angles widen to double here, before the degree-to-radian product.
    Build(std::vector<double>(mAzimuth.begin() + from, mAzimuth.begin() + to),
          std::vector<double>(mElevation.begin() + from, mElevation.begin() + to));
}

bool KsChannelDirectionTable::UpdateGrid(uint32_t aHorizontal, uint32_t aVertical)
{
    if (mGrid && mHorizontal == aHorizontal && mVertical == aVertical) {
        return false;
    }
    mGrid = true;
    mHasTables = false;
    mHorizontal = aHorizontal;
    mVertical = aVertical;
    mAzimuth.clear();
    mElevation.clear();
    mDirections.clear();
    // Echo records carry 16-bit channel numbers: no column or row lies past
    // them.
    const uint32_t columns = std::min<uint32_t>(aHorizontal, 0x10000);
    // Only rows that a 16-bit channel can reach; aHorizontal must not be 0. Example: 1000 columns
    // gives 65536/1000 + 1 = 66 rows, and channel 65535 lies in row 65.
    const uint32_t rows = std::min<uint32_t>(aVertical, 0x10000 / aHorizontal + 1);
    mColumnCos.resize(columns);
    mColumnSin.resize(columns);
    mRowCos.resize(rows);
    mRowSin.resize(rows);
    std::vector<bool> usableColumns(columns);
    std::vector<bool> usableRows(rows);
    for (uint32_t column = 0; column < columns; ++column) {
        const double theta = GridAzimuth(column) * sDegreesToRadians;
        usableColumns[column] = !(theta < -sPi || theta > sPi);
        mColumnCos[column] = std::cos(theta);
        mColumnSin[column] = std::sin(theta);
    }
    for (uint32_t row = 0; row < rows; ++row) {
        // row * aHorizontal is the first channel of the row, since GridElevation divides by
        // mHorizontal.
        const double delta = GridElevation(uint64_t{row} * aHorizontal) * sDegreesToRadians;
        usableRows[row] = !(delta < -sPi / 2 || delta > sPi / 2);
        mRowCos[row] = std::cos(delta);
        mRowSin[row] = std::sin(delta);
    }
    // mUsable holds one flag per grid channel, capped at 65536; its size is the bound that
    // PlaceGridEchoes and TryPlace check.
    const uint64_t channels = std::min<uint64_t>(uint64_t{aHorizontal} * aVertical, 0x10000);
    mUsable.assign(channels, true);
    mAllUsable = true;
    for (uint64_t channel = 0; channel < channels; ++channel) {
        mUsable[channel] = usableColumns[channel % aHorizontal] && usableRows[channel / aHorizontal];
        mAllUsable = mAllUsable && mUsable[channel];
    }
    // ceil(2^32 / h), so (channel * multiplier) >> 32 equals channel / h for 16-bit channels.
    // Example: h 3 gives 1431655766; channel 7 gives row 2 and column 1.
    mRowMultiplier = ((uint64_t{1} << 32) + aHorizontal - 1) / aHorizontal;
    ++mGeneration;
    return true;
}

double KsChannelDirectionTable::GridAzimuth(uint64_t aChannel) const
{
    const uint32_t column = static_cast<uint32_t>(aChannel % mHorizontal);
    // The centre of the column's share of 50 degrees: with 4 columns, column 0 lies at -18.75 and
    // column 3 at 18.75.
    return column * 50.0 / mHorizontal + 50.0 / (2.0 * mHorizontal) - 25.0;
}

double KsChannelDirectionTable::GridElevation(uint64_t aChannel) const
{
    const uint32_t row = static_cast<uint32_t>(aChannel / mHorizontal);
    // The centre of the row's share of 120 degrees: with 2 rows, row 0 lies at -30 and row 1 at
    // 30.
    return row * 120.0 / mVertical + 120.0 / (2.0 * mVertical) - 60.0;
}

void KsChannelDirectionTable::Build(const std::vector<double>& aAzimuth, const std::vector<double>& aElevation)
{
    const size_t size = aAzimuth.size();
    std::vector<Direction> directions(size);
    std::vector<bool> usable(size);
    bool allUsable = true;
    for (size_t i = 0; i < size; ++i) {
        // The angles as SphericalToCartesian receives them when an echo is
        // placed, and its range check.
        const double theta = aAzimuth[i] * sDegreesToRadians;
        const double delta = aElevation[i] * sDegreesToRadians;
        // A refused entry is placed through PlaceOutside, so SphericalToCartesian raises its own
        // error for it.
        usable[i] = !(theta < -sPi || theta > sPi || delta < -sPi / 2 || delta > sPi / 2);
        allUsable = allUsable && usable[i];
        Direction& direction = directions[i];
        direction.mCosDelta = std::cos(delta);
        direction.mCosTheta = std::cos(theta);
        direction.mSinTheta = std::sin(theta);
        direction.mSinDelta = std::sin(delta);
    }
    // The generation advances only once the new directions and flags are in place.
    mDirections = std::move(directions);
    mUsable = std::move(usable);
    mAllUsable = allUsable;
    ++mGeneration;
}

void KsChannelDirectionTable::PlaceOutside(KsEcho& aEcho, uint64_t aEntry) const
{
    // Millimetres to metres: 1500 becomes 1.5.
    const double rho = aEcho.mDistance / 1000.0;
    double azimuth = 0.0;
    double elevation = 0.0;
    if (mGrid) {
        azimuth = GridAzimuth(aEntry);
        elevation = GridElevation(aEntry);
    } else if (aEntry < mAzimuth.size() && aEntry < mElevation.size()) {
        azimuth = mAzimuth[aEntry];
        elevation = mElevation[aEntry];
    } else {
        throw std::out_of_range("Channel angle table too short for channel " + std::to_string(aEcho.mChannelIndex) +
                                " (entry " + std::to_string(aEntry) + ")");
    }
    const KestroCore::KsPoint3D point =
        KestroCore::SphericalToCartesian(rho, azimuth * sDegreesToRadians, elevation * sDegreesToRadians);
    aEcho.mX = static_cast<float>(point.x);
    aEcho.mY = static_cast<float>(point.y);
    aEcho.mZ = static_cast<float>(point.z);
}

void KsChannelDirectionTable::Place(std::span<KsEcho> aEchoes, uint64_t aBase) const
{
    if (mGrid) {
        PlaceGridEchoes(aEchoes);
    } else if (mAllUsable) {
        PlaceEchoes<false>(aEchoes, aBase);
    } else {
        PlaceEchoes<true>(aEchoes, aBase);
    }
}

template <bool CheckRange>
void KsChannelDirectionTable::PlaceEchoes(std::span<KsEcho> aEchoes, uint64_t aBase) const
{
    const Direction* directions = mDirections.data();
    const uint64_t size = mDirections.size();
    for (KsEcho& echo : aEchoes) {
        if (echo.mDistance < 0) {
            continue;
        }
        const uint64_t entry = aBase + echo.mChannelIndex;
        // Wraps round for an entry before the first.
        const uint64_t index = entry - mFirst;
        if (index >= size || (CheckRange && !mUsable[index])) {
            // Outside the worked-out entries, or refused with
            // SphericalToCartesian's own error.
            PlaceOutside(echo, entry);
            continue;
        }
        const Direction& direction = directions[index];
        const double rho = echo.mDistance / 1000.0;
        echo.mX = static_cast<float>(rho * direction.mCosDelta * direction.mCosTheta);
        echo.mY = static_cast<float>(rho * direction.mCosDelta * direction.mSinTheta);
        echo.mZ = static_cast<float>(rho * direction.mSinDelta);
    }
}

bool KsChannelDirectionTable::TryPlace(std::span<KsEcho> aEchoes, uint64_t aBase) const noexcept
{
    if (mGrid) {
        const uint64_t channels = mUsable.size();
        for (const KsEcho& echo : aEchoes) {
            // On the grid every echo is checked before any is placed, so a false answer leaves all
            // of them untouched; with tables, earlier echoes may already be placed.
            if (echo.mDistance >= 0 &&
                (echo.mChannelIndex >= channels || (!mAllUsable && !mUsable[echo.mChannelIndex]))) {
                return false;
            }
        }
        PlaceGridEchoes(aEchoes);
        return true;
    }
    const Direction* directions = mDirections.data();
    const uint64_t size = mDirections.size();
    for (KsEcho& echo : aEchoes) {
        if (echo.mDistance < 0) {
            continue;
        }
        // Wraps as in PlaceEchoes, so an entry before mFirst fails the size check.
        const uint64_t index = aBase + echo.mChannelIndex - mFirst;
        if (index >= size || (!mAllUsable && !mUsable[index])) {
            return false;
        }
        const Direction& direction = directions[index];
        const double rho = echo.mDistance / 1000.0;
        echo.mX = static_cast<float>(rho * direction.mCosDelta * direction.mCosTheta);
        echo.mY = static_cast<float>(rho * direction.mCosDelta * direction.mSinTheta);
        echo.mZ = static_cast<float>(rho * direction.mSinDelta);
    }
    return true;
}

void KsChannelDirectionTable::PlaceGridEchoes(std::span<KsEcho> aEchoes) const
{
    const uint64_t channels = mUsable.size();
    const uint64_t horizontal = mHorizontal;
    for (KsEcho& echo : aEchoes) {
        if (echo.mDistance < 0) {
            continue;
        }
        const uint64_t channel = echo.mChannelIndex;
        if (channel >= channels || (!mAllUsable && !mUsable[channel])) {
            PlaceOutside(echo, channel);
            continue;
        }
        // A multiply and shift replaces the division by the column count; the column is the
        // remainder.
        const uint64_t row = (channel * mRowMultiplier) >> 32;
        const uint64_t column = channel - row * horizontal;
        const double rho = echo.mDistance / 1000.0;
        const double cosDelta = mRowCos[row];
        echo.mX = static_cast<float>(rho * cosDelta * mColumnCos[column]);
        echo.mY = static_cast<float>(rho * cosDelta * mColumnSin[column]);
        echo.mZ = static_cast<float>(rho * mRowSin[row]);
    }
}

} // namespace KestroConnection
