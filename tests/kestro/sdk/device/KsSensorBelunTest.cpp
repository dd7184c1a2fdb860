/*
 * Exercises KsSensorBelun against a simulated register device: reading the constants,
 * configuration and calibration blocks, writing the configuration back, running commands and
 * resets, and polling frames and states, then the same flow end to end over a Modbus carrier and
 * over SPI. Most tests build a BelunImage, let a case lambda change it, and hand it to Bench,
 * which installs it on a SimRegisterDevice reached through a SimUniversalConnection. The sensor
 * calls must come in order: GetConstants sets the scales and segment counts that GetConfig,
 * GetCalib and GetEchoes rely on. Not-ready counters are process-wide, so the polling tests reset
 * them before and after.
 */
#include "device/KsSensorBelun.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionUniversalSpi.h"
#include "connection/KsSpiFTDI.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxConfigException.h"
#include "connection/TxException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsCarrierEnhancedModbus.h"
#include "device/KsPropertyIds.h"

#include "AllocationCount.h"
#include "BelunBench.h"
#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "MpsseFakes.h"
#include "SimBelunPersonality.h"
#include "SimFtdiAdapter.h"
#include "SimModbusCarrierPersonality.h"
#include "SimModbusSlave.h"
#include "SimRegisterDevice.h"
#include "SimUniversalConnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsCarrierEnhancedModbus;
using KestroDevice::KsSensorBelun;
using KestroSim::SimRegisterDevice;
using KestroTest::ExpectError;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;
using KestroTest::SimUniversalConnection;
using B = KsSensorBelun;
using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits of aValue little-endian at aAt and aAt + 1; for example 0x1234 puts 0x34
// then 0x12. Higher bits are dropped, and the caller must size aBytes so that aAt + 1 is in range.
void Put16(Bytes& aBytes, size_t aAt, uint32_t aValue)
{
    aBytes[aAt] = static_cast<uint8_t>(aValue);
    aBytes[aAt + 1] = static_cast<uint8_t>(aValue >> 8);
}

// A little-endian 32-bit write made of two Put16 calls, low half first; Put32(expected, 39, 1)
// yields the bytes 1, 0, 0, 0 at offsets 39 to 42.
void Put32(Bytes& aBytes, size_t aAt, uint32_t aValue)
{
    Put16(aBytes, aAt, aValue & 0xFFFF);
    Put16(aBytes, aAt + 2, aValue >> 16);
}

using BelunImage = KestroSim::SimBelunPersonality::Description;

// The base model writes the configuration with plain writes inside the
// write-enable bracket that the Belunex model opens around it.
void SetConfigInBracket(KsSensorBelun& aSensor)
{
    // The reference dynamic_cast throws std::bad_cast if the sensor's connection is not a
    // KsConnectionUniversal, so this helper only suits the universal connections used in these
    // tests.
    auto& connection = dynamic_cast<KestroConnection::KsConnectionUniversal&>(*aSensor.GetConnection());
    connection.SetWriteEnable(true, 0);
    aSensor.SetConfig();
    connection.SetWriteEnable(false, 0);
}

// Builds a temporary personality from the image and lets it write its register contents into
// aDevice; the personality object itself is not kept.
void Install(const BelunImage& aImage, SimRegisterDevice& aDevice)
{
    KestroSim::SimBelunPersonality(aImage).Install(aDevice);
}

// A Belun sensor over an in-process register device.
struct Bench : KestroTest::BelunBench<B>
{
    using BelunBench::BelunBench;
    // Reads the constants before the configuration because GetConfig refuses to run while the
    // scales are still 1, then clears the logs so that a check sees only the traffic it causes
    // itself.
    void Ready()
    {
        sensor->GetConstants();
        sensor->GetConfig();
        ClearLogs();
    }
    // Returns the (value, label) pairs by value, so a list taken here is not changed by a later
    // read of the constants.
    std::vector<std::pair<uint64_t, std::string>> Pairs(uint32_t aId) { return P().GetEnumProperty(aId)->GetEnumPairs(); }
    // The connection's log of reads as (address, length) pairs, kept until ClearLogs.
    const std::vector<std::pair<uint32_t, uint32_t>>& Reads() { return connection->GetReads(); }
    // Clears both logs, the device's transaction log and the connection's read log, since the
    // tests inspect them separately.
    void ClearLogs()
    {
        device->ClearTransactions();
        connection->ClearReads();
    }
};

// Table-driven: each case may change the default image before its bench is built, then runs its
// checks against that bench.
TEST(BelunSensor, ConstantsAndConfiguration)
{
    struct Case
    {
        const char* name;
        std::function<void(BelunImage&)> image;
        std::function<void(Bench&)> check;
    };
    const Case cases[] = {
        {"scale checks exchange nothing", [](BelunImage&) {},
         [](Bench& b) {
             // GetConfig checks both scales before any exchange: with neither set it names the
             // distance scale, and once the distance scale is forced it names the amplitude scale;
             // the empty transaction log at the end shows that no register traffic was made.
             ExpectError<KestroException::TxConfigException>(
                 [&] { b.sensor->GetConfig(); }, "Distance scale should not be 1. Call GetConstants first.");
             // ForceValue sets the distance scale without a GetConstants read, so the second call
             // gets past the first check and reaches the amplitude one.
             b.P().GetIntegerProperty(B::ID_DISTANCE_SCALE)->ForceValue(0, 1000);
             ExpectError<KestroException::TxConfigException>(
                 [&] { b.sensor->GetConfig(); }, "Amplitude scale should not be 1. Call GetConstants first.");
             EXPECT_TRUE(b.device->GetTransactions().empty());
         }},
        {"constants block", [](BelunImage&) {},
         [](Bench& b) {
             b.sensor->GetConstants();
             EXPECT_EQ(b.P().GetTextProperty(B::ID_PART_NUMBER)->GetStringValue(0), "PN-BELUN");
             EXPECT_EQ(b.P().GetTextProperty(B::ID_FPGA_VERSION)->GetStringValue(0), "F9");
             EXPECT_EQ(b.P().GetTextProperty(B::ID_SERIAL_NUMBER)->GetStringValue(0), "SN-000042");
             EXPECT_EQ(b.Int(KsPropertyIds::ID_DEVICE_TYPE), 13u);
             EXPECT_EQ(b.P().GetBitFieldProperty(B::ID_OPTIONS)->ValueT<uint64_t>(0), 0xA5A5u);
             EXPECT_EQ(b.Int(B::ID_DISTANCE_SCALE), 1000u);
             EXPECT_EQ(b.Int(B::ID_RAW_AMPLITUDE_SCALE), 64u);
             EXPECT_EQ(b.Int(B::ID_NUMBER_SAMPLE_MAX), 1024u);
             EXPECT_EQ(b.Int(B::ID_LEARNED_TRACE_OPTIONS), 7u);
             // The total segment count is vertical times horizontal plus one: the default image
             // gives 1 x 8 + 1 = 9, and the same rule yields the 641 and 17 seen in later tests.
             EXPECT_EQ(b.sensor->GetTotalSegmentCount(), 9u);
             EXPECT_FLOAT_EQ(b.P().GetFloatProperty(B::ID_BASE_SAMPLE_DISTANCE)->Value(0), 2.5f);
             EXPECT_EQ(b.P().GetIntegerProperty(B::ID_SMOOTHING)->MinValue(), -8);
             // Eight horizontal segments: the limit 511.
             EXPECT_NO_THROW(b.P().GetBitFieldProperty(B::ID_SEGMENT_ENABLE)->SetValue(0, 511));
             // The segment-enable bit field holds one bit per segment, so nine segments allow at
             // most 2^9 - 1 = 511 and 512 is rejected.
             EXPECT_ANY_THROW(b.P().GetBitFieldProperty(B::ID_SEGMENT_ENABLE)->SetValue(0, 512));
             // Limits 2 to 4: three pairs, also after a second read.
             b.sensor->GetConstants();
             // Each label is two raised to the exponent, so pair 2 is exponent 4 with label "16";
             // the second GetConstants rebuilds the list rather than appending to it, so it still
             // has three entries.
             const auto pairs = b.Pairs(B::ID_ACCUMULATION_EXPONENT);
             ASSERT_EQ(pairs.size(), 3u);
             EXPECT_EQ(pairs[2], (std::pair<uint64_t, std::string>{4, "16"}));
             EXPECT_EQ(b.Pairs(B::ID_OVERSAMPLING_EXPONENT).size(), 4u);
         }},
        {"default exponent lists without limits", [](BelunImage&) {},
         [](Bench& b) {
             // Called without GetConstants, so no device limits have been read: accumulation
             // offers exponents 0 to 10 (last label 2^10 = 1024) and oversampling 0 to 5 (2^5 =
             // 32); a second call leaves 11 entries, not 22.
             b.sensor->UpdateConstants();
             auto acc = b.Pairs(B::ID_ACCUMULATION_EXPONENT);
             ASSERT_EQ(acc.size(), 11u);
             EXPECT_EQ(acc[10], (std::pair<uint64_t, std::string>{10, "1024"}));
             auto over = b.Pairs(B::ID_OVERSAMPLING_EXPONENT);
             ASSERT_EQ(over.size(), 6u);
             EXPECT_EQ(over[5], (std::pair<uint64_t, std::string>{5, "32"}));
             b.sensor->UpdateConstants();
             EXPECT_EQ(b.Pairs(B::ID_ACCUMULATION_EXPONENT).size(), 11u);
         }},
        {"exponent limits beyond 64 bits are refused", [](BelunImage& i) { i.mAccumulationMax = 200; },
         [](Bench& b) { EXPECT_THROW(b.sensor->GetConstants(), std::out_of_range); }},
        {"horizontal segment count beyond 64 bits is refused", [](BelunImage& i) { i.mHorizontal = 63; },
         [](Bench& b) { EXPECT_THROW(b.sensor->GetConstants(), std::out_of_range); }},
        {"segment counts whose product passes 31 bits", [](BelunImage& i) {
             // 65535 x 65535 = 4,294,836,225, above 2^31, so GetConstants throws out_of_range; the
             // segment count is still stored as that product plus one cut to 16 bits, which is 2.
             i.mVertical = 65535;
             i.mHorizontal = 65535;
         },
         [](Bench& b) {
             EXPECT_THROW(b.sensor->GetConstants(), std::out_of_range);
             EXPECT_EQ(b.sensor->GetTotalSegmentCount(), static_cast<uint16_t>(65535u * 65535u + 1u));
         }},
        {"configuration block", [](BelunImage&) {},
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             auto& p = b.P();
             EXPECT_EQ(p.GetTextProperty(B::ID_DEVICE_NAME)->GetStringValue(0), "front left");
             EXPECT_EQ(p.GetEnumProperty(B::ID_ACCUMULATION_EXPONENT)->Value(0), 3u);
             EXPECT_EQ(p.GetEnumProperty(B::ID_OVERSAMPLING_EXPONENT)->Value(0), 2u);
             EXPECT_EQ(b.Int(B::ID_BASE_POINT_COUNT), 20u);
             EXPECT_EQ(p.GetBitFieldProperty(B::ID_SEGMENT_ENABLE)->ValueT<uint64_t>(0), 0x1FEu);
             EXPECT_FLOAT_EQ(p.GetFloatProperty(B::ID_YAW)->Value(0), 1.5f);
             EXPECT_FLOAT_EQ(p.GetFloatProperty(B::ID_PITCH)->Value(0), -2.25f);
             EXPECT_FLOAT_EQ(p.GetFloatProperty(B::ID_Z_POSITION)->Value(0), 2.0f);
             EXPECT_EQ(p.GetIntegerProperty(B::ID_SMOOTHING)->Value(0), -3);
             EXPECT_TRUE(p.GetBoolProperty(B::ID_SMOOTHING_ENABLE)->Value(0));
             EXPECT_FALSE(p.GetBoolProperty(B::ID_SATURATION_COMPENSATION)->Value(0));
             EXPECT_FLOAT_EQ(p.GetFloatProperty(B::ID_THRESHOLD_OFFSET)->Value(0), -2.0f);
             EXPECT_EQ(p.GetEnumProperty(B::ID_LED_INTENSITY)->Value(0), 50u);
             EXPECT_FALSE(b.sensor->IsLedIntensityAdjusted());
             EXPECT_EQ(b.Int(B::ID_CHANGE_DELAY_FRAME), 300u);
             EXPECT_EQ(b.Int(B::ID_CHANGE_DELAY_CHANNEL), 4u);
             EXPECT_TRUE(p.GetBoolProperty(B::ID_DEMERGING)->Value(0));
             EXPECT_FLOAT_EQ(p.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV)->Value(0), 120.0f);
             EXPECT_EQ(b.Int(B::ID_FILTERED_AMPLITUDE_SCALE), 512u); // 2^(3 + 6)
             EXPECT_FLOAT_EQ(p.GetFloatProperty(B::ID_REAL_DISTANCE_OFFSET)->Value(0), -0.25f);
             EXPECT_EQ(p.GetBitFieldProperty(B::ID_TEMPERATURE_COMPENSATION)->ValueT<uint64_t>(0), 2u);
             // 48 = 1 vertical x 8 horizontal x 6 echoes per segment, the most records a frame of
             // the default image can carry.
             EXPECT_EQ(b.sensor->GetResultEchoes()->GetMaxDetections(), 48u);
             // After a fresh GetConfig nothing in the configuration category counts as modified;
             // by contrast, in the write case local edits stay marked as modified even after
             // SetConfig.
             EXPECT_FALSE(p.IsModified(KsProperty::CAT_CONFIGURATION));
         }},
        {"LED intensity 60 takes 50", [](BelunImage& i) { i.mConfig[75] = 60; },
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             // A stored 60 in byte 75 matches no level and is reported as 50 with
             // IsLedIntensityAdjusted set, whereas the default image's value maps without
             // adjustment.
             EXPECT_EQ(b.P().GetEnumProperty(B::ID_LED_INTENSITY)->Value(0), 50u);
             EXPECT_TRUE(b.sensor->IsLedIntensityAdjusted());
         }},
        {"LED intensity 75 takes the later level", [](BelunImage& i) { i.mConfig[75] = 75; },
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             // A stored 75 maps to 100 rather than to 50.
             EXPECT_EQ(b.P().GetEnumProperty(B::ID_LED_INTENSITY)->Value(0), 100u);
         }},
        {"LED count 20 reads 16 levels", [](BelunImage& i) {
             // An LED count of 20 with 16 listed levels gives 16 entries for the available power
             // list, the intensity choices and the calibration compensations alike.
             i.mLedCount = 20;
             i.mLedLevels = {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80};
         },
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             EXPECT_EQ(b.P().GetIntegerProperty(B::ID_AVAILABLE_LED_POWER)->Count(), 16u);
             EXPECT_EQ(b.Pairs(B::ID_LED_INTENSITY).size(), 16u);
             b.sensor->GetCalib();
             EXPECT_EQ(b.P().GetFloatProperty(B::ID_COMPENSATIONS)->Count(), 16u);
         }},
        {"LED count 0 fails clearly", [](BelunImage& i) { i.mLedCount = 0; },
         [](Bench& b) {
             b.sensor->GetConstants();
             // An LED count of 0 makes GetConfig fail with a message containing "No LED levels";
             // the full text is printed if the check fails.
             const std::string text = MessageOf([&] { b.sensor->GetConfig(); });
             EXPECT_NE(text.find("No LED levels"), std::string::npos) << text;
         }},
        {"a refused value keeps the earlier fields", [](BelunImage& i) { i.mConfig[34] = 41; },
         [](Bench& b) {
             b.sensor->GetConstants();
             // Byte 34 holds the base point count (the write case sets it to 21 there); 41 is
             // refused and GetConfig throws, but the fields decoded earlier, such as the
             // accumulation exponent and the device name, keep the values just read.
             EXPECT_NE(MessageOf([&] { b.sensor->GetConfig(); }), "");
             EXPECT_EQ(b.P().GetEnumProperty(B::ID_ACCUMULATION_EXPONENT)->Value(0), 3u);
             EXPECT_EQ(b.P().GetTextProperty(B::ID_DEVICE_NAME)->GetStringValue(0), "front left");
         }},
        {"configuration written whole", [](BelunImage&) {},
         [](Bench& b) {
             b.Ready();
             // Setting temperature compensation to 1 changes both the 32-bit field at
             // configuration offset 39 and the separate two-byte pulse register, which receives 1
             // then 0.
             b.P().GetBitFieldProperty(B::ID_TEMPERATURE_COMPENSATION)->SetValue(0, 1);
             b.P().GetIntegerProperty(B::ID_BASE_POINT_COUNT)->SetValue(0, 21);
             SetConfigInBracket(*b.sensor);
             Bytes expected = KestroSim::SimBelunPersonality::DefaultConfig();
             // The expected image is the default configuration with only the edited fields
             // patched, so any other byte that SetConfig changed would fail the comparison over
             // all 82 bytes.
             Put32(expected, 39, 1);
             expected[34] = 21;
             expected[69] = 0; // booleans go out as 1 or 0
             EXPECT_EQ(b.device->GetMemory(B::CONFIG_ADDRESS, 82), expected);
             EXPECT_EQ(b.device->GetMemory(B::TEMP_COMP_PULSE_ADDRESS, 2), (Bytes{1, 0}));
             // SetConfig does not clear the modified state of the configuration properties.
             EXPECT_TRUE(b.P().IsModified(KsProperty::CAT_CONFIGURATION));
         }},
        {"calibration counts", [](BelunImage&) {},
         [](Bench& b) {
             b.Ready();
             b.sensor->GetCalib();
             // One time-base delay per segment gives nine for the default image, whose last raw
             // value is 1008; the same image yields three compensations.
             auto* delays = b.P().GetFloatProperty(B::ID_TIME_BASE_DELAYS);
             ASSERT_EQ(delays->Count(), 9u);
             EXPECT_EQ(delays->RawValue(8), 1008);
             EXPECT_EQ(b.P().GetFloatProperty(B::ID_COMPENSATIONS)->Count(), 3u);
         }},
        {"a segment count too large for one read", [](BelunImage& i) { i.mHorizontal = 16; i.mVertical = 40; },
         [](Bench& b) {
             // 16 x 40 + 1 = 641 segments; GetCalib throws overflow_error, and the delays property
             // is left empty rather than partly filled.
             b.sensor->GetConstants();
             EXPECT_EQ(b.sensor->GetTotalSegmentCount(), 641u);
             EXPECT_THROW(b.sensor->GetCalib(), std::overflow_error);
             EXPECT_EQ(b.P().GetFloatProperty(B::ID_TIME_BASE_DELAYS)->Count(), 0u);
         }},
        {"a filtered amplitude scale beyond its property", [](BelunImage& i) { i.mRawBits = 40; },
         [](Bench& b) {
             // With mRawBits at 40 the filtered scale would be 2^(3 + 40), more than its property
             // accepts; GetConfig throws before the echo result is set up, so that result stays
             // uninitialised.
             b.sensor->GetConstants();
             EXPECT_ANY_THROW(b.sensor->GetConfig());
             EXPECT_FALSE(b.sensor->GetResultEchoes()->IsInitialized());
         }},
        {"a filtered amplitude exponent beyond 64 bits", [](BelunImage& i) { i.mRawBits = 70; },
         [](Bench& b) {
             // An exponent of 3 + 70 cannot be shifted into 64 bits, so GetConfig refuses it with
             // out_of_range.
             b.sensor->GetConstants();
             EXPECT_THROW(b.sensor->GetConfig(), std::out_of_range);
         }},
        {"a record count above what a detection list carries", [](BelunImage& i) {
             i.mVertical = 40000;
             i.mHorizontal = 30;
             i.mMaxPerSegment = 255;
         },
         [](Bench& b) {
             // 40000 x 30 x 255 = 306,000,000 possible records, far above a 16-bit detection
             // count, so the echo result is sized at MAX_ECHOES_PER_FRAME instead.
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             EXPECT_EQ(b.sensor->GetResultEchoes()->GetMaxDetections(), KsSensorBelun::MAX_ECHOES_PER_FRAME);
         }},
        {"a second carrier is refused", [](BelunImage&) {},
         [](Bench& b) {
             // The first carrier switches the connection type from 3 to 2 and adds its own
             // properties to the sensor's container; the refused second carrier is held by a
             // unique_ptr, so it is freed when SetCarrier throws.
             b.sensor->SetCarrier(new KsCarrierEnhancedModbus(nullptr));
             EXPECT_EQ(b.Int(KsPropertyIds::ID_CONNECTION_TYPE), 2u);
             EXPECT_NE(b.P().FindProperty(KsCarrierEnhancedModbus::ID_CAN_BASE_TX_ID), nullptr);
             auto second = std::make_unique<KsCarrierEnhancedModbus>(nullptr);
             ExpectError<std::logic_error>([&] { b.sensor->SetCarrier(second.get()); }, "Carrier already set");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a default image and a fresh bench, so no state carries over
        // between cases; connection type 3 is checked before every case runs.
        BelunImage image;
        c.image(image);
        Bench bench(image);
        EXPECT_EQ(bench.Int(KsPropertyIds::ID_CONNECTION_TYPE), 3u);
        c.check(bench);
    }
}

// A frame's detection list counts its echoes in 16 bits: a sensor whose
// segments could hold more echoes still reads its configuration, with echo
// records sized for the 65,535 that a frame can carry. The register map
// found by fuzzing (15105 vertical x 8 horizontal segments of 6 echoes,
// 29 MB of records per side before) stays within a bounded allocation.
TEST(BelunSensor, EchoRecordsPerFrameAreClampedToTheDetectionListCount)
{
    // A segment layout and the detection count that the echo result should be sized to.
    struct Case
    {
        uint16_t mVertical;
        uint16_t mHorizontal;
        uint8_t mMaxPerSegment;
        uint32_t mSized;
    };
    const Case cases[] = {
        {4369, 15, 1, 65535},  // the largest count a list carries
        {4096, 16, 1, 65535},  // one more
        {15105, 8, 6, 65535},  // the fuzzing find: 725040
        {1, 8, 6, 48},
    };
    // 4369 x 15 x 1 = 65,535 fits exactly; 4096 x 16 x 1 = 65,536 and 15105 x 8 x 6 = 725,040 are
    // both clamped to 65,535; 1 x 8 x 6 = 48 is kept as it is.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mVertical) + " x " + std::to_string(c.mHorizontal) + " x " +
                     std::to_string(c.mMaxPerSegment));
        BelunImage image;
        image.mVertical = c.mVertical;
        image.mHorizontal = c.mHorizontal;
        image.mMaxPerSegment = c.mMaxPerSegment;
        Bench bench(image);
        bench.sensor->GetConstants();
        uint64_t bytes = 0;
        {
            // The braces limit the AllocationCount to GetConfig alone, and its byte total is
            // compared with 64 << 20 = 67,108,864 bytes.
            KestroTest::AllocationCount count;
            bench.sensor->GetConfig();
            bytes = count.Bytes();
        }
        EXPECT_LT(bytes, uint64_t{64} << 20);
        EXPECT_EQ(bench.sensor->GetResultEchoes()->GetMaxDetections(), c.mSized);
    }
}

TEST(BelunSensor, CommandsAndResets)
{
    Bench b;
    std::vector<uint8_t> commands;
    uint16_t result = 0;
    // The hook sees only command opcodes and returns the current value of result as the device's
    // answer, so setting result makes the next command fail.
    b.device->SetCommandHook([&](uint8_t aOpcode, uint32_t, const std::vector<uint8_t>&) {
        commands.push_back(aOpcode);
        return result;
    });
    // Collects every opcode except status reads since the previous call, then clears the log, so
    // each comparison covers one command's sequence only.
    const auto opcodes = [&] {
        std::vector<uint8_t> list;
        for (const auto& t : b.device->GetTransactions()) {
            if (t.mOpcode != SimRegisterDevice::OP_READ_STATUS) {
                list.push_back(t.mOpcode);
            }
        }
        b.device->ClearTransactions();
        return list;
    };
    b.sensor->ExecuteCommand();
    // Three opcodes go out around each command, only the middle one reaches the hook, and write
    // enable is off afterwards.
    EXPECT_EQ(opcodes(), (std::vector<uint8_t>{0x06, 0x57, 0x04}));
    EXPECT_FALSE(b.device->IsWriteEnabled());
    result = SimRegisterDevice::ERROR_EXECUTION;
    // With the hook answering ERROR_EXECUTION the secondary command throws, yet the closing 0x04
    // is still sent and write enable ends off, so a failed command does not leave the device
    // writable.
    EXPECT_NE(MessageOf([&] { b.sensor->ExecuteSecondaryCommand(); }), "");
    EXPECT_EQ(opcodes(), (std::vector<uint8_t>{0x06, 0x5E, 0x04}));
    EXPECT_FALSE(b.device->IsWriteEnabled());
    EXPECT_EQ(commands, (std::vector<uint8_t>{0x57, 0x5E}));

    // The connection logs the first argument of each Reset, giving 0 and then 1.
    b.sensor->Reset(0, 0, 0);
    b.sensor->Reset(1, 0, 0);
    EXPECT_EQ(b.connection->GetResets(), (std::vector<uint8_t>{0, 1}));
}

TEST(BelunSensor, ExecuteCommandWaitsThroughBusyStatusReads)
{
    Bench b;
    // The device turns busy for five status reads when the command arrives.
    int readsAtCommand = -1;
    // Busy reads begin only once the command arrives, so the status reads made before it are saved
    // in readsAtCommand and subtracted below.
    b.device->SetCommandHook([&](uint8_t aOpcode, uint32_t, const std::vector<uint8_t>&) -> uint16_t {
        EXPECT_EQ(aOpcode, 0x57);
        readsAtCommand = b.device->GetStatusReadCount();
        b.device->SetBusyReads(5);
        return 0;
    });
    const uint64_t before = ScopedInstantWaits::ElapsedMicroseconds();
    b.sensor->ExecuteCommand();
    // A negative value would mean the hook never ran and the count below would be meaningless.
    ASSERT_GE(readsAtCommand, 0);
    // The five busy reads, the one that finds the device ready, then the
    // write disable with its check.
    EXPECT_GE(b.device->GetStatusReadCount() - readsAtCommand, 7);
    // When ExecuteCommand returns, the device must no longer report busy.
    EXPECT_EQ(b.device->ReadStatus() & SimRegisterDevice::STATUS_BUSY, 0);
    EXPECT_FALSE(b.device->IsWriteEnabled());
    // 10 ms before the command, five polls of 10 ms, 1000 ms after it.
    EXPECT_EQ(ScopedInstantWaits::ElapsedMicroseconds() - before, 1060000u);
}

TEST(BelunSensor, WithoutConnectionNothingIsSent)
{
    // Waits are only counted here, which lets the test prove below that no call waited before
    // failing.
    ScopedInstantWaits waits;
    B sensor(nullptr);
    // Each call must fail with the same runtime_error, and since no wait is recorded at all, the
    // connection check comes before any delay.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetConstants", [&] { sensor.GetConstants(); }},
        {"SetConfig", [&] { sensor.SetConfig(); }},
        {"GetCalib", [&] { sensor.GetCalib(); }},
        {"GetEchoes", [&] { sensor.GetEchoes(); }},
        {"GetStates", [&] { sensor.GetStates(); }},
        {"Reset", [&] { sensor.Reset(0, 0, 0); }},
        {"ExecuteCommand", [&] { sensor.ExecuteCommand(); }},
        {"WriteTransactionMode", [&] { sensor.WriteTransactionMode(2); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        ExpectError<std::runtime_error>(call, "No connection associated to the device.");
    }
    EXPECT_EQ(ScopedInstantWaits::Calls(), 0u);
}

// ---- Polling ---------------------------------------------------------------

struct NewDataCounter : KestroCore::KsObject
{
    // Counts only NEW_DATA signals; any other signal delivered to this object is ignored.
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == NEW_DATA) {
            ++count;
        }
    }
    int count = 0;
};

// Forwards to the personality's PutFrame, with the LED power defaulting to 50.
void Frame(SimRegisterDevice& aDevice, uint32_t aTimestamp, uint16_t aCount, uint16_t aLedPower = 50)
{
    KestroSim::SimBelunPersonality::PutFrame(aDevice, aTimestamp, aCount, aLedPower);
}

void NotReady(SimRegisterDevice& aDevice)
{
    KestroSim::SimBelunPersonality::PutNotReady(aDevice);
}

// Reads of the detection records, as (address, length).
std::vector<std::pair<uint32_t, uint32_t>> RecordReads(Bench& b)
{
    // Keeps reads from DETECTION_RECORDS_ADDRESS up to, but not including, 0x510000, dropping
    // every other read so that only record transfers are compared.
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    for (const auto& [address, length] : b.Reads()) {
        if (address >= B::DETECTION_RECORDS_ADDRESS && address < 0x510000) {
            reads.emplace_back(address, length);
        }
    }
    return reads;
}

// Whether the first write of the log is the resynchronisation.
bool StartsWithResync(Bench& b)
{
    // Only the first OP_WRITE decides: it must be the single byte 2 written to
    // TRANSACTION_MODE_ADDRESS; a log without any write gives false.
    for (const auto& t : b.device->GetTransactions()) {
        if (t.mOpcode == SimRegisterDevice::OP_WRITE) {
            return t.mAddress == B::TRANSACTION_MODE_ADDRESS && t.mData == Bytes{2};
        }
    }
    return false;
}

TEST(BelunPolling, Frames)
{
    struct Case
    {
        const char* name;
        std::function<void(BelunImage&)> image;
        std::function<void(Bench&)> check;
    };
    const Case cases[] = {
        {"empty frame, then the same timestamp", [](BelunImage&) {},
         [](Bench& b) {
             // A new timestamp counts as a frame even with zero echoes, and polling again with the
             // same timestamp 77 reports nothing new.
             Frame(*b.device, 77, 0);
             EXPECT_TRUE(b.sensor->GetEchoes());
             EXPECT_EQ(b.sensor->GetResultEchoes()->GetTimestamp(1), 77u);
             EXPECT_EQ(b.sensor->GetResultEchoes()->GetEchoCount(1), 0u);
             EXPECT_FALSE(b.sensor->GetEchoes());
         }},
        {"100 echoes in three chunks",
         [](BelunImage& i) {
             i.mHorizontal = 16;
             i.mMaxPerSegment = 7;
         },
         [](Bench& b) {
             Frame(*b.device, 5, 100, 65);
             ASSERT_TRUE(b.sensor->GetEchoes());
             // 100 records take 1,200 bytes, 12 per record, read as 504 + 504 + 192, each chunk
             // starting where the last ended (0x50000C + 0x1F8 = 0x500204, + 0x1F8 = 0x5003FC).
             // Sixteen segments of seven allow 1 x 16 x 7 = 112 records, so 100 is accepted.
             EXPECT_EQ(RecordReads(b), (std::vector<std::pair<uint32_t, uint32_t>>{
                                           {0x50000C, 504}, {0x500204, 504}, {0x5003FC, 192}}));
             auto* echoes = b.sensor->GetResultEchoes();
             ASSERT_EQ(echoes->GetEchoCount(1), 100u);
             const auto& last = echoes->GetEchoes(1).Records()[99];
             EXPECT_EQ(last.mDistance, 1099);
             EXPECT_EQ(last.mAmplitude, 119u);
             EXPECT_EQ(last.mBase, 512u * 512u);
             // 99 % 16 = 3.
             EXPECT_EQ(last.mChannelIndex, 99 % 16);
             EXPECT_EQ(last.mFlags, 0x8000u | 99u);
         }},
        {"a count above six per segment", [](BelunImage&) {},
         [](Bench& b) {
             Frame(*b.device, 5, 55); // 6 x 9 = 54
             // The count is refused before any record is read, and GetEchoes reports no new frame.
             EXPECT_FALSE(b.sensor->GetEchoes());
             EXPECT_TRUE(RecordReads(b).empty());
         }},
        {"a count above the record vector", [](BelunImage&) {},
         [](Bench& b) {
             Frame(*b.device, 5, 50); // at most 1 x 8 x 6 = 48 records
             EXPECT_FALSE(b.sensor->GetEchoes());
             EXPECT_TRUE(RecordReads(b).empty());
         }},
        {"stall after a frame that needed 2 not-ready polls", [](BelunImage&) {},
         [](Bench& b) {
             // Two not-ready polls before the first frame make 20 later not-ready polls pass
             // without a resync request and set it only on the 21st; compare the next case, where
             // the eleventh already does.
             NotReady(*b.device);
             b.sensor->GetEchoes();
             b.sensor->GetEchoes();
             Frame(*b.device, 1, 1);
             ASSERT_TRUE(b.sensor->GetEchoes());
             NotReady(*b.device);
             for (int i = 1; i <= 20; ++i) {
                 EXPECT_FALSE(b.sensor->GetEchoes());
                 ASSERT_FALSE(b.sensor->IsResyncRequested()) << i;
             }
             EXPECT_FALSE(b.sensor->GetEchoes());
             EXPECT_TRUE(b.sensor->IsResyncRequested());
             // The request is acted on at the next poll: its first write sets the transaction mode
             // to 2, and the request is cleared.
             b.device->ClearTransactions();
             b.sensor->GetEchoes();
             EXPECT_TRUE(StartsWithResync(b));
             EXPECT_FALSE(b.sensor->IsResyncRequested());
         }},
        {"stall after a frame that needed none", [](BelunImage&) {},
         [](Bench& b) {
             // With no not-ready polls before the frame, ten not-ready polls are tolerated and the
             // eleventh sets the request.
             Frame(*b.device, 1, 1);
             ASSERT_TRUE(b.sensor->GetEchoes());
             NotReady(*b.device);
             for (int i = 1; i <= 10; ++i) {
                 b.sensor->GetEchoes();
                 ASSERT_FALSE(b.sensor->IsResyncRequested()) << i;
             }
             b.sensor->GetEchoes();
             EXPECT_TRUE(b.sensor->IsResyncRequested());
         }},
        {"an error while reading the records", [](BelunImage&) {},
         [](Bench& b) {
             Frame(*b.device, 9, 3);
             // One read at the record address fails, so GetEchoes throws partway through; the next
             // poll, on a new frame, begins with the resynchronisation write and still succeeds.
             b.connection->FailReadsAt(B::DETECTION_RECORDS_ADDRESS, 1);
             EXPECT_ANY_THROW(b.sensor->GetEchoes());
             b.device->ClearTransactions();
             Frame(*b.device, 10, 3);
             EXPECT_TRUE(b.sensor->GetEchoes());
             EXPECT_TRUE(StartsWithResync(b));
         }},
        {"states: once per frame, backup flag failure once", [](BelunImage&) {},
         [](Bench& b) {
             NewDataCounter signals;
             b.sensor->GetResultStates()->ConnectSignal(&signals, KestroCore::KsObject::NEW_DATA);
             // CPU load 50 reads back as 0.5 below, and the backup flag 2 as enum value 2.
             b.device->SetMemory(B::CPU_LOAD_ADDRESS, {50, 0, 0, 0});
             b.device->SetMemory(B::BACKUP_FLAG_ADDRESS, {2, 0, 0, 0});
             Frame(*b.device, 3, 1);
             ASSERT_TRUE(b.sensor->GetEchoes());
             b.ClearLogs();
             b.sensor->GetStates();
             b.sensor->GetStates();
             // Two GetStates calls within one frame make two reads in all and raise NEW_DATA once.
             EXPECT_EQ(b.Reads().size(), 2u);
             EXPECT_EQ(signals.count, 1);
             auto& states = b.sensor->GetResultStates()->GetProperties();
             EXPECT_FLOAT_EQ(states.GetFloatProperty(B::ID_CPU_LOAD)->Value(0), 0.5f);
             EXPECT_EQ(states.GetEnumProperty(B::ID_CALIBRATION_BACKUP_FLAG)->Value(0), 2u);

             // Failing the backup flag read makes GetStates throw the firmware message, zero the
             // flag and request a resync; on the next frame only the CPU load is read, so the flag
             // read is not tried again, and the signal count reaches two.
             b.connection->FailReadsAt(B::BACKUP_FLAG_ADDRESS, -1);
             Frame(*b.device, 4, 1);
             ASSERT_TRUE(b.sensor->GetEchoes());
             KestroTest::ExpectError<KestroException::TxException>(
                 [&] { b.sensor->GetStates(); },
                 "Error to read the calibration backup flag, please update your sensor firmware.");
             EXPECT_EQ(states.GetEnumProperty(B::ID_CALIBRATION_BACKUP_FLAG)->Value(0), 0u);
             EXPECT_TRUE(b.sensor->IsResyncRequested());
             Frame(*b.device, 6, 1);
             ASSERT_TRUE(b.sensor->GetEchoes());
             b.ClearLogs();
             b.sensor->GetStates();
             ASSERT_EQ(b.Reads().size(), 1u);
             EXPECT_EQ(b.Reads()[0].first, B::CPU_LOAD_ADDRESS);
             EXPECT_EQ(signals.count, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters are shared by every sensor in the process, so they are reset before each
        // case and after the last to keep earlier polling out of the thresholds checked.
        KsSensorBelun::ResetNotReadyCounters();
        BelunImage image;
        c.image(image);
        Bench bench(image);
        bench.Ready();
        c.check(bench);
    }
    KsSensorBelun::ResetNotReadyCounters();
}

// Two sensors polled at once share the process-wide not-ready counters.
TEST(BelunPolling, TwoSensorsFromTwoThreads)
{
    KsSensorBelun::ResetNotReadyCounters();
    Bench first;
    Bench second;
    first.Ready();
    second.Ready();
    // Every third iteration places a frame and the other two a not-ready state, so each sensor
    // must report exactly 100 frames from 300 polls even while the other thread polls at the same
    // time.
    const auto poll = [](Bench& aBench, int& aFrames) {
        for (uint32_t i = 1; i <= 300; ++i) {
            if (i % 3 == 0) {
                Frame(*aBench.device, i, 2);
            } else {
                NotReady(*aBench.device);
            }
            if (aBench.sensor->GetEchoes()) {
                ++aFrames;
                aBench.sensor->GetStates();
            }
        }
    };
    int framesFirst = 0;
    int framesSecond = 0;
    std::thread other([&] { poll(second, framesSecond); });
    poll(first, framesFirst);
    other.join();
    EXPECT_EQ(framesFirst, 100);
    EXPECT_EQ(framesSecond, 100);
    KsSensorBelun::ResetNotReadyCounters();
}

// ---- End to end through the carrier board on a pseudo-terminal -------------

TEST(BelunOverCarrier, ConstantsConfigurationAndPolling)
{
    KsSensorBelun::ResetNotReadyCounters();
    ScopedInstantWaits waits;
    KestroSim::SimModbusSlave slave;
    auto device = std::make_shared<SimRegisterDevice>(13);
    BelunImage image;
    Install(image, *device);
    KestroSim::SimModbusCarrierPersonality::Description description;
    description.mSerialNumber = "CB-77";
    // The carrier personality wraps the register device of type 13 and is registered on the slave
    // under 2.
    auto carrierSim = std::make_shared<KestroSim::SimModbusCarrierPersonality>(description, device);
    slave.SetPersonality(2, carrierSim);

    // As the factory attaches it: the carrier on the sensor's own connection.
    auto* info = new KestroConnection::KsConnectionInfoModbus(slave.GetPortName(), "belun", 115200, 0, 8, 1, 2);
    auto* serial = new KestroConnection::KsLibModbusSerial(info);
    auto* tunnel = new KestroConnection::KsConnectionUniversalModbus(info, serial);
    auto sensor = std::make_unique<B>(tunnel);
    // The carrier uses the same tunnel as the sensor, so its serial number is read by the same
    // GetConstants call.
    sensor->SetCarrier(new KsCarrierEnhancedModbus(tunnel));
    tunnel->Connect();
    // Connect reports the type the SimRegisterDevice was built with.
    EXPECT_EQ(tunnel->GetDeviceType(), 13);

    KsPropertiesContainer& p = *sensor->GetProperties();
    sensor->GetConstants();
    EXPECT_EQ(p.GetTextProperty(B::ID_PART_NUMBER)->GetStringValue(0), "PN-BELUN");
    EXPECT_EQ(p.GetTextProperty(KsCarrierEnhancedModbus::ID_SERIAL_NUMBER)->GetStringValue(0), "CB-77");
    sensor->GetConfig();
    EXPECT_EQ(p.GetEnumProperty(B::ID_LED_INTENSITY)->Value(0), 50u);
    EXPECT_EQ(p.GetEnumProperty(KsCarrierEnhancedModbus::ID_SERIAL_BAUDRATE)->Value(0), 115200u);
    sensor->GetCalib();
    EXPECT_EQ(p.GetFloatProperty(B::ID_TIME_BASE_DELAYS)->Count(), 9u);

    Frame(*device, 42, 3);
    ASSERT_TRUE(sensor->GetEchoes());
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoCount(1), 3u);
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoes(1).Records()[2].mDistance, 1002);
    // CPU load 25 reads back as 0.25, the same scaling as 50 to 0.5.
    device->SetMemory(B::CPU_LOAD_ADDRESS, {25, 0, 0, 0});
    sensor->GetStates();
    EXPECT_FLOAT_EQ(sensor->GetResultStates()->GetProperties().GetFloatProperty(B::ID_CPU_LOAD)->Value(0), 0.25f);

    // The configuration goes out through the tunnel, the port change through
    // function 0x45.
    p.GetIntegerProperty(KsCarrierEnhancedModbus::ID_SERIAL_MAX_ECHOES)->SetValue(0, 12);
    p.GetIntegerProperty(B::ID_BASE_POINT_COUNT)->SetValue(0, 30);
    SetConfigInBracket(*sensor);
    // The base point count lands at configuration offset 34 through the tunnel, while the maximum
    // echoes of 12 reaches the first serial port of the carrier's description.
    EXPECT_EQ(device->GetMemory(B::CONFIG_ADDRESS + 34, 1), Bytes{30});
    EXPECT_EQ(carrierSim->GetDescription().mSerialPorts.at(0).mMaximumEchoes, 12);
    // Destroying the sensor leaves the simulated carrier's engine running.
    sensor.reset();
    EXPECT_TRUE(carrierSim->IsEngineRunning());
}

// ---- End to end over SPI through the stand-in adapter libraries ------------

TEST(BelunOverSpi, ConstantsConfigurationAndPolling)
{
    KsSensorBelun::ResetNotReadyCounters();
    ScopedInstantWaits waits;
    KestroSim::SimFtdiAdapter* adapter = KestroTest::MpsseFakes::UseComplete();
    if (adapter == nullptr) {
        GTEST_SKIP() << "another adapter library pair is bound in this process";
    }
    // As a program that only loads the stand-in libraries would set it up.
    EXPECT_EQ(KestroTest::MpsseFakes::InstallPersonality(0, "frog"), "Unknown personality: frog (belun)");
    EXPECT_EQ(KestroTest::MpsseFakes::InstallPersonality(0, "belun horizontal=sixteen"),
              "Invalid value in Belun description: horizontal=sixteen");
    EXPECT_EQ(KestroTest::MpsseFakes::InstallPersonality(7, "belun"), "No channel 7");
    ASSERT_EQ(KestroTest::MpsseFakes::InstallPersonality(0, "belun horizontal=16, max-per-segment=7 echoes=3"), "");
    SimRegisterDevice& device = adapter->GetDevice(0);

    auto* info = new KestroConnection::KsConnectionInfoSpi(KestroConnection::CONNECTION_SPI, "spi", 0, 2500);
    auto* spi = new KestroConnection::KsSpiFTDI(info, nullptr);
    auto* protocol = new KestroConnection::KsConnectionUniversalSpi(info, spi);
    auto sensor = std::make_unique<B>(protocol);
    protocol->Connect();
    // The SPI path reports connection type 3 before any Belun read, as the in-process bench does.
    EXPECT_EQ(sensor->GetProperties()->GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE)->Value(0), 3);

    sensor->GetConstants();
    sensor->GetConfig();
    sensor->GetCalib();
    // Sixteen horizontal segments plus one give 17 delays.
    EXPECT_EQ(sensor->GetProperties()->GetFloatProperty(B::ID_TIME_BASE_DELAYS)->Count(), 17u);
    // The installed description already holds a frame of three echoes, so the first poll returns
    // it before any Frame call.
    ASSERT_TRUE(sensor->GetEchoes());
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoCount(1), 3u);
    Frame(device, 8, 100);
    ASSERT_TRUE(sensor->GetEchoes());
    ASSERT_EQ(sensor->GetResultEchoes()->GetEchoCount(1), 100u);
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoes(1).Records()[99].mDistance, 1099);
    // Polling again with the same timestamp 8 reports no new frame.
    EXPECT_FALSE(sensor->GetEchoes());
    sensor->GetProperties()->GetIntegerProperty(B::ID_BASE_POINT_COUNT)->SetValue(0, 33);
    SetConfigInBracket(*sensor);
    EXPECT_EQ(device.GetMemory(B::CONFIG_ADDRESS + 34, 1), Bytes{33});
    // SetConfigInBracket closes the bracket, so write enable is off at the end.
    EXPECT_FALSE(device.IsWriteEnabled());
}

} // namespace
