// The guides of the 3D view (renderer 2): axes, range rings, ground grid,
// distance labels, the sensor's axes and the field-of-view pyramids, by
// background mode, options and the sensor's region properties. Runs under
// xvfb-run.

#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerImpl.h"

#include "Ks3DViewerFixture.h"
#include "MesaDriverPin.h"
#include "SettingsIsolation.h"

#include "ui/core/KsUnits.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkAlgorithm.h>
#include <vtkCellArray.h>
#include <vtkMapper.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRegularPolygonSource.h>
#include <vtkRenderer.h>
#include <vtkVectorText.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

using namespace KestroTest;

namespace {

// Radians per degree. The tests multiply by it to turn degrees into radians and divide `atan2`
// results by it to get degrees.
constexpr double kDegree = 0.017453292;

// Renderer 2's actors by kind.
struct Guides
{
    // Sorted ascending by Read, so whole vectors can be compared with a literal list.
    std::vector<double> mRingRadii;
    // A label shown both along +x and along +y counts 2 under its text.
    std::map<QString, int> mLabels; // text -> actors
    // Positions in actor order, one per label actor, compared exactly with `std::find`.
    std::vector<std::array<double, 3>> mLabelPositions;
    int mAxisActors = 0;        // the world tripod (line width 5)
    int mSensorAxesActors = 0;  // four points, three lines, width 1
    // Polydata with five points and eight lines: point 0 is the apex and points 1 to 4 are the far
    // corners. That gives four edges from the apex and four around the rim.
    std::vector<vtkPolyData*> mPyramids;
    // Takes any polydata actor that matches none of the other shapes; if several do, the last one
    // read wins.
    vtkPolyData* mGrid = nullptr;
    // Counts every actor, including those whose input is not polydata.
    int mActors = 0;
};

// Classifies each actor of the renderer by its mapper. A regular polygon source is a ring and a
// vector text source is a label; anything else is judged by its polydata point and line counts.
// Sources are checked before the polydata shape, because rings and labels also produce polydata
// and would otherwise fall into the grid.
Guides Read(vtkRenderer* aRenderer)
{
    Guides guides;
    vtkActorCollection* actors = aRenderer->GetActors();
    actors->InitTraversal();
    while (vtkActor* actor = actors->GetNextActor()) {
        ++guides.mActors;
        vtkAlgorithm* source = actor->GetMapper()->GetInputAlgorithm();
        if (auto* ring = vtkRegularPolygonSource::SafeDownCast(source)) {
            guides.mRingRadii.push_back(ring->GetRadius());
            continue;
        }
        if (auto* text = vtkVectorText::SafeDownCast(source)) {
            ++guides.mLabels[QString::fromUtf8(text->GetText())];
            const double* position = actor->GetPosition();
            guides.mLabelPositions.push_back({position[0], position[1], position[2]});
            continue;
        }
        // Actors whose mapper input is not polydata are counted in mActors but classified as
        // nothing.
        auto* data = vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput());
        if (!data) {
            continue;
        }
        // The world tripod and the sensor axes have the same shape. Only a line width of exactly 5
        // tells them apart.
        if (data->GetNumberOfPoints() == 4 && data->GetNumberOfLines() == 3) {
            (actor->GetProperty()->GetLineWidth() == 5.0f ? guides.mAxisActors : guides.mSensorAxesActors) += 1;
        } else if (data->GetNumberOfPoints() == 5 && data->GetNumberOfLines() == 8) {
            guides.mPyramids.push_back(data);
        } else {
            guides.mGrid = data;
        }
    }
    std::sort(guides.mRingRadii.begin(), guides.mRingRadii.end());
    return guides;
}

// Copies one point into an array so that points can be compared with `==` and `std::find`.
std::array<double, 3> Point(vtkPolyData* aData, vtkIdType aId)
{
    double point[3];
    aData->GetPoint(aId, point);
    return {point[0], point[1], point[2]};
}

// An 8 by 2 matrix with the given fields of view in degrees, 40 by 10 unless stated.
Ks3DViewerFixture::Options Geometry(float aHFov = 40.0f, float aVFov = 10.0f)
{
    Ks3DViewerFixture::Options options;
    options.mMatrix.mHCount = 8;
    options.mMatrix.mVCount = 2;
    options.mMatrix.mHFov = aHFov;
    options.mMatrix.mVFov = aVFov;
    return options;
}

// The guides are stored per sensor type: a stored state with "Display
// axis" and "Display FOV" on and the distance maximum given.
void StoreOptions(bool aAxis, bool aFov, double aDistanceMaximum, int aBackground = 0)
{
    // The viewer reads these at construction, so each test calls this before making its viewer.
    // `init` clears them again before the next test.
    QSettings settings;
    settings.beginGroup(QStringLiteral("VTKVIEWER_Test sensor"));
    settings.setValue(QStringLiteral("DisplayAxis"), aAxis);
    settings.setValue(QStringLiteral("DisplayFOV"), aFov);
    settings.setValue(QStringLiteral("DistanceMax"), aDistanceMaximum);
    // Background mode 0 to 3; BackgroundModes shows which guides each mode keeps.
    settings.setValue(QStringLiteral("Background"), aBackground);
}

} // namespace

class Ks3DViewerGuidesTest : public QObject
{
    Q_OBJECT

private slots:
    // Skips the whole class unless the platform is xcb. The driver, settings isolation and units
    // are set up once for all tests.
    void initTestCase();
    // Clears stored settings before every test, so options stored by one test never reach the
    // next.
    void init();

    void RingsGridAndLabelsAt45Metres();
    void BackgroundModes_data();
    void BackgroundModes();
    void OnlySensorAxesInMode3WithoutAxisAndFov();
    void OnePyramidWithoutZones();
    void RegionsPlacedOrSideBySide_data();
    void RegionsPlacedOrSideBySide();
    void SensorAxesFollowThePose();
    void ZonesWithoutWidthsThrow();
    void GuidesRebuildOnlyOnTheirTriggers();

private:
    // Created in initTestCase after the platform check, so a skipped run never creates it.
    std::unique_ptr<SettingsIsolation> mSettings;
};

void Ks3DViewerGuidesTest::initTestCase()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        QSKIP("needs an X server with OpenGL (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
    PinMesaDriver();
    mSettings = std::make_unique<SettingsIsolation>();
    KsUnits::Initialize();
}

void Ks3DViewerGuidesTest::init()
{
    QSettings().clear();
}

void Ks3DViewerGuidesTest::RingsGridAndLabelsAt45Metres()
{
    // Axis and FOV on, background mode 0, distance maximum 45 m.
    StoreOptions(true, true, 45.0);
    Ks3DViewerFixture fixture(Geometry());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const Guides guides = Read(viewer.Impl()->Renderer(2));

    // The maximum is rounded up to a multiple of 10: 45 gives 50. That yields a ring at 1 m and
    // one every 10 m up to 50, six in all.
    QCOMPARE(guides.mRingRadii, (std::vector<double>{1, 10, 20, 30, 40, 50}));
    // One line parallel to y and one parallel to x every 10 m, -50 to 50.
    QVERIFY(guides.mGrid);
    // Lines run from -50 to 50 every 10 m, which is 11 positions in each of two directions: 22
    // lines.
    QCOMPARE(guides.mGrid->GetNumberOfLines(), vtkIdType{22});
    double bounds[6];
    guides.mGrid->GetBounds(bounds);
    QCOMPARE(bounds[0], -50.0);
    QCOMPARE(bounds[1], 50.0);
    QCOMPARE(bounds[2], -50.0);
    QCOMPARE(bounds[3], 50.0);
    // Only the top z bound is checked: the grid reaches no higher than z = 0.
    QCOMPARE(bounds[5], 0.0);
    // Labels "1" and "10" to "50", each along +x and along +y.
    const std::map<QString, int> labels{{"1", 2}, {"10", 2}, {"20", 2}, {"30", 2}, {"40", 2}, {"50", 2}};
    QCOMPARE(guides.mLabels, labels);
    // Labels sit 0.1 off their axis, e.g. "30" at (30, 0.1, 0) on +x and at (0.1, 30, 0) on +y.
    // Exact equality is expected.
    QVERIFY(std::find(guides.mLabelPositions.begin(), guides.mLabelPositions.end(),
                      std::array<double, 3>{30, 0.1, 0}) != guides.mLabelPositions.end());
    QVERIFY(std::find(guides.mLabelPositions.begin(), guides.mLabelPositions.end(),
                      std::array<double, 3>{0.1, 30, 0}) != guides.mLabelPositions.end());
    // The sensor axes are present alongside the tripod; OnlySensorAxesInMode3WithoutAxisAndFov
    // shows they stay even with both options off.
    QCOMPARE(guides.mAxisActors, 1);
    QCOMPARE(guides.mSensorAxesActors, 1);
    // The field of view reaches 50 m.
    QCOMPARE(guides.mPyramids.size(), size_t{1});
    // Point 1 is a far corner. Its horizontal distance is the rounded 50 m, not the stored 45.
    const auto far = Point(guides.mPyramids[0], 1);
    QVERIFY(std::fabs(std::hypot(far[0], far[1]) - 50.0) < 1e-6);
}

void Ks3DViewerGuidesTest::BackgroundModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rings");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<int>("labels");
    // With 15 m rounded to 20 there are three rings and six labels. Mode 1 drops the rings, mode 2
    // drops the grid, and mode 3 drops rings, grid and labels.
    QTest::newRow("0 everything") << 0 << 3 << true << 6;
    QTest::newRow("1 no rings") << 1 << 0 << true << 6;
    QTest::newRow("2 no grid") << 2 << 3 << false << 6;
    QTest::newRow("3 nothing") << 3 << 0 << false << 0;
}

void Ks3DViewerGuidesTest::BackgroundModes()
{
    QFETCH(int, mode);
    QFETCH(int, rings);
    QFETCH(bool, grid);
    QFETCH(int, labels);
    // 15 m: two steps, rings 1, 10, 20; labels "1", "10", "20" twice.
    StoreOptions(false, false, 15.0, mode);
    Ks3DViewerFixture fixture(Geometry());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const Guides guides = Read(viewer.Impl()->Renderer(2));
    QCOMPARE(static_cast<int>(guides.mRingRadii.size()), rings);
    QCOMPARE(guides.mGrid != nullptr, grid);
    int labelActors = 0;
    // Adds up the per-text counts to get the number of label actors.
    for (const auto& [text, count] : guides.mLabels) {
        labelActors += count;
    }
    QCOMPARE(labelActors, labels);
}

void Ks3DViewerGuidesTest::OnlySensorAxesInMode3WithoutAxisAndFov()
{
    StoreOptions(false, false, 45.0, 3);
    Ks3DViewerFixture fixture(Geometry());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const Guides guides = Read(viewer.Impl()->Renderer(2));
    // Exactly one actor is left: the sensor axes.
    QCOMPARE(guides.mActors, 1);
    QCOMPARE(guides.mSensorAxesActors, 1);
}

void Ks3DViewerGuidesTest::OnePyramidWithoutZones()
{
    StoreOptions(false, true, 45.0, 3);
    // A 60 by 20 degree field of view with no zone channels, so one pyramid covers the whole
    // field.
    Ks3DViewerFixture fixture(Geometry(60.0f, 20.0f));
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    const Guides guides = Read(viewer.Impl()->Renderer(2));
    QCOMPARE(guides.mPyramids.size(), size_t{1});
    // Identity pose: far corners at (L cos a, L sin a, -+L sin(vfov / 2))
    // with a from +hfov/2 to -hfov/2 and L = 50.
    const double a = 30 * kDegree;
    const double z = 50 * std::sin(10 * kDegree);
    // Corner order: apex, then (+y, -z), (-y, -z), (+y, +z), (-y, +z).
    const std::array<double, 3> expected[5] = {{0, 0, 0},
                                               {50 * std::cos(a), 50 * std::sin(a), -z},
                                               {50 * std::cos(a), -50 * std::sin(a), -z},
                                               {50 * std::cos(a), 50 * std::sin(a), z},
                                               {50 * std::cos(a), -50 * std::sin(a), z}};
    for (vtkIdType k = 0; k < 5; ++k) {
        const auto point = Point(guides.mPyramids[0], k);
        for (int c = 0; c < 3; ++c) {
            QVERIFY2(std::fabs(point[c] - expected[k][c]) < 1e-4,
                     qPrintable(QStringLiteral("corner %1 axis %2: %3").arg(k).arg(c).arg(point[c])));
        }
    }
}

void Ks3DViewerGuidesTest::RegionsPlacedOrSideBySide_data()
{
    QTest::addColumn<QList<float>>("angles"); // 0x200008; empty: absent
    // Expected centre of each region in degrees, measured from +x toward +y.
    QTest::addColumn<QList<double>>("centres");
    // Widths 10, 20, 10 degrees; field of view 60 degrees.
    QTest::newRow("one angle per region") << QList<float>{-20, 0, 25} << QList<double>{-20, 0, 25};
    // With fewer angles than regions, or none, regions are laid side by side from +hfov/2. So 30
    // to 20 has centre 25, 20 to 0 has centre 10, and 0 to -10 has centre -5.
    QTest::newRow("two angles for three") << QList<float>{-20, 0} << QList<double>{25, 10, -5};
    QTest::newRow("no angles") << QList<float>{} << QList<double>{25, 10, -5};
}

void Ks3DViewerGuidesTest::RegionsPlacedOrSideBySide()
{
    QFETCH(QList<float>, angles);
    QFETCH(QList<double>, centres);
    StoreOptions(false, true, 45.0, 3);
    auto options = Geometry(60.0f, 20.0f);
    // Three zones whose channel counts add up to the matrix's eight columns.
    options.mMatrix.mZoneChannels = {2, 4, 2};
    options.mRegionWidths = std::vector<float>{10, 20, 10};
    if (!angles.isEmpty()) {
        // Set only when the row has angles, so an empty row leaves the property absent rather than
        // empty.
        options.mRegionAngles = std::vector<float>(angles.begin(), angles.end());
    }
    Ks3DViewerFixture fixture(options);
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    QCOMPARE(viewer.Impl()->Geometry().mRegionCount, size_t{3});
    const Guides guides = Read(viewer.Impl()->Renderer(2));
    QCOMPARE(guides.mPyramids.size(), size_t{3});
    const double widths[3] = {10, 20, 10};
    for (int i = 0; i < 3; ++i) {
        const auto left = Point(guides.mPyramids[i], 1);
        const auto right = Point(guides.mPyramids[i], 2);
        // Point 1 lies on the +y side, so the left angle is the larger one; left minus right gives
        // the region's width.
        const double leftAngle = std::atan2(left[1], left[0]) / kDegree;
        const double rightAngle = std::atan2(right[1], right[0]) / kDegree;
        // The mean of the two edge angles is the region's centre.
        QVERIFY2(std::fabs((leftAngle + rightAngle) / 2 - centres[i]) < 1e-3,
                 qPrintable(QStringLiteral("region %1: %2 to %3").arg(i).arg(leftAngle).arg(rightAngle)));
        QVERIFY(std::fabs(leftAngle - rightAngle - widths[i]) < 1e-3);
    }
}

void Ks3DViewerGuidesTest::SensorAxesFollowThePose()
{
    StoreOptions(false, false, 45.0, 3);
    auto options = Geometry();
    // Position (2, 3, 1) with yaw 90 degrees as the fourth value.
    options.mPose = std::array<float, 6>{2, 3, 1, 90, 0, 0};
    Ks3DViewerFixture fixture(options);
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    vtkActorCollection* actors = viewer.Impl()->Renderer(2)->GetActors();
    // Mode 3 with axis and FOV off leaves only the sensor-axes actor, so the last actor is the
    // axes.
    QCOMPARE(actors->GetNumberOfItems(), 1);
    auto* axes = vtkPolyData::SafeDownCast(actors->GetLastActor()->GetMapper()->GetInput());
    // Origin at the sensor's position; its x axis turned to +y by the yaw.
    const auto origin = Point(axes, 0);
    // Point 1 is the tip of the sensor's x axis, one unit long: (2, 3, 1) plus (0, 1, 0) gives (2,
    // 4, 1).
    const auto x = Point(axes, 1);
    QVERIFY(std::fabs(origin[0] - 2) < 1e-6 && std::fabs(origin[1] - 3) < 1e-6 && std::fabs(origin[2] - 1) < 1e-6);
    QVERIFY(std::fabs(x[0] - 2) < 1e-6 && std::fabs(x[1] - 4) < 1e-6 && std::fabs(x[2] - 1) < 1e-6);
}

void Ks3DViewerGuidesTest::ZonesWithoutWidthsThrow()
{
    auto options = Geometry();
    // Two zones with no region widths given.
    options.mMatrix.mZoneChannels = {4, 4};
    Ks3DViewerFixture fixture(options);
    QString thrown;
    // The viewer's constructor throws `std::runtime_error` for this model; the catch keeps its
    // message.
    try {
        Ks3DViewer viewer(&fixture.Model(), nullptr);
    } catch (const std::runtime_error& aError) {
        thrown = QString::fromUtf8(aError.what());
    }
    QVERIFY2(thrown.startsWith(QStringLiteral("Property id not found")), qPrintable(thrown));
    // Nothing stays subscribed.
    QCOMPARE(fixture.Model().GetDataMask() & 2u, 0u);
}

void Ks3DViewerGuidesTest::GuidesRebuildOnlyOnTheirTriggers()
{
    // Axis and FOV on and mode 0, so the first build has rings to 50.
    StoreOptions(true, true, 45.0, 0);
    Ks3DViewerFixture fixture(Geometry());
    Ks3DViewer viewer(&fixture.Model(), nullptr);
    Ks3DViewerImpl& impl = *viewer.Impl();
    const int before = Read(impl.Renderer(2)).mActors;
    // The distance maximum, an inversion or a swap wait for the next rebuild.
    impl.Widgets().mDistanceMax->setValue(95.0);
    impl.Widgets().mInvertX->setChecked(true);
    // Setting 95 m and checking an inversion leave the rings at 50 m.
    QCOMPARE(Read(impl.Renderer(2)).mRingRadii.back(), 50.0);
    // "Display FOV" rebuilds.
    impl.Widgets().mDisplayFov->click();
    const Guides after = Read(impl.Renderer(2));
    QCOMPARE(after.mRingRadii.back(), 100.0);
    QVERIFY(after.mPyramids.empty());
    QVERIFY(after.mActors != before);
    // "Display axis" too.
    impl.Widgets().mDisplayAxis->click();
    QCOMPARE(Read(impl.Renderer(2)).mAxisActors, 0);
    // The grid button cycles the four modes back to the first.
    for (int k = 0; k < 4; ++k) {
        impl.Widgets().mBackgroundGridButton->click();
    }
    QCOMPARE(impl.BackgroundMode(), 0);
    // A ring at 1 m plus ten rings from 10 to 100 m makes 11.
    QCOMPARE(Read(impl.Renderer(2)).mRingRadii.size(), size_t{11});
}

QTEST_MAIN(Ks3DViewerGuidesTest)
#include "Ks3DViewerGuidesTest.moc"
