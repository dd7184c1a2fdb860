// The USB transport over the real libusb, as far as a machine without (or
// with unknown) USB devices allows.
#include "connection/KsLibUsb.h"

#include "ExceptionText.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/TxComException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using KestroConnection::KsConnectionInfo;
using KestroConnection::KsConnectionInfoUsb;
using KestroConnection::KsLibUsb;
using KestroException::TxComException;

namespace {

// A vendor and product that no real device uses.
constexpr uint16_t kAbsentVendor = 0xFFFE;
constexpr uint16_t kAbsentProduct = 0xFFFD;

std::vector<std::unique_ptr<KsConnectionInfo>> List(uint16_t aVendor, uint16_t aProduct)
{
    std::vector<std::unique_ptr<KsConnectionInfo>> infos;
    for (KsConnectionInfo* info : KsLibUsb::GetDeviceList(aVendor, aProduct, "")) {
        infos.emplace_back(info);
    }
    return infos;
}

// Without any USB subsystem libusb cannot even start; the listing then says
// so and the remaining checks have nothing to look at.
bool LibusbStarts()
{
    try {
        List(0, 0);
        return true;
    } catch (const TxComException& error) {
        EXPECT_EQ(std::string(error.what()), "USB Init Error");
        return false;
    }
}

TEST(KsLibUsbRealBackendTest, EveryDeviceListingIsUnidentified)
{
    if (!LibusbStarts()) {
        GTEST_SKIP() << "libusb cannot start on this machine";
    }
    for (const auto& info : List(0, 0)) {
        const auto& usb = dynamic_cast<const KsConnectionInfoUsb&>(*info);
        EXPECT_EQ(usb.GetSerialNumber(), "");
        EXPECT_EQ(usb.GetInUse(), 0);
    }
    EXPECT_TRUE(List(0, 0x1234).empty());
}

TEST(KsLibUsbRealBackendTest, ConnectingToAnAbsentDeviceFails)
{
    if (!LibusbStarts()) {
        GTEST_SKIP() << "libusb cannot start on this machine";
    }
    const bool anyDevice = !List(0, 0).empty();
    auto info = std::make_unique<KsConnectionInfoUsb>(KestroConnection::CONNECTION_USB, "absent", kAbsentVendor,
                                                      kAbsentProduct, 250, 127, "NOPE",
                                                      KsConnectionInfoUsb::IdentificationRecord{}, 0);
    KsLibUsb usb(info.get(), nullptr);
    const std::string text = KestroTest::MessageOf([&] { usb.Connect(); });
    if (anyDevice) {
        EXPECT_EQ(text, "Reconnection failed, no device found with vendor ID: 65534, product ID: 65533 and serial "
                        "number: NOPE");
    } else {
        EXPECT_EQ(text, "No USB device found.");
    }
    EXPECT_FALSE(usb.IsConnected());
}

TEST(KsLibUsbRealBackendTest, ProcessContextIsCreatedOnce)
{
    if (!LibusbStarts()) {
        GTEST_SKIP() << "libusb cannot start on this machine";
    }
    EXPECT_EQ(KsLibUsb::GetContext(), KsLibUsb::GetContext());
}

} // namespace
