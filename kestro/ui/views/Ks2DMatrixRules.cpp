/*
 * Computes the widget-free rules of the channel matrix: which channels are displayed, how big the
 * cells are and where they start, where a channel lands on screen and back, the header numbers,
 * the blue-to-red colour scale and the submodule boundaries. Every function works only from its
 * arguments, so the widget can call them again at each paint and mouse move.
 */
#include "ui/views/Ks2DMatrixRules.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Ks2DMatrixRules {

namespace {

constexpr double kBlueHue = 0.66;

} // namespace

sWindow DisplayedWindow(unsigned aHCount, unsigned aVCount, bool aZone, int aStart, int aEnd)
{
    sWindow window;
    if (aHCount == 0 || aVCount == 0)
        return window;
    window.mLastH = aHCount - 1;
    window.mLastV = aVCount - 1;
    if (!aZone)
        return window;

    // Indexes below 1 count as 1 and become 0-based; the row is index / aHCount and the column is
    // index % aHCount. E.g. aHCount 8, aStart 10, aEnd 3: 9 gives column 1 row 1 and 2 gives
    // column 2 row 0, so after the swaps the window is columns 1..2 and rows 0..1.
    const unsigned start = static_cast<unsigned>(std::max(aStart, 1) - 1);
    const unsigned end = static_cast<unsigned>(std::max(aEnd, 1) - 1);
    window.mFirstH = start % aHCount;
    window.mLastH = end % aHCount;
    window.mFirstV = start / aHCount;
    window.mLastV = end / aHCount;
    if (window.mFirstH > window.mLastH)
        std::swap(window.mFirstH, window.mLastH);
    if (window.mFirstV > window.mLastV)
        std::swap(window.mFirstV, window.mLastV);
    return window;
}

float AnglePerCell(float aFov, unsigned aCount)
{
    if (aCount <= 1)
        return 1.0f;
    return aFov / static_cast<float>(aCount);
}

sCellGeometry CellGeometry(float aWidth, float aHeight, unsigned aColumns, unsigned aRows, float aColumnAngle,
                           float aRowAngle, bool aExpand)
{
    sCellGeometry cell;
    const float columns = static_cast<float>(aColumns);
    const float rows = static_cast<float>(aRows);
    cell.mCellWidth = aWidth / (columns + 1.0f);
    if (aExpand) {
        cell.mCellHeight = aHeight / (rows + 1.0f);
    } else {
        // Each cell's width:height follows column angle:row angle. If that grid plus its header
        // row is too tall, height is fitted first and width follows. E.g. 500x400 pixels, 4x2
        // cells, angles 1 and 2: width 100 and height 200, but 3*200 > 400, so height is 133.3 and
        // width 66.7.
        cell.mCellHeight = cell.mCellWidth * aRowAngle / aColumnAngle;
        if ((rows + 1.0f) * cell.mCellHeight > aHeight) {
            cell.mCellHeight = aHeight / (rows + 1.0f);
            cell.mCellWidth = cell.mCellHeight * aColumnAngle / aRowAngle;
        }
    }
    // This centres the cells plus the header column one cell to their left. In the example above,
    // x0 = (500 - 3*66.7)/2 = 150.
    cell.mX0 = (aWidth - (columns - 1.0f) * cell.mCellWidth) / 2.0f;
    cell.mY0 = (aHeight - (rows - 1.0f) * cell.mCellHeight) / 2.0f;
    return cell;
}

sCell ToScreenCell(unsigned aHOffset, unsigned aVOffset, unsigned aColumns, unsigned aRows,
                   const sOrientation& aOrientation)
{
    // Rotation swaps first and inversion then mirrors within the screen counts; FromScreenCell
    // undoes these steps in reverse order.
    sCell cell{aOrientation.mRotate ? aVOffset : aHOffset, aOrientation.mRotate ? aHOffset : aVOffset};
    if (aOrientation.mInvertH)
        cell.mColumn = aColumns - cell.mColumn - 1;
    if (aOrientation.mInvertV)
        cell.mRow = aRows - cell.mRow - 1;
    return cell;
}

sCell FromScreenCell(unsigned aColumn, unsigned aRow, unsigned aColumns, unsigned aRows,
                     const sOrientation& aOrientation)
{
    unsigned u = aOrientation.mInvertH ? aColumns - 1 - aColumn : aColumn;
    unsigned v = aOrientation.mInvertV ? aRows - 1 - aRow : aRow;
    if (aOrientation.mRotate)
        std::swap(u, v);
    return sCell{u, v};
}

unsigned HeaderNumber(unsigned aFirst, unsigned aPosition, unsigned aCount, bool aInverted)
{
    // Headers are 1-based: with aFirst 0 and aCount 3, positions 1..3 read 1, 2, 3, or 3, 2, 1
    // when inverted.
    return aInverted ? aFirst + aCount - aPosition + 1 : aFirst + aPosition;
}

double Hue(double aValue, double aMin, double aMax, bool aLogScale)
{
    if (aValue <= aMin)
        return kBlueHue;
    if (aValue >= aMax)
        return 0.0;
    const double d = aValue - aMin;
    const double r = aMax - aMin;
    if (aLogScale)
        return (1.0 - std::log10(d + 1.0) / std::log10(r + 1.0)) * kBlueHue;
    return (1.0 - d / r) * kBlueHue;
}

QColor ValueColor(double aValue, double aMin, double aMax, bool aOutOfRangeBW, bool aLogScale)
{
    if (aOutOfRangeBW) {
        if (aValue > aMax)
            return QColor(Qt::black);
        if (aValue < aMin)
            return QColor(Qt::white);
    }
    QColor color;
    color.setHsvF(static_cast<float>(Hue(aValue, aMin, aMax, aLogScale)), 1.0f, 1.0f, 1.0f);
    return color;
}

std::vector<unsigned> SubmoduleEnds(size_t aSubmodules, const std::vector<int64_t>& aCounts)
{
    std::vector<unsigned> ends;
    const size_t known = std::min(aSubmodules, aCounts.size());
    ends.reserve(known);
    int64_t sum = 0;
    for (size_t k = 0; k < known; ++k) {
        sum += aCounts[k];
        // A negative running sum is clamped to 0; counts 16, 16, 32 give ends 16, 32, 64.
        ends.push_back(static_cast<unsigned>(std::max<int64_t>(sum, 0)));
    }
    return ends;
}

} // namespace Ks2DMatrixRules
