/*
 * Tests KsSensorFenwo with gtest: its property table, refusals when no usable connection is
 * present, decoding of identification replies, constants derived from properties, pushed echo
 * frames parsed by GetData, and the factories that build it. PipedFenwo replaces the data
 * connection with a pipe-backed protocol, so a test queues a TavrixMessage with Push and then
 * reads it with GetData. SizeEchoes must run before pushing, because the echo result has no record
 * capacity until it is sized. NewDataCounter subscribes to the echo result's NEW_DATA signal so a
 * test can check whether a frame was published. GoodReply builds one accepted identification
 * reply, and each table case changes a single field of it.
 */
#include "device/KsSensorFenwo.h"

#include "BytePipe.h"
#include "FakeConnection.h"
#include "PipeProtocol.h"
#include "TavrixMessage.h"
#include "connection/KsConnectionInfo.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultEchoes.h"
#include "core/KsTextProperty.h"
#include "device/KsDeviceFactory.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvSensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsResultEchoes;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorFenwo;
using KestroTest::BytePipe;
using KestroTest::FakeConnection;
using KestroTest::PipeProtocol;
using KestroTest::TavrixMessage;

namespace {

// A Fenwo whose data connection is a byte pipe that the test fills with
// pushed messages.
class PipedFenwo : public KsSensorFenwo
{
public:
    // Constructed with no configuration connection and outside auxiliary mode, then given the pipe
    // protocol as its only data connection.
    PipedFenwo()
        : KsSensorFenwo(nullptr, false)
    {
        // mPipe stays a plain pointer so tests can queue bytes or inject receive failures after
        // the protocol has been moved into the sensor.
        mPipe = new BytePipe();
        auto protocol = std::make_unique<PipeProtocol>(nullptr, mPipe);
        protocol->SetOwner(true);
        protocol->ForceElementHeaderV1(true);
        protocol->SetProtocolVersion(3);
        // The protocol is connected before it is handed over. A sensor without a usable connection
        // throws TxNotConnectedException from GetData, as
        // OperationsWithoutTheirConnectionThrowNotConnected shows.
        protocol->Connect();
        SetDataConnection(std::move(protocol));
    }

    // The constants of a sensor never read (96 echo records), without the
    // configuration server.
    void SizeEchoes()
    {
        // UpdateConstants derives values from the default constants first. Init then sets distance
        // scale 65536, amplitude scale 2097152 and 96 records, the same defaults
        // ConstantsNeverReadGiveTheDefaults expects. With that capacity, an element of 97 values
        // overflows.
        UpdateConstants();
        GetResultEchoes()->Init(65536, 2097152, 96);
    }

    // Only queues the serialized bytes; nothing is parsed until GetData reads them from the pipe.
    void Push(const TavrixMessage& aMessage) { mPipe->Queue(aMessage.Bytes()); }

    BytePipe* mPipe = nullptr;
};

// Connects to the sender in the constructor and disconnects in the destructor, so it must be
// destroyed before the sender. The tests declare it after the sensor to get that order.
class NewDataCounter : public KestroCore::KsObject
{
public:
    explicit NewDataCounter(KestroCore::KsObject* aSender)
        : mSender(aSender)
    {
        mSender->ConnectSignal(this, NEW_DATA);
    }
    ~NewDataCounter() override { mSender->DisconnectSignal(this, NEW_DATA); }
    // Other signals are ignored, so the count reflects only NEW_DATA notifications.
    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/) override
    {
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int Count() const { return mCount; }

private:
    KestroCore::KsObject* mSender;
    int mCount = 0;
};

// Every pushed echo case starts from this message. The table's "another code" case uses code
// 0x0002 instead, and GetData then returns false.
TavrixMessage Echoes()
{
    return TavrixMessage::Request(0x0020, false, 3);
}

// The IDENTIFICATION_REPLY_SIZE bytes start zeroed, and only the fields the decoder checks are
// set. The table's 263 and 265 byte cases imply a size of 264, so bytes 4 and 5 hold 0x08 and
// 0x01, little-endian. Lowering byte 4 to 7 makes the stated total 263, which is rejected. Bytes
// 54 and 55 give firmware version 0x1234 in the same order.
std::vector<uint8_t> GoodReply()
{
    std::vector<uint8_t> reply(KsSensorFenwo::IDENTIFICATION_REPLY_SIZE, 0);
    reply[0] = 1;
    reply[4] = static_cast<uint8_t>(KsSensorFenwo::IDENTIFICATION_REPLY_SIZE & 0xFF);
    reply[5] = static_cast<uint8_t>(KsSensorFenwo::IDENTIFICATION_REPLY_SIZE >> 8);
    reply[8] = 0x11;
    reply[50] = 7;
    reply[51] = 9;
    reply[52] = 1;
    reply[54] = 0x34;
    reply[55] = 0x12;
    // sizeof minus one leaves out the terminator. The zero bytes that follow end each string, and
    // bytes 167 and 231 must stay zero for the reply to be accepted.
    const char name[] = "SIM-FENWO";
    std::memcpy(reply.data() + 180, name, sizeof(name) - 1);
    const char software[] = "SW-0001-A";
    std::memcpy(reply.data() + 232, software, sizeof(software) - 1);
    return reply;
}

} // namespace

TEST(KsSensorFenwoTest, PropertiesOfTheModel)
{
    KsSensorFenwo sensor(nullptr, false);
    KestroCore::KsPropertiesContainer& c = *sensor.GetProperties();
    // Each row gives the expected device id. A row with a null description checks only the device
    // id.
    const struct
    {
        uint32_t id;
        uint32_t category;
        uint32_t features;
        uint16_t deviceId;
        const char* description;
    } rows[] = {
        {0xF00, KsProperty::CAT_CONSTANT, 2, 0x0040, "Serial Number"},
        {0x22, KsProperty::CAT_CONFIGURATION, 3, 0x0140, "Device name"},
        {0xF05, KsProperty::CAT_CONFIGURATION, 3, 0x0191, "Ethernet negotiation mode"},
        {0x11003, KsProperty::CAT_CALIBRATION, 3, 0x1018, "Image calibration"},
        {0x1024, KsProperty::CAT_INFO, 2, 0, "Max Detection per Segment"},
        {0x1018, KsProperty::CAT_INFO, 0, 0x0201, "Threshold/sensitivity offset limits"},
        {0x10FD, KsProperty::CAT_INFO, 2, 0x00F0, "Firmware version"},
        {0x1020, KsProperty::CAT_INFO, 0, 0x01B0, nullptr},
    };
    for (const auto& row : rows) {
        // The trace tags any failed expectation with the property id, since all rows share one
        // loop.
        SCOPED_TRACE(row.id);
        KsProperty* property = c.GetProperty(row.id);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->GetDeviceId(), row.deviceId);
        if (row.description != nullptr) {
            EXPECT_EQ(property->GetCategory(), row.category);
            EXPECT_EQ(property->GetFeatures(), row.features);
            EXPECT_EQ(property->GetDescription(), row.description);
        }
    }
    EXPECT_EQ(c.GetProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS)->GetDeviceId(), 0);
    KestroCore::KsPropertiesContainer& states = sensor.GetResultStates()->GetProperties();
    // Result state properties live in a separate container from the sensor's own properties, so
    // they are looked up through GetResultStates.
    EXPECT_EQ(states.GetProperty(0x500100)->GetDeviceId(), 0x104A);
    EXPECT_EQ(states.GetProperty(0x1A03)->GetDeviceId(), 0x1011);
    EXPECT_EQ(states.GetProperty(0x11A01)->GetDeviceId(), 0x100F);

    auto* connectionType = c.GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE);
    // The connection type defaults to 6 without marking the property modified.
    EXPECT_EQ(connectionType->ValueLocked(0), 6);
    EXPECT_FALSE(connectionType->IsModified());
    auto* negotiation = c.GetEnumProperty(0xF05);
    EXPECT_EQ(negotiation->EnumSize(), 5u);
    // A sensor outside auxiliary mode starts idle; one built in auxiliary mode does not.
    EXPECT_TRUE(sensor.IsIdle());
    EXPECT_FALSE(sensor.IsAuxiliaryDataServerMode());
    KsSensorFenwo auxiliary(nullptr, true);
    EXPECT_FALSE(auxiliary.IsIdle());
}

// The connection is connected before construction. Building an auxiliary-mode sensor over it
// throws runtime_error with the exact message checked below.
TEST(KsSensorFenwoTest, AuxiliaryModeRefusesAConnectedConnection)
{
    auto* connection = new FakeConnection(KestroConnection::CONNECTION_ETHERNET, 2);
    connection->Connect();
    try {
        KsSensorFenwo sensor(connection, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Do not connect to config server when running in auxiliary data server");
    }
}

// Both a sensor with no connection and one over a FakeConnection that was never connected throw
// TxNotConnectedException from every listed operation. Each must remain idle afterwards, so a
// refused call leaves no busy state behind.
TEST(KsSensorFenwoTest, OperationsWithoutTheirConnectionThrowNotConnected)
{
    // A replayed sensor, and a sensor over a connection of another kind.
    KsSensorFenwo replay(nullptr, false);
    KsSensorFenwo other(new FakeConnection(KestroConnection::CONNECTION_ETHERNET, 2), false);
    KestroDevice::KsFirmwareData image{{1, 2, 3}, {}};
    const std::vector<std::pair<const char*, std::function<void(KsSensorFenwo&)>>> operations = {
        {"GetData", [](KsSensorFenwo& s) { s.GetData(); }},
        {"GetConfig", [](KsSensorFenwo& s) { s.GetConfig(); }},
        {"GetCalib", [](KsSensorFenwo& s) { s.GetCalib(); }},
        {"SetConfig", [](KsSensorFenwo& s) { s.SetConfig(); }},
        {"WriteConfig", [](KsSensorFenwo& s) { s.WriteConfig(); }},
        {"GetConstants", [](KsSensorFenwo& s) { s.GetConstants(); }},
        {"Reset", [](KsSensorFenwo& s) { s.Reset(0, 2, 0); }},
        {"SetDataMask", [](KsSensorFenwo& s) { s.SetDataMask(2); }},
        {"UpdateFirmware", [&image](KsSensorFenwo& s) { s.UpdateFirmware(0, image, nullptr, nullptr); }},
        {"RequestStates", [](KsSensorFenwo& s) { s.RequestStates(); }},
        {"ConnectDataServer", [](KsSensorFenwo& s) { s.ConnectDataServer(); }},
    };
    // Runs every operation on both sensors. The trace names the failing operation.
    for (KsSensorFenwo* sensor : {&replay, &other}) {
        for (const auto& [name, call] : operations) {
            SCOPED_TRACE(name);
            try {
                call(*sensor);
                ADD_FAILURE() << "no exception";
            } catch (const KestroException::TxNotConnectedException& e) {
                EXPECT_STREQ(e.what(), "Device not connected.");
            }
            EXPECT_TRUE(sensor->IsIdle());
        }
    }
}

// On this model, GetEchoes and GetStates always throw logic_error, even without a connection; data
// arrives only through GetData.
TEST(KsSensorFenwoTest, EchoesAndStatesAreReadThroughGetData)
{
    KsSensorFenwo sensor(nullptr, false);
    for (const auto& call : {std::function<void()>([&] { sensor.GetEchoes(); }),
                             std::function<void()>([&] { sensor.GetStates(); })}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Use GetData to fetch data from UDP stream.");
        }
    }
}

TEST(KsSensorFenwoTest, FirmwareTypesOfPackageSections)
{
    KsSensorFenwo sensor(nullptr, false);
    // Package section types 0x10000B and 0x10000C map to 0 and 1. The unlisted 0x10000D yields
    // 255.
    EXPECT_EQ(sensor.TxbTypeToFirmwareType(0x10000B), 0);
    EXPECT_EQ(sensor.TxbTypeToFirmwareType(0x10000C), 1);
    EXPECT_EQ(sensor.TxbTypeToFirmwareType(0x10000D), 255);
}

// ---- Identification reply -------------------------------------------------------

TEST(KsSensorFenwoTest, IdentificationReplyTable)
{
    // The sender must match the sensor address, and its port must lie in port to port+23. For
    // example, 48643 is accepted and 48644 and 48619 are rejected.
    const std::string sensorAddress = "127.0.0.2";
    const uint16_t port = 48620;
    const struct
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        std::string sender;
        uint16_t senderPort;
        bool accepted;
    } cases[] = {
        {"good", {}, sensorAddress, port, true},
        {"highest sender port", {}, sensorAddress, port + 23, true},
        {"sender port + 24", {}, sensorAddress, port + 24, false},
        {"sender port below", {}, sensorAddress, port - 1, false},
        {"another sender address", {}, "127.0.0.3", port, false},
        {"263 bytes", [](std::vector<uint8_t>& r) { r.pop_back(); }, sensorAddress, port, false},
        {"265 bytes", [](std::vector<uint8_t>& r) { r.push_back(0); }, sensorAddress, port, false},
        {"protocol version 2", [](std::vector<uint8_t>& r) { r[0] = 2; }, sensorAddress, port, false},
        {"answer code 1", [](std::vector<uint8_t>& r) { r[2] = 1; }, sensorAddress, port, false},
        {"total size 263", [](std::vector<uint8_t>& r) { r[4] = 7; }, sensorAddress, port, false},
        {"another echoed code", [](std::vector<uint8_t>& r) { r[8] = 0x12; }, sensorAddress, port, false},
        {"word at 52 not 1", [](std::vector<uint8_t>& r) { r[52] = 2; }, sensorAddress, port, false},
        {"byte 167 not 0", [](std::vector<uint8_t>& r) { r[167] = 1; }, sensorAddress, port, false},
        {"byte 231 not 0", [](std::vector<uint8_t>& r) { r[231] = 'x'; }, sensorAddress, port, false},
    };
    // Each case starts from a fresh GoodReply, so exactly one field differs from an accepted
    // reply.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> reply = GoodReply();
        if (c.change) {
            c.change(reply);
        }
        const auto decoded = KsSensorFenwo::DecodeIdentificationReply(reply.data(), reply.size(), c.sender,
                                                                      c.senderPort, sensorAddress, port);
        // ASSERT stops the case before the decoded fields are read when acceptance differs from
        // the expectation.
        ASSERT_EQ(decoded.has_value(), c.accepted);
        if (decoded) {
            EXPECT_EQ(decoded->mFpgaVersion[0], 7);
            EXPECT_EQ(decoded->mFpgaVersion[1], 9);
            EXPECT_EQ(decoded->mFirmwareVersion, 0x1234);
            // The expected values follow GoodReply: bytes 50 and 51 give the FPGA version, and the
            // part number copied at offset 232 reads back without padding.
            EXPECT_EQ(decoded->mSoftwarePartNumber, "SW-0001-A");
        }
    }
}

TEST(KsSensorFenwoTest, SoftwarePartNumberStopsAfterThirtyTwoBytes)
{
    std::vector<uint8_t> reply = GoodReply();
    // Fills bytes 232 to 263, the end of the reply, with no terminator. The decoded part number is
    // cut at 32 characters.
    std::memset(reply.data() + 232, 'A', 32);
    const auto decoded =
        KsSensorFenwo::DecodeIdentificationReply(reply.data(), reply.size(), "127.0.0.2", 48620, "127.0.0.2", 48620);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->mSoftwarePartNumber, std::string(32, 'A'));
    // A null buffer is rejected even when the stated size is valid.
    EXPECT_FALSE(KsSensorFenwo::DecodeIdentificationReply(nullptr, 264, "127.0.0.2", 48620, "127.0.0.2", 48620));
}

// ---- Constants --------------------------------------------------------------------

TEST(KsSensorFenwoTest, ConstantsNeverReadGiveTheDefaults)
{
    // An auxiliary-mode sensor without a connection accepts GetConstants and keeps the defaults.
    // These feed the echo result, for example 96 maximum detections with distance scale 65536.
    KsSensorFenwo sensor(nullptr, true);
    sensor.GetConstants();
    KestroCore::KsPropertiesContainer& c = *sensor.GetProperties();
    EXPECT_EQ(c.GetIntegerProperty(0x1020)->ValueLocked(0), 16);
    EXPECT_EQ(c.GetIntegerProperty(0x1024)->ValueLocked(0), 6);
    EXPECT_EQ(c.GetIntegerProperty(0x1003)->ValueLocked(0), 65536);
    EXPECT_EQ(c.GetIntegerProperty(0x1004)->ValueLocked(0), 2097152);
    EXPECT_EQ(c.GetIntegerProperty(0x1017)->ValueLocked(0), 65536);
    EXPECT_EQ(c.GetIntegerProperty(0x1002)->ValueLocked(0), 256);
    KsResultEchoes& echoes = *sensor.GetResultEchoes();
    EXPECT_EQ(echoes.GetMaxDetections(), 96u);
    EXPECT_EQ(echoes.GetDistanceScale(), 65536u);
    EXPECT_EQ(echoes.GetAmplitudeScale(), 2097152u);
    // The horizontal channel count matches the 16 held in 0x1020; the vertical count is 1.
    EXPECT_EQ(echoes.GetHChannelCount(), 16);
    EXPECT_EQ(echoes.GetVChannelCount(), 1);
    EXPECT_EQ(c.GetFloatProperty(0x610007)->GetScale(), 256u);
    EXPECT_EQ(sensor.GetResultStates()->GetProperties().GetFloatProperty(0x1A03)->GetScale(), 65536u);
}

// The constants are forced far above their defaults. GetConstants must throw length_error while
// the echo result still reports 0 maximum detections, so the size is checked before any resize.
TEST(KsSensorFenwoTest, EchoCapacityAboveTheCapIsRefusedBeforeResizing)
{
    KsSensorFenwo sensor(nullptr, true);
    KestroCore::KsPropertiesContainer& c = *sensor.GetProperties();
    c.GetIntegerProperty(0x1020)->ForceValueLocked(0, 65535);
    c.GetIntegerProperty(0x1021)->ForceValueLocked(0, 65535);
    c.GetIntegerProperty(0x1024)->ForceValueLocked(0, 255);
    EXPECT_THROW(sensor.GetConstants(), std::length_error);
    EXPECT_EQ(sensor.GetResultEchoes()->GetMaxDetections(), 0u);
}

// Each option value selects a fixed horizontal field of view. In this table, 0x0D gives the same
// angle as 0x01. Without options, the forced 42 degrees survives UpdateConstants.
TEST(KsSensorFenwoTest, HorizontalFieldOfViewFromDeviceOptions)
{
    const struct
    {
        std::optional<uint32_t> options;
        float fov;
    } cases[] = {
        {0x00, 19.4f}, {0x01, 36.4f}, {0x10, 26.0f}, {0x11, 60.0f}, {0x20, 48.0f},
        {0x21, 10.0f}, {0x30, 100.0f}, {0x31, 0.0f}, {0x0D, 36.4f}, {std::nullopt, 42.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options ? static_cast<int>(*c.options) : -1);
        KsSensorFenwo sensor(nullptr, false);
        KestroCore::KsPropertiesContainer& p = *sensor.GetProperties();
        p.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV)->ForceValueLocked(0, 42.0f);
        if (c.options) {
            p.GetBitFieldProperty(0xF02)->ForceValueLocked(0, *c.options);
        }
        sensor.UpdateConstants();
        auto* fov = p.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV);
        EXPECT_FLOAT_EQ(fov->ValueLocked(0), c.fov);
        // When an angle is derived from options, it is written without marking the property
        // modified.
        if (c.options) {
            EXPECT_FALSE(fov->IsModified());
        }
    }
}

// With scale 256, raw limits 10 and 500 become an offset range of 10/256 ≈ 0.039 to 500/256 ≈
// 1.953.
TEST(KsSensorFenwoTest, ThresholdLimitsFromTwoRawValues)
{
    {
        KsSensorFenwo sensor(nullptr, false);
        KestroCore::KsPropertiesContainer& p = *sensor.GetProperties();
        auto* limits = p.GetFloatProperty(0x1018);
        limits->SetScale(256);
        limits->SetCountLocked(2);
        limits->ForceRawValueLocked(0, 10);
        limits->ForceRawValueLocked(1, 500);
        sensor.UpdateConstants();
        auto* offset = p.GetFloatProperty(0x610007);
        EXPECT_FLOAT_EQ(offset->MinValue(), 10.0f / 256.0f);
        EXPECT_FLOAT_EQ(offset->MaxValue(), 500.0f / 256.0f);
    }
    {
        // Here the count is not raised to 2, so the single raw value leaves the offset range as it
        // was.
        KsSensorFenwo sensor(nullptr, false);
        KestroCore::KsPropertiesContainer& p = *sensor.GetProperties();
        auto* offset = p.GetFloatProperty(0x610007);
        const float min = offset->MinValue();
        const float max = offset->MaxValue();
        p.GetFloatProperty(0x1018)->SetScale(256);
        p.GetFloatProperty(0x1018)->ForceRawValueLocked(0, 10);
        sensor.UpdateConstants();
        EXPECT_FLOAT_EQ(offset->MinValue(), min);
        EXPECT_FLOAT_EQ(offset->MaxValue(), max);
    }
}

// ---- Pushed echo messages -----------------------------------------------------------

TEST(KsSensorFenwoTest, EchoMessageTable)
{
    // With distance scale 65536, these distances are 1, 2 and 3 units, and the expected echo
    // distance is 2.0.
    const std::vector<uint32_t> distances = {65536, 131072, 196608};
    const std::vector<uint32_t> amplitudes = {10, 20, 30};
    const std::vector<uint32_t> bases = {1, 2, 3};
    const std::vector<uint16_t> channels = {0, 5, 15};
    const std::vector<uint32_t> flags = {1, 0, 9};
    // Holds 97 values, one more than the 96 records that SizeEchoes allows.
    std::vector<uint32_t> tooMany(97, 1);
    const struct
    {
        const char* what;
        TavrixMessage message;
        // Result of GetData, or the exception kind expected.
        std::string outcome;
        uint32_t echoCount; // on the get side afterwards
        uint32_t timestamp;
    } cases[] = {
        {"normal frame",
         Echoes()
             .Values<uint32_t>(0x1050, {77})
             .Values(0x1084, distances)
             .Values(0x1083, amplitudes)
             .Values(0x1085, bases)
             .Values(0x1087, channels)
             .Values(0x1088, flags)
             .Values<uint32_t>(0x4242, {1, 2}),
         "true", 3, 77},
        {"last element wins the count",
         Echoes().Values(0x1084, std::vector<uint32_t>(12, 65536)).Values(0x1088, std::vector<uint32_t>(10, 0)),
         "true", 10, 0},
        {"timestamp only", Echoes().Values<uint32_t>(0x1050, {5}), "true", 0, 5},
        {"timestamp with two values gives the first", Echoes().Values<uint32_t>(0x1050, {6, 99}), "true", 0, 6},
        {"timestamp without value", Echoes().Values<uint32_t>(0x1050, {}), "runtime_error", 0, 0},
        {"another code", TavrixMessage::Request(0x0002, false, 3).Values<uint32_t>(0x1050, {8}), "false", 0, 0},
        {"values too wide", Echoes().Values(0x1084, distances).Values<uint32_t>(0x1087, {1, 2, 3}), "TxComException",
         0, 0},
        {"more values than records", Echoes().Values(0x1084, tooMany), "runtime_error", 0, 0},
    };
    // Each case gets a fresh sensor and pipe, so nothing left in the pipe reaches the next case.
    // The unknown element 0x4242 in the normal frame does not stop it from succeeding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipedFenwo sensor;
        sensor.SizeEchoes();
        NewDataCounter newData(sensor.GetResultEchoes());
        sensor.Push(c.message);
        std::string outcome;
        try {
            outcome = sensor.GetData() ? "true" : "false";
        } catch (const KestroException::TxComException&) {
            outcome = "TxComException";
        } catch (const std::runtime_error&) {
            outcome = "runtime_error";
        }
        EXPECT_EQ(outcome, c.outcome);
        KsResultEchoes& echoes = *sensor.GetResultEchoes();
        // Only a frame that GetData accepts raises NEW_DATA, and only once. A false result or a
        // throw raises none.
        EXPECT_EQ(newData.Count(), outcome == "true" ? 1 : 0);
        EXPECT_EQ(echoes.GetEchoCount(1), c.echoCount);
        EXPECT_EQ(echoes.GetTimestamp(1), c.timestamp);
        if (std::string(c.what) == "normal frame") {
            const auto records = echoes.GetEchoes(1).Records();
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(records[i].mDistance, static_cast<int32_t>(distances[i]));
                EXPECT_EQ(records[i].mAmplitude, amplitudes[i]);
                EXPECT_EQ(records[i].mBase, bases[i]);
                EXPECT_EQ(records[i].mChannelIndex, channels[i]);
                EXPECT_EQ(records[i].mFlags, flags[i]);
            }
            // Checked only for the normal frame, the one case whose records are filled.
            EXPECT_FLOAT_EQ(echoes.GetEchoDistance(1), 2.0f);
        }
    }
}

TEST(KsSensorFenwoTest, GetDataWithoutMessageIsFalseAndAClosedPipePropagates)
{
    PipedFenwo sensor;
    sensor.SizeEchoes();
    // An empty pipe makes GetData return false without throwing. A receive failure injected next
    // is raised as TxComException.
    EXPECT_FALSE(sensor.GetData());
    sensor.mPipe->FailNextReceive("closed", true);
    EXPECT_THROW(sensor.GetData(), KestroException::TxComException);
}

// ---- Factories ------------------------------------------------------------------------

TEST(KsSensorFenwoTest, FactoriesBuildTheFenwo)
{
    // Each listed device type builds a Fenwo outside auxiliary mode, and the sensor becomes owner
    // of the connection passed in.
    for (uint16_t type : {2, 4, 5, 6, 16}) {
        SCOPED_TRACE(type);
        auto* connection = new FakeConnection(KestroConnection::CONNECTION_ETHERNET, type);
        std::unique_ptr<KestroDevice::KsSensor> sensor(KestroDevice::KsDeviceFactory::CreateDevice(type, connection));
        auto* fenwo = dynamic_cast<KsSensorFenwo*>(sensor.get());
        ASSERT_NE(fenwo, nullptr);
        EXPECT_FALSE(fenwo->IsAuxiliaryDataServerMode());
        EXPECT_TRUE(connection->IsOwner());
    }
    // This overload builds the sensor without a connection. For arguments 2 and 6, every
    // configuration property lacks F_EDITABLE; with 4 instead of 6, no device is built.
    std::unique_ptr<KestroDevice::KsSensor> replay(KestroDevice::KsDeviceFactory::CreateDevice(uint32_t{2}, 6u));
    ASSERT_NE(dynamic_cast<KsSensorFenwo*>(replay.get()), nullptr);
    for (KsProperty* property :
         replay->GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        EXPECT_EQ(property->GetFeatures() & KsProperty::F_EDITABLE, 0u) << property->GetId();
    }
    EXPECT_EQ(KestroDevice::KsDeviceFactory::CreateDevice(uint32_t{2}, 4u), nullptr);

    // The private factory builds the private twin, a Fenwo all the same.
    std::unique_ptr<KestroDevice::KsSensor> twin(KestroDevice::KsPrvDeviceFactory::CreateSensor(5, 6));
    ASSERT_NE(dynamic_cast<KsSensorFenwo*>(twin.get()), nullptr);
    // Besides being a Fenwo, the twin is also a KsPrvSensor.
    EXPECT_NE(dynamic_cast<KestroDevice::KsPrvSensor*>(twin.get()), nullptr);
}
