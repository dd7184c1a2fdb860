/*
 * Tests KsLibUsb against a FakeUsbBus that ScopedUsbBackend installs as the USB backend for the
 * fixture's lifetime. Devices are added by vendor, product, bus and address and given a 232-byte
 * identification record. Per-device switches make opening, claiming, control, descriptor or bulk
 * calls fail with a chosen libusb code. The tests check listing and filtering, how Connect locates
 * the described device, chunking and error mapping of bulk reads, and that every handle is closed
 * afterwards.
 */
#include "connection/KsLibUsb.h"

#include "ExceptionText.h"
#include "FakeUsbBus.h"
#include "ScopedUsbBackend.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "connection/TxTimeoutException.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

using KestroConnection::KsConnectionInfo;
using KestroConnection::KsConnectionInfoUsb;
using KestroConnection::KsLibUsb;
using KestroException::TxComException;
using KestroException::TxNotConnectedException;
using KestroException::TxTimeoutException;
using KestroTest::FakeUsbBus;
using KestroTest::MessageOf;
using KestroTest::ScopedUsbBackend;

namespace {

// Listing with these ids selects the fixture's devices; the hub added in one test uses other ids.
constexpr uint16_t kVendor = 0x2C47;
constexpr uint16_t kProduct = 0x0301;

// Byte 16 is set so a test can see that the record came through, and the serial is copied in from
// offset 104 with the rest left zero. aSerial must fit in the 128 bytes after that offset.
std::vector<uint8_t> Identification(const std::string& aSerial)
{
    std::vector<uint8_t> record(232, 0);
    record[16] = 9;
    std::copy(aSerial.begin(), aSerial.end(), record.begin() + 104);
    return record;
}

using Infos = std::vector<std::unique_ptr<KsConnectionInfo>>;

// Collects the listing into unique_ptrs so each entry is freed.
Infos List(uint16_t aVendor, uint16_t aProduct, const std::string& aSerial = "")
{
    Infos infos;
    for (KsConnectionInfo* info : KsLibUsb::GetDeviceList(aVendor, aProduct, aSerial)) {
        infos.emplace_back(info);
    }
    return infos;
}

// Throws std::bad_cast if an entry is not a USB description.
const KsConnectionInfoUsb& Usb(const std::unique_ptr<KsConnectionInfo>& aInfo)
{
    return dynamic_cast<const KsConnectionInfoUsb&>(*aInfo);
}

// An empty identification record and no in-use flag, as a caller would pass them to Connect.
std::unique_ptr<KsConnectionInfoUsb> Describe(uint8_t aBus, uint8_t aAddress, const std::string& aSerial)
{
    return std::make_unique<KsConnectionInfoUsb>(KestroConnection::CONNECTION_USB, "zarn", kVendor, kProduct, aBus,
                                                 aAddress, aSerial, KsConnectionInfoUsb::IdentificationRecord{}, 0);
}

class KsLibUsbTest : public ::testing::Test
{
protected:
    // Puts the device on bus 1 and returns the index that the other FakeUsbBus calls take.
    int AddZarn(uint8_t aAddress, const std::string& aSerial)
    {
        const int device = mBus.AddDevice(kVendor, kProduct, 1, aAddress);
        mBus.SetIdentification(device, Identification(aSerial));
        return device;
    }

    FakeUsbBus mBus;
    // Declared after mBus, so it is constructed after, and destroyed before, the bus it refers to.
    ScopedUsbBackend mInstalled{mBus};
};

TEST_F(KsLibUsbTest, ListingSelection)
{
    mBus.AddDevice(0x1D6B, 0x0002, 1, 1); // a hub
    AddZarn(5, "ZRN-A");
    const int held = AddZarn(6, "ZRN-B");
    const int held2 = AddZarn(7, "ZRN-C");
    mBus.SetHeldElsewhere(held, true);
    mBus.SetHeldElsewhere(held2, true);
    const int silent = AddZarn(8, "ZRN-D");
    mBus.FailNextControl(silent, LIBUSB_ERROR_PIPE);

    const struct
    {
        const char* name;
        uint16_t vendor;
        uint16_t product;
        std::string serial;
        std::vector<std::string> serials;
    } cases[] = {
        {"every device, unidentified", 0, 0, "", {"", "", "", "", ""}},
        {"vendor 0 with a product takes none", 0, kProduct, "", {}},
        {"product 0 takes none", kVendor, 0, "", {}},
        // The device whose identification fails is skipped (its failure is
        // used up by the first listing that opens it, this one).
        {"matching ids, opened and identified", kVendor, kProduct, "", {"ZRN-A", "????0", "????1"}},
        {"serial filter", kVendor, kProduct, "ZRN-D", {"ZRN-D"}},
        {"serial filter, no match", kVendor, kProduct, "ZRN-X", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Infos infos = List(c.vendor, c.product, c.serial);
        std::vector<std::string> serials;
        for (const auto& info : infos) {
            serials.push_back(Usb(info).GetSerialNumber());
        }
        EXPECT_EQ(serials, c.serials);
    }
    // Every listing closes the handles it opened, skipped devices included.
    EXPECT_EQ(mBus.GetOpenHandleCount(), 0);
}

TEST_F(KsLibUsbTest, ListedDeviceCarriesPositionIdentificationAndInUseFlag)
{
    AddZarn(5, "ZRN-A");
    const int held = AddZarn(6, "ZRN-B");
    mBus.SetHeldElsewhere(held, true);
    const Infos infos = List(kVendor, kProduct);
    ASSERT_EQ(infos.size(), 2u);
    const KsConnectionInfoUsb& open = Usb(infos[0]);
    EXPECT_EQ(open.GetBusNumber(), 1);
    EXPECT_EQ(open.GetDeviceAddress(), 5);
    EXPECT_EQ(open.GetInUse(), 0);
    EXPECT_EQ(open.GetIdentificationRecord()[16], 9);
    // The ids print in lowercase hex without leading zeros, followed by the serial read from the
    // record.
    EXPECT_EQ(open.GetDisplayName(), "USB vendor ID: 0x2c47 product ID: 0x301 Serial Number: ZRN-A");
    const KsConnectionInfoUsb& inUse = Usb(infos[1]);
    EXPECT_EQ(inUse.GetSerialNumber(), "????0");
    EXPECT_EQ(inUse.GetInUse(), 1);
    // A device held elsewhere is not read, so its record stays empty.
    EXPECT_EQ(inUse.GetIdentificationRecord(), KsConnectionInfoUsb::IdentificationRecord{});

    const Infos all = List(0, 0);
    // An unfiltered listing opens nothing, so its display name has no serial.
    EXPECT_EQ(all[0]->GetDisplayName(), "USB vendor ID: 0x2c47 product ID: 0x301");
}

TEST_F(KsLibUsbTest, SerialNumberIsReadWithinItsField)
{
    // No zero byte from offset 104 to the end of the record: the serial
    // number stops at offset 200, where the software part number begins.
    const int device = AddZarn(5, "");
    std::vector<uint8_t> record(232, 'S');
    mBus.SetIdentification(device, record);
    const Infos infos = List(kVendor, kProduct);
    ASSERT_EQ(infos.size(), 1u);
    // The serial field spans offsets 104 to 200, so a record with no zero byte yields 200 − 104 =
    // 96 characters.
    EXPECT_EQ(Usb(infos[0]).GetSerialNumber(), std::string(96, 'S'));
}

TEST_F(KsLibUsbTest, DescriptorFailureEndsTheListing)
{
    const int device = AddZarn(5, "ZRN-A");
    // A failing descriptor read throws out of the whole listing instead of skipping the one
    // device.
    mBus.FailDescriptor(device, true);
    KestroTest::ExpectError<TxComException>([] { List(0, 0); }, "Failed to get device descriptor");
}

TEST_F(KsLibUsbTest, ShortControlAnswerLeavesZeros)
{
    const int device = AddZarn(5, "ZRN-A");
    // The fake answers at most 20 bytes of the 232 asked for.
    mBus.SetControlAnswerLimit(device, 20);
    std::vector<uint8_t> full(232, 0xAB);
    mBus.SetIdentification(device, full);
    auto info = Describe(1, 5, "ZRN-A");
    KsLibUsb usb(info.get(), nullptr);
    usb.Connect();
    std::vector<uint8_t> destination(232, 0xEE);
    // 0xC0 is a device-to-host vendor request to the device.
    usb.ControlTransfer(0xC0, 0x20, destination.data(), 232, 1000);
    EXPECT_EQ(std::vector<uint8_t>(destination.begin(), destination.begin() + 20), std::vector<uint8_t>(20, 0xAB));
    // The 212 bytes past the short answer are zeroed, not left at their earlier 0xEE.
    EXPECT_EQ(std::vector<uint8_t>(destination.begin() + 20, destination.end()), std::vector<uint8_t>(212, 0));
}

// Connect finds the device at its described position or, when it has moved, by ids and serial.
// Each case checks the message, the connected state and the claimed interfaces; an empty message
// means success.
TEST_F(KsLibUsbTest, ConnectCases)
{
    const std::string connectError = "Error to connect USB device, Vendor ID: 0x2c47 Product ID: 0x301";
    // Ids in the reconnection errors print in decimal (11335 is 0x2C47, 769 is 0x301). Two matches
    // are refused instead of picking one, and a bus with no devices at all gives its own shorter
    // text.
    const struct
    {
        const char* name;
        std::function<void(FakeUsbBus&)> setUp;
        uint8_t address;
        std::string serial;
        std::string error; // "" : connected
    } cases[] = {
        {"by position", [](FakeUsbBus& b) { b.SetIdentification(b.AddDevice(kVendor, kProduct, 1, 5), Identification("A")); },
         5, "A", ""},
        {"moved, found by identity",
         [](FakeUsbBus& b) { b.SetIdentification(b.AddDevice(kVendor, kProduct, 1, 9), Identification("A")); }, 5, "A",
         ""},
        {"two identical devices",
         [](FakeUsbBus& b) {
             b.SetIdentification(b.AddDevice(kVendor, kProduct, 1, 8), Identification("A"));
             b.SetIdentification(b.AddDevice(kVendor, kProduct, 1, 9), Identification("A"));
         },
         5, "A",
         "Reconnection failed, more than one device found with vendor ID: 11335, product ID: 769 and serial "
         "number: A"},
        {"no such device", [](FakeUsbBus& b) { b.AddDevice(0x1D6B, 2, 1, 1); }, 5, "A",
         "Reconnection failed, no device found with vendor ID: 11335, product ID: 769 and serial number: A"},
        {"empty bus", [](FakeUsbBus&) {}, 5, "A", "No USB device found."},
        {"open refused",
         [](FakeUsbBus& b) {
             const int d = b.AddDevice(kVendor, kProduct, 1, 5);
             b.FailNextOpen(d, LIBUSB_ERROR_ACCESS);
         },
         5, "A", connectError + " LIBUSB_ERROR_ACCESS"},
        {"claim refused",
         [](FakeUsbBus& b) {
             const int d = b.AddDevice(kVendor, kProduct, 1, 5);
             b.FailNextClaim(d, LIBUSB_ERROR_BUSY);
         },
         5, "A", connectError + " LIBUSB_ERROR_BUSY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUsbBus bus;
        // Each case installs a fresh bus, so devices added by earlier cases are not seen.
        ScopedUsbBackend installed(bus);
        c.setUp(bus);
        auto info = Describe(1, c.address, c.serial);
        {
            // The layer lives in an inner scope so its destructor runs before the open-handle
            // count is checked.
            KsLibUsb usb(info.get(), nullptr);
            EXPECT_EQ(MessageOf([&] { usb.Connect(); }), c.error);
            EXPECT_EQ(usb.IsConnected(), c.error.empty());
            EXPECT_EQ(bus.GetClaimedCount(), c.error.empty() ? 1 : 0);
        }
        // Nothing stays open, after a failure or after the destructor.
        EXPECT_EQ(bus.GetOpenHandleCount(), 0);
    }
}

TEST_F(KsLibUsbTest, ConnectFailureIsAComExceptionWithTheLibusbCode)
{
    const int device = AddZarn(5, "A");
    mBus.FailNextOpen(device, LIBUSB_ERROR_ACCESS);
    auto info = Describe(1, 5, "A");
    KsLibUsb usb(info.get(), nullptr);
    try {
        usb.Connect();
        ADD_FAILURE() << "no exception";
    } catch (const TxComException& error) {
        // The libusb code survives as the exception's error code.
        EXPECT_EQ(error.GetErrorCode(), LIBUSB_ERROR_ACCESS);
    }
}

// Each read test starts connected to one device at bus 1, address 5.
class KsLibUsbReadTest : public KsLibUsbTest
{
protected:
    void SetUp() override
    {
        mDevice = AddZarn(5, "A");
        mInfo = Describe(1, 5, "A");
        mUsb = std::make_unique<KsLibUsb>(mInfo.get(), nullptr);
        mUsb->Connect();
    }

    int mDevice = 0;
    std::unique_ptr<KsConnectionInfoUsb> mInfo;
    std::unique_ptr<KsLibUsb> mUsb;
};

// The 18000 bytes arrive as 16384 and then 1616. The second transfer asks only for what is left of
// the buffer, 20000 − 16384 = 3616, and its short result ends the read.
TEST_F(KsLibUsbReadTest, LargeReadTakesTwoTransfers)
{
    std::vector<uint8_t> message(18000);
    std::iota(message.begin(), message.end(), uint8_t{0});
    mBus.QueueIn(mDevice, 0x81, message);
    std::vector<uint8_t> buffer(20000);
    EXPECT_EQ(mUsb->Read(1, buffer.data(), 20000), 18000u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 18000), message);
    const auto transfers = mBus.GetInTransfers(mDevice);
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].mEndpoint, 0x81);
    EXPECT_EQ(transfers[0].mAsked, 16384);
    EXPECT_EQ(transfers[1].mAsked, 20000 - 16384);
    EXPECT_EQ(transfers[1].mBytes.size(), 1616u);
}

// A transfer that fills all 16384 bytes may be followed by more, so the read goes on. It ends on
// the next time-out and returns the 16384 bytes.
TEST_F(KsLibUsbReadTest, MessageOfExactlyOneTransferEndsWithATimeOut)
{
    mBus.QueueIn(mDevice, 0x82, std::vector<uint8_t>(16384, 7));
    std::vector<uint8_t> buffer(20000);
    EXPECT_EQ(mUsb->Read(2, buffer.data(), 20000), 16384u);
}

// Data that fills the whole buffer is refused with a runtime_error.
TEST_F(KsLibUsbReadTest, FullSmallBufferIsRefused)
{
    mBus.QueueIn(mDevice, 0x81, std::vector<uint8_t>(64, 1));
    std::vector<uint8_t> buffer(64);
    KestroTest::ExpectError<std::runtime_error>([&] { mUsb->Read(1, buffer.data(), 64); },
                                                "Receive buffer is too small");
}

// A time-out with no data throws a non-fatal TxTimeoutException, while a time-out with partial
// data returns the count. An IO error is a fatal TxComException and a vanished device a non-fatal
// one.
TEST_F(KsLibUsbReadTest, ReadResults)
{
    using Fault = FakeUsbBus::BulkFault;
    const struct
    {
        const char* name;
        std::vector<Fault> faults;
        std::string error;
        int code;
        bool fatal;
        uint32_t received;
    } cases[] = {
        {"nothing queued: time-out", {}, "LibUsb error: LIBUSB_ERROR_TIMEOUT(-7)", LIBUSB_ERROR_TIMEOUT, false, 0},
        {"time-out with part of the data", {{LIBUSB_ERROR_TIMEOUT, 10}}, "", 0, false, 10},
        {"input/output error", {{LIBUSB_ERROR_IO, 0}}, "LibUsb connection error: LIBUSB_ERROR_IO(-1)", -1, true, 0},
        {"device gone", {{LIBUSB_ERROR_NO_DEVICE, 0}}, "LibUsb error: LIBUSB_ERROR_NO_DEVICE(-4)", -4, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.faults.empty()) {
            // Forty bytes are queued; the scripted fault decides how the first transfer ends.
            mBus.QueueIn(mDevice, 0x82, std::vector<uint8_t>(40, 3));
            mBus.ScriptBulkIn(mDevice, c.faults);
        }
        std::vector<uint8_t> buffer(1000);
        try {
            EXPECT_EQ(mUsb->Read(2, buffer.data(), 1000), c.received);
            EXPECT_TRUE(c.error.empty());
        } catch (const TxTimeoutException& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
            EXPECT_FALSE(error.IsFatal());
            EXPECT_EQ(c.code, LIBUSB_ERROR_TIMEOUT);
        } catch (const TxComException& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
            EXPECT_EQ(error.GetErrorCode(), c.code);
            EXPECT_EQ(error.IsFatal(), c.fatal);
        }
    }
}

// After Disconnect, every transfer kind throws before reaching the bus; no IN transfer is
// recorded.
TEST_F(KsLibUsbReadTest, ClosedHandleRefusesEveryTransfer)
{
    mUsb->Disconnect();
    EXPECT_FALSE(mUsb->IsConnected());
    std::vector<uint8_t> buffer(100);
    KestroTest::ExpectError<TxNotConnectedException>([&] { mUsb->Read(1, buffer.data(), 100); },
                                                     "USB device not connected.");
    KestroTest::ExpectError<TxNotConnectedException>([&] { mUsb->Write(1, buffer.data(), 10); },
                                                     "USB device not connected.");
    KestroTest::ExpectError<TxNotConnectedException>([&] { mUsb->ControlTransfer(0xC0, 0x20, buffer.data(), 100, 1000); },
                                                     "USB device not connected.");
    EXPECT_EQ(mBus.GetInTransfers(mDevice).size(), 0u);
}

TEST_F(KsLibUsbReadTest, WriteGoesToTheEndpointAndReportsFailures)
{
    const std::vector<uint8_t> bytes{1, 2, 3};
    mUsb->Write(1, bytes.data(), 3);
    const auto out = mBus.GetOutTransfers(mDevice);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].mEndpoint, 1);
    EXPECT_EQ(out[0].mBytes, bytes);
    // Only the next OUT transfer fails, and its code appears in the message.
    mBus.FailNextBulkOut(mDevice, LIBUSB_ERROR_PIPE);
    KestroTest::ExpectError<TxComException>([&] { mUsb->Write(1, bytes.data(), 3); },
                                            "LibUsb error: LIBUSB_ERROR_PIPE(-9)");
}

// Zero and positive results produce no message. Among these codes, only LIBUSB_ERROR_IO gets the
// connection error wording.
TEST(KsLibUsbCheckResultTest, Texts)
{
    const struct
    {
        int result;
        std::string text;
    } cases[] = {
        {-7, "LibUsb error: LIBUSB_ERROR_TIMEOUT(-7)"},
        {-1, "LibUsb connection error: LIBUSB_ERROR_IO(-1)"},
        {-3, "LibUsb error: LIBUSB_ERROR_ACCESS(-3)"},
        {-4, "LibUsb error: LIBUSB_ERROR_NO_DEVICE(-4)"},
        {0, ""},
        {12, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(MessageOf([&] { KsLibUsb::CheckResult(c.result); }), c.text);
    }
}

} // namespace
