/*
 * Tests the Orvo Modbus sensor driver in two layers. The decoding tests build answer frames with
 * the simulated Orvo personality, append a CRC, and feed them straight into the sensor's Decode
 * methods on a sensor made with a null transport. The line tests put the same personality behind a
 * simulated Modbus slave on a pseudo-terminal and connect a real serial transport to it, so they
 * can check which registers are read or written and which requests are sent. In both layers the
 * firmware generation chosen from the identity answer sets the measurement window, LED levels and
 * register set that later calls use.
 */
#include "device/KsSensorOrvoModbus.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxInfoException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsFirmwareData.h"
#include "device/KsPropertyIds.h"

#include "EchoFrameRecorder.h"
#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "SimModbusOrvoPersonality.h"
#include "SimModbusSlave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsLibModbusSerial;
using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorOrvoModbus;
using KestroException::TxComException;
using KestroException::TxInfoException;
using KestroException::TxNotConnectedException;
using KestroSim::SimModbusOrvoPersonality;
using KestroSim::SimModbusSlave;
using KestroTest::ExpectError;
using Description = SimModbusOrvoPersonality::Description;
using Measurement = SimModbusOrvoPersonality::Measurement;

// Slave address used both when building simulated answers and in the connection info, so recorded
// requests begin with this byte.
constexpr uint8_t ADDRESS = 1;

std::vector<uint8_t> WithCrc(const std::vector<uint8_t>& aFrame)
{
    return SimModbusSlave::WithCrc(aFrame);
}

// Only firmware word 0 and the device type differ from a default description; the default type 11
// matches the six-level LED list and base point maximum of 30 expected for type 11.
Description WithFirmware(uint16_t aWord0, uint16_t aDeviceType = 11)
{
    Description description;
    description.mFirmware[0] = aWord0;
    description.mDeviceType = aDeviceType;
    return description;
}

// Reads element 0 of a text property, which is where the decoders put serial and part numbers.
std::string Text(KsSensorOrvoModbus& aSensor, uint32_t aId)
{
    return aSensor.GetProperties()->GetTextProperty(aId)->GetStringValue(0);
}

// Keeps only the numeric keys of the LED power enum, in enum order, so tests compare the power
// levels and their order but not their labels.
std::vector<uint64_t> LedValues(KsSensorOrvoModbus& aSensor)
{
    std::vector<uint64_t> values;
    for (const auto& pair : aSensor.GetProperties()->GetEnumProperty(KsPropertyIds::ID_LED_POWER)->GetEnumPairs()) {
        values.push_back(pair.first);
    }
    return values;
}

// The generation depends on the previous one as well as on the word: 3035 decodes to 1 from a
// previous generation of 1 but to 3 from 3, and 3 decodes to 2 from 2.
TEST(OrvoModbusDecoding, GenerationsFromTheFirmwareVersion)
{
    struct Case
    {
        uint16_t word;
        uint8_t before;
        uint8_t generation;
    };
    const Case cases[] = {{2000, 1, 4}, {7, 1, 4}, {3079, 2, 4}, {5, 1, 3}, {3041, 1, 3}, {3030, 1, 2},
                          {3035, 1, 1}, {3035, 3, 3}, {3, 2, 2}, {2560, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(KsSensorOrvoModbus::FirmwareGeneration(c.word, c.before), c.generation);
        // The simulated firmware starts from generation 1.
        EXPECT_EQ(SimModbusOrvoPersonality::Generation(c.word), KsSensorOrvoModbus::FirmwareGeneration(c.word, 1));
    }
}

// Each generation gets its own identity layout and measurement window. Generation 4 answers are 72
// bytes with a 16-character serial, older ones 56 bytes with an 8-character serial. The window
// starts at 20 for generation 1 and at 19 otherwise, with 10, 11 or 12 registers for generations
// 1, 2 and 3 or 4.
TEST(OrvoModbusDecoding, IdentityByGeneration)
{
    struct Case
    {
        uint16_t word;
        uint8_t generation;
        std::string serial;
        size_t length;
    };
    const Case cases[] = {
        {2000, 4, "ORVO0000000SN016", 72},
        {5, 3, "ORVO0000", 56},
        {3030, 2, "ORVO0000", 56},
        {3035, 1, "ORVO0000", 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::vector<uint8_t> frame =
            WithCrc(SimModbusOrvoPersonality::ReportSlaveIdAnswer(ADDRESS, WithFirmware(c.word)));
        ASSERT_EQ(frame.size(), c.length);
        // A null transport is enough here because decoding works only on the bytes it is given.
        KsSensorOrvoModbus sensor(nullptr);
        sensor.DecodeIdentity(frame.data(), static_cast<int>(frame.size()));
        EXPECT_EQ(sensor.GetFirmwareGeneration(), c.generation);
        EXPECT_EQ(Text(sensor, KsPropertyIds::ID_SERIAL_NUMBER), c.serial);
        EXPECT_EQ(Text(sensor, KsPropertyIds::ID_SOFTWARE_PART_NUMBER), "SWP-0000042");
        EXPECT_EQ(Text(sensor, KsPropertyIds::ID_PART_NUMBER), "PRT-0000777");
        auto* firmware = sensor.GetProperties()->GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION);
        ASSERT_EQ(firmware->Count(), 4u);
        EXPECT_EQ(firmware->Value(0), c.word);
        EXPECT_EQ(firmware->Value(3), 3);
        EXPECT_EQ(sensor.GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE)->Value(0), 11);
        EXPECT_EQ(sensor.MeasurementStart(), c.generation == 1 ? 20 : 19);
        EXPECT_EQ(sensor.MeasurementCount(), c.generation == 1 ? 10 : c.generation == 2 ? 11 : 12);
    }
}

// Too few bytes gives "No data received"; 60 bytes names the 67 that the default description
// needs. A run status other than 0xFF is reported in lowercase hex. None of these failures fills
// the serial number.
TEST(OrvoModbusDecoding, IdentityFailures)
{
    Description stopped;
    stopped.mRunStatus = 0xAB;
    const std::vector<uint8_t> good = WithCrc(SimModbusOrvoPersonality::ReportSlaveIdAnswer(ADDRESS, {}));
    const std::vector<uint8_t> bad = WithCrc(SimModbusOrvoPersonality::ReportSlaveIdAnswer(ADDRESS, stopped));
    KsSensorOrvoModbus sensor(nullptr);
    ExpectError<TxComException>([&] { sensor.DecodeIdentity(good.data(), 2); }, "No data received.");
    ExpectError<TxComException>([&] { sensor.DecodeIdentity(good.data(), 60); },
                                "Received size too small, received: 60 expected: 67");
    ExpectError<TxInfoException>([&] { sensor.DecodeIdentity(bad.data(), static_cast<int>(bad.size())); },
                                 "Wrong run status. Received 0xab expected: 0xFF");
    EXPECT_EQ(sensor.GetProperties()->GetProperty(KsPropertyIds::ID_SERIAL_NUMBER)->Count(), 0u);
}

// A fresh sensor holds ten constructed LED levels. UpdateConstants replaces them when a device
// type is set, based on type and generation. With no device type value it appends ten more levels
// after the constructed ones instead. A base point maximum of -1 skips that check, while every
// case expects three detections and a distance scale of 1000.
TEST(OrvoModbusDecoding, LedPairsByDeviceTypeAndGeneration)
{
    struct Case
    {
        const char* name;
        std::optional<uint16_t> deviceType;
        uint8_t generation;
        std::vector<uint64_t> pairs;
        int64_t basePointMaximum;
    };
    const std::vector<uint64_t> constructed = {10, 20, 35, 55, 75, 100, 10, 20, 35, 55};
    std::vector<uint64_t> appended = constructed;
    for (uint64_t v : {7, 10, 15, 20, 30, 35, 50, 55, 75, 100}) {
        appended.push_back(v);
    }
    const Case cases[] = {
        {"type 10, generation 1", 10, 1, {20, 35, 55, 75, 100}, 15},
        {"type 10, generation 2", 10, 2, {10, 20, 35, 55, 75, 100}, 15},
        {"type 11", 11, 4, {7, 15, 30, 50, 75, 100}, 30},
        {"no device type", std::nullopt, 1, appended, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KsSensorOrvoModbus sensor(nullptr);
        EXPECT_EQ(LedValues(sensor), constructed);
        sensor.SetFirmwareGeneration(c.generation);
        if (c.deviceType) {
            auto* type = sensor.GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE);
            // The lock lives only inside this if-block, so it is released before UpdateConstants
            // reads the type.
            auto lock = type->Lock();
            type->ForceValue(0, *c.deviceType);
        }
        sensor.UpdateConstants();
        EXPECT_EQ(LedValues(sensor), c.pairs);
        if (c.basePointMaximum > 0) {
            EXPECT_EQ(sensor.GetProperties()->GetIntegerProperty(KsPropertyIds::ID_BASE_POINT_COUNT)->MaxValue(),
                      c.basePointMaximum);
        }
        EXPECT_EQ(sensor.GetResultEchoes()->GetMaxDetections(), 3u);
        EXPECT_EQ(sensor.GetResultEchoes()->GetDistanceScale(), 1000u);
    }
}

// The identity is decoded and the constants updated first, so the calibration decoder knows it
// faces generation 4 and type 11. It then requires 47 bytes and rejects 46.
TEST(OrvoModbusDecoding, CalibrationByGeneration)
{
    // Generation 4: one compensation per LED pair (six for type 11).
    Description description;
    const std::vector<uint8_t> frame = WithCrc(SimModbusOrvoPersonality::CalibrationAnswer(ADDRESS, description));
    ASSERT_GE(frame.size(), 47u);
    KsSensorOrvoModbus sensor(nullptr);
    const std::vector<uint8_t> identity = WithCrc(SimModbusOrvoPersonality::ReportSlaveIdAnswer(ADDRESS, description));
    sensor.DecodeIdentity(identity.data(), static_cast<int>(identity.size()));
    sensor.UpdateConstants();
    ExpectError<TxComException>([&] { sensor.DecodeCalibration(frame.data(), 46); },
                                "Received size too small, received: 46 expected: 47");
    sensor.DecodeCalibration(frame.data(), static_cast<int>(frame.size()));
    auto& c = *sensor.GetProperties();
    EXPECT_FLOAT_EQ(c.GetFloatProperty(KsSensorOrvoModbus::ID_TIMEBASE_DELAY)->Value(0), 0.5f);
    auto* compensation = c.GetFloatProperty(KsSensorOrvoModbus::ID_COMPENSATION);
    ASSERT_EQ(compensation->Count(), 6u);
    EXPECT_FLOAT_EQ(compensation->Value(1), -0.04f);
    EXPECT_FLOAT_EQ(compensation->Value(5), -0.12f);
    EXPECT_EQ(Text(sensor, KsPropertyIds::ID_SERIAL_NUMBER), "ORVO0000000SN016");

    // Generation 3: 27 bytes, 8-character serial number, no compensation.
    Description older = WithFirmware(5);
    older.mSerialNumber = "ABCDEFGH";
    // For generation 3, a 26-byte frame reports size too small, while a 1-byte frame reports no
    // data at all.
    const std::vector<uint8_t> short27 = WithCrc(SimModbusOrvoPersonality::CalibrationAnswer(ADDRESS, older));
    KsSensorOrvoModbus third(nullptr);
    third.SetFirmwareGeneration(3);
    ExpectError<TxComException>([&] { third.DecodeCalibration(short27.data(), 26); },
                                "Received size too small, received: 26 expected: 27");
    ExpectError<TxComException>([&] { third.DecodeCalibration(short27.data(), 1); }, "No data received.");
    third.DecodeCalibration(short27.data(), 27);
    EXPECT_EQ(Text(third, KsPropertyIds::ID_SERIAL_NUMBER), "ABCDEFGH");
    // The generation 3 calibration also fills the device options (5 here) and leaves compensation
    // empty.
    EXPECT_EQ(third.GetProperties()->GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS)->ValueT<uint32_t>(0), 5u);
    EXPECT_EQ(third.GetProperties()->GetProperty(KsSensorOrvoModbus::ID_COMPENSATION)->Count(), 0u);
}

// A sensor without transport whose constants are set.
struct Decoder
{
    // The generation is set before UpdateConstants so the measurement window and LED constants
    // follow it; building frames from MeasurementStart and MeasurementCount depends on this order.
    explicit Decoder(uint8_t aGeneration)
    {
        sensor.SetFirmwareGeneration(aGeneration);
        sensor.UpdateConstants();
    }
    KsSensorOrvoModbus sensor{nullptr};
};

// Each generation's frame is built at that sensor's own window, so the same measurement must
// decode alike in all four. Temperature 25*256 becomes 25.0, distance 1500 becomes 1.5 with the
// scale of 1000, and amplitude 512 becomes 2.0. The predicted temperature state appears only from
// generation 3, and the current LED power only from generation 2.
TEST(OrvoModbusDecoding, MeasurementWindowByGeneration)
{
    Measurement m;
    m.mTimestamp = 0x00030002;
    m.mLedPower = 55;
    m.mTemperature = 25 * 256;
    m.mPredictedTemperature = 27 * 256;
    m.mCount = 2;
    // The third record is outside mCount; the check below shows its raw distance 9 is still kept
    // in the records even though the echo count is 2.
    m.mEchoes = {{{1500, 512}, {2500, 256}, {9, 9}}};
    for (uint8_t generation = 1; generation <= 4; ++generation) {
        SCOPED_TRACE(int{generation});
        Decoder d(generation);
        const std::vector<uint8_t> frame = WithCrc(SimModbusOrvoPersonality::MeasurementAnswer(
            ADDRESS, m, d.sensor.MeasurementStart(), d.sensor.MeasurementCount()));
        // The recorder counts frames the echo result publishes; each successful decode must
        // publish exactly one.
        KestroTest::EchoFrameRecorder recorder(*d.sensor.GetResultEchoes());
        ASSERT_TRUE(d.sensor.DecodeMeasurement(frame.data(), static_cast<int>(frame.size())));
        auto* echoes = d.sensor.GetResultEchoes();
        EXPECT_EQ(echoes->GetTimestamp(1), 0x00030002u);
        EXPECT_EQ(d.sensor.GetResultStates()->GetTimestamp(), 0x00030002u);
        ASSERT_EQ(echoes->GetEchoCount(1), 2u);
        EXPECT_FLOAT_EQ(echoes->GetEchoDistance(0), 1.5f);
        EXPECT_FLOAT_EQ(echoes->GetEchoAmplitude(0), 2.0f);
        EXPECT_FLOAT_EQ(echoes->GetEchoBase(0), 128.0f);
        EXPECT_EQ(echoes->GetEchoes(1).Records()[2].mDistance, 9);
        auto& states = d.sensor.GetResultStates()->GetProperties();
        EXPECT_FLOAT_EQ(states.GetFloatProperty(0x1A03)->Value(0), 25.0f);
        EXPECT_EQ(states.GetProperty(0x1A13)->Count() > 0, generation >= 3);
        if (generation >= 3) {
            EXPECT_FLOAT_EQ(states.GetFloatProperty(0x1A13)->Value(0), 27.0f);
        }
        EXPECT_EQ(states.GetProperty(KsSensorOrvoModbus::ID_CURRENT_LED_POWER)->Count() > 0, generation >= 2);
        EXPECT_EQ(recorder.FrameCount(), 1u);
    }
}

// A second frame with the same timestamp makes DecodeMeasurement return false. Only the LED power
// (20) is taken from it, while the temperature stays at the first frame's 30.0 and the echo count
// stays at 1 despite mCount 3.
TEST(OrvoModbusDecoding, RepeatedTimestampChangesOnlyTheLedPower)
{
    Decoder d(2);
    Measurement m;
    m.mTimestamp = 42;
    m.mCount = 1;
    m.mEchoes[0] = {1000, 256};
    const auto frame = [&] {
        // Start 19 and count 11 are the generation 2 window shown in IdentityByGeneration.
        return WithCrc(SimModbusOrvoPersonality::MeasurementAnswer(ADDRESS, m, 19, 11));
    };
    const std::vector<uint8_t> first = frame();
    ASSERT_TRUE(d.sensor.DecodeMeasurement(first.data(), static_cast<int>(first.size())));
    m.mLedPower = 20;
    m.mCount = 3;
    m.mTemperature = 99 * 256;
    const std::vector<uint8_t> again = frame();
    EXPECT_FALSE(d.sensor.DecodeMeasurement(again.data(), static_cast<int>(again.size())));
    auto& states = d.sensor.GetResultStates()->GetProperties();
    EXPECT_EQ(states.GetIntegerProperty(KsSensorOrvoModbus::ID_CURRENT_LED_POWER)->Value(0), 20);
    EXPECT_FLOAT_EQ(states.GetFloatProperty(0x1A03)->Value(0), 30.0f);
    EXPECT_EQ(d.sensor.GetResultEchoes()->GetEchoCount(1), 1u);
}

// A frame that is long enough to pass the first check but shorter than the window (22 bytes) and a
// frame under the minimum size (2 bytes) give different messages. A count of 5 is capped at the
// three detections the echo result allows.
TEST(OrvoModbusDecoding, MeasurementFailuresAndCountAboveThree)
{
    Decoder d(4);
    Measurement m;
    m.mTimestamp = 7;
    m.mCount = 5;
    const std::vector<uint8_t> frame = WithCrc(SimModbusOrvoPersonality::MeasurementAnswer(ADDRESS, m, 19, 12));
    ExpectError<TxComException>([&] { d.sensor.DecodeMeasurement(frame.data(), 22); },
                                "Not enough data received, size: 22");
    ExpectError<TxComException>([&] { d.sensor.DecodeMeasurement(frame.data(), 2); },
                                "Received size too small: 2");
    ASSERT_TRUE(d.sensor.DecodeMeasurement(frame.data(), static_cast<int>(frame.size())));
    EXPECT_EQ(d.sensor.GetResultEchoes()->GetEchoCount(1), 3u);
}

// Checks that need no transport answer at once. Mask 0 yields false, and only 0x100004 maps to
// firmware type 0, while 0x100005 gives 255. UpdateFirmware checks the type, then empty data, then
// throws "Not finished yet". Reset type 1 is refused before the connection check, while type 0
// reaches it.
TEST(OrvoModbusSensor, OperationsWithoutExchange)
{
    KsSensorOrvoModbus sensor(nullptr);
    EXPECT_FALSE(sensor.GetDataByMask(0));
    EXPECT_EQ(sensor.TxbTypeToFirmwareType(0x100004), 0);
    EXPECT_EQ(sensor.TxbTypeToFirmwareType(0x100005), 255);
    KestroDevice::KsFirmwareData empty;
    KestroDevice::KsFirmwareData some;
    some.mData = {1, 2, 3};
    ExpectError<std::invalid_argument>([&] { sensor.UpdateFirmware(1, some, nullptr, nullptr); },
                                       "Provided firmware is not the correct type");
    ExpectError<std::invalid_argument>([&] { sensor.UpdateFirmware(0, empty, nullptr, nullptr); },
                                       "Firmware data is missing");
    ExpectError<std::logic_error>([&] { sensor.UpdateFirmware(0, some, nullptr, nullptr); }, "Not finished yet");
    ExpectError<std::logic_error>([&] { sensor.Reset(1, 0, 0); }, "Reset type not supported");

    const std::string text = "Modbus device not connected.";
    ExpectError<TxNotConnectedException>([&] { sensor.GetConstants(); }, text);
    ExpectError<TxNotConnectedException>([&] { sensor.GetCalib(); }, text);
    ExpectError<TxNotConnectedException>([&] { sensor.GetConfig(); }, text);
    ExpectError<TxNotConnectedException>([&] { sensor.SetConfig(); }, text);
    ExpectError<TxNotConnectedException>([&] { sensor.WriteConfig(); }, text);
    ExpectError<TxNotConnectedException>([&] { sensor.Reset(0, 0, 0); }, text);
    // UpdateConstants runs locally without a transport; after it GetData reaches the not-connected
    // error, and the data mask reads 3.
    sensor.UpdateConstants();
    ExpectError<TxNotConnectedException>([&] { sensor.GetData(); }, text);
    EXPECT_EQ(sensor.GetDataMask(), 3u);
}

// ---- Over the pseudo-terminal ---------------------------------------------

class OrvoModbusLine : public testing::Test
{
protected:
    // Destroys the previous sensor before a new personality replaces the old one at ADDRESS. Each
    // loop case thus starts with a fresh sensor and with empty read and write logs. The serial
    // transport connects only after the sensor that uses it is built.
    void Start(Description aDescription = {})
    {
        mSensor.reset();
        mPersonality = std::make_shared<SimModbusOrvoPersonality>(aDescription);
        mSlave.SetPersonality(ADDRESS, mPersonality);
        auto* info = new KsConnectionInfoModbus(mSlave.GetPortName(), mSlave.GetPortName(), 115200, 0, 8, 1, ADDRESS);
        auto* serial = new KsLibModbusSerial(info);
        mSensor = std::make_unique<KsSensorOrvoModbus>(serial);
        serial->Connect();
    }

    KestroCore::KsPropertiesContainer& Props() { return *mSensor->GetProperties(); }

    // Members are destroyed in reverse order, so the sensor goes first and mWaits last, after the
    // slave.
    KestroTest::ScopedInstantWaits mWaits;
    SimModbusSlave mSlave;
    std::shared_ptr<SimModbusOrvoPersonality> mPersonality;
    std::unique_ptr<KsSensorOrvoModbus> mSensor;
};

// The refusal happens before any bytes go out, shown by the unchanged request count.
TEST_F(OrvoModbusLine, EchoesBeforeConstantsAreRefusedBeforeAnyExchange)
{
    Start();
    const size_t before = mSlave.GetRequestCount();
    ExpectError<std::logic_error>([&] { mSensor->GetEchoes(); }, "Call GetConstants before reading echoes.");
    EXPECT_EQ(mSlave.GetRequestCount(), before);
}

// GetConstants must run first so GetConfig knows the generation. Each read is a (start register,
// count) pair. Generation 1 (3035) reads two blocks, generation 2 (3030) adds {6,2} and {11,1},
// and generation 3 (word 5) adds {9,5}.
TEST_F(OrvoModbusLine, GetConfigReadsTheRegistersOfItsGeneration)
{
    struct Case
    {
        uint16_t word;
        std::vector<std::pair<uint16_t, uint16_t>> reads;
    };
    const Case cases[] = {
        {3035, {{0, 5}, {29, 2}}},
        {3030, {{0, 5}, {29, 2}, {6, 2}, {11, 1}}},
        {5, {{0, 5}, {29, 2}, {6, 2}, {11, 1}, {9, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Start(WithFirmware(c.word));
        mSensor->GetConstants();
        mSensor->GetConfig();
        EXPECT_EQ(mPersonality->GetReads(), c.reads);
        EXPECT_EQ(Props().GetProperty(0xBD)->Count() > 0, c.word != 3035);
        // Register 29 at 5: the second "115200".
        EXPECT_EQ(Props().GetEnumProperty(0xAB)->ValueIndex(0), 5u);
        EXPECT_EQ(Props().GetEnumProperty(0xAB)->GetStringValue(0), "115200");
        if (c.word == 5) {
            EXPECT_EQ(Props().GetIntegerProperty(KsPropertyIds::ID_SMOOTHING)->Value(0), -3);
            EXPECT_TRUE(Props().GetBoolProperty(0xCF)->Value(0));
            EXPECT_EQ(Props().GetIntegerProperty(0xD1)->Value(0), 16);
        }
        // Values read by GetConfig leave the configuration unmodified.
        EXPECT_FALSE(Props().IsModified(KestroCore::KsProperty::CAT_CONFIGURATION));
    }
}

// SetConfig sends only the two edited values, and writes are sorted because their order is not
// asserted. WriteConfig and Reset(0) then send function codes 0x46 and 0x47 as the last two
// recorded requests, each holding only the address and function.
TEST_F(OrvoModbusLine, SetConfigWriteConfigAndReset)
{
    Start();
    mSensor->GetConstants();
    mSensor->GetConfig();
    {
        auto* led = Props().GetEnumProperty(KsPropertyIds::ID_LED_POWER);
        auto lock = led->Lock();
        led->SetValue(0, 30);
    }
    {
        auto* smoothing = Props().GetIntegerProperty(KsPropertyIds::ID_SMOOTHING);
        auto lock = smoothing->Lock();
        smoothing->SetValue(0, -17);
    }
    mSensor->SetConfig();
    // Smoothing -17 is written as its 16-bit two's complement, 0xFFEF.
    std::vector<std::pair<uint16_t, uint16_t>> expected = {{4, 30}, {11, 0xFFEF}};
    auto writes = mPersonality->GetWrites();
    std::sort(writes.begin(), writes.end());
    EXPECT_EQ(writes, expected);
    mSensor->WriteConfig();
    mSensor->Reset(0, 0, 0);
    const auto requests = mSlave.GetRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2], (std::vector<uint8_t>{ADDRESS, 0x46}));
    EXPECT_EQ(requests.back(), (std::vector<uint8_t>{ADDRESS, 0x47}));
}

// Refusing register 29 stops GetConfig at that block. LED power, from the earlier {0,5} block, is
// already filled, but the later 0xAF property stays empty.
TEST_F(OrvoModbusLine, RefusedRegisterStopsGetConfig)
{
    Start();
    mSensor->GetConstants();
    mPersonality->RefuseRegister(29);
    EXPECT_THROW(mSensor->GetConfig(), TxComException);
    EXPECT_TRUE(Props().GetProperty(KsPropertyIds::ID_LED_POWER)->Count() > 0);
    EXPECT_EQ(Props().GetProperty(0xAF)->Count(), 0u);
}

// Each shortened answer fails once with the received size two bytes above the shortened length,
// and the next call succeeds. So leftover bytes do not spoil the following exchange. 0x11 is the
// Modbus Report Slave ID function used for the identity.
TEST_F(OrvoModbusLine, ShortAnswersAreFlushedFailures)
{
    Start();
    mPersonality->ShortenNextAnswer(0x11, 40);
    ExpectError<TxComException>([&] { mSensor->GetConstants(); },
                                "Received size too small, received: 42 expected: 67");
    mSensor->GetConstants();
    mPersonality->ShortenNextAnswer(0x43, 30);
    ExpectError<TxComException>([&] { mSensor->GetCalib(); }, "Received size too small, received: 32 expected: 47");
    mSensor->GetCalib();
    EXPECT_EQ(Props().GetProperty(KsSensorOrvoModbus::ID_COMPENSATION)->Count(), 6u);
}

TEST_F(OrvoModbusLine, RunStatusInBase16)
{
    Description description;
    description.mRunStatus = 0x7E;
    Start(description);
    // The received status appears in lowercase hex.
    ExpectError<TxInfoException>([&] { mSensor->GetConstants(); }, "Wrong run status. Received 0x7e expected: 0xFF");
}

// Firmware 3030 with type 10 gives generation 2 and six LED levels. GetData reads the window with
// function 0x04 at start 19, count 11, and 2345 becomes 2.345. With the single queued measurement
// consumed, the second GetData returns false.
TEST_F(OrvoModbusLine, MeasurementsOverTheLine)
{
    Start(WithFirmware(3030, 10));
    mSensor->GetConstants();
    EXPECT_EQ(mSensor->GetFirmwareGeneration(), 2);
    EXPECT_EQ(LedValues(*mSensor), (std::vector<uint64_t>{10, 20, 35, 55, 75, 100}));
    Measurement m;
    m.mTimestamp = 70000;
    m.mCount = 1;
    m.mEchoes[0] = {2345, 1024};
    mPersonality->QueueMeasurement(m);
    KestroTest::EchoFrameRecorder recorder(*mSensor->GetResultEchoes());
    EXPECT_TRUE(mSensor->GetData());
    ASSERT_TRUE(recorder.WaitForFrames(1));
    EXPECT_FLOAT_EQ(mSensor->GetResultEchoes()->GetEchoDistance(0), 2.345f);
    const auto request = mSlave.GetRequests().back();
    EXPECT_EQ(request, (std::vector<uint8_t>{ADDRESS, 0x04, 0, 19, 0, 11}));
    EXPECT_FALSE(mSensor->GetData());
}

} // namespace
