/*
 * Tests the Belunex sensor model against simulated register devices and against the device
 * factory. The table-driven Registers test gives each case a fresh simulated image and bench, then
 * checks the values read and the exact transactions sent back. Later tests cover calls without a
 * connection, and factory creation over SPI, over Modbus with a carrier, and from recordings. They
 * also cover cleanup when building the carrier throws, and a full run through a simulated Modbus
 * slave. The Belun not-ready counters are static and shared between sensors, so every test that
 * touches a device resets them before and after.
 */
#include "device/KsSensorBelunex.h"

#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsConnectionUniversalSpi.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/KsSpiFTDI.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsCarrierEnhancedModbus.h"
#include "device/KsDeviceFactory.h"
#include "device/KsSensorBelunexModbus.h"
#include "device/KsPropertyIds.h"

#include "BelunBench.h"
#include "ExceptionText.h"
#include "MpsseFakes.h"
#include "ScopedInstantWaits.h"
#include "SimBelunPersonality.h"
#include "SimModbusCarrierPersonality.h"
#include "SimModbusSlave.h"
#include "SimRegisterDevice.h"
#include "SimUniversalConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsCarrierEnhancedModbus;
using KestroDevice::KsSensorBelun;
using KestroDevice::KsSensorBelunex;
using KestroSim::SimRegisterDevice;
using KestroTest::ExpectError;
using KestroTest::ScopedInstantWaits;
using KestroTest::SimUniversalConnection;
using X = KsSensorBelunex;
using Bytes = std::vector<uint8_t>;
using Image = KestroSim::SimBelunPersonality::Description;

// Reaches the predicted temperature, which nothing in the model switches on.
class PredictingBelunex : public KsSensorBelunex
{
public:
    // The most-derived class builds the virtual bases.
    explicit PredictingBelunex(KestroConnection::KsConnection* aConnection)
        : KsSensor(aConnection, nullptr)
        , KsSensorBelun(aConnection, false)
        , KsSensorBelunex(aConnection, false)
    {
    }
    void ReadPredictedTemperature() { mReadPredictedTemperature = true; }
};

// Test bench over the predicting sensor, with a few helpers that read back properties and
// modification flags.
struct Bench : KestroTest::BelunBench<PredictingBelunex>
{
    using BelunBench::BelunBench;
    // Result states live in a separate container from the configuration properties returned by
    // P().
    KsPropertiesContainer& States() { return sensor->GetResultStates()->GetProperties(); }
    // Reads element 0 of the boolean property; the tests only use single-valued properties.
    bool Bool(uint32_t aId) { return P().GetBoolProperty(aId)->Value(0); }
    // Collects the descriptions of configuration properties still flagged modified, so a test can
    // check that SetConfig cleared them all or left them set.
    std::vector<std::string> Modified()
    {
        std::vector<std::string> names;
        for (KsProperty* p : P().FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
            if (p->IsModified()) {
                names.push_back(p->GetDescription());
            }
        }
        return names;
    }
};

TEST(BelunexSensor, Registers)
{
    struct Case
    {
        const char* name;
        std::function<void(Image&)> image;
        std::function<void(Bench&)> check;
    };
    // Each case pairs a tweak to the simulated image with checks run on a bench built from that
    // image, so no state carries over between cases.
    const Case cases[] = {
        {"crosstalk bytes 1 and 2 read as true and false, written back as 1 and 0", [](Image&) {},
         [](Bench& b) {
             // Every case calls GetConstants before GetConfig, because constants such as the
             // temperature scale come from the first call.
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             EXPECT_TRUE(b.Bool(X::ID_CROSSTALK_ECHO_REMOVAL));
             EXPECT_FALSE(b.Bool(X::ID_CROSSTALK_REMOVAL));
             // Dropped so that only the transactions of SetConfig are examined below.
             b.device->ClearTransactions();
             b.sensor->SetConfig();
             // Exactly one write reaches the crosstalk address, carrying the two booleans as bytes
             // 1 and 0.
             EXPECT_EQ(b.WritesAt(X::CROSSTALK_ADDRESS), std::vector<Bytes>{Bytes({1, 0})});
         }},
        {"pulse period 1000", [](Image& i) { i.mPulsePeriod = 1000; },
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             // The expected frequencies fit 100,000,000 / period with integer division: 1000 gives
             // 100000, 3 gives 33333333 with the remainder dropped, 2000 gives 50000.
             EXPECT_EQ(b.Int(X::ID_PULSE_FREQUENCY), 100000u);
         }},
        {"pulse period 3", [](Image& i) { i.mPulsePeriod = 3; },
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             EXPECT_EQ(b.Int(X::ID_PULSE_FREQUENCY), 33333333u);
         }},
        {"pulse period 0 keeps the frequency", [](Image& i) { i.mPulsePeriod = 2000; },
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             // A zero period is put into device memory after the first read, and the second
             // GetConfig keeps the earlier 50000 instead of dividing by zero.
             b.device->SetMemory(X::PULSE_PERIOD_ADDRESS, {0, 0});
             b.sensor->GetConfig();
             EXPECT_EQ(b.Int(X::ID_PULSE_FREQUENCY), 50000u);
         }},
        {"temperature exponent 4: scale 16 everywhere, raw 400 reads 25.0", [](Image& i) {
             i.mTemperatureExponent = 4;
             i.mSystemTemperature = 400;
         },
         [](Bench& b) {
             b.sensor->GetConstants();
             // The scale is 2 to the exponent: 4 gives 16, and it is applied to the constant and
             // to both temperature states.
             EXPECT_EQ(b.Int(X::ID_TEMPERATURE_SCALE), 16u);
             EXPECT_EQ(b.States().GetFloatProperty(X::ID_SYSTEM_TEMPERATURE)->GetScale(), 16u);
             EXPECT_EQ(b.States().GetFloatProperty(X::ID_PREDICTED_TEMPERATURE)->GetScale(), 16u);
             b.sensor->GetConfig();
             b.sensor->GetStates();
             // Raw 400 divided by scale 16 gives 25.0.
             EXPECT_FLOAT_EQ(b.States().GetFloatProperty(X::ID_SYSTEM_TEMPERATURE)->Value(0), 25.0f);
         }},
        {"a temperature exponent beyond 64 bits is refused", [](Image& i) { i.mTemperatureExponent = 64; },
         [](Bench& b) {
             // An exponent of 64 would not fit a 64-bit scale, so GetConstants throws out_of_range
             // with this exact message.
             ExpectError<std::out_of_range>([&] { b.sensor->GetConstants(); },
                                            "Temperature Scale: exponent 64 above 63.");
         }},
        {"temperatures are read on every call, the predicted one only when asked", [](Image&) {},
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             b.sensor->GetStates();
             // With scale 16, the little-endian bytes 0x20, 0x03 hold 800, which reads as 50.0.
             b.device->SetMemory(X::SYSTEM_TEMPERATURE_ADDRESS, {0x20, 0x03, 0, 0});
             b.connection->ClearReads();
             b.sensor->GetStates();
             EXPECT_FLOAT_EQ(b.States().GetFloatProperty(X::ID_SYSTEM_TEMPERATURE)->Value(0), 50.0f);
             // The second GetStates reads only the 4-byte system temperature block; the predicted
             // temperature is left out until it is requested.
             EXPECT_EQ(b.connection->GetReads(),
                       (std::vector<std::pair<uint32_t, uint32_t>>{{X::SYSTEM_TEMPERATURE_ADDRESS, 4}}));
             b.sensor->ReadPredictedTemperature();
             b.sensor->GetStates();
             EXPECT_FLOAT_EQ(b.States().GetFloatProperty(X::ID_PREDICTED_TEMPERATURE)->Value(0), 30.0f);
         }},
        {"LED 80 with levels 25, 50, 100 stores 100 and writes it at once", [](Image& i) {
             // Offset 75 of the configuration block holds the LED level.
             i.mConfig[75] = 80;
         },
         [](Bench& b) {
             b.sensor->GetConstants();
             b.device->ClearTransactions();
             b.sensor->GetConfig();
             // 80 lies between the levels 50 and 100 and is stored as 100.
             EXPECT_EQ(b.P().GetEnumProperty(X::ID_LED_INTENSITY)->Value(0), 100u);
             // The adjustment is already written back during GetConfig, so nothing is left
             // pending.
             EXPECT_FALSE(b.sensor->IsLedIntensityAdjusted());
             const std::vector<Bytes> blocks = b.WritesAt(X::CONFIG_ADDRESS);
             // GetConfig itself writes exactly one configuration block, and its byte 75 and device
             // memory both hold 100.
             ASSERT_EQ(blocks.size(), 1u);
             EXPECT_EQ(blocks[0].at(75), 100);
             EXPECT_EQ(b.device->GetMemory(X::CONFIG_ADDRESS + 75, 1), Bytes{100});
         }},
        {"SetConfig inside write enable, nothing modified afterwards", [](Image&) {},
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             b.P().GetIntegerProperty(X::ID_BASE_POINT_COUNT)->SetValue(0, 30);
             b.P().GetBoolProperty(X::ID_CROSSTALK_REMOVAL)->SetValue(0, true);
             b.P().GetTextProperty(X::ID_DEVICE_NAME)->SetValue(0, "rear");
             // One integer, one boolean and one text property have been changed, so three are
             // modified before the write.
             EXPECT_EQ(b.Modified().size(), 3u);
             b.device->ClearTransactions();
             b.sensor->SetConfig();
             EXPECT_EQ(b.Modified(), std::vector<std::string>{});
             const std::vector<uint8_t> opcodes = b.Opcodes();
             ASSERT_GE(opcodes.size(), 2u);
             // The first transaction enables writing and the last one disables it, so every write
             // sits inside one bracket.
             EXPECT_EQ(opcodes.front(), SimRegisterDevice::OP_WRITE_ENABLE);
             EXPECT_EQ(opcodes.back(), SimRegisterDevice::OP_WRITE_DISABLE);
             EXPECT_FALSE(b.device->IsWriteEnabled());
             // Setting crosstalk removal to true turns the stored bytes from 1,0 into 1,1.
             EXPECT_EQ(b.device->GetMemory(X::CROSSTALK_ADDRESS, 2), Bytes({1, 1}));
         }},
        {"SetConfig: every write plain inside the one write-enable bracket", [](Image&) {},
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             // Value 2 sets only bit 1, so the pulse byte below is written as 0 and the table byte
             // as 1.
             b.P().GetBitFieldProperty(X::ID_TEMPERATURE_COMPENSATION)->SetValue(0, 2);
             b.device->ClearTransactions();
             b.sensor->SetConfig();
             // Opcode, address and bytes of every transaction: write enable,
             // the configuration block, the two compensation bytes (bit 0,
             // then bit 1 of 0x1148), the crosstalk bytes, write disable.
             std::vector<std::tuple<uint8_t, uint32_t, Bytes>> sent;
             for (const auto& t : b.device->GetTransactions()) {
                 // Writes of at most two bytes are compared by content; longer transactions are
                 // compared only by length, as zero vectors of that size.
                 sent.emplace_back(t.mOpcode, t.mAddress, t.mOpcode == SimRegisterDevice::OP_WRITE && t.mLength <= 2 ? t.mData : Bytes(t.mLength));
             }
             const std::vector<std::tuple<uint8_t, uint32_t, Bytes>> expected = {
                 {SimRegisterDevice::OP_WRITE_ENABLE, 0, {}},
                 {SimRegisterDevice::OP_WRITE, X::CONFIG_ADDRESS, Bytes(82)},
                 {SimRegisterDevice::OP_WRITE, X::TEMP_COMP_PULSE_ADDRESS, {0}},
                 {SimRegisterDevice::OP_WRITE, X::TEMP_COMP_TABLE_ADDRESS, {1}},
                 {SimRegisterDevice::OP_WRITE, X::CROSSTALK_ADDRESS, {1, 0}},
                 {SimRegisterDevice::OP_WRITE_DISABLE, 0, {}},
             };
             EXPECT_EQ(sent, expected);
             // The 82-byte block is checked separately: what was sent must equal what the device
             // now holds.
             EXPECT_EQ(b.WritesAt(X::CONFIG_ADDRESS).at(0), b.device->GetMemory(X::CONFIG_ADDRESS, 82));
             EXPECT_FALSE(b.device->IsWriteEnabled());
         }},
        {"a failed configuration write leaves the properties modified", [](Image&) {},
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             b.P().GetIntegerProperty(X::ID_BASE_POINT_COUNT)->SetValue(0, 30);
             // The simulated device answers a write with an execution error, so SetConfig throws
             // part way through.
             b.device->SetWriteError(SimRegisterDevice::ERROR_EXECUTION, 1);
             EXPECT_THROW(b.sensor->SetConfig(), std::exception);
             // The failed write must not clear the modified flag, so the change can be sent again.
             EXPECT_EQ(b.Modified(), std::vector<std::string>{"Base Point Count"});
         }},
        {"two rows of segments give positions to every echo", [](Image& i) { i.mVertical = 2; },
         [](Bench& b) {
             b.sensor->GetConstants();
             b.sensor->GetConfig();
             // The last argument matches the echo count expected from GetResultEchoes.
             KestroSim::SimBelunPersonality::PutFrame(*b.device, 5, 4);
             ASSERT_TRUE(b.sensor->GetEchoes());
             EXPECT_EQ(b.sensor->GetResultEchoes()->GetEchoCount(1), 4u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each case so counts left by an earlier bench cannot change this one, and
        // again after the loop for later tests.
        KsSensorBelun::ResetNotReadyCounters();
        Image image;
        c.image(image);
        Bench bench(image);
        c.check(bench);
    }
    KsSensorBelun::ResetNotReadyCounters();
}

TEST(BelunexSensor, WithoutConnectionNothingIsRead)
{
    ScopedInstantWaits waits;
    // A sensor built with a null connection.
    KsSensorBelunex sensor(nullptr);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetConstants", [&] { sensor.GetConstants(); }},
        {"GetConfig", [&] { sensor.GetConfig(); }},
        {"SetConfig", [&] { sensor.SetConfig(); }},
        {"GetStates", [&] { sensor.GetStates(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Each of the four calls must throw this exact runtime_error.
        ExpectError<std::runtime_error>(call, "No connection associated to the device.");
    }
    // No call may wait before failing, so the instant-wait counter stays at zero.
    EXPECT_EQ(ScopedInstantWaits::Calls(), 0u);
}

// ---- Device factory, type 13 ------------------------------------------------

TEST(BelunexFactory, DeviceType13)
{
    using KestroDevice::KsDeviceFactory;
    // Reads the connection type property that the factory sets: 1, 2 or 3 in the cases below.
    const auto kind = [](KestroDevice::KsSensor* aSensor) {
        return aSensor->GetProperties()->GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE)->Value(0);
    };
    ScopedInstantWaits waits;
    // The fake adapter library can only be bound once per process, so the test is skipped when
    // another pair already holds it.
    if (KestroTest::MpsseFakes::UseComplete() == nullptr) {
        GTEST_SKIP() << "another adapter library pair is bound in this process";
    }
    ASSERT_EQ(KestroTest::MpsseFakes::InstallPersonality(0, "belun temperature-exponent=3 echoes=2"), "");
    {
        // Over SPI: the Belunex alone, protocol kind 3; it owns the stack.
        // The connection overload connects and reads the device type.
        auto* info = new KestroConnection::KsConnectionInfoSpi(KestroConnection::CONNECTION_SPI, "spi", 0, 2500);
        auto* spi = new KestroConnection::KsSpiFTDI(info, nullptr);
        auto* protocol = new KestroConnection::KsConnectionUniversalSpi(info, spi);
        // The overload that takes only a connection finds the type by reading the device; the
        // unique_ptr then owns the sensor and, through it, the protocol stack.
        std::unique_ptr<KestroDevice::KsSensor> sensor(KsDeviceFactory::CreateDevice(protocol));
        auto* belunex = dynamic_cast<KsSensorBelunex*>(sensor.get());
        ASSERT_NE(belunex, nullptr);
        // Over SPI there is no carrier, and the connection type is 3.
        EXPECT_EQ(belunex->GetCarrier(), nullptr);
        EXPECT_EQ(kind(sensor.get()), 3);
        EXPECT_TRUE(protocol->IsOwner());
        KsSensorBelun::ResetNotReadyCounters();
        sensor->GetConstants();
        sensor->GetConfig();
        EXPECT_EQ(sensor->GetProperties()->GetIntegerProperty(X::ID_TEMPERATURE_SCALE)->Value(0), 8);
        ASSERT_TRUE(sensor->GetEchoes());
        EXPECT_EQ(sensor->GetResultEchoes()->GetEchoCount(1), 2u);
        KsSensorBelun::ResetNotReadyCounters();
    }
    {
        // Over Modbus: a carrier on the same connection, protocol kind 2.
        auto* info = new KestroConnection::KsConnectionInfoModbus("/dev/null", "belunex", 115200, 0, 8, 1, 1);
        auto* serial = new KestroConnection::KsLibModbusSerial(info);
        auto* tunnel = new KestroConnection::KsConnectionUniversalModbus(info, serial);
        // Here the type 13 is given explicitly, and the factory adds a carrier on the same tunnel.
        std::unique_ptr<KestroDevice::KsSensor> sensor(KsDeviceFactory::CreateDevice(uint16_t{13}, tunnel));
        auto* belunex = dynamic_cast<KsSensorBelunex*>(sensor.get());
        ASSERT_NE(belunex, nullptr);
        ASSERT_NE(belunex->GetCarrier(), nullptr);
        EXPECT_EQ(kind(sensor.get()), 2);
        // The carrier's serial-number property appears in the sensor's own property container.
        EXPECT_NE(sensor->GetProperties()->GetTextProperty(KsCarrierEnhancedModbus::ID_SERIAL_NUMBER), nullptr);
    }
    // Recordings.
    const struct
    {
        uint32_t mKind;
        bool mCarrier;
    } recordings[] = {{2, true}, {3, false}};
    {
        // Kind 1: the model of the carrier's own register map.
        std::unique_ptr<KestroDevice::KsSensor> sensor(KsDeviceFactory::CreateDevice(uint32_t{13}, uint32_t{1}));
        // Kind 1 gives the Modbus register-map model, which is not a Belunex at all.
        ASSERT_NE(dynamic_cast<KestroDevice::KsSensorBelunexModbus*>(sensor.get()), nullptr);
        EXPECT_EQ(dynamic_cast<KsSensorBelunex*>(sensor.get()), nullptr);
        EXPECT_EQ(kind(sensor.get()), 1);
    }
    // Kinds 2 and 3 both give a Belunex, with a carrier only for kind 2.
    for (const auto& r : recordings) {
        SCOPED_TRACE(r.mKind);
        std::unique_ptr<KestroDevice::KsSensor> sensor(KsDeviceFactory::CreateDevice(uint32_t{13}, r.mKind));
        auto* belunex = dynamic_cast<KsSensorBelunex*>(sensor.get());
        ASSERT_NE(belunex, nullptr);
        EXPECT_EQ(belunex->GetCarrier() != nullptr, r.mCarrier);
        EXPECT_EQ(kind(sensor.get()), r.mCarrier ? 2 : 3);
        // A recorded sensor is read-only and never reaches a device.
        ExpectError<std::runtime_error>([&] { belunex->GetStates(); }, "No connection associated to the device.");
    }
}

// A tunnel whose deletion the test sees.
class CountedTunnel : public KestroConnection::KsConnectionUniversalModbus
{
public:
    using KsConnectionUniversalModbus::KsConnectionUniversalModbus;
    // Counts destructor runs so the test can see that the tunnel was released.
    ~CountedTunnel() override { ++sDeleted; }
    // Static and shared, so it is set to zero right before the call it measures.
    static inline int sDeleted = 0;
};

// The carrier cannot be built: the Belunex already built is released, and
// with it the connection it owns; nothing leaks (LeakSanitizer).
TEST(BelunexFactory, CarrierThatCannotBeBuiltReleasesTheSensor)
{
    using KestroDevice::KsDeviceFactory;
    // Guard whose destructor restores the default carrier maker even if an assertion ends the test
    // early.
    struct Restore
    {
        ~Restore() { KsDeviceFactory::SetCarrierMaker(nullptr); }
    } restore;
    // Replaces the carrier maker with one that always throws bad_alloc.
    KsDeviceFactory::SetCarrierMaker([](KestroConnection::KsConnection*) -> KsCarrierEnhancedModbus* {
        throw std::bad_alloc();
    });
    auto* info = new KestroConnection::KsConnectionInfoModbus("/dev/null", "belunex", 115200, 0, 8, 1, 1);
    auto* serial = new KestroConnection::KsLibModbusSerial(info);
    auto* tunnel = new CountedTunnel(info, serial);
    // Reset after the tunnel is built and before the failing call.
    CountedTunnel::sDeleted = 0;
    // The exception propagates out of CreateDevice unchanged.
    EXPECT_THROW(KsDeviceFactory::CreateDevice(uint16_t{13}, tunnel), std::bad_alloc);
    // Exactly one tunnel deletion: the partly built sensor released the connection it owned.
    EXPECT_EQ(CountedTunnel::sDeleted, 1);

    // The default maker is back: a Belunex with its carrier.
    KsDeviceFactory::SetCarrierMaker(nullptr);
    info = new KestroConnection::KsConnectionInfoModbus("/dev/null", "belunex", 115200, 0, 8, 1, 1);
    serial = new KestroConnection::KsLibModbusSerial(info);
    std::unique_ptr<KestroDevice::KsSensor> sensor(
        KsDeviceFactory::CreateDevice(uint16_t{13}, new CountedTunnel(info, serial)));
    auto* belunex = dynamic_cast<KsSensorBelunex*>(sensor.get());
    ASSERT_NE(belunex, nullptr);
    // With the default maker back, the carrier is built again.
    EXPECT_NE(belunex->GetCarrier(), nullptr);
}

// A type 2 description through the connection factory (register protocol
// over the serial line), then the device factory: a Belunex with its carrier
// on the pseudo-terminal.
TEST(BelunexFactory, EndToEndOverTheCarrier)
{
    // Reset before the run, and again at the end, because the counters are static.
    KsSensorBelun::ResetNotReadyCounters();
    ScopedInstantWaits waits;
    KestroSim::SimModbusSlave slave;
    // Built with 13, the device type that the factory maps to the Belunex.
    auto device = std::make_shared<SimRegisterDevice>(13);
    Image image;
    // Same LED level as the register case, so GetConfig must write 100 back through the carrier.
    image.mConfig[75] = 80;
    KestroSim::SimBelunPersonality(image).Install(*device);
    auto carrier = std::make_shared<KestroSim::SimModbusCarrierPersonality>(
        KestroSim::SimModbusCarrierPersonality::Description{}, device);
    // The carrier personality answers on the simulated slave and forwards to the register device.
    slave.SetPersonality(4, carrier);

    auto* info = new KestroConnection::KsConnectionInfoModbus(slave.GetPortName(), "belunex", 115200, 0, 8, 1, 4);
    KestroConnection::KsConnection* top = nullptr;
    try {
        // If creation throws, the test deletes info itself; on success it does not delete it.
        top = KestroConnection::KsConnectionFactory::CreateConnection(info, nullptr, 13);
    } catch (...) {
        delete info;
        throw;
    }
    // The type is read over the connection made above.
    std::unique_ptr<KestroDevice::KsSensor> sensor(KestroDevice::KsDeviceFactory::CreateDevice(top));
    auto* belunex = dynamic_cast<KsSensorBelunex*>(sensor.get());
    ASSERT_NE(belunex, nullptr);
    ASSERT_NE(belunex->GetCarrier(), nullptr);

    KsPropertiesContainer& p = *sensor->GetProperties();
    sensor->GetConstants();
    // The default image gives scale 16 and the carrier's default part number.
    EXPECT_EQ(p.GetIntegerProperty(X::ID_TEMPERATURE_SCALE)->Value(0), 16);
    EXPECT_EQ(p.GetTextProperty(KsCarrierEnhancedModbus::ID_PART_NUMBER)->GetStringValue(0), "CB-1000");
    // The LED level 80 becomes 100 and goes back to the sensor at once.
    sensor->GetConfig();
    EXPECT_EQ(p.GetEnumProperty(X::ID_LED_INTENSITY)->Value(0), 100u);
    EXPECT_EQ(device->GetMemory(X::CONFIG_ADDRESS + 75, 1), Bytes{100});
    // The default image yields 100000, as in the period-1000 case.
    EXPECT_EQ(p.GetIntegerProperty(X::ID_PULSE_FREQUENCY)->Value(0), 100000);

    // The carrier's port settings are clean after a write, as the rest.
    p.GetIntegerProperty(KsCarrierEnhancedModbus::ID_SERIAL_MAX_ECHOES)->SetValue(0, 12);
    p.GetBoolProperty(X::ID_CROSSTALK_ECHO_REMOVAL)->SetValue(0, false);
    sensor->SetConfig();
    // The echo limit is written to the carrier's first serial port.
    EXPECT_EQ(carrier->GetDescription().mSerialPorts.at(0).mMaximumEchoes, 12);
    // Echo removal is now false and crosstalk removal was already false, so both bytes are 0.
    EXPECT_EQ(device->GetMemory(X::CROSSTALK_ADDRESS, 2), Bytes({0, 0}));
    for (KsProperty* property : p.FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        EXPECT_FALSE(property->IsModified()) << property->GetDescription();
    }
    EXPECT_FALSE(device->IsWriteEnabled());

    // A frame with six echoes is put on the device.
    KestroSim::SimBelunPersonality::PutFrame(*device, 9, 6);
    ASSERT_TRUE(sensor->GetEchoes());
    sensor->GetStates();
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoCount(1), 6u);
    // The default image's raw temperature reads 25.0 at scale 16, as in the register case.
    EXPECT_FLOAT_EQ(sensor->GetResultStates()->GetProperties().GetFloatProperty(X::ID_SYSTEM_TEMPERATURE)->Value(0),
                    25.0f);
    KsSensorBelun::ResetNotReadyCounters();
}

} // namespace
