/*
 * Tests the private Zarn and Cirra sensor twins against a simulated USB device on a fake bus. Each
 * fixture installs the fake bus as the USB backend, attaches a simulated device and builds the
 * twin through the private device factory. Each test then drives a twin method and checks two
 * things: the requests the simulator recorded (codes, element ids, sizes and bytes), and what the
 * twin did with the simulator's answers (buffers, properties, trace providers, exception texts and
 * error codes). Trace tests push whole frames or single messages into the simulator and pull them
 * back with GetData. Recorders on the result-trace providers then show what was published and what
 * was only stored.
 */
#include "private/KsPrvSensorCirra.h"
#include "private/KsPrvSensorZarn.h"

#include "ExceptionText.h"
#include "FakeUsbBus.h"
#include "IntelHexRecord.h"
#include "ScopedInstantWaits.h"
#include "ScopedUsbBackend.h"
#include "SimulatedUsbZarn.h"
#include "TavrixMessage.h"
#include "TempDir.h"
#include "TraceFrameRecorder.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/TxComException.h"
#include "connection/TxException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsEnumProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsSensorCirra.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvResultTraces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfoUsb;
using KestroConnection::KsPrvResultTraces;
using KestroConnection::TraceList;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroDevice::KsPrvSensor;
using KestroDevice::KsPrvSensorCirra;
using KestroDevice::KsPrvSensorZarn;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorCirra;
using KestroDevice::KsSensorZarn;
using KestroException::TxComException;
using KestroException::TxNotConnectedException;
using KestroTest::ExpectError;
using KestroTest::FakeUsbBus;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;
using KestroTest::ScopedUsbBackend;
using KestroTest::SimulatedTavrixPeer;
using KestroTest::SimulatedUsbZarn;
using KestroTest::TavrixMessage;
using KestroTest::TraceFrameRecorder;
namespace Factory = KestroDevice::KsPrvDeviceFactory;

namespace {

// Bits of the SDK-side data mask given to SetDataMask and ToDeviceDataMask; the tests below show
// the device mask sent on the wire differs from these values.
constexpr uint32_t STATES = 1;
constexpr uint32_t ECHOES = 2;
constexpr uint32_t RAW = 8;
constexpr uint32_t FILTERED = 16;

// The error code of the TxComException aCall throws (-1: none thrown).
template <typename F>
int ErrorCodeOf(F&& aCall)
{
    // Only TxComException is caught: any other exception reaches the test, so a wrong exception
    // type fails the test rather than reading as -1.
    try {
        aCall();
    } catch (const TxComException& error) {
        return error.GetErrorCode();
    }
    return -1;
}

// A twin built by the private factory over a USB stack to a simulated Zarn
// (device type 9) or Cirra (8).
template <typename SensorT>
std::unique_ptr<SensorT> CreateTwin(const std::string& aSerial)
{
    auto* info = new KsConnectionInfoUsb(KestroConnection::CONNECTION_USB, "zarn", SimulatedUsbZarn::VENDOR_ID,
                                         SimulatedUsbZarn::PRODUCT_ID, 1, 5, aSerial,
                                         KsConnectionInfoUsb::IdentificationRecord{}, 1);
    std::unique_ptr<KsSensor> sensor(
        Factory::CreateSensorFromConnection(KsConnectionFactory::CreateConnection(info, nullptr, 0)));
    // The factory picks the concrete twin from the device type the simulator reports, so a
    // mismatched SensorT gives nullptr here and the unique_ptr still deletes the sensor.
    auto* twin = dynamic_cast<SensorT*>(sensor.get());
    if (twin == nullptr) {
        return nullptr;
    }
    // Ownership moves from the KsSensor pointer to the SensorT pointer; releasing first keeps the
    // object from being deleted twice.
    sensor.release();
    return std::unique_ptr<SensorT>(twin);
}

// Fixture for a Zarn twin connected over the fake USB stack to a simulated Zarn with serial
// ZRN-0001.
class KsPrvSensorZarnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mZarn = CreateTwin<KsPrvSensorZarn>("ZRN-0001");
        // ASSERT in SetUp stops each test before it dereferences a null twin.
        ASSERT_NE(mZarn, nullptr);
    }

    KsPropertiesContainer& Properties() { return *mZarn->GetProperties(); }
    size_t RequestCount() const { return mSim.GetRequests().size(); }
    SimulatedTavrixPeer::Request LastRequest() const { return mSim.GetRequests().back(); }

    void SetInteger(uint32_t aId, int64_t aValue)
    {
        KsIntegerProperty* property = Properties().GetIntegerProperty(aId);
        // The value is written while the property's lock is held, so the change does not race the
        // twin's own access to the property.
        auto lock = property->Lock();
        property->SetValue(0, aValue);
    }

    // Reads pushed messages until one completes a frame (at most aMessages).
    bool ReadFrame(int aMessages = 3)
    {
        // GetData handles one pushed message per call and returns true only when a frame
        // completes, so a frame pushed as several messages needs several calls.
        for (int i = 0; i < aMessages; ++i) {
            if (mZarn->GetData()) {
                return true;
            }
        }
        return false;
    }

    // Provider 0 holds raw traces and provider 1 filtered ones, matching trace types 0 and 1 in
    // the tests below.
    KsPrvResultTraces& Raw() { return *mZarn->GetResultTraces(0); }
    KsPrvResultTraces& Filtered() { return *mZarn->GetResultTraces(1); }

    // Members are built in declaration order, so the bus exists before the backend and simulator
    // that take it. mZarn is declared last, so it is destroyed before the simulator and the bus.
    ScopedInstantWaits mWaits;
    FakeUsbBus mBus;
    ScopedUsbBackend mInstalled{mBus};
    SimulatedUsbZarn mSim{mBus};
    std::unique_ptr<KsPrvSensorZarn> mZarn;
};

// ---- Memory -------------------------------------------------------------------

TEST_F(KsPrvSensorZarnTest, MemoryReadsAndWrites)
{
    mSim.SetMemory(3, 0x1000, {0x11, 0x22, 0x33, 0x44});
    std::vector<uint8_t> buffer(4, 0);
    // Segment and end flag are not sent.
    mZarn->ReadMemory(3, 0x1000, 4, buffer.data(), 7, 2);
    // From the expected bytes, the single 16-byte element holds the address as 8 little-endian
    // bytes (0x1000), the length as 4 (4) and the memory type as 4 (3).
    const SimulatedTavrixPeer::Request read = LastRequest();
    // 0x700E is 28686 in decimal, the request code quoted in the read error texts below.
    EXPECT_EQ(read.mCode, 0x700E);
    ASSERT_EQ(read.mElements.size(), 1u);
    EXPECT_EQ(read.mElements[0].mId, 0x1035);
    EXPECT_EQ(read.mElements[0].mCount, 1u);
    EXPECT_EQ(read.mElements[0].mSize, 16u);
    EXPECT_EQ(read.mElements[0].mData,
              (std::vector<uint8_t>{0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0x03, 0, 0, 0}));
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

    // Of two data elements the last one counts.
    mSim.ScriptMemoryAnswer(SimulatedUsbZarn::MemoryAnswer::Decoy);
    buffer.assign(4, 0);
    mZarn->ReadMemory(3, 0x1000, 4, buffer.data(), 0, 0);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

    // A short or missing data element leaves the buffer as it was.
    struct Case
    {
        SimulatedUsbZarn::MemoryAnswer shape;
        std::string text;
    };
    // The text gives the bytes received against the bytes asked: a short answer gave 3 of 4, a
    // missing one 0 of 4.
    const Case cases[] = {
        {SimulatedUsbZarn::MemoryAnswer::Short, "Read memory error, request code: 28686 received 3 bytes of 4 asked"},
        {SimulatedUsbZarn::MemoryAnswer::Missing, "Read memory error, request code: 28686 received 0 bytes of 4 asked"},
    };
    for (const Case& c : cases) {
        mSim.ScriptMemoryAnswer(c.shape);
        // Filling with 0xAB shows that a failed read writes nothing, not even the bytes it did
        // receive.
        buffer.assign(4, 0xAB);
        EXPECT_EQ(MessageOf([&] { mZarn->ReadMemory(3, 0x1000, 4, buffer.data(), 0, 0); }), c.text);
        EXPECT_EQ(buffer, std::vector<uint8_t>(4, 0xAB));
    }

    const std::vector<uint8_t> data{9, 8, 7};
    // A write sends the same 16-byte address block, here with length 3, plus a second element
    // carrying the three data bytes; the segment and end flag are not sent.
    mZarn->WriteMemory(3, 0x2000, 3, data.data(), 1, 3);
    const SimulatedTavrixPeer::Request write = LastRequest();
    EXPECT_EQ(write.mCode, 0x700F);
    ASSERT_EQ(write.mElements.size(), 2u);
    EXPECT_EQ(write.mElements[0].mData,
              (std::vector<uint8_t>{0x00, 0x20, 0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0, 0x03, 0, 0, 0}));
    EXPECT_EQ(write.mElements[1].mId, 3);
    EXPECT_EQ(write.mElements[1].mCount, 1u);
    EXPECT_EQ(write.mElements[1].mSize, 3u);
    EXPECT_EQ(mSim.GetMemory(3, 0x2000, 3), data);
}

TEST_F(KsPrvSensorZarnTest, RefusedMemoryRequests)
{
    std::vector<uint8_t> buffer(4, 0xAB);
    // An unexpected answer code is a refusal. Each scripted code serves one request, so it is
    // scripted again before the second call.
    mSim.GetPeer().ScriptAnswerCodes({5});
    EXPECT_EQ(MessageOf([&] { mZarn->ReadMemory(3, 0, 4, buffer.data(), 0, 0); }),
              "Read memory error, request code: 28686 wrong answer code: 5");
    mSim.GetPeer().ScriptAnswerCodes({5});
    // The same refusal gives error code 1 for a read and 2 for a write.
    EXPECT_EQ(ErrorCodeOf([&] { mZarn->ReadMemory(3, 0, 4, buffer.data(), 0, 0); }), 1);
    EXPECT_EQ(buffer, std::vector<uint8_t>(4, 0xAB));

    mSim.GetPeer().ScriptAnswerCodes({7});
    EXPECT_EQ(MessageOf([&] { mZarn->WriteMemory(3, 0, 4, buffer.data(), 0, 0); }),
              "Write memory error, request code: 28687 wrong answer code: 7");
    mSim.GetPeer().ScriptAnswerCodes({7});
    EXPECT_EQ(ErrorCodeOf([&] { mZarn->WriteMemory(3, 0, 4, buffer.data(), 0, 0); }), 2);
}

TEST_F(KsPrvSensorZarnTest, IntelHexProgrammingAndVerification)
{
    KestroTest::TempDir dir;
    const std::string path = dir.File("image.hex").string();
    {
        std::ofstream file(path);
        // A type-4 record, two data records of 4 and 5 bytes at 0x0100 and 0x0104, and an end
        // record (type 1).
        file << KestroTest::IntelHexRecord(0, 4, {0x01, 0x00}) << "\n"
             << KestroTest::IntelHexRecord(0x0100, 0, {1, 2, 3, 4}) << "\n"
             << KestroTest::IntelHexRecord(0x0104, 0, {5, 6, 7, 8, 9}) << "\n"
             << KestroTest::IntelHexRecord(0, 1, {}) << "\n";
    }
    KsPrvSensor& service = *mZarn;
    // Programming writes one memory request per data record, hence 2 writes, and the image lands
    // at 0x10100 in memory type 3. Both successful passes return false.
    EXPECT_FALSE(service.DumpIntelHex(path, nullptr, false, false));
    EXPECT_EQ(mSim.GetMemory(3, 0x10100, 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(mSim.GetMemoryWriteCount(), 2u);
    // The third argument true verifies by reading memory back instead of writing, and passes while
    // memory matches the file.
    EXPECT_FALSE(service.DumpIntelHex(path, nullptr, true, false));

    // 0x10105 lies in the second record, and the failure names that record's start: 0x104 in the
    // file and 0x10104 in memory.
    mSim.SetMemory(3, 0x10105, {0x60});
    EXPECT_EQ(MessageOf([&] { service.DumpIntelHex(path, nullptr, true, false); }),
              "Memory validation failed at address: 0x104 0x10104");

    // A verification whose answer lacks the data fails instead of
    // comparing what the buffer held before.
    mSim.SetMemory(3, 0x10105, {6});
    // The first record's read-back answers normally; the second's lacks data, so the error quotes
    // its 5 bytes and address 0x10104.
    mSim.ScriptMemoryAnswer(SimulatedUsbZarn::MemoryAnswer::Normal);
    mSim.ScriptMemoryAnswer(SimulatedUsbZarn::MemoryAnswer::Missing);
    EXPECT_EQ(MessageOf([&] { service.DumpIntelHex(path, nullptr, true, false); }),
              "Read memory error, request code: 28686 received 0 bytes of 5 asked 0x10104");
}

// ---- Calibration and setup -------------------------------------------------------

TEST_F(KsPrvSensorZarnTest, CalibrationAndSetupRequests)
{
    // Nothing modified: an empty request all the same.
    mZarn->SetCalib();
    EXPECT_EQ(LastRequest().mCode, 0x7003);
    EXPECT_TRUE(LastRequest().mElements.empty());

    // Integer properties go out little-endian at their own size: 0x1234 as two bytes 34 12 under
    // element 0x10C6, 0x56 as one byte under 0x10C8.
    SetInteger(KsPrvSensorZarn::ID_CALIBRATION_DD, 0x1234);
    SetInteger(KsPrvSensorZarn::ID_CALIBRATION_DF, 0x56);
    mZarn->SetCalib();
    const SimulatedTavrixPeer::Request calibration = LastRequest();
    EXPECT_EQ(calibration.mCode, 0x7003);
    ASSERT_EQ(calibration.mElements.size(), 2u);
    EXPECT_EQ(calibration.mElements[0].mId, 0x10C6);
    EXPECT_EQ(calibration.mElements[0].mSize, 2u);
    EXPECT_EQ(calibration.mElements[0].mData, (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(calibration.mElements[1].mId, 0x10C8);
    EXPECT_EQ(calibration.mElements[1].mData, (std::vector<uint8_t>{0x56}));
    // A request the device accepts clears the calibration category's modified state.
    EXPECT_FALSE(Properties().IsModified(KsProperty::CAT_CALIBRATION));

    mZarn->WriteCalib();
    EXPECT_EQ(LastRequest().mCode, 0x7004);
    mZarn->RestoreCalib();
    EXPECT_EQ(LastRequest().mCode, 0x7005);

    // Refusals are errors; a refused calibration stays modified.
    SetInteger(KsPrvSensorZarn::ID_CALIBRATION_DE, 77);
    struct Case
    {
        std::function<void()> call;
        std::string text;
        int errorCode;
    };
    // Each call quotes its own request code: 28675 is 0x7003, and 28676 and 28677 are 0x7004 and
    // 0x7005. Only SetCalib carries error code 2; the two plain commands carry 0.
    const Case cases[] = {
        {[&] { mZarn->SetCalib(); }, "Set calibration error, request code: 28675 wrong answer code: 3", 2},
        {[&] { mZarn->WriteCalib(); }, "Send command, request code: 28676 wrong answer code: 3", 0},
        {[&] { mZarn->RestoreCalib(); }, "Send command, request code: 28677 wrong answer code: 3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mSim.GetPeer().ScriptAnswerCodes({3});
        EXPECT_EQ(MessageOf(c.call), c.text);
        mSim.GetPeer().ScriptAnswerCodes({3});
        EXPECT_EQ(ErrorCodeOf(c.call), c.errorCode);
        EXPECT_TRUE(Properties().GetProperty(KsPrvSensorZarn::ID_CALIBRATION_DE)->IsModified());
    }

    // GetConstants runs before SetConstants, and the sent set must include the serial number and
    // the acquisition option mask.
    mZarn->GetConstants();
    mZarn->SetConstants();
    const SimulatedTavrixPeer::Request constants = LastRequest();
    EXPECT_EQ(constants.mCode, 0x7001);
    std::vector<uint16_t> ids;
    for (const auto& element : constants.mElements) {
        ids.push_back(element.mId);
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), 0x40), ids.end()); // serial number
    EXPECT_NE(std::find(ids.begin(), ids.end(), 0x10B9), ids.end()); // acquisition option mask

    const size_t before = RequestCount();
    // Selecting a trace type sends element 0x10BA with code 0x0003, then a second request with
    // code 0x0002. The property ends at the selected value and is not left modified.
    mZarn->SelectTraceType(0);
    const auto requests = mSim.GetRequests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].mCode, 0x0003);
    ASSERT_EQ(requests[before].mElements.size(), 1u);
    EXPECT_EQ(requests[before].mElements[0].mId, 0x10BA);
    EXPECT_EQ(requests[before].mElements[0].mData, std::vector<uint8_t>{0});
    EXPECT_EQ(requests[before + 1].mCode, 0x0002);
    KsProperty* type = Properties().GetProperty(KsPrvSensorZarn::ID_TRACE_TYPE);
    EXPECT_EQ(Properties().GetIntegerProperty(KsPrvSensorZarn::ID_TRACE_TYPE)->ValueLocked(0), 0);
    EXPECT_FALSE(type->IsModified());

    // Tracing the expectations: 1|2|16 = 19 goes out as 0x1A, 1|2|8 = 11 as 0x16, and 8|16 = 24
    // converts to 0x0C. So RAW contributes 4, FILTERED 8, and STATES|ECHOES 0x12.
    mZarn->SetDataMask(STATES | ECHOES | FILTERED);
    EXPECT_EQ(LastRequest().mCode, 0x0003);
    EXPECT_EQ(LastRequest().mElements[0].mId, 0x10CB);
    EXPECT_EQ(TavrixMessage::Get32(LastRequest().mElements[0].mData.data()), 0x1Au);
    mZarn->SetDataMask(STATES | ECHOES | RAW);
    EXPECT_EQ(TavrixMessage::Get32(LastRequest().mElements[0].mData.data()), 0x16u);
    // Through either base the conversion is the private one.
    EXPECT_EQ(static_cast<KsSensor&>(*mZarn).ToDeviceDataMask(RAW | FILTERED), 0x0Cu);
    EXPECT_EQ(static_cast<KsPrvSensor&>(*mZarn).ToDeviceDataMask(RAW | FILTERED), 0x0Cu);
    // GetTraces(0) returns 0 here, and the last recorded request still has code 0x0003.
    EXPECT_EQ(mZarn->GetTraces(0), 0);
    EXPECT_EQ(LastRequest().mCode, 0x0003);
}

// ---- Traces ---------------------------------------------------------------------

TEST_F(KsPrvSensorZarnTest, TracesPublishedPerDataMaskAndTraceType)
{
    // GetConstants runs before any trace is read, as in each trace test here.
    mZarn->GetConstants();
    // Frames pushed from here on carry 16 traces of 8 samples each.
    mSim.SetTraceShape(16, 8);
    TraceFrameRecorder raw(Raw());
    TraceFrameRecorder filtered(Filtered());

    // Raw traces selected and asked for: published with the states'
    // timestamp, once per frame.
    mZarn->SelectTraceType(0);
    mZarn->SetDataMask(STATES | ECHOES | RAW);
    mSim.PushFrame({}, 1234);
    ASSERT_TRUE(ReadFrame());
    ASSERT_TRUE(raw.WaitForFrames(1));
    ASSERT_EQ(raw.FrameCount(), 1u);
    const auto frame = raw.Frames()[0];
    EXPECT_EQ(frame.mTimestamp, 1234u);
    ASSERT_EQ(frame.mTraces.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        ASSERT_EQ(frame.mTraces[i].mSamples.size(), 8u);
        EXPECT_EQ(frame.mTraces[i].mChannel, i);
        EXPECT_TRUE(frame.mTraces[i].mReceived);
        // TraceSample(timestamp, channel, index) gives the value the simulator put in that sample,
        // so each checked sample proves the data came from this frame.
        EXPECT_EQ(frame.mTraces[i].mSamples[7], SimulatedUsbZarn::TraceSample(1234, i, 7));
    }
    mSim.PushFrame({}, 1300);
    ASSERT_TRUE(ReadFrame());
    ASSERT_TRUE(raw.WaitForFrames(2));
    EXPECT_EQ(raw.Frames()[1].mTimestamp, 1300u);

    // Filtered traces selected, raw-traces bit set: the filtered provider.
    mZarn->SelectTraceType(1);
    mSim.PushFrame({}, 1400);
    ASSERT_TRUE(ReadFrame());
    ASSERT_TRUE(filtered.WaitForFrames(1));
    EXPECT_EQ(filtered.Frames()[0].mTraces[3].mSamples[0], SimulatedUsbZarn::TraceSample(1400, 3, 0));
    EXPECT_EQ(raw.FrameCount(), 2u);

    // Filtered traces asked alone: stored, not published.
    mZarn->SetDataMask(STATES | ECHOES | FILTERED);
    mSim.PushFrame({}, 1500);
    ASSERT_TRUE(ReadFrame());
    EXPECT_EQ(filtered.FrameCount(), 1u);
    const TraceList& stored = *Filtered().GetBuffer(0);
    EXPECT_EQ(stored.mTraceCount, 16u);
    EXPECT_EQ(stored.mTraces[2].mSamples[5], SimulatedUsbZarn::TraceSample(1500, 2, 5));

    // States and echoes only: a trace message is stored but nothing is
    // published.
    mZarn->SetDataMask(STATES | ECHOES);
    // A frame here is echoes, then a trace message, then states; the states message completes it,
    // so GetData returns true only on the third call.
    mSim.PushEchoes({});
    mSim.PushRaw(SimulatedUsbZarn::TracesMessage(16, 16, 8, 1600));
    mSim.PushStates(1600);
    ASSERT_TRUE(ReadFrame());
    EXPECT_EQ(raw.FrameCount(), 2u);
    EXPECT_EQ(filtered.FrameCount(), 1u);
    EXPECT_EQ(Filtered().GetBuffer(0)->mTraces[0].mSamples[0], SimulatedUsbZarn::TraceSample(1600, 0, 0));
}

TEST_F(KsPrvSensorZarnTest, TraceTypeWithoutValueSelectsFilteredAndEmptyMessageClearsTheCount)
{
    mZarn->GetConstants();
    // With no trace-type value, trace messages go to the filtered provider, and the raw buffer
    // stays empty.
    ASSERT_EQ(Properties().GetProperty(KsPrvSensorZarn::ID_TRACE_TYPE)->Count(), 0u);
    mZarn->SetDataMask(STATES | ECHOES | FILTERED);
    mSim.PushRaw(SimulatedUsbZarn::TracesMessage(4, 2, 5, 10));
    EXPECT_FALSE(mZarn->GetData());
    EXPECT_EQ(Filtered().GetBuffer(0)->mTraceCount, 2u);
    EXPECT_EQ(Filtered().GetBuffer(0)->mTraceLength, 5u);
    EXPECT_EQ(Raw().GetBuffer(0)->mTraceCount, 0u);

    // A trace message without elements resets the stored trace count to 0.
    mSim.PushRaw(TavrixMessage::Request(4, false).Bytes());
    EXPECT_FALSE(mZarn->GetData());
    EXPECT_EQ(Filtered().GetBuffer(0)->mTraceCount, 0u);
}

TEST_F(KsPrvSensorZarnTest, MalformedTraceMessagesAreRefusedBeforeAnythingChanges)
{
    mZarn->GetConstants();
    mZarn->SetDataMask(STATES | ECHOES | FILTERED);
    // A valid message of 3 traces of 4 samples with timestamp 50 sets the baseline that every
    // malformed case below must leave untouched.
    mSim.PushRaw(SimulatedUsbZarn::TracesMessage(16, 3, 4, 50));
    ASSERT_FALSE(mZarn->GetData());

    const std::vector<uint16_t> samples(64, 1);
    const auto message = [](uint16_t aCode) { return TavrixMessage::Request(aCode, false); };
    struct Case
    {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    // Per the case names, element 0x1A3 carries the trace length as one 32-bit value and element 3
    // the samples. Each case breaks one rule: one length value, its size, sample bytes matching
    // the length, a length with samples, or a non-empty element.
    const Case cases[] = {
        {"two trace lengths", message(16).Values<uint32_t>(0x1A3, {4, 4}).Element(3, 3, 8, samples.data()).Bytes()},
        {"two-byte trace length", message(16).Values<uint16_t>(0x1A3, {4}).Element(3, 3, 8, samples.data()).Bytes()},
        {"values longer than a trace",
         message(16).Values<uint32_t>(0x1A3, {4}).Element(3, 3, 10, samples.data()).Bytes()},
        {"values shorter than a trace",
         message(4).Values<uint32_t>(0x1A3, {8}).Element(3, 2, 8, samples.data()).Bytes()},
        {"no trace length, other size", message(16).Element(3, 2, 16, samples.data()).Bytes()},
        {"length without traces", message(16).Values<uint32_t>(0x1A3, {1000000}).Bytes()},
        {"empty values", message(16).Values<uint32_t>(0x1A3, {0}).Element(3, 60000, 0, samples.data()).Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mSim.PushRaw(c.bytes);
        EXPECT_THROW(mZarn->GetData(), std::runtime_error);
        // Each throw leaves the buffer as the baseline left it, down to one sample value, so the
        // checks run before anything is stored.
        const TraceList& list = *Filtered().GetBuffer(0);
        EXPECT_EQ(list.mTraceCount, 3u);
        EXPECT_EQ(list.mTraceLength, 4u);
        EXPECT_EQ(list.mTraces.size(), 3u);
        EXPECT_TRUE(list.mTraces[2].mReceived);
        EXPECT_EQ(list.mTraces[2].mSamples[3], SimulatedUsbZarn::TraceSample(50, 2, 3));
    }

    // A time-out after a trace message decodes nothing again.
    Filtered().ClearReceivedFlags(0);
    // With nothing pushed, GetData returns false and the cleared flags stay cleared, so the
    // earlier trace message is not decoded a second time.
    EXPECT_FALSE(mZarn->GetData());
    EXPECT_FALSE(Filtered().GetBuffer(0)->mTraces[0].mReceived);
}

TEST(KsPrvSensorZarnReplay, ExchangesWithoutConnectionAreRefused)
{
    // Each of these device types yields a Zarn twin from the factory without a connection, and
    // each exchange then throws TxNotConnectedException with the same text.
    for (const uint32_t type : {7u, 8u, 9u, 14u, 20u}) {
        SCOPED_TRACE(type);
        std::unique_ptr<KsSensor> sensor(Factory::CreateSensor(type, 4));
        auto* service = dynamic_cast<KsPrvSensor*>(sensor.get());
        ASSERT_NE(service, nullptr);
        uint8_t buffer[4] = {};
        const std::string text = "Device not connected.";
        ExpectError<TxNotConnectedException>([&] { service->ReadMemory(3, 0, 4, buffer, 0, 0); }, text);
        ExpectError<TxNotConnectedException>([&] { service->WriteMemory(3, 0, 4, buffer, 0, 0); }, text);
        ExpectError<TxNotConnectedException>([&] { service->SetCalib(); }, text);
        ExpectError<TxNotConnectedException>([&] { service->WriteCalib(); }, text);
        ExpectError<TxNotConnectedException>([&] { service->RestoreCalib(); }, text);
        auto* zarn = dynamic_cast<KsPrvSensorZarn*>(sensor.get());
        ASSERT_NE(zarn, nullptr);
        ExpectError<TxNotConnectedException>([&] { zarn->SetConstants(); }, text);
        ExpectError<TxNotConnectedException>([&] { zarn->SelectTraceType(0); }, text);
        ExpectError<TxNotConnectedException>([&] { zarn->GetData(); }, text);
    }
}

// ---- Cirra ----------------------------------------------------------------------

class KsPrvSensorCirraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mCirra = CreateTwin<KsPrvSensorCirra>("CIR-0001");
        ASSERT_NE(mCirra, nullptr);
    }

    ScopedInstantWaits mWaits;
    FakeUsbBus mBus;
    ScopedUsbBackend mInstalled{mBus};
    // The simulator reports device type 8 under serial CIR-0001, so CreateTwin builds a Cirra
    // twin.
    SimulatedUsbZarn mSim{mBus, 1, 5, "CIR-0001", 8};
    std::unique_ptr<KsPrvSensorCirra> mCirra;
};

TEST_F(KsPrvSensorCirraTest, OneZarnPartReachableThroughEveryBase)
{
    KsSensor* sensor = mCirra.get();
    auto* service = dynamic_cast<KsPrvSensor*>(sensor);
    auto* cirra = dynamic_cast<KsSensorCirra*>(sensor);
    auto* zarn = dynamic_cast<KsSensorZarn*>(sensor);
    auto* zarnTwin = dynamic_cast<KsPrvSensorZarn*>(service);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(cirra, nullptr);
    ASSERT_NE(zarn, nullptr);
    ASSERT_NE(zarnTwin, nullptr);
    // All bases lead to one KsSensorZarn subobject: upcasts from the Cirra and the Zarn twin give
    // the same address and share one property container.
    EXPECT_EQ(static_cast<KsSensorZarn*>(cirra), zarn);
    EXPECT_EQ(static_cast<KsSensorZarn*>(zarnTwin), zarn);
    EXPECT_EQ(cirra->GetProperties(), zarnTwin->GetProperties());
    EXPECT_NE(zarn->GetCommandProtocol(), nullptr);

    // Every property once: the Zarn's, the twin's six and the Cirra's.
    KsPropertiesContainer& c = *sensor->GetProperties();
    // Each id must be found in the one container, and ID_TEST_MODE maps to device id 0x10C5.
    for (const uint32_t id : {KsPrvSensorZarn::ID_RAW_TRACE_AMPLITUDE_SCALE, KsPrvSensorZarn::ID_TRACE_TYPE,
                              KsPrvSensorZarn::ID_CALIBRATION_DD, KsPrvSensorZarn::ID_CALIBRATION_DE,
                              KsPrvSensorZarn::ID_CALIBRATION_DF, KsPrvSensorZarn::ID_TEST_MODE,
                              KsSensorCirra::ID_TARGET_REFRESH_RATE}) {
        EXPECT_NE(c.FindProperty(id), nullptr) << id;
    }
    EXPECT_EQ(c.GetProperty(KsPrvSensorZarn::ID_TEST_MODE)->GetDeviceId(), 0x10C5u);

    // The Cirra's constants (rate list first), then both providers sized.
    sensor->GetConstants();
    const auto requests = mSim.GetRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].mCode, 0x0002);
    ASSERT_EQ(requests[0].mElements.size(), 1u);
    // The first request is code 0x0002 with the 16-bit id 0x10AD in little-endian bytes, and a
    // 0x0001 request follows it.
    EXPECT_EQ(requests[0].mElements[0].mData, (std::vector<uint8_t>{0xAD, 0x10}));
    EXPECT_EQ(requests[1].mCode, 0x0001);
    for (int type : {0, 1}) {
        EXPECT_TRUE(service->GetResultTraces(type)->IsInitialised());
        // After GetConstants, both providers are initialised with room for 16 traces, and the
        // refresh-rate enum holds 3 entries.
        EXPECT_EQ(service->GetResultTraces(type)->GetBuffer(0)->mMaxTraceCount, 16u);
    }
    EXPECT_EQ(c.GetEnumProperty(KsSensorCirra::ID_TARGET_REFRESH_RATE)->EnumSize(), 3u);

    // Service requests and traces go through the one Zarn part.
    mSim.SetMemory(3, 0x40, {5, 6});
    uint8_t buffer[2] = {};
    service->ReadMemory(3, 0x40, 2, buffer, 0, 0);
    EXPECT_EQ(buffer[1], 6);
    // The Cirra converts the mask as the Zarn does: 1|2|8 goes out as 0x16.
    sensor->SetDataMask(STATES | ECHOES | RAW);
    EXPECT_EQ(TavrixMessage::Get32(mSim.GetRequests().back().mElements[0].mData.data()), 0x16u);
    TraceFrameRecorder filtered(*service->GetResultTraces(1));
    mSim.SetTraceShape(16, 4);
    mSim.PushFrame({}, 77);
    bool frame = false;
    // A frame takes several messages, so GetData is called up to three times until one completes.
    for (int i = 0; i < 3 && !frame; ++i) {
        frame = sensor->GetData();
    }
    EXPECT_TRUE(frame);
    ASSERT_TRUE(filtered.WaitForFrames(1));
    EXPECT_EQ(filtered.Frames()[0].mTimestamp, 77u);
}

} // namespace
