// The Hadrel model without a peer: channel geometry, index maps and
// coordinates from properties set here.
#include "device/KsSensorHadrel.h"

#include "ExceptionText.h"
#include "core/KsEcho.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsPropertyIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsEcho;
using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorHadrel;
using KestroTest::MessageOf;

namespace {

// Pi to double precision; AnglesOf alone uses it, to turn the radians from std::atan2 into
// degrees.
constexpr double sPi = 3.14159265358979323846;

// What a test sets of the channel geometry.
struct Layout
{
    // The defaults describe 24 columns by 8 rows in three zones of eight columns, one level, a 120
    // by 8 degree field of view and a distance scale of 1000. Each test changes only what it
    // needs.
    int64_t mH = 24;
    int64_t mV = 8;
    // Columns per zone, one entry per zone. In the defaults they add up to mH (8 + 8 + 8 = 24); a
    // list that covers fewer columns leaves the rest without an origin.
    std::vector<int64_t> mZones = {8, 8, 8};
    // Number of pairs Apply puts in enum 0x2A. The index-map tests take it as the level count L,
    // so 0 leaves the enum empty.
    uint32_t mLevels = 1;
    float mHFov = 120.0f;
    float mVFov = 8.0f;
    // Raw distance units per unit of coordinate. With 1000, a raw distance of 1000 lands at 1 in
    // EachZoneHasItsOwnOrigin.
    int64_t mScale = 1000;
    // Per-channel tables of H x V entries. When they are empty, or when element 0 of both is 0,
    // the first test shows the angles come from the fields of view instead.
    std::vector<float> mAzimuths;
    std::vector<float> mElevations;
};

// Resizes the property to exactly aValues.size() entries and writes them while holding its lock.
// An empty vector therefore leaves a property with no value, which the refusal tests rely on.
void SetIntegers(KsSensorHadrel& aSensor, uint32_t aId, const std::vector<int64_t>& aValues)
{
    KestroCore::KsIntegerProperty* property = aSensor.GetProperties()->GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetCount(aValues.size());
    for (size_t i = 0; i < aValues.size(); ++i) {
        property->ForceValue(i, aValues[i]);
    }
}

// Same as SetIntegers for float properties: the count follows aValues, so empty angle tables
// become properties of count 0.
void SetFloats(KsSensorHadrel& aSensor, uint32_t aId, const std::vector<float>& aValues)
{
    KestroCore::KsFloatProperty* property = aSensor.GetProperties()->GetFloatProperty(aId);
    auto lock = property->Lock();
    property->SetCount(aValues.size());
    for (size_t i = 0; i < aValues.size(); ++i) {
        property->ForceValue(i, aValues[i]);
    }
}

// Writes every field of aLayout into the sensor's properties. A test can call it again, or call
// SetIntegers and SetFloats alone, to change the geometry between computations.
void Apply(KsSensorHadrel& aSensor, const Layout& aLayout)
{
    SetIntegers(aSensor, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, {aLayout.mH});
    SetIntegers(aSensor, KsPropertyIds::ID_VERTICAL_SEGMENTS, {aLayout.mV});
    // The zone list is written as a whole list. Clearing mZones gives a property with no entry,
    // the "no zone" and "Z = 0" cases.
    SetIntegers(aSensor, 0x1028, aLayout.mZones);
    SetIntegers(aSensor, KsPropertyIds::ID_DISTANCE_SCALE, {aLayout.mScale});
    SetFloats(aSensor, KsPropertyIds::ID_HORIZONTAL_FOV, {aLayout.mHFov});
    SetFloats(aSensor, KsPropertyIds::ID_VERTICAL_FOV, {aLayout.mVFov});
    SetFloats(aSensor, 0x12D, aLayout.mAzimuths);
    SetFloats(aSensor, 0x12E, aLayout.mElevations);
    KestroCore::KsEnumProperty* levels = aSensor.GetProperties()->GetEnumProperty(0x2A);
    auto lock = levels->Lock();
    // ClearEnum comes first so the pair count equals mLevels exactly, even when the enum already
    // held pairs.
    levels->ClearEnum();
    for (uint32_t i = 0; i < aLayout.mLevels; ++i) {
        // Level i becomes the pair (25(i+1), "25(i+1)%"): two levels give 25 "25%" and 50 "50%".
        levels->AddEnumPair(25 * (i + 1), std::to_string(25 * (i + 1)) + "%");
    }
}

// The echoes of the set side; coordinates start at a value the computation
// never gives.
constexpr float sUntouched = -123.0f;

// Fills side 0 of the result echoes, the side ComputeCartesianEchoes works on in these tests, with
// one record per channel and distance pair. The echo count is set to the number of pairs.
void SetEchoes(KsSensorHadrel& aSensor, const std::vector<std::pair<uint16_t, int32_t>>& aEchoes)
{
    KestroConnection::KsResultEchoes& echoes = *aSensor.GetResultEchoes();
    // Init lays out the echo records; its third argument is the record count, as in
    // DecodingVerot's Init, so 1024 leaves room for every pair used here.
    echoes.Init(1000, 256, 1024);
    KestroConnection::EchoBuffer& frame = echoes.GetEchoes(0);
    echoes.SetEchoCount(static_cast<uint32_t>(aEchoes.size()));
    for (size_t i = 0; i < aEchoes.size(); ++i) {
        KsEcho& echo = frame.At(i);
        echo.mChannelIndex = aEchoes[i].first;
        echo.mDistance = aEchoes[i].second;
        // Every coordinate starts at the marker, so Untouched later shows which records the
        // computation wrote.
        echo.mX = echo.mY = echo.mZ = sUntouched;
    }
}

// Record aIndex of side 0, read back after ComputeCartesianEchoes has updated it in place.
const KsEcho& Echo(KsSensorHadrel& aSensor, size_t aIndex)
{
    return aSensor.GetResultEchoes()->GetEchoes(0).At(aIndex);
}

// True only when all three coordinates still hold the marker SetEchoes wrote.
bool Untouched(const KsEcho& aEcho)
{
    return aEcho.mX == sUntouched && aEcho.mY == sUntouched && aEcho.mZ == sUntouched;
}

// The direction of an echo seen from its zone's origin, in degrees.
struct Angles
{
    double mAzimuth;
    double mElevation;
};

// Subtracts the zone's X and Y offsets, published by the sensor class, to move the point back to
// the zone's origin; no Z offset is removed. Azimuth is atan2(y, x) and elevation is atan2(-z,
// horizontal range). A point at x = 1 and z = -0.01745 from the origin thus has an elevation of
// about +1 degree.
Angles AnglesOf(const KsEcho& aEcho, unsigned aZone)
{
    const double dx = aEcho.mX - KsSensorHadrel::ZONE_X_OFFSET[aZone];
    const double dy = aEcho.mY - KsSensorHadrel::ZONE_Y_OFFSET[aZone];
    // z is negated, so a positive elevation corresponds to a negative z in the sensor's
    // coordinates.
    const double dz = -aEcho.mZ;
    return {std::atan2(dy, dx) * 180.0 / sPi, std::atan2(dz, std::hypot(dx, dy)) * 180.0 / sPi};
}

// ---- Coordinates ---------------------------------------------------------------------

TEST(KsSensorHadrelTest, ComputedAnglesSpanTheFieldsOfViewWithNegatedAzimuths)
{
    // H = 4, V = 2, hfov 20, vfov 4: azimuths 7.5, 2.5, -2.5, -7.5 for the
    // columns, elevations -1 and 1 for the rows; two zones of two columns.
    struct Row
    {
        const char* mName;
        std::vector<float> mAzimuths;
        std::vector<float> mElevations;
    };
    // Each row must fall back to angles from the fields of view: no tables at all, tables whose
    // element 0 are both 0, and an elevation table without an azimuth table.
    const Row rows[] = {
        {"no tables", {}, {}},
        {"tables with both elements 0 equal to 0", {0, 30, 30, 30, 30, 30, 30, 30}, {0, 30, 30, 30, 30, 30, 30, 30}},
        {"only the elevations", {}, {5, 5, 5, 5, 5, 5, 5, 5}},
    };
    // A 20 degree field over 4 columns gives 5 degree steps centred at ±2.5 and ±7.5. Column 0 is
    // at +7.5, the negated order the test name refers to.
    const double azimuths[] = {7.5, 2.5, -2.5, -7.5};
    // A 4 degree field over 2 rows gives 2 degree steps centred at -1 and +1, row 0 being the
    // lower one.
    const double elevations[] = {-1.0, 1.0};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        KsSensorHadrel sensor(nullptr, true);
        Layout layout;
        layout.mH = 4;
        layout.mV = 2;
        layout.mZones = {2, 2};
        layout.mHFov = 20.0f;
        layout.mVFov = 4.0f;
        layout.mAzimuths = row.mAzimuths;
        layout.mElevations = row.mElevations;
        Apply(sensor, layout);
        std::vector<std::pair<uint16_t, int32_t>> echoes;
        // One echo for each of the 8 channels, at a raw 10000, which is 10 units at scale 1000.
        for (uint16_t channel = 0; channel < 8; ++channel) {
            echoes.emplace_back(channel, 10000);
        }
        SetEchoes(sensor, echoes);
        sensor.ComputeCartesianEchoes();
        for (uint16_t channel = 0; channel < 8; ++channel) {
            // Channels run row by row: channel % 4 is the column, channel / 4 the row, and the
            // zone is column / 2. For channel 6 that is column 2, row 1, zone 1, with expected
            // azimuth -2.5 and elevation 1.
            const Angles angles = AnglesOf(Echo(sensor, channel), (channel % 4) / 2);
            EXPECT_NEAR(angles.mAzimuth, azimuths[channel % 4], 1e-4) << channel;
            EXPECT_NEAR(angles.mElevation, elevations[channel / 4], 1e-4) << channel;
        }
    }
}

TEST(KsSensorHadrelTest, ChannelTablesAreUsedAsTheyAreForEveryChannel)
{
    // Azimuth 0 in element 0 but an elevation: the tables hold, also for
    // channel 0, and their azimuths keep their sign.
    KsSensorHadrel sensor(nullptr, true);
    Layout layout;
    layout.mH = 4;
    layout.mV = 2;
    layout.mZones = {2, 2};
    // Element 0 has azimuth 0 but elevation 2, so the tables are not both zero at element 0 and
    // take effect for channel 0 too.
    layout.mAzimuths = {0, 5, 10, 15, -20, -25, 30, 35};
    layout.mElevations = {2, 1, 0, -1, -2, 3, 4, 5};
    Apply(sensor, layout);
    std::vector<std::pair<uint16_t, int32_t>> echoes;
    for (uint16_t channel = 0; channel < 8; ++channel) {
        echoes.emplace_back(channel, 10000);
    }
    SetEchoes(sensor, echoes);
    sensor.ComputeCartesianEchoes();
    for (uint16_t channel = 0; channel < 8; ++channel) {
        const Angles angles = AnglesOf(Echo(sensor, channel), (channel % 4) / 2);
        // The expected azimuth comes straight from the table with its sign, unlike the negated
        // fallback of the first test.
        EXPECT_NEAR(angles.mAzimuth, layout.mAzimuths[channel], 1e-4) << channel;
        EXPECT_NEAR(angles.mElevation, layout.mElevations[channel], 1e-4) << channel;
    }
}

TEST(KsSensorHadrelTest, EachZoneHasItsOwnOrigin)
{
    // Straight ahead on every channel (element 0 of the elevations makes the
    // tables count): x is the distance and y the zone's Y offset.
    KsSensorHadrel sensor(nullptr, true);
    Layout layout;
    // Every channel points straight ahead. Only element 0 of the elevations differs, so the tables
    // do not count as both zero at element 0.
    layout.mAzimuths.assign(24 * 8, 0.0f);
    layout.mElevations.assign(24 * 8, 0.0f);
    // Channel 0 is not among the echoes below, so its 1 degree never shows in the checks.
    layout.mElevations[0] = 1.0f;
    Apply(sensor, layout);
    struct Row
    {
        uint16_t mChannel;
        unsigned mZone;
    };
    // Channel to zone: column = channel % 24 and zone = column / 8. So 8 goes to 1, 16 to 2, 31
    // (column 7) to 0, 47 (column 23) to 2, and 177 (column 9) to 1.
    const Row rows[] = {{8, 1}, {16, 2}, {31, 0}, {47, 2}, {24 * 7 + 9, 1}};
    std::vector<std::pair<uint16_t, int32_t>> echoes;
    for (const Row& row : rows) {
        echoes.emplace_back(row.mChannel, 1000);
    }
    SetEchoes(sensor, echoes);
    sensor.ComputeCartesianEchoes();
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].mChannel);
        const KsEcho& echo = Echo(sensor, i);
        // A raw distance equal to the scale: 1, also from zone 1's origin
        // (r = 1 - 0.0396, x = r + 0.0396).
        EXPECT_FLOAT_EQ(echo.mX, 1.0f);
        // The ray runs along x from the zone's origin, so y keeps the origin's Y offset unchanged.
        EXPECT_FLOAT_EQ(echo.mY, static_cast<float>(KsSensorHadrel::ZONE_Y_OFFSET[rows[i].mZone]));
        EXPECT_FLOAT_EQ(echo.mZ, 0.0f);
    }
}

TEST(KsSensorHadrelTest, RefusalsChangeNoEchoAndEchoesWithoutAngleOrOriginKeepTheirCoordinates)
{
    struct Row
    {
        const char* mName;
        std::function<void(Layout&)> mChange;
        std::string mError;
    };
    // Each change must make ComputeCartesianEchoes throw with this exact message before writing
    // any echo.
    const Row rows[] = {
        {"H = 0", [](Layout& l) { l.mH = 0; }, "Argument out of allowed values"},
        {"V = 0", [](Layout& l) { l.mV = 0; }, "Argument out of allowed values"},
        {"N = 0", [](Layout& l) { l.mZones = {0, 8, 8}; }, "Argument out of allowed values"},
        {"no zone", [](Layout& l) { l.mZones.clear(); }, "Argument out of allowed values"},
        {"distance scale 0", [](Layout& l) { l.mScale = 0; }, "Argument out of allowed values"},
        {"azimuth table shorter than H x V",
         [](Layout& l) {
             // 100 entries are fewer than the 24 x 8 = 192 the default geometry needs.
             l.mAzimuths.assign(100, 1.0f);
             l.mElevations.assign(24 * 8, 1.0f);
         },
         "Index not valid, verify property count. Property id: 0x12d"},
        {"elevation table shorter than H x V",
         [](Layout& l) {
             l.mAzimuths.assign(24 * 8, 1.0f);
             // 191 entries, one short of 192, while the azimuth table is complete, so the message
             // names the elevation table.
             l.mElevations.assign(191, 1.0f);
         },
         "Index not valid, verify property count. Property id: 0x12e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        KsSensorHadrel sensor(nullptr, true);
        Layout layout;
        row.mChange(layout);
        Apply(sensor, layout);
        // Channels 0, 5 and 100 are all valid in the default layout, so only the refusal keeps
        // them untouched.
        SetEchoes(sensor, {{0, 1000}, {5, 2000}, {100, 3000}});
        const std::string error = MessageOf([&] { sensor.ComputeCartesianEchoes(); });
        EXPECT_EQ(error, row.mError);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(Untouched(Echo(sensor, i))) << i;
        }
    }
    // The refusal is a std::invalid_argument, checked here through the H = 0 case.
    try {
        KsSensorHadrel sensor(nullptr, true);
        Layout layout;
        layout.mH = 0;
        Apply(sensor, layout);
        SetEchoes(sensor, {{0, 1000}});
        sensor.ComputeCartesianEchoes();
        ADD_FAILURE() << "no refusal";
    } catch (const std::invalid_argument&) {
    }

    // Channel 192 has no angle (H x V = 192); with zones of 4 channels,
    // columns from 12 on have no origin.
    struct Skip
    {
        std::vector<int64_t> mZones;
        std::vector<std::pair<uint16_t, int32_t>> mEchoes;
        std::vector<bool> mKept;
    };
    // mKept true means the record stays untouched. First row: channels 192 and 65535 have no
    // angle, while 3 and 191 are computed. Second row: zones of 4 cover only columns 0 to 11, so
    // channels 12 and 23 have no origin, while 11 and 27 (column 3 of row 1) are computed. Neither
    // row is refused.
    const Skip skips[] = {
        {{8, 8, 8}, {{3, 1000}, {192, 1000}, {191, 1000}, {65535, 1000}}, {false, true, false, true}},
        {{4, 4, 4}, {{11, 1000}, {12, 1000}, {23, 1000}, {24 + 3, 1000}}, {false, true, true, false}},
    };
    for (const Skip& skip : skips) {
        KsSensorHadrel sensor(nullptr, true);
        Layout layout;
        layout.mZones = skip.mZones;
        Apply(sensor, layout);
        SetEchoes(sensor, skip.mEchoes);
        // Echoes without an angle or an origin are skipped, not refused, so this call does not
        // throw.
        sensor.ComputeCartesianEchoes();
        for (size_t i = 0; i < skip.mEchoes.size(); ++i) {
            EXPECT_EQ(Untouched(Echo(sensor, i)), skip.mKept[i]) << skip.mEchoes[i].first;
        }
    }
}

TEST(KsSensorHadrelTest, GeometryIsReadAtEachCall)
{
    KsSensorHadrel sensor(nullptr, true);
    Layout layout;
    Apply(sensor, layout);
    // Channel 1 is column 1, off the axis, so a different field of view moves its y.
    SetEchoes(sensor, {{1, 1000}});
    sensor.ComputeCartesianEchoes();
    const float before = Echo(sensor, 0).mY;
    // Only the property changes between the two calls; a different y shows the field of view is
    // read again at each call.
    SetFloats(sensor, KsPropertyIds::ID_HORIZONTAL_FOV, {60.0f});
    sensor.ComputeCartesianEchoes();
    EXPECT_NE(Echo(sensor, 0).mY, before);
    // Halving the scale from 1000 to 500 turns the raw 1000 from 1 unit into 2.
    SetIntegers(sensor, KsPropertyIds::ID_DISTANCE_SCALE, {500});
    sensor.ComputeCartesianEchoes();
    // Twice as far from the zone's origin, less the offsets along the ray.
    EXPECT_NEAR(std::hypot(Echo(sensor, 0).mX - 0.034, Echo(sensor, 0).mY - 0.056), 2.0, 0.1);
}

// ---- Index maps ---------------------------------------------------------------------------

TEST(KsSensorHadrelTest, IndexMapsOfTwoZonesOfFourColumns)
{
    KsSensorHadrel sensor(nullptr, true);
    Layout layout;
    layout.mH = 8;
    layout.mV = 2;
    layout.mZones = {4, 4};
    layout.mLevels = 1;
    Apply(sensor, layout);
    // Read as two rows of 8: inputs 0 to 3 land on row 1, columns 3 down to 0; inputs 4 to 7 land
    // on row 0, columns 3 to 0. Inputs 8 to 15 do the same for the second zone's columns 7 to 4.
    // UnmapChannelIndex must send each image back.
    const std::vector<uint32_t> expected = {11, 10, 9, 8, 3, 2, 1, 0, 15, 14, 13, 12, 7, 6, 5, 4};
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(sensor.RemapChannelIndex(i), expected[i]) << i;
        EXPECT_EQ(sensor.UnmapChannelIndex(expected[i]), i) << i;
    }
    // 16 is the channel count 1 x 2 x 8, the first index refused.
    KestroTest::ExpectError<std::invalid_argument>([&] { sensor.RemapChannelIndex(16); },
                                                   "Channel index is superior to channel count");
}

TEST(KsSensorHadrelTest, IndexMapsAreInversePermutationsOfWellFormedGeometries)
{
    struct Row
    {
        uint32_t mL;
        int64_t mV;
        int64_t mH;
        int64_t mZ;
    };
    // Each row is L, V, H and the zone count. Every H divides evenly by its zone count, so each
    // zone gets H / Z columns.
    const Row rows[] = {{1, 1, 1, 1}, {1, 2, 8, 2}, {3, 8, 24, 3}, {2, 1, 6, 3}, {4, 3, 10, 2}, {2, 5, 7, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.mL) + " x " + std::to_string(row.mV) + " x " + std::to_string(row.mH) +
                     ", " + std::to_string(row.mZ) + " zones");
        KsSensorHadrel sensor(nullptr, true);
        Layout layout;
        layout.mH = row.mH;
        layout.mV = row.mV;
        // Zones of equal width: for the 24-column row with 3 zones, that is three zones of 8.
        layout.mZones.assign(row.mZ, row.mH / row.mZ);
        layout.mLevels = row.mL;
        Apply(sensor, layout);
        // The channel count is L x V x H, for example 3 x 8 x 24 = 576.
        const uint32_t count = static_cast<uint32_t>(row.mL * row.mV * row.mH);
        std::set<uint32_t> images;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t mapped = sensor.RemapChannelIndex(i);
            EXPECT_LT(mapped, count);
            images.insert(mapped);
            EXPECT_EQ(sensor.UnmapChannelIndex(mapped), i);
        }
        // Every image is below count and the set holds count distinct images, so Remap is a
        // permutation and Unmap its inverse.
        EXPECT_EQ(images.size(), count);
        KestroTest::ExpectError<std::invalid_argument>([&] { sensor.RemapChannelIndex(count); },
                                                       "Channel index is superior to channel count");
        // The largest uint32 is refused too, not wrapped into range.
        EXPECT_THROW(sensor.RemapChannelIndex(0xFFFFFFFFu), std::invalid_argument);
    }
}

TEST(KsSensorHadrelTest, IndexMapsRefuseAZeroDivisorBeforeDividing)
{
    struct Row
    {
        const char* mName;
        std::function<void(Layout&)> mChange;
    };
    const Row rows[] = {
        {"H = 0", [](Layout& l) { l.mH = 0; }},
        {"V = 0", [](Layout& l) { l.mV = 0; }},
        {"N = 0", [](Layout& l) { l.mZones = {0, 8, 8}; }},
        {"Z = 0", [](Layout& l) { l.mZones.clear(); }},
        {"W = 0 (fewer columns than zones)",
         [](Layout& l) {
             // Two columns over three zones, the case the row name calls W = 0.
             l.mH = 2;
             l.mZones = {1, 1, 1};
         }},
        {"L = 0", [](Layout& l) { l.mLevels = 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        KsSensorHadrel sensor(nullptr, true);
        Layout layout;
        row.mChange(layout);
        Apply(sensor, layout);
        // Both directions must refuse with invalid_argument instead of dividing by a zero divisor.
        EXPECT_THROW(sensor.RemapChannelIndex(0), std::invalid_argument);
        EXPECT_THROW(sensor.UnmapChannelIndex(0), std::invalid_argument);
    }
}

// ---- Properties -------------------------------------------------------------------------------

TEST(KsSensorHadrelTest, PropertiesOfTheModelAndEnumTexts)
{
    KsSensorHadrel sensor(nullptr, true);
    KestroCore::KsPropertiesContainer& c = *sensor.GetProperties();
    // Presence only: each id must resolve in the sensor's own property container.
    for (uint32_t id : {0x10EFu, 0x1028u, 0xAA0013u, 0x2Au, 0x116Bu, 0x116Cu, 0xE4u, 0xE6u, 0x610012u, 0x200006u,
                        0x200008u, 0xA5u, 0xAAu, 0x12Du, 0x12Eu, 0x12Au, 0x98u}) {
        EXPECT_NE(c.FindProperty(id), nullptr) << std::hex << id;
    }
    // Lookup by device id gives the zone property 0x1028 for 0x2003, and the azimuth table 0x12D
    // for 0x2580.
    EXPECT_EQ(c.FindPropertyByDeviceId(0x2003)->GetId(), 0x1028u);
    EXPECT_EQ(c.FindPropertyByDeviceId(0x2580)->GetId(), 0x12Du);
    KestroCore::KsPropertiesContainer& states = sensor.GetResultStates()->GetProperties();
    for (uint32_t id : {0x1A1Bu, 0x1A20u, 0x610046u}) {
        EXPECT_NE(states.FindProperty(id), nullptr) << std::hex << id;
    }
    KestroCore::KsPropertiesContainer* echoes = sensor.GetResultEchoes()->GetBuffer()->GetProperties(0);
    for (uint32_t id : {0x1A16u, 0x1A21u, 0x1A1Cu, 0x1A1Au}) {
        EXPECT_NE(echoes->FindProperty(id), nullptr) << std::hex << id;
    }
    using Pairs = std::vector<KestroCore::KsEnumProperty::EnumPair>;
    EXPECT_EQ(c.GetEnumProperty(0x116C)->GetEnumPairs(), (Pairs{{0, "None"}, {1, "PTP"}, {2, "PPS"}}));
    EXPECT_EQ(c.GetEnumProperty(0xE6)->GetEnumPairs(), (Pairs{{0, "Falling edge"}, {1, "Rising edge"}}));
    // Enum 0x2A starts with no pair; Apply is what fills it in these tests.
    EXPECT_TRUE(c.GetEnumProperty(0x2A)->GetEnumPairs().empty());
}

// Shaped like a subclass that adds an interface of its own.
class TwinHadrel : public KsSensorHadrel
{
public:
    // Naming KsSensorKestroAuto in the initializer list requires it to be a virtual base, so this
    // most-derived class constructs it itself.
    TwinHadrel()
        : KestroDevice::KsSensorKestroAuto(nullptr)
        , KsSensorHadrel(nullptr, false)
    {
    }
};

TEST(KsSensorHadrelTest, ASubclassThatConstructsTheFamilyBaseGetsEveryPropertyOnce)
{
    TwinHadrel twin;
    KsSensorHadrel hadrel(nullptr, true);
    // Equal sizes show that building the family base in the subclass adds no property twice.
    EXPECT_EQ(twin.GetProperties()->Size(), hadrel.GetProperties()->Size());
    EXPECT_EQ(twin.GetResultStates()->GetProperties().Size(), hadrel.GetResultStates()->GetProperties().Size());
}

} // namespace
