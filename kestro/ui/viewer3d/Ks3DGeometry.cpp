/*
 * Pure geometry for the 3D echo view: pose matrices, axis swaps and inversions, the vertices drawn
 * for each echo, hue colouring and field-of-view pyramids. BuildPoseMatrix gives a row-major 4×4
 * matrix whose upper 3×3 block is the yaw-pitch-roll rotation and whose last column is the
 * position. Echo vertices are inverted, then swapped, then posed; FieldOfViewPyramids poses first
 * and reorders the axes afterwards through AxisOrder. Hue maps a value onto a hue range, and
 * HueRgb turns a hue into RGB through a table of QColor results built on first use.
 */
#include "ui/viewer3d/Ks3DGeometry.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Ks3DGeometry {

PoseMatrix BuildPoseMatrix(double aX, double aY, double aZ, double aYaw, double aPitch, double aRoll)
{
    const double cy = std::cos(aYaw);
    const double sy = std::sin(aYaw);
    const double cp = std::cos(aPitch);
    const double sp = std::sin(aPitch);
    const double cr = std::cos(aRoll);
    const double sr = std::sin(aRoll);
    PoseMatrix pose{};
    pose[0] = {cp * cy, sr * sp * cy - cr * sy, sr * sy + cr * sp * cy, aX};
    pose[1] = {cp * sy, sr * sp * sy + cr * cy, cr * sp * sy - sr * cy, aY};
    pose[2] = {-sp, sr * cp, cr * cp, aZ};
    pose[3] = {0.0, 0.0, 0.0, 1.0};
    return pose;
}

PoseMatrix IdentityPose()
{
    // With every angle zero the cosines are 1 and the sines 0, so the rotation rows are exactly
    // the unit rows.
    return BuildPoseMatrix(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

namespace {

// The bodies of ApplyPose and ApplySwaps, inlined into the per-echo work
// (the exported functions may not be).
inline Vector3 Posed(const PoseMatrix& aPose, const Vector3& aPoint)
{
    Vector3 result{};
    for (int row = 0; row < 3; ++row) {
        // The fourth row is skipped: points carry no w, and the translation column is added as if
        // w were 1.
        result[row] = aPose[row][0] * aPoint[0] + aPose[row][1] * aPoint[1] + aPose[row][2] * aPoint[2] + aPose[row][3];
    }
    return result;
}

inline Vector3 Swapped(const AxisOptions& aOptions, const Vector3& aPoint)
{
    Vector3 result = aPoint;
    // The swaps run in a fixed order on the running result, so they compose: XY and XZ together
    // turn (x, y, z) into (y, x, z) and then into (z, x, y).
    if (aOptions.mSwapXY) {
        std::swap(result[0], result[1]);
    }
    if (aOptions.mSwapXZ) {
        std::swap(result[0], result[2]);
    }
    if (aOptions.mSwapYZ) {
        std::swap(result[1], result[2]);
    }
    return result;
}

} // namespace

Vector3 ApplyPose(const PoseMatrix& aPose, const Vector3& aPoint)
{
    return Posed(aPose, aPoint);
}

Vector3 ApplySwaps(const AxisOptions& aOptions, const Vector3& aPoint)
{
    return Swapped(aOptions, aPoint);
}

std::array<int, 3> AxisOrder(const AxisOptions& aOptions)
{
    std::array<int, 3> order{0, 1, 2};
    // Applying the same swaps to index labels gives an order with Swapped(p)[i] == p[order[i]];
    // for XY plus XZ it is {2, 0, 1}, matching the example in Swapped.
    if (aOptions.mSwapXY) {
        std::swap(order[0], order[1]);
    }
    if (aOptions.mSwapXZ) {
        std::swap(order[0], order[2]);
    }
    if (aOptions.mSwapYZ) {
        std::swap(order[1], order[2]);
    }
    return order;
}

Vector3 InversionFactors(const AxisOptions& aOptions)
{
    return {aOptions.mInvertX ? -1.0 : 1.0, aOptions.mInvertY ? -1.0 : 1.0, aOptions.mInvertZ ? -1.0 : 1.0};
}

// These counts match what AppendEchoVertices appends: one point, four plane corners, or those four
// corners plus four slightly farther ones for a cube.
size_t VerticesPerEcho(int aShape)
{
    switch (aShape) {
    case ePlanes: return 4;
    case eCubes: return 8;
    default: return 1;
    }
}

void AppendEchoVertices(int aShape, const AxisOptions& aOptions, const PoseMatrix& aPose, float aX, float aY,
                        float aZ, double aHorizontalHalfStep, double aVerticalHalfStep, std::vector<Vector3>& aVertices)
{
    const Vector3 inversion = InversionFactors(aOptions);
    const double x = aX;
    const double y = aY;
    const double z = aZ;
    // Any shape other than planes and cubes is drawn as the echo point itself, inverted, swapped
    // and posed.
    if (aShape != ePlanes && aShape != eCubes) {
        aVertices.push_back(Posed(aPose, Swapped(aOptions, {x * inversion[0], y * inversion[1], z * inversion[2]})));
        return;
    }
    // Spherical coordinates of the echo: r is its distance, azimuth is measured in the x-y plane
    // from +x, and polar is measured from +z; (10, 0, 0) gives r 10, azimuth 0 and polar π/2.
    const double r = std::sqrt(x * x + y * y + z * z);
    const double azimuth = std::atan2(y, x);
    // An echo at the sensor has no direction: its corners all lie at the
    // origin (no NaN from 0/0), and it keeps its cell.
    const double polar = r > 0.0 ? std::acos(std::clamp(z / r, -1.0, 1.0)) : M_PI / 2.0;
    // Corner j lies at polar + V[j] * vertical half step and azimuth + H[j]
    // * horizontal half step (signs below); the two polar and the two
    // azimuth angles are each computed once.
    static constexpr int sHorizontalSides[4] = {0, 0, 1, 1};
    // Read pairwise, j runs through (v0,h0), (v1,h0), (v1,h1) and (v0,h1), going round the cell's
    // edge so that consecutive corners share a side.
    static constexpr int sVerticalSides[4] = {0, 1, 1, 0};
    // Index 0 adds the half step and index 1 subtracts it; with half steps of 0.01, the echo at
    // (10, 0, 0) gets corner 0 at polar π/2 + 0.01 and azimuth 0.01.
    const double cornerPolars[2] = {polar + aVerticalHalfStep, polar - aVerticalHalfStep};
    const double cornerAzimuths[2] = {azimuth + aHorizontalHalfStep, azimuth - aHorizontalHalfStep};
    const double sinPolar[2] = {std::sin(cornerPolars[0]), std::sin(cornerPolars[1])};
    const double cosPolar[2] = {std::cos(cornerPolars[0]), std::cos(cornerPolars[1])};
    const double sinAzimuth[2] = {std::sin(cornerAzimuths[0]), std::sin(cornerAzimuths[1])};
    const double cosAzimuth[2] = {std::cos(cornerAzimuths[0]), std::cos(cornerAzimuths[1])};
    Vector3 corners[4];
    for (int j = 0; j < 4; ++j) {
        const int v = sVerticalSides[j];
        const int h = sHorizontalSides[j];
        // Corners sit at the echo's own distance r and are built from the uninverted angles;
        // inversion is applied to the resulting components, and swaps and pose follow.
        corners[j] = {r * sinPolar[v] * cosAzimuth[h] * inversion[0], r * sinPolar[v] * sinAzimuth[h] * inversion[1],
                      r * cosPolar[v] * inversion[2]};
        aVertices.push_back(Posed(aPose, Swapped(aOptions, corners[j])));
    }
    if (aShape == eCubes) {
        for (const Vector3& corner : corners) {
            // The back face is the same four corners scaled by 1.01 before swapping and posing, 1%
            // farther along each ray from the sensor, which gives the cube its depth.
            aVertices.push_back(Posed(aPose, Swapped(aOptions, {1.01 * corner[0], 1.01 * corner[1], 1.01 * corner[2]})));
        }
    }
}

double Hue(double aValue, double aMinimum, double aMaximum, bool aLogScale)
{
    const double blue = static_cast<double>(sBlueHue);
    // The minimum test comes first, so a value at or below the minimum is blue even when the range
    // is empty. A value above a minimum equal to the maximum gets 0. Neither formula below can
    // therefore divide by zero.
    if (aMinimum >= aValue) {
        return blue;
    }
    if (aValue >= aMaximum) {
        return 0.0;
    }
    if (aLogScale) {
        // Adding 1 keeps both logarithms at or above 0. With minimum 0, maximum 10 and value 5,
        // the fraction is log10 6 / log10 11 ≈ 0.747, so the hue is about 0.253 of the blue hue,
        // against 0.5 on the linear scale.
        return (1.0 - std::log10(aValue - aMinimum + 1.0) / std::log10(aMaximum - aMinimum + 1.0)) * blue;
    }
    return (1.0 - (aValue - aMinimum) / (aMaximum - aMinimum)) * blue;
}

namespace {

Rgb QColorRgb(float aHue)
{
    QColor color;
    // Saturation and value are both full, so only the hue varies.
    color.setHsvF(aHue, 1.0f, 1.0f, 1.0f);
    return {static_cast<unsigned char>(color.red()), static_cast<unsigned char>(color.green()),
            static_cast<unsigned char>(color.blue())};
}

} // namespace

Rgb HueRgb(float aHue)
{
    // QColor keeps a hue as qRound(aHue * 36000) hundredths of a degree, so
    // one table entry per step holds its colour; the entry is made from a
    // hue that QColor rounds to that very step.
    static constexpr int sSteps = 36000;
    static const std::vector<Rgb> sTable = [] {
        // The table has 36001 entries, so the final step has a slot; the static is built once, on
        // the first call.
        std::vector<Rgb> table(sSteps + 1);
        for (int step = 0; step <= sSteps; ++step) {
            float hue = static_cast<float>(step) / static_cast<float>(sSteps);
            // step / 36000 in float may round to a neighbouring step, so nextafter moves the hue
            // one representable float at a time until qRound lands exactly on step.
            while (qRound(hue * 36000.0f) < step) {
                hue = std::nextafter(hue, 2.0f);
            }
            while (qRound(hue * 36000.0f) > step) {
                hue = std::nextafter(hue, -1.0f);
            }
            // 1 itself is out of QColor's range; its step is hue 0's colour.
            table[static_cast<size_t>(step)] = QColorRgb(step == sSteps ? 0.0f : std::min(hue, std::nextafter(1.0f, 0.0f)));
        }
        return table;
    }();
    // NaN fails both comparisons and, like any hue outside [0, 1), goes to QColor directly instead
    // of the table.
    if (!(aHue >= 0.0f && aHue < 1.0f)) {
        return QColorRgb(aHue);
    }
    // 0.5 reads entry 18000; 0.99999 gives 35999.64, which rounds to the last entry, 36000.
    return sTable[static_cast<size_t>(qRound(aHue * 36000.0f))];
}

double VerticalFieldOfView(double aHorizontalFovRadians, double aVerticalFovDegrees)
{
    // A vertical field of view of 0 degrees is treated as unset and derived from the horizontal
    // one: 0.8 rad gives 0.125 rad.
    if (aVerticalFovDegrees == 0.0) {
        return aHorizontalFovRadians / 6.4;
    }
    return aVerticalFovDegrees * sDegreesToRadians;
}

ChannelGeometry ComputeChannelGeometry(double aHorizontalFov, double aVerticalFov, unsigned aHorizontalCount,
                                       unsigned aVerticalCount,
                                       const std::optional<std::vector<double>>& aRegionWidthsDegrees)
{
    ChannelGeometry geometry;
    // Listed region widths are each converted from degrees to radians, and their count becomes
    // mRegionCount (0 for an empty list); without a list the whole horizontal field is one region.
    if (aRegionWidthsDegrees) {
        geometry.mRegionCount = aRegionWidthsDegrees->size();
        for (const double width : *aRegionWidthsDegrees) {
            geometry.mRegionWidths.push_back(width * 0.017453292519943295);
        }
    } else {
        geometry.mRegionCount = 1;
        geometry.mRegionWidths.push_back(aHorizontalFov);
    }
    // Half a channel's angular step is shrunk to 90%, so neighbouring cells drawn by
    // AppendEchoVertices leave a gap; 0.8 rad over 16 channels gives 0.8 / 32 * 0.9 = 0.0225.
    geometry.mHorizontalHalfStep = aHorizontalFov / (2.0 * aHorizontalCount) * 0.9;
    geometry.mVerticalHalfStep = aVerticalFov / (2.0 * aVerticalCount) * 0.9;
    return geometry;
}

int GuideSteps(double aDistanceMaximum)
{
    // Dividing by -10, truncating toward zero and subtracting from 1 gives one more than the whole
    // tens in a positive distance: 35 gives 4 and 40 gives 5.
    return 1 - static_cast<int>(std::trunc(aDistanceMaximum / -10.0));
}

std::vector<Pyramid> FieldOfViewPyramids(const AxisOptions& aOptions, const PoseMatrix& aPose, double aLength,
                                         double aHorizontalFov, double aVerticalFov,
                                         const std::vector<double>& aRegionWidths,
                                         const std::vector<double>& aRegionAnglesDegrees)
{
    const Vector3 inversion = InversionFactors(aOptions);
    const std::array<int, 3> order = AxisOrder(aOptions);
    // Unlike the echo vertices, these points are posed first and reordered afterwards;
    // posed[order[i]] equals Swapped(posed)[i].
    const auto q = [&](const Vector3& aPoint) {
        const Vector3 posed = ApplyPose(aPose, aPoint);
        return Vector3{posed[order[0]], posed[order[1]], posed[order[2]]};
    };
    const double length = aLength;
    // Listed angles are used only when every region has one; otherwise the regions are laid side
    // by side.
    const bool placed = aRegionAnglesDegrees.size() == aRegionWidths.size();
    std::vector<Pyramid> pyramids;
    // Regions run from the left edge at +half the horizontal field toward the right, each taking
    // its own width: a 1.2 rad field split into two 0.6 rad regions spans 0.6 to 0 and then 0 to
    // -0.6.
    double angle = aHorizontalFov / 2.0;
    for (size_t i = 0; i < aRegionWidths.size(); ++i) {
        const double width = aRegionWidths[i];
        if (placed) {
            // A listed angle is the region's centre in degrees, so adding half the width gives its
            // left edge.
            angle = aRegionAnglesDegrees[i] * sDegreesToRadians + width / 2.0;
        }
        // These are the bottom and top heights of the far corners, with z inverted like the
        // echoes; the far points lie at horizontal distance length from the sensor.
        const double low = -length * inversion[2] * std::sin(aVerticalFov / 2.0);
        const double high = -low;
        const auto far = [&](double aAngle, double aZ) {
            return q({length * inversion[0] * std::cos(aAngle), length * inversion[1] * std::sin(aAngle), aZ});
        };
        // The corners come in this order: apex at the sensor, far left low, far right low, far
        // left high, far right high.
        pyramids.push_back({q({0.0, 0.0, 0.0}), far(angle, low), far(angle - width, low), far(angle, high),
                            far(angle - width, high)});
        angle -= width;
    }
    return pyramids;
}

} // namespace Ks3DGeometry
