// The engine client without a device: properties, frame configuration,
// field of view and cartesian echoes.
#include "EngineTestSensor.h"
#include "ExceptionText.h"

#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "core/KsUtils.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsKestroEngine.h"
#include "device/KsPropertyIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KestroConnection::KsFrameConfigManager;
using KestroConnection::KsKestroEngine;
using KestroConnection::KsResultEchoes;
using KestroCore::KsPropertyIds;
using KestroTest::EngineTestSensor;

constexpr double sPi = 3.14159265358979323846;

float Fov(EngineTestSensor& aSensor, uint32_t aId)
{
    return aSensor.GetProperties()->GetFloatProperty(aId)->ValueLocked(0);
}

// Places echoes (channel, raw distance) in the set side of the echo results.
void FillEchoes(EngineTestSensor& aSensor, const std::vector<std::pair<uint16_t, int32_t>>& aEchoes)
{
    auto& echoes = aSensor.GetResultEchoes()->GetEchoes(0);
    auto records = echoes.Records();
    for (size_t i = 0; i < aEchoes.size(); ++i) {
        records[i].mChannelIndex = aEchoes[i].first;
        records[i].mDistance = aEchoes[i].second;
        records[i].mX = records[i].mY = records[i].mZ = 7.0f;
    }
    aSensor.GetResultEchoes()->SetEchoCount(static_cast<uint32_t>(aEchoes.size()));
}

TEST(KsKestroEngineTest, PropertiesOfTheEngine)
{
    EngineTestSensor sensor(nullptr);
    auto& properties = *sensor.GetProperties();
    // The constants take the place of the sensor's own segment counts.
    EXPECT_EQ(properties.GetProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS)->GetDeviceId(), 0x2100u);
    EXPECT_EQ(properties.GetProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->GetDeviceId(), 0x2101u);
    EXPECT_EQ(properties.GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE)->ValueLocked(0), 6);
    EXPECT_EQ(properties.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ValueLocked(0), 1000);
    EXPECT_EQ(properties.GetIntegerProperty(KsPropertyIds::ID_MAX_AMPLITUDE)->ValueLocked(0), 65535);
    // None of the configuration or constant properties counts as modified right after
    // construction, so their defaults were set without marking them.
    EXPECT_FALSE(properties.IsModified(KestroCore::KsProperty::CAT_CONFIGURATION | KestroCore::KsProperty::CAT_CONSTANT));
    auto& states = sensor.GetResultStates()->GetProperties();
    // These checks cover the state properties: one enum property is looked up by key and checked
    // for its device id, and another is found by its device id alone.
    EXPECT_EQ(states.GetEnumProperty(0x700158)->GetDeviceId(), 0x2170u);
    EXPECT_NE(states.FindPropertyByDeviceId(0x8303), nullptr);
    EXPECT_TRUE(sensor.GetResultStates()->IsInitialized());
    // The per-frame properties are on every side of the echo buffer.
    for (int side : {0, 1}) {
        auto* frame = sensor.GetResultEchoes()->GetBuffer()->GetProperties(side);
        for (uint32_t id : {0x1792u, 0x1793u, 0x1A16u, 0x700100u, 0x1794u, 0x1795u, 0x700101u}) {
            EXPECT_NE(frame->FindProperty(id), nullptr) << std::hex << id;
        }
    }
    // A second call finds every id taken.
    EXPECT_THROW(sensor.Engine().CreateConfigProperties(), std::invalid_argument);
}

TEST(KsKestroEngineTest, FrameConfigManagerBeforeAndAfterBuild)
{
    EngineTestSensor sensor(nullptr);
    try {
        // Until BuildFrameConfig has run there is no manager, and the getter throws
        // std::logic_error with this exact text instead of returning null.
        sensor.Engine().GetFrameConfigManager();
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Frame config manager is not initialised");
    }
    // Each Frame is {rows, columns, tiles}, and the trailing 3 is the number of detections per
    // segment. Frame 0 has 4 rows and 8 columns split into two 4 x 4 tiles; frame 1 has 2 rows and
    // 8 columns.
    sensor.SetGeometry({{4, 8, {{4, 4}, {4, 4}}}, {2, 8, {{2, 8}}}}, 3);
    sensor.ForceInteger(KsFrameConfigManager::sCurrentFrameConfigId, 1);
    sensor.Engine().BuildFrameConfig();
    const auto manager = sensor.Engine().GetFrameConfigManager();
    EXPECT_EQ(manager->GetFrameConfigQuantity(), 2u);
    EXPECT_EQ(sensor.Engine().GetCurrentFrameConfigIndex(), 1u);
    // 3 detections x 4 rows x 8 columns.
    EXPECT_EQ(sensor.GetResultEchoes()->GetMaxDetections(), 96u);
    auto* current = sensor.GetProperties()->GetIntegerProperty(KsFrameConfigManager::sCurrentFrameConfigId);
    // With two configurations, the current-index property is capped at quantity - 1 = 1.
    EXPECT_EQ(current->MaxValueLocked(), 1);
    // A rebuild replaces the manager; holders of the old one keep it.
    sensor.Engine().BuildFrameConfig();
    EXPECT_NE(sensor.Engine().GetFrameConfigManager(), manager);
    // The manager copied before the rebuild is still usable and still reports itself initialised.
    EXPECT_TRUE(manager->IsInitialized());
}

// The echo count per frame is a product of three sensor constants: it is
// computed in 64 bits and refused above the cap before anything is re-sized.
TEST(KsKestroEngineTest, EchoRecordsAboveTheCapAreRefused)
{
    struct Case
    {
        const char* mName;
        uint32_t mPerSegment;
        uint32_t mRows;
        uint32_t mColumns;
    };
    // Worked products: 1 x 65536 x 65536 = 2^32, which is 0 modulo 2^32; 4095 x 4096 x 4096 is
    // about 6.9e10 records; 2 x 1024 x 513 = 1,050,624.
    const Case cases[] = {
        {"wraps to 0 in 32 bits", 1, 65536, 65536},
        {"gigabytes", 4095, 4096, 4096},
        {"just above the cap", 2, 1024, 513},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        EngineTestSensor sensor(nullptr);
        sensor.SetGeometry({{2, 2, {{2, 2}}}});
        // The valid first build gives a baseline of 2 x 2 = 4 records, so the later check can show
        // that a refused build leaves the buffer size as it was.
        sensor.Engine().BuildFrameConfig();
        ASSERT_EQ(sensor.GetResultEchoes()->GetMaxDetections(), 4u);
        sensor.ForceInteger(KsKestroEngine::sMaxDetectionsPerSegmentId, c.mPerSegment);
        sensor.ForceInteger(KsPropertyIds::ID_VERTICAL_SEGMENTS, c.mRows);
        sensor.ForceInteger(KsPropertyIds::ID_HORIZONTAL_SEGMENTS, c.mColumns);
        // The engine reads the forced counts on rebuild and must throw std::length_error before
        // anything is resized.
        EXPECT_THROW(sensor.Engine().BuildFrameConfig(), std::length_error);
        EXPECT_EQ(sensor.GetResultEchoes()->GetMaxDetections(), 4u);
    }
}

TEST(KsKestroEngineTest, FieldOfView)
{
    struct Case
    {
        const char* mName;
        EngineTestSensor::Frame mFrame;
        bool mAngles;
        double mHorizontal;
        double mVertical;
    };
    // Expected spans: with no table the defaults are 50 and 120 degrees. Four columns at -15, -5,
    // 5 and 15 give 15 - (-15) = 30. Three rows at -10, 0 and 10 give 20. A single row or column
    // gives 0.
    const Case cases[] = {
        {"no angle table", {2, 4, {{2, 4}}}, false, 50.0, 120.0},
        {"one row", {1, 4, {{1, 4}}}, true, 30.0, 0.0},
        {"one segment", {1, 1, {{1, 1}}}, true, 0.0, 0.0},
        {"middle row and column", {3, 4, {{3, 4}}}, true, 30.0, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        EngineTestSensor sensor(nullptr);
        sensor.SetGeometry({c.mFrame});
        if (c.mAngles) {
            // Two leading entries of another configuration: the base counts.
            std::vector<float> azimuth = {99.0f, 99.0f};
            std::vector<float> elevation = {99.0f, 99.0f};
            for (uint32_t row = 0; row < c.mFrame.mRows; ++row) {
                for (uint32_t column = 0; column < c.mFrame.mColumns; ++column) {
                    azimuth.push_back(-15.0f + 10.0f * column);
                    elevation.push_back(-10.0f + 10.0f * row);
                }
            }
            // Base 2 makes channel 0 of the only configuration read entry 2. If the two 99-degree
            // entries were used, the spans would be wider than expected.
            sensor.SetChannelAngles({2}, azimuth, elevation);
        }
        sensor.Engine().BuildFrameConfig();
        EXPECT_FLOAT_EQ(Fov(sensor, KsPropertyIds::ID_HORIZONTAL_FOV), c.mHorizontal);
        EXPECT_FLOAT_EQ(Fov(sensor, KsPropertyIds::ID_VERTICAL_FOV), c.mVertical);
        EXPECT_DOUBLE_EQ(sensor.GetResultEchoes()->GetHorizontalFov(), c.mHorizontal);
        EXPECT_DOUBLE_EQ(sensor.GetResultEchoes()->GetVerticalFov(), c.mVertical);
        // The engine writes the computed field of view without marking the property as modified.
        EXPECT_FALSE(sensor.GetProperties()->GetProperty(KsPropertyIds::ID_HORIZONTAL_FOV)->IsModified());
    }
}

TEST(KsKestroEngineTest, CartesianEchoesOnTheDefaultGrid)
{
    EngineTestSensor sensor(nullptr);
    sensor.SetGeometry({{2, 4, {{2, 4}}}});
    sensor.Engine().BuildFrameConfig();
    // Channel 5 of a 4 x 2 grid: column 1, row 1: azimuth -6.25, elevation 30.
    FillEchoes(sensor, {{5, 2000}, {0, 0}, {3, -6}});
    sensor.Engine().ComputeCartesianEchoes();
    const auto records = sensor.GetResultEchoes()->GetEchoes(0).Records();
    const double azimuth = -6.25 * sPi / 180.0;
    const double elevation = 30.0 * sPi / 180.0;
    EXPECT_NEAR(records[0].mX, 2.0 * std::cos(elevation) * std::cos(azimuth), 1e-5);
    EXPECT_NEAR(records[0].mY, 2.0 * std::cos(elevation) * std::sin(azimuth), 1e-5);
    EXPECT_NEAR(records[0].mZ, 2.0 * std::sin(elevation), 1e-5);
    // Distance 0: the origin; a negative distance keeps its coordinates.
    EXPECT_EQ(records[1].mX, 0.0f);
    EXPECT_EQ(records[1].mY, 0.0f);
    EXPECT_EQ(records[1].mZ, 0.0f);
    // Channel 3 got distance -6, so its record keeps the 7.0 marker that FillEchoes wrote.
    EXPECT_EQ(records[2].mX, 7.0f);
    EXPECT_EQ(records[2].mZ, 7.0f);
}

TEST(KsKestroEngineTest, CartesianEchoesFromTheAngleTables)
{
    EngineTestSensor sensor(nullptr);
    sensor.SetGeometry({{1, 2, {{1, 2}}}});
    // Base 1 skips entry 0. Channel 0 reads entry 1 (azimuth 0, elevation 0) and channel 1 reads
    // entry 2 (azimuth 90, elevation 45).
    sensor.SetChannelAngles({1}, {0.0f, 0.0f, 90.0f}, {0.0f, 0.0f, 45.0f});
    sensor.Engine().BuildFrameConfig();
    FillEchoes(sensor, {{0, 1000}, {1, 2000}});
    sensor.Engine().ComputeCartesianEchoes();
    const auto records = sensor.GetResultEchoes()->GetEchoes(0).Records();
    // 1000 / 1000 = 1 metre straight ahead gives x = 1 and y = 0.
    EXPECT_NEAR(records[0].mX, 1.0, 1e-6);
    EXPECT_NEAR(records[0].mY, 0.0, 1e-6);
    // At an azimuth of 90 degrees, x is close to 0; with a 45-degree elevation, y and z both come
    // to 2 x 0.7071.
    EXPECT_NEAR(records[1].mX, 0.0, 1e-5);
    EXPECT_NEAR(records[1].mY, 2.0 * std::cos(sPi / 4), 1e-5);
    EXPECT_NEAR(records[1].mZ, 2.0 * std::sin(sPi / 4), 1e-5);
}

// The points are those of SphericalToCartesian to the bit: from the angle
// tables for every configuration's entries and after the tables change, and
// on the default grid (also for a channel past it) after the grid changes.
TEST(KsKestroEngineTest, CartesianEchoesAreThoseOfSphericalToCartesian)
{
    struct Case
    {
        const char* mName;
        std::vector<EngineTestSensor::Frame> mFrames;
        uint32_t mCurrent;
        bool mAngles;
        // Channels past the frame's segments that get echoes too.
        uint32_t mExtraChannels;
    };
    const Case cases[] = {
        {"one segment", {{1, 1, {{1, 1}}}}, 0, true, 0},
        {"one row", {{1, 7, {{1, 7}}}}, 0, true, 0},
        {"two tiles", {{5, 8, {{5, 4}, {5, 4}}}}, 0, true, 0},
        {"second configuration", {{2, 3, {{2, 3}}}, {6, 10, {{6, 10}}}}, 1, true, 0},
        {"grid", {{4, 4, {{4, 4}}}}, 0, false, 2},
        {"wide grid", {{3, 50, {{3, 50}}}}, 0, false, 0},
    };
    constexpr double sRadians = sPi / 180.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        EngineTestSensor sensor(nullptr);
        std::vector<uint32_t> bases;
        uint32_t entries = 0;
        for (const auto& frame : c.mFrames) {
            // Bases are running sums of rows x columns. For the "second configuration" case, 2 x 3
            // and 6 x 10 give bases {0, 6} and 66 entries in total.
            bases.push_back(entries);
            entries += frame.mRows * frame.mColumns;
        }
        for (int change = 0; change < 2; ++change) {
            SCOPED_TRACE(change == 0 ? "first geometry" : "changed geometry");
            std::vector<EngineTestSensor::Frame> frames = c.mFrames;
            std::vector<float> azimuth;
            std::vector<float> elevation;
            if (c.mAngles) {
                for (uint32_t i = 0; i < entries; ++i) {
                    // fmod keeps the angles strictly inside (-179.9, 179.9) and (-89.9, 89.9), so
                    // SphericalToCartesian accepts all of them. Adding `change` shifts every
                    // value, so the second pass runs on different tables.
                    azimuth.push_back(-179.9f + std::fmod(37.31f * static_cast<float>(i) + 11.0f * change, 359.8f));
                    elevation.push_back(-89.9f + std::fmod(13.77f * static_cast<float>(i) + 5.0f * change, 179.8f));
                }
                sensor.SetChannelAngles(bases, azimuth, elevation);
            } else if (change == 1) {
                // One more row.
                frames[0].mRows += 1;
                frames[0].mTiles[0].mRows += 1;
            }
            // Room for five echoes on every channel and the extra ones.
            sensor.SetGeometry(frames, 10);
            sensor.ForceInteger(KsFrameConfigManager::sCurrentFrameConfigId, c.mCurrent);
            sensor.Engine().BuildFrameConfig();
            const uint32_t h = frames[c.mCurrent].mColumns;
            const uint32_t v = frames[c.mCurrent].mRows;
            std::vector<std::pair<uint16_t, int32_t>> echoes;
            for (uint32_t channel = 0; channel < h * v + c.mExtraChannels; ++channel) {
                for (int32_t distance : {0, 1, 999, 12345, 250007}) {
                    // Adding the channel to each distance makes every echo distinct, so an echo
                    // written to the wrong record cannot pass the check.
                    echoes.emplace_back(static_cast<uint16_t>(channel), distance + static_cast<int32_t>(channel));
                }
            }
            FillEchoes(sensor, echoes);
            sensor.Engine().ComputeCartesianEchoes();
            const auto records = sensor.GetResultEchoes()->GetEchoes(0).Records();
            for (size_t i = 0; i < echoes.size(); ++i) {
                const uint32_t channel = echoes[i].first;
                double theta = 0.0;
                double delta = 0.0;
                if (c.mAngles) {
                    const uint32_t entry = bases[c.mCurrent] + channel;
                    theta = azimuth[entry] * sRadians;
                    delta = elevation[entry] * sRadians;
                } else {
                    // A channel past the grid continues the formula. For channel 16 on the 4 x 4
                    // grid, row = 4 and elevation = 4 x 30 + 15 - 60 = 75 degrees.
                    const uint32_t column = channel % h;
                    const uint32_t row = channel / h;
                    theta = (column * 50.0 / h + 50.0 / (2.0 * h) - 25.0) * sRadians;
                    delta = (row * 120.0 / v + 120.0 / (2.0 * v) - 60.0) * sRadians;
                }
                const KestroCore::KsPoint3D point =
                    KestroCore::SphericalToCartesian(echoes[i].second / 1000.0, theta, delta);
                // The floats are compared exactly, so the engine must do the same double
                // computation and narrow the result only once.
                ASSERT_EQ(records[i].mX, static_cast<float>(point.x)) << "echo " << i;
                ASSERT_EQ(records[i].mY, static_cast<float>(point.y)) << "echo " << i;
                ASSERT_EQ(records[i].mZ, static_cast<float>(point.z)) << "echo " << i;
            }
        }
    }
}

// An angle outside SphericalToCartesian's range fails as that function does;
// the echoes before it are placed, the ones after it keep their values.
TEST(KsKestroEngineTest, AngleOutOfRangeFailsAtItsEcho)
{
    EngineTestSensor sensor(nullptr);
    sensor.SetGeometry({{1, 3, {{1, 3}}}});
    // Base 0 maps channel 1 to elevation 95, which is outside the +/-90 range SphericalToCartesian
    // accepts. Channels 0 and 2 stay valid.
    sensor.SetChannelAngles({0}, {0.0f, 10.0f, 0.0f}, {0.0f, 95.0f, 0.0f});
    sensor.Engine().BuildFrameConfig();
    FillEchoes(sensor, {{0, 1000}, {1, 1000}, {2, 1000}});
    KestroTest::ExpectError<std::out_of_range>(
        [&] { sensor.Engine().ComputeCartesianEchoes(); },
        "Out of range arguments. Required: rho > 0, -pi < theta < pi, -pi/2 < delta < pi/2");
    const auto records = sensor.GetResultEchoes()->GetEchoes(0).Records();
    // Echo 0 was converted before the failure, so 1 metre ahead gives x = 1.
    EXPECT_EQ(records[0].mX, 1.0f);
    EXPECT_EQ(records[1].mX, 7.0f);
    EXPECT_EQ(records[2].mX, 7.0f);
}

TEST(KsKestroEngineTest, UnusableGeometryLeavesTheEchoesAlone)
{
    EngineTestSensor sensor(nullptr);
    sensor.SetGeometry({{2, 4, {{2, 4}}}});
    sensor.Engine().BuildFrameConfig();
    FillEchoes(sensor, {{1, 1000}});
    // The segment count is changed after the build, and ComputeCartesianEchoes still fails. It
    // therefore reads the current property value instead of relying only on what the build stored.
    sensor.ForceInteger(KsPropertyIds::ID_HORIZONTAL_SEGMENTS, 0);
    try {
        sensor.Engine().ComputeCartesianEchoes();
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Argument out of allowed values");
    }
    // Record 0 still holds the 7.0 marker, which shows the engine checked the geometry before
    // writing any point.
    EXPECT_EQ(sensor.GetResultEchoes()->GetEchoes(0).Records()[0].mX, 7.0f);
}

TEST(KsKestroEngineTest, KeepAliveAndCommandsNeedAConnection)
{
    EngineTestSensor sensor(nullptr);
    // With a null connection, reading data throws, and starting the keep-alive throws
    // std::runtime_error without leaving a running thread.
    EXPECT_THROW(sensor.Engine().GetData(), std::exception);
    try {
        sensor.Engine().StartKeepAlive();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to start keep alive thread");
    }
    EXPECT_FALSE(sensor.Engine().IsKeepAliveRunning());
}

} // namespace
