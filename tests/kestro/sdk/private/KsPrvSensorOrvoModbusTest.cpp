/*
 * Drives KsPrvSensorOrvoModbus over a simulated Modbus line. Each fixture test builds the sensor
 * through the private factory and connects it to a SimModbusSlave whose SimModbusOrvoPersonality
 * plays the device at ADDRESS. The test then checks the bytes of each recorded request and what
 * the sensor makes of the answers. The personality is the state the test shares with the device:
 * registers, traces, measurements, learn data, short answers or exception answers are set on it
 * before a call. Register access, trace reading, calibration and learning are covered, along with
 * firmware-generation refusals and the not-connected errors of a sensor that has no transport.
 */
#include "private/KsPrvSensorOrvoModbus.h"

#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "SimModbusOrvoPersonality.h"
#include "SimModbusSlave.h"
#include "TraceFrameRecorder.h"
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvResultTraces.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsLibModbusSerial;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsPrvSensor;
using KestroDevice::KsPrvSensorOrvoModbus;
using KestroDevice::KsSensor;
using KestroException::TxComException;
using KestroException::TxNotConnectedException;
using KestroSim::SimModbusOrvoPersonality;
using KestroSim::SimModbusSlave;
using KestroTest::ExpectError;
using KestroTest::MessageOf;
using KestroTest::TraceFrameRecorder;
using Description = SimModbusOrvoPersonality::Description;
using Trace = SimModbusOrvoPersonality::Trace;
using Bytes = std::vector<uint8_t>;
namespace Factory = KestroDevice::KsPrvDeviceFactory;

namespace {

// Slave address the personality answers on; every expected request starts with it.
constexpr uint8_t ADDRESS = 3;

// Default description except for the first firmware word, which decides the generation the sensor
// reports after Start.
Description WithFirmware(uint16_t aWord0)
{
    Description description;
    description.mFirmware[0] = aWord0;
    return description;
}

class KsPrvSensorOrvoModbusTest : public ::testing::Test
{
protected:
    // A twin from the private factory on the simulated line; generation 4
    // (firmware word 2000), 3 (5) or 2 (3030).
    void Start(Description aDescription = {})
    {
        // Drops the sensor of any earlier Start before the personality is replaced, so a test may
        // call Start twice and talk to a fresh device description.
        mSensor.reset();
        mPersonality = std::make_shared<SimModbusOrvoPersonality>(aDescription);
        mSlave.SetPersonality(ADDRESS, mPersonality);
        auto* info = new KsConnectionInfoModbus(mSlave.GetPortName(), mSlave.GetPortName(), 115200, 0, 8, 1, ADDRESS);
        auto* serial = new KsLibModbusSerial(info);
        // Type 10 is expected to yield this model, as types 10 and 11 do in the replay test; the
        // assertion below stops the test if the cast finds another class.
        std::unique_ptr<KsSensor> sensor(Factory::CreateSensorForConnection(10, serial));
        mSensor.reset(dynamic_cast<KsPrvSensorOrvoModbus*>(sensor.release()));
        ASSERT_NE(mSensor, nullptr);
        // The transport is connected only after the sensor holds it. GetConstants runs last, so
        // the firmware generation the tests check right after Start has already been read from the
        // device.
        serial->Connect();
        mSensor->GetConstants();
    }

    KsPropertiesContainer& Props() { return *mSensor->GetProperties(); }
    KsLibModbusSerial& Transport() { return *mSensor->GetTransport(); }
    // Needs at least one recorded request, since back() on an empty list is undefined; recorded
    // requests hold no CRC, as the two-byte trace request shows.
    Bytes LastRequest() const { return mSlave.GetRequests().back(); }
    size_t RequestCount() const { return mSlave.GetRequestCount(); }

    // Declared first so it is destroyed last; members are destroyed in reverse order, so the
    // sensor goes before the personality and the slave it talks to.
    KestroTest::ScopedInstantWaits mWaits;
    SimModbusSlave mSlave;
    std::shared_ptr<SimModbusOrvoPersonality> mPersonality;
    std::unique_ptr<KsPrvSensorOrvoModbus> mSensor;
};

// ---- Registers ------------------------------------------------------------------

TEST_F(KsPrvSensorOrvoModbusTest, RegisterReadAndWrite)
{
    Start();
    // The stored value 0x12345678 comes back as 78 56 34 12, so registers travel low byte first;
    // the request carries register address 0x0010 as 10 00 and no length.
    mPersonality->SetRegister32(0x0010, 0x12345678);
    uint8_t buffer[4] = {};
    mSensor->ReadMemory(4, 0x0010, 4, buffer, 0, 0);
    EXPECT_EQ(LastRequest(), (Bytes{ADDRESS, 0x64, 0x10, 0x00}));
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));

    const uint8_t data[4] = {0x78, 0x56, 0x34, 0x12};
    // The write request carries address 0x0102 as 02 01, followed by the four data bytes in the
    // order given.
    mSensor->WriteMemory(4, 0x0102, 4, data, 0, 0);
    EXPECT_EQ(LastRequest(), (Bytes{ADDRESS, 0x65, 0x02, 0x01, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(mPersonality->GetRegister32(0x0102), 0x12345678u);
}

TEST_F(KsPrvSensorOrvoModbusTest, RegisterArgumentsAreCheckedInOrderBeforeAnythingIsSent)
{
    Start();
    const size_t before = RequestCount();
    uint8_t buffer[4] = {};
    struct Case
    {
        uint8_t type;
        uint64_t address;
        uint32_t size;
        std::string what;
    };
    // Each case corrects one more argument, so the messages show the order of the checks. Type 3
    // fails on the type although length 2 and address 0x10000 are wrong too. Type 4 with length 2
    // fails on the length. Only type 4 with length 4 reaches the address check.
    const Case cases[] = {
        {3, 0x10000, 2, "Invalid memory type for "},
        {4, 0x10000, 2, "Invalid length for "},
        {4, 0x10000, 4, "Invalid address for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected text is the case prefix plus the operation, for example "Invalid length for
        // read memory".
        ExpectError<std::invalid_argument>([&] { mSensor->ReadMemory(c.type, c.address, c.size, buffer, 0, 0); },
                                           c.what + "read memory");
        ExpectError<std::invalid_argument>([&] { mSensor->WriteMemory(c.type, c.address, c.size, buffer, 0, 0); },
                                           c.what + "write memory");
    }
    // An Intel HEX image (memory type 3) is refused by this model.
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(KsPrvSensorOrvoModbusTest, ShortRegisterAnswersAreRefusedAndFlushed)
{
    Start();
    mPersonality->SetRegister32(0x20, 0xA1B2C3D4);
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Bytes received, CRC included: the value must end before the CRC.
    struct Case
    {
        size_t answerWithoutCrc;
        std::string text;
    };
    // The size in the message is the kept bytes plus two CRC bytes: 0 kept gives 2, 4 gives 6 and
    // 5 gives 7. Even five bytes before the CRC are too few for a four-byte value.
    const Case cases[] = {
        {0, "Received size too small: 2"},
        {4, "Not enough data received, size: 6"},
        {5, "Not enough data received, size: 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mPersonality->ShortenNextAnswer(0x64, c.answerWithoutCrc);
        ExpectError<TxComException>([&] { mSensor->ReadMemory(4, 0x20, 4, buffer, 0, 0); }, c.text);
        // A refused answer leaves the caller's buffer untouched.
        EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0xEE));
        // Once the slave is idle, the next read must return the right value, so nothing left from
        // the short answer may shift the following exchange.
        ASSERT_TRUE(mSlave.WaitIdle());
        mSensor->ReadMemory(4, 0x20, 4, buffer, 0, 0);
        EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
        // Refilled so the next case can again detect an untouched buffer.
        std::fill(buffer, buffer + 4, 0xEE);
    }

    // An exception answer to the read function gets its own message rather than a size error.
    mPersonality->ExceptionOnNext(0x64, 0x02);
    ExpectError<TxComException>([&] { mSensor->ReadMemory(4, 0x20, 4, buffer, 0, 0); },
                                "Received message has an error.");
}

// ---- Traces ---------------------------------------------------------------------

TEST_F(KsPrvSensorOrvoModbusTest, TraceReads)
{
    Start();
    KsPrvSensor& service = *mSensor;
    // Frames decoded from trace answers go to the type-0 result traces, where the recorder
    // collects them.
    TraceFrameRecorder recorder(*service.GetResultTraces(0));

    mPersonality->QueueTrace(Trace{100, {1, 2, 3, 0xFFFF, 5}, {}});
    // GetTraces returns the number of new frames it read: 1 for a timestamp not seen before.
    EXPECT_EQ(service.GetTraces(0), 1);
    EXPECT_EQ(LastRequest(), (Bytes{ADDRESS, 0x42}));
    ASSERT_TRUE(recorder.WaitForFrames(1));
    const auto frame = recorder.Frames()[0];
    EXPECT_EQ(frame.mTimestamp, 100u);
    ASSERT_EQ(frame.mTraces.size(), 1u);
    EXPECT_EQ(frame.mTraces[0].mSamples, (std::vector<uint16_t>{1, 2, 3, 0xFFFF, 5}));
    EXPECT_TRUE(frame.mTraces[0].mReceived);

    // The same timestamp again: nothing new.
    EXPECT_EQ(service.GetTraces(0), 0);
    EXPECT_EQ(recorder.FrameCount(), 1u);

    // 17 bytes: a header cut short.
    mPersonality->QueueTrace(Trace{200, {7, 8, 9}, {}});
    // The answer keeps 15 bytes, and with the two CRC bytes 17 are reported.
    mPersonality->ShortenNextAnswer(0x42, 15);
    ExpectError<TxComException>([&] { service.GetTraces(0); }, "Not enough data received, size: 17");

    // A length that needs more samples than arrived.
    mPersonality->QueueTrace(Trace{300, {7, 8, 9, 10}, uint16_t{50}});
    // Both bad answers are 20 bytes with four samples and differ only in the declared length, 50
    // or 5, so the check follows the declared length rather than the samples sent.
    ExpectError<TxComException>([&] { service.GetTraces(0); }, "Not enough data received, size: 20");
    // One sample missing, so its bytes would be the CRC.
    mPersonality->QueueTrace(Trace{301, {7, 8, 9, 10}, uint16_t{5}});
    ExpectError<TxComException>([&] { service.GetTraces(0); }, "Not enough data received, size: 20");
    // Refused answers add no frame.
    EXPECT_EQ(recorder.FrameCount(), 1u);

    mPersonality->QueueTrace(Trace{400, {11, 12, 13, 14}, {}});
    // A good trace after the failures is read normally and becomes the second frame.
    EXPECT_EQ(service.GetTraces(0), 1);
    ASSERT_TRUE(recorder.WaitForFrames(2));
    EXPECT_EQ(recorder.Frames()[1].mTraces[0].mSamples, (std::vector<uint16_t>{11, 12, 13, 14}));
}

TEST_F(KsPrvSensorOrvoModbusTest, DataByMaskReadsATraceOnlyForTheRawTracesBit)
{
    Start();
    SimModbusOrvoPersonality::Measurement measurement;
    measurement.mTimestamp = 5000;
    measurement.mCount = 1;
    measurement.mEchoes[0] = {1500, 300};
    mPersonality->QueueMeasurement(measurement);
    mPersonality->QueueTrace(Trace{900, {4, 5, 6}, {}});

    // With bits 1 and 2 only, a single request with function 0x04 is sent.
    size_t before = RequestCount();
    EXPECT_TRUE(mSensor->GetDataByMask(1 | 2));
    auto requests = mSlave.GetRequests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back()[1], 0x04);

    before = RequestCount();
    // Adding bit 8 sends the trace request 0x42 after the 0x04 one.
    EXPECT_TRUE(mSensor->GetDataByMask(1 | 2 | 8));
    requests = mSlave.GetRequests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before][1], 0x04);
    EXPECT_EQ(requests[before + 1], (Bytes{ADDRESS, 0x42}));
    // Without the states and echoes bits only the trace is read: new once.
    mPersonality->QueueTrace(Trace{901, {4, 5, 6}, {}});
    // Returns true for the new timestamp 901 and false on the repeat, since no new frame arrives.
    EXPECT_TRUE(mSensor->GetDataByMask(8));
    EXPECT_FALSE(mSensor->GetDataByMask(8));

    // Each base keeps its own conversion.
    EXPECT_EQ(static_cast<KsSensor&>(*mSensor).ToDeviceDataMask(1 | 2 | 8), 0x12u);
    EXPECT_EQ(static_cast<KsPrvSensor&>(*mSensor).ToDeviceDataMask(1 | 2 | 8), 0x16u);
}

// ---- Calibration ------------------------------------------------------------------

TEST_F(KsPrvSensorOrvoModbusTest, SendAndStoreTheCalibration)
{
    Start(WithFirmware(5));
    // Generation 3 refuses SetCalib before any request is sent.
    ASSERT_EQ(mSensor->GetFirmwareGeneration(), 3);
    size_t before = RequestCount();
    ExpectError<std::logic_error>([&] { mSensor->SetCalib(); }, "SetCalib not supported for old firmware");
    EXPECT_EQ(RequestCount(), before);

    // The default description allows SetCalib; GetCalib loads the calibration properties before
    // one of them is changed.
    Start();
    mSensor->GetCalib();
    {
        auto* delay = Props().GetFloatProperty(KsPrvSensorOrvoModbus::ID_TIMEBASE_DELAY);
        // The lock is held only inside this block, so it is released before SetCalib runs.
        auto lock = delay->Lock();
        delay->ForceValue(0, 0.25f); // raw 1250
    }
    // The forced value marks the calibration category as modified.
    ASSERT_TRUE(Props().IsModified(KsProperty::CAT_CALIBRATION));
    mSensor->SetCalib();
    ASSERT_EQ(mPersonality->GetCalibrationBlocks().size(), 1u);
    // 47 bytes: the address and function code, then the 45-byte block that the personality stores.
    EXPECT_EQ(LastRequest().size(), 47u);
    const Description description;
    // Expected block layout: the delay at bytes 0-1, low byte first; the part number from byte 2;
    // the serial number from 13; device options at 29; then six compensation values, low byte
    // first, at 33 to 44. For i = 5 the bytes land at 43 and 44, the last of 45; unset bytes stay
    // zero.
    Bytes expected(45, 0);
    expected[0] = 1250 & 0xFF;
    expected[1] = 1250 >> 8;
    std::copy(description.mPartNumber.begin(), description.mPartNumber.end(), expected.begin() + 2);
    std::copy(description.mSerialNumber.begin(), description.mSerialNumber.end(), expected.begin() + 13);
    expected[29] = static_cast<uint8_t>(description.mDeviceOptions);
    for (size_t i = 0; i < 6; ++i) {
        const auto raw = static_cast<uint16_t>(description.mCompensation[i]);
        expected[33 + 2 * i] = static_cast<uint8_t>(raw & 0xFF);
        expected[34 + 2 * i] = static_cast<uint8_t>(raw >> 8);
    }
    EXPECT_EQ(mPersonality->GetCalibrationBlocks()[0], expected);
    for (const uint32_t id : {KsPrvSensorOrvoModbus::ID_TIMEBASE_DELAY, KsPrvSensorOrvoModbus::ID_COMPENSATION,
                              KsPropertyIds::ID_PART_NUMBER, KsPropertyIds::ID_SERIAL_NUMBER,
                              KsPropertyIds::ID_DEVICE_OPTIONS}) {
        // Sending clears the modified flag of every property that went into the block.
        EXPECT_FALSE(Props().GetProperty(id)->IsModified()) << id;
    }

    // Seven compensation values do not fit: nothing is sent.
    {
        auto* compensation = Props().GetFloatProperty(KsPrvSensorOrvoModbus::ID_COMPENSATION);
        auto lock = compensation->Lock();
        compensation->SetCount(7);
    }
    before = RequestCount();
    const std::string text = MessageOf([&] { mSensor->SetCalib(); });
    EXPECT_NE(text.find("0x132"), std::string::npos) << text;
    // The refusal leaves the count at seven, so a second call is refused the same way with
    // std::length_error, and neither call sends a request.
    EXPECT_THROW(mSensor->SetCalib(), std::length_error);
    EXPECT_EQ(RequestCount(), before);

    // WriteCalib sends only the address and 0x45, and the personality counts one store.
    mSensor->WriteCalib();
    EXPECT_EQ(LastRequest(), (Bytes{ADDRESS, 0x45}));
    EXPECT_EQ(mPersonality->GetStoreCalibrationCount(), 1);
    // Nothing to restore on this model.
    mSensor->RestoreCalib();
    // The last request is still the store, so RestoreCalib sent no request.
    EXPECT_EQ(LastRequest(), (Bytes{ADDRESS, 0x45}));
}

// ---- Learning ---------------------------------------------------------------------

TEST_F(KsPrvSensorOrvoModbusTest, LearningNeedsGenerationThree)
{
    Start(WithFirmware(3030));
    // Generation 2 refuses each learning call before any request; GetLearnTraces is expected to
    // report with the LearnState text.
    ASSERT_EQ(mSensor->GetFirmwareGeneration(), 2);
    const size_t before = RequestCount();
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { mSensor->Learn(1); }, "Learn not supported for old firmware"},
        {[&] { mSensor->LearnState(); }, "LearnState not supported for old firmware"},
        {[&] { mSensor->GetLearnTraces(); }, "LearnState not supported for old firmware"},
        {[&] { mSensor->WriteLearnTrace(); }, "WriteLearnTrace not supported for old firmware"},
    };
    for (const auto& [call, text] : cases) {
        ExpectError<std::logic_error>(call, text);
    }
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(KsPrvSensorOrvoModbusTest, LearningFunctions)
{
    Start(WithFirmware(5));
    // The learn argument is sent as one byte after the function code and reaches the personality
    // unchanged.
    mSensor->Learn(7);
    EXPECT_EQ(LastRequest(), (Bytes{ADDRESS, 0x66, 7}));
    EXPECT_EQ(mPersonality->GetLearnArguments(), Bytes{7});

    // The state is read from the answer's first two bytes: the slave address
    // and the function code, whatever the sensor reports after them.
    mPersonality->SetLearnState(0x0203);
    // Both states give 3 | 0x67 << 8 = 0x6703, the address and function bytes read as one
    // little-endian word.
    EXPECT_EQ(mSensor->LearnState(), ADDRESS | 0x67 << 8);
    mPersonality->SetLearnState(0x0001);
    EXPECT_EQ(mSensor->LearnState(), ADDRESS | 0x67 << 8);

    // Learn traces too start at the answer's first byte.
    mPersonality->SetLearnTraceBase(1000);
    const size_t before = RequestCount();
    // Six requests, each ending in its block index 0 to 5, give 120 words apiece, 720 in all.
    const std::vector<uint16_t> values = mSensor->GetLearnTraces();
    ASSERT_EQ(values.size(), 720u);
    const auto requests = mSlave.GetRequests();
    ASSERT_EQ(requests.size(), before + 6);
    for (uint8_t i = 0; i < 6; ++i) {
        EXPECT_EQ(requests[before + i], (Bytes{ADDRESS, 0x68, i}));
        // Each block's first word is the 0x6803 header, so the device values are shifted by one.
        // For block 2, values[240] is 0x6803, values[241] is 1240 and values[359] is 1358.
        EXPECT_EQ(values[120 * i], ADDRESS | 0x68 << 8);
        EXPECT_EQ(values[120 * i + 1], 1000 + 120 * i);
        EXPECT_EQ(values[120 * i + 119], 1000 + 120 * i + 118);
    }

    // A learn trace answer must hold 240 bytes before its CRC.
    mPersonality->ShortenNextAnswer(0x68, 239);
    // 239 kept bytes plus the CRC make the 241 reported.
    ExpectError<TxComException>([&] { mSensor->GetLearnTraces(); }, "Not enough data received, size: 241");
    // Once the slave is idle, a full read of 720 values works again.
    ASSERT_TRUE(mSlave.WaitIdle());
    EXPECT_EQ(mSensor->GetLearnTraces().size(), 720u);
}

TEST_F(KsPrvSensorOrvoModbusTest, WriteLearnTraceWaitsLongerAndRestoresTheTimeOut)
{
    Start(WithFirmware(5));
    Transport().SetResponseTimeout(0, 20000);
    // An answer 60 ms late: beyond the 20 ms the line had, within 4 s.
    mSlave.PushFault(SimModbusSlave::Fault::Delay(60000));
    mSensor->WriteLearnTrace();
    EXPECT_EQ(LastRequest(), (Bytes{ADDRESS, 0x69}));
    EXPECT_EQ(mPersonality->GetWriteLearnTraceCount(), 1);
    // Seeded with 9 so the checks pass only if GetResponseTimeout writes both values.
    uint32_t seconds = 9;
    uint32_t microseconds = 9;
    Transport().GetResponseTimeout(seconds, microseconds);
    // The 20 ms timeout is back in place after the longer wait.
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(microseconds, 20000u);

    // An exception answer also leaves the timeout restored to 20 ms.
    mPersonality->ExceptionOnNext(0x69, 0x04);
    ExpectError<TxComException>([&] { mSensor->WriteLearnTrace(); }, "Received message has an error.");
    Transport().GetResponseTimeout(seconds, microseconds);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(microseconds, 20000u);
}

// ---- Without interface ------------------------------------------------------------

TEST(KsPrvSensorOrvoModbusReplay, ExchangesWithoutInterfaceAreRefused)
{
    for (const uint32_t type : {10u, 11u}) {
        // No transport is given. Generation 4 lets the calls past the firmware checks, so every
        // exchange fails on the missing link with the same message.
        std::unique_ptr<KsSensor> sensor(Factory::CreateSensor(type, 1));
        auto* twin = dynamic_cast<KsPrvSensorOrvoModbus*>(sensor.get());
        ASSERT_NE(twin, nullptr);
        twin->SetFirmwareGeneration(4);
        twin->GetResultTraces(0)->Init(1, 0);
        const std::string text = "Modbus device not connected.";
        uint8_t buffer[4] = {};
        ExpectError<TxNotConnectedException>([&] { twin->GetTraces(0); }, text);
        ExpectError<TxNotConnectedException>([&] { twin->ReadMemory(4, 0, 4, buffer, 0, 0); }, text);
        ExpectError<TxNotConnectedException>([&] { twin->WriteMemory(4, 0, 4, buffer, 0, 0); }, text);
        ExpectError<TxNotConnectedException>([&] { twin->SetCalib(); }, text);
        ExpectError<TxNotConnectedException>([&] { twin->WriteCalib(); }, text);
        ExpectError<TxNotConnectedException>([&] { twin->Learn(0); }, text);
        ExpectError<TxNotConnectedException>([&] { twin->LearnState(); }, text);
        ExpectError<TxNotConnectedException>([&] { twin->GetLearnTraces(); }, text);
        ExpectError<TxNotConnectedException>([&] { twin->WriteLearnTrace(); }, text);
        ExpectError<TxNotConnectedException>([&] { twin->GetDataByMask(8); }, text);
        // The three private constants, clean at their defaults.
        KsPropertiesContainer& c = *twin->GetProperties();
        // These values are read from the properties alone, with no device exchange.
        EXPECT_FLOAT_EQ(c.GetFloatProperty(0xE0)->ValueLocked(0), 3.409091f);
        EXPECT_FLOAT_EQ(c.GetFloatProperty(0x1006)->ValueLocked(0), 2.8f);
        EXPECT_EQ(c.GetIntegerProperty(0x1002)->ValueLocked(0), 256);
        EXPECT_FALSE(c.IsModified(KsProperty::CAT_CONSTANT));
    }
}

} // namespace
