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
    if (aBox.isEmpty())
        return {};
    const long long step = std::max(aLineHeight, 1);
    // The columns the label keeps to itself: its own and the gap after it;
    // two labels meet when these meet.
    const long long left = aBox.left();
    const long long right = static_cast<long long>(aBox.right()) + mGap;
    mNear.clear();
    for (int band = BandOf(aBox.left()); band <= BandOf(static_cast<int>(std::min<long long>(right, std::numeric_limits<int>::max())));
         ++band) {
        const auto found = mBands.find(band);
        if (found != mBands.end())
            mNear.insert(mNear.end(), found->second.begin(), found->second.end());
    }
    std::sort(mNear.begin(), mNear.end());
    mNear.erase(std::unique(mNear.begin(), mNear.end()), mNear.end());

    // The numbers of steps up at which a placed label is in the way.
    const long long top = aBox.top();
    const long long bottom = aBox.bottom();
    mTaken.clear();
    for (const size_t index : mNear) {
        const QRect& other = mPlaced[index];
        if (left > static_cast<long long>(other.right()) + mGap || other.left() > right)
            continue;
        const long long first = std::max<long long>(CeilDivide(top - other.bottom(), step), 0);
        const long long last = FloorDivide(bottom - other.top(), step);
        if (first <= last)
            mTaken.emplace_back(first, last);
    }
    std::sort(mTaken.begin(), mTaken.end());
    long long steps = 0;
    for (const auto& [first, last] : mTaken) {
        if (first > steps)
            break;
        steps = std::max(steps, last + 1);
    }
    // A label moved up stays below the top of the widget.
    if (steps > 0 && top - steps * step < 0)
        return {};

    const QRect placed = aBox.translated(0, static_cast<int>(-steps * step));
    mPlaced.push_back(placed);
    const long long placedRight = static_cast<long long>(placed.right()) + mGap;
    for (int band = BandOf(placed.left()); band <= BandOf(static_cast<int>(std::min<long long>(placedRight, std::numeric_limits<int>::max())));
         ++band)
        mBands[band].push_back(mPlaced.size() - 1);
    return placed;
}
