#pragma once

#include "ui/core/KestroGlobal.h"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

// The geometry and colour rules of the 3D point view, free of VTK and Qt
// widgets: how an echo becomes a point, a plane or a cube, where the sensor
// pose puts it, how the field of view is split into regions, and which hue
// a value gets.
namespace Ks3DGeometry {

using Vector3 = std::array<double, 3>;
// Rows 0 to 3; rows 0 to 2 hold the rotation and, in column 3, the
// translation.
using PoseMatrix = std::array<std::array<double, 4>, 4>;

// Degrees to radians as the view converts angles.
inline constexpr double sDegreesToRadians = 0.017453292;
// The hue of the minimum (blue); the maximum is 0 (red).
inline constexpr float sBlueHue = 0.66f;

// The shapes an echo is drawn as.
enum eShape : int
{
    ePoints = 0,
    ePlanes = 1,
    eCubes = 2
};

// The axis options of the view: inversions and swaps.
struct AxisOptions
{
    bool mInvertX = false;
    bool mInvertY = false;
    bool mInvertZ = false;
    bool mSwapXY = false;
    bool mSwapXZ = false;
    bool mSwapYZ = false;
};

// The channel geometry: horizontal regions and the half size of one
// channel's shape.
struct ChannelGeometry
{
    size_t mRegionCount = 1;
    std::vector<double> mRegionWidths; // radians
    double mHorizontalHalfStep = 0.0;  // radians
    double mVerticalHalfStep = 0.0;    // radians
};

// R = Rz(yaw) Ry(pitch) Rx(roll) followed by the translation (x, y, z);
// angles in radians.
KESTRO_EXPORT PoseMatrix BuildPoseMatrix(double aX, double aY, double aZ, double aYaw, double aPitch, double aRoll);
KESTRO_EXPORT PoseMatrix IdentityPose();

// p' = R p + t.
KESTRO_EXPORT Vector3 ApplyPose(const PoseMatrix& aPose, const Vector3& aPoint);

// The swaps in their order: X & Y, then X & Z, then Y & Z.
KESTRO_EXPORT Vector3 ApplySwaps(const AxisOptions& aOptions, const Vector3& aPoint);

// The permutation of the swaps as indices: component i of a swapped point
// is component AxisOrder()[i] of the point.
KESTRO_EXPORT std::array<int, 3> AxisOrder(const AxisOptions& aOptions);

// Inversion factors (-1 inverted, 1 otherwise) of x, y and z.
KESTRO_EXPORT Vector3 InversionFactors(const AxisOptions& aOptions);

// Appends the vertices of one echo at sensor-frame (x, y, z): one for
// points, four corners for planes, eight for cubes (the four corners, then
// the same corners 1 % further along their rays). Inversions apply to the
// echo's coordinates, then the swaps, then the pose.
KESTRO_EXPORT void AppendEchoVertices(int aShape, const AxisOptions& aOptions, const PoseMatrix& aPose, float aX,
                                      float aY, float aZ, double aHorizontalHalfStep, double aVerticalHalfStep,
                                      std::vector<Vector3>& aVertices);

// Number of vertices per echo of a shape (1, 4 or 8).
KESTRO_EXPORT size_t VerticesPerEcho(int aShape);

// Hue in [0, 0.66] of a value in a colour range: 0.66 (blue) at or below the
// minimum, 0 (red) at or above the maximum, linear or logarithmic between.
KESTRO_EXPORT double Hue(double aValue, double aMinimum, double aMaximum, bool aLogScale);

using Rgb = std::array<unsigned char, 3>;

// The 8-bit red, green and blue of a hue at full saturation and value,
// exactly as QColor::setHsvF(aHue, 1, 1, 1) gives them, from a table (a
// QColor keeps hues in hundredths of a degree). aHue in [0, 1).
KESTRO_EXPORT Rgb HueRgb(float aHue);

// The vertical field of view in radians from degrees; 0 degrees gives the
// horizontal field of view (radians) divided by 6.4.
KESTRO_EXPORT double VerticalFieldOfView(double aHorizontalFovRadians, double aVerticalFovDegrees);

// Regions and half steps. aRegionWidthsDegrees: the widths of the
// horizontal regions when the sensor has zones, else empty (one region as
// wide as the horizontal field of view). Fields of view in radians.
KESTRO_EXPORT ChannelGeometry ComputeChannelGeometry(double aHorizontalFov, double aVerticalFov,
                                                     unsigned aHorizontalCount, unsigned aVerticalCount,
                                                     const std::optional<std::vector<double>>& aRegionWidthsDegrees);

// Number of 10 m steps of the guides for a distance display maximum:
// 1 - trunc(D / -10).
KESTRO_EXPORT int GuideSteps(double aDistanceMaximum);

// One field-of-view pyramid: the sensor, then the far corners (angle, low),
// (angle - width, low), (angle, high), (angle - width, high).
using Pyramid = std::array<Vector3, 5>;

// The pyramids of the regions at range aLength. aRegionAnglesDegrees places
// each region on its own angle when it has one element per region;
// otherwise the regions lie side by side from +hfov/2 downwards. The pose
// applies first, then the swaps' reordering.
KESTRO_EXPORT std::vector<Pyramid> FieldOfViewPyramids(const AxisOptions& aOptions, const PoseMatrix& aPose,
                                                       double aLength, double aHorizontalFov, double aVerticalFov,
                                                       const std::vector<double>& aRegionWidths,
                                                       const std::vector<double>& aRegionAnglesDegrees);

} // namespace Ks3DGeometry
