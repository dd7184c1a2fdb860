/*
 * Tests the shared behaviour of the KsSensor base through TestSensor, a minimal subclass that logs
 * which overridable hooks the base calls and which firmware sections it receives. The tests cover
 * the six common properties a new sensor registers, the base's default and throwing operations,
 * and how GetData picks hooks from the data mask. They also cover connection signals and the
 * conversion of echo channel indices and distances into Cartesian points. Last, they check how a
 * firmware package file is tested against the device type and split into sections. Geometry is set
 * by forcing property values under each property's lock before ComputeCartesianEchoes runs.
 */
#include "device/KsSensor.h"

#include "connection/KsTxbFileReader.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsPropertyIds.h"

#include "BytePipe.h"
#include "PipeProtocol.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsEcho;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsFirmwareData;
using KestroDevice::KsSensor;

namespace {

// The smallest model: records what the base asks of it.
class TestSensor : public KsSensor
{
public:
    // Both arguments may be null. With a null container the base still provides one, since the
    // first test reads six properties from GetProperties without passing any.
    explicit TestSensor(KestroConnection::KsConnection* aConnection = nullptr,
                        KsPropertiesContainer* aProperties = nullptr)
        : KsSensor(aConnection, aProperties)
    {
    }

    void SetConfig() override {}
    // Records each call so tests can check the order in which the base invokes the hooks, and
    // returns mEchoesResult so that GetData's result can be steered.
    bool GetEchoes() override
    {
        mCalls.push_back("echoes");
        return mEchoesResult;
    }
    void GetStates() override { mCalls.push_back("states"); }
    void Reset(int, int, int) override {}
    // Logs the mask as text, for example "mask 3", then forwards it to the base so that
    // GetDataMask and GetData see the new mask.
    void SetDataMask(uint32_t aMask) override
    {
        mCalls.push_back("mask " + std::to_string(aMask));
        KsSensor::SetDataMask(aMask);
    }
    // Keeps the firmware type and payload of each section in call order. WritePackage writes no
    // algorithm data, so every section reaching here must have an empty mAlgorithmData.
    void UpdateFirmware(int aFirmwareType, KsFirmwareData& aData, KestroCore::KsIntegerProperty*,
                        KestroCore::KsBoolProperty*) override
    {
        mFirmware.push_back({aFirmwareType, aData.mData});
        EXPECT_TRUE(aData.mAlgorithmData.empty());
    }
    // Uses the low byte of the section id, so 0x100003 becomes 3 and 0x100005 becomes 5; the
    // base's own mapping returns 255 for 0x100005.
    uint8_t TxbTypeToFirmwareType(uint32_t aSectionId) override
    {
        return static_cast<uint8_t>(aSectionId & 0xFF);
    }

    bool mEchoesResult = false;
    std::vector<std::string> mCalls;
    std::vector<std::pair<int, std::vector<uint8_t>>> mFirmware;
};

// Writes element 0 of any property type, taking the value type from the property's Value(0) return
// so that integer and float properties share one helper. The property's lock is held across the
// write.
template <typename P>
void ForceValue(P* aProperty, decltype(std::declval<P>().Value(0)) aValue)
{
    auto lock = aProperty->Lock();
    aProperty->ForceValue(0, aValue);
}

// Collects the signals it is connected to in arrival order, so a test can tell whether a repeated
// Connect emits a second CONNECTED.
class SignalLog : public KsObject
{
public:
    void Callback(KsObject*, SIGNALS aSignal, void*) override { mSignals.push_back(aSignal); }
    std::vector<SIGNALS> mSignals;
};

} // namespace

TEST(KsSensorTest, NewSensorHasTheCommonPropertiesUnmodified)
{
    TestSensor sensor;
    KsPropertiesContainer& properties = *sensor.GetProperties();

    struct Case
    {
        uint32_t id;
        const char* description;
        uint32_t type;
        uint32_t category;
        uint32_t features;
        uint32_t deviceId;
    };
    // Each common property's id, description, type, category, features and device id. Connection
    // type is the only entry without F_DEVICE.
    const Case cases[] = {
        {0x610018, "Device type", KsProperty::TYPE_INTEGER, KsProperty::CAT_CONSTANT, KsProperty::F_DEVICE, 0xE0},
        {0x1020, "Number of horizontal segments", KsProperty::TYPE_INTEGER, KsProperty::CAT_CONSTANT,
         KsProperty::F_DEVICE, 0},
        {0x1021, "Number of vertical segments", KsProperty::TYPE_INTEGER, KsProperty::CAT_CONSTANT,
         KsProperty::F_DEVICE, 0},
        {0x610019, "Connection type", KsProperty::TYPE_INTEGER, KsProperty::CAT_INFO, 0, 0},
        {0x200003, "Horizontal field of view.", KsProperty::TYPE_FLOAT, KsProperty::CAT_CALIBRATION,
         KsProperty::F_DEVICE, 0x1F0},
        {0x200004, "Vertical field of view. Default value is 3 for module but actual value is between 0.3 and 7.5",
         KsProperty::TYPE_FLOAT, KsProperty::CAT_CALIBRATION, KsProperty::F_DEVICE, 0x1F1},
    };
    // Exactly six properties, so the table must list all of them.
    ASSERT_EQ(properties.Size(), 6u);
    for (const Case& c : cases) {
        const KsProperty* property = properties.GetProperty(c.id);
        EXPECT_EQ(property->GetDescription(), c.description);
        EXPECT_EQ(property->GetType(), c.type) << c.description;
        EXPECT_EQ(property->GetCategory(), c.category) << c.description;
        EXPECT_EQ(property->GetFeatures(), c.features) << c.description;
        EXPECT_EQ(property->GetDeviceId(), c.deviceId) << c.description;
    }

    // Vertical segments and both fields of view start with defaults (1, 45 and 3 degrees), yet
    // nothing counts as modified. Device type and horizontal segments have no value until one is
    // supplied, so reading them throws.
    EXPECT_EQ(properties.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS)->ValueLocked(0), 1);
    EXPECT_FLOAT_EQ(properties.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV)->ValueLocked(0), 45.0f);
    EXPECT_FLOAT_EQ(properties.GetFloatProperty(KsPropertyIds::ID_VERTICAL_FOV)->ValueLocked(0), 3.0f);
    EXPECT_FALSE(properties.IsModified(0xFFFFFFFF));
    EXPECT_THROW(properties.GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE)->ValueLocked(0), std::runtime_error);
    EXPECT_THROW(properties.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->ValueLocked(0),
                 std::runtime_error);

    // No data type is selected yet, an echoes result already exists and the states result has
    // never been stamped.
    EXPECT_EQ(sensor.GetDataMask(), 0u);
    EXPECT_NE(sensor.GetResultEchoes(), nullptr);
    EXPECT_EQ(sensor.GetResultStates()->GetTimestamp(), 0u);
}

TEST(KsSensorTest, GivenContainerReceivesTheCommonPropertiesAndOutlivesTheSensor)
{
    KsPropertiesContainer container;
    {
        // The sensor registers its properties into the given container, which stays usable with
        // all six after the sensor is destroyed.
        TestSensor sensor(nullptr, &container);
        EXPECT_EQ(sensor.GetProperties(), &container);
    }
    EXPECT_EQ(container.Size(), 6u);

    // A container that already holds a common id is refused.
    KsPropertiesContainer clash;
    // Id 0x1020 is the horizontal-segments id from the table above, so registering the common
    // properties collides and the constructor throws.
    clash.AddProperty(new KsIntegerProperty(KsProperty::CAT_OTHER, 0, 0x1020, 0, 2, "", false));
    EXPECT_THROW(TestSensor(nullptr, &clash), std::invalid_argument);
}

TEST(KsSensorTest, BaseOperationsThatModelsMustProvide)
{
    TestSensor sensor;
    const struct
    {
        // Member pointers to the two acquisition operations that the base leaves to models; each
        // must throw runtime_error with its own message.
        void (KsSensor::*operation)();
        const char* text;
    } unsupported[] = {{&KsSensor::StartAcquisition, "Start acquisition is not supported"},
                       {&KsSensor::StopAcquisition, "Stop acquisition is not supported"}};
    for (const auto& u : unsupported) {
        try {
            (sensor.*u.operation)();
            ADD_FAILURE() << u.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), u.text);
        }
    }
    KsFirmwareData data;
    try {
        // Qualified calls reach the base implementations past TestSensor's overrides.
        sensor.KsSensor::UpdateFirmware(0, data, nullptr, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Firmware update not implemented for this sensor");
    }
    // The base maps 0x100005 to 255, where TestSensor's override would give 5.
    EXPECT_EQ(sensor.KsSensor::TxbTypeToFirmwareType(0x100005), 255);
    // The remaining configuration and calibration operations do nothing in the base and must not
    // throw.
    EXPECT_NO_THROW(sensor.GetConfig());
    EXPECT_NO_THROW(sensor.WriteConfig());
    EXPECT_NO_THROW(sensor.RestoreConfig());
    EXPECT_NO_THROW(sensor.GetConstants());
    EXPECT_NO_THROW(sensor.GetCalib());
    EXPECT_NO_THROW(sensor.UpdateConstants());
}

TEST(KsSensorTest, GetDataFollowsTheDataMask)
{
    struct Case
    {
        uint32_t mask;
        bool echoesResult;
        bool expected;
        std::vector<std::string> calls;
    };
    // With mask 0, GetData first selects both types through SetDataMask(3), then calls GetEchoes
    // and GetStates in that order, and returns true even though GetEchoes returned false. With
    // mask 2 only GetEchoes runs and its result becomes GetData's. With mask 1 only GetStates
    // runs.
    const Case cases[] = {
        {0, false, true, {"mask 3", "echoes", "states"}},
        {2, true, true, {"echoes"}},
        {2, false, false, {"echoes"}},
        {1, false, true, {"states"}},
    };
    for (const Case& c : cases) {
        TestSensor sensor;
        // Setting the mask logs a call, so the log is cleared to leave only what GetData does.
        if (c.mask != 0) {
            sensor.SetDataMask(c.mask);
            sensor.mCalls.clear();
        }
        sensor.mEchoesResult = c.echoesResult;
        EXPECT_EQ(sensor.GetData(), c.expected) << c.mask;
        EXPECT_EQ(sensor.mCalls, c.calls) << c.mask;
    }

    TestSensor sensor;
    // Bit 0 becomes 0x2 and bit 1 becomes 0x10, so 3 gives 0x12 = 18. Bits above these two are
    // dropped, so 0xFFFFFFFC gives 0.
    EXPECT_EQ(sensor.ToDeviceDataMask(3), 18u);
    EXPECT_EQ(sensor.ToDeviceDataMask(1), 2u);
    EXPECT_EQ(sensor.ToDeviceDataMask(2), 16u);
    EXPECT_EQ(sensor.ToDeviceDataMask(0xFFFFFFFC), 0u);
}

TEST(KsSensorTest, SensorSignalsConnectAndDisconnect)
{
    // The test keeps a raw pointer to the pipe to check whether the connection below the protocol
    // is open.
    auto* pipe = new KestroTest::BytePipe();
    TestSensor sensor(new KestroTest::PipeProtocol(nullptr, pipe));
    SignalLog log;
    sensor.ConnectSignal(&log, KsObject::CONNECTED);
    sensor.ConnectSignal(&log, KsObject::DISCONNECTED);
    sensor.Connect();
    EXPECT_TRUE(pipe->IsConnected());
    // A second Connect on an open connection emits no second CONNECTED, as the expected list holds
    // one of each signal.
    sensor.Connect();
    sensor.Disconnect();
    EXPECT_FALSE(pipe->IsConnected());
    EXPECT_EQ(log.mSignals, (std::vector<KsObject::SIGNALS>{KsObject::CONNECTED, KsObject::DISCONNECTED}));
}

// ---- Echo coordinates ------------------------------------------------------

namespace {

// Fixture whose sensor has a distance-scale property and an echoes result with one frame of up to
// 16 echoes. Init's first argument is the result's own scale, which is used only when the property
// is absent.
class CartesianTest : public ::testing::Test
{
protected:
    CartesianTest()
    {
        mScale = new KsIntegerProperty(KsProperty::CAT_CONSTANT, 0, KsPropertyIds::ID_DISTANCE_SCALE, 0, 4, "",
                                       false);
        mSensor.GetProperties()->AddProperty(mScale);
        mSensor.GetResultEchoes()->Init(1000, 1, 16);
    }

    // Forces both fields of view in degrees, the two segment counts and the device distance scale,
    // so each case can also set unusable values such as a scale of 0.
    void Geometry(float aHFov, float aVFov, int64_t aH, int64_t aV, int64_t aScale)
    {
        KsPropertiesContainer& properties = *mSensor.GetProperties();
        ForceValue(properties.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV), aHFov);
        ForceValue(properties.GetFloatProperty(KsPropertyIds::ID_VERTICAL_FOV), aVFov);
        ForceValue(properties.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS), aH);
        ForceValue(properties.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS), aV);
        ForceValue(mScale, aScale);
    }

    // Echo i of the frame being filled.
    KsEcho& Echo(size_t aIndex, uint16_t aChannel, int32_t aDistance)
    {
        // Sets only channel and distance. The coordinates keep what was there before, which lets a
        // test preset mX and check that it survives.
        KsEcho& echo = mSensor.GetResultEchoes()->GetEchoes(0).At(aIndex);
        echo.mChannelIndex = aChannel;
        echo.mDistance = aDistance;
        return echo;
    }

    TestSensor mSensor;
    KsIntegerProperty* mScale;
};

// Coordinates must match the double reference values within 1e-5.
void ExpectPoint(const KsEcho& aEcho, double aX, double aY, double aZ)
{
    EXPECT_NEAR(aEcho.mX, aX, 1e-5);
    EXPECT_NEAR(aEcho.mY, aY, 1e-5);
    EXPECT_NEAR(aEcho.mZ, aZ, 1e-5);
}

} // namespace

TEST_F(CartesianTest, ChannelsArePlacedAcrossTheFieldsOfView)
{
    // 16 x 1 segments over 45 degrees: channel 0 at +21.09375, channel 15 at
    // -21.09375 degrees; 2 m away.
    Geometry(45.0f, 3.0f, 16, 1, 1000);
    // Channel 0 lies 21.09375 degrees off axis: 45 degrees split into 16 steps of 2.8125, with
    // each channel at its step's centre, 22.5 - 1.40625. At 2000/1000 = 2 m, x = 2 cos 21.09375 ≈
    // 1.86599 and y = 2 sin 21.09375 ≈ 0.71979. Channel 15 mirrors this to negative y.
    Echo(0, 0, 2000);
    Echo(1, 15, 2000);
    // A zero distance gives the origin.
    Echo(2, 7, 0);
    KsEcho& behind = Echo(3, 3, -5);
    // The preset coordinate shows that a negative distance leaves the echo untouched.
    behind.mX = 7.0f;
    // Makes the four filled echoes part of the frame that ComputeCartesianEchoes walks.
    mSensor.GetResultEchoes()->SetEchoCount(4);
    mSensor.ComputeCartesianEchoes();

    auto& echoes = mSensor.GetResultEchoes()->GetEchoes(0);
    ExpectPoint(echoes.At(0), 1.8659855976694777, 0.7197900730699763, 0.0);
    ExpectPoint(echoes.At(1), 1.8659855976694777, -0.7197900730699763, 0.0);
    ExpectPoint(echoes.At(2), 0.0, 0.0, 0.0);
    // A negative distance keeps its coordinates.
    ExpectPoint(echoes.At(3), 7.0, 0.0, 0.0);
}

TEST_F(CartesianTest, RowsUseTheVerticalFieldOfView)
{
    // 4 x 2 segments over 40 x 10 degrees; channel 5 is column 1 of row 1:
    // 5 degrees across and -2.5 degrees up, 10 m away at scale 100.
    Geometry(40.0f, 10.0f, 4, 2, 100);
    // In a grid 4 wide, channel 5 is column 5 % 4 = 1 and row 5 / 4 = 1. Columns step 10 degrees
    // from +20, so column 1 sits at 20 - 5 - 10 = 5; rows step 5 from +5, so row 1 sits at -2.5.
    // With d = 1000/100 = 10 m, x = d cos(-2.5) cos 5 ≈ 9.95247, y = d cos(-2.5) sin 5 ≈ 0.87073
    // and z = d sin(-2.5) ≈ -0.43619.
    Echo(0, 5, 1000);
    mSensor.GetResultEchoes()->SetEchoCount(1);
    mSensor.ComputeCartesianEchoes();
    ExpectPoint(mSensor.GetResultEchoes()->GetEchoes(0).At(0), 9.952465414778342, 0.8707278979269378,
                -0.43619387365336);
}

TEST_F(CartesianTest, OneSegmentLooksStraightAheadWhateverTheFieldsOfView)
{
    // A single column and row put the echo on the axis, so a zero or negative field of view is
    // accepted here; 3000/1000 gives x = 3.
    Geometry(0.0f, -1.0f, 1, 1, 1000);
    Echo(0, 0, 3000);
    mSensor.GetResultEchoes()->SetEchoCount(1);
    mSensor.ComputeCartesianEchoes();
    ExpectPoint(mSensor.GetResultEchoes()->GetEchoes(0).At(0), 3.0, 0.0, 0.0);
}

TEST(KsSensorCartesian, SensorWithoutDistanceScalePropertyUsesTheResultsScale)
{
    // No 0x1003 in the container: the echoes result's scale (100 here) turns
    // 250 raw into 2.5 m; a result scale of 0 is refused like a property's.
    TestSensor sensor;
    // Horizontal segments has no value until forced. One column and the default single row put the
    // echo on the axis.
    ForceValue(sensor.GetProperties()->GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS), int64_t{1});
    sensor.GetResultEchoes()->Init(100, 1, 4);
    KsEcho& echo = sensor.GetResultEchoes()->GetEchoes(0).At(0);
    echo.mDistance = 250;
    sensor.GetResultEchoes()->SetEchoCount(1);
    // Raw 250 at the result's scale of 100 is 2.5 m straight ahead.
    sensor.ComputeCartesianEchoes();
    ExpectPoint(echo, 2.5, 0.0, 0.0);
    sensor.GetResultEchoes()->SetDistanceScale(0);
    EXPECT_THROW(sensor.ComputeCartesianEchoes(), std::invalid_argument);
}

TEST_F(CartesianTest, UnusableGeometryOrScaleIsRefused)
{
    struct Case
    {
        float hFov;
        float vFov;
        int64_t h;
        int64_t v;
        int64_t scale;
    };
    // A zero scale, zero columns, and a zero field of view along an axis with more than one
    // segment are each refused.
    const Case cases[] = {
        {45.0f, 3.0f, 16, 1, 0}, // distance scale 0 from the device
        {45.0f, 3.0f, 0, 1, 1000},
        {0.0f, 3.0f, 2, 1, 1000},
        {45.0f, 0.0f, 16, 2, 1000},
    };
    for (const Case& c : cases) {
        Geometry(c.hFov, c.vFov, c.h, c.v, c.scale);
        KsEcho& echo = Echo(0, 0, 2000);
        echo.mX = 9.0f;
        mSensor.GetResultEchoes()->SetEchoCount(1);
        try {
            mSensor.ComputeCartesianEchoes();
            ADD_FAILURE() << "no exception for scale " << c.scale << " h " << c.h;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Argument out of allowed values");
        }
        // A refused geometry leaves the echo's coordinates as they were.
        EXPECT_EQ(echo.mX, 9.0f);
    }
}

// ---- Firmware packages -----------------------------------------------------

namespace {

// A firmware package with the given device type and sections.
std::string WritePackage(const KestroTest::TempDir& aDir, uint16_t aDeviceType,
                         const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& aSections)
{
    // Builds the file in memory with little-endian values, then writes it in one call.
    std::vector<uint8_t> bytes;
    const auto u16 = [&](uint16_t aValue) {
        bytes.push_back(static_cast<uint8_t>(aValue));
        bytes.push_back(static_cast<uint8_t>(aValue >> 8));
    };
    const auto u32 = [&](uint32_t aValue) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(aValue >> shift));
        }
    };
    const auto header = [&](uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags) {
        u32(aId);
        u32(aUnitSize);
        u32(aCount);
        u32(aFlags);
    };
    // The main section's unit size counts every byte after its header. That is 18 for the
    // device-type section (a 16-byte header plus a 2-byte value), plus a 16-byte header and the
    // payload for each further section. One 3-byte section gives 18 + 19 = 37.
    uint32_t content = 18;
    for (const auto& section : aSections) {
        content += 16 + static_cast<uint32_t>(section.second.size());
    }
    u32(KestroConnection::KsTxbFileReader::SIGNATURE);
    u32(5);
    header(KestroConnection::KsTxbFileReader::ID_MAIN_SECTION, content, 1, 3);
    header(KestroConnection::KsTxbFileReader::ID_DEVICE_TYPE, 2, 1, 0);
    u16(aDeviceType);
    for (const auto& section : aSections) {
        // Each payload is described as a count of bytes with a unit size of 1.
        header(section.first, 1, static_cast<uint32_t>(section.second.size()), 0);
        bytes.insert(bytes.end(), section.second.begin(), section.second.end());
    }
    const std::string path = aDir.File("package.txb").string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace

TEST(KsSensorTest, FirmwarePackageForAnotherDeviceIsRefusedBeforeAnythingIsSent)
{
    KestroTest::TempDir dir;
    // The package is built for device type 8 while the sensor reports 7, so the check must fail
    // before any section reaches UpdateFirmware.
    const std::string path = WritePackage(dir, 8, {{0x100005, {1, 2, 3}}});
    TestSensor sensor;
    // The device type has no value until forced, and the package check needs one.
    ForceValue(sensor.GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE), int64_t{7});
    try {
        sensor.LoadFirmwareFile(path, nullptr, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Provided file is not for this device");
    }
    EXPECT_TRUE(sensor.mFirmware.empty());
}

TEST(KsSensorTest, FirmwarePackageSectionsAreHandedOverInFileOrder)
{
    KestroTest::TempDir dir;
    // Sections 0x100003 and 0x100005 arrive in file order as firmware types 3 and 5, through
    // TestSensor's low-byte mapping, each with its own payload.
    const std::string path = WritePackage(dir, 7, {{0x100003, {9, 9}}, {0x100005, {1, 2, 3}}});
    TestSensor sensor;
    ForceValue(sensor.GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE), int64_t{7});
    sensor.LoadFirmwareFile(path, nullptr, nullptr);
    ASSERT_EQ(sensor.mFirmware.size(), 2u);
    EXPECT_EQ(sensor.mFirmware[0].first, 0x03);
    EXPECT_EQ(sensor.mFirmware[0].second, (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(sensor.mFirmware[1].first, 0x05);
    EXPECT_EQ(sensor.mFirmware[1].second, (std::vector<uint8_t>{1, 2, 3}));
}
