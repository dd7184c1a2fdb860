/*
 * Tests the enhanced Modbus carrier model at two levels. The first level feeds simulated answer
 * frames to its static Decode and Encode functions. The second runs its Get and Set exchanges over
 * a simulated serial Modbus slave. The decoders write into the main container or into the
 * serial-port and CAN-port containers, whose properties are the same objects as the main one's.
 * The tests read counts, elements, texts and modified flags back through small locking helpers.
 * Failure cases check two things: a refused frame leaves counts unchanged and ports still
 * modified, and a carrier without a connection sends nothing and never pauses.
 */
#include "device/KsCarrierEnhancedModbus.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"

#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "SimModbusCarrierPersonality.h"
#include "SimModbusSlave.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsConnectionUniversalModbus;
using KestroConnection::KsLibModbusSerial;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroDevice::KsCarrierEnhancedModbus;
using KestroException::TxComException;
using KestroException::TxNotConnectedException;
using KestroSim::SimModbusCarrierPersonality;
using KestroSim::SimModbusSlave;
using KestroTest::ExpectError;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;
using C = KsCarrierEnhancedModbus;
using Bytes = std::vector<uint8_t>;

// Slave address for every simulated answer and for the connection description, so requests and
// answers meet on the same personality.
constexpr uint8_t ADDRESS = 4;

// Every id the serial-port container holds; the tests use it to compare the shared property
// objects and to check that none is left modified.
const std::vector<uint32_t> SERIAL_IDS = {C::ID_SERIAL_BAUDRATE,   C::ID_SERIAL_ADDRESS,     C::ID_SERIAL_MAX_ECHOES,
                                          C::ID_SERIAL_RESOLUTION, C::ID_SERIAL_DATA_BITS,   C::ID_SERIAL_PARITY,
                                          C::ID_SERIAL_STOP_BITS,  C::ID_SERIAL_FLOW_CONTROL, C::ID_SERIAL_LOGICAL_PORT};
// The CAN-port counterpart of the serial list, nine ids like it, matching the nine properties the
// CAN container reports.
const std::vector<uint32_t> CAN_IDS = {C::ID_CAN_LOGICAL_PORT,        C::ID_CAN_BAUDRATE,  C::ID_CAN_FRAME_FORMAT,
                                       C::ID_CAN_BASE_TX_ID,          C::ID_CAN_BASE_RX_ID, C::ID_CAN_MAX_ECHOES,
                                       C::ID_CAN_RESOLUTION,          C::ID_CAN_INTER_MESSAGE_DELAY,
                                       C::ID_CAN_INTER_CYCLE_DELAY};

// A frame as the interface hands it over: the answer, its CRC, in a cleared
// 256-byte buffer.
struct Frame
{
    explicit Frame(const Bytes& aAnswer)
    {
        // Appending the CRC gives the decoders the bytes an interface would deliver; length
        // includes the CRC, which is why the expected sizes below end in + 2.
        const Bytes withCrc = SimModbusSlave::WithCrc(aAnswer);
        length = static_cast<int>(withCrc.size());
        std::copy(withCrc.begin(), withCrc.end(), buffer.begin());
    }
    // Value-initialised to zeros, so a decoder reading past length finds zeros rather than
    // leftover data.
    std::array<uint8_t, C::ANSWER_BUFFER_SIZE> buffer{};
    int length = 0;
};

// Reads one array element as a plain number, using the enum accessor for enum properties and the
// integer accessor otherwise; the lock covers both the type check and the read.
uint64_t Element(KsPropertiesContainer& aC, uint32_t aId, size_t aIndex)
{
    KsProperty* property = aC.GetProperty(aId);
    auto lock = property->Lock();
    if (property->GetType() == KsProperty::TYPE_ENUM) {
        return aC.GetEnumProperty(aId)->ValueT<uint64_t>(aIndex);
    }
    return aC.GetIntegerProperty(aId)->ValueT<uint64_t>(aIndex);
}

// Element count read under the property's lock; after a successful decode it equals the number of
// port records in the frame.
size_t Count(KsPropertiesContainer& aC, uint32_t aId)
{
    KsProperty* property = aC.GetProperty(aId);
    auto lock = property->Lock();
    return property->Count();
}

// Returns true at the first id whose property is flagged modified, locking each property only
// while it is checked.
bool AnyModified(KsPropertiesContainer& aC, const std::vector<uint32_t>& aIds)
{
    for (uint32_t id : aIds) {
        KsProperty* property = aC.GetProperty(id);
        auto lock = property->Lock();
        if (property->IsModified()) {
            return true;
        }
    }
    return false;
}

// First string of a text property; unlike the helpers above it takes no lock.
std::string Text(KsPropertiesContainer& aC, uint32_t aId)
{
    return aC.GetTextProperty(aId)->GetStringValue(0);
}

// The brace order of each record matches the expected table in the decoding test: logical port,
// baud rate, data bits, parity, stop bits, flow control, address, maximum echoes, resolution.
// Every field differs between the two ports, so a value landing in the wrong port or field shows.
SimModbusCarrierPersonality::Description TwoSerialPorts()
{
    SimModbusCarrierPersonality::Description d;
    d.mCurrentPort = 0xEE; // not a port property
    d.mSerialPorts = {{1, 9600, 7, 2, 2, 0, 17, 40, 10}, {2, 57600, 8, 1, 1, 1, 247, 1, 1000}};
    d.mCanPorts = {};
    return d;
}

TEST(CarrierTable, ContainersAndOwnership)
{
    auto carrier = std::make_unique<C>(nullptr);
    // Nine serial and nine CAN properties leave five for the rest.
    EXPECT_EQ(carrier->GetProperties()->Size(), 23u);
    EXPECT_EQ(carrier->GetSerialPortProperties()->Size(), 9u);
    EXPECT_EQ(carrier->GetCanPortProperties()->Size(), 9u);
    EXPECT_TRUE(carrier->GetProperties()->OwnsProperties());
    // The serial container is a view: each id resolves to the very object in the main container,
    // so a decode into either updates both.
    for (uint32_t id : SERIAL_IDS) {
        EXPECT_EQ(carrier->GetSerialPortProperties()->GetProperty(id), carrier->GetProperties()->GetProperty(id));
    }
    // Id 0xFFFF resolves to the serial flow control property.
    EXPECT_EQ(carrier->GetProperties()->GetProperty(0xFFFF)->GetDescription(), "Serial Port Flow Control");

    // A sensor's container takes everything over: the carrier then deletes
    // nothing (ASan reports a use after free or a double delete otherwise).
    KsPropertiesContainer sensor;
    sensor.AddProperties(*carrier->GetProperties());
    KsProperty* tx = sensor.GetProperty(C::ID_CAN_BASE_TX_ID);
    // Reading tx's description after the carrier is gone is what would expose a premature delete.
    carrier.reset();
    EXPECT_EQ(sensor.Size(), 23u);
    EXPECT_EQ(tx->GetDescription(), "CAN Port Base Tx Id");
}

TEST(CarrierDecoding, Answers)
{
    struct Case
    {
        const char* name;
        std::function<void(KsPropertiesContainer&, KsPropertiesContainer&, KsPropertiesContainer&)> run;
    };
    const Case cases[] = {
        {"version words 2 1 0 7",
         [](KsPropertiesContainer& m, KsPropertiesContainer&, KsPropertiesContainer&) {
             SimModbusCarrierPersonality::Description d;
             d.mVersion[0] = 2;
             d.mVersion[1] = 1;
             d.mVersion[2] = 0;
             d.mVersion[3] = 7;
             d.mSoftwarePartNumber = "SW-9";
             // 45 bytes in all with the CRC; the four version words come out joined by dots, and
             // decoding leaves both texts unmodified.
             const Frame f(SimModbusCarrierPersonality::SoftwareAnswer(ADDRESS, d));
             ASSERT_EQ(f.length, 45);
             C::DecodeSoftware(m, f.buffer.data(), f.length);
             EXPECT_EQ(Text(m, C::ID_FIRMWARE_VERSION), "2.1.0.7");
             EXPECT_EQ(Text(m, C::ID_SOFTWARE_PART_NUMBER), "SW-9");
             EXPECT_FALSE(AnyModified(m, {C::ID_FIRMWARE_VERSION, C::ID_SOFTWARE_PART_NUMBER}));
         }},
        {"texts filling their whole field",
         [](KsPropertiesContainer& m, KsPropertiesContainer&, KsPropertiesContainer&) {
             SimModbusCarrierPersonality::Description d;
             d.mPartNumber = std::string(32, 'P');
             d.mSerialNumber = std::string(32, 'S');
             // Both the highest and the lowest of 32 bits set, so the whole word must come
             // through.
             d.mOptions = 0x80000001;
             const Frame f(SimModbusCarrierPersonality::IdentityAnswer(ADDRESS, d));
             // Texts of 32 characters fill their fields with no terminator; the frame is 73 bytes
             // including the CRC.
             ASSERT_EQ(f.length, 73);
             C::DecodeIdentity(m, f.buffer.data(), f.length);
             EXPECT_EQ(Text(m, C::ID_PART_NUMBER), std::string(32, 'P'));
             EXPECT_EQ(Text(m, C::ID_SERIAL_NUMBER), std::string(32, 'S'));
             EXPECT_EQ(m.GetBitFieldProperty(C::ID_OPTIONS)->ValueT<uint64_t>(0), 0x80000001u);
         }},
        {"two serial ports, byte 4 ignored",
         [](KsPropertiesContainer&, KsPropertiesContainer& s, KsPropertiesContainer&) {
             const Frame f(SimModbusCarrierPersonality::SerialPortsAnswer(ADDRESS, TwoSerialPorts()));
             // 5 header bytes, two 13-byte serial records and 2 CRC bytes.
             ASSERT_EQ(f.length, 5 + 26 + 2);
             C::DecodeSerialPorts(s, f.buffer.data(), f.length);
             const std::vector<std::pair<uint32_t, std::array<uint64_t, 2>>> expected = {
                 {C::ID_SERIAL_LOGICAL_PORT, {1, 2}},  {C::ID_SERIAL_BAUDRATE, {9600, 57600}},
                 {C::ID_SERIAL_DATA_BITS, {7, 8}},     {C::ID_SERIAL_PARITY, {2, 1}},
                 {C::ID_SERIAL_STOP_BITS, {2, 1}},     {C::ID_SERIAL_FLOW_CONTROL, {0, 1}},
                 {C::ID_SERIAL_ADDRESS, {17, 247}},    {C::ID_SERIAL_MAX_ECHOES, {40, 1}},
                 {C::ID_SERIAL_RESOLUTION, {10, 1000}}};
             for (const auto& [id, values] : expected) {
                 SCOPED_TRACE(id);
                 // ASSERT so a wrong count stops the case before Element indexes past the array.
                 ASSERT_EQ(Count(s, id), 2u);
                 EXPECT_EQ(Element(s, id, 0), values[0]);
                 EXPECT_EQ(Element(s, id, 1), values[1]);
             }
             // A successful decode leaves every serial property unmodified, as if freshly read
             // from the device.
             EXPECT_FALSE(AnyModified(s, SERIAL_IDS));
         }},
        {"no CAN port",
         [](KsPropertiesContainer&, KsPropertiesContainer&, KsPropertiesContainer& c) {
             SimModbusCarrierPersonality::Description d;
             d.mCanPorts = {};
             const Frame f(SimModbusCarrierPersonality::CanPortsAnswer(ADDRESS, d));
             // A port count of zero must empty every CAN property.
             C::DecodeCanPorts(c, f.buffer.data(), f.length);
             for (uint32_t id : CAN_IDS) {
                 EXPECT_EQ(Count(c, id), 0u);
             }
             EXPECT_FALSE(AnyModified(c, CAN_IDS));
         }},
        {"port counts beyond the frame",
         [](KsPropertiesContainer&, KsPropertiesContainer& s, KsPropertiesContainer& c) {
             // Counts taken before the bad frames, compared at the end to show a refused frame
             // changes nothing.
             const size_t serialCount = Count(s, C::ID_SERIAL_BAUDRATE);
             const size_t canCount = Count(c, C::ID_CAN_BAUDRATE);
             Bytes serial = SimModbusCarrierPersonality::SerialPortsAnswer(ADDRESS, TwoSerialPorts());
             // Byte 3 is the serial port count: raising it from 2 to 3 asks for 5 + 3 × 13 + 2 =
             // 46 bytes while the frame still has 33.
             serial[3] = 3;
             const Frame fs(serial);
             ExpectError<TxComException>([&] { C::DecodeSerialPorts(s, fs.buffer.data(), fs.length); },
                                         "Received size too small, received: 33 expected: 46");
             SimModbusCarrierPersonality::Description d;
             Bytes can = SimModbusCarrierPersonality::CanPortsAnswer(ADDRESS, d);
             // A one-port frame of 27 bytes is 4 header bytes, one 21-byte record and the CRC, so
             // 255 records need 4 + 255 × 21 = 5359 bytes plus 2 CRC bytes, giving 5361.
             can[3] = 255; // records would reach byte 5,359
             const Frame fc(can);
             ExpectError<TxComException>([&] { C::DecodeCanPorts(c, fc.buffer.data(), fc.length); },
                                         "Received size too small, received: 27 expected: 5361");
             EXPECT_EQ(Count(s, C::ID_SERIAL_BAUDRATE), serialCount);
             EXPECT_EQ(Count(c, C::ID_CAN_BAUDRATE), canCount);
         }},
        {"a refused value keeps the counts and marks nothing clean",
         [](KsPropertiesContainer&, KsPropertiesContainer& s, KsPropertiesContainer&) {
             SimModbusCarrierPersonality::Description d = TwoSerialPorts();
             d.mSerialPorts[1].mBaudRate = 4800; // not a pair
             const Frame f(SimModbusCarrierPersonality::SerialPortsAnswer(ADDRESS, d));
             // Afterwards each property still has two elements and element 0 of the resolution is
             // port 0's 10. The serial properties stay modified, so nothing counts as read from
             // the device.
             EXPECT_NE(MessageOf([&] { C::DecodeSerialPorts(s, f.buffer.data(), f.length); }), "");
             EXPECT_EQ(Count(s, C::ID_SERIAL_RESOLUTION), 2u);
             EXPECT_EQ(Element(s, C::ID_SERIAL_RESOLUTION, 0), 10u);
             EXPECT_TRUE(AnyModified(s, SERIAL_IDS));

             d = TwoSerialPorts();
             d.mSerialPorts[0].mAddress = 0; // below 1
             const Frame g(SimModbusCarrierPersonality::SerialPortsAnswer(ADDRESS, d));
             // An address of 0 is refused like the baud rate above, again without changing the
             // count.
             EXPECT_NE(MessageOf([&] { C::DecodeSerialPorts(s, g.buffer.data(), g.length); }), "");
             EXPECT_EQ(Count(s, C::ID_SERIAL_ADDRESS), 2u);
             EXPECT_TRUE(AnyModified(s, SERIAL_IDS));
         }},
    };
    // Each case gets a fresh carrier and receives the main, serial-port and CAN-port containers in
    // that order, so no case sees values left by another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        C carrier(nullptr);
        c.run(*carrier.GetProperties(), *carrier.GetSerialPortProperties(), *carrier.GetCanPortProperties());
    }
}

TEST(CarrierEncoding, CanRecordCarriesTxIdAtOffsetSix)
{
    C carrier(nullptr);
    SimModbusCarrierPersonality::Description d;
    d.mCanPorts[0].mBaseTxId = 0x700;
    // A one-port CAN answer whose Tx id 0x700 is then replaced locally by 0x101 before encoding.
    const Frame f(SimModbusCarrierPersonality::CanPortsAnswer(ADDRESS, d));
    C::DecodeCanPorts(*carrier.GetCanPortProperties(), f.buffer.data(), f.length);
    auto* tx = carrier.GetCanPortProperties()->GetIntegerProperty(C::ID_CAN_BASE_TX_ID);
    tx->SetValue(0, 0x101);
    // EncodeCanPorts appends records after these three bytes, so record byte n is request byte 3 +
    // n.
    Bytes request = {ADDRESS, 0x45, 5};
    C::EncodeCanPorts(*carrier.GetCanPortProperties(), request);
    ASSERT_EQ(request.size(), 3u + 21u);
    // Request bytes 9 to 12 are record offset 6: 0x101 in four bytes, low byte first.
    EXPECT_EQ(Bytes(request.begin() + 9, request.begin() + 13), (Bytes{0x01, 0x01, 0x00, 0x00}));
    // The untouched Rx id still parses as 0x740, so writing the Tx id did not spill into its
    // neighbour.
    EXPECT_EQ(SimModbusCarrierPersonality::ParseCanPort(request.data() + 3).mBaseRxId, 0x740u);
}

// ---- Over the pseudo-terminal, through the tunnel's connection ------------

class CarrierLine : public testing::Test
{
protected:
    // The personality must sit on the slave before Connect, and the slave must be idle before the
    // carrier is built on the connected protocol.
    void Start(const SimModbusCarrierPersonality::Description& aDescription = {})
    {
        mCarrierSim = std::make_shared<SimModbusCarrierPersonality>(aDescription);
        mSlave.SetPersonality(ADDRESS, mCarrierSim);
        mProtocol.Connect();
        ASSERT_TRUE(mSlave.WaitIdle());
        mCarrier = std::make_unique<C>(&mProtocol);
    }

    // Number of carrier requests the personality recorded, used to prove whether an exchange
    // happened.
    size_t CarrierRequests() const { return mCarrierSim->GetCarrierRequests().size(); }

    // Declared first and so destroyed last, keeping waits instant through the whole fixture
    // including its teardown.
    ScopedInstantWaits mWaits;
    SimModbusSlave mSlave;
    std::shared_ptr<SimModbusCarrierPersonality> mCarrierSim;
    // mInfo, mSerial and mProtocol are initialised in declaration order and each uses the one
    // before; mSlave must come earlier still for its port name to exist.
    KsConnectionInfoModbus mInfo{mSlave.GetPortName(), "carrier", 115200, 0, 8, 1, ADDRESS};
    KsLibModbusSerial mSerial{&mInfo};
    KsConnectionUniversalModbus mProtocol{&mInfo, &mSerial};
    // Declared last, so the carrier is destroyed before the protocol it points to.
    std::unique_ptr<C> mCarrier;
};

TEST_F(CarrierLine, ReadsWritesAndFailures)
{
    Start(TwoSerialPorts());
    KsPropertiesContainer& m = *mCarrier->GetProperties();
    // GetConstants sends two requests, ending in 3 and then 2, and fills the identity and version
    // texts from the personality's defaults.
    mCarrier->GetConstants();
    EXPECT_EQ(Text(m, C::ID_PART_NUMBER), "CB-1000");
    EXPECT_EQ(Text(m, C::ID_SERIAL_NUMBER), "CB0001234");
    EXPECT_EQ(Text(m, C::ID_FIRMWARE_VERSION), "1.0.12.3");
    EXPECT_EQ(mCarrierSim->GetCarrierRequests(), (std::vector<Bytes>{{ADDRESS, 0x45, 3}, {ADDRESS, 0x45, 2}}));
    mCarrier->GetSerialPortConfig();
    mCarrier->GetCanPortConfig();
    // The main container sees the port counts because the port containers share its properties.
    EXPECT_EQ(Count(m, C::ID_SERIAL_BAUDRATE), 2u);
    EXPECT_EQ(Count(m, C::ID_CAN_BAUDRATE), 0u);

    // Nothing modified: no exchange and no pause.
    const size_t before = CarrierRequests();
    const uint64_t waited = ScopedInstantWaits::ElapsedMicroseconds();
    // Nothing is modified after the reads, so both setters return without a request and without
    // any timed wait.
    mCarrier->SetSerialPortConfig();
    mCarrier->SetCanPortConfig();
    EXPECT_EQ(CarrierRequests(), before);
    EXPECT_EQ(ScopedInstantWaits::ElapsedMicroseconds(), waited);

    // A changed serial port goes out with both records and the pause.
    m.GetIntegerProperty(C::ID_SERIAL_MAX_ECHOES)->SetValue(1, 33);
    mCarrier->SetSerialPortConfig();
    // The serial write is followed by at least 200 ms of pause, measured on the instant-wait
    // clock.
    EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds() - waited, 200000u);
    EXPECT_FALSE(AnyModified(m, SERIAL_IDS));
    const auto written = mCarrierSim->GetDescription().mSerialPorts;
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].mMaximumEchoes, 33);
    EXPECT_EQ(written[1].mBaudRate, 57600u);
    // 3 header bytes plus two 13-byte records.
    EXPECT_EQ(mCarrierSim->GetCarrierRequests().back().size(), 3u + 26u);

    // A failed write leaves the ports modified.
    m.GetIntegerProperty(C::ID_SERIAL_MAX_ECHOES)->SetValue(0, 5);
    // With writes confirmed wrongly the setter throws, and the modified flags must survive for a
    // retry.
    mCarrierSim->SetWrongWriteConfirmation(true);
    EXPECT_NE(MessageOf([&] { mCarrier->SetSerialPortConfig(); }), "");
    EXPECT_TRUE(AnyModified(m, SERIAL_IDS));
    mCarrierSim->SetWrongWriteConfirmation(false);
    // Waiting for the slave to go idle keeps leftovers of the failed exchange out of the retry.
    ASSERT_TRUE(mSlave.WaitIdle());
    mCarrier->SetSerialPortConfig();
    EXPECT_FALSE(AnyModified(m, SERIAL_IDS));

    // An exception answer.
    mCarrierSim->SetExceptionCode(0x04);
    // An exception reply with code 0x04 surfaces as a TxComException from GetConstants.
    ExpectError<TxComException>([&] { mCarrier->GetConstants(); }, "Received message has an error.");
    mCarrierSim->SetExceptionCode(0);

    // A port count beyond the answer: refused, the line emptied, the next
    // exchange works.
    mCarrierSim->SetExtraPortCount(1);
    // The personality adds one to the reported count, giving the same 46-against-33 refusal as the
    // decoding test, and the count stays 2.
    ExpectError<TxComException>([&] { mCarrier->GetSerialPortConfig(); },
                                "Received size too small, received: 33 expected: 46");
    EXPECT_EQ(Count(m, C::ID_SERIAL_BAUDRATE), 2u);
    mCarrierSim->SetExtraPortCount(0);
    mCarrier->GetSerialPortConfig();
    // The read after the refusal works and shows port 0's maximum echoes as 5, the value written
    // by the retry above.
    EXPECT_EQ(Element(m, C::ID_SERIAL_MAX_ECHOES, 0), 5u);
}

TEST_F(CarrierLine, CanTxIdRoundTrip)
{
    Start();
    KsPropertiesContainer& m = *mCarrier->GetProperties();
    mCarrier->GetCanPortConfig();
    m.GetIntegerProperty(C::ID_CAN_BASE_TX_ID)->SetValue(0, 0x101);
    const uint64_t waited = ScopedInstantWaits::ElapsedMicroseconds();
    mCarrier->SetCanPortConfig();
    // The CAN write pauses at least 100 ms.
    EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds() - waited, 100000u);
    const Bytes request = mCarrierSim->GetCarrierRequests().back();
    ASSERT_EQ(request.size(), 3u + 21u);
    EXPECT_EQ(Bytes(request.begin() + 9, request.begin() + 13), (Bytes{0x01, 0x01, 0x00, 0x00}));
    // Overwriting the local value with 5 means only the device copy can restore 0x101; the read
    // also clears the modified flags.
    m.GetIntegerProperty(C::ID_CAN_BASE_TX_ID)->SetValue(0, 0x5);
    mCarrier->GetCanPortConfig();
    EXPECT_EQ(Element(m, C::ID_CAN_BASE_TX_ID, 0), 0x101u);
    EXPECT_FALSE(AnyModified(m, CAN_IDS));
}

TEST(CarrierWithoutConnection, RefusesEveryExchange)
{
    ScopedInstantWaits waits;
    C carrier(nullptr);
    // A modified serial property keeps SetSerialPortConfig from returning early, so it too must
    // reach the connection check.
    carrier.GetProperties()->GetIntegerProperty(C::ID_SERIAL_MAX_ECHOES)->SetValue(0, 3);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetConstants", [&] { carrier.GetConstants(); }},
        {"GetSerialPortConfig", [&] { carrier.GetSerialPortConfig(); }},
        {"GetCanPortConfig", [&] { carrier.GetCanPortConfig(); }},
        {"SetSerialPortConfig", [&] { carrier.SetSerialPortConfig(); }},
        {"SetCanPortConfig", [&] { carrier.SetCanPortConfig(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        ExpectError<TxNotConnectedException>(call, "Modbus device not connected.");
    }
    // None of the refused calls took a pause.
    EXPECT_EQ(ScopedInstantWaits::Calls(), 0u);
}

} // namespace
