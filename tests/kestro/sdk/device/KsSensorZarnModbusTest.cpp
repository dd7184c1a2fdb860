/*
 * Tests the Modbus Zarn sensor in two layers. First, the decoding functions run on byte frames
 * built by the simulated personality. They use a transportless sensor whose scales and result
 * buffers Decoder presets, or a bare sensor for identity frames. Then ZarnModbusLine connects a
 * real serial layer to a SimModbusSlave over a pseudo-terminal. Through it the tests drive
 * GetConstants, GetConfig, SetConfig, GetEchoes and GetStates and inspect the properties, the
 * decoded echoes and the registers the personality saw written.
 */
#include "device/KsSensorZarnModbus.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxInfoException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsPropertyIds.h"

#include "EchoFrameRecorder.h"
#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "SimModbusSlave.h"
#include "SimModbusZarnPersonality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsLibModbusSerial;
using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorZarnModbus;
using KestroException::TxComException;
using KestroException::TxInfoException;
using KestroException::TxNotConnectedException;
using KestroSim::SimModbusSlave;
using KestroSim::SimModbusZarnPersonality;
using KestroTest::ExpectError;
using KestroTest::MessageOf;
using Frame = SimModbusZarnPersonality::Frame;
using Record = SimModbusZarnPersonality::Record;

// Slave address used in every built frame and when registering the personality with the slave.
constexpr uint8_t ADDRESS = 1;

// A sensor without transport whose constants are set as GetConstants sets
// them (for the decoding functions alone).
struct Decoder
{
    // Distance scale 1 keeps decoded distances equal to the raw values, and amplitude scale 64
    // matches the scale the line test divides by. Each value is forced under its property's own
    // lock.
    Decoder()
    {
        for (auto [id, value] : {std::pair<uint32_t, int64_t>{KsPropertyIds::ID_DISTANCE_SCALE, 1},
                                 {KsPropertyIds::ID_AMPLITUDE_SCALE, 64}}) {
            auto* property = sensor.GetProperties()->GetIntegerProperty(id);
            auto lock = property->Lock();
            property->ForceValue(0, value);
        }
        sensor.GetResultEchoes()->Init(1, 64, KsSensorZarnModbus::MAX_DETECTIONS);
        sensor.GetResultStates()->Init(256, 1);
    }
    // Built with a null transport, so only the decoding functions can be used; any exchange would
    // throw.
    KsSensorZarnModbus sensor{nullptr};
};

std::vector<uint8_t> Detections(uint8_t aFunction, const Frame& aFrame)
{
    return SimModbusZarnPersonality::DetectionAnswer(ADDRESS, aFunction, aFrame);
}

// The answer as the transport hands it over: with its two CRC bytes.
std::vector<uint8_t> WithCrc(const std::vector<uint8_t>& aFrame)
{
    return SimModbusSlave::WithCrc(aFrame);
}

// Reads the LED power from the properties of echo buffer slot 1 under a read lock.
uint32_t LedPower(KsSensorZarnModbus& aSensor)
{
    auto* echoes = aSensor.GetResultEchoes();
    auto lock = echoes->GetBuffer()->GetReadLock(false);
    return static_cast<uint32_t>(
        echoes->GetBuffer()->GetProperties(1)->GetIntegerProperty(KsSensorZarnModbus::ID_CURRENT_LED_POWER)->Value(0));
}

TEST(ZarnModbusDecoding, DetectionFrames)
{
    // Two records, timestamp 0x01020304 and LED power 65.
    const Frame two{{{1234, 300, 2, 7}, {4321, 400, 3, 5}}, 0x01020304, 65};
    struct Case
    {
        const char* name;
        uint8_t function;
        size_t length;
        size_t timestampAt;
        size_t ledPowerAt;
    };
    // The 0x6A answer is two bytes longer and its offsets sit two further on: one extra byte per
    // record for two records.
    const Case cases[] = {
        {"0x6A count 2", KsSensorZarnModbus::FC_DETECTIONS_EXTENDED, 23, 15, 19},
        {"0x41 count 2", KsSensorZarnModbus::FC_DETECTIONS, 21, 13, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> frame = WithCrc(Detections(c.function, two));
        ASSERT_EQ(frame.size(), c.length);
        // The timestamp is little-endian: 0x04 at its first byte and 0x01 at its fourth.
        EXPECT_EQ(frame[c.timestampAt], 0x04);
        EXPECT_EQ(frame[c.timestampAt + 3], 0x01);
        EXPECT_EQ(frame[c.ledPowerAt], 65);
        Decoder d;
        ASSERT_TRUE(d.sensor.DecodeDetections(frame.data(), static_cast<int>(frame.size()), c.function));
        auto* echoes = d.sensor.GetResultEchoes();
        EXPECT_EQ(echoes->GetTimestamp(1), 0x01020304u);
        ASSERT_EQ(echoes->GetEchoCount(1), 2u);
        const auto& records = echoes->GetEchoes(1).Records();
        EXPECT_EQ(records[0].mDistance, 1234);
        EXPECT_EQ(records[0].mAmplitude, 300u);
        EXPECT_EQ(records[0].mFlags, 2u);
        EXPECT_EQ(records[0].mChannelIndex, 7);
        EXPECT_EQ(records[1].mFlags, 3u);
        EXPECT_EQ(records[1].mChannelIndex, 5);
        EXPECT_EQ(LedPower(d.sensor), 65u);
    }
}

TEST(ZarnModbusDecoding, RecordByteOf0x41HoldsChannelHighAndFlagsLow)
{
    // Distance 0x0010 = 16 and amplitude 0x0020 = 32, low byte first; the last byte 0x53 splits
    // into channel 5 (high nibble) and flags 3 (low nibble).
    const uint8_t record[] = {0x10, 0x00, 0x20, 0x00, 0x53};
    KestroConnection::KsEcho echo;
    KsSensorZarnModbus::DecodeRecords(record, 1, KsSensorZarnModbus::FC_DETECTIONS, &echo);
    EXPECT_EQ(echo.mChannelIndex, 5);
    EXPECT_EQ(echo.mFlags, 3u);
    EXPECT_EQ(echo.mDistance, 16);
    EXPECT_EQ(echo.mAmplitude, 32u);
}

// A frame without records still publishes its LED power. Decoding the very same frame again
// returns false, and the recorder counts one frame only.
TEST(ZarnModbusDecoding, EmptyFramePublishesItsLedPowerOnce)
{
    Decoder d;
    const std::vector<uint8_t> frame = WithCrc(Detections(0x6A, Frame{{}, 77, 90}));
    KestroTest::EchoFrameRecorder recorder(*d.sensor.GetResultEchoes());
    EXPECT_TRUE(d.sensor.DecodeDetections(frame.data(), static_cast<int>(frame.size()), 0x6A));
    EXPECT_EQ(d.sensor.GetResultEchoes()->GetEchoCount(1), 0u);
    EXPECT_EQ(LedPower(d.sensor), 90u);
    EXPECT_FALSE(d.sensor.DecodeDetections(frame.data(), static_cast<int>(frame.size()), 0x6A));
    EXPECT_EQ(recorder.FrameCount(), 1u);
}

TEST(ZarnModbusDecoding, RefusedFrames)
{
    // A complete 0x6A answer with two records is 23 bytes, so its first 20 bytes fall short.
    const std::vector<uint8_t> two = WithCrc(Detections(0x6A, Frame{{{1, 1, 0, 0}, {2, 2, 0, 0}}, 5, 10}));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> frame;
        std::string text;
    };
    const Case cases[] = {
        {"20 bytes of a 0x6A answer of count 2", std::vector<uint8_t>(two.begin(), two.begin() + 20),
         "Not enough data received, size: 20"},
        {"2 bytes", {ADDRESS, 0x6A}, "Received size too small: 2"},
        {"nothing", {}, "Received size too small: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        ExpectError<TxComException>(
            [&] { d.sensor.DecodeDetections(c.frame.data(), static_cast<int>(c.frame.size()), 0x6A); }, c.text);
        // A refused frame leaves the timestamp at 0, so nothing was stored.
        EXPECT_EQ(d.sensor.GetResultEchoes()->GetTimestamp(1), 0u);
    }
}

// 3 header bytes + 49 × 5 record bytes + 6 trailer bytes + 2 CRC bytes = 256. Only 48 records are
// kept, the 48th being distance 147, but the timestamp and LED power are still read after the 49th
// record.
TEST(ZarnModbusDecoding, FortyNineRecordsOf0x41KeepTheListAndReadTheTrailerAfterAll)
{
    Frame frame;
    for (uint16_t i = 0; i < 49; ++i) {
        frame.mRecords.push_back({static_cast<uint16_t>(100 + i), 7, 1, static_cast<uint8_t>(i % 16)});
    }
    frame.mTimestamp = 0xA1B2C3D4;
    frame.mLedPower = 35;
    const std::vector<uint8_t> bytes = WithCrc(Detections(0x41, frame));
    ASSERT_EQ(bytes.size(), 256u);
    Decoder d;
    ASSERT_TRUE(d.sensor.DecodeDetections(bytes.data(), static_cast<int>(bytes.size()), 0x41));
    auto* echoes = d.sensor.GetResultEchoes();
    EXPECT_EQ(echoes->GetEchoCount(1), 48u);
    EXPECT_EQ(echoes->GetEchoes(1).Records()[47].mDistance, 147);
    EXPECT_EQ(echoes->GetTimestamp(1), 0xA1B2C3D4u);
    EXPECT_EQ(LedPower(d.sensor), 35u);
}

TEST(ZarnModbusDecoding, IdentityChecks)
{
    SimModbusZarnPersonality::Description description;
    // 156 bytes with CRC; 151 is its byte count, that is 156 less 3 header and 2 CRC bytes.
    const std::vector<uint8_t> good = WithCrc(SimModbusZarnPersonality::ReportSlaveIdAnswer(ADDRESS, description));
    ASSERT_EQ(good.size(), 156u);
    description.mRunStatus = 0;
    const std::vector<uint8_t> stopped = WithCrc(SimModbusZarnPersonality::ReportSlaveIdAnswer(ADDRESS, description));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> frame;
        std::string text;
    };
    const Case cases[] = {
        {"two bytes", {ADDRESS, 0x11}, "No data received."},
        {"shorter than its byte count", std::vector<uint8_t>(good.begin(), good.begin() + 100),
         "Received size too small, received: 100 expected: 151"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KsSensorZarnModbus sensor(nullptr);
        ExpectError<TxComException>(
            [&] { sensor.DecodeIdentity(c.frame.data(), static_cast<int>(c.frame.size())); }, c.text);
    }
    KsSensorZarnModbus sensor(nullptr);
    ExpectError<TxInfoException>([&] { sensor.DecodeIdentity(stopped.data(), static_cast<int>(stopped.size())); },
                                 "Wrong run status. Received 0x0 expected: 0xFF");
    // After a wrong run status no serial number has been stored.
    EXPECT_EQ(sensor.GetProperties()->GetProperty(KsPropertyIds::ID_SERIAL_NUMBER)->Count(), 0u);
}

TEST(ZarnModbusDecoding, TextsEndAtTheirFieldOrFirstZero)
{
    SimModbusZarnPersonality::Description description;
    // Two fields are filled to their end with no zero byte and must still stop at the field's end;
    // "HW-1" stops at its first zero.
    description.mSerialNumber = std::string(32, 'S'); // fills bytes 3-34, no zero
    description.mSoftwarePartNumber = std::string(16, 'W');
    description.mHardwarePartNumber = "HW-1";
    description.mDeviceType = 14;
    const std::vector<uint8_t> frame = WithCrc(SimModbusZarnPersonality::ReportSlaveIdAnswer(ADDRESS, description));
    KsSensorZarnModbus sensor(nullptr);
    sensor.DecodeIdentity(frame.data(), static_cast<int>(frame.size()));
    auto& c = *sensor.GetProperties();
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_SERIAL_NUMBER)->GetStringValue(0), std::string(32, 'S'));
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_SOFTWARE_PART_NUMBER)->GetStringValue(0), std::string(16, 'W'));
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_PART_NUMBER)->GetStringValue(0), "HW-1");
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_DEVICE_NAME)->GetStringValue(0), "Zarn Modbus");
    auto* firmware = c.GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION);
    ASSERT_EQ(firmware->Count(), 4u);
    // The firmware version has four values; it, the FPGA version and the device name come from the
    // description's defaults and the sensor.
    EXPECT_EQ(firmware->Value(3), 15);
    EXPECT_EQ(c.GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE)->Value(0), 14);
    EXPECT_EQ(c.GetIntegerProperty(KsPropertyIds::ID_FPGA_VERSION)->Value(0), 0x0203);
}

TEST(ZarnModbusDecoding, ShortFramesAreReadWithinTheirLength)
{
    // A frame whose byte count is small passes the size check; the fields
    // beyond it read as zero rather than past the frame.
    const std::vector<uint8_t> frame = {ADDRESS, 0x11, 3, 'A', 'B'};
    KsSensorZarnModbus sensor(nullptr);
    // Run status reads as 0, giving the same error as an explicit 0.
    ExpectError<TxInfoException>([&] { sensor.DecodeIdentity(frame.data(), static_cast<int>(frame.size())); },
                                 "Wrong run status. Received 0x0 expected: 0xFF");
}

// With a null transport every exchange throws before sending, and the echo buffer is never
// initialized.
TEST(ZarnModbusSensor, WithoutSerialTransportEveryExchangeIsRefused)
{
    KsSensorZarnModbus sensor(nullptr);
    const std::string text = "Modbus device not connected.";
    ExpectError<TxNotConnectedException>([&] { sensor.GetConstants(); }, text);
    ExpectError<TxNotConnectedException>([&] { sensor.GetConfig(); }, text);
    ExpectError<TxNotConnectedException>([&] { sensor.SetConfig(); }, text);
    ExpectError<TxNotConnectedException>([&] { sensor.GetEchoes(); }, text);
    ExpectError<TxNotConnectedException>([&] { sensor.GetStates(); }, text);
    EXPECT_FALSE(sensor.GetResultEchoes()->IsInitialized());
}

// ---- Over the pseudo-terminal ---------------------------------------------

class ZarnModbusLine : public testing::Test
{
protected:
    // Each call builds a new personality, registers it at ADDRESS, and replaces mSensor with one
    // whose serial layer is opened on the slave's port at 115200. The layer is connected only
    // after the sensor holds it. Loops reset mSensor before calling Start again.
    void Start(SimModbusZarnPersonality::Description aDescription = {})
    {
        mPersonality = std::make_shared<SimModbusZarnPersonality>(aDescription);
        mSlave.SetPersonality(ADDRESS, mPersonality);
        // The sensor owns the layer, and the layer its description.
        auto* info = new KsConnectionInfoModbus(mSlave.GetPortName(), mSlave.GetPortName(), 115200, 0, 8, 1, ADDRESS);
        auto* serial = new KsLibModbusSerial(info);
        mSensor = std::make_unique<KsSensorZarnModbus>(serial);
        serial->Connect();
    }

    KestroCore::KsPropertiesContainer& Props() { return *mSensor->GetProperties(); }

    // Declared so the sensor is destroyed first, before the slave it talks to.
    KestroTest::ScopedInstantWaits mWaits;
    SimModbusSlave mSlave;
    std::shared_ptr<SimModbusZarnPersonality> mPersonality;
    std::unique_ptr<KsSensorZarnModbus> mSensor;
};

TEST_F(ZarnModbusLine, ConstantsConfigAndEchoes)
{
    Start();
    // The transport knows device type 9 before GetConstants runs.
    EXPECT_EQ(mSensor->GetTransport()->GetDeviceType(), 9);
    const uint64_t callsBefore = KestroTest::ScopedInstantWaits::Calls();
    mSensor->GetConstants();
    // GetConstants waits at least 2000 µs in total and calls the wait at least once.
    EXPECT_EQ(KestroTest::ScopedInstantWaits::ElapsedMicroseconds() >= 2000, true);
    EXPECT_GT(KestroTest::ScopedInstantWaits::Calls(), callsBefore);
    EXPECT_EQ(Props().GetTextProperty(KsPropertyIds::ID_SERIAL_NUMBER)->GetStringValue(0), "ZMB-000123");
    EXPECT_EQ(Props().GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE)->Value(0), 9);

    mSensor->GetConfig();
    // Resolution 1000: the distance scale follows, 1234 reads as 1.234 m.
    EXPECT_EQ(Props().GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->Value(0), 1000);
    EXPECT_EQ(mSensor->GetResultEchoes()->GetDistanceScale(), 1000u);
    EXPECT_EQ(Props().GetEnumProperty(0xAB)->GetStringValue(0), "115200");
    EXPECT_FLOAT_EQ(Props().GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET)->Value(0), 1.0f);

    // Amplitude 640 with scale 64 reads as 10.0, and distance 1234 with scale 1000 reads as 1.234.
    mPersonality->QueueFrame(Frame{{{1234, 640, 1, 3}}, 1000, 80});
    KestroTest::EchoFrameRecorder recorder(*mSensor->GetResultEchoes());
    EXPECT_TRUE(mSensor->GetEchoes());
    ASSERT_TRUE(recorder.WaitForFrames(1));
    EXPECT_FLOAT_EQ(mSensor->GetResultEchoes()->GetEchoDistance(0), 1.234f);
    EXPECT_FLOAT_EQ(mSensor->GetResultEchoes()->GetEchoAmplitude(0), 10.0f);
    // The queue is empty: the same frame again publishes nothing.
    EXPECT_FALSE(mSensor->GetEchoes());

    mSensor->GetStates();
    // GetStates fills state 0x1A03, which reads 40.0 from the personality.
    EXPECT_FLOAT_EQ(mSensor->GetResultStates()->GetProperties().GetFloatProperty(0x1A03)->Value(0), 40.0f);
}

TEST_F(ZarnModbusLine, GetConfigReadsTheRegistersOfItsDeviceType)
{
    struct Case
    {
        uint16_t deviceType;
        bool refreshRateRead;
    };
    // Holding register 0 holds 6. Type 8 reads it as the refresh rate "6.25 Hz" and leaves the
    // accumulation exponent empty; type 9 reads it as the accumulation exponent and leaves the
    // refresh rate empty.
    for (const Case c : {Case{8, true}, Case{9, false}}) {
        SCOPED_TRACE(c.deviceType);
        SimModbusZarnPersonality::Description description;
        description.mDeviceType = c.deviceType;
        description.mHolding[0] = 6;
        description.mHolding[3] = 11;
        Start(description);
        mSensor->GetConfig();
        EXPECT_EQ(Props().GetProperty(KsPropertyIds::ID_REFRESH_RATE)->Count() > 0, c.refreshRateRead);
        EXPECT_EQ(Props().GetProperty(KsPropertyIds::ID_ACCUMULATION_EXP)->Count() > 0, !c.refreshRateRead);
        if (c.refreshRateRead) {
            EXPECT_EQ(Props().GetEnumProperty(KsPropertyIds::ID_REFRESH_RATE)->GetStringValue(0), "6.25 Hz");
        } else {
            EXPECT_EQ(Props().GetIntegerProperty(KsPropertyIds::ID_ACCUMULATION_EXP)->Value(0), 6);
        }
        mSensor.reset();
    }
}

TEST_F(ZarnModbusLine, BaudrateByPositionAndThresholdOffsetRaw)
{
    SimModbusZarnPersonality::Description description;
    // Register 29 holds the baud rate's position in the enum: 5 reads as "230400", and setting
    // 19200 writes 1.
    description.mHolding[29] = 5;
    Start(description);
    mSensor->GetConfig();
    EXPECT_EQ(Props().GetEnumProperty(0xAB)->GetStringValue(0), "230400");
    {
        auto* baud = Props().GetEnumProperty(0xAB);
        auto lock = baud->Lock();
        baud->SetValue(0, 19200);
    }
    {
        auto* threshold = Props().GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET);
        auto lock = threshold->Lock();
        threshold->SetValue(0, 1.5f);
    }
    mSensor->SetConfig();
    // Threshold 1.5 is written as 1.5 × 256 = 384. Writes are compared sorted because their order
    // is not fixed here.
    const std::vector<std::pair<uint16_t, uint16_t>> expected = {{29, 1}, {4, 384}};
    auto writes = mPersonality->GetWrites();
    std::sort(writes.begin(), writes.end());
    auto sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(writes, sortedExpected);
    EXPECT_FALSE(Props().IsModified(KestroCore::KsProperty::CAT_CONFIGURATION));
    // Nothing modified: nothing written.
    mSensor->SetConfig();
    EXPECT_EQ(mPersonality->GetWrites().size(), 2u);
}

// The threshold offset's register holds its raw value as a signed 16-bit
// number (scale 256): what SetConfig writes, GetConfig reads back.
TEST_F(ZarnModbusLine, ThresholdOffsetRegisterIsSigned)
{
    struct Case
    {
        uint16_t mRegister;
        float mValue;
    };
    // Signed 16-bit over 256: 0xFF00 = -256 → -1, 0xFFC0 = -64 → -0.25, 0x8000 = -32768 → -128,
    // and 0x7FFF = 32767 → 127.99609.
    for (const Case c : {Case{0xFF00, -1.0f}, Case{0xFFC0, -0.25f}, Case{0x8000, -128.0f}, Case{0x7FFF, 127.99609f}}) {
        SCOPED_TRACE(c.mRegister);
        SimModbusZarnPersonality::Description description;
        description.mHolding[4] = c.mRegister;
        Start(description);
        auto* threshold = Props().GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET);
        mSensor->GetConfig();
        EXPECT_FLOAT_EQ(threshold->ValueLocked(0), c.mValue);
        // A value read by GetConfig is not marked modified.
        EXPECT_FALSE(threshold->IsModifiedLocked());
        mSensor.reset();
    }

    // -1.0 goes out as 0xFF00 and reads back as -1.0.
    Start();
    auto* threshold = Props().GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET);
    mSensor->GetConfig();
    threshold->SetValueLocked(0, -1.0f);
    mSensor->SetConfig();
    EXPECT_EQ(mPersonality->GetWrites(), (std::vector<std::pair<uint16_t, uint16_t>>{{4, 0xFF00}}));
    EXPECT_EQ(mPersonality->GetHoldingRegister(4), 0xFF00);
    // GetConfig overwrites the local 3.0 with the register's -1.0 and clears the modified mark.
    threshold->SetValueLocked(0, 3.0f);
    mSensor->GetConfig();
    EXPECT_FLOAT_EQ(threshold->ValueLocked(0), -1.0f);
    EXPECT_FALSE(threshold->IsModifiedLocked());
}

TEST_F(ZarnModbusLine, RefusedRegisterStopsGetConfigAndSetConfigMidway)
{
    Start();
    // Refusing register 11 stops GetConfig partway. LED power keeps its default "50", unmodified,
    // and property 0xAA1009 is left without values.
    mPersonality->RefuseRegister(11);
    EXPECT_THROW(mSensor->GetConfig(), TxComException);
    EXPECT_EQ(Props().GetEnumProperty(KsPropertyIds::ID_LED_POWER)->GetStringValue(0), "50");
    EXPECT_FALSE(Props().GetProperty(KsPropertyIds::ID_LED_POWER)->IsModified());
    EXPECT_EQ(Props().GetProperty(0xAA1009)->Count(), 0u);

    mPersonality->AcceptRegister(11);
    mSensor->GetConfig();
    // Three modified properties; the one of register 7 (0xBD) is refused.
    const auto set = [&](uint32_t aId, int64_t aValue) {
        auto* property = Props().GetIntegerProperty(aId);
        auto lock = property->Lock();
        property->SetValue(0, aValue);
    };
    set(KsPropertyIds::ID_ACCUMULATION_EXP, 5); // register 0, id 0xA0
    set(0xBD, 20);                               // register 7
    set(0xC9, 12);                               // register 8
    // SetConfig writes in register order: register 0 is written and its mark cleared, and the
    // refused register 7 stops the call, so 7 and 8 stay modified.
    mPersonality->RefuseRegister(7);
    EXPECT_THROW(mSensor->SetConfig(), TxComException);
    EXPECT_FALSE(Props().GetProperty(KsPropertyIds::ID_ACCUMULATION_EXP)->IsModified());
    EXPECT_TRUE(Props().GetProperty(0xBD)->IsModified());
    EXPECT_TRUE(Props().GetProperty(0xC9)->IsModified());
    mPersonality->AcceptRegister(7);
    mSensor->SetConfig();
    // The refused write is not recorded, and the retry writes only the two properties still
    // modified.
    const std::vector<std::pair<uint16_t, uint16_t>> expected = {{0, 5}, {7, 20}, {8, 12}};
    EXPECT_EQ(mPersonality->GetWrites(), expected);
}

TEST_F(ZarnModbusLine, ScaleZeroFloatIsALogicError)
{
    Start();
    // A configuration float property without a usable scale is added and modified.
    auto* unscaled = new KestroCore::KsFloatProperty(KestroCore::KsProperty::CAT_CONFIGURATION,
                                                     KestroCore::KsProperty::F_EDITABLE, 0x7777, 40, 4, 0, 1, "x");
    Props().AddProperty(unscaled, false);
    {
        auto lock = unscaled->Lock();
        unscaled->SetValue(0, 1.5f);
    }
    ExpectError<std::logic_error>([&] { mSensor->SetConfig(); },
                                  "Float properties must have a scale for modbus communication.");
}

TEST_F(ZarnModbusLine, AnswerFaults)
{
    Start();
    // An identity answer cut to 60 arrives as 62 bytes against a byte count of 151. The next
    // GetConstants gets a whole answer and succeeds.
    mPersonality->ShortenNextAnswer(0x11, 60);
    ExpectError<TxComException>([&] { mSensor->GetConstants(); },
                                "Received size too small, received: 62 expected: 151");
    mSensor->GetConstants();

    // 0x41 with 49 records, above the 48 the list holds (register 8 asked
    // for more by the frame).
    mSensor->SetExtendedEchoCommand(false);
    Frame big;
    for (uint16_t i = 0; i < 49; ++i) {
        big.mRecords.push_back({static_cast<uint16_t>(i + 1), 1, 0, 0});
    }
    big.mUncapped = true;
    big.mTimestamp = 9;
    mPersonality->QueueFrame(big);
    EXPECT_TRUE(mSensor->GetEchoes());
    EXPECT_EQ(mSensor->GetResultEchoes()->GetEchoCount(1), 48u);

    // Register 8 caps the personality's count.
    mPersonality->SetHoldingRegister(8, 2);
    big.mUncapped = false;
    big.mTimestamp = 10;
    mPersonality->QueueFrame(big);
    EXPECT_TRUE(mSensor->GetEchoes());
    EXPECT_EQ(mSensor->GetResultEchoes()->GetEchoCount(1), 2u);
}

TEST_F(ZarnModbusLine, WrongRunStatusOverTheLine)
{
    SimModbusZarnPersonality::Description description;
    // A run status of 0x12 over the line gives the same error as the decoding test with 0.
    description.mRunStatus = 0x12;
    Start(description);
    ExpectError<TxInfoException>([&] { mSensor->GetConstants(); },
                                 "Wrong run status. Received 0x12 expected: 0xFF");
}

TEST_F(ZarnModbusLine, DeviceTypeOutsideTheCustomRulesIsRefusedByTheTransport)
{
    Start();
    mSensor->GetConstants();
    {
        auto* type = Props().GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE);
        auto lock = type->Lock();
        // Device type 10 is forced after GetConstants. The transport then refuses the echo command
        // with its own message.
        type->ForceValue(0, 10);
    }
    EXPECT_EQ(MessageOf([&] { mSensor->GetEchoes(); }), "TX custom command not supported for this sensor.");
}

} // namespace
