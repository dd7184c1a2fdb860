#pragma once

#include "ui/core/KestroGlobal.h"

#include <QColor>

#include <cstdint>
#include <vector>

// The geometry and colour rules of the 2D channel matrix, free of widgets:
// which channels are shown, how big a cell is and where the grid starts, where
// a channel lands on screen under rotation and inversion (and back, for the
// tooltip), and the colour of a value on the blue-to-red scale.
namespace Ks2DMatrixRules {

// The displayed channels: horizontal mFirstH ... mLastH and vertical mFirstV
// ... mLastV, both ends included.
struct sWindow
{
    unsigned mFirstH = 0;
    unsigned mLastH = 0;
    unsigned mFirstV = 0;
    unsigned mLastV = 0;

    unsigned Columns() const { return mLastH - mFirstH + 1; }
    unsigned Rows() const { return mLastV - mFirstV + 1; }
    bool operator==(const sWindow& aOther) const = default;
};

// The whole grid of aHCount x aVCount channels, or, with a zone of interest,
// the rectangle spanned by the two 1-based global channel indexes aStart and
// aEnd (whichever corners they are). Counts of 0 give an empty window at 0.
KESTRO_EXPORT sWindow DisplayedWindow(unsigned aHCount, unsigned aVCount, bool aZone, int aStart, int aEnd);

// The angle of one displayed cell: 1 for a single cell (so one channel never
// stretches the grid by its whole field of view), else the field of view
// shared by the cells.
KESTRO_EXPORT float AnglePerCell(float aFov, unsigned aCount);

struct sCellGeometry
{
    float mCellWidth = 0.0f;
    float mCellHeight = 0.0f;
    // Top left corner of the first cell; the header column and row lie one
    // cell to the left and above.
    float mX0 = 0.0f;
    float mY0 = 0.0f;
};

// Cells of aColumns x aRows screen cells plus one header column and row in a
// widget of aWidth x aHeight pixels: with aExpand the cells fill the widget;
// otherwise they keep the aspect of the angles per screen column and row and
// fit the widget. The grid and its headers are centred.
KESTRO_EXPORT sCellGeometry CellGeometry(float aWidth, float aHeight, unsigned aColumns, unsigned aRows,
                                         float aColumnAngle, float aRowAngle, bool aExpand);

struct sOrientation
{
    bool mRotate = false;
    bool mInvertH = false;
    bool mInvertV = false;
};

struct sCell
{
    unsigned mColumn = 0;
    unsigned mRow = 0;
    bool operator==(const sCell& aOther) const = default;
};

// The screen cell of the channel at (aHOffset, aVOffset) inside the window.
// aColumns and aRows are the screen counts (swapped window counts under
// rotation).
KESTRO_EXPORT sCell ToScreenCell(unsigned aHOffset, unsigned aVOffset, unsigned aColumns, unsigned aRows,
                                 const sOrientation& aOrientation);
// The channel offsets (mColumn horizontal, mRow vertical) of a screen cell.
KESTRO_EXPORT sCell FromScreenCell(unsigned aColumn, unsigned aRow, unsigned aColumns, unsigned aRows,
                                   const sOrientation& aOrientation);

// The channel number a header shows at position aPosition (1-based) of
// aCount headers whose first displayed channel has the 0-based index aFirst.
KESTRO_EXPORT unsigned HeaderNumber(unsigned aFirst, unsigned aPosition, unsigned aCount, bool aInverted);

// Hue of a value on the scale aMin (0.66, blue) to aMax (0, red), linear or
// logarithmic; values outside the range take the end's hue.
KESTRO_EXPORT double Hue(double aValue, double aMin, double aMax, bool aLogScale);
// The colour of a value: black above aMax and white below aMin with
// aOutOfRangeBW, else the hue at full saturation and value.
KESTRO_EXPORT QColor ValueColor(double aValue, double aMin, double aMax, bool aOutOfRangeBW, bool aLogScale);

// The boundaries of the submodules, in channels from the grid's first edge:
// the running sum of the horizontal channel counts per submodule, one per
// submodule that has a count (aSubmodules submodules, aCounts the values the
// sensor gives; a sensor may give fewer).
KESTRO_EXPORT std::vector<unsigned> SubmoduleEnds(size_t aSubmodules, const std::vector<int64_t>& aCounts);

} // namespace Ks2DMatrixRules
