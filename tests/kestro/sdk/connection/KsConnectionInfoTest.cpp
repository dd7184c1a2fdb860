/*
 * Checks the connection description classes for Ethernet, Modbus, USB, SPI and CAN. Each
 * constructor's arguments must come back through the typed getters and through the common base
 * interface: type, address and display name. Copies and setters must touch only their own fields.
 * The second test walks the four non-Ethernet descriptions through base pointers in one table, so
 * a class that fills its address or display name from the wrong argument fails that row. No
 * connection is opened; only stored values are compared.
 */
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionInfoUsb.h"

#include <gtest/gtest.h>

#include <memory>

using namespace KestroConnection;

TEST(KsConnectionInfoTest, ManualEthernetEntryReportsItsIpAsAddressWithDefaults)
{
    // What the connection dialog's manual entry builds.
    const KsConnectionInfoEthernet info("192.168.0.20", 48630, "", CONNECTION_ETHERNET,
                                        KsConnectionInfoEthernet::TRANSPORT_TCP, 0, 1000, "");
    // For Ethernet the address reported through the base is the IP string itself. An empty display
    // name stays empty rather than falling back to the address.
    EXPECT_EQ(info.GetAddress(), "192.168.0.20");
    EXPECT_EQ(info.GetIpAddress(), "192.168.0.20");
    EXPECT_EQ(info.GetDisplayName(), "");
    // The numeric type is pinned rather than compared with the enumerator, so renumbering the
    // connection kinds fails this check.
    EXPECT_EQ(info.GetType(), 4);
    EXPECT_EQ(info.GetPort(), 48630u);
    EXPECT_EQ(info.GetTimeout(), 1000u);
    EXPECT_EQ(info.GetTransport(), 0u);
    EXPECT_EQ(info.GetDeviceType(), 0);
    // Nothing sets the receive buffer size, so 100000 is the class's own default. The same holds
    // for the zero reply version, the zero reply word and the empty multicast group.
    EXPECT_EQ(info.GetReceiveBufferSize(), 100000u);
    EXPECT_EQ(info.GetReplyVersion(), 0);
    EXPECT_EQ(info.GetReplyWord(), 0);
    EXPECT_TRUE(info.GetMulticastGroup().empty());

    // A copy keeps every field.
    KsConnectionInfoEthernet copy(info);
    // The reply fields are changed on the copy, and the original still reads 0 afterwards. This
    // shows the copy owns its values instead of sharing them.
    copy.SetReplyVersion(2);
    copy.SetReplyWord(3);
    EXPECT_EQ(copy.GetAddress(), "192.168.0.20");
    EXPECT_EQ(copy.GetReplyWord(), 3);
    EXPECT_EQ(info.GetReplyWord(), 0);
}

TEST(KsConnectionInfoTest, EachTransportFillsItsAddressAndType)
{
    const KsConnectionInfoModbus modbus("/dev/ttyUSB0", "bench port", 115200, 0, 8, 1, 1);
    KsConnectionInfoUsb::IdentificationRecord record{};
    record[0] = 0xAB;
    record[231] = 0xCD;
    // The USB address comes out as the sixth argument, 17, written as decimal text. The display
    // name is the given string.
    const KsConnectionInfoUsb usb(CONNECTION_USB, "usb", 0x1234, 0x5678, 3, 17, "SN1", record, 0);
    const KsConnectionInfoSpi spi(CONNECTION_SPI, "spi", 2);
    const KsConnectionInfoCan can(CONNECTION_CAN, "Komodo", 5, 0, 1000, 0x750, 0x740, 1);

    struct Case
    {
        const KsConnectionInfo* info;
        int type;
        const char* address;
        const char* displayName;
    };
    // Each row pairs a description with the numeric type, address and display name expected
    // through the base pointer. Modbus reports its port name as both address and display name. SPI
    // and CAN report the first number after their name as the address.
    const Case cases[] = {
        {&modbus, 2, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {&usb, 5, "17", "usb"},
        {&spi, 0, "2", "spi"},
        {&can, 6, "5", "Komodo"},
    };
    for (const auto& c : cases) {
        // The address is streamed into the message so a failing check names its row.
        EXPECT_EQ(c.info->GetType(), c.type) << c.address;
        EXPECT_EQ(c.info->GetAddress(), c.address);
        EXPECT_EQ(c.info->GetDisplayName(), c.displayName);
    }

    EXPECT_EQ(modbus.GetPortName(), "/dev/ttyUSB0");
    EXPECT_EQ(modbus.GetDescription(), "bench port");
    EXPECT_EQ(modbus.GetBaudRate(), 115200u);
    EXPECT_EQ(modbus.GetSlaveAddress(), 1);

    const auto copied = usb.GetIdentificationRecord();
    // The record is a fixed 232-byte array. Setting its first and last bytes checks that the copy
    // spans the whole record.
    EXPECT_EQ(copied.size(), 232u);
    EXPECT_EQ(copied[0], 0xAB);
    EXPECT_EQ(copied[231], 0xCD);
    // The product ID 0xab comes out as lowercase hex without zero padding.
    EXPECT_EQ(KsConnectionInfoUsb::MakeDisplayName(0x1234, 0xab, "SN1"),
              "USB vendor ID: 0x1234 product ID: 0xab Serial Number: SN1");

    // No clock was given to this SPI description, so 1000 is the default.
    EXPECT_EQ(spi.GetClock(), 1000u);
    EXPECT_EQ(can.GetDescription(), "Komodo");
    EXPECT_EQ(can.GetBaseTxId(), 0x750);
    EXPECT_EQ(can.GetRxId(), 0x740);
}

TEST(KsConnectionInfoTest, SettersChangeOnlyTheirField)
{
    KsConnectionInfoModbus modbus("COM", "d", 9600, 1, 7, 2, 4);
    modbus.SetBaudRate(115200);
    modbus.SetParity(2);
    modbus.SetDataBits(8);
    modbus.SetStopBits(1);
    modbus.SetSlaveAddress(9);
    EXPECT_EQ(modbus.GetBaudRate(), 115200u);
    EXPECT_EQ(modbus.GetParity(), 2u);
    EXPECT_EQ(modbus.GetDataBits(), 8);
    EXPECT_EQ(modbus.GetStopBits(), 1);
    EXPECT_EQ(modbus.GetSlaveAddress(), 9);
    // The setters leave the port name, which is also the address, untouched.
    EXPECT_EQ(modbus.GetAddress(), "COM");

    // The fourth constructor argument sets the clock to 3000, and SetAddress is then called
    // through the base pointer.
    std::unique_ptr<KsConnectionInfo> base = std::make_unique<KsConnectionInfoSpi>(CONNECTION_SPI, "s", 1, 3000);
    base->SetAddress("other");
    EXPECT_EQ(base->GetAddress(), "other");
    // The clock survives the address change made through the base class.
    EXPECT_EQ(static_cast<KsConnectionInfoSpi&>(*base).GetClock(), 3000u);
}
