/*
 * Exercises KsLibModbusSerial against a SimModbusSlave. Each ModbusLine test gets a fresh slave
 * with a generic personality at address 1, holding registers from 10 and input registers from 20,
 * and a description pointing at the slave's port. Faults pushed onto the slave replace, split,
 * corrupt, pause, extend or withhold its next answer. The tests then check the exception text, the
 * layer's connected state, and that the following exchange still succeeds; WaitIdle between steps
 * lets the slave finish one answer before the next request goes out. Further tests cover an owner
 * and sharer on one line, device listing from a folder named by an environment variable, and a
 * layer that owns its description.
 */
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxConnectionFailed.h"
#include "connection/TxNotConnectedException.h"

#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "SimModbusGenericPersonality.h"
#include "SimModbusSlave.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KestroConnection::KsConnectionInfo;
using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsLibModbusSerial;
using KestroException::TxComException;
using KestroException::TxConnectionFailed;
using KestroException::TxNotConnectedException;
using KestroSim::SimModbusGenericPersonality;
using KestroSim::SimModbusSlave;
using KestroTest::ExpectError;
using Fault = SimModbusSlave::Fault;

// The errno number and system text of a timed-out receive, as the layer embeds them in its
// exception messages.
const std::string sTimedOut = "110: Connection timed out";

// Copies the first aLength bytes of a receive buffer so they can be compared with a whole expected
// frame; aLength must not exceed the buffer size.
std::vector<uint8_t> Answer(const std::vector<uint8_t>& aBuffer, int aLength)
{
    return std::vector<uint8_t>(aBuffer.begin(), aBuffer.begin() + aLength);
}

// A line with the generic slave at address 1.
class ModbusLine : public testing::Test
{
protected:
    // Holding registers 10 to 14 read 0x1111 to 0x5555 and input registers 20 to 22 read 0xA1 to
    // 0xA3; later tests rely on these exact values.
    void SetUp() override
    {
        mGeneric = std::make_shared<SimModbusGenericPersonality>();
        mGeneric->SetHoldingRegisters(10, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555});
        mGeneric->SetInputRegisters(20, {0xA1, 0xA2, 0xA3});
        mSlave.SetPersonality(1, mGeneric);
        mInfo = MakeInfo(mSlave.GetPortName());
    }

    // Passes the port name for both of the first two fields and fixes 8 data bits and 1 stop bit;
    // in the failure texts below, parity 0 prints as N, 1 as E and 3 as a blank.
    static std::unique_ptr<KsConnectionInfoModbus> MakeInfo(const std::string& aPort, uint32_t aParity = 0,
                                                            uint32_t aBaud = 115200, uint8_t aAddress = 1)
    {
        return std::make_unique<KsConnectionInfoModbus>(aPort, aPort, aBaud, aParity, 8, 1, aAddress);
    }

    // Falls back to the fixture's mInfo. The layer keeps the pointer, because later changes to
    // mInfo reach it, so the description must outlive the returned layer.
    std::unique_ptr<KsLibModbusSerial> Connected(KsConnectionInfoModbus* aInfo = nullptr)
    {
        auto layer = std::make_unique<KsLibModbusSerial>(aInfo != nullptr ? aInfo : mInfo.get());
        layer->Connect();
        return layer;
    }

    // A raw exchange of [address, function] answered under the device
    // type's length rule.
    int CustomExchange(KsLibModbusSerial& aLayer, uint8_t aFunction, uint16_t aDeviceType)
    {
        // The request is only the address and function bytes; the answer's length comes from the
        // device type passed to the receive, not from the request.
        const uint8_t request[2] = {aLayer.GetModbusInfo()->GetSlaveAddress(), aFunction};
        aLayer.SendRawRequest(request, 2);
        // Returns the byte count the layer wrote into mBuffer, which includes the two CRC bytes.
        return aLayer.ReceiveCustomCommandConfirmation(mBuffer.data(), aDeviceType);
    }

    // Declared first, so it is constructed before the slave and any layer, and destroyed after
    // them.
    KestroTest::ScopedInstantWaits mWaits;
    SimModbusSlave mSlave;
    // Kept so tests can change registers, the report-slave-id answer and the detection counts of
    // address 1 after SetUp.
    std::shared_ptr<SimModbusGenericPersonality> mGeneric;
    // Tests change its slave address to steer the next exchange of a layer already built over it.
    std::unique_ptr<KsConnectionInfoModbus> mInfo;
    // Exactly one frame's room, so that ASan sees any write past it.
    std::vector<uint8_t> mBuffer = std::vector<uint8_t>(256);
};

// Argument errors quote the settings back, while open failures quote the errno and its system
// text; both must be fatal and leave no libmodbus context.
TEST_F(ModbusLine, ConnectFailuresLeaveTheLayerClosed)
{
    struct Case
    {
        const char* name;
        std::string port;
        uint32_t parity;
        uint32_t baud;
        std::string text;
    };
    const std::string port = mSlave.GetPortName();
    const std::vector<Case> cases = {
        {"parity out of range", port, 3, 115200,
         "Wrong argument on modbus device creation, Serial Port:" + port +
             " Baud: 115200 Parity:   Data Bits: 8 Stop Bits: 1"},
        {"empty port name", "", 0, 115200,
         "Wrong argument on modbus device creation, Serial Port: Baud: 115200 Parity: N Data Bits: 8 Stop Bits: 1"},
        {"baud rate 0", port, 1, 0,
         "Wrong argument on modbus device creation, Serial Port:" + port +
             " Baud: 0 Parity: E Data Bits: 8 Stop Bits: 1"},
        {"missing path", "/nonexistent/ttyUSB9", 0, 115200,
         "Connection failed, libmodbus errno: (2),  msg: No such file or directory"},
        {"not a terminal", "/dev/null", 2, 115200,
         "Connection failed, libmodbus errno: (25),  msg: Inappropriate ioctl for device"},
    };
    // Each case gets its own description and layer, so a failed connect in one case cannot leave
    // state for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = MakeInfo(c.port, c.parity, c.baud);
        KsLibModbusSerial layer(info.get());
        try {
            layer.Connect();
            ADD_FAILURE() << "connected";
        } catch (const TxConnectionFailed& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
            EXPECT_TRUE(error.IsFatal());
        }
        EXPECT_FALSE(layer.IsConnected());
        EXPECT_EQ(layer.GetModbusContext(), nullptr);
    }
}

// Connect queries the device type. With nobody at address 7, the silence-ended receive times out.
// Connect must then give the port back, which the same layer proves by connecting once the address
// is 1 again.
TEST_F(ModbusLine, ASilentSlaveFailsTheConnectAndClosesTheLine)
{
    mInfo->SetSlaveAddress(7); // nobody answers there
    KsLibModbusSerial layer(mInfo.get());
    ExpectError<TxComException>([&] { layer.Connect(); },
                                "Error on modbus modbus_receive_raw_confirmation_timeoutEnd in "
                                "ReceiveRawConfirmation (" +
                                    sTimedOut + ").");
    EXPECT_FALSE(layer.IsConnected());
    // The port is free again: a layer for the answering slave connects.
    mInfo->SetSlaveAddress(1);
    EXPECT_NO_THROW(layer.Connect());
}

// Connect reads the device type from the report-slave-id answer. The expected positions show the
// byte pair moving with the total length, and other lengths, or a byte count beyond the frame,
// give 0 without failing the connect.
TEST_F(ModbusLine, DeviceTypeComesFromTheReportSlaveIdFrame)
{
    struct Case
    {
        const char* name;
        size_t length;         // generic answer of this total length
        std::vector<uint8_t> replace; // or these bytes instead
        uint16_t expected;
    };
    std::vector<uint8_t> countAboveFrame = SimModbusGenericPersonality::ReportSlaveIdAnswer(1, 40, 0x1234);
    // Offset 2 is raised to 200, more than the frame carries, so only the count disagrees with the
    // bytes actually sent.
    countAboveFrame[2] = 200;
    const std::vector<Case> cases = {
        {"56 bytes: bytes 52-53", 56, {}, 0x1234},
        {"72 bytes: bytes 52-53", 72, {}, 0x1234},
        {"156 bytes: bytes 152-153", 156, {}, 0x1234},
        {"158 bytes: bytes 154-155", 158, {}, 0x1234},
        {"60 bytes with a matching byte count", 60, {}, 0},
        {"byte count above the frame", 0, SimModbusSlave::WithCrc(countAboveFrame), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without replacement bytes resize the generic answer; the others make the slave
        // send the given frame once in its place.
        if (c.replace.empty())
            mGeneric->SetReportSlaveId(c.length, 0x1234);
        else
            mSlave.PushFault(Fault::Replace(c.replace));
        auto layer = Connected();
        EXPECT_TRUE(layer->IsConnected());
        EXPECT_EQ(layer->GetDeviceType(), c.expected);
        // The line is clean and usable afterwards.
        uint16_t values[2] = {};
        // A register read right after Connect shows that no byte of an odd-sized answer was left
        // on the line.
        EXPECT_EQ(layer->ReadRegisters(10, 2, values), 2);
        EXPECT_EQ(values[1], 0x2222);
    }
}

TEST_F(ModbusLine, ATwoByteAnswerIsNoData)
{
    // FF FF is the one two-byte frame whose CRC holds.
    mSlave.PushFault(Fault::Replace({0xFF, 0xFF}));
    KsLibModbusSerial layer(mInfo.get());
    // Connect fails on this answer instead of reading a device type from it, and the layer ends
    // closed.
    ExpectError<TxComException>([&] { layer.Connect(); }, "No data received.");
    EXPECT_FALSE(layer.IsConnected());
}

// After Connect the response time-out is 10 s and the byte time-out 0.1 s. A device-type query
// that fails by silence, bad CRC or exception 4 must still leave the 10 s response time-out in
// place.
TEST_F(ModbusLine, TimeoutsAfterConnectSurviveAFailedDeviceQuery)
{
    auto layer = Connected();
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    layer->GetResponseTimeout(seconds, microseconds);
    EXPECT_EQ(seconds, 10u);
    EXPECT_EQ(microseconds, 0u);
    // The byte time-out is read straight from the libmodbus context the layer exposes.
    modbus_get_byte_timeout(layer->GetModbusContext(), &seconds, &microseconds);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(microseconds, 100000u);

    for (const Fault& fault : {Fault::NoAnswer(), Fault::BadCrc(), Fault::Exception(4)}) {
        mSlave.PushFault(fault);
        EXPECT_THROW(layer->QueryDeviceType(), TxComException);
        layer->GetResponseTimeout(seconds, microseconds);
        EXPECT_EQ(seconds, 10u);
        EXPECT_EQ(microseconds, 0u);
        // The faulted answer must be finished before the next query, or its bytes could be read as
        // the next answer.
        ASSERT_TRUE(mSlave.WaitIdle());
    }
    // With no fault pushed, the query returns 5, the generic slave's type throughout these tests.
    EXPECT_EQ(layer->QueryDeviceType(), 5);
}

// Under rule 3, a 0x41 answer is 11 bytes plus 5 per detection (n 4: 11 + 20 = 31; n 49 reaches
// exactly 256). A 0x6A answer is 11 plus 6 per detection (n 40: 11 + 240 = 251). Rule 2 has its
// own sizes, e.g. 12 + 3 × 6 = 30 for 0x41.
TEST_F(ModbusLine, CustomAnswersAreSizedByTheDeviceTypesRule)
{
    struct Case
    {
        int rule;
        uint8_t function;
        uint8_t count;
        uint16_t deviceType;
        int length;
    };
    const std::vector<Case> cases = {
        {3, 0x41, 0, 7, 11},  {3, 0x41, 4, 8, 31},   {3, 0x41, 49, 9, 256}, {3, 0x6A, 0, 14, 11},
        {3, 0x6A, 40, 20, 251}, {2, 0x41, 0, 13, 12}, {2, 0x41, 3, 13, 30},  {2, 0x6A, 5, 13, 5},
    };
    auto layer = Connected();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << " function " << int(c.function) << " n "
                                        << int(c.count));
        mGeneric->SetDetections(c.rule, c.count, c.count);
        // ASSERT stops the case before Answer compares bytes beyond what the layer reported.
        ASSERT_EQ(CustomExchange(*layer, c.function, c.deviceType), c.length);
        EXPECT_EQ(Answer(mBuffer, c.length),
                  SimModbusSlave::WithCrc(SimModbusGenericPersonality::DetectionAnswer(1, c.function, c.rule,
                                                                                       c.count)));
    }
}

// Every failed custom receive must leave the line empty. After each case the slave finishes, and a
// normal exchange of 11 + 2 × 6 = 23 bytes (rule 3, function 0x6A, two detections) must succeed.
TEST_F(ModbusLine, FailedReceivesFlushAndTheNextExchangeStartsClean)
{
    // Failures found by the silence-ended receive carry -1 instead of an errno text.
    const std::string customFailure =
        "Error on modbus modbus_receive_raw_confirmation_timeoutEnd in ReceiveRawConfirmation (-1).";
    struct Case
    {
        const char* name;
        std::vector<Fault> faults;
        uint8_t count;
        std::string text;
    };
    // For the first case, 41 detections under 0x6A make 11 + 41 × 6 = 257 bytes, one more than a
    // frame may hold.
    const std::vector<Case> cases = {
        {"a count that passes 256 bytes", {}, 41, customFailure},
        {"exception answer 0xEA", {Fault::Exception(2)}, 1, "Received message has an error."},
        {"bad CRC", {Fault::BadCrc()}, 3, customFailure},
        {"a pause longer than the byte time-out", {Fault::Split(5, 300000)}, 3, customFailure},
        {"no answer", {Fault::NoAnswer()}, 3, customFailure},
    };
    auto layer = Connected();
    // A 0.2 s response time-out keeps the no-answer case short. The split pause of 300000 µs is
    // longer than the 0.1 s byte time-out set at connect.
    layer->SetResponseTimeout(0, 200000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mGeneric->SetDetections(3, c.count, c.count);
        for (const Fault& fault : c.faults) {
            mSlave.PushFault(fault);
        }
        ExpectError<TxComException>([&] { CustomExchange(*layer, 0x6A, 7); }, c.text);
        ASSERT_TRUE(mSlave.WaitIdle());
        mGeneric->SetDetections(3, 2, 2);
        EXPECT_EQ(CustomExchange(*layer, 0x6A, 7), 23);
    }
}

TEST_F(ModbusLine, AnswersThatArriveWholeEnough)
{
    auto layer = Connected();
    mGeneric->SetDetections(3, 10, 10);

    // A pause shorter than the byte time-out: one frame.
    mSlave.PushFault(Fault::Split(20, 20000));
    // 61 = 11 + 10 × 5 for function 0x41 under rule 3, the same length as an unsplit answer.
    EXPECT_EQ(CustomExchange(*layer, 0x41, 7), 61);

    // Trailing bytes stay out of the frame and are gone before the next
    // exchange.
    mSlave.PushFault(Fault::Trailing({0x01, 0x6A, 0x00, 0x00}));
    EXPECT_EQ(CustomExchange(*layer, 0x41, 7), 61);
    ASSERT_TRUE(mSlave.WaitIdle());
    // 71 = 11 + 10 × 6 for 0x6A. The right length shows that the four trailing bytes were not
    // taken as the start of this answer.
    EXPECT_EQ(CustomExchange(*layer, 0x6A, 7), 71);

    // Exception answers under both custom rules and under the sized receive.
    mSlave.PushFault(Fault::Exception(4));
    // Device types 7 and 13 use different length rules, and both must recognise the exception
    // frame.
    ExpectError<TxComException>([&] { CustomExchange(*layer, 0x41, 7); }, "Received message has an error.");
    mSlave.PushFault(Fault::Exception(4));
    ExpectError<TxComException>([&] { CustomExchange(*layer, 0x41, 13); }, "Received message has an error.");
    // Function 0x01, read coils, starting at 0 with a count of 8.
    const uint8_t readCoils[6] = {1, 0x01, 0, 0, 0, 8};
    layer->SendRawRequest(readCoils, 6); // the generic slave has no coils: exception 0x81
    ExpectError<TxComException>([&] { layer->ReceiveRawConfirmation(mBuffer.data(), 20); },
                                "Received message has an error.");
}

// ReceiveRawConfirmation with a length expects exactly that many bytes; with 0 it reads until the
// line falls silent.
TEST_F(ModbusLine, SizedAndSilenceEndedReceives)
{
    auto layer = Connected();
    const uint8_t request[2] = {1, 0x45};

    // A non-standard function: exactly the expected length.
    const std::vector<uint8_t> answer = SimModbusSlave::WithCrc({1, 0x45, 4, 9, 8, 7, 6});
    mSlave.PushFault(Fault::Replace(answer));
    layer->SendRawRequest(request, 2);
    EXPECT_EQ(layer->ReceiveRawConfirmation(mBuffer.data(), 9), 9);
    EXPECT_EQ(Answer(mBuffer, 9), answer);

    // A bad CRC under the sized receive names the system's error text.
    std::vector<uint8_t> bad = answer;
    // Flipping one data byte breaks the CRC but keeps the length, so only the CRC check can fail.
    bad[4] ^= 0xFF;
    mSlave.PushFault(Fault::Replace(bad));
    layer->SendRawRequest(request, 2);
    ExpectError<TxComException>([&] { layer->ReceiveRawConfirmation(mBuffer.data(), 9); },
                                "Error on modbus modbus_receive_raw_confirmation_sizeEnd in ReceiveRawConfirmation "
                                "(74: Bad message).");

    // A device that keeps sending stops the silence-ended receive at 256
    // bytes.
    mSlave.PushFault(Fault::Chatter(700));
    const uint8_t reportSlaveId[2] = {1, 0x11};
    layer->SendRawRequest(reportSlaveId, 2);
    ExpectError<TxComException>([&] { layer->ReceiveRawConfirmation(mBuffer.data(), 0); },
                                "Error on modbus modbus_receive_raw_confirmation_timeoutEnd in "
                                "ReceiveRawConfirmation (90: Message too long).");
    ASSERT_TRUE(mSlave.WaitIdle());
    // The query succeeds after the chatter, so no overlong bytes were left waiting for it.
    EXPECT_EQ(layer->QueryDeviceType(), 5);
}

// Device type 10 has no custom length rule, so the receive throws before reading. The pending 11 +
// 1 × 5 = 16-byte answer stays on the line for a type 7 receive.
TEST_F(ModbusLine, UnsupportedDeviceTypeTouchesNothing)
{
    auto layer = Connected();
    mGeneric->SetDetections(3, 1, 1);
    const uint8_t request[2] = {1, 0x41};
    const size_t before = mSlave.GetRequestCount();
    layer->SendRawRequest(request, 2);
    // The terminal hands the request to the slave a moment later.
    ASSERT_TRUE(mSlave.WaitForRequests(before + 1));
    ASSERT_TRUE(mSlave.WaitIdle());
    // Taken once the slave is idle, so any request the failing receive sent would raise the count.
    const size_t requests = mSlave.GetRequestCount();
    ExpectError<std::runtime_error>([&] { layer->ReceiveCustomCommandConfirmation(mBuffer.data(), 10); },
                                    "TX custom command not supported for this sensor.");
    EXPECT_EQ(mSlave.GetRequestCount(), requests);
    // The answer is still there for a receive of the right rule.
    EXPECT_EQ(layer->ReceiveCustomCommandConfirmation(mBuffer.data(), 7), 16);
}

// Each failure carries one fixed text per operation and no libmodbus errno, whether the library
// refused the call or the slave answered with an exception.
TEST_F(ModbusLine, Registers)
{
    auto layer = Connected();
    uint16_t values[128] = {};
    EXPECT_EQ(layer->ReadRegisters(11, 3, values), 3);
    EXPECT_EQ(std::vector<uint16_t>(values, values + 3), (std::vector<uint16_t>{0x2222, 0x3333, 0x4444}));
    EXPECT_EQ(layer->ReadInputRegisters(20, 3, values), 3);
    EXPECT_EQ(std::vector<uint16_t>(values, values + 3), (std::vector<uint16_t>{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(layer->WriteRegisters(12, 0xBEEF), 1);
    EXPECT_EQ(mGeneric->GetHoldingRegister(12), 0xBEEF);

    // 126 registers are refused before anything is sent.
    const size_t requests = mSlave.GetRequestCount();
    // 126 is over the 125-register limit for one Modbus read, so the request never reaches the
    // slave.
    ExpectError<TxComException>([&] { layer->ReadRegisters(10, 126, values); },
                                "Error on modbus_read_registers in ReadRegisters.");
    EXPECT_EQ(mSlave.GetRequestCount(), requests);

    // Exception answers (registers that do not exist).
    ExpectError<TxComException>([&] { layer->ReadRegisters(500, 2, values); },
                                "Error on modbus_read_registers in ReadRegisters.");
    ExpectError<TxComException>([&] { layer->ReadInputRegisters(500, 2, values); },
                                "Error on modbus_read_input_registers in ReadRegistersReadInputRegisters.");
    ExpectError<TxComException>([&] { layer->WriteRegisters(500, 1); },
                                "Error on modbus_write_register in WriteRegisters.");
}

// The layer applies the description's slave address to each exchange, so changing mInfo after
// Connect redirects the next read.
TEST_F(ModbusLine, TheSlaveAddressIsReadFromTheDescriptionOnEveryExchange)
{
    auto second = std::make_shared<SimModbusGenericPersonality>();
    second->SetHoldingRegisters(10, {0x0202});
    mSlave.SetPersonality(2, second);
    auto layer = Connected();
    uint16_t value = 0;
    layer->ReadRegisters(10, 1, &value);
    EXPECT_EQ(value, 0x1111);
    mInfo->SetSlaveAddress(2);
    layer->ReadRegisters(10, 1, &value);
    EXPECT_EQ(value, 0x0202);
    // The first byte of the last request shows the address that actually went out.
    EXPECT_EQ(mSlave.GetRequests().back()[0], 2);

    // An address the library refuses is the library's failure.
    mInfo->SetSlaveAddress(250);
    // 250 is above the highest Modbus unicast address, 247, so libmodbus rejects it with EINVAL.
    ExpectError<TxConnectionFailed>([&] { layer->ReadRegisters(10, 1, &value); },
                                    "Connection failed, libmodbus errno: (22),  msg: Invalid argument");
}

// A layer that was never connected rejects every kind of exchange with the same fatal
// not-connected error.
TEST_F(ModbusLine, ExchangesOnAClosedLayerAreRefused)
{
    KsLibModbusSerial layer(mInfo.get());
    const uint8_t request[2] = {1, 0x11};
    uint16_t value = 0;
    for (auto call : std::vector<std::function<void()>>{
             [&] { layer.SendRawRequest(request, 2); },
             [&] { layer.ReceiveRawConfirmation(mBuffer.data(), 0); },
             [&] { layer.ReadRegisters(10, 1, &value); },
             [&] { layer.WriteRegisters(10, 1); },
             [&] { layer.SendRawBytes(request, 2, true); },
         }) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const TxNotConnectedException& error) {
            EXPECT_EQ(std::string(error.what()), "Modbus device not connected.");
            EXPECT_TRUE(error.IsFatal());
        }
    }
}

// SendRawBytes with true appends the CRC itself (6 bytes go out as 8); with false it sends the
// bytes as given. Both requests read register 10 and get 0x1111.
TEST_F(ModbusLine, RawBytes)
{
    auto layer = Connected();
    layer->SetResponseTimeout(0, 200000);
    const std::vector<uint8_t> request{1, 3, 0, 10, 0, 1};
    const std::vector<uint8_t> expected = SimModbusSlave::WithCrc({1, 3, 2, 0x11, 0x11});

    // The answer may come in more than one piece; collect it.
    auto receiveAnswer = [&] {
        std::vector<uint8_t> received;
        while (received.size() < expected.size()) {
            const int count = layer->ReceiveRawBytes(mBuffer.data());
            if (count <= 0)
                break;
            received.insert(received.end(), mBuffer.begin(), mBuffer.begin() + count);
        }
        return received;
    };

    EXPECT_EQ(layer->SendRawBytes(request.data(), 6, true), 8);
    EXPECT_EQ(receiveAnswer(), expected);

    const std::vector<uint8_t> framed = SimModbusSlave::WithCrc(request);
    EXPECT_EQ(layer->SendRawBytes(framed.data(), 8, false), 8);
    EXPECT_EQ(receiveAnswer(), expected);
    // Once the whole answer has been collected, one more receive finds nothing and returns 0.
    EXPECT_EQ(layer->ReceiveRawBytes(mBuffer.data()), 0);
}

// A sharer built over a connected owner shares the owner's libmodbus context but keeps its own
// address and device type. Its connected state follows the owner: it stays usable after its own
// Disconnect, loses the line when the owner disconnects or is destroyed, and gets it back when the
// owner reconnects.
TEST_F(ModbusLine, ASharerFollowsTheOwnersLine)
{
    auto second = std::make_shared<SimModbusGenericPersonality>();
    second->SetHoldingRegisters(10, {0x0202});
    // Device type 9 from a 158-byte answer, where it sits in bytes 154-155.
    second->SetReportSlaveId(158, 9);
    mSlave.SetPersonality(2, second);
    auto secondInfo = MakeInfo(mSlave.GetPortName(), 0, 115200, 2);

    auto owner = Connected();
    auto sharer = std::make_unique<KsLibModbusSerial>(secondInfo.get(), owner.get());
    ASSERT_TRUE(sharer->IsShared());
    sharer->Connect();
    EXPECT_EQ(sharer->GetDeviceType(), 9);
    EXPECT_EQ(owner->GetDeviceType(), 5);
    uint16_t value = 0;
    sharer->ReadRegisters(10, 1, &value);
    EXPECT_EQ(value, 0x0202);

    struct Step
    {
        const char* name;
        std::function<void()> action;
        bool sharerConnected;
    };
    const std::vector<Step> steps = {
        {"the sharer disconnects", [&] { sharer->Disconnect(); }, true},
        {"the owner disconnects", [&] { owner->Disconnect(); }, false},
        {"the owner connects again", [&] { owner->Connect(); }, true},
        {"the owner connects once more", [&] { owner->Connect(); }, true},
        {"the owner is destroyed", [&] { owner.reset(); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        EXPECT_EQ(sharer->IsConnected(), step.sharerConnected);
        if (owner) {
            // While the owner exists, both layers report the same context, including null after
            // the owner disconnects.
            EXPECT_EQ(sharer->GetModbusContext(), owner->GetModbusContext());
            uint16_t ownerValue = 0;
            if (owner->IsConnected()) {
                owner->ReadRegisters(10, 1, &ownerValue);
                EXPECT_EQ(ownerValue, 0x1111);
            }
        }
        if (step.sharerConnected) {
            value = 0;
            sharer->ReadRegisters(10, 1, &value);
            EXPECT_EQ(value, 0x0202);
        } else {
            EXPECT_EQ(sharer->GetModbusContext(), nullptr);
            ExpectError<TxNotConnectedException>([&] { sharer->ReadRegisters(10, 1, &value); },
                                                 "Modbus device not connected.");
            const uint8_t request[2] = {2, 0x11};
            ExpectError<TxNotConnectedException>([&] { sharer->SendRawRequest(request, 2); },
                                                 "Modbus device not connected.");
            // A sharer cannot reopen the line by itself; Connect is refused while the owner is
            // closed or gone.
            ExpectError<TxNotConnectedException>([&] { sharer->Connect(); }, "Modbus device not connected.");
        }
    }
}

// Passing a layer that is not connected as the second argument makes no sharer; the new layer
// opens the port itself.
TEST_F(ModbusLine, ALayerBuiltBesideAClosedOneHasItsOwnLine)
{
    KsLibModbusSerial closed(mInfo.get());
    auto info = MakeInfo(mSlave.GetPortName());
    KsLibModbusSerial layer(info.get(), &closed);
    EXPECT_FALSE(layer.IsShared());
    layer.Connect();
    EXPECT_TRUE(layer.IsConnected());
    EXPECT_FALSE(closed.IsConnected());
}

// Sets an environment variable for its lifetime and restores the old value on destruction. A
// variable that was unset, or set to an empty string, ends up unset.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* aName, const std::string& aValue)
        : mName(aName)
    {
        if (const char* old = std::getenv(aName))
            mOld = old;
        ::setenv(aName, aValue.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (mOld.empty())
            ::unsetenv(mName);
        else
            ::setenv(mName, mOld.c_str(), 1);
    }

private:
    // Points at the caller's string, which must outlive this object.
    const char* mName;
    std::string mOld;
};

TEST_F(ModbusLine, DeviceListOfTheSerialDeviceFolder)
{
    KestroTest::TempDir folder;
    // Only the symlink leads to the simulated slave; the other two entries are plain files.
    std::filesystem::create_symlink(mSlave.GetPortName(), folder.File("ttyUSB0"));
    std::ofstream(folder.File("ttyS1")) << "";
    std::ofstream(folder.File("notatty")) << "";
    // GetDeviceList looks in the folder named by this variable.
    const ScopedEnvironment environment("KESTRO_SERIAL_DEVICE_FOLDER", folder.Path().string());

    std::vector<std::unique_ptr<KsConnectionInfo>> list;
    for (KsConnectionInfo* entry : KsLibModbusSerial::GetDeviceList()) {
        // Each listed entry is taken into a unique_ptr so the test frees it.
        list.emplace_back(entry);
    }
    // The plain file notatty is left out while the plain file ttyS1 is listed, so the choice goes
    // by name; the test expects ttyS1 before ttyUSB0.
    ASSERT_EQ(list.size(), 2u);
    const std::string paths[2] = {folder.File("ttyS1").string(), folder.File("ttyUSB0").string()};
    for (size_t i = 0; i < 2; ++i) {
        auto* info = dynamic_cast<KsConnectionInfoModbus*>(list[i].get());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetPortName(), paths[i]);
        EXPECT_EQ(info->GetDisplayName(), paths[i]);
        EXPECT_EQ(info->GetAddress(), paths[i]);
        EXPECT_EQ(info->GetDescription(), paths[i]);
        EXPECT_EQ(info->GetBaudRate(), 115200u);
        EXPECT_EQ(info->GetParity(), 0u);
        EXPECT_EQ(info->GetDataBits(), 8);
        EXPECT_EQ(info->GetStopBits(), 1);
        EXPECT_EQ(info->GetSlaveAddress(), 1);
    }
    auto* usb = dynamic_cast<KsConnectionInfoModbus*>(list[1].get());
    KsLibModbusSerial layer(usb);
    // Connecting through the listed symlink reaches the generic slave, type 5.
    layer.Connect();
    EXPECT_EQ(layer.GetDeviceType(), 5);
    // A description equal to the path is not the virtual COM port description.
    EXPECT_FALSE(layer.IsVirtualCOMPort());
}

TEST(KsLibModbusSerial, VirtualComPortByDescription)
{
    // IsVirtualCOMPort compares the description exactly, so the trailing space alone fails the
    // match.
    KsConnectionInfoModbus plain("/dev/ttyACM0", "Tavrix Virtual COM Port ", 115200, 0, 8, 1, 1);
    KsConnectionInfoModbus virtualPort("/dev/ttyACM0", "Tavrix Virtual COM Port", 115200, 0, 8, 1, 1);
    EXPECT_FALSE(KsLibModbusSerial(&plain).IsVirtualCOMPort());
    EXPECT_TRUE(KsLibModbusSerial(&virtualPort).IsVirtualCOMPort());
}

TEST(KsLibModbusSerial, OwnedDescriptionIsFreedWithTheLayer)
{
    auto* layer = new KsLibModbusSerial(new KsConnectionInfoModbus("/dev/ttyS0", "", 115200, 0, 8, 1, 1));
    // With SetOwner(true), the layer deletes the description it was given when it is destroyed.
    layer->SetOwner(true);
    delete layer; // LSan reports the description if it stays
}

} // namespace
