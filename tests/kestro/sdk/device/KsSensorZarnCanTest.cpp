/*
 * Tests KsSensorZarnCan against a simulated CAN sensor through CanSensorOnBus, which pairs the
 * sensor with the simulator peer and records every frame written to the bus. The configuration
 * cases each run on a fresh bus built with a chosen connection device type. The group-write test
 * sets one property, calls SetConfig and compares the first written frame byte for byte before the
 * read-back frames. The frame-set cases start from a bus with constants and configuration read,
 * then script the peer's frame sets, timestamps and GetFaults settings to see what GetEchoes and
 * GetData publish or refuse. A last test uses a sensor with no connection.
 */
#include "connection/KsProtocolCan.h"
#include "connection/TxNotConnectedException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorZarnCan.h"

#include "CanSensorOnBus.h"
#include "ExceptionText.h"
#include "SimZarnCanSensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KestroDevice;
using KestroConnection::KsProtocolCan;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroSim::SimCanSensorPersonality;
using KestroSim::SimZarnCanSensor;
using KestroTest::MessageOf;

namespace {

using Bytes = std::vector<uint8_t>;
using ZarnOnBus = KestroTest::CanSensorOnBus<KsSensorZarnCan, SimZarnCanSensor>;
// Base CAN identifier of the simulated sensor; the configuration read expects the TX base id to
// equal it, and the ids in the refusal messages below are this base plus the configured offset.
constexpr uint16_t BASE = ZarnOnBus::BASE;

KestroCore::KsPropertiesContainer& Props(ZarnOnBus& aBus)
{
    return *aBus.sensor->GetProperties();
}

// Reads element 0 through the locked getter, so the caller holds no lock.
int64_t Int(ZarnOnBus& aBus, uint32_t aId)
{
    return Props(aBus).GetIntegerProperty(aId)->ValueLocked(0);
}

// ValueT is called under an explicit lock that is held until the function returns.
uint64_t Enum(ZarnOnBus& aBus, uint32_t aId)
{
    const auto* property = Props(aBus).GetEnumProperty(aId);
    auto lock = property->Lock();
    return property->ValueT<uint64_t>(0);
}

// Holds the property's lock for the whole change; the lock is released when it leaves scope at the
// end.
template <typename F>
void Locked(KsProperty* aProperty, F&& aChange)
{
    auto lock = aProperty->Lock();
    aChange();
}

// Writes element 0 under the lock; SetConfig then sends the changed value, as
// OneItemWrittenThenEverythingReadBack shows.
void SetEnum(ZarnOnBus& aBus, uint32_t aId, uint64_t aValue)
{
    auto* property = Props(aBus).GetEnumProperty(aId);
    Locked(property, [&] { property->SetValue(0, aValue); });
}

void SetInt(ZarnOnBus& aBus, uint32_t aId, int64_t aValue)
{
    auto* property = Props(aBus).GetIntegerProperty(aId);
    Locked(property, [&] { property->SetValue(0, aValue); });
}

// Counts NEW_DATA from one sender.
class NewDataCounter : public KsObject
{
public:
    // Sender and extra data are ignored; only NEW_DATA is counted, so other signals from the same
    // object do not add to the count.
    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/) override
    {
        if (aSignal == NEW_DATA) {
            ++count;
        }
    }
    int count = 0;
};

// Echo i has distance 100 + i, amplitude 0x100 + i and channel i % 16, so each published record
// can be matched to its index; for 5 echoes the last has distance 104 and channel 4.
std::vector<SimCanSensorPersonality::Echo> Echoes(size_t aCount)
{
    std::vector<SimCanSensorPersonality::Echo> echoes;
    for (size_t i = 0; i < aCount; ++i) {
        echoes.push_back({uint16_t(100 + i), uint16_t(0x100 + i), uint16_t(i & 0xFF), uint16_t(i % 16)});
    }
    return echoes;
}

// Identity and configuration read, ready for frame sets.
void Prepare(ZarnOnBus& aBus)
{
    // Constants come first because GetConfig refuses to run until a device type is known.
    aBus.sensor->GetConstants();
    aBus.sensor->GetConfig();
}

// ---- Constants and configuration ----------------------------------------

struct ConfigCase {
    const char* name;
    // Device type the connection starts with: with 8 or 9 GetConfig runs without GetConstants,
    // while with 7 it refuses until GetConstants has read a type.
    uint16_t connectionDeviceType;
    std::function<void(ZarnOnBus&)> check;
};

// Each check receives a freshly built bus and drives the sensor itself; none of them shares state
// with another.
const ConfigCase sConfigCases[] = {
    {"IdentityVersionsAndTexts", 7,
     [](ZarnOnBus& b) {
         auto& d = b.peer.GetDescription();
         // The description is changed before GetConstants so the read picks up these values.
         d.mDeviceType = 14;
         d.mOptions = 0x80000001;
         b.peer.SetName("Front left");
         b.sensor->GetConstants();
         EXPECT_EQ(Int(b, KsPropertyIds::ID_DEVICE_TYPE), 14);
         EXPECT_EQ(Props(b).GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS)->GetStorageElement(0), 0x80000001u);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_FIRMWARE_VERSION), 0x0203);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_FPGA_VERSION), 0x0105);
         EXPECT_EQ(Props(b).GetTextProperty(KsPropertyIds::ID_SERIAL_NUMBER)->GetStringValueLocked(0), "ZC2026-0001");
         EXPECT_EQ(Props(b).GetTextProperty(KsPropertyIds::ID_SOFTWARE_PART_NUMBER)->GetStringValueLocked(0),
                   "SW-ZC-17");
         EXPECT_EQ(Props(b).GetTextProperty(KsPropertyIds::ID_PART_NUMBER)->GetStringValueLocked(0), "HW-ZC-4");
         // The name is kept as raw bytes; only the first 64 are compared with the description, as
         // the storage may be longer.
         const Bytes name = Props(b).GetProperty(KsPropertyIds::ID_DEVICE_NAME)->GetStorage();
         ASSERT_GE(name.size(), 64u);
         EXPECT_EQ(Bytes(name.begin(), name.begin() + 64), Bytes(d.mName.begin(), d.mName.end()));
         // GetConstants also passes the type it read to the protocol, replacing the 7 the bus was
         // built with.
         EXPECT_EQ(b.protocol->GetDeviceType(), 14);
         // Reading the identity must not leave any info property marked modified.
         for (KsProperty* p : Props(b).FindPropertiesByCategories(KsProperty::CAT_INFO)) {
             EXPECT_FALSE(p->IsModifiedLocked()) << std::hex << p->GetId();
         }
     }},
    {"UnsoundSensorKeepsWhatWasRead", 7,
     [](ZarnOnBus& b) {
         // Health 0x7F makes GetConstants throw after the device type and versions are stored but
         // before the serial number, so the type keeps the description's 9 and the serial has no
         // elements.
         b.peer.GetDescription().mHealth = 0x7F;
         EXPECT_EQ(MessageOf([&] { b.sensor->GetConstants(); }), "Defective sensor.");
         EXPECT_EQ(Int(b, KsPropertyIds::ID_DEVICE_TYPE), 9);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_FIRMWARE_VERSION), 0x0203);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_FPGA_VERSION), 0x0105);
         EXPECT_EQ(Props(b).GetProperty(KsPropertyIds::ID_SERIAL_NUMBER)->Count(), 0u);
     }},
    {"ConfigurationNeedsTheDeviceType", 7,
     [](ZarnOnBus& b) {
         // With connection type 7 and no constants read, both directions refuse with their own
         // message.
         EXPECT_EQ(MessageOf([&] { b.sensor->GetConfig(); }), "Please fetch constants before getting configuration.");
         EXPECT_EQ(MessageOf([&] { b.sensor->SetConfig(); }), "Please fetch constants before setting configuration.");
     }},
    {"CirraReadsTheRefreshRateOnly", 8,
     [](ZarnOnBus& b) {
         // Type 8 reads the refresh-rate group only: the accumulation exponent stays empty, and no
         // read request for group 0 (command 7, group 0) is written.
         b.peer.GetDescription().mRefreshRate = 12;
         const size_t first = b.bus.WrittenFrames().size();
         b.sensor->GetConfig();
         EXPECT_EQ(Enum(b, KsPropertyIds::ID_REFRESH_RATE), 12u);
         EXPECT_EQ(Props(b).GetProperty(KsPropertyIds::ID_ACCUMULATION_EXP)->Count(), 0u);
         for (const Bytes& frame : b.WrittenSince(first)) {
             EXPECT_FALSE(frame[0] == 7 && frame[1] == 0);
         }
     }},
    {"ZarnReadsTheExponents", 9,
     [](ZarnOnBus& b) {
         // Type 9 is the mirror case: the exponent group is read, and group 1, which holds the
         // refresh rate, is never requested.
         const size_t first = b.bus.WrittenFrames().size();
         b.sensor->GetConfig();
         EXPECT_EQ(Int(b, KsPropertyIds::ID_ACCUMULATION_EXP), 6);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_OVERSAMPLING_EXP), 2);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_BASE_POINT_COUNT), 12);
         EXPECT_EQ(Props(b).GetProperty(KsPropertyIds::ID_REFRESH_RATE)->Count(), 0u);
         for (const Bytes& frame : b.WrittenSince(first)) {
             EXPECT_FALSE(frame[0] == 7 && frame[1] == 1);
         }
         // The single items, the groups, and nothing left modified.
         EXPECT_EQ(Enum(b, KsPropertyIds::ID_LED_POWER), 80u);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_SMOOTHING), -4);
         EXPECT_EQ(Enum(b, KsPropertyIds::ID_COM_CAN_PORT_DISTANCE_RESOLUTION), 100u);
         EXPECT_FLOAT_EQ(Props(b).GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET)->ValueLocked(0), 2.0f);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_COM_CAN_PORT_TX_BASE_ID), BASE);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_COM_CAN_PORT_ACQ_DELAY), 2);
         for (KsProperty* p : Props(b).FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
             EXPECT_FALSE(p->IsModifiedLocked()) << std::hex << p->GetId();
         }
     }},
    {"AmplitudeScaleFollowsTheLayoutBit", 9,
     [](ZarnOnBus& b) {
         // GetConfig recomputes the amplitude scale on every read: mode 8 gives 64, and the next
         // read with mode 1 replaces it with 4.
         b.peer.GetDescription().mOperationMode = 8;
         b.sensor->GetConfig();
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetAmplitudeScale(), 64u);
         b.peer.GetDescription().mOperationMode = 1;
         b.sensor->GetConfig();
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetAmplitudeScale(), 4u);
     }},
    {"OneItemWrittenThenEverythingReadBack", 9,
     [](ZarnOnBus& b) {
         // Only the modified LED power goes out, as write command 8 for item 3 with 35 in byte 2;
         // every later frame is a read (command 7), after which the simulator's item 3 and the
         // property agree on 35 and the flag is cleared.
         b.sensor->GetConfig();
         SetEnum(b, KsPropertyIds::ID_LED_POWER, 35);
         const size_t first = b.bus.WrittenFrames().size();
         b.sensor->SetConfig();
         const auto frames = b.WrittenSince(first);
         ASSERT_GT(frames.size(), 1u);
         EXPECT_EQ(frames[0], (Bytes{8, 3, 35, 0, 0, 0, 0, 0}));
         for (size_t i = 1; i < frames.size(); ++i) {
             EXPECT_EQ(frames[i][0], 7) << i;
         }
         EXPECT_EQ(b.peer.GetDescription().mItems.at(3), 35u);
         EXPECT_EQ(Enum(b, KsPropertyIds::ID_LED_POWER), 35u);
         EXPECT_FALSE(Props(b).GetProperty(KsPropertyIds::ID_LED_POWER)->IsModifiedLocked());
     }},
    {"UnhandledUnitSize", 9,
     [](ZarnOnBus& b) {
         // A configuration bit field whose unit size the reader has no handling for makes
         // GetConfig throw.
         Props(b).AddProperty(new KestroCore::KsBitFieldProperty(KsProperty::CAT_CONFIGURATION, 3,
                                                                 KsPropertyIds::ID_ACQUISITION_OPTIONS, 4, 8,
                                                                 "Acquisition options"),
                              true);
         EXPECT_EQ(MessageOf([&] { b.sensor->GetConfig(); }), "Unhandled unit size");
     }},
    {"UnhandledProperty", 9,
     [](ZarnOnBus& b) {
         // A configuration integer the sensor has no item for: GetConfig throws on reading it, and
         // once it is modified SetConfig throws on writing it.
         auto* extra =
             new KestroCore::KsIntegerProperty(KsProperty::CAT_CONFIGURATION, 3, 0x4242, 0x42, 2, "Extra", false);
         Props(b).AddProperty(extra, false);
         EXPECT_EQ(MessageOf([&] { b.sensor->GetConfig(); }), "Unhandled property");
         Locked(extra, [&] { extra->SetValue(0, 5); });
         EXPECT_EQ(MessageOf([&] { b.sensor->SetConfig(); }), "Unhandled property");
     }},
    {"DistanceUnitsSetTheScales", 9,
     [](ZarnOnBus& b) {
         // The distance scale is derived rather than configured: setting the resolution to 1000
         // moves it from 100 to 1000 at once, with no SetConfig, leaves it unmodified and passes
         // 1000 on to the result echoes.
         b.sensor->GetConfig();
         EXPECT_EQ(Int(b, KsPropertyIds::ID_DISTANCE_SCALE), 100);
         SetEnum(b, KsPropertyIds::ID_COM_CAN_PORT_DISTANCE_RESOLUTION, 1000);
         EXPECT_EQ(Int(b, KsPropertyIds::ID_DISTANCE_SCALE), 1000);
         EXPECT_FALSE(Props(b).GetProperty(KsPropertyIds::ID_DISTANCE_SCALE)->IsModifiedLocked());
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetDistanceScale(), 1000u);
     }},
};

class ZarnCanConfig : public testing::TestWithParam<ConfigCase>
{
};

// A fresh bus for each case, built with that case's connection device type.
TEST_P(ZarnCanConfig, Case)
{
    ZarnOnBus bus(GetParam().connectionDeviceType);
    GetParam().check(bus);
}

// Each instance is named after its case, so a failure names the scenario.
INSTANTIATE_TEST_SUITE_P(Table, ZarnCanConfig, testing::ValuesIn(sConfigCases),
                         [](const testing::TestParamInfo<ConfigCase>& aInfo) { return aInfo.param.name; });

// Each group goes out as one frame in its layout; the read-back that
// follows shows the value the sensor kept.
TEST(ZarnCanGroupWrites, EachGroupIsOneFrame)
{
    struct GroupCase {
        uint16_t deviceType;
        uint32_t id;
        // Floats are written and read back as raw integers, so the frame bytes can be checked
        // exactly.
        int64_t value; // a float's raw value
        Bytes frame;
    };
    // Each frame is command 8, the group index, then the group's members: accumulation 7 goes out
    // beside the oversampling 2 and base point count 12 read before; the offset's raw 3 x 524288 =
    // 1572864 = 0x180000 is little-endian in bytes 4 to 7; RX base 0x123 is sent as 0x23, 0x01;
    // smoothing -3 is its two's-complement byte 0xFD.
    const GroupCase cases[] = {
        {9, KsPropertyIds::ID_ACCUMULATION_EXP, 7, {8, 0, 7, 2, 12, 0, 0, 0}},
        {8, KsPropertyIds::ID_REFRESH_RATE, 13, {8, 1, 13, 0, 0, 0, 0, 0}},
        {9, KsPropertyIds::ID_THRESHOLD_OFFSET, 3 * 524288, {8, 2, 0, 0, 0x00, 0x00, 0x18, 0x00}},
        {9, KsPropertyIds::ID_COM_CAN_PORT_BAUDRATE, 3, {8, 9, 3, 0, 0x50, 0x07, 0, 0}},
        {9, KsPropertyIds::ID_COM_CAN_PORT_RX_BASE_ID, 0x123, {8, 10, 0, 0, 0x23, 0x01, 0, 0}},
        {9, KsPropertyIds::ID_COM_CAN_PORT_MAX_ECHOES, 40, {8, 11, 8, 40, 1, 0, 2, 0}},
        {9, KsPropertyIds::ID_SMOOTHING, -3, {8, 6, 0xFD, 0, 0, 0, 0, 0}},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.frame));
        ZarnOnBus b(c.deviceType);
        b.sensor->GetConfig();
        KsProperty* property = Props(b).GetProperty(c.id);
        // Reads back in the same raw terms the case was written in: the enum's number, the float's
        // raw integer or the integer itself.
        const auto read = [&] {
            auto lock = property->Lock();
            switch (property->GetTypeUnlocked()) {
            case KsProperty::TYPE_ENUM:
                return int64_t(static_cast<KestroCore::KsEnumProperty*>(property)->ValueT<uint64_t>(0));
            case KsProperty::TYPE_FLOAT:
                return int64_t(static_cast<KestroCore::KsFloatProperty*>(property)->RawValue(0));
            default:
                return static_cast<KestroCore::KsIntegerProperty*>(property)->Value(0);
            }
        };
        {
            // The lock lives only in this block, so it is released before SetConfig runs.
            auto lock = property->Lock();
            if (property->GetTypeUnlocked() == KsProperty::TYPE_ENUM) {
                static_cast<KestroCore::KsEnumProperty*>(property)->SetValue(0, uint64_t(c.value));
            } else if (property->GetTypeUnlocked() == KsProperty::TYPE_FLOAT) {
                property->SetRawValue(0, int32_t(c.value));
            } else {
                static_cast<KestroCore::KsIntegerProperty*>(property)->SetValue(0, c.value);
            }
        }
        const size_t first = b.bus.WrittenFrames().size();
        b.sensor->SetConfig();
        const auto frames = b.WrittenSince(first);
        ASSERT_GT(frames.size(), 1u);
        // frames[1] is the first read-back; read() equal to the written value shows the sensor
        // kept it, and SetConfig leaves the property unmodified.
        EXPECT_EQ(frames[0], c.frame);
        EXPECT_EQ(frames[1][0], 7);
        EXPECT_EQ(read(), c.value);
        EXPECT_FALSE(property->IsModifiedLocked());
    }
}

// ---- Frame sets -------------------------------------------------------------

struct FrameCase {
    const char* name;
    std::function<void(ZarnOnBus&)> check;
};

bool IsRequest(const Bytes& aFrame, uint8_t aCommand)
{
    // Checks for an empty frame before indexing it.
    return !aFrame.empty() && aFrame[0] == aCommand;
}

const FrameCase sFrameCases[] = {
    {"EmptySetWithANewTimestampIsPublished",
     [](ZarnOnBus& b) {
         // A set with no echoes still has a new timestamp, so it is published into buffer 1 with
         // count 0, and the header is the only frame consumed.
         b.peer.FrameSets() = {{{}, 20}};
         b.peer.SetNextTimestamp(77);
         EXPECT_TRUE(b.sensor->GetEchoes());
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetEchoCount(1), 0u);
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetTimestamp(1), 77u);
         EXPECT_EQ(b.bus.PendingFrames(), 0u);
     }},
    {"OddCountInTheTwoEchoLayout",
     [](ZarnOnBus& b) {
         // Mode 0 is the two-echo layout, so 5 echoes arrive in frames of 2, 2 and 1, the last
         // frame half filled.
         b.peer.GetDescription().mOperationMode = 0;
         b.sensor->GetConfig();
         b.peer.FrameSets() = {{Echoes(5), 20}};
         auto& records = b.sensor->GetResultEchoes()->GetEchoes(0);
         // Flags are preset in buffer 0's records; finding 0xABC in the published buffer shows the
         // read sets distance, amplitude and channel but leaves the flags.
         for (size_t i = 0; i < 5; ++i) {
             records.At(i).mFlags = 0xABC;
         }
         EXPECT_TRUE(b.sensor->GetEchoes());
         const auto& echoes = *b.sensor->GetResultEchoes();
         ASSERT_EQ(echoes.GetEchoCount(1), 5u);
         // The const_cast is needed because the result object is reached here through a const
         // reference.
         auto& published = const_cast<KestroConnection::KsResultEchoes&>(echoes).GetEchoes(1);
         for (size_t i = 0; i < 5; ++i) {
             EXPECT_EQ(published.At(i).mDistance, int32_t(100 + i));
             EXPECT_EQ(published.At(i).mAmplitude, 0x100u + i);
             EXPECT_EQ(published.At(i).mChannelIndex, i % 16);
             EXPECT_EQ(published.At(i).mFlags, 0xABCu);
         }
         // Three echo frames and the header: nothing is left on the bus.
         EXPECT_EQ(b.bus.PendingFrames(), 0u);
     }},
    {"RepeatedTimestampIsNotPublished",
     [](ZarnOnBus& b) {
         // With mRepeatTimestamp the second set carries the first set's timestamp: GetEchoes
         // returns false, sends no second NEW_DATA and leaves the first set's 2 echoes published.
         b.peer.FrameSets() = {{Echoes(2), 20}, {Echoes(3), 20}};
         b.peer.GetFaults().mRepeatTimestamp = true;
         NewDataCounter counter;
         b.sensor->GetResultEchoes()->ConnectSignal(&counter, KsObject::NEW_DATA);
         EXPECT_TRUE(b.sensor->GetEchoes());
         EXPECT_FALSE(b.sensor->GetEchoes());
         EXPECT_EQ(counter.count, 1);
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetEchoCount(1), 2u);
         // Disconnects before the local counter is destroyed, since the result object outlives
         // this lambda.
         b.sensor->GetResultEchoes()->DisconnectSignal(&counter, KsObject::NEW_DATA);
     }},
    {"EchoOnTheBaseIdIsAccepted",
     [](ZarnOnBus& b) {
         b.peer.FrameSets() = {{Echoes(3), 20}};
         // The first echo on the base id itself is accepted like any other echo id.
         b.peer.GetFaults().mFirstEchoOffset = 0;
         EXPECT_TRUE(b.sensor->GetEchoes());
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetEchoCount(1), 3u);
     }},
    {"EchoOnTheHeaderIdIsRefused",
     [](ZarnOnBus& b) {
         b.peer.FrameSets() = {{Echoes(3), 20}};
         // Offset 1 puts the first echo on the header's id, which is refused; the last timestamp
         // staying 0 shows nothing was published.
         b.peer.GetFaults().mFirstEchoOffset = 1;
         EXPECT_EQ(MessageOf([&] { b.sensor->GetEchoes(); }), "Unexpected data, id = 0x751");
         EXPECT_EQ(b.sensor->GetLastTimestamp(), 0u);
     }},
    {"EchoPastTheRangeIsRefused",
     [](ZarnOnBus& b) {
         // Base + 99 is outside the sensor's identifiers: the adapter layer
         // refuses it before the model sees it.
         b.peer.FrameSets() = {{Echoes(3), 20}};
         b.peer.GetFaults().mFirstEchoOffset = 99;
         EXPECT_EQ(MessageOf([&] { b.sensor->GetEchoes(); }), "Unexpected id received: 0x7b3");
         EXPECT_EQ(b.sensor->GetLastTimestamp(), 0u);
     }},
    {"WrongHeaderIdIsRefused",
     [](ZarnOnBus& b) {
         b.peer.FrameSets() = {{Echoes(3), 20}};
         // The header moved to offset 2 is refused with that id.
         b.peer.GetFaults().mHeaderOffset = 2;
         EXPECT_EQ(MessageOf([&] { b.sensor->GetEchoes(); }), "Unexpected data, id = 0x752");
     }},
    {"SpentBudgetIsANonFatalTimeout",
     [](ZarnOnBus& b) {
         // 96 echoes with frame 40 withheld: the read waits until its time runs out, then throws a
         // TxTimeoutException marked non-fatal, and nothing is published.
         b.peer.FrameSets() = {{Echoes(96), 20}};
         b.peer.GetFaults().mMissingEchoFrame = 40;
         try {
             b.sensor->GetEchoes();
             ADD_FAILURE() << "no time-out";
         } catch (const KestroException::TxTimeoutException& e) {
             EXPECT_EQ(std::string(e.what()), "Timeout when fetching echoes");
             EXPECT_FALSE(e.IsFatal());
         }
         EXPECT_EQ(b.sensor->GetLastTimestamp(), 0u);
     }},
    {"SilentSensorIsANonFatalTimeout",
     [](ZarnOnBus& b) {
         // A peer that sends nothing ends in the same time-out exception type.
         b.peer.GetFaults().mSilent = true;
         EXPECT_THROW(b.sensor->GetEchoes(), KestroException::TxTimeoutException);
     }},
    {"CountAboveTheRecordsIsRefusedAndTheNextSetIsClean",
     [](ZarnOnBus& b) {
         // The header announces 97 echoes, one more than the 96 records (the same 96 the last test
         // reads as max detections), so GetEchoes throws std::out_of_range before publishing.
         b.peer.FrameSets() = {{Echoes(96), 20}, {Echoes(4), 21}};
         b.peer.GetFaults().mAnnouncedCount = 97;
         EXPECT_THROW(b.sensor->GetEchoes(), std::out_of_range);
         EXPECT_EQ(b.sensor->GetLastTimestamp(), 0u);
         b.peer.GetFaults().mAnnouncedCount.reset();
         // The refused set's echo frames are still there; the next request
         // drops them instead of reading one as its header.
         EXPECT_TRUE(b.sensor->GetEchoes());
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetEchoCount(1), 4u);
     }},
    {"StreamingReadsTheStreamQueueAndNoStates",
     [](ZarnOnBus& b) {
         b.peer.FrameSets() = {{Echoes(6), 20}};
         b.sensor->SetStreaming(true);
         EXPECT_TRUE(b.peer.IsStreaming());
         EXPECT_EQ(b.peer.StreamingSwitches().back(), (std::pair<uint8_t, uint8_t>{5, 8}));
         // While streaming, GetData writes no request frames at all: both calls take what the peer
         // sends, and the set's 6 echoes come out published.
         const size_t first = b.bus.WrittenFrames().size();
         EXPECT_TRUE(b.sensor->GetData());
         EXPECT_TRUE(b.sensor->GetData());
         EXPECT_EQ(b.sensor->GetResultEchoes()->GetEchoCount(1), 6u);
         EXPECT_TRUE(b.WrittenSince(first).empty());
         // Streaming is switched off so the peer stops sending before the bus is torn down.
         b.sensor->SetStreaming(false);
         EXPECT_FALSE(b.peer.IsStreaming());
     }},
    {"StatesFollowThePublishedFrame",
     [](ZarnOnBus& b) {
         // Raw temperature 0x8000 = 32768 reads as 0.5, that is 32768 / 65536.
         b.peer.GetDescription().mTemperatureRaw = 0x8000;
         b.peer.FrameSets() = {{Echoes(1), 20}};
         b.peer.SetNextTimestamp(4242);
         NewDataCounter counter;
         b.sensor->GetResultStates()->ConnectSignal(&counter, KsObject::NEW_DATA);
         const size_t first = b.bus.WrittenFrames().size();
         EXPECT_TRUE(b.sensor->GetData());
         const auto frames = b.WrittenSince(first);
         // Outside streaming GetData writes exactly two frames, the echo request (command 4) and
         // then the states request, so the states follow the set just published and carry its
         // timestamp 4242.
         ASSERT_EQ(frames.size(), 2u);
         EXPECT_TRUE(IsRequest(frames[0], 4));
         EXPECT_EQ(frames[1], (Bytes{6, 0, 0, 0, 0, 0, 0, 0}));
         const auto& states = b.sensor->GetResultStates()->GetProperties();
         EXPECT_FLOAT_EQ(states.GetFloatProperty(KsPropertyIds::ID_SYSTEM_TEMPERATURE)->ValueLocked(0), 0.5f);
         EXPECT_EQ(b.sensor->GetResultStates()->GetTimestamp(), 4242u);
         EXPECT_EQ(counter.count, 1);
         b.sensor->GetResultStates()->DisconnectSignal(&counter, KsObject::NEW_DATA);
     }},
    {"PointsFollowTheDistanceUnits",
     [](ZarnOnBus& b) {
         // Units cm (the sensor's): 250 raw is 2.5 m; then mm: 2500 raw.
         const auto range = [&](uint16_t aRaw) {
             // One echo on channel 7 with raw distance aRaw; the range is the length of the
             // point's x, y, z vector, so it checks the conversion whatever the direction.
             b.peer.FrameSets() = {{{{aRaw, 100, 0, 7}}, 20}};
             EXPECT_TRUE(b.sensor->GetEchoes());
             auto& echo = b.sensor->GetResultEchoes()->GetEchoes(1).At(0);
             return std::sqrt(double(echo.mX) * echo.mX + double(echo.mY) * echo.mY + double(echo.mZ) * echo.mZ);
         };
         EXPECT_NEAR(range(250), 2.5, 1e-4);
         // Only the property changes here, with no SetConfig; the new resolution reaches the echo
         // conversion straight away.
         SetEnum(b, KsPropertyIds::ID_COM_CAN_PORT_DISTANCE_RESOLUTION, 1000);
         EXPECT_NEAR(range(2500), 2.5, 1e-4);
         // The per-echo distance agrees with the point's range at 2.5.
         EXPECT_NEAR(b.sensor->GetResultEchoes()->GetEchoDistance(0), 2.5, 1e-6);
     }},
};

class ZarnCanFrames : public testing::TestWithParam<FrameCase>
{
};

TEST_P(ZarnCanFrames, Case)
{
    // Every frame case starts from a type 9 sensor with constants and configuration already read.
    ZarnOnBus bus(9);
    Prepare(bus);
    GetParam().check(bus);
}

INSTANTIATE_TEST_SUITE_P(Table, ZarnCanFrames, testing::ValuesIn(sFrameCases),
                         [](const testing::TestParamInfo<FrameCase>& aInfo) { return aInfo.param.name; });

TEST(ZarnCanSensor, ResetIsRefusedAndARecordingHasNoExchanges)
{
    // With no connection, Reset refuses with a CAN-specific message and GetConstants throws
    // TxNotConnectedException, while construction has still set 96 detections and connection type
    // 5.
    KsSensorZarnCan recording(nullptr);
    EXPECT_EQ(MessageOf([&] { recording.Reset(0, 0, 0); }), "Reset not available in CANbus");
    EXPECT_THROW(recording.GetConstants(), KestroException::TxNotConnectedException);
    EXPECT_EQ(recording.GetResultEchoes()->GetMaxDetections(), 96u);
    EXPECT_EQ(recording.GetProperties()->GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE)->ValueLocked(0), 5);
    const auto* mask = recording.GetProperties()->GetBitFieldProperty(KsPropertyIds::ID_COM_SEGMENT_ENABLE);
    // The mask comes from a const getter, hence the const_cast; under the lock ForceValue takes
    // 0xFFFF and rejects 0x10000, so the mask holds 16 bits.
    auto* segments = const_cast<KestroCore::KsBitFieldProperty*>(mask);
    auto lock = segments->Lock();
    EXPECT_NO_THROW(segments->ForceValue(0, 0xFFFF));
    EXPECT_THROW(segments->ForceValue(0, 0x10000), std::out_of_range);
}

} // namespace
