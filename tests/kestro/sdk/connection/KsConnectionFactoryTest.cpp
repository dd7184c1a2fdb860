/*
 * Checks the factory's Ethernet row and its refusals. An Ethernet description picks the TCP or UDP
 * protocol by its transport, over one Ethernet interface layer. Both layers share the description
 * and start unconnected, while an unknown transport yields null. Refused descriptions throw
 * std::invalid_argument with a fixed text before anything is allocated, leaving the description
 * with the caller.
 */
#include "connection/KsConnectionFactory.h"

#include "connection/KsConnectionInfoCan.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/KsProtocolTavrixEthernetUDP.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace KestroConnection;

namespace {

// A loopback description carrying device type 21, which the interface layer is expected to take.
std::unique_ptr<KsConnectionInfoEthernet> EthernetInfo(uint32_t aTransport, int aType = CONNECTION_ETHERNET)
{
    auto info = std::make_unique<KsConnectionInfoEthernet>("127.0.0.1", 48630, "sensor", aType, aTransport);
    info->SetDeviceType(21);
    return info;
}

// Takes the stack as a device does: the top layer owns the rest.
std::unique_ptr<KsConnection> Own(KsConnection* aTop, std::unique_ptr<KsConnectionInfo> aInfo)
{
    std::unique_ptr<KsConnection> top(aTop);
    if (top) {
        top->SetOwner(true);
        // Once the top owns the description, the unique_ptr must let go of it, or both would
        // delete it. On a null top, the unique_ptr still frees it.
        aInfo.release();
    }
    return top;
}

TEST(KsConnectionFactoryTest, EthernetRowPicksTheProtocolByTransport)
{
    struct Case
    {
        uint32_t transport;
        std::function<bool(KsConnection*)> isExpectedProtocol;
    } cases[] = {
        {KsConnectionInfoEthernet::TRANSPORT_TCP,
         [](KsConnection* c) {
             // Excluding the UDP class keeps this check from passing on a UDP protocol object.
             return dynamic_cast<KsProtocolTavrixEthernet*>(c) != nullptr &&
                    dynamic_cast<KsProtocolTavrixEthernetUDP*>(c) == nullptr;
         }},
        {KsConnectionInfoEthernet::TRANSPORT_UDP,
         [](KsConnection* c) { return dynamic_cast<KsProtocolTavrixEthernetUDP*>(c) != nullptr; }},
    };
    for (const Case& c : cases) {
        auto info = EthernetInfo(c.transport);
        KsConnectionInfo* raw = info.get();
        std::unique_ptr<KsConnection> stack = Own(KsConnectionFactory::CreateConnection(raw, nullptr, 0), std::move(info));
        ASSERT_NE(stack, nullptr) << c.transport;
        EXPECT_TRUE(c.isExpectedProtocol(stack.get())) << c.transport;
        auto* ethernet = dynamic_cast<KsEthernet*>(stack->GetLowerInterface());
        ASSERT_NE(ethernet, nullptr) << c.transport;
        EXPECT_EQ(stack->GetConnectionInfo(), raw);
        EXPECT_EQ(ethernet->GetConnectionInfo(), raw);
        // The interface takes the description's device type; nothing is
        // connected yet.
        EXPECT_EQ(ethernet->GetDeviceType(), 21);
        EXPECT_FALSE(stack->IsConnected());
        EXPECT_FALSE(ethernet->IsConnected());
    }
}

TEST(KsConnectionFactoryTest, UnknownEthernetTransportGivesNull)
{
    // Transport 2 is neither TCP nor UDP. The factory returns null rather than throwing, and the
    // unique_ptr frees the description.
    auto info = EthernetInfo(2);
    EXPECT_EQ(KsConnectionFactory::CreateConnection(info.get(), nullptr, 0), nullptr);
}

TEST(KsConnectionFactoryTest, Refusals)
{
    using Factory = std::function<std::unique_ptr<KsConnectionInfo>()>;
    const struct
    {
        const char* name;
        Factory info;
        // Selects which catch branch the case expects. Every listed case expects
        // std::invalid_argument.
        bool logic;
        std::string text;
    } cases[] = {
        {"null", [] { return nullptr; }, false, "Connection not valid."},
        {"type 1", [] { return std::make_unique<KsConnectionInfo>(1, "one"); }, false, "Invalid connection type."},
        {"type 3", [] { return EthernetInfo(0, CONNECTION_ENGINE); }, false, "Invalid connection type."},
        {"type 7", [] { return std::make_unique<KsConnectionInfo>(7, "seven"); }, false, "Invalid connection type."},
        {"type -1", [] { return std::make_unique<KsConnectionInfo>(-1, "minus"); }, false,
         "Invalid connection type."},
        {"type 4 without Ethernet settings", [] { return std::make_unique<KsConnectionInfo>(4, "bare"); }, false,
         "Connection not valid."},
        {"type 0 without SPI settings", [] { return std::make_unique<KsConnectionInfo>(CONNECTION_SPI, "spi"); },
         false, "Connection not valid."},
        {"type 5 without USB settings", [] { return std::make_unique<KsConnectionInfo>(CONNECTION_USB, "usb"); },
         false, "Connection not valid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KsConnectionInfo> info = c.info();
        // Nothing is allocated before the refusal (ASan reports a leak
        // otherwise) and the description stays the caller's.
        try {
            // Device type 7 is passed in every case, so the refusal comes from the description
            // alone.
            KsConnectionFactory::CreateConnection(info.get(), nullptr, 7);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.logic);
            EXPECT_EQ(std::string(e.what()), c.text);
        } catch (const std::logic_error& e) {
            EXPECT_TRUE(c.logic);
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

} // namespace
