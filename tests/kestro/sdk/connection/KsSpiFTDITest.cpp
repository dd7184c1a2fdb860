/*
 * Exercises the SPI connection class KsSpiFTDI against the adapter from MpsseFakes::UseComplete().
 * That adapter records each library call with its function name, numeric arguments and written
 * bytes, and can be told to return a chosen status for a named function. Each test builds a
 * KsSpiFTDI on channel 0 and usually connects it through Open(), which also clears the record; it
 * then calls one method and compares the recorded calls, the adapter channel state or the thrown
 * text. The cases cover connecting and disconnecting, the text of every library failure, the
 * checks made before any library call, channel set-up arguments, transfer options, GPIO byte
 * selection by mask, the pin index table and the device list.
 */
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsSpiFTDI.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"

#include "ExceptionText.h"
#include "MpsseFakes.h"
#include "ScopedInstantWaits.h"
#include "SimFtdiAdapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KestroConnection;
using KestroSim::SimFtdiAdapter;
using KestroTest::MessageOf;
using KestroTest::MpsseFakes;
using KestroTest::ScopedInstantWaits;

namespace {

using Bytes = std::vector<uint8_t>;

// The adapter channel 0 through the complete stand-in libraries.
class KsSpiFTDITest : public testing::Test
{
protected:
    void SetUp() override
    {
        mAdapter = MpsseFakes::UseComplete();
        if (mAdapter == nullptr)
            GTEST_SKIP() << "another adapter library pair is bound in this process";
        // The SPI object starts unconnected for every test; tests that need an open channel call
        // Open() first.
        mSpi = std::make_unique<KsSpiFTDI>(&mInfo, nullptr);
    }

    // Clearing after Connect means a test's later assertions on GetCalls() see only the calls made
    // by its own step, not those made while opening the channel.
    void Open()
    {
        mSpi->Connect();
        mAdapter->ClearCalls();
    }

    ScopedInstantWaits mWaits;
    KsConnectionInfoSpi mInfo {CONNECTION_SPI, "spi", 0};
    SimFtdiAdapter* mAdapter = nullptr;
    std::unique_ptr<KsSpiFTDI> mSpi;
};

// Claims to be connected without a handle.
class HandlelessSpi : public KsSpiFTDI
{
public:
    using KsSpiFTDI::KsSpiFTDI;
    // Overriding only IsConnected() lets a call get past the connection check while no channel
    // handle was ever opened, so the separate handle check is the one that fires.
    bool IsConnected() const override { return true; }
};

// IsConnected() and the adapter's open flag for channel 0 must follow each Connect and Disconnect
// in step.
TEST_F(KsSpiFTDITest, ConnectAndDisconnectDriveTheChannel)
{
    EXPECT_FALSE(mSpi->IsConnected());
    mSpi->Connect();
    EXPECT_TRUE(mSpi->IsConnected());
    EXPECT_TRUE(mAdapter->GetChannel(0).mOpen);
    mSpi->Disconnect();
    EXPECT_FALSE(mSpi->IsConnected());
    EXPECT_FALSE(mAdapter->GetChannel(0).mOpen);
    // A closed interface has nothing to close.
    mAdapter->ClearCalls();
    mSpi->Disconnect();
    EXPECT_TRUE(mAdapter->GetCalls().empty());
}

// Every failure text with the library status that the stand-in returns.
struct FailureCase {
    // Label passed to SCOPED_TRACE so a failing row can be told apart from the others.
    const char* name;
    // Adapter function set to return status 3 for this row; both its name and the 3 appear in the
    // expected text.
    const char* function;
    // Whether the row connects before the failure is armed; opening and listing devices need no
    // open channel.
    bool connect;
    std::function<void(KsSpiFTDI&)> call;
    std::string text;
};

TEST_F(KsSpiFTDITest, AdapterFailuresNameTheOperationAndTheStatus)
{
    uint8_t buffer[8] = {};
    // The toggle row calls InitChannel because set-up runs SPI_ToggleCS after SPI_InitChannel, so
    // failing only the toggle still surfaces there. The three lower GPIO read rows fail, in turn,
    // the command write, the queue query and the read of the answer. The init text alone names no
    // function.
    const FailureCase cases[] = {
        {"open", "SPI_OpenChannel", false, [](KsSpiFTDI& s) { s.Connect(); },
         "Failed connecting to SPI device, SPI_OpenChannel(): 3"},
        {"close", "SPI_CloseChannel", true, [](KsSpiFTDI& s) { s.Disconnect(); },
         "Failed disconnecting to SPI device, SPI_CloseChannel(): 3"},
        {"init", "SPI_InitChannel", true, [](KsSpiFTDI& s) { s.InitChannel(0, 3, 1000, 0, 0, 8); },
         "Error to init SPI device: 3"},
        {"toggle", "SPI_ToggleCS", true, [](KsSpiFTDI& s) { s.InitChannel(0, 3, 1000, 0, 0, 8); },
         "Error on FTDI toggle chip select, SPI_ToggleCS(): 3"},
        {"transfer", "SPI_ReadWrite", true, [&](KsSpiFTDI& s) { s.Transfer(buffer, buffer, 4, true); },
         "Error on FTDI SPI read/write, SPI_ReadWrite(): 3"},
        {"read", "SPI_Read", true, [&](KsSpiFTDI& s) { s.Read(buffer, 4, true); },
         "Error on FTDI SPI read/write, SPI_Read(): 3"},
        {"write raw", "SPI_Write", true, [&](KsSpiFTDI& s) { s.WriteRaw(buffer, 4, false); },
         "Error on FTDI SPI write, SPI_Write(): 3"},
        {"write", "SPI_Write", true, [&](KsSpiFTDI& s) { s.Write(buffer, 4); },
         "Error on FTDI SPI write, SPI_Write(): 3"},
        {"gpio direction", "FT_WriteGPIO", true, [](KsSpiFTDI& s) { s.WriteGPIO(0x1234); },
         "Error on FTDI SPI to write GPIO, FT_WriteGPIO(): 3"},
        {"gpio write upper", "FT_WriteGPIO", true, [](KsSpiFTDI& s) { s.WriteGPIOBus(0xFF00, 0x1234); },
         "Error on FTDI SPI to write GPIO (ACBus), FT_WriteGPIO(): 3"},
        {"gpio write lower", "FT_Write", true, [](KsSpiFTDI& s) { s.WriteGPIOBus(0x00FF, 0x1234); },
         "Error on FTDI SPI to write GPIO (ADBus), FT_Write(): 3"},
        {"gpio read upper", "FT_ReadGPIO", true, [](KsSpiFTDI& s) { s.ReadGPIO(0xFF00); },
         "Error on FTDI SPI to read GPIO (ACBus), FT_ReadGPIO(): 3"},
        {"gpio read lower command", "FT_Write", true, [](KsSpiFTDI& s) { s.ReadGPIO(0x00FF); },
         "Error on FTDI SPI to read GPIO (ADBus), FT_Write(): 3"},
        {"gpio read lower queue", "FT_GetQueueStatus", true, [](KsSpiFTDI& s) { s.ReadGPIO(0x00FF); },
         "Error on FTDI SPI to read GPIO (ADBus), FT_GetQueueStatus(): 3"},
        {"gpio read lower bytes", "FT_Read", true, [](KsSpiFTDI& s) { s.ReadGPIO(0x00FF); },
         "Error on FTDI SPI to read GPIO (ADBus), FT_Read(): 3"},
        {"channel count", "SPI_GetNumChannels", false, [](KsSpiFTDI&) { KsSpiFTDI::GetDeviceList(); },
         "Error on FTDI get number of channels, SPI_GetNumChannels(): 3"},
        {"channel info", "SPI_GetChannelInfo", false, [](KsSpiFTDI&) { KsSpiFTDI::GetDeviceList(); },
         "Error on FTDI get channel info, SPI_GetChannelInfo(): 3"},
    };
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Reset drops any status and record left by the previous row, and each row builds its own
        // KsSpiFTDI, so no connection carries over between rows.
        mAdapter->Reset();
        KsSpiFTDI spi(&mInfo, nullptr);
        if (row.connect)
            spi.Connect();
        // Armed only after Connect, so for rows with connect set the connecting call itself still
        // succeeds.
        mAdapter->SetStatus(row.function, 3);
        try {
            row.call(spi);
            ADD_FAILURE() << "no exception";
        } catch (const KestroException::TxComException& error) {
            EXPECT_EQ(std::string(error.what()), row.text);
            // Library failures carry error code 0 and are not fatal; the library status appears
            // only in the message text.
            EXPECT_EQ(error.GetErrorCode(), 0);
            EXPECT_FALSE(error.IsFatal());
        }
        // A failed open or close must leave the object disconnected; for the other rows the
        // connection stays as Connect left it.
        if (std::string(row.function) == "SPI_OpenChannel" || std::string(row.function) == "SPI_CloseChannel")
            EXPECT_FALSE(spi.IsConnected());
        // The status goes back to 0 before the clean-up Disconnect so that call is not failed by
        // the armed status.
        mAdapter->SetStatus(row.function, 0);
        spi.Disconnect();
    }
}

// Every checked method must refuse before touching the library. An unconnected object throws
// TxNotConnectedException, and an object that only reports being connected throws the handle text.
TEST_F(KsSpiFTDITest, ChecksComeBeforeTheLibrary)
{
    uint8_t buffer[4] = {};
    const std::vector<std::pair<const char*, std::function<void(KsSpiFTDI&)>>> calls = {
        {"init", [](KsSpiFTDI& s) { s.InitChannel(0, 3, 1000, 0, 0, 8); }},
        {"transfer", [&](KsSpiFTDI& s) { s.Transfer(buffer, buffer, 4, true); }},
        {"write", [&](KsSpiFTDI& s) { s.Write(buffer, 4); }},
        {"gpio direction", [](KsSpiFTDI& s) { s.WriteGPIO(0x00FB); }},
        {"gpio write", [](KsSpiFTDI& s) { s.WriteGPIOBus(0, 0); }},
        {"gpio read", [](KsSpiFTDI& s) { s.ReadGPIO(0); }},
    };
    // Built once and never connected, so it has no handle while its override reports it as
    // connected.
    HandlelessSpi handleless(&mInfo, nullptr);
    for (const auto& entry : calls) {
        // A plain reference: clang 14 lets no lambda capture a structured
        // binding.
        const auto& call = entry.second;
        SCOPED_TRACE(entry.first);
        mAdapter->ClearCalls();
        try {
            call(*mSpi);
            ADD_FAILURE() << "no exception";
        } catch (const KestroException::TxNotConnectedException& error) {
            EXPECT_EQ(std::string(error.what()), "SPI device not connected.");
            EXPECT_FALSE(error.IsFatal());
        }
        EXPECT_EQ(MessageOf([&] { call(handleless); }), "SPI handle not valid.");
        // Both refusals together must leave the call record empty, which shows the checks run
        // before any adapter function.
        EXPECT_TRUE(mAdapter->GetCalls().empty());
    }
}

TEST_F(KsSpiFTDITest, ChannelSetUp)
{
    Open();
    struct Case {
        const char* name;
        uint8_t csActiveHigh, selector;
        uint32_t clock;
        uint8_t polarity, phase, wordSize;
        std::string error;
        int64_t clockRate;
        int64_t options;
    };
    // The clock is given in kHz and passed on in Hz, so 1000 becomes 1000000. 30000 is the largest
    // clock accepted, the selector runs from 0 to 15 and the word size goes up to 64. The
    // active-high flag, polarity and phase each take only 0 or 1. The expected options hold the
    // SPI mode as polarity times 2 plus phase, plus 0x20 when chip select is active low. Mode 3
    // active low gives 3 + 0x20 = 0x23, and mode 1 active high gives 1.
    const Case cases[] = {
        {"register protocol", 0, 3, 1000, 0, 0, 8, "", 1000000, 0x20},
        {"fastest clock", 0, 15, 30000, 0, 0, 64, "", 30000000, 0x20},
        {"mode 1 active high", 1, 0, 500, 0, 1, 8, "", 500000, 1},
        {"mode 2", 1, 0, 500, 1, 0, 8, "", 500000, 2},
        {"mode 3 active low", 0, 0, 500, 1, 1, 8, "", 500000, 0x23},
        {"clock too fast", 0, 3, 30001, 0, 0, 8, "Invalid argument.", 0, 0},
        {"selector", 0, 16, 1000, 0, 0, 8, "Invalid argument.", 0, 0},
        {"word size", 0, 3, 1000, 0, 0, 65, "Invalid argument.", 0, 0},
        {"active high flag", 2, 3, 1000, 0, 0, 8, "Invalid argument.", 0, 0},
        {"polarity", 0, 3, 1000, 2, 0, 8, "Invalid argument.", 0, 0},
        {"phase", 0, 3, 1000, 0, 2, 8, "Invalid argument.", 0, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mAdapter->ClearCalls();
        // Invalid rows must throw std::invalid_argument and make no adapter call. The inner catch
        // checks the text and then rethrows, so EXPECT_THROW still sees the exception type.
        if (!row.error.empty()) {
            EXPECT_THROW(
                {
                    try {
                        mSpi->InitChannel(row.csActiveHigh, row.selector, row.clock, row.polarity, row.phase,
                                          row.wordSize);
                    } catch (const std::invalid_argument& error) {
                        EXPECT_EQ(std::string(error.what()), row.error);
                        throw;
                    }
                },
                std::invalid_argument);
            EXPECT_TRUE(mAdapter->GetCalls().empty());
            continue;
        }
        mSpi->InitChannel(row.csActiveHigh, row.selector, row.clock, row.polarity, row.phase, row.wordSize);
        const auto& calls = mAdapter->GetCalls();
        // A valid set-up makes exactly two calls: the channel initialisation, then a chip-select
        // toggle with argument 0.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].mFunction, "SPI_InitChannel");
        // Clock in Hz, latency 2 ms, options, pin state 0.
        EXPECT_EQ(calls[0].mArguments, (std::vector<int64_t> {row.clockRate, 2, row.options, 0}));
        EXPECT_EQ(calls[1].mFunction, "SPI_ToggleCS");
        EXPECT_EQ(calls[1].mArguments, std::vector<int64_t> {0});
    }
}

TEST_F(KsSpiFTDITest, TransfersPassTheirSizesAndChipSelectOptions)
{
    Open();
    uint8_t out[4] = {1, 2, 3, 4};
    uint8_t in[4] = {};
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* function;
        std::vector<int64_t> arguments;
    };
    // The second recorded argument is the option word: 2 while chip select stays held and 6 when
    // it is released after the transfer, so releasing adds 4. Write's 5 is that release value plus
    // 1, and its first argument is a size of zero.
    const Case cases[] = {
        {"transfer released", [&] { mSpi->Transfer(out, in, 4, true); }, "SPI_ReadWrite", {4, 6}},
        {"transfer held", [&] { mSpi->Transfer(out, in, 3, false); }, "SPI_ReadWrite", {3, 2}},
        {"read released", [&] { mSpi->Read(in, 4, true); }, "SPI_Read", {4, 6}},
        {"write raw held", [&] { mSpi->WriteRaw(out, 2, false); }, "SPI_Write", {2, 2}},
        // Write only releases chip select: no data, size in bits.
        {"write", [&] { mSpi->Write(out, 4); }, "SPI_Write", {0, 5}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mAdapter->ClearCalls();
        row.call();
        ASSERT_EQ(mAdapter->GetCalls().size(), 1u);
        EXPECT_EQ(mAdapter->GetCalls()[0].mFunction, row.function);
        EXPECT_EQ(mAdapter->GetCalls()[0].mArguments, row.arguments);
    }
    mAdapter->ClearCalls();
    // A zero size is refused with its own text before the library is called.
    EXPECT_EQ(MessageOf([&] { mSpi->Transfer(out, in, 0, true); }), "Invalid data size.");
    EXPECT_TRUE(mAdapter->GetCalls().empty());
}

TEST_F(KsSpiFTDITest, GpioWritesSelectTheBytesByMask)
{
    Open();
    // The upper byte 0x12 goes to FT_WriteGPIO as the ACBus direction with value 0. The lower byte
    // 0xFB is kept as the ADBus direction and reappears as the last byte of every later FT_Write.
    mSpi->WriteGPIO(0x12FB);
    ASSERT_EQ(mAdapter->GetCalls().size(), 1u);
    EXPECT_EQ(mAdapter->GetCalls()[0].mFunction, "FT_WriteGPIO");
    EXPECT_EQ(mAdapter->GetCalls()[0].mArguments, (std::vector<int64_t> {0x12, 0}));

    struct Case {
        const char* name;
        uint16_t mask;
        std::vector<std::string> functions;
    };
    // A mask of 0x00FF writes only the lower byte through FT_Write, and 0xFF00 writes only the
    // upper byte through FT_WriteGPIO. Zero writes both, upper first, and a mask with bits in both
    // bytes, such as 0x0180, writes neither.
    const Case cases[] = {
        {"lower", 0x00FF, {"FT_Write"}},
        {"upper", 0xFF00, {"FT_WriteGPIO"}},
        {"both", 0x0000, {"FT_WriteGPIO", "FT_Write"}},
        {"across", 0x0180, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mAdapter->ClearCalls();
        mSpi->WriteGPIOBus(row.mask, 0xAB8B);
        std::vector<std::string> functions;
        for (const auto& call : mAdapter->GetCalls()) {
            functions.push_back(call.mFunction);
            // From value 0xAB8B, the lower write sends a command byte, the value 0x8B and the
            // stored direction 0xFB. The upper write passes the stored direction 0x12 with the
            // value 0xAB.
            if (call.mFunction == "FT_Write")
                EXPECT_EQ(call.mBytes, (Bytes {0x80, 0x8B, 0xFB}));
            else
                EXPECT_EQ(call.mArguments, (std::vector<int64_t> {0x12, 0xAB}));
        }
        EXPECT_EQ(functions, row.functions);
    }
    // The adapter channel must hold the written bytes and direction, showing the values reached
    // its state and not only the call record.
    EXPECT_EQ(mAdapter->GetChannel(0).mLowValue, 0x8B);
    EXPECT_EQ(mAdapter->GetChannel(0).mLowDirection, 0xFB);
    EXPECT_EQ(mAdapter->GetChannel(0).mHighValue, 0xAB);
}

TEST_F(KsSpiFTDITest, GpioReadsSelectTheBytesByMask)
{
    Open();
    // Lower byte: outputs 0xF0 driving 0xA0, inputs read 0x05; upper byte:
    // all inputs reading 0x3C.
    SimFtdiAdapter::Channel& channel = mAdapter->GetChannel(0);
    channel.mLowDirection = 0xF0;
    channel.mLowValue = 0xAF;
    channel.mLowInputs = 0x05;
    channel.mHighInputs = 0x3C;
    struct Case {
        const char* name;
        uint16_t mask;
        uint16_t value;
    };
    // A byte the mask does not select reads as 0xFF. Upper gives 0x3C over 0xFF, lower gives 0xFF
    // over 0xA5, zero gives both bytes, and 0x0180 selects neither, giving 0xFFFF.
    const Case cases[] = {
        {"upper", 0xFF00, 0x3CFF},
        {"lower", 0x00FF, 0xFFA5},
        {"both", 0x0000, 0x3CA5},
        {"across", 0x0180, 0xFFFF},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mSpi->ReadGPIO(row.mask), row.value);
        // The answer is taken off the adapter.
        EXPECT_TRUE(channel.mQueue.empty());
    }
}

TEST_F(KsSpiFTDITest, GpioPinIndex)
{
    // Pins 0 to 3 keep their own bit, pin 4 maps to bit 7, and pins 5 to 7 move down one to bits 4
    // to 6. Pin 8 and anything above it, up to 255, map to bit 0.
    const std::pair<uint8_t, uint8_t> pins[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 7},
                                                {5, 4}, {6, 5}, {7, 6}, {8, 0}, {255, 0}};
    for (const auto& [pin, bit] : pins)
        EXPECT_EQ(mSpi->GpioPinIndex(pin), bit) << int(pin);
}

TEST_F(KsSpiFTDITest, DeviceListReadsTheTextsWithinTheirFields)
{
    const std::string longDescription(70, 'd');
    const std::string fullSerial = "ABCDEFGHIJKLMNOP"; // 16 characters, no room for a zero
    mAdapter->SetChannels({{"Sim Register Adapter A", "SIM0001A"}, {longDescription, fullSerial}, {"", ""}});
    std::vector<KsConnectionInfo*> list = KsSpiFTDI::GetDeviceList();
    // The caller owns the pointers GetDeviceList returns, so they are handed to unique_ptr here
    // and freed when the test ends.
    std::vector<std::unique_ptr<KsConnectionInfo>> owned(list.begin(), list.end());
    // Display names join FTDI, the description and the serial with " : ". The 70-character
    // description is cut to its first 64 characters, the 16-character serial comes back whole, and
    // empty texts leave only the separators.
    const std::vector<std::string> names = {"FTDI : Sim Register Adapter A : SIM0001A",
                                            "FTDI : " + longDescription.substr(0, 64) + " : " + fullSerial,
                                            "FTDI :  : "};
    ASSERT_EQ(owned.size(), names.size());
    for (size_t i = 0; i < owned.size(); ++i) {
        auto* info = dynamic_cast<KsConnectionInfoSpi*>(owned[i].get());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetType(), CONNECTION_SPI);
        EXPECT_EQ(info->GetDisplayName(), names[i]);
        // Each entry uses its list position as the channel index and, as text, as the address, and
        // carries a default clock of 1000.
        EXPECT_EQ(info->GetChannelIndex(), i);
        EXPECT_EQ(info->GetClock(), 1000u);
        EXPECT_EQ(info->GetAddress(), std::to_string(i));
    }

    // With no channels the list is simply empty rather than an error.
    mAdapter->SetChannels({});
    EXPECT_TRUE(KsSpiFTDI::GetDeviceList().empty());
}

} // namespace
