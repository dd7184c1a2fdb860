#include "ui/viewer3d/Ks3DGeometry.h"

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
    return BuildPoseMatrix(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

Vector3 ApplyPose(const PoseMatrix& aPose, const Vector3& aPoint)
{
    Vector3 result{};
    for (int row = 0; row < 3; ++row) {
        result[row] = aPose[row][0] * aPoint[0] + aPose[row][1] * aPoint[1] + aPose[row][2] * aPoint[2] + aPose[row][3];
    }
    return result;
}

Vector3 ApplySwaps(const AxisOptions& aOptions, const Vector3& aPoint)
{
    Vector3 result = aPoint;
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

std::array<int, 3> AxisOrder(const AxisOptions& aOptions)
{
    std::array<int, 3> order{0, 1, 2};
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
    if (aShape != ePlanes && aShape != eCubes) {
        aVertices.push_back(ApplyPose(aPose, ApplySwaps(aOptions, {x * inversion[0], y * inversion[1], z * inversion[2]})));
        return;
    }
    const double r = std::sqrt(x * x + y * y + z * z);
    const double azimuth = std::atan2(y, x);
    // An echo at the sensor has no direction: its corners all lie at the
    // origin (no NaN from 0/0), and it keeps its cell.
    const double polar = r > 0.0 ? std::acos(std::clamp(z / r, -1.0, 1.0)) : M_PI / 2.0;
    static constexpr double sHorizontalSigns[4] = {1.0, 1.0, -1.0, -1.0};
    static constexpr double sVerticalSigns[4] = {1.0, -1.0, -1.0, 1.0};
    Vector3 corners[4];
    for (int j = 0; j < 4; ++j) {
        const double cornerPolar = polar + sVerticalSigns[j] * aVerticalHalfStep;
        const double cornerAzimuth = azimuth + sHorizontalSigns[j] * aHorizontalHalfStep;
        corners[j] = {r * std::sin(cornerPolar) * std::cos(cornerAzimuth) * inversion[0],
                      r * std::sin(cornerPolar) * std::sin(cornerAzimuth) * inversion[1],
                      r * std::cos(cornerPolar) * inversion[2]};
        aVertices.push_back(ApplyPose(aPose, ApplySwaps(aOptions, corners[j])));
    }
    if (aShape == eCubes) {
        for (const Vector3& corner : corners) {
            aVertices.push_back(
                ApplyPose(aPose, ApplySwaps(aOptions, {1.01 * corner[0], 1.01 * corner[1], 1.01 * corner[2]})));
        }
    }
}

double Hue(double aValue, double aMinimum, double aMaximum, bool aLogScale)
{
    const double blue = static_cast<double>(sBlueHue);
    if (aMinimum >= aValue) {
        return blue;
    }
    if (aValue >= aMaximum) {
        return 0.0;
    }
    if (aLogScale) {
        return (1.0 - std::log10(aValue - aMinimum + 1.0) / std::log10(aMaximum - aMinimum + 1.0)) * blue;
    }
    return (1.0 - (aValue - aMinimum) / (aMaximum - aMinimum)) * blue;
}

double VerticalFieldOfView(double aHorizontalFovRadians, double aVerticalFovDegrees)
{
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
    if (aRegionWidthsDegrees) {
        geometry.mRegionCount = aRegionWidthsDegrees->size();
        for (const double width : *aRegionWidthsDegrees) {
            geometry.mRegionWidths.push_back(width * 0.017453292519943295);
        }
    } else {
        geometry.mRegionCount = 1;
        geometry.mRegionWidths.push_back(aHorizontalFov);
    }
    geometry.mHorizontalHalfStep = aHorizontalFov / (2.0 * aHorizontalCount) * 0.9;
    geometry.mVerticalHalfStep = aVerticalFov / (2.0 * aVerticalCount) * 0.9;
    return geometry;
}

int GuideSteps(double aDistanceMaximum)
{
    return 1 - static_cast<int>(std::trunc(aDistanceMaximum / -10.0));
}

std::vector<Pyramid> FieldOfViewPyramids(const AxisOptions& aOptions, const PoseMatrix& aPose, double aLength,
                                         double aHorizontalFov, double aVerticalFov,
                                         const std::vector<double>& aRegionWidths,
                                         const std::vector<double>& aRegionAnglesDegrees)
{
    const Vector3 inversion = InversionFactors(aOptions);
    const std::array<int, 3> order = AxisOrder(aOptions);
    const auto q = [&](const Vector3& aPoint) {
        const Vector3 posed = ApplyPose(aPose, aPoint);
        return Vector3{posed[order[0]], posed[order[1]], posed[order[2]]};
    };
    const double length = aLength;
    const bool placed = aRegionAnglesDegrees.size() == aRegionWidths.size();
    std::vector<Pyramid> pyramids;
    double angle = aHorizontalFov / 2.0;
    for (size_t i = 0; i < aRegionWidths.size(); ++i) {
        const double width = aRegionWidths[i];
        if (placed) {
            angle = aRegionAnglesDegrees[i] * sDegreesToRadians + width / 2.0;
        }
        const double low = -length * inversion[2] * std::sin(aVerticalFov / 2.0);
        const double high = -low;
        const auto far = [&](double aAngle, double aZ) {
            return q({length * inversion[0] * std::cos(aAngle), length * inversion[1] * std::sin(aAngle), aZ});
        };
        pyramids.push_back({q({0.0, 0.0, 0.0}), far(angle, low), far(angle - width, low), far(angle, high),
                            far(angle - width, high)});
        angle -= width;
    }
    return pyramids;
}

} // namespace Ks3DGeometry
