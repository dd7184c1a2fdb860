/*
 * Tests drive KsSensorZarn against a SimulatedUsbZarn on a FakeUsbBus and check the request codes
 * and elements it sends and the properties it fills from the replies. The fixture installs the
 * fake bus as the USB backend and builds the sensor through KsConnectionFactory and
 * KsDeviceFactory, so each fixture test can call sensor methods directly. It then inspects the
 * simulator's request log or the property container. The recording tests build a KsSensorZarn with
 * no connection. They check that every exchange fails and that UpdateConstants derives enum
 * choices and limits from properties set by hand.
 */
#include "device/KsSensorZarn.h"

#include "ExceptionText.h"
#include "FakeUsbBus.h"
#include "ScopedInstantWaits.h"
#include "ScopedUsbBackend.h"
#include "SimulatedUsbZarn.h"
#include "TavrixMessage.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsLibUsb.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "connection/TxComException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsDeviceFactory.h"
#include "device/KsPropertyIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfoUsb;
using KestroConnection::KsLibUsb;
using KestroConnection::KsProtocolTavrixUSB;
using KestroCore::KsEnumProperty;
using KestroCore::KsObject;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsDeviceFactory;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorZarn;
using KestroException::TxComException;
using KestroTest::FakeUsbBus;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;
using KestroTest::ScopedUsbBackend;
using KestroTest::SimulatedTavrixPeer;
using KestroTest::SimulatedUsbZarn;
using KestroTest::TavrixMessage;

namespace {

// Counts only NEW_DATA signals. Other signals reach Callback but are ignored, so the count tells
// how many completed frames a result announced.
class NewDataCounter : public KsObject
{
public:
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == NEW_DATA) {
            ++count;
        }
    }
    int count = 0;
};

// Returns the (value, text) pairs of an enum property. The result of GetEnumProperty is used
// without a check, so aId must name an enum property in aContainer.
std::vector<std::pair<uint64_t, std::string>> Pairs(KsPropertiesContainer& aContainer, uint32_t aId)
{
    return aContainer.GetEnumProperty(aId)->GetEnumPairs();
}

class KsSensorZarnTest : public ::testing::Test
{
protected:
    // The listing record is empty, so the identification texts checked later can only come from
    // the record the sensor reads while connecting. The dynamic_cast hands ownership to mZarn, and
    // the assertion stops the test if the factory built something other than a Zarn.
    void SetUp() override
    {
        // As listed while another program held the device: no record.
        auto* info = new KsConnectionInfoUsb(KestroConnection::CONNECTION_USB, "zarn", SimulatedUsbZarn::VENDOR_ID,
                                             SimulatedUsbZarn::PRODUCT_ID, 1, 5, "ZRN-0001",
                                             KsConnectionInfoUsb::IdentificationRecord{}, 1);
        KsConnection* stack = KsConnectionFactory::CreateConnection(info, nullptr, 0);
        KsSensor* sensor = KsDeviceFactory::CreateDevice(stack);
        mZarn.reset(dynamic_cast<KsSensorZarn*>(sensor));
        ASSERT_NE(mZarn, nullptr);
    }

    KsPropertiesContainer& Properties() { return *mZarn->GetProperties(); }
    // The simulator's index on the fake bus. It is passed to the bus calls that address one
    // device: GetDeviceAddress, ScriptBulkIn and Reenumerate.
    int Device() const { return mSim.GetDeviceIndex(); }

    // Copies the request codes from index aFirst to the end. aFirst must not exceed the number of
    // requests; for example, size minus 3 yields the last three codes.
    std::vector<uint16_t> CodesSince(size_t aFirst) const
    {
        const auto codes = mSim.GetRequestCodes();
        return std::vector<uint16_t>(codes.begin() + static_cast<std::ptrdiff_t>(aFirst), codes.end());
    }

    // Members are built in declaration order: waits, bus, backend installed on that bus, then the
    // simulator on the bus. They are destroyed in reverse, so mZarn goes first while the bus and
    // backend still exist.
    ScopedInstantWaits mWaits;
    FakeUsbBus mBus;
    ScopedUsbBackend mInstalled{mBus};
    SimulatedUsbZarn mSim{mBus};
    std::unique_ptr<KsSensorZarn> mZarn;
};

TEST_F(KsSensorZarnTest, GetConstantsRequestSequence)
{
    mZarn->GetConstants();
    std::vector<uint16_t> expected{0x0001, 0x7000, 0x0002};
    // Appends 17 copies of 0x1003 after the three opening codes, for 20 expected codes in all.
    expected.insert(expected.end(), 17, 0x1003);
    EXPECT_EQ(mSim.GetRequestCodes(), expected);

    const auto requests = mSim.GetRequests();
    ASSERT_EQ(requests[2].mElements.size(), 1u);
    // Request 2 is the 0x0002 request. Its only element, 0x70, holds mCount 16-bit ids packed two
    // bytes apart.
    const SimulatedTavrixPeer::Element& list = requests[2].mElements[0];
    EXPECT_EQ(list.mId, 0x70);
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < list.mCount; ++i) {
        ids.push_back(TavrixMessage::Get16(list.mData.data() + 2 * i));
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x1B0, 0x1004, 0x1006, 0x1005, 0x1009, 0x100B, 0x1AF, 0x1AC, 0x1AD, 0x1AE,
                                          0x100A, 0x10AE, 0x10B1, 0x10B3, 0x10B9, 0x10C0, 0x10C3, 0x10C4, 0x10CA,
                                          0x10C5}));
    // Each of the 17 trailing 0x1003 requests carries element 0x1080 with a single byte equal to
    // its position, 0 through 16.
    for (size_t i = 0; i < 17; ++i) {
        ASSERT_EQ(requests[3 + i].mElements.size(), 1u);
        EXPECT_EQ(requests[3 + i].mElements[0].mId, 0x1080);
        EXPECT_EQ(requests[3 + i].mElements[0].mData, std::vector<uint8_t>{static_cast<uint8_t>(i)});
    }
}

TEST_F(KsSensorZarnTest, GetConstantsReadsIdentificationConstantsAndDerivedLimits)
{
    mZarn->GetConstants();
    KsPropertiesContainer& c = Properties();
    // The identification comes from the record read when connecting, not
    // from the listing's (empty) copy.
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_SERIAL_NUMBER)->GetStringValueLocked(0), "ZRN-0001");
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_SOFTWARE_PART_NUMBER)->GetStringValueLocked(0), "SW-ZRN-17");
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_PART_NUMBER)->GetStringValueLocked(0), "HW-ZRN-04");
    EXPECT_EQ(c.GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE)->ValueLocked(0), 9);
    EXPECT_EQ(c.GetIntegerProperty(KsPropertyIds::ID_FPGA_VERSION)->ValueLocked(0), 0x1234);
    EXPECT_EQ(c.GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION)->ValueLocked(0), 0x0207);
    EXPECT_EQ(c.GetIntegerProperty(0x10FE)->ValueLocked(0), 0xDEADBEEF);

    EXPECT_EQ(c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ValueLocked(0), 100);
    EXPECT_FLOAT_EQ(c.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV)->ValueLocked(0), 60.0f);
    // Both the detection limit and the distance scale are handed on from the constants to the
    // echoes result.
    EXPECT_EQ(mZarn->GetResultEchoes()->GetMaxDetections(), 96u);
    EXPECT_EQ(mZarn->GetResultEchoes()->GetDistanceScale(), 100u);
    EXPECT_EQ(c.GetIntegerProperty(0xE1)->MaxValueLocked(), 100);
    EXPECT_EQ(c.GetIntegerProperty(KsPropertyIds::ID_BASE_POINT_COUNT)->MaxValueLocked(), 128);
    EXPECT_EQ(Pairs(c, KsPropertyIds::ID_ACCUMULATION_EXP).size(), 9u);
    // Oversampling choices end at value 2 with text "4".
    EXPECT_EQ(Pairs(c, KsPropertyIds::ID_OVERSAMPLING_EXP).back(), (std::pair<uint64_t, std::string>{2, "4"}));
    const auto led = Pairs(c, KsPropertyIds::ID_LED_POWER);
    ASSERT_FALSE(led.empty());
    EXPECT_EQ(led.front(), (std::pair<uint64_t, std::string>{16, "100"}));
    // Index 15 does not follow 16 here. The recording table test below shows the same gap when
    // table entries 15 and 16 hold equal power.
    EXPECT_EQ(led[1], (std::pair<uint64_t, std::string>{14, "90"}));
    EXPECT_EQ(led.back(), (std::pair<uint64_t, std::string>{0, "0"}));
    // No raw amplitude scale on the public Zarn: its step is skipped.
    EXPECT_EQ(c.FindProperty(KsPropertyIds::ID_RAW_AMPLITUDE_SCALE), nullptr);
    // Reading constants sets their values without leaving the constant or info categories marked
    // as modified.
    EXPECT_FALSE(c.IsModified(KsProperty::CAT_CONSTANT | KsProperty::CAT_INFO));
}

TEST_F(KsSensorZarnTest, IdentificationTextsStayWithinTheirFields)
{
    // Texts without a terminating zero: each is read to the end of its own
    // field only (the hardware part number at 216 has 16 bytes left).
    std::vector<uint8_t> record(232, 0);
    record[16] = 9;
    std::fill(record.begin() + 104, record.begin() + 200, 'S');
    std::fill(record.begin() + 200, record.begin() + 216, 'W');
    std::fill(record.begin() + 216, record.end(), 'H');
    mSim.SetIdentification(record);
    // The identification is read at Connect, so the new record only takes effect after
    // reconnecting.
    mZarn->Disconnect();
    mZarn->Connect();
    mZarn->GetConstants();
    KsPropertiesContainer& c = Properties();
    // The serial-number property keeps only 32 of the 96 'S' bytes, while the command protocol at
    // the end keeps all 96.
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_SERIAL_NUMBER)->GetStringValueLocked(0), std::string(32, 'S'));
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_SOFTWARE_PART_NUMBER)->GetStringValueLocked(0),
              std::string(16, 'W'));
    EXPECT_EQ(c.GetTextProperty(KsPropertyIds::ID_PART_NUMBER)->GetStringValueLocked(0), std::string(16, 'H'));
    EXPECT_EQ(mZarn->GetCommandProtocol()->GetIdentifiedSerialNumber(), std::string(96, 'S'));
}

TEST_F(KsSensorZarnTest, FirmwareWithoutDataMaskElementIsIncompatible)
{
    // The firmware list lacks 0x10CB, the element the data mask is later written to. GetConstants
    // stops after the first request, 0x0001, and throws.
    mSim.SetFirmwareElements({0x10AE, 0x1A0});
    KestroTest::ExpectError<std::runtime_error>(
        [&] { mZarn->GetConstants(); }, "Your firmware is incompatible with the SDK, please update your firmware.");
    EXPECT_EQ(mSim.GetRequestCodes(), std::vector<uint16_t>{0x0001});
}

TEST_F(KsSensorZarnTest, ConfigurationAndCalibration)
{
    mZarn->GetConstants();
    mZarn->GetConfig();
    mZarn->GetCalib();
    KsPropertiesContainer& c = Properties();
    EXPECT_EQ(c.GetIntegerProperty(KsPropertyIds::ID_BASE_POINT_COUNT)->ValueLocked(0), 32);
    EXPECT_EQ(c.GetIntegerProperty(0xE1)->ValueLocked(0), 10);
    // Index 1 of the calibration float property 0x12A.
    EXPECT_FLOAT_EQ(c.GetFloatProperty(0x12A)->ValueLocked(1), -0.5f);
    EXPECT_FALSE(c.IsModified(KsProperty::CAT_CONFIGURATION | KsProperty::CAT_CALIBRATION));

    // Nothing modified: an empty 0x7007 all the same.
    const size_t before = mSim.GetRequests().size();
    mZarn->SetConfig();
    auto requests = mSim.GetRequests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().mCode, 0x7007);
    EXPECT_TRUE(requests.back().mElements.empty());

    {
        auto* count = c.GetIntegerProperty(KsPropertyIds::ID_BASE_POINT_COUNT);
        // The lock lives only inside this block, so it is released before SetConfig reads the
        // property.
        auto lock = count->Lock();
        count->SetValue(0, 48);
    }
    mZarn->SetConfig();
    requests = mSim.GetRequests();
    // Only the modified property is sent: element 0x1A0, four bytes, value 48. The modified flag
    // is then cleared.
    ASSERT_EQ(requests.back().mElements.size(), 1u);
    EXPECT_EQ(requests.back().mElements[0].mId, 0x1A0);
    EXPECT_EQ(requests.back().mElements[0].mSize, 4u);
    EXPECT_EQ(TavrixMessage::Get32(requests.back().mElements[0].mData.data()), 48u);
    EXPECT_FALSE(c.IsModified(KsProperty::CAT_CONFIGURATION));

    mZarn->WriteConfig();
    mZarn->RestoreConfig();
    // WriteConfig and RestoreConfig together must leave exactly these three codes at the end of
    // the log.
    EXPECT_EQ(CodesSince(mSim.GetRequests().size() - 3), (std::vector<uint16_t>{0x7008, 0x0002, 0x7009}));
}

TEST_F(KsSensorZarnTest, FramesArriveThroughGetData)
{
    mZarn->GetConstants();
    NewDataCounter echoesSignals;
    NewDataCounter statesSignals;
    mZarn->GetResultEchoes()->ConnectSignal(&echoesSignals, KsObject::NEW_DATA);
    mZarn->GetResultStates()->ConnectSignal(&statesSignals, KsObject::NEW_DATA);

    // The first call sends the data mask (both results, device form 18).
    EXPECT_FALSE(mZarn->GetData()); // nothing pushed: false, no error
    const auto requests = mSim.GetRequests();
    ASSERT_EQ(requests.back().mCode, 0x0003);
    EXPECT_EQ(requests.back().mElements[0].mId, 0x10CB);
    EXPECT_EQ(TavrixMessage::Get32(requests.back().mElements[0].mData.data()), 18u);

    // Each echo gives distance, two further values, channel index and flags, in that order, as the
    // checks below read them back.
    mSim.PushEchoes({{1000, 50, 3, 2, 0}, {2000, 60, 4, 5, 0}, {1500, 70, 5, 9, 1}});
    mSim.PushStates(10);
    // The first call consumes the echoes message and returns false. The second consumes the states
    // message, which completes the frame and returns true, and each result signals once.
    EXPECT_FALSE(mZarn->GetData());
    EXPECT_TRUE(mZarn->GetData());
    EXPECT_EQ(echoesSignals.count, 1);
    EXPECT_EQ(statesSignals.count, 1);
    {
        auto& echoes = *mZarn->GetResultEchoes();
        const KestroConnection::EchoBuffer& frame = echoes.GetEchoes(1);
        ASSERT_EQ(frame.Count(), 3u);
        EXPECT_EQ(frame.At(1).mDistance, 2000);
        EXPECT_EQ(frame.At(1).mChannelIndex, 5);
        EXPECT_EQ(frame.At(2).mFlags, 1u);
        EXPECT_EQ(echoes.GetTimestamp(1), 10u);
        // With distance scale 100, raw distance 1000 becomes 10.0, so the point's x, y, z must lie
        // 10 units from the origin.
        const float range = std::sqrt(frame.At(0).mX * frame.At(0).mX + frame.At(0).mY * frame.At(0).mY +
                                      frame.At(0).mZ * frame.At(0).mZ);
        EXPECT_NEAR(range, 10.0f, 0.01f);
    }

    // The same timestamp completes nothing.
    mSim.PushStates(10);
    EXPECT_FALSE(mZarn->GetData());
    EXPECT_EQ(statesSignals.count, 1);

    // An echoes message without elements: the next frame has no echoes.
    mSim.PushEchoes({});
    mSim.PushStates(11);
    EXPECT_FALSE(mZarn->GetData());
    EXPECT_TRUE(mZarn->GetData());
    EXPECT_EQ(mZarn->GetResultEchoes()->GetEchoCount(1), 0u);
    EXPECT_EQ(echoesSignals.count, 2);
}

TEST_F(KsSensorZarnTest, DataMaskWithoutStatesBitIsWidened)
{
    // No GetConstants call comes first; setting the mask and calling GetData is enough.
    mZarn->SetDataMask(KestroDevice::DATA_MASK_ECHOES);
    EXPECT_FALSE(mZarn->GetData());
    EXPECT_EQ(mZarn->GetDataMask(), 3u);
    const auto requests = mSim.GetRequests();
    ASSERT_GE(requests.size(), 2u);
    // Mask 16 is sent for echoes alone, then 18 once the states bit is added, and GetDataMask
    // reports 3 afterwards.
    EXPECT_EQ(TavrixMessage::Get32(requests[requests.size() - 2].mElements[0].mData.data()), 16u);
    EXPECT_EQ(TavrixMessage::Get32(requests.back().mElements[0].mData.data()), 18u);
}

TEST_F(KsSensorZarnTest, TooManyEchoesAreRefusedAndLeaveNoStaleEchoes)
{
    mZarn->GetConstants();
    mSim.PushEchoes({{1000, 50, 3, 2, 0}});
    mSim.PushStates(1);
    // Two calls: one for the echoes message and one for the states message that completes frame 1
    // with a single echo.
    mZarn->GetData();
    mZarn->GetData();

    // One echo more than GetMaxDetections (96).
    mSim.PushEchoes(std::vector<SimulatedUsbZarn::Echo>(97, {500, 1, 1, 1, 0}));
    KestroTest::ExpectError<TxComException>([&] { mZarn->GetData(); }, "Too many echoes in a frame: 97, at most 96");
    mSim.PushStates(2);
    // The next completed frame holds no echoes: neither the refused 97 nor the earlier single echo
    // carry over.
    EXPECT_TRUE(mZarn->GetData());
    EXPECT_EQ(mZarn->GetResultEchoes()->GetEchoCount(1), 0u);
}

TEST_F(KsSensorZarnTest, ResetCases)
{
    const struct
    {
        int type;
        int options;
        std::string error;
        // code 0 marks a case that must throw and send nothing. For 0x0005, optionByte is the
        // expected data of element 0x1048.
        std::vector<uint8_t> optionByte; // empty: no 0x0005 request
        uint16_t code;
    } cases[] = {
        {0, 1, "Reset option not valid: 1.", {}, 0},
        {3, 2, "Reset type: 3 not implemented.", {}, 0},
        {2, 0, "", {}, 0x7011},
        {0, 4, "", {3}, 0x0005},
        {0, 2, "", {1}, 0x0005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.options));
        // A restart moves the device: open it again where it is now.
        mZarn->Disconnect();
        mZarn->Connect();
        const size_t before = mSim.GetRequests().size();
        const uint64_t waitedBefore = ScopedInstantWaits::ElapsedMicroseconds();
        EXPECT_EQ(MessageOf([&] { mZarn->Reset(c.type, c.options, 0); }), c.error);
        const auto requests = mSim.GetRequests();
        if (c.code == 0) {
            EXPECT_EQ(requests.size(), before);
            continue;
        }
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().mCode, c.code);
        if (c.code == 0x0005) {
            ASSERT_EQ(requests.back().mElements.size(), 1u);
            EXPECT_EQ(requests.back().mElements[0].mId, 0x1048);
            EXPECT_EQ(requests.back().mElements[0].mData, c.optionByte);
            // ElapsedMicroseconds must have grown by at least 1.5 s during the restart, and both
            // protocols must be closed afterwards.
            EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds() - waitedBefore, 1500000u);
            EXPECT_FALSE(mZarn->GetCommandProtocol()->IsConnected());
            EXPECT_FALSE(mZarn->GetDataProtocol()->IsConnected());
        }
    }
}

TEST_F(KsSensorZarnTest, AfterARestartTheDataChannelIsClosedAndReconnectionFindsTheDevice)
{
    mZarn->GetConstants();
    // Type 0 with option 4 sends 0x0005 with option byte 3 and closes the protocols.
    mZarn->Reset(0, 4, 0);
    // The sensor left the bus and came back at another address.
    EXPECT_EQ(mBus.GetDeviceAddress(Device()), 6);
    // Reading data on the closed channel must fail with some message, and no USB handle may remain
    // open on the bus.
    EXPECT_NE(MessageOf([&] { mZarn->GetData(); }), "");
    EXPECT_EQ(mBus.GetOpenHandleCount(), 0);

    // The identification is read again from the device found elsewhere.
    mSim.SetIdentification(SimulatedUsbZarn::MakeIdentification(9, "ZRN-0001", "SW-ZRN-18", "HW-ZRN-04"));
    // Connect finds the device at its new address and reads the identification again, so the new
    // software part number appears.
    mZarn->Connect();
    mZarn->GetConstants();
    EXPECT_EQ(Properties().GetTextProperty(KsPropertyIds::ID_SOFTWARE_PART_NUMBER)->GetStringValueLocked(0),
              "SW-ZRN-18");
    mSim.PushStates(5);
    // A states message alone completes a frame here; no echoes were pushed.
    EXPECT_TRUE(mZarn->GetData());
}

TEST_F(KsSensorZarnTest, SetPropertiesRetriesOnlyNonFatalFailures)
{
    using Fault = FakeUsbBus::BulkFault;
    const struct
    {
        const char* name;
        std::vector<Fault> faults;
        // Retries allowed per exchange. A time-out is retried up to this count, while an I/O error
        // ends the call at once whatever the count.
        int retries;
        std::string error;
    } cases[] = {
        {"time-out, read again", {{LIBUSB_ERROR_TIMEOUT, 0}}, 1, ""},
        {"two time-outs, one retry", {{LIBUSB_ERROR_TIMEOUT, 0}, {LIBUSB_ERROR_TIMEOUT, 0}}, 1,
         "LibUsb error: LIBUSB_ERROR_TIMEOUT(-7)"},
        {"fatal error propagates", {{LIBUSB_ERROR_IO, 0}}, 3, "LibUsb connection error: LIBUSB_ERROR_IO(-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Connects only if the previous case left the command protocol closed.
        if (!mZarn->GetCommandProtocol()->IsConnected()) {
            mZarn->Connect();
        }
        {
            auto* count = Properties().GetIntegerProperty(KsPropertyIds::ID_BASE_POINT_COUNT);
            auto lock = count->Lock();
            // Value 40 is set again for every case, so each case has something to write.
            count->ForceValue(0, 40);
        }
        mBus.ScriptBulkIn(Device(), c.faults);
        EXPECT_EQ(MessageOf([&] { mZarn->SetProperties(&Properties(), {0x1A0, 0x7777}, c.retries); }), c.error);
        // Drop what a failed exchange left queued: the device starts again
        // at the same place.
        mBus.Reenumerate(Device(), mBus.GetDeviceAddress(Device()));
        mZarn->Disconnect();
        mZarn->Connect();
    }
    // At least one case got the write through: the peer must hold 40 for 0x1A0.
    const auto value = mSim.GetPeer().GetValue(0x1A0);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(TavrixMessage::Get32(value->mData.data()), 40u);
}

TEST_F(KsSensorZarnTest, ComputedValues)
{
    mZarn->GetConstants();
    EXPECT_FLOAT_EQ(mZarn->ComputeMaximumRange(32), 16.0f); // 32 x 50 raw units / 100
    // Without calibration the start trace distance cannot be computed, and a logic_error is
    // thrown.
    KestroTest::ExpectError<std::logic_error>([&] { mZarn->ComputeStartTraceDistance(0); },
                                              "Call GetCalib before computing start trace distance.");
    mZarn->GetCalib();
    mZarn->GetConfig();
    KestroTest::ExpectError<std::logic_error>([&] { mZarn->ComputeStartTraceDistance(-2); },
                                              "Wrong argument value (start trace is supposed to be >=0).");
    // -1 uses the configured start trace (10).
    EXPECT_FLOAT_EQ(mZarn->ComputeStartTraceDistance(-1), mZarn->ComputeStartTraceDistance(10));
    mZarn->RequestComputedProperties();
    EXPECT_EQ(mSim.GetRequestCodes().back(), 0x1006);

    {
        auto* scale = Properties().GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE);
        auto lock = scale->Lock();
        // A zero distance scale makes ComputeMaximumRange throw before any request is sent; the
        // request count below is unchanged.
        scale->ForceValue(0, 0);
    }
    const size_t before = mSim.GetRequests().size();
    KestroTest::ExpectError<std::invalid_argument>([&] { mZarn->ComputeMaximumRange(32); },
                                                   "Argument out of allowed values");
    EXPECT_EQ(mSim.GetRequests().size(), before);
}

// ---- A Zarn without connection (recordings) ---------------------------------

TEST(KsSensorZarnRecordingTest, EveryExchangeSaysNotConnected)
{
    // A null connection leaves the sensor without protocols, as for playing back recordings.
    KsSensorZarn zarn(nullptr);
    EXPECT_EQ(zarn.GetCommandProtocol(), nullptr);
    EXPECT_EQ(zarn.GetDataProtocol(), nullptr);
    // The connection type property still reads 4.
    EXPECT_EQ(zarn.GetProperties()->GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE)->ValueLocked(0), 4);
    EXPECT_EQ(zarn.GetStatesProperties()->Size(), 7u); // the timestamp and the six states
    const std::vector<std::function<void()>> calls = {
        [&] { zarn.GetConfig(); },          [&] { zarn.GetCalib(); },      [&] { zarn.SetConfig(); },
        [&] { zarn.GetConstants(); },       [&] { zarn.GetData(); },       [&] { zarn.SetDataMask(3); },
        [&] { zarn.Reset(2, 0, 0); },       [&] { zarn.RestoreConfig(); }, [&] { zarn.RequestComputedProperties(); },
    };
    // SCOPED_TRACE names the failing call by its index in calls.
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        KestroTest::ExpectError<TxComException>(calls[i], "Device not connected.");
    }
}

// One table row for UpdateConstants. pairMask is the largest value the segment enable property
// must accept. accumulationRange gives the first and last expected accumulation enum values.
// ledPairsFront lists the leading LED power pairs expected.
struct ConstantsCase
{
    const char* name;
    uint32_t deviceOptions;
    std::vector<int64_t> segments; // 0x1020
    std::vector<int64_t> accumulation; // 0x1011
    std::vector<uint8_t> ledTable;
    float fov;
    uint32_t pairMask;
    std::pair<uint64_t, uint64_t> accumulationRange;
    std::vector<std::pair<uint64_t, std::string>> ledPairsFront;
};

TEST(KsSensorZarnRecordingTest, UpdateConstantsTable)
{
    // LED table entries rise by 6 per index, from 0 at index 0 to 96 at index 16.
    std::vector<uint8_t> ramp(17);
    for (size_t i = 0; i < 17; ++i) {
        ramp[i] = static_cast<uint8_t>(i * 6);
    }
    // Same ramp, but entries 15 and 16 both hold 100. Index 15 then gives no pair of its own, and
    // index 14 (84) follows 16.
    std::vector<uint8_t> topTwice = ramp;
    topTwice[15] = 100;
    topTwice[16] = 100;
    const ConstantsCase cases[] = {
        {"options 0x11", 0x11, {16}, {0, 10}, ramp, 60.0f, 0xFF, {0, 10}, {{16, "96"}, {15, "90"}}},
        {"options 0x31", 0x31, {16}, {0, 10}, ramp, 0.0f, 0xFF, {0, 10}, {{16, "96"}}},
        {"other option bits ignored", 0x11 | 0xCE, {16}, {0, 10}, ramp, 60.0f, 0xFF, {0, 10}, {{16, "96"}}},
        {"options 0x00", 0x00, {16}, {0, 10}, ramp, 19.4f, 0xFF, {0, 10}, {{16, "96"}}},
        {"LED entries 15 and 16 equal", 0x11, {16}, {0, 10}, topTwice, 60.0f, 0xFF, {0, 10}, {{16, "100"}, {14, "84"}}},
        {"three accumulation values", 0x11, {16}, {1, 2, 3}, ramp, 60.0f, 0xFF, {0, 10}, {{16, "96"}}},
        {"one accumulation value", 0x11, {16}, {4}, ramp, 60.0f, 0xFF, {0, 10}, {{16, "96"}}},
        {"accumulation pair", 0x11, {16}, {2, 5}, ramp, 60.0f, 0xFF, {2, 5}, {{16, "96"}}},
        // Mended: a reversed pair or one above 31 bits falls back to the
        // defaults instead of asking for billions of pairs.
        {"reversed accumulation pair", 0x11, {16}, {7, 3}, ramp, 60.0f, 0xFF, {0, 10}, {{16, "96"}}},
        {"accumulation above 31", 0x11, {16}, {0, 4000000}, ramp, 60.0f, 0xFF, {0, 10}, {{16, "96"}}},
        {"accumulation up to 31", 0x11, {16}, {30, 31}, ramp, 60.0f, 0xFF, {30, 31}, {{16, "96"}}},
        // Mended: the channel-pair mask is computed in 64 bits and capped at
        // the 32 bits of the property.
        {"64 segments", 0x11, {64}, {0, 10}, ramp, 60.0f, 0xFFFFFFFF, {0, 10}, {{16, "96"}}},
        {"65535 segments", 0x11, {65535}, {0, 10}, ramp, 60.0f, 0xFFFFFFFF, {0, 10}, {{16, "96"}}},
        {"no segment count", 0x11, {}, {0, 10}, ramp, 60.0f, 0xFF, {0, 10}, {{16, "96"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KsSensorZarn zarn(nullptr);
        KsPropertiesContainer& p = *zarn.GetProperties();
        // Resizes the property to the given number of values and forces each one under its lock.
        // An empty vector leaves the count at zero, as the "no segment count" row needs.
        const auto setInts = [&p](uint32_t aId, const std::vector<int64_t>& aValues) {
            auto* property = p.GetIntegerProperty(aId);
            auto lock = property->Lock();
            property->SetCount(aValues.size());
            for (size_t i = 0; i < aValues.size(); ++i) {
                property->ForceValue(i, aValues[i]);
            }
        };
        setInts(KsPropertyIds::ID_DISTANCE_SCALE, {100});
        setInts(KsPropertyIds::ID_AMPLITUDE_SCALE, {64});
        setInts(KsPropertyIds::ID_HORIZONTAL_SEGMENTS, c.segments);
        setInts(KsPropertyIds::ID_ACCUMULATION_LIMITS, c.accumulation);
        std::vector<int64_t> led(c.ledTable.begin(), c.ledTable.end());
        setInts(KsPropertyIds::ID_LED_POWER_TABLE, led);
        {
            auto* options = p.GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS);
            auto lock = options->Lock();
            options->ForceValue(0, c.deviceOptions);
        }
        zarn.UpdateConstants();
        EXPECT_FLOAT_EQ(p.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV)->ValueLocked(0), c.fov);
        {
            auto* enable = p.GetBitFieldProperty(KsPropertyIds::ID_SEGMENT_ENABLE);
            auto lock = enable->Lock();
            EXPECT_EQ(MessageOf([&] { enable->SetValue(0, c.pairMask); }), "");
            if (c.pairMask != 0xFFFFFFFF) {
                // One above the allowed mask must be refused. The check is skipped at 0xFFFFFFFF,
                // where one more no longer fits the property's 32 bits.
                EXPECT_NE(MessageOf([&] { enable->SetValue(0, uint64_t{c.pairMask} + 1); }), "");
            }
        }
        const auto accumulation = Pairs(p, KsPropertyIds::ID_ACCUMULATION_EXP);
        // Entries run from first to last inclusive. For {2, 5} that is 4 entries, the last with
        // text "32" (1 << 5).
        ASSERT_EQ(accumulation.size(), c.accumulationRange.second - c.accumulationRange.first + 1);
        EXPECT_EQ(accumulation.front().first, c.accumulationRange.first);
        EXPECT_EQ(accumulation.back(),
                  (std::pair<uint64_t, std::string>{c.accumulationRange.second,
                                                    std::to_string(uint64_t{1} << c.accumulationRange.second)}));
        const auto ledPairs = Pairs(p, KsPropertyIds::ID_LED_POWER);
        ASSERT_GE(ledPairs.size(), c.ledPairsFront.size());
        for (size_t i = 0; i < c.ledPairsFront.size(); ++i) {
            EXPECT_EQ(ledPairs[i], c.ledPairsFront[i]);
        }
        // The smoothing minimum of -17 is expected in every row.
        EXPECT_EQ(p.GetIntegerProperty(KsPropertyIds::ID_SMOOTHING)->MinValueLocked(), -17);
    }
}

TEST(KsSensorZarnRecordingTest, DefaultAccumulationTexts)
{
    KsSensorZarn zarn(nullptr);
    KsPropertiesContainer& p = *zarn.GetProperties();
    for (uint32_t id : {KsPropertyIds::ID_DISTANCE_SCALE, KsPropertyIds::ID_AMPLITUDE_SCALE}) {
        auto* property = p.GetIntegerProperty(id);
        auto lock = property->Lock();
        property->ForceValue(0, 100);
    }
    // With no accumulation limits set, the default range 0–10 applies: 11 choices, texts from "1"
    // to "1024" (1 << 10).
    zarn.UpdateConstants();
    const auto pairs = Pairs(p, KsPropertyIds::ID_ACCUMULATION_EXP);
    ASSERT_EQ(pairs.size(), 11u);
    EXPECT_EQ(pairs.front().second, "1");
    EXPECT_EQ(pairs.back().second, "1024");
    EXPECT_EQ(Pairs(p, KsPropertyIds::ID_OVERSAMPLING_EXP).size(), 4u);
}

} // namespace
