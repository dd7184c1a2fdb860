/*
 * Checks the Belunex CAN sensor driver against a simulated sensor on a simulated bus, through a
 * table of named cases that run as one parameterized test. Each case gets a fresh CanSensorOnBus
 * built with device type 13. When the case's prepare flag is set, constants and configuration are
 * read before its check runs. The checks either change the simulated peer's description or faults
 * before calling the driver, or inspect the frames written since a recorded bus position. The free
 * helpers read or set sensor properties under their locks. A separate test pins down how the
 * segment-enable mask grows with the segment count.
 */
#include "connection/KsProtocolCan.h"
#include "connection/TxTimeoutException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorBelunexCan.h"

#include "CanSensorOnBus.h"
#include "ExceptionText.h"
#include "SimBelunexCanSensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KestroDevice;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroSim::SimBelunexCanSensor;
using KestroSim::SimCanSensorPersonality;
using KestroTest::MessageOf;

namespace {

using Bytes = std::vector<uint8_t>;
using BelunexOnBus = KestroTest::CanSensorOnBus<KsSensorBelunexCan, SimBelunexCanSensor>;

// Returns the sensor's own property container by reference, so edits made through it are the
// values the driver later writes.
KestroCore::KsPropertiesContainer& Props(BelunexOnBus& aBus)
{
    return *aBus.sensor->GetProperties();
}

std::string Text(BelunexOnBus& aBus, uint32_t aId)
{
    // Throws when the property holds no value yet; ThreeDigitVersionIsRefusedByTheText relies on
    // this to show that nothing was stored.
    return Props(aBus).GetTextProperty(aId)->GetStringValueLocked(0);
}

int64_t Int(BelunexOnBus& aBus, uint32_t aId)
{
    return Props(aBus).GetIntegerProperty(aId)->ValueLocked(0);
}

uint64_t Enum(BelunexOnBus& aBus, uint32_t aId)
{
    // The lock is held until the value has been read and returned.
    const auto* property = Props(aBus).GetEnumProperty(aId);
    auto lock = property->Lock();
    return property->ValueT<uint64_t>(0);
}

void SetSegmentEnable(BelunexOnBus& aBus, uint64_t aValue)
{
    // Writing under the lock checks the value against the limit that GetConstants set, so a value
    // past the mask throws std::out_of_range.
    auto* property = Props(aBus).GetBitFieldProperty(KsPropertyIds::ID_SEGMENT_ENABLE);
    auto lock = property->Lock();
    property->SetValue(0, aValue);
}

std::vector<SimCanSensorPersonality::Echo> Echoes(size_t aCount)
{
    // Each index gives distinct fields that the checks can trace back: i = 3 gives distance 1003,
    // amplitude 0x2003, flags 0x0303 and channel 3.
    std::vector<SimCanSensorPersonality::Echo> echoes;
    for (size_t i = 0; i < aCount; ++i) {
        echoes.push_back({uint16_t(1000 + i), uint16_t(0x2000 + i), uint16_t(0x0101 * i), uint16_t(i % 8)});
    }
    return echoes;
}

// One table row: the name becomes the test's name suffix, and check receives the bus after the
// optional preparation.
struct BelunexCase {
    const char* name;
    bool prepare; // constants and configuration read first
    std::function<void(BelunexOnBus&)> check;
};

const BelunexCase sCases[] = {
    {"VersionTextsAndIdentity", false,
     [](BelunexOnBus& b) {
         b.sensor->GetConstants();
         EXPECT_EQ(Text(b, KsPropertyIds::ID_FIRMWARE_VERSION_TEXT), "01020304");
         EXPECT_EQ(Text(b, KsPropertyIds::ID_BOOTLOADER_VERSION), "05060708");
         EXPECT_EQ(Text(b, KsPropertyIds::ID_SERIAL_NUMBER), "BX2026-0042");
         EXPECT_EQ(Text(b, KsPropertyIds::ID_DEVICE_NAME), "Belunex CAN");
         EXPECT_EQ(Text(b, KsPropertyIds::ID_PART_NUMBER), "HW-BX-9");
         EXPECT_EQ(Text(b, KsPropertyIds::ID_SOFTWARE_PART_NUMBER), "SW-BX-3");
         EXPECT_EQ(Int(b, KsPropertyIds::ID_DEVICE_TYPE), 13);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_FPGA_VERSION), 0x0107);
         // The protocol reports the device type that the bus was built with.
         EXPECT_EQ(b.protocol->GetDeviceType(), 13);
         // Values read from the sensor are stored unmodified, so a later SetConfig has nothing in
         // this category to send.
         for (KsProperty* p : Props(b).FindPropertiesByCategories(KsProperty::CAT_INFO)) {
             EXPECT_FALSE(p->IsModifiedLocked()) << std::hex << p->GetId();
         }
     }},
    {"ThreeDigitVersionIsRefusedByTheText", false,
     [](BelunexOnBus& b) {
         // Each version field becomes two digits of the text, so a major version of 100 is refused
         // and 99 gives "99020304".
         b.peer.GetDescription().mFirmwareVersion = {100, 2, 3, 4};
         EXPECT_NE(MessageOf([&] { b.sensor->GetConstants(); }), "");
         // The device type is already stored when the version text fails.
         EXPECT_EQ(Int(b, KsPropertyIds::ID_DEVICE_TYPE), 13);
         // Nothing was stored: the property never got a value.
         EXPECT_THROW(Text(b, KsPropertyIds::ID_FIRMWARE_VERSION_TEXT), std::exception);
         b.peer.GetDescription().mFirmwareVersion = {99, 2, 3, 4};
         b.sensor->GetConstants();
         EXPECT_EQ(Text(b, KsPropertyIds::ID_FIRMWARE_VERSION_TEXT), "99020304");
     }},
    {"UnsoundSensor", false,
     [](BelunexOnBus& b) {
         // A health value of 0 fails the read, yet the FPGA version and firmware text read before
         // that check remain stored.
         b.peer.GetDescription().mHealth = 0;
         EXPECT_EQ(MessageOf([&] { b.sensor->GetConstants(); }), "Defective sensor.");
         EXPECT_EQ(Int(b, KsPropertyIds::ID_FPGA_VERSION), 0x0107);
         EXPECT_EQ(Text(b, KsPropertyIds::ID_FIRMWARE_VERSION_TEXT), "01020304");
     }},
    {"EightSegmentsGiveNineMaskBits", false,
     [](BelunexOnBus& b) {
         // The mask has one bit more than the segment count: 8 segments allow 0x1FF, and bit 9
         // (0x200) is refused.
         b.sensor->GetConstants();
         EXPECT_EQ(Int(b, KsPropertyIds::ID_HORIZONTAL_SEGMENTS), 8);
         EXPECT_NO_THROW(SetSegmentEnable(b, 0x1FF));
         EXPECT_THROW(SetSegmentEnable(b, 0x200), std::out_of_range);
     }},
    {"SegmentCountBeyondTheMaskIsRefused", false,
     [](BelunexOnBus& b) {
         // 32 segments need 33 bits, more than the property's 4 bytes.
         b.peer.GetDescription().mSegments = 32;
         EXPECT_THROW(b.sensor->GetConstants(), std::out_of_range);
         // A count whose mask would overflow, such as 0xFFFF, is refused as well; 31 segments fit
         // exactly with a mask of 0xFFFFFFFF.
         b.peer.GetDescription().mSegments = 0xFFFF;
         EXPECT_THROW(b.sensor->GetConstants(), std::out_of_range);
         b.peer.GetDescription().mSegments = 31;
         EXPECT_NO_THROW(b.sensor->GetConstants());
         EXPECT_NO_THROW(SetSegmentEnable(b, 0xFFFFFFFF));
     }},
    {"ConfigurationGroupsInOrder", false,
     [](BelunexOnBus& b) {
         // A raw frame format of 7 in the description must be read back as enum value 1.
         b.peer.GetDescription().mFrameFormat = 7;
         const size_t first = b.bus.WrittenFrames().size();
         b.sensor->GetConfig();
         std::vector<uint8_t> subIds;
         // Every configuration read is a frame with first byte 5 and the group id in byte 1; the
         // groups come in ascending order, with 7 skipped.
         for (const Bytes& frame : b.WrittenSince(first)) {
             EXPECT_EQ(frame[0], 5);
             subIds.push_back(frame[1]);
         }
         EXPECT_EQ(subIds, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 8}));
         EXPECT_EQ(Enum(b, KsPropertyIds::ID_COM_CAN_PORT_FRAME_FORMAT), 1u);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_SMOOTHING), -2);
         // The threshold arrives raw as 640 and is stored divided by 64, giving 10.0.
         EXPECT_FLOAT_EQ(Props(b).GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET_REG)->ValueLocked(0), 10.0f);
         EXPECT_EQ(Enum(b, KsPropertyIds::ID_LED_POWER), 81u);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_AUTO_LED_CHANGE_DELAY_REG), 20);
         EXPECT_EQ(Enum(b, KsPropertyIds::ID_COM_CAN_PORT_DISTANCE_RESOLUTION), 1000u);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_COM_CAN_PORT_MAX_ECHOES), 96);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_COM_CAN_PORT_ACQ_DELAY), 4);
         for (KsProperty* p : Props(b).FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
             EXPECT_FALSE(p->IsModifiedLocked()) << std::hex << p->GetId();
         }
     }},
    {"OnlyTheReceiveIdIsWritten", true,
     [](BelunexOnBus& b) {
         auto* rx = Props(b).GetIntegerProperty(KsPropertyIds::ID_COM_CAN_PORT_RX_BASE_ID);
         {
             auto lock = rx->Lock();
             // Only this property is modified, so exactly one frame goes out: byte 0 is 6, byte 1
             // is group 5, and the id 0x12345 follows little-endian in bytes 4 to 7.
             rx->SetValue(0, 0x12345);
         }
         const size_t first = b.bus.WrittenFrames().size();
         b.sensor->SetConfig();
         EXPECT_EQ(b.WrittenSince(first), (std::vector<Bytes>{{6, 5, 0, 0, 0x45, 0x23, 0x01, 0x00}}));
         EXPECT_EQ(b.peer.GetDescription().mRxBaseId, 0x12345u);
         EXPECT_FALSE(rx->IsModifiedLocked());
     }},
    {"GroupWriteCarriesTheWholeGroup", true,
     [](BelunexOnBus& b) {
         auto* smoothing = Props(b).GetIntegerProperty(KsPropertyIds::ID_SMOOTHING);
         {
             auto lock = smoothing->Lock();
             // Smoothing -5 travels as 0xFB in byte 2, and the unchanged threshold is re-sent as
             // raw 640, that is 0x80 0x02 in bytes 4 and 5.
             smoothing->SetValue(0, -5);
         }
         const size_t first = b.bus.WrittenFrames().size();
         b.sensor->SetConfig();
         // Smoothing and the threshold (raw 640) travel together.
         EXPECT_EQ(b.WrittenSince(first), (std::vector<Bytes>{{6, 1, 0xFB, 0, 0x80, 0x02, 0, 0}}));
         b.sensor->GetConfig();
         EXPECT_EQ(Int(b, KsPropertyIds::ID_SMOOTHING), -5);
     }},
    {"AnswerOtherThanTheRequestIsUnexpected", true,
     [](BelunexOnBus& b) {
         // The peer answers with a different byte than the request, and the driver names the id of
         // the offending frame.
         b.peer.SetFrameSetAnswerByte(7);
         EXPECT_EQ(MessageOf([&] { b.sensor->GetEchoes(); }), "Unexpected data, id = 0x750");
     }},
    {"NoHeaderWithinTheBudget", true,
     [](BelunexOnBus& b) {
         // The peer answers but never sends the header, so GetEchoes polls until it gives up and
         // then throws a non-fatal time-out.
         b.peer.GetFaults().mAnswerOnly = true;
         const uint64_t before = KestroTest::ScopedInstantWaits::ElapsedMicroseconds();
         try {
             b.sensor->GetEchoes();
             ADD_FAILURE() << "no time-out";
         } catch (const KestroException::TxTimeoutException& e) {
             EXPECT_EQ(std::string(e.what()), "Timeout when fetching echoes");
             EXPECT_FALSE(e.IsFatal());
         }
         // 500 empty polls, 1 ms apart (virtual time).
         EXPECT_GE(KestroTest::ScopedInstantWaits::ElapsedMicroseconds() - before, 500000u);
     }},
    {"SilentSensor", true,
     [](BelunexOnBus& b) {
         // With no answer at all, the call also ends in a time-out.
         b.peer.GetFaults().mSilent = true;
         EXPECT_THROW(b.sensor->GetEchoes(), KestroException::TxTimeoutException);
     }},
    {"EchoOnTheBaseIdIsRefused", true,
     [](BelunexOnBus& b) {
         // The base id carries the sensor's answers: an echo there never
         // counts as an echo, and the set is not published.
         b.peer.FrameSets() = {{Echoes(2), 28}};
         // An offset of 0 places the first echo on the base id.
         b.peer.GetFaults().mFirstEchoOffset = 0;
         EXPECT_THROW(b.sensor->GetEchoes(), std::exception);
         // A timestamp of 0 shows that no set has been published.
         EXPECT_EQ(b.sensor->GetLastTimestamp(), 0u);
     }},
    {"WrongHeaderId", true,
     [](BelunexOnBus& b) {
         // Shifting the header's id by 3 is reported as unexpected data on that id.
         b.peer.GetFaults().mHeaderOffset = 3;
         EXPECT_EQ(MessageOf([&] { b.sensor->GetEchoes(); }), "Unexpected data, id = 0x753");
     }},
    {"CountAboveTheRecordsThenACleanSet", true,
     [](BelunexOnBus& b) {
         // A count of 200 above the 96 records throws. After the fault is cleared, the next call
         // receives the second set with 3 echoes.
         b.peer.FrameSets() = {{Echoes(96), 28}, {Echoes(3), 53}};
         b.peer.GetFaults().mAnnouncedCount = 200;
         EXPECT_THROW(b.sensor->GetEchoes(), std::out_of_range);
         b.peer.GetFaults().mAnnouncedCount.reset();
         EXPECT_TRUE(b.sensor->GetEchoes());
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetEchoCount(1), 3u);
     }},
    {"FrameIsPublishedWithItsPoints", true,
     [](BelunexOnBus& b) {
         // The 53 is published with the frame as its current LED power.
         b.peer.FrameSets() = {{Echoes(96), 53}};
         b.peer.SetNextTimestamp(900);
         EXPECT_TRUE(b.sensor->GetData());
         auto& echoes = *b.sensor->GetResultEchoes();
         ASSERT_EQ(echoes.GetEchoCount(1), 96u);
         EXPECT_EQ(echoes.GetTimestamp(1), 900u);
         const auto& led = *echoes.GetBuffer()->GetProperties(1)->GetIntegerProperty(KsPropertyIds::ID_CURRENT_LED_POWER);
         EXPECT_EQ(led.ValueLocked(0), 53);
         // Samples i = 0, 19, 38, 57, 76 and 95; for each, the point's distance from the origin
         // must equal the echo's distance within 0.01.
         for (size_t i = 0; i < 96; i += 19) {
             const auto& echo = echoes.GetEchoes(1).At(i);
             EXPECT_EQ(echo.mDistance, int32_t(1000 + i));
             EXPECT_EQ(echo.mAmplitude, 0x2000u + i);
             EXPECT_EQ(echo.mFlags, 0x0101u * i);
             EXPECT_EQ(echo.mChannelIndex, i % 8);
             const double range =
                 std::sqrt(double(echo.mX) * echo.mX + double(echo.mY) * echo.mY + double(echo.mZ) * echo.mZ);
             EXPECT_NEAR(range, 1000.0 + i, 1e-2);
         }
         // The same timestamp again publishes nothing.
         b.peer.SetNextTimestamp(900);
         EXPECT_FALSE(b.sensor->GetData());
     }},
    {"StatesDoNothingAndResetIsRefused", true,
     [](BelunexOnBus& b) {
         // GetStates sends nothing on this bus, and Reset is refused with a message instead of a
         // frame.
         const size_t first = b.bus.WrittenFrames().size();
         b.sensor->GetStates();
         EXPECT_TRUE(b.WrittenSince(first).empty());
         EXPECT_EQ(MessageOf([&] { b.sensor->Reset(1, 0, 0); }), "Reset not available in CANbus");
     }},
    {"StreamingSwitchIsAnswered", true,
     [](BelunexOnBus& b) {
         b.peer.FrameSets() = {{Echoes(4), 6}};
         // Switching on is recorded by the peer as the pair {3, 0}, and switching off as {1, 0}.
         b.sensor->SetStreaming(true);
         EXPECT_EQ(b.peer.StreamingSwitches().back(), (std::pair<uint8_t, uint8_t>{3, 0}));
         const size_t first = b.bus.WrittenFrames().size();
         // While streaming, GetData only receives frames and writes no request.
         EXPECT_TRUE(b.sensor->GetData());
         EXPECT_TRUE(b.WrittenSince(first).empty());
         b.sensor->SetStreaming(false);
         EXPECT_EQ(b.peer.StreamingSwitches().back(), (std::pair<uint8_t, uint8_t>{1, 0}));
     }},
};

class BelunexCan : public testing::TestWithParam<BelunexCase>
{
};

TEST_P(BelunexCan, Case)
{
    // Device type 13 is what the identity cases expect from both the properties and the protocol.
    BelunexOnBus bus(13);
    if (GetParam().prepare) {
        bus.sensor->GetConstants();
        bus.sensor->GetConfig();
    }
    GetParam().check(bus);
}

// The row's name becomes the test name, so the names must stay unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Table, BelunexCan, testing::ValuesIn(sCases),
                         [](const testing::TestParamInfo<BelunexCase>& aInfo) { return aInfo.param.name; });

TEST(BelunexCanMask, OneBitMoreThanSegmentsWithoutOverflow)
{
    // The mask has segments + 1 low bits set and saturates at all ones: 63 segments would need 64
    // bits and give the maximum, and 0xFFFF gives the maximum instead of overflowing the shift.
    const struct {
        uint64_t segments;
        uint64_t mask;
    } cases[] = {
        {0, 0x1},
        {8, 0x1FF},
        {31, 0xFFFFFFFF},
        {32, 0x1FFFFFFFF},
        {62, 0x7FFFFFFFFFFFFFFF},
        {63, std::numeric_limits<uint64_t>::max()},
        {0xFFFF, std::numeric_limits<uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KsSensorBelunexCan::SegmentEnableMask(c.segments), c.mask) << c.segments;
    }
}

} // namespace
