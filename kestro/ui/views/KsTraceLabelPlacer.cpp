#include "ui/views/KsTraceLabelPlacer.h"

#include <algorithm>
#include <limits>

namespace {

long long FloorDivide(long long aNumerator, long long aDenominator)
{
    const long long quotient = aNumerator / aDenominator;
    return (aNumerator % aDenominator != 0 && (aNumerator < 0) != (aDenominator < 0)) ? quotient - 1 : quotient;
}

long long CeilDivide(long long aNumerator, long long aDenominator)
{
    return -FloorDivide(-aNumerator, aDenominator);
}

} // namespace

void KsTraceLabelPlacer::Reset(int aGap)
{
    mGap = std::max(aGap, 0);
    mPlaced.clear();
    mSeen.clear();
    // The bands keep their room for the next paint.
    for (auto& band : mBands)
        band.second.clear();
}

int KsTraceLabelPlacer::BandOf(int aX)
{
    return static_cast<int>(FloorDivide(aX, sBandWidth));
}

QRect KsTraceLabelPlacer::Place(const QRect& aBox, int aLineHeight)
{
    const QRect placed = Find(aBox, aLineHeight);
    if (placed.isEmpty())
        return placed;
    mPlaced.push_back(placed);
    const long long placedRight = static_cast<long long>(placed.right()) + mGap;
    for (int band = BandOf(placed.left());
         band <= BandOf(static_cast<int>(std::min<long long>(placedRight, std::numeric_limits<int>::max()))); ++band)
        mBands[band].push_back(mPlaced.size() - 1);
    return placed;
}

QRect KsTraceLabelPlacer::Find(const QRect& aBox, int aLineHeight)
{
    if (aBox.isEmpty())
        return {};
    const long long step = std::max(aLineHeight, 1);
    // The columns the label keeps to itself: its own and the gap after it;
    // two labels meet when these meet.
    const long long left = aBox.left();
    const long long right = static_cast<long long>(aBox.right()) + mGap;
    const long long top = aBox.top();
    const long long bottom = aBox.bottom();
    // A label moved up stays below the top of the widget; where it starts
    // it may stay even above it.
    const long long highest = top > 0 ? top / step : 0;

    // The ranges of steps up at which a placed label of the same columns is
    // in the way (each placed label seen once, whatever its bands).
    if (++mVisit == 0) {
        std::fill(mSeen.begin(), mSeen.end(), 0u);
        mVisit = 1;
    }
    mSeen.resize(mPlaced.size(), 0);
    mTaken.clear();
    long long taken = 0;
    const int lastBand = BandOf(static_cast<int>(std::min<long long>(right, std::numeric_limits<int>::max())));
    for (int band = BandOf(aBox.left()); band <= lastBand; ++band) {
        const auto found = mBands.find(band);
        if (found == mBands.end())
            continue;
        for (const size_t index : found->second) {
            if (mSeen[index] == mVisit)
                continue;
            mSeen[index] = mVisit;
            const QRect& other = mPlaced[index];
            if (left > static_cast<long long>(other.right()) + mGap || other.left() > right)
                continue;
            const long long first = std::max<long long>(CeilDivide(top - other.bottom(), step), 0);
            const long long last = std::min(FloorDivide(bottom - other.top(), step), highest);
            if (first <= last) {
                mTaken.emplace_back(first, last);
                taken += last - first + 1;
            }
        }
    }
    // The first free step: among the first taken + 1 steps one is free
    // unless the top is reached first.
    const long long candidates = std::min(highest, taken) + 1;
    mBlocked.assign(static_cast<size_t>(candidates), 0);
    for (const auto& [first, last] : mTaken) {
        for (long long n = first; n <= last && n < candidates; ++n)
            mBlocked[static_cast<size_t>(n)] = 1;
    }
    const auto free = std::find(mBlocked.begin(), mBlocked.end(), 0);
    if (free == mBlocked.end())
        return {};
    const long long steps = free - mBlocked.begin();
    return aBox.translated(0, static_cast<int>(-steps * step));
}
