/*
 * Drives the Modbus register protocol against a simulated slave on a pseudo-terminal, where a
 * tunnel personality forwards framed requests to a simulated register device. Connect stops the
 * carrier's engine by writing to it and polling it, then writes the device configuration.
 * Disconnect restarts the engine and closes the serial line even when that write fails. Each test
 * calls Open to connect and then marks the slave's request count, so Requests and RequestsOf see
 * only later traffic, with the address byte removed. As the expected request tables show, function
 * 0x42 carries reads, 0x43 writes and 0x44 single-byte commands.
 */
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxTimeoutException.h"

#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "SimModbusSlave.h"
#include "SimModbusTunnelPersonality.h"
#include "SimRegisterDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KestroConnection;
using KestroSim::SimModbusSlave;
using KestroSim::SimModbusTunnelPersonality;
using KestroSim::SimRegisterDevice;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t aCount, uint8_t aSeed = 1)
{
    Bytes bytes(aCount);
    // The i >> 8 term adds one more for each 256-byte block. With seed 1, index 0 holds 1 and
    // index 256 holds 2 instead of repeating, so a chunk placed 256 bytes off is caught.
    for (size_t i = 0; i < aCount; ++i)
        bytes[i] = static_cast<uint8_t>(aSeed + 5 * i + (i >> 8));
    return bytes;
}

// The register protocol through a simulated carrier board on a
// pseudo-terminal, slave address 3.
class UniversalModbus : public testing::Test
{
protected:
    void SetUp() override
    {
        // The device belongs to the tunnel. Type 13 is the value Connect is expected to read back
        // from it.
        mDevice = &mTunnel->GetDevice();
        mDevice->SetDeviceType(13);
        // The tunnel answers as slave address 3, the same address the description below uses.
        mSlave.SetPersonality(3, mTunnel);
    }

    void Open()
    {
        mProtocol.Connect();
        // Waiting for the slave to go idle keeps late connect traffic out of the count taken next.
        ASSERT_TRUE(mSlave.WaitIdle());
        mDevice->ClearTransactions();
        mFirstRequest = mSlave.GetRequestCount();
    }

    // Requests since Open, without address.
    std::vector<Bytes> Requests() const
    {
        std::vector<Bytes> all = mSlave.GetRequests();
        std::vector<Bytes> result;
        // The first byte of each request is the slave address. Dropping it leaves the function
        // code first, which is what RequestsOf tests.
        for (size_t i = mFirstRequest; i < all.size(); ++i)
            result.emplace_back(all[i].begin() + 1, all[i].end());
        return result;
    }

    std::vector<Bytes> RequestsOf(uint8_t aFunction) const
    {
        std::vector<Bytes> result;
        for (const Bytes& request : Requests()) {
            if (request[0] == aFunction)
                result.push_back(request);
        }
        return result;
    }

    // Members are initialised in declaration order. The slave must exist before the description
    // reads its port name, and the description and serial layer must exist before the protocol
    // that points at them. Reordering these lines breaks construction.
    ScopedInstantWaits mWaits;
    SimModbusSlave mSlave;
    std::shared_ptr<SimModbusTunnelPersonality> mTunnel = std::make_shared<SimModbusTunnelPersonality>();
    SimRegisterDevice* mDevice = nullptr;
    KsConnectionInfoModbus mInfo {mSlave.GetPortName(), "carrier", 115200, 0, 8, 1, 3};
    KsLibModbusSerial mSerial {&mInfo};
    KsConnectionUniversalModbus mProtocol {&mInfo, &mSerial};
    size_t mFirstRequest = 0;
};

TEST_F(UniversalModbus, ConnectStopsTheEngineAndInitialises)
{
    // With three stop polls still running, the engine is seen stopped on the fourth poll, which
    // the count of 4 below checks.
    mTunnel->SetEngineStopPolls(3);
    mProtocol.Connect();
    EXPECT_TRUE(mProtocol.IsConnected());
    EXPECT_EQ(mProtocol.GetDeviceType(), 13);
    EXPECT_EQ(mProtocol.GetReadyPollInterval(), 100);
    // Connect writes 0 to the engine exactly once. The seven bytes at 0xFFFB00 are the
    // configuration it is expected to leave.
    EXPECT_EQ(mTunnel->GetEngineWrites(), std::vector<uint16_t> {0});
    EXPECT_EQ(mTunnel->GetEnginePolls(), 4);
    EXPECT_EQ(mDevice->GetMemory(0xFFFB00, 7), (Bytes {1, 0, 0, 0, 0, 0, 3}));

    mProtocol.Disconnect();
    EXPECT_FALSE(mProtocol.IsConnected());
    // Disconnect appends a write of 1, after which the engine runs again.
    EXPECT_EQ(mTunnel->GetEngineWrites(), (std::vector<uint16_t> {0, 1}));
    EXPECT_TRUE(mTunnel->IsEngineRunning());
}

TEST_F(UniversalModbus, AnEngineThatNeverStops)
{
    // A value of -1 keeps the engine running forever, so OpenTransport must give up.
    mTunnel->SetEngineStopPolls(-1);
    const uint64_t start = ScopedInstantWaits::ElapsedMicroseconds();
    try {
        mProtocol.OpenTransport();
        ADD_FAILURE() << "no exception";
    } catch (const KestroException::TxTimeoutException& error) {
        EXPECT_EQ(std::string(error.what()), "Carrier engine never stopped");
        // Giving up raises a non-fatal time-out.
        EXPECT_FALSE(error.IsFatal());
    }
    // 1000 polls 10 ms apart (and the serial layer's own short waits).
    EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds() - start, 10000000u);
    // The lower bound comes from 1000 polls of 10 ms each, 10 s in all. The upper bound leaves 100
    // ms for the serial layer's own waits.
    EXPECT_LT(ScopedInstantWaits::ElapsedMicroseconds() - start, 10100000u);
    // The first poll plus the 1000 repeated ones make 1001.
    EXPECT_EQ(mTunnel->GetEnginePolls(), 1001);
    // Nothing stays open, and the engine runs again.
    EXPECT_FALSE(mProtocol.IsConnected());
    // After giving up, the engine is still restarted with a write of 1, although no connection is
    // kept.
    EXPECT_EQ(mTunnel->GetEngineWrites(), (std::vector<uint16_t> {0, 1}));
}

TEST_F(UniversalModbus, DisconnectClosesTheLineWhenTheEngineWriteFails)
{
    Open();
    // The exception answer makes the engine restart write fail. The line must still close, and no
    // write of 1 is recorded.
    mSlave.PushFault(SimModbusSlave::Fault::Exception(0x04));
    mProtocol.Disconnect();
    EXPECT_FALSE(mSerial.IsConnected());
    EXPECT_EQ(mTunnel->GetEngineWrites(), std::vector<uint16_t> {0});
}

TEST_F(UniversalModbus, ExchangesAndTheirSizes)
{
    Open();
    const uint16_t none = 0;
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<Bytes> requests; // tunnel requests, without address
    };
    const Bytes data = Pattern(600);
    mDevice->SetMemory(0x100100, data);
    Bytes back(600);
    const uint32_t size600 = 600;
    const uint32_t size1 = 1;
    // Reads go out in chunks of at most 247 bytes: 600 = 247 + 247 + 106. Each chunk's address
    // advances by the previous length: 0x100100, 0x1001F7, then 0x1002EE. The address is sent low
    // byte first, followed by a zero byte and the length.
    const Case cases[] = {
        {"600-byte read",
         [&] { mProtocol.ReadRaw(0x0B, 0x100100, back.data(), size600, 0, none); },
         {{0x42, 0x00, 0x01, 0x10, 0x00, 247},
          {0x42, 0xF7, 0x01, 0x10, 0x00, 247},
          {0x42, 0xEE, 0x02, 0x10, 0x00, 106}}},
        {"status", [&] { mProtocol.ReadStatus(2); }, {{0x44, 0x05, 0x00}}},
        {"write enable", [&] { mProtocol.SetWriteEnable(true, 0); }, {{0x44, 0x06, 0x00}, {0x44, 0x05, 0x00}}},
        {"command with parameter",
         [&] { mProtocol.WriteRaw(0x57, 0, data.data() + 1, size1, 0, none, none, none); },
         {{0x44, 0x57, data[1]}}},
        {"reset with option", [&] { mProtocol.Reset(0, 1); }, {{0x44, 0x99, 0x82}}},
        {"reset without option", [&] { mProtocol.Reset(1, 0); }, {{0x44, 0x99, 0x00}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row marks its own start, so only its requests are compared. SetWriteEnable shows as
        // the enable command followed by a status check. The two reset rows differ only in their
        // third byte.
        mFirstRequest = mSlave.GetRequestCount();
        row.call();
        EXPECT_EQ(Requests(), row.requests);
    }
    // The chunked read reassembles all 600 bytes in order.
    EXPECT_EQ(back, data);
}

TEST_F(UniversalModbus, WritesInChunksWithReadyWaits)
{
    Open();
    const Bytes data = Pattern(600, 3);
    // Zero busy reads make each ready wait a single status request, which the exact sequence below
    // relies on.
    mDevice->SetBusyReads(0);
    mProtocol.WriteRegister(0x000400, data.data(), 600, 0);
    std::vector<Bytes> writes = RequestsOf(0x43);
    ASSERT_EQ(writes.size(), 3u);
    const uint32_t lengths[] = {247, 247, 106};
    uint32_t offset = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        // For the second chunk, 0x400 + 247 = 0x4F7, sent as 0xF7, 0x04, 0x00, then 0 and the
        // length 247. Addresses stay below 0x10000 here, so the third address byte is 0.
        const uint32_t address = 0x400 + offset;
        EXPECT_EQ(Bytes(writes[i].begin(), writes[i].begin() + 6),
                  (Bytes {0x43, uint8_t(address), uint8_t(address >> 8), 0, 0, uint8_t(lengths[i])}));
        EXPECT_EQ(Bytes(writes[i].begin() + 6, writes[i].end()),
                  Bytes(data.begin() + offset, data.begin() + offset + lengths[i]));
        offset += lengths[i];
    }
    // Enable and its check; each chunk and its ready wait; disable and its
    // check.
    std::vector<uint8_t> sequence;
    // Command requests are recorded by their command byte and the others by function code. Enable,
    // status and disable therefore show as 0x06, 0x05 and 0x04.
    for (const Bytes& request : Requests())
        sequence.push_back(request[0] == 0x44 ? request[1] : request[0]);
    EXPECT_EQ(sequence, (std::vector<uint8_t> {0x06, 0x05, 0x43, 0x05, 0x43, 0x05, 0x43, 0x05, 0x04, 0x05}));
    EXPECT_EQ(mDevice->GetMemory(0x400, 600), data);
}

TEST_F(UniversalModbus, FailuresAndRetries)
{
    Open();
    mDevice->SetMemory(0x100000, Pattern(8));
    uint8_t back[8] = {};
    const uint16_t none = 0;
    const uint32_t size8 = 8;
    struct Case {
        const char* name;
        std::vector<SimModbusSlave::Fault> faults;
        uint16_t retries;
        size_t requests;
        std::string error;
    };
    // A valid but short frame: a register answer of two bytes.
    const SimModbusSlave::Fault shortFrame = SimModbusSlave::Fault::Replace(SimModbusSlave::WithCrc({3, 0x03, 2, 0, 0}));
    // Only this prefix is compared, using rfind at position 0, because the message goes on after
    // the opening parenthesis.
    const std::string badCrc = "Error on modbus modbus_receive_raw_confirmation_sizeEnd in ReceiveRawConfirmation (";
    // Attempts are the retry count plus one. Two bad CRCs with 2 retries succeed on the third
    // request. The same two with 1 retry use up both attempts and fail.
    const Case cases[] = {
        {"missing bytes", {shortFrame}, 0, 1, "Missing bytes in modbus packet."},
        {"missing bytes then good", {shortFrame}, 1, 2, ""},
        {"retry count plus one", {SimModbusSlave::Fault::BadCrc(), SimModbusSlave::Fault::BadCrc()}, 2, 3, ""},
        {"every attempt fails", {SimModbusSlave::Fault::BadCrc(), SimModbusSlave::Fault::BadCrc()}, 1, 2, badCrc},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Waiting for idle before and after each row stops a pending fault or late reply from one
        // row leaking into the next.
        ASSERT_TRUE(mSlave.WaitIdle());
        mFirstRequest = mSlave.GetRequestCount();
        for (const auto& fault : row.faults)
            mSlave.PushFault(fault);
        const std::string error = MessageOf([&] { mProtocol.ReadRaw(0x0B, 0x100000, back, size8, row.retries, none); });
        if (row.error == badCrc)
            EXPECT_EQ(error.rfind(badCrc, 0), 0u) << error;
        else
            EXPECT_EQ(error, row.error);
        EXPECT_EQ(Requests().size(), row.requests);
        // Only successful rows compare the data, which must be the full pattern even after a
        // retry.
        if (row.error.empty())
            EXPECT_EQ(Bytes(back, back + 8), Pattern(8));
        ASSERT_TRUE(mSlave.WaitIdle());
    }
}

TEST_F(UniversalModbus, TimeOutsAndBufferSize)
{
    Open();
    const uint16_t none = 0;
    const uint16_t readTimeout = 300;
    const uint16_t writeTimeout = 200;
    uint8_t bytes[1100] = {};
    const uint32_t size4 = 4;
    // A device that never reports ready makes both calls run out their time-outs.
    mDevice->SetNeverReady(true);
    try {
        mProtocol.ReadRaw(0x0B, 0x100000, bytes, size4, 0, readTimeout);
        ADD_FAILURE() << "no exception";
    } catch (const KestroException::TxTimeoutException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "(KsConnectionUniversalModbus::Read) Timeout expired. Device not ready for other operation ( "
                  "timeout: 300 ).");
        // Unlike the engine time-out, these ready time-outs are fatal.
        EXPECT_TRUE(error.IsFatal());
    }
    // Polls every 100 ms.
    EXPECT_EQ(RequestsOf(0x44).size(), 3u);
    // A read waits for ready before sending. With a 300 ms limit and 100 ms polls there are three
    // status requests and no read request at all.
    EXPECT_TRUE(RequestsOf(0x42).empty());

    mFirstRequest = mSlave.GetRequestCount();
    try {
        mProtocol.WriteRaw(0x02, 0x100000, bytes, size4, 0, writeTimeout, none, none);
        ADD_FAILURE() << "no exception";
    } catch (const KestroException::TxTimeoutException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "(KsConnectionUniversalModbus::Write) Timeout expired. Device not ready for other operation ( "
                  "timeout: 200 ).");
        EXPECT_TRUE(error.IsFatal());
    }
    // A write sends its data first and then waits for ready, so exactly one write request goes out
    // before the 200 ms time-out.
    EXPECT_EQ(RequestsOf(0x43).size(), 1u);
    mDevice->SetNeverReady(false);

    const std::string tooSmall = "ModBus transfer buffer is too small, resize it with ResizeInternalBuffers.";
    mFirstRequest = mSlave.GetRequestCount();
    // 1025 bytes is refused by the raw and plain calls, and 1100 by the register calls, all with
    // the same message.
    const uint32_t above = 1025;
    EXPECT_EQ(MessageOf([&] { mProtocol.ReadRaw(0x0B, 0x100000, bytes, above, 0, none); }), tooSmall);
    EXPECT_EQ(MessageOf([&] { mProtocol.Read(0x0B, 0x100000, above, 0, none); }), tooSmall);
    EXPECT_EQ(MessageOf([&] { mProtocol.WriteRaw(0x02, 0x100000, bytes, above, 0, none, none, none); }), tooSmall);
    EXPECT_EQ(MessageOf([&] { mProtocol.WriteRegister(0x100000, bytes, 1100, 0); }), tooSmall);
    EXPECT_EQ(MessageOf([&] { mProtocol.ReadRegister(0x100000, bytes, 1100, 0); }), tooSmall);
    ASSERT_TRUE(mSlave.WaitIdle());
    // The refusals happen before any request reaches the slave.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(UniversalModbus, EndToEndBlockWriteAndReadBack)
{
    Open();
    const Bytes block = Pattern(700, 11);
    // The 700-byte size fits the uint16_t parameter. The retrying write must leave device memory
    // equal to the block.
    mProtocol.WriteRegisterWithRetries(0x000200, block.data(), uint16_t(block.size()));
    EXPECT_EQ(mDevice->GetMemory(0x000200, block.size()), block);
    // The write-enable bracket is closed once the block is written.
    EXPECT_FALSE(mDevice->IsWriteEnabled());
    Bytes back(block.size());
    mProtocol.ReadRegister(0x000200, back.data(), uint16_t(back.size()), 3);
    EXPECT_EQ(back, block);
}

} // namespace
