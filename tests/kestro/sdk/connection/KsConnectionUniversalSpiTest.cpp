#include "connection/KsChecksums.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionUniversalSpi.h"
#include "connection/KsSpiFTDI.h"
#include "connection/TxComException.h"
#include "connection/TxCrcException.h"
#include "connection/TxNotConnectedException.h"
#include "connection/TxTimeoutException.h"

#include "ExceptionText.h"
#include "MpsseFakes.h"
#include "ScopedInstantWaits.h"
#include "SimFtdiAdapter.h"
#include "SimRegisterDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KestroConnection;
using KestroSim::SimFtdiAdapter;
using KestroSim::SimRegisterDevice;
using KestroTest::MessageOf;
using KestroTest::MpsseFakes;
using KestroTest::ScopedInstantWaits;

namespace {

using Bytes = std::vector<uint8_t>;
using Transaction = SimRegisterDevice::Transaction;

Bytes Pattern(size_t aCount, uint8_t aSeed = 1)
{
    Bytes bytes(aCount);
    // The step is 7 per byte, plus one more per 256-byte block, so chunks misplaced by 256 bytes
    // still differ.
    for (size_t i = 0; i < aCount; ++i)
        bytes[i] = static_cast<uint8_t>(aSeed + 7 * i + (i >> 8));
    return bytes;
}

// The register protocol over the complete stand-in adapter libraries, on
// channel 0 and its simulated device.
class UniversalSpi : public testing::Test
{
protected:
    void SetUp() override
    {
        mAdapter = MpsseFakes::UseComplete();
        // UseComplete returns null when the process already bound other adapter libraries. The
        // test is then skipped instead of failing.
        if (mAdapter == nullptr)
            GTEST_SKIP() << "another adapter library pair is bound in this process";
        mDevice = &mAdapter->GetDevice(0);
        mDevice->SetDeviceType(21);
        // The SPI layer has no layer below it; the protocol sits on top, and both share mInfo.
        mSpi = std::make_unique<KsSpiFTDI>(&mInfo, nullptr);
        mProtocol = std::make_unique<KsConnectionUniversalSpi>(&mInfo, mSpi.get());
    }

    void Open()
    {
        mProtocol->Connect();
        // Clearing after Connect leaves only the calls made by the test itself.
        mDevice->ClearTransactions();
        mAdapter->ClearCalls();
    }

    std::vector<uint8_t> Opcodes() const
    {
        std::vector<uint8_t> opcodes;
        for (const Transaction& transaction : mDevice->GetTransactions())
            opcodes.push_back(transaction.mOpcode);
        return opcodes;
    }

    // Transactions other than status reads.
    std::vector<Transaction> Commands() const
    {
        std::vector<Transaction> result;
        for (const Transaction& transaction : mDevice->GetTransactions()) {
            // Status reads are dropped because the number of ready polls varies. This keeps the
            // command order comparable.
            if (transaction.mOpcode != SimRegisterDevice::OP_READ_STATUS)
                result.push_back(transaction);
        }
        return result;
    }

    ScopedInstantWaits mWaits;
    // The fourth argument is the clock, 2500, which the channel set-up receives as 2500 × 1000 =
    // 2500000.
    KsConnectionInfoSpi mInfo {CONNECTION_SPI, "spi", 0, 2500};
    SimFtdiAdapter* mAdapter = nullptr;
    SimRegisterDevice* mDevice = nullptr;
    std::unique_ptr<KsSpiFTDI> mSpi;
    std::unique_ptr<KsConnectionUniversalSpi> mProtocol;
};

TEST_F(UniversalSpi, ConnectSetsUpChannelAndLinesAndReadsTheDeviceType)
{
    mProtocol->Connect();
    EXPECT_TRUE(mProtocol->IsConnected());
    EXPECT_EQ(mProtocol->GetDeviceType(), 21);

    // Channel: the description's clock, chip select active low, mode 0;
    // lines: lower directions 0xFB with levels 0x8B, upper byte inputs.
    const auto init = mAdapter->GetCalls("SPI_InitChannel");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].mArguments, (std::vector<int64_t> {2500000, 2, 0x20, 0}));
    const auto upper = mAdapter->GetCalls("FT_WriteGPIO");
    ASSERT_EQ(upper.size(), 1u);
    EXPECT_EQ(upper[0].mArguments, (std::vector<int64_t> {0, 0}));
    const auto lower = mAdapter->GetCalls("FT_Write");
    ASSERT_EQ(lower.size(), 1u);
    // The lower-line write lists the level byte 0x8B before the direction byte 0xFB.
    EXPECT_EQ(lower[0].mBytes, (Bytes {0x80, 0x8B, 0xFB}));

    // The device type read, then three configuration writes, each inside a
    // write-enable bracket; the last two read the error code.
    const std::vector<Transaction> commands = Commands();
    // 0x06 and 0x04 open and close each bracket. The configuration writes go to 0xFFFB00, 0xFFFB06
    // and 0xFFFB01, in that order.
    const std::vector<std::pair<uint8_t, uint32_t>> expected = {
        {0x0B, 0x400140}, {0x06, 0}, {0x02, 0xFFFB00}, {0x04, 0},        {0x06, 0},
        {0x02, 0xFFFB06}, {0x0B, 0xFFFB04}, {0x04, 0}, {0x06, 0}, {0x02, 0xFFFB01},
        {0x0B, 0xFFFB04}, {0x04, 0}};
    ASSERT_EQ(commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The index is streamed so a mismatch names its position.
        EXPECT_EQ(commands[i].mOpcode, expected[i].first) << i;
        EXPECT_EQ(commands[i].mAddress, expected[i].second) << i;
    }
    EXPECT_EQ(mDevice->GetMemory(0xFFFB00, 7), (Bytes {1, 0, 0, 0, 0, 0, 3}));
    EXPECT_FALSE(mDevice->IsWriteEnabled());

    mProtocol->Disconnect();
    EXPECT_FALSE(mProtocol->IsConnected());
    EXPECT_FALSE(mAdapter->GetChannel(0).mOpen);
}

TEST_F(UniversalSpi, AFailedConnectClosesTheChannel)
{
    // With every write failing its CRC, the first write-enable command never arrives. Connect
    // therefore fails and must close the channel it opened.
    mDevice->SetWriteCrcErrors(100);
    EXPECT_EQ(MessageOf([&] { mProtocol->Connect(); }), "Error to set write enable status.");
    EXPECT_FALSE(mProtocol->IsConnected());
    EXPECT_FALSE(mAdapter->GetChannel(0).mOpen);
}

TEST_F(UniversalSpi, SplitWritesAndTheirFailures)
{
    Open();
    struct Case {
        const char* name;
        size_t size;
        uint16_t errorCode;
        int errorCount;
        uint16_t retries;
        std::vector<uint32_t> lengths; // of the data transactions
        std::string error;
    };
    // Writes split into 512-byte transactions: 1030 = 512 + 512 + 6 and 600 = 512 + 88. An error
    // code reported once makes the first chunk go again, giving four transactions. An error that
    // persists stops after as many attempts as the retry count: three chunks for 3 retries and two
    // for 2.
    const Case cases[] = {
        {"three transactions", 1030, 0, 0, 5, {512, 512, 6}, ""},
        {"no retries read no error code", 600, 0, 0, 0, {512, 88}, ""},
        {"error code then 0", 1030, 8, 1, 5, {512, 512, 512, 6}, ""},
        {"persistent error", 1030, 32, -1, 3, {512, 512, 512},
         "Write operation failed: Command execution error. Address: 0x100010 size: 1030"},
        {"unknown error code", 20, 3, -1, 2, {20, 20}, "Write operation failed: Invalid error code. Address: 0x100010 size: 20"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mDevice->ClearTransactions();
        mDevice->SetMemory(0x100010, Bytes(row.size, 0));
        // The error code is reported for the given number of writes; -1 makes it persist for every
        // write in these rows.
        mDevice->SetWriteError(row.errorCode, row.errorCount);
        const Bytes data = Pattern(row.size);
        const std::string error =
            MessageOf([&] { mProtocol->WriteRegister(0x100010, data.data(), uint16_t(row.size), row.retries); });
        mDevice->SetWriteError(0, 0);
        EXPECT_EQ(error, row.error);

        std::vector<uint32_t> lengths;
        // Each data transaction is matched to the caller's bytes at its offset from 0x100010, so a
        // resent chunk must carry the same bytes as the first try.
        for (const Transaction& transaction : mDevice->GetTransactions(0x02)) {
            lengths.push_back(transaction.mLength);
            // Every chunk, also one sent again, carries the caller's bytes
            // for its address.
            const size_t offset = transaction.mAddress - 0x100010;
            ASSERT_LE(offset + transaction.mLength, data.size());
            EXPECT_EQ(transaction.mData, Bytes(data.begin() + offset, data.begin() + offset + transaction.mLength));
        }
        EXPECT_EQ(lengths, row.lengths);
        const size_t errorReads = mDevice->GetTransactions(0x0B).size();
        // The error code is read once per data transaction, but only when retries are allowed.
        // With 0 retries no error-code read is made.
        EXPECT_EQ(errorReads, row.retries == 0 ? 0u : row.lengths.size());
        if (row.error.empty())
            EXPECT_EQ(mDevice->GetMemory(0x100010, row.size), data);
        // The bracket closes also after a failure.
        EXPECT_EQ(Commands().front().mOpcode, 0x06);
        // The write-enable bracket opens first and closes last in every row, including the failed
        // ones.
        EXPECT_EQ(Commands().back().mOpcode, 0x04);
        EXPECT_FALSE(mDevice->IsWriteEnabled());
    }
}

TEST_F(UniversalSpi, ADataLessCommandIsOneTransactionOfEightBytes)
{
    Open();
    mProtocol->SetWriteEnable(true, 0);
    const auto transfers = mAdapter->GetCalls("SPI_ReadWrite");
    ASSERT_EQ(transfers.size(), 1u);
    // A command without data is a six-byte header, the opcode followed by zeros, then its CRC-16
    // high byte first: eight bytes in all.
    Bytes header = {0x06, 0, 0, 0, 0, 0};
    const uint16_t crc = TxComputeCRC16(header.data(), header.size());
    header.push_back(uint8_t(crc >> 8));
    header.push_back(uint8_t(crc));
    EXPECT_EQ(transfers[0].mBytes, header);
    EXPECT_EQ(transfers[0].mArguments, (std::vector<int64_t> {8, 6}));
    EXPECT_TRUE(mDevice->IsWriteEnabled());
}

TEST_F(UniversalSpi, ReadsCheckTheirCrcOnlyWithRetries)
{
    Open();
    mDevice->SetMemory(0x100000, {1, 2, 3, 4});
    struct Case {
        const char* name;
        int crcErrors;
        uint16_t retries;
        size_t transmissions;
        std::string error;
    };
    // Reads check the CRC only with a non-zero retry count, and then make at most that many
    // attempts. With 3 retries and one bad CRC the second attempt succeeds; with persistent errors
    // the read stops after three. A count of 1 allows a single attempt. With 0 retries a bad CRC
    // passes unchecked.
    const Case cases[] = {
        {"no retries, no check", 5, 0, 1, ""},
        {"good on the second", 1, 3, 2, ""},
        {"persistent", 100, 3, 3, "CRC error on transaction. Read address: 0x100000 size: 4"},
        {"one attempt with retry count 1", 1, 1, 1, "CRC error on transaction. Read address: 0x100000 size: 4"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mDevice->ClearTransactions();
        mDevice->SetReadCrcErrors(row.crcErrors);
        uint8_t data[4] = {};
        try {
            mProtocol->ReadRegister(0x100000, data, 4, row.retries);
            EXPECT_EQ(row.error, "");
            EXPECT_EQ(Bytes(data, data + 4), (Bytes {1, 2, 3, 4}));
        } catch (const KestroException::TxCrcException& error) {
            // Only a CRC exception is caught here, so any other exception type fails the test.
            EXPECT_EQ(std::string(error.what()), row.error);
        }
        EXPECT_EQ(mDevice->GetTransactions(0x0B).size(), row.transmissions);
        mDevice->SetReadCrcErrors(0);
    }
}

TEST_F(UniversalSpi, ReadyWaits)
{
    Open();
    // A time-out of 0 reads nothing.
    const int before = mDevice->GetStatusReadCount();
    // A time-out of 0 returns false at once without a status read.
    EXPECT_FALSE(mProtocol->WaitDeviceReady(0, 0));
    EXPECT_EQ(mDevice->GetStatusReadCount(), before);

    // Busy for three status reads.
    mDevice->SetBusyReads(3);
    EXPECT_TRUE(mProtocol->WaitDeviceReady(100, 0));
    // Three busy answers followed by a ready one make four status reads.
    EXPECT_EQ(mDevice->GetStatusReadCount(), before + 4);

    // With the flag a data read waits up to 5000 ms of polls every 10 ms;
    // a status read never waits.
    mProtocol->SetAlwaysWaitReady(true);
    mDevice->SetNeverReady(true);
    mDevice->ClearTransactions();
    const uint64_t start = ScopedInstantWaits::ElapsedMicroseconds();
    try {
        uint8_t data[2];
        mProtocol->ReadRegister(0x100000, data, 2, 0);
        ADD_FAILURE() << "no exception";
    } catch (const KestroException::TxTimeoutException& error) {
        EXPECT_EQ(std::string(error.what()), "Timeout expired. Device not ready for other operation.");
        EXPECT_TRUE(error.IsFatal());
    }
    // 5000 ms of 10 ms polls gives 500 status reads, and the data read itself is never sent.
    EXPECT_EQ(mDevice->GetTransactions(0x05).size(), 500u);
    EXPECT_TRUE(mDevice->GetTransactions(0x0B).empty());
    EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds() - start, 5000000u);
    mDevice->ClearTransactions();
    // ReadStatus goes out as a single transaction even with the flag set and the device never
    // ready. Its low bit is 1 here.
    EXPECT_EQ(mProtocol->ReadStatus(0) & 1, 1);
    EXPECT_EQ(mDevice->GetTransactions().size(), 1u);
    mDevice->SetNeverReady(false);

    // A caller's time-out without the flag.
    mProtocol->SetAlwaysWaitReady(false);
    mDevice->SetBusyReads(2);
    mDevice->ClearTransactions();
    uint8_t data[2];
    const uint32_t size = 2;
    const uint16_t timeout = 50;
    mProtocol->ReadRaw(0x0B, 0x100000, data, size, 0, timeout);
    // The device answers busy twice, then ready once, then the data read goes out. The caller's 50
    // ms time-out makes the read wait even without the flag.
    EXPECT_EQ(Opcodes(), (std::vector<uint8_t> {0x05, 0x05, 0x05, 0x0B}));
}

TEST_F(UniversalSpi, WriteEnableFollowsTheStatusByte)
{
    Open();
    // 0x02 and 0x03 count as enabled, but 0xFF does not although it has the same bits set. The
    // check is therefore more than a single bit test.
    const std::pair<int, bool> statuses[] = {{0x02, true}, {0x03, true}, {0x00, false}, {0xFF, false}, {0xFD, false}};
    for (const auto& [status, enabled] : statuses) {
        mDevice->SetStatusOverride(uint8_t(status));
        EXPECT_EQ(mProtocol->IsWriteEnabled(0), enabled) << status;
    }
    mDevice->SetStatusOverride(std::nullopt);

    // The command does not arrive: the status does not show it.
    mDevice->SetWriteCrcErrors(1);
    // The inner try checks the message and rethrows, so EXPECT_THROW still sees the exception
    // type.
    EXPECT_THROW(
        {
            try {
                mProtocol->SetWriteEnable(true, 0);
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), "Error to set write enable status.");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(UniversalSpi, Resets)
{
    Open();
    // Software reset: one command of 8 bytes, then the device comes back.
    mProtocol->Reset(0, 0);
    const std::vector<Transaction> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].mOpcode, 0x99);
    EXPECT_EQ(commands[0].mBytes, 8u);
    EXPECT_EQ(mDevice->GetResetCount(), 1);

    mDevice->SetNeverRebootsAfterReset(true);
    // If the device stays down after the command, Reset fails with this message.
    EXPECT_EQ(MessageOf([&] { mProtocol->Reset(0, 0); }), "Device never rebooted after software reset.");
    mDevice->SetNeverRebootsAfterReset(false);
    mDevice->SetNeverReady(false);

    // Reset type 2 is refused with this message.
    EXPECT_EQ(MessageOf([&] { mProtocol->Reset(2, 0); }), "Reset type not implemented for this type of device.");

    // Hard reset: the reset line low (the SPI lines too with an option),
    // then high, and the channel set up again.
    struct Case {
        uint8_t option;
        uint8_t low;
    };
    // Each row gives the hard-reset option and the low byte expected on the lower lines while
    // reset is held. The release write sets bit 7 of that byte, so 0x0B becomes 0x8B and 0x00
    // becomes 0x80.
    for (const Case& row : {Case {0, 0x0B}, Case {1, 0x00}}) {
        SCOPED_TRACE(int(row.option));
        mAdapter->ClearCalls();
        const int resets = mDevice->GetResetCount();
        const uint64_t start = ScopedInstantWaits::ElapsedMicroseconds();
        mProtocol->Reset(1, row.option);
        std::vector<std::string> functions;
        for (const auto& call : mAdapter->GetCalls())
            functions.push_back(call.mFunction);
        EXPECT_EQ(functions,
                  (std::vector<std::string> {"FT_WriteGPIO", "FT_Write", "FT_Write", "SPI_InitChannel", "SPI_ToggleCS"}));
        EXPECT_EQ(mAdapter->GetCalls()[0].mArguments, (std::vector<int64_t> {0, 0}));
        EXPECT_EQ(mAdapter->GetCalls()[1].mBytes, (Bytes {0x80, row.low, 0x8B}));
        EXPECT_EQ(mAdapter->GetCalls()[2].mBytes, (Bytes {0x80, uint8_t(row.low | 0x80), 0x8B}));
        EXPECT_EQ(mAdapter->GetCalls()[3].mArguments, (std::vector<int64_t> {2500000, 2, 0x20, 0}));
        EXPECT_EQ(mDevice->GetResetCount(), resets + 1);
        // The hard reset waits at least 2.1 s in total before returning.
        EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds() - start, 2100000u);
    }
}

TEST_F(UniversalSpi, SizesAboveTheDataAreaAreRefusedBeforeAnythingIsSent)
{
    Open();
    const std::string text = "SPI transfer buffer is too small, resize it with ResizeInternalBuffers.";
    Bytes big(8192, 0x5A);
    // The default data area takes 2048 bytes. 2049 is refused for the raw and plain calls, and
    // 4096 for the register calls.
    const uint32_t above = 2049;
    const uint16_t none = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"read raw", [&] { mProtocol->ReadRaw(0x0B, 0x100000, big.data(), above, 0, none); }},
        {"read", [&] { mProtocol->Read(0x0B, 0x100000, above, 0, none); }},
        {"read register", [&] { mProtocol->ReadRegister(0x100000, big.data(), 4096, 3); }},
        {"write raw", [&] { mProtocol->WriteRaw(0x02, 0x100000, big.data(), above, 0, none, none, none); }},
        {"write", [&] { mProtocol->Write(0x02, 0x100000, above, 0, none, none, none); }},
        {"write register", [&] { mProtocol->WriteRegister(0x100000, big.data(), 4096, 5); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        mAdapter->ClearCalls();
        EXPECT_THROW(
            {
                try {
                    call();
                } catch (const std::overflow_error& error) {
                    EXPECT_EQ(std::string(error.what()), text);
                    throw;
                }
            },
            std::overflow_error);
        // The refusal comes before any adapter call, so no partial transfer is started.
        EXPECT_TRUE(mAdapter->GetCalls().empty());
    }

    // The largest read fits; an enlarged data area takes a larger one.
    EXPECT_EQ(MessageOf([&] { mProtocol->ReadRegister(0x100000, big.data(), 2048, 3); }), "");
    // After resizing to 8192 + 8, the same 4096-byte read succeeds and returns the pattern.
    mProtocol->ResizeInternalBuffers(8192 + 8);
    mDevice->SetMemory(0x100000, Pattern(4096));
    mProtocol->ReadRegister(0x100000, big.data(), 4096, 3);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 4096), Pattern(4096));
}

TEST_F(UniversalSpi, OperationsNeedAnOpenInterface)
{
    const uint16_t none = 0;
    const uint32_t size = 1;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"read", [&] { mProtocol->Read(0x0B, 0, size, 0, none); }},
        {"write", [&] { mProtocol->Write(0x06, 0, size, 0, none, none, none); }},
        {"reset", [&] { mProtocol->Reset(0, 0); }},
    };
    // Without Connect, each call throws a non-fatal not-connected exception.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const KestroException::TxNotConnectedException& error) {
            EXPECT_EQ(std::string(error.what()), "SPI device not connected.");
            EXPECT_FALSE(error.IsFatal());
        }
    }
    // None of the calls reaches the adapter libraries.
    EXPECT_TRUE(mAdapter->GetCalls().empty());
}

TEST_F(UniversalSpi, EndToEndBlockWriteAndReadBack)
{
    mProtocol->Connect();
    const Bytes block = Pattern(1500, 9);
    // The 1500 bytes span three write transactions of 512, 512 and 476.
    mProtocol->WriteRegisterWithRetries(0x000200, block.data(), uint16_t(block.size()));
    EXPECT_EQ(mDevice->GetMemory(0x000200, block.size()), block);
    Bytes back(block.size());
    mProtocol->ReadRegister(0x000200, back.data(), uint16_t(back.size()), 3);
    EXPECT_EQ(back, block);
    mProtocol->Disconnect();
}

} // namespace
