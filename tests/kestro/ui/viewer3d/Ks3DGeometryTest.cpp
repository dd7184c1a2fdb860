// The 3D view's geometry and colour rules, without a display: where the
// pose, the inversions and the swaps put an echo, the corners of planes and
// cubes, the channel regions and the field-of-view pyramids, the hue of a
// value in its colour range and the colour of a hue.

#include "ui/viewer3d/Ks3DGeometry.h"

#include <QColor>
#include <QTest>

#include <cmath>
#include <vector>

using namespace Ks3DGeometry;

namespace {

constexpr double kDegree = 0.017453292;

bool Near(const Vector3& aActual, const Vector3& aExpected, double aTolerance = 1e-6)
{
    for (int k = 0; k < 3; ++k) {
        if (!(std::fabs(aActual[k] - aExpected[k]) <= aTolerance)) {
            return false;
        }
    }
    return true;
}

QString Text(const Vector3& aPoint)
{
    return QStringLiteral("(%1, %2, %3)").arg(aPoint[0], 0, 'g', 9).arg(aPoint[1], 0, 'g', 9).arg(aPoint[2], 0, 'g', 9);
}

#define VERIFY_NEAR(aActual, aExpected)                                                                              \
    QVERIFY2(Near((aActual), (aExpected)),                                                                           \
             qPrintable(QStringLiteral("%1, expected %2").arg(Text(aActual), Text(aExpected))))

AxisOptions Options(bool aInvertX, bool aInvertY, bool aInvertZ, bool aSwapXY, bool aSwapXZ, bool aSwapYZ)
{
    AxisOptions options;
    options.mInvertX = aInvertX;
    options.mInvertY = aInvertY;
    options.mInvertZ = aInvertZ;
    options.mSwapXY = aSwapXY;
    options.mSwapXZ = aSwapXZ;
    options.mSwapYZ = aSwapYZ;
    return options;
}

} // namespace

class Ks3DGeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void PoseMatrix_data();
    void PoseMatrix();
    void PointVertex_data();
    void PointVertex();
    void PlaneAndCubeCorners();
    void EchoAtTheSensorKeepsFiniteCorners();
    void Hue_data();
    void Hue();
    void HueRgbIsQColors();
    void ChannelGeometry();
    void GuideSteps_data();
    void GuideSteps();
    void FieldOfView();
};

void Ks3DGeometryTest::PoseMatrix_data()
{
    QTest::addColumn<QList<double>>("pose");  // x, y, z, yaw, pitch, roll (degrees)
    QTest::addColumn<QList<double>>("point"); // sensor frame
    QTest::addColumn<QList<double>>("world");

    QTest::newRow("identity") << QList<double>{0, 0, 0, 0, 0, 0} << QList<double>{1, 2, 3} << QList<double>{1, 2, 3};
    // Yaw turns +x towards +y about the vertical.
    QTest::newRow("yaw 90") << QList<double>{0, 0, 0, 90, 0, 0} << QList<double>{1, 0, 0} << QList<double>{0, 1, 0};
    // Pitch turns +x towards -z.
    QTest::newRow("pitch 90") << QList<double>{0, 0, 0, 0, 90, 0} << QList<double>{1, 0, 0}
                              << QList<double>{0, 0, -1};
    // Roll turns +y towards +z.
    QTest::newRow("roll 90") << QList<double>{0, 0, 0, 0, 0, 90} << QList<double>{0, 1, 0} << QList<double>{0, 0, 1};
    QTest::newRow("translation") << QList<double>{1.5, -2, 0.25, 0, 0, 0} << QList<double>{1, 1, 1}
                                 << QList<double>{2.5, -1, 1.25};
    // Roll first, then pitch, then yaw, then the translation.
    QTest::newRow("all") << QList<double>{10, 0, 1, 90, 0, 90} << QList<double>{0, 1, 0}
                         << QList<double>{10, 0, 2};
}

void Ks3DGeometryTest::PoseMatrix()
{
    QFETCH(QList<double>, pose);
    QFETCH(QList<double>, point);
    QFETCH(QList<double>, world);
    const auto matrix =
        BuildPoseMatrix(pose[0], pose[1], pose[2], pose[3] * kDegree, pose[4] * kDegree, pose[5] * kDegree);
    VERIFY_NEAR(ApplyPose(matrix, {point[0], point[1], point[2]}), (Vector3{world[0], world[1], world[2]}));
    // The bottom row stays (0, 0, 0, 1).
    QCOMPARE(matrix[3][0], 0.0);
    QCOMPARE(matrix[3][3], 1.0);
}

void Ks3DGeometryTest::PointVertex_data()
{
    QTest::addColumn<int>("options"); // bits: invert x, y, z, swap xy, xz, yz
    QTest::addColumn<QList<double>>("expected");

    QTest::newRow("none") << 0 << QList<double>{1, 2, 3};
    QTest::newRow("invert x") << 0b000001 << QList<double>{-1, 2, 3};
    QTest::newRow("invert y z") << 0b000110 << QList<double>{1, -2, -3};
    QTest::newRow("swap x y") << 0b001000 << QList<double>{2, 1, 3};
    QTest::newRow("swap x z") << 0b010000 << QList<double>{3, 2, 1};
    QTest::newRow("swap y z") << 0b100000 << QList<double>{1, 3, 2};
    QTest::newRow("all swaps") << 0b111000 << QList<double>{3, 2, 1};
    // The inversion applies to the echo's x before any swap moves it.
    QTest::newRow("invert x, swap x y") << 0b001001 << QList<double>{2, -1, 3};
    QTest::newRow("invert x, all swaps") << 0b111001 << QList<double>{3, 2, -1};
}

void Ks3DGeometryTest::PointVertex()
{
    QFETCH(int, options);
    QFETCH(QList<double>, expected);
    const AxisOptions axis = Options(options & 1, options & 2, options & 4, options & 8, options & 16, options & 32);
    std::vector<Vector3> vertices;
    AppendEchoVertices(ePoints, axis, IdentityPose(), 1.0f, 2.0f, 3.0f, 0.1, 0.1, vertices);
    QCOMPARE(vertices.size(), size_t{1});
    VERIFY_NEAR(vertices[0], (Vector3{expected[0], expected[1], expected[2]}));

    // The pose applies after the swaps.
    vertices.clear();
    const auto shifted = BuildPoseMatrix(10, 20, 30, 0, 0, 0);
    AppendEchoVertices(ePoints, axis, shifted, 1.0f, 2.0f, 3.0f, 0.1, 0.1, vertices);
    VERIFY_NEAR(vertices[0], (Vector3{expected[0] + 10, expected[1] + 20, expected[2] + 30}));
}

void Ks3DGeometryTest::PlaneAndCubeCorners()
{
    // An echo straight ahead at 10 m: azimuth 0, polar 90 degrees.
    const double h = 2 * kDegree;
    const double v = 1 * kDegree;
    std::vector<Vector3> plane;
    AppendEchoVertices(ePlanes, AxisOptions{}, IdentityPose(), 10.0f, 0.0f, 0.0f, h, v, plane);
    QCOMPARE(plane.size(), size_t{4});
    // Corners j = 0..3: horizontal signs (1, 1, -1, -1), vertical signs
    // (1, -1, -1, 1) on the polar angle (a larger polar angle is lower).
    const double hs[4] = {1, 1, -1, -1};
    const double vs[4] = {1, -1, -1, 1};
    for (int j = 0; j < 4; ++j) {
        const double polar = M_PI / 2 + vs[j] * v;
        const double azimuth = hs[j] * h;
        const Vector3 expected{10 * std::sin(polar) * std::cos(azimuth), 10 * std::sin(polar) * std::sin(azimuth),
                               10 * std::cos(polar)};
        VERIFY_NEAR(plane[j], expected);
    }
    // Every corner lies at the echo's range.
    for (const Vector3& corner : plane) {
        QVERIFY(std::fabs(std::hypot(corner[0], corner[1], corner[2]) - 10.0) < 1e-9);
    }

    std::vector<Vector3> cube;
    AppendEchoVertices(eCubes, AxisOptions{}, IdentityPose(), 10.0f, 0.0f, 0.0f, h, v, cube);
    QCOMPARE(cube.size(), size_t{8});
    for (int j = 0; j < 4; ++j) {
        VERIFY_NEAR(cube[j], plane[j]);
        // The back face: the same corners 1 % further along their rays.
        VERIFY_NEAR(cube[4 + j], (Vector3{1.01 * plane[j][0], 1.01 * plane[j][1], 1.01 * plane[j][2]}));
    }

    // Inverted x mirrors the shape; the pose moves it.
    std::vector<Vector3> mirrored;
    AppendEchoVertices(ePlanes, Options(true, false, false, false, false, false), BuildPoseMatrix(0, 0, 5, 0, 0, 0),
                       10.0f, 0.0f, 0.0f, h, v, mirrored);
    for (int j = 0; j < 4; ++j) {
        VERIFY_NEAR(mirrored[j], (Vector3{-plane[j][0], plane[j][1], plane[j][2] + 5}));
    }
    QCOMPARE(VerticesPerEcho(ePoints), size_t{1});
    QCOMPARE(VerticesPerEcho(ePlanes), size_t{4});
    QCOMPARE(VerticesPerEcho(eCubes), size_t{8});
}

void Ks3DGeometryTest::EchoAtTheSensorKeepsFiniteCorners()
{
    // r = 0 would give acos(0 / 0): every corner must be the origin (after
    // the pose), never NaN, which would spoil the bounds and the camera.
    for (const int shape : {ePlanes, eCubes}) {
        std::vector<Vector3> vertices;
        AppendEchoVertices(shape, AxisOptions{}, BuildPoseMatrix(1, 2, 3, 0.3, 0.2, 0.1), 0.0f, 0.0f, 0.0f, 0.01,
                           0.01, vertices);
        QCOMPARE(vertices.size(), VerticesPerEcho(shape));
        for (const Vector3& vertex : vertices) {
            VERIFY_NEAR(vertex, (Vector3{1, 2, 3}));
        }
    }
    // A direction whose z / r rounds above 1 stays finite too.
    std::vector<Vector3> vertices;
    AppendEchoVertices(ePlanes, AxisOptions{}, IdentityPose(), 0.0f, 1e-30f, 3.0f, 0.01, 0.01, vertices);
    for (const Vector3& vertex : vertices) {
        QVERIFY(std::isfinite(vertex[0]) && std::isfinite(vertex[1]) && std::isfinite(vertex[2]));
    }
}

void Ks3DGeometryTest::Hue_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<bool>("log");
    QTest::addColumn<double>("hue");

    const double blue = static_cast<double>(0.66f);
    QTest::newRow("at minimum") << 10.0 << 10.0 << 110.0 << false << blue;
    QTest::newRow("below minimum") << 2.0 << 10.0 << 110.0 << false << blue;
    QTest::newRow("at maximum") << 110.0 << 10.0 << 110.0 << false << 0.0;
    QTest::newRow("above maximum") << 500.0 << 10.0 << 110.0 << false << 0.0;
    QTest::newRow("middle") << 60.0 << 10.0 << 110.0 << false << blue / 2;
    QTest::newRow("quarter") << 35.0 << 10.0 << 110.0 << false << blue * 0.75;
    // Log: (1 - log10(v - min + 1) / log10(max - min + 1)) * 0.66.
    QTest::newRow("log 9 of 0..99") << 9.0 << 0.0 << 99.0 << true << blue / 2;
    QTest::newRow("log at minimum") << 0.0 << 0.0 << 99.0 << true << blue;
    QTest::newRow("log at maximum") << 99.0 << 0.0 << 99.0 << true << 0.0;
    QTest::newRow("empty range") << 5.0 << 5.0 << 5.0 << false << blue;
}

void Ks3DGeometryTest::Hue()
{
    QFETCH(double, value);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(bool, log);
    QFETCH(double, hue);
    QVERIFY2(std::fabs(Ks3DGeometry::Hue(value, minimum, maximum, log) - hue) < 1e-9,
             qPrintable(QString::number(Ks3DGeometry::Hue(value, minimum, maximum, log), 'g', 12)));
}

void Ks3DGeometryTest::HueRgbIsQColors()
{
    const auto expected = [](float aHue) {
        QColor color;
        color.setHsvF(aHue, 1.0f, 1.0f, 1.0f);
        return Rgb{static_cast<unsigned char>(color.red()), static_cast<unsigned char>(color.green()),
                   static_cast<unsigned char>(color.blue())};
    };
    // Every hue the view's colour range gives, on a grid finer than QColor's
    // steps, the steps' rounding edges and the ends of the range.
    std::vector<float> hues;
    for (int k = 0; k <= 660000; ++k)
        hues.push_back(static_cast<float>(k) / 1000000.0f);
    for (int step = 0; step < 36000; ++step) {
        const float edge = (static_cast<float>(step) + 0.5f) / 36000.0f;
        hues.insert(hues.end(), {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 1.0f)});
    }
    hues.insert(hues.end(), {0.0f, static_cast<float>(Ks3DGeometry::Hue(0.0, 1.0, 2.0, false)), sBlueHue,
                             std::nextafter(1.0f, 0.0f)});
    for (const float hue : hues) {
        if (HueRgb(hue) != expected(hue))
            QFAIL(qPrintable(QStringLiteral("hue %1").arg(double(hue), 0, 'g', 9)));
    }
}

void Ks3DGeometryTest::ChannelGeometry()
{
    // Half steps leave a tenth of each channel as a gap.
    const double hfov = 40 * kDegree;
    const double vfov = 10 * kDegree;
    const auto single = ComputeChannelGeometry(hfov, vfov, 8, 4, std::nullopt);
    QCOMPARE(single.mRegionCount, size_t{1});
    QCOMPARE(single.mRegionWidths, std::vector<double>{hfov});
    QVERIFY(std::fabs(single.mHorizontalHalfStep - hfov / 16 * 0.9) < 1e-12);
    QVERIFY(std::fabs(single.mVerticalHalfStep - vfov / 8 * 0.9) < 1e-12);

    const auto zones = ComputeChannelGeometry(hfov, vfov, 8, 4, std::vector<double>{10, 20, 5});
    QCOMPARE(zones.mRegionCount, size_t{3});
    QCOMPARE(zones.mRegionWidths.size(), size_t{3});
    QVERIFY(std::fabs(zones.mRegionWidths[1] - 20 * 0.017453292519943295) < 1e-15);

    // Zones without widths: no region, nothing to draw.
    QCOMPARE(ComputeChannelGeometry(hfov, vfov, 8, 4, std::vector<double>{}).mRegionCount, size_t{0});

    // A vertical field of view of 0 is a sixth and a bit of the horizontal.
    QCOMPARE(VerticalFieldOfView(hfov, 0.0), hfov / 6.4);
    QCOMPARE(VerticalFieldOfView(hfov, 3.0), 3.0 * kDegree);
}

void Ks3DGeometryTest::GuideSteps_data()
{
    QTest::addColumn<double>("maximum");
    QTest::addColumn<int>("steps");
    QTest::newRow("0") << 0.0 << 1;
    QTest::newRow("9.99") << 9.99 << 1;
    QTest::newRow("10") << 10.0 << 2;
    QTest::newRow("45") << 45.0 << 5;
    QTest::newRow("50") << 50.0 << 6;
    QTest::newRow("300") << 300.0 << 31;
}

void Ks3DGeometryTest::GuideSteps()
{
    QFETCH(double, maximum);
    QFETCH(int, steps);
    QCOMPARE(Ks3DGeometry::GuideSteps(maximum), steps);
}

void Ks3DGeometryTest::FieldOfView()
{
    const double hfov = 60 * kDegree;
    const double vfov = 20 * kDegree;
    const double length = 50.0;

    // One region: from +hfov/2 to -hfov/2, far corners at
    // (L cos a, L sin a, -+L sin(vfov / 2)).
    const auto one = FieldOfViewPyramids(AxisOptions{}, IdentityPose(), length, hfov, vfov, {hfov}, {});
    QCOMPARE(one.size(), size_t{1});
    const double a = hfov / 2;
    const double zl = -length * std::sin(vfov / 2);
    VERIFY_NEAR(one[0][0], (Vector3{0, 0, 0}));
    VERIFY_NEAR(one[0][1], (Vector3{length * std::cos(a), length * std::sin(a), zl}));
    VERIFY_NEAR(one[0][2], (Vector3{length * std::cos(-a), length * std::sin(-a), zl}));
    VERIFY_NEAR(one[0][3], (Vector3{length * std::cos(a), length * std::sin(a), -zl}));
    VERIFY_NEAR(one[0][4], (Vector3{length * std::cos(-a), length * std::sin(-a), -zl}));
    // Horizontal distance of the far corners: L.
    QVERIFY(std::fabs(std::hypot(one[0][1][0], one[0][1][1]) - length) < 1e-9);

    // Three regions placed on their own angles (one angle per region): each
    // pyramid is centred on its angle.
    const std::vector<double> widths{10 * 0.017453292519943295, 20 * 0.017453292519943295, 10 * 0.017453292519943295};
    const auto placed = FieldOfViewPyramids(AxisOptions{}, IdentityPose(), length, hfov, vfov, widths, {-20, 0, 25});
    QCOMPARE(placed.size(), size_t{3});
    const double centres[3] = {-20, 0, 25};
    for (int i = 0; i < 3; ++i) {
        const double left = std::atan2(placed[i][1][1], placed[i][1][0]);
        const double right = std::atan2(placed[i][2][1], placed[i][2][0]);
        QVERIFY2(std::fabs((left + right) / 2 - centres[i] * kDegree) < 1e-6, qPrintable(QString::number(i)));
        QVERIFY(std::fabs(left - right - widths[i]) < 1e-9);
    }

    // Angles of another length: side by side from +hfov/2 downwards.
    const auto sideBySide = FieldOfViewPyramids(AxisOptions{}, IdentityPose(), length, hfov, vfov, widths, {-20, 0});
    QCOMPARE(sideBySide.size(), size_t{3});
    double edge = hfov / 2;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(std::fabs(std::atan2(sideBySide[i][1][1], sideBySide[i][1][0]) - edge) < 1e-9);
        edge -= widths[i];
        QVERIFY(std::fabs(std::atan2(sideBySide[i][2][1], sideBySide[i][2][0]) - edge) < 1e-9);
    }

    // No region: nothing to draw.
    QVERIFY(FieldOfViewPyramids(AxisOptions{}, IdentityPose(), length, hfov, vfov, {}, {}).empty());

    // The swaps reorder after the pose (the cloud swaps before it): with a
    // translation along x and x & y swapped, the sensor lands on +y.
    const auto swapped = FieldOfViewPyramids(Options(false, false, false, true, false, false),
                                             BuildPoseMatrix(5, 0, 0, 0, 0, 0), length, hfov, vfov, {hfov}, {});
    VERIFY_NEAR(swapped[0][0], (Vector3{0, 5, 0}));
    std::vector<Vector3> cloud;
    AppendEchoVertices(ePoints, Options(false, false, false, true, false, false), BuildPoseMatrix(5, 0, 0, 0, 0, 0),
                       0.0f, 0.0f, 0.0f, 0, 0, cloud);
    VERIFY_NEAR(cloud[0], (Vector3{5, 0, 0}));

    // Inverted z turns the pyramid upside down.
    const auto inverted = FieldOfViewPyramids(Options(false, false, true, false, false, false), IdentityPose(), length,
                                              hfov, vfov, {hfov}, {});
    QVERIFY(std::fabs(inverted[0][1][2] + zl) < 1e-9);
}

QTEST_APPLESS_MAIN(Ks3DGeometryTest)
#include "Ks3DGeometryTest.moc"
