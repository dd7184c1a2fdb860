/*
 * Tests the Belunex Modbus sensor driver in two ways. The Decoder tests feed the driver's Decode
 * methods with answers built byte by byte by the simulator, on a sensor without a transport. They
 * check the stored properties, the published echoes, and the minimum lengths that the driver
 * demands before it changes anything. The BelunexModbusLine tests connect a real serial Modbus
 * layer to a simulated slave on a named port, with waits made instant. Through that connection
 * they check the order of requests, the register and port writes, failure handling and echo
 * publication.
 */
#include "device/KsSensorBelunexModbus.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsCarrierEnhancedModbus.h"
#include "device/KsPropertyIds.h"

#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "SimModbusBelunexPersonality.h"
#include "SimModbusSlave.h"
#include "SimRegisterDevice.h"
#include "SimUniversalConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsLibModbusSerial;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorBelunexModbus;
using KestroException::TxComException;
using KestroException::TxNotConnectedException;
using KestroSim::SimModbusBelunexPersonality;
using KestroSim::SimModbusCarrierPersonality;
using KestroSim::SimModbusSlave;
using KestroTest::ExpectError;
using KestroTest::MessageOf;
using C = KestroDevice::KsCarrierEnhancedModbus;
using M = KsSensorBelunexModbus;
using Bytes = std::vector<uint8_t>;
using Frame = SimModbusBelunexPersonality::Frame;

// The slave address used both by the simulated answers and by the connection description.
constexpr uint8_t ADDRESS = 3;

Bytes WithCrc(const Bytes& aFrame)
{
    // Appends the Modbus CRC the way the simulated slave does, so the frames match what arrives on
    // the line.
    return SimModbusSlave::WithCrc(aFrame);
}

int Length(const Bytes& aFrame)
{
    // The Decode methods take the length as an int.
    return static_cast<int>(aFrame.size());
}

std::string TooSmall(size_t aReceived, size_t aExpected)
{
    // Builds the driver's message for a short answer; for example, TooSmall(153, 154) is the
    // message for a 153-byte identity answer.
    return "Received size too small, received: " + std::to_string(aReceived) +
           " expected: " + std::to_string(aExpected);
}

// Bytes [0, aLength) of aFrame in a cleared 256-byte buffer, as the
// transport leaves a short answer.
Bytes Cut(const Bytes& aFrame, size_t aLength)
{
    Bytes buffer(256, 0);
    // std::min keeps the copy inside aFrame when aLength exceeds it, as in Cut(serial, 256), where
    // the rest stays zero.
    std::copy(aFrame.begin(), aFrame.begin() + std::min(aLength, aFrame.size()), buffer.begin());
    return buffer;
}

struct Decoder
{
    // UpdateConstants sets the counts and limits, such as the segment mask, that the decoders rely
    // on.
    Decoder() { sensor.UpdateConstants(); }
    KsPropertiesContainer& P() { return *sensor.GetProperties(); }
    uint64_t Int(uint32_t aId) { return P().GetIntegerProperty(aId)->ValueT<uint64_t>(0); }
    // Throws when the property has no value, which the length tests use to see whether anything
    // was stored.
    std::string Text(uint32_t aId) { return P().GetTextProperty(aId)->GetStringValue(0); }
    size_t Count(uint32_t aId) { return P().GetProperty(aId)->Count(); }
    uint32_t PublishedLedPower()
    {
        // The read lock is taken before slot 1's properties are read.
        auto* echoes = sensor.GetResultEchoes();
        auto lock = echoes->GetBuffer()->GetReadLock(false);
        return static_cast<uint32_t>(
            echoes->GetBuffer()->GetProperties(1)->GetIntegerProperty(KsPropertyIds::ID_CURRENT_LED_POWER)->Value(0));
    }
    // With no transport, only the decoders and the constants can be used.
    KsSensorBelunexModbus sensor{nullptr};
};

SimModbusCarrierPersonality::Description TwoSerialPorts()
{
    SimModbusCarrierPersonality::Description carrier;
    carrier.mCurrentPort = 1;
    // Port 1 is current; the second serial port has 19200 baud, 2 stop bits and 40 maximum echoes,
    // and the CAN port has base ids 0x101 and 0x202 and an inter-cycle delay of 7, which the tests
    // check.
    carrier.mSerialPorts = {{0, 115200, 8, 0, 1, 0, 3, 10, 1000}, {1, 19200, 8, 2, 2, 0, 9, 40, 100}};
    carrier.mCanPorts = {{0, 250000, 1, 0x101, 0x202, 96, 10, 5, 7}};
    return carrier;
}

// ---- The answers as bytes ---------------------------------------------------

TEST(BelunexModbusDecoding, IdentityAndItsLength)
{
    SimModbusBelunexPersonality::Identity identity;
    // A 32-character serial number fills its field completely, so the decoder must not need a
    // terminator.
    identity.mSerialNumber = std::string(32, 'S'); // fills its field
    const Bytes full = WithCrc(SimModbusBelunexPersonality::ReportSlaveIdAnswer(ADDRESS, identity));
    // The full answer is 158 bytes, CRC included, but the decoder only requires 154.
    ASSERT_EQ(full.size(), 158u);
    {
        Decoder d;
        d.sensor.DecodeIdentity(full.data(), Length(full));
        EXPECT_EQ(d.Text(KsPropertyIds::ID_SERIAL_NUMBER), std::string(32, 'S'));
        EXPECT_EQ(d.Text(KsPropertyIds::ID_DEVICE_NAME), "Belunex");
        EXPECT_EQ(d.Text(KsPropertyIds::ID_PART_NUMBER), "HW-BX-0011");
        EXPECT_EQ(d.Text(KsPropertyIds::ID_SOFTWARE_PART_NUMBER), "SW-BX-0042");
        auto* firmware = d.P().GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION);
        ASSERT_EQ(firmware->Count(), 4u);
        EXPECT_EQ(firmware->Value(3), 17);
        EXPECT_EQ(d.P().GetIntegerProperty(KsPropertyIds::ID_BOOTLOADER_VERSION)->Value(3), 3);
        EXPECT_EQ(d.Int(KsPropertyIds::ID_FPGA_VERSION), 0x0105u);
        EXPECT_EQ(d.P().GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS)->ValueT<uint64_t>(0), 0x21u);
        EXPECT_EQ(d.Int(KsPropertyIds::ID_DEVICE_TYPE), 13u);
    }
    const struct
    {
        size_t length;
        std::string error;
    } lengths[] = {{154, ""}, {153, TooSmall(153, 154)}, {3, TooSmall(3, 154)}};
    // 154 bytes decode. For 153 and 3 bytes, the expected length stays 154, and the device name
    // stays unset, so reading it throws.
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.length);
        Decoder d;
        const Bytes frame = Cut(full, c.length);
        EXPECT_EQ(MessageOf([&] { d.sensor.DecodeIdentity(frame.data(), static_cast<int>(c.length)); }), c.error);
        EXPECT_EQ(MessageOf([&] { d.Text(KsPropertyIds::ID_DEVICE_NAME); }).empty(), c.error.empty());
    }
}

TEST(BelunexModbusDecoding, Registers)
{
    Decoder d;
    // Threshold offset x 64, signed; laser intensity by value; smoothing signed.
    const uint16_t values[] = {0xFFC0, 28, 0x0005, 12};
    d.sensor.DecodeRegisters(4, values, 4);
    // From register 11: 0xFFF0 is smoothing -16, and 0x0081 the segment mask.
    const uint16_t smoothing[] = {0xFFF0, 0x0081, 0x7777};
    d.sensor.DecodeRegisters(11, smoothing, 3);
    KsPropertiesContainer& p = d.P();
    EXPECT_FLOAT_EQ(p.GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET_REG)->Value(0), -1.0f);
    EXPECT_EQ(p.GetEnumProperty(KsPropertyIds::ID_LED_POWER)->ValueT<uint64_t>(0), 28u);
    EXPECT_EQ(p.GetBitFieldProperty(M::ID_ACQUISITION_OPTIONS)->ValueT<uint64_t>(0), 5u);
    EXPECT_EQ(d.Int(M::ID_LED_CHANGE_DELAY), 12u);
    EXPECT_EQ(p.GetIntegerProperty(KsPropertyIds::ID_SMOOTHING)->Value(0), -16);
    EXPECT_EQ(p.GetBitFieldProperty(KsPropertyIds::ID_SEGMENT_ENABLE)->ValueT<uint64_t>(0), 0x81u);
    // Decoded registers are marked unmodified.
    for (uint32_t id : {KsPropertyIds::ID_THRESHOLD_OFFSET_REG, KsPropertyIds::ID_SMOOTHING}) {
        EXPECT_FALSE(p.GetProperty(id)->IsModified());
    }
    // The reference segment's bit is the ninth; beyond it the mask refuses.
    const uint16_t tooMany[] = {0x0200};
    // 0x0200 needs bit 9, past the 9-bit mask of 8 segments plus the reference segment.
    EXPECT_NE(MessageOf([&] { d.sensor.DecodeRegisters(12, tooMany, 1); }), "");
}

TEST(BelunexModbusDecoding, SegmentMaskAfterConstants)
{
    Decoder d;
    auto* segments = d.P().GetBitFieldProperty(KsPropertyIds::ID_SEGMENT_ENABLE);
    // UpdateConstants replaces the narrowed limit of 0x3 with the segment-derived 0x1FF.
    segments->SetLimit(0x3);
    d.sensor.UpdateConstants();
    EXPECT_EQ(MessageOf([&] { segments->SetValue(0, 0x1FF); }), "");
    EXPECT_NE(MessageOf([&] { segments->SetValue(0, 0x200); }), "");
    EXPECT_EQ(d.Int(KsPropertyIds::ID_HORIZONTAL_SEGMENTS), 8u);
    EXPECT_EQ(d.Int(KsPropertyIds::ID_VERTICAL_SEGMENTS), 1u);
    EXPECT_EQ(d.Int(KsPropertyIds::ID_REFERENCE_SEGMENTS), 1u);
    // The echo buffer's capacity and amplitude scale are also set by UpdateConstants.
    EXPECT_EQ(d.sensor.GetResultEchoes()->GetMaxDetections(), 40u);
    EXPECT_EQ(d.sensor.GetResultEchoes()->GetAmplitudeScale(), 64u);
    EXPECT_EQ(d.Int(KsPropertyIds::ID_CONNECTION_TYPE), 1u);
}

TEST(BelunexModbusDecoding, CarrierAnswers)
{
    const auto carrier = TwoSerialPorts();
    const Bytes serial = WithCrc(SimModbusCarrierPersonality::SerialPortsAnswer(ADDRESS, carrier));
    const Bytes can = WithCrc(SimModbusCarrierPersonality::CanPortsAnswer(ADDRESS, carrier));
    SimModbusCarrierPersonality::Description long32 = carrier;
    long32.mPartNumber = std::string(32, 'P');
    long32.mSerialNumber = std::string(32, 'N');
    long32.mSoftwarePartNumber = std::string(32, 'W');
    const Bytes identity = WithCrc(SimModbusCarrierPersonality::IdentityAnswer(ADDRESS, long32));
    const Bytes software = WithCrc(SimModbusCarrierPersonality::SoftwareAnswer(ADDRESS, long32));

    Decoder d;
    d.sensor.DecodeSerialPorts(serial.data(), Length(serial));
    // Each per-port property holds one value for each of the 2 ports.
    for (uint32_t id : {C::ID_SERIAL_LOGICAL_PORT, C::ID_SERIAL_BAUDRATE, C::ID_SERIAL_DATA_BITS, C::ID_SERIAL_PARITY,
                        C::ID_SERIAL_STOP_BITS, C::ID_SERIAL_ADDRESS, C::ID_SERIAL_FLOW_CONTROL,
                        C::ID_SERIAL_MAX_ECHOES, C::ID_SERIAL_RESOLUTION}) {
        EXPECT_EQ(d.Count(id), 2u) << std::hex << id;
    }
    EXPECT_EQ(d.Int(M::ID_SERIAL_CURRENT_PORT), 1u);
    EXPECT_EQ(d.P().GetEnumProperty(C::ID_SERIAL_BAUDRATE)->ValueT<uint64_t>(1), 19200u);
    EXPECT_EQ(d.P().GetIntegerProperty(C::ID_SERIAL_STOP_BITS)->Value(1), 2);
    EXPECT_EQ(d.P().GetIntegerProperty(C::ID_SERIAL_MAX_ECHOES)->Value(1), 40);
    // Read values count as modified: nothing is marked clean.
    EXPECT_TRUE(d.P().GetProperty(C::ID_SERIAL_ADDRESS)->IsModified());

    // One CAN port gives a count of 1.
    d.sensor.DecodeCanPort(can.data(), Length(can));
    EXPECT_EQ(d.Count(C::ID_CAN_BAUDRATE), 1u);
    EXPECT_EQ(d.Int(C::ID_CAN_BASE_TX_ID), 0x101u);
    EXPECT_EQ(d.Int(C::ID_CAN_INTER_CYCLE_DELAY), 7u);

    d.sensor.DecodeCarrierIdentity(identity.data(), Length(identity));
    d.sensor.DecodeCarrierSoftware(software.data(), Length(software));
    EXPECT_EQ(d.Text(M::ID_CARRIER_PART_NUMBER), std::string(32, 'P'));
    EXPECT_EQ(d.Text(M::ID_CARRIER_SERIAL_NUMBER), std::string(32, 'N'));
    EXPECT_EQ(d.Text(M::ID_CARRIER_SOFTWARE_PART_NUMBER), std::string(32, 'W'));
    // The carrier texts are 32 characters each, filling their fields, as with the sensor's serial
    // number.
    EXPECT_EQ(d.P().GetBitFieldProperty(M::ID_CARRIER_OPTIONS)->ValueT<uint64_t>(0), 0x11u);
    auto* version = d.P().GetIntegerProperty(M::ID_CARRIER_FIRMWARE_VERSION);
    ASSERT_EQ(version->Count(), 4u);
    EXPECT_EQ(version->Value(2), 12);
}

// Short answers: the length needed covers every field read, CRC included,
// and never less than the protocol's minimum.
TEST(BelunexModbusDecoding, ShortCarrierAnswers)
{
    const auto carrier = TwoSerialPorts();
    Bytes serial = WithCrc(SimModbusCarrierPersonality::SerialPortsAnswer(ADDRESS, carrier));
    const Bytes can = WithCrc(SimModbusCarrierPersonality::CanPortsAnswer(ADDRESS, carrier));
    const Bytes identity = WithCrc(SimModbusCarrierPersonality::IdentityAnswer(ADDRESS, carrier));
    const Bytes software = WithCrc(SimModbusCarrierPersonality::SoftwareAnswer(ADDRESS, carrier));
    Bytes noPorts = Cut(serial, 7);
    // Byte 3 carries the port count. Each port needs 13 bytes on top of 7, so 2 ports need 33 and
    // 200 ports need 2607. With 0 ports, the 7 bytes fall below the minimum of 13.
    noPorts[3] = 0;
    Bytes beyond = Cut(serial, serial.size());
    beyond[3] = 200; // far past the frame and the 256-byte buffer

    using Decode = void (KsSensorBelunexModbus::*)(const uint8_t*, int);
    const struct
    {
        const char* name;
        Decode decode;
        Bytes frame;
        size_t length;
        std::string error;
    } cases[] = {
        {"serial, count 2", &M::DecodeSerialPorts, Cut(serial, 256), serial.size() - 1,
         TooSmall(serial.size() - 1, 33)},
        {"serial, count 0, 7 bytes", &M::DecodeSerialPorts, noPorts, 7, TooSmall(7, 13)},
        {"serial, count 200", &M::DecodeSerialPorts, beyond, serial.size(), TooSmall(serial.size(), 2607)},
        {"CAN, 21 bytes", &M::DecodeCanPort, Cut(can, 21), 21, TooSmall(21, 27)},
        {"CAN, 27 bytes", &M::DecodeCanPort, Cut(can, 256), 27, ""},
        {"identity, 68 bytes", &M::DecodeCarrierIdentity, Cut(identity, 68), 68, TooSmall(68, 73)},
        {"identity, 73 bytes", &M::DecodeCarrierIdentity, Cut(identity, 256), 73, ""},
        {"software, 40 bytes", &M::DecodeCarrierSoftware, Cut(software, 40), 40, TooSmall(40, 45)},
        {"software, 45 bytes", &M::DecodeCarrierSoftware, Cut(software, 256), 45, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        // The pointer to member runs each case's decoder on a fresh sensor.
        const auto decode = [&] { (d.sensor.*c.decode)(c.frame.data(), static_cast<int>(c.length)); };
        if (c.error.empty()) {
            EXPECT_EQ(MessageOf(decode), "");
            continue;
        }
        // A refused answer throws TxComException with the exact message.
        ExpectError<TxComException>(decode, c.error);
        // Refused before any property changed.
        EXPECT_EQ(d.Count(C::ID_SERIAL_BAUDRATE), 0u);
        EXPECT_EQ(d.Count(C::ID_CAN_BAUDRATE), 0u);
        EXPECT_EQ(d.Count(M::ID_SERIAL_CURRENT_PORT), 0u);
        EXPECT_EQ(d.Count(M::ID_CARRIER_FIRMWARE_VERSION), 0u);
    }
}

TEST(BelunexModbusDecoding, DetectionFrames)
{
    // Two records, timestamp 0x01020304 and LED power 81; the answer is 6 bytes per record plus
    // 12.
    const Frame two{{{1234, 300, 2, 7}, {4321, 400, 3, 5}}, 0x01020304, 81};
    const Bytes frame = WithCrc(SimModbusBelunexPersonality::DetectionAnswer(ADDRESS, two));
    ASSERT_EQ(frame.size(), 6u * 2 + 12);

    Decoder d;
    ASSERT_TRUE(d.sensor.DecodeDetections(frame.data(), Length(frame)));
    auto* echoes = d.sensor.GetResultEchoes();
    EXPECT_EQ(echoes->GetTimestamp(1), 0x01020304u);
    ASSERT_EQ(echoes->GetEchoCount(1), 2u);
    const auto& records = echoes->GetEchoes(1).Records();
    EXPECT_EQ(records[1].mDistance, 4321);
    EXPECT_EQ(records[1].mAmplitude, 400u);
    EXPECT_EQ(records[1].mFlags, 3u);
    EXPECT_EQ(records[1].mChannelIndex, 5);
    EXPECT_EQ(d.PublishedLedPower(), 81u);

    // 6c + 10 bytes with the published timestamp: nothing new.
    EXPECT_FALSE(d.sensor.DecodeDetections(frame.data(), 6 * 2 + 10));
    // 6c + 9 bytes: published, the timestamp stays the set side's.
    const Frame one{{{99, 1, 0, 1}}, 0x0A0B0C0D, 6};
    const Bytes shortFrame = SimModbusBelunexPersonality::DetectionAnswer(ADDRESS, one);
    // At 9 bytes beyond the records, the timestamp is not read: the set is published but keeps the
    // earlier timestamp.
    ASSERT_TRUE(d.sensor.DecodeDetections(shortFrame.data(), 6 + 9));
    EXPECT_EQ(echoes->GetEchoCount(1), 1u);
    EXPECT_EQ(echoes->GetEchoes(1).Records()[0].mDistance, 99);
    EXPECT_NE(echoes->GetTimestamp(1), 0x0A0B0C0Du);

    const struct
    {
        int length;
        std::string error;
    } errors[] = {{2, "Received size too small: 2"}, {6 * 2 + 2, "Not enough data received, size: 14"}};
    for (const auto& c : errors) {
        ExpectError<TxComException>([&] { d.sensor.DecodeDetections(frame.data(), c.length); }, c.error);
    }
}

// A frame that announces more records than the echo list holds (it cannot
// arrive under the line's length rule) decodes only what fits.
TEST(BelunexModbusDecoding, CountBeyondTheList)
{
    Frame many;
    // 60 records, more than the echo list holds; no CRC is appended.
    many.mRecords.resize(60, {7, 8, 0, 1});
    const Bytes frame = SimModbusBelunexPersonality::DetectionAnswer(ADDRESS, many);
    Decoder d;
    ASSERT_TRUE(d.sensor.DecodeDetections(frame.data(), Length(frame)));
    // The count is capped at MAX_DETECTIONS.
    EXPECT_EQ(d.sensor.GetResultEchoes()->GetEchoCount(1), M::MAX_DETECTIONS);
}

TEST(BelunexModbusDecoding, WithoutSerialModbusNothingIsSent)
{
    // Makes the waits instant, so the refused calls do not take real time.
    KestroTest::ScopedInstantWaits waits;
    auto device = std::make_shared<KestroSim::SimRegisterDevice>(13);
    // The register-protocol layer is no serial Modbus interface.
    auto* other = new KestroTest::SimUniversalConnection(device);
    other->Connect();
    // Clears the transactions so the check at the end sees only what the sensors sent.
    device->ClearTransactions();
    KsSensorBelunexModbus overOther(other);
    KsSensorBelunexModbus none(nullptr);
    // A connection that is not serial Modbus is treated like none: every call that needs the line
    // throws the same error, while GetStates and Reset do nothing.
    for (KsSensorBelunexModbus* sensor : {&overOther, &none}) {
        const std::string text = "Modbus device not connected.";
        ExpectError<TxNotConnectedException>([&] { sensor->Connect(); }, text);
        ExpectError<TxNotConnectedException>([&] { sensor->GetConstants(); }, text);
        ExpectError<TxNotConnectedException>([&] { sensor->GetConfig(); }, text);
        ExpectError<TxNotConnectedException>([&] { sensor->SetConfig(); }, text);
        ExpectError<TxNotConnectedException>([&] { sensor->GetEchoes(); }, text);
        EXPECT_NO_THROW(sensor->GetStates());
        EXPECT_NO_THROW(sensor->Reset(0, 0, 0));
    }
    EXPECT_TRUE(device->GetTransactions().empty());
    // Without constants, the echo buffer is never initialized.
    EXPECT_FALSE(none.GetResultEchoes()->IsInitialized());
}

// ---- Over the pseudo-terminal -------------------------------------------------

class BelunexModbusLine : public testing::Test
{
protected:
    void Start()
    {
        // Each test calls Start itself, after any changes to the simulation it needs.
        mPersonality = std::make_shared<SimModbusBelunexPersonality>(SimModbusBelunexPersonality::Identity{},
                                                                     TwoSerialPorts());
        // Registers the personality at ADDRESS, which the connection description also uses, so
        // requests reach it.
        mSlave.SetPersonality(ADDRESS, mPersonality);
        // The sensor owns the layer, and the layer its description.
        auto* info = new KsConnectionInfoModbus(mSlave.GetPortName(), mSlave.GetPortName(), 115200, 0, 8, 1, ADDRESS);
        auto* serial = new KsLibModbusSerial(info);
        mSensor = std::make_unique<KsSensorBelunexModbus>(serial);
        // Connecting writes 1 to the engine register, which the first line test checks.
        mSensor->Connect();
    }
    void ReadAll()
    {
        mSensor->GetConstants();
        // Constants first, then configuration, the same order as the prepare step of the CAN test.
        mSensor->GetConfig();
    }
    KsPropertiesContainer& P() { return *mSensor->GetProperties(); }
    // Sub-functions of the 0x45 requests, oldest first.
    std::vector<uint8_t> CarrierSubFunctions()
    {
        std::vector<uint8_t> list;
        // Waits until the slave has processed everything, so the list is complete.
        EXPECT_TRUE(mSlave.WaitIdle());
        for (const auto& request : mSlave.GetRequests()) {
            // Keeps only carrier requests; byte 1 is the function code and byte 2 the
            // sub-function.
            if (request.size() > 2 && request[1] == C::FC_CARRIER) {
                list.push_back(request[2]);
            }
        }
        return list;
    }

    KestroTest::ScopedInstantWaits mWaits;
    SimModbusSlave mSlave;
    std::shared_ptr<SimModbusBelunexPersonality> mPersonality;
    std::unique_ptr<KsSensorBelunexModbus> mSensor;
};

TEST_F(BelunexModbusLine, ConnectStartsTheEngineAndEverythingIsRead)
{
    Start();
    EXPECT_EQ(mPersonality->GetEngineWrites(), std::vector<uint16_t>{1});
    EXPECT_EQ(mSensor->GetTransport()->GetDeviceType(), 13);
    // Holding register 4 is set before the read, so -1.0 shows that it was decoded.
    mPersonality->SetHoldingRegisters(4, {0xFFC0});
    ReadAll();
    EXPECT_EQ(P().GetTextProperty(KsPropertyIds::ID_SERIAL_NUMBER)->GetStringValue(0), "BX-000321");
    EXPECT_EQ(P().GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE)->Value(0), 13);
    EXPECT_FLOAT_EQ(P().GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET_REG)->Value(0), -1.0f);
    EXPECT_EQ(P().GetEnumProperty(KsPropertyIds::ID_LED_POWER)->ValueT<uint64_t>(0), 53u);
    EXPECT_EQ(P().GetIntegerProperty(KsPropertyIds::ID_SMOOTHING)->Value(0), 4);
    EXPECT_EQ(P().GetProperty(C::ID_SERIAL_ADDRESS)->Count(), 2u);
    EXPECT_EQ(P().GetIntegerProperty(M::ID_SERIAL_CURRENT_PORT)->Value(0), 1);
    EXPECT_EQ(P().GetIntegerProperty(C::ID_CAN_BASE_RX_ID)->Value(0), 0x202);
    EXPECT_EQ(P().GetTextProperty(M::ID_CARRIER_PART_NUMBER)->GetStringValue(0), "CB-1000");
    EXPECT_EQ(P().GetIntegerProperty(M::ID_CARRIER_FIRMWARE_VERSION)->Value(2), 12);
    // The carrier is read with sub-functions 0, 4, 3 and 2, in that order.
    EXPECT_EQ(CarrierSubFunctions(), Bytes({0, 4, 3, 2}));
    // At least 5 pauses of 2000 µs each pass in virtual time during connecting and reading.
    EXPECT_GE(KestroTest::ScopedInstantWaits::ElapsedMicroseconds(), 5u * 2000u);
}

TEST_F(BelunexModbusLine, SetConfigWritesRegistersThenBothPorts)
{
    Start();
    ReadAll();
    const auto before = mPersonality->GetCarrierRequests().size();
    // Nothing modified in the register map: only the two port writes.
    mSensor->SetConfig();
    auto requests = mPersonality->GetCarrierRequests();
    ASSERT_EQ(requests.size(), before + 2);
    // The CAN port write is sub-function 5 with 21 data bytes; the serial write is sub-function 1
    // with 13 bytes per port.
    EXPECT_EQ(requests[before].size(), 3u + 21u);
    EXPECT_EQ(requests[before][2], 5);
    EXPECT_EQ(requests[before + 1].size(), 3u + 2 * 13u);
    EXPECT_EQ(requests[before + 1][2], 1);

    // Setting -1.0 must reach register 4 as 0xFFC0, LED power 81 must reach register 5, and the
    // accumulation value 7 must reach register 0.
    P().GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET_REG)->SetValue(0, -1.0f);
    P().GetEnumProperty(KsPropertyIds::ID_LED_POWER)->SetValue(0, 81);
    P().GetIntegerProperty(KsPropertyIds::ID_ACCUMULATION_EXP)->SetValue(0, 7);
    P().GetIntegerProperty(C::ID_CAN_BASE_TX_ID)->SetValue(0, 0x333);
    mSensor->SetConfig();
    EXPECT_EQ(mPersonality->GetHoldingRegister(4), 0xFFC0);
    EXPECT_EQ(mPersonality->GetHoldingRegister(5), 81);
    EXPECT_EQ(mPersonality->GetHoldingRegister(0), 7);
    EXPECT_EQ(mPersonality->GetDescription().mCanPorts.at(0).mBaseTxId, 0x333u);
    EXPECT_EQ(mPersonality->GetDescription().mSerialPorts.size(), 2u);
    EXPECT_FALSE(P().GetProperty(KsPropertyIds::ID_THRESHOLD_OFFSET_REG)->IsModified());
    // The ports are marked nothing: the edit still shows.
    EXPECT_TRUE(P().GetProperty(C::ID_CAN_BASE_TX_ID)->IsModified());
}

TEST_F(BelunexModbusLine, PortWriteFailures)
{
    Start();
    ReadAll();
    const struct
    {
        const char* name;
        uint8_t exception;
        bool wrongConfirmation;
        std::string error;
    } cases[] = {
        {"exception answer", 0x04, false, "Received message has an error."},
        {"wrong confirmation", 0, true, "Error to write can port configuration."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Either fault makes the CAN port write fail, and only one is active in each case.
        mPersonality->SetPortWriteExceptionCode(c.exception);
        mPersonality->SetWrongWriteConfirmation(c.wrongConfirmation);
        const auto before = CarrierSubFunctions().size();
        ExpectError<TxComException>([&] { mSensor->SetConfig(); }, c.error);
        // The CAN port write ends the call: no serial port write.
        const auto after = CarrierSubFunctions();
        // Exactly one new carrier request is made, sub-function 5: the serial port write never
        // follows a failed CAN write.
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back(), 5);
        mPersonality->SetPortWriteExceptionCode(0);
        mPersonality->SetWrongWriteConfirmation(false);
        // The line is usable again.
        EXPECT_EQ(MessageOf([&] { mSensor->SetConfig(); }), "");
    }
}

TEST_F(BelunexModbusLine, ShortAnswers)
{
    Start();
    // The identity answer is cut to 153 bytes; 154 is the minimum, as in the byte-level test.
    mPersonality->SetReportSlaveIdLength(153);
    ExpectError<TxComException>([&] { mSensor->GetConstants(); }, TooSmall(153, 154));
    mPersonality->SetReportSlaveIdLength(154);
    EXPECT_EQ(MessageOf([&] { mSensor->GetConstants(); }), "");

    mPersonality->SetExtraPortCount(3);
    // 3 extra ports make 5 announced. That needs 7 + 5 × 13 = 72 bytes, but the 33-byte answer for
    // 2 ports arrives.
    ExpectError<TxComException>([&] { mSensor->GetConfig(); }, TooSmall(33, 72));
    mPersonality->SetExtraPortCount(0);
    mPersonality->SetShortenAnswers(1);
    // Shortening by one byte leaves 32 of the 33 bytes needed.
    ExpectError<TxComException>([&] { mSensor->GetConfig(); }, TooSmall(32, 33));
    mPersonality->SetShortenAnswers(0);
    EXPECT_EQ(MessageOf([&] { mSensor->GetConfig(); }), "");
}

TEST_F(BelunexModbusLine, Echoes)
{
    Start();
    ReadAll();
    // The first two frames share timestamp 5, so the second is not published; the third has
    // timestamp 6.
    mPersonality->QueueFrame({{{1000, 640, 1, 2}, {2000, 128, 0, 3}}, 5, 28});
    mPersonality->QueueFrame({{{1500, 64, 0, 4}}, 5, 28});
    mPersonality->QueueFrame({{{1700, 64, 0, 4}}, 6, 100});
    ASSERT_TRUE(mSensor->GetEchoes());
    auto* echoes = mSensor->GetResultEchoes();
    EXPECT_EQ(echoes->GetEchoCount(1), 2u);
    // A raw amplitude of 640 divided by the scale of 64 gives 10.0.
    EXPECT_FLOAT_EQ(echoes->GetEchoAmplitude(0), 10.0f);
    EXPECT_FALSE(mSensor->GetEchoes());
    ASSERT_TRUE(mSensor->GetEchoes());
    EXPECT_EQ(echoes->GetTimestamp(1), 6u);
    EXPECT_EQ(echoes->GetEchoCount(1), 1u);
}

} // namespace
