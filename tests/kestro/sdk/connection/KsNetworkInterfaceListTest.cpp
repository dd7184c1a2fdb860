/*
 * Tests for the network interface list. The fixture saves and clears the restricting environment
 * variable, resets the list and injects a fixed three-entry source; afterwards it restores the
 * variable and resets again, so every test starts from the same state. The tests check the
 * broadcast address rule and how an allow list set in code overrides one parsed from the
 * environment. They also check that passing a null source selects the real system list, which
 * holds the loopback interface.
 */
#include "connection/KsNetworkInterfaceList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>

using namespace KestroConnection;
using Entry = KsNetworkInterfaceList::Entry;

namespace {

// Returns the network-order 32-bit value that inet_pton writes; text that does not parse leaves
// the zero-initialised address, so a typo yields 0 instead of failing.
uint32_t Address(const char* aText)
{
    in_addr address{};
    inet_pton(AF_INET, aText, &address);
    return address.s_addr;
}

std::vector<Entry> FakeList()
{
    // Fields in order: name, address, mask, loopback flag.
    return {{"lo", Address("127.0.0.1"), Address("255.0.0.0"), true},
            {"eth0", Address("10.1.2.3"), Address("255.255.255.0"), false},
            {"eth1", Address("10.9.0.1"), Address("255.255.0.0"), false}};
}

std::vector<std::string> Names(const std::vector<Entry>& aEntries)
{
    std::vector<std::string> names;
    for (const Entry& entry : aEntries) {
        names.push_back(entry.mName);
    }
    return names;
}

class KsNetworkInterfaceListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* value = std::getenv(KsNetworkInterfaceList::ENVIRONMENT_VARIABLE);
        // Keeps the previous value, or nullopt when unset, so TearDown can restore exactly what
        // was there.
        mEnvironment = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        unsetenv(KsNetworkInterfaceList::ENVIRONMENT_VARIABLE);
        KsNetworkInterfaceList::Reset();
        // The fake source is installed after Reset, the same order the test below uses after its
        // own Reset.
        KsNetworkInterfaceList::SetSource(FakeList);
    }
    void TearDown() override
    {
        if (mEnvironment) {
            setenv(KsNetworkInterfaceList::ENVIRONMENT_VARIABLE, mEnvironment->c_str(), 1);
        } else {
            unsetenv(KsNetworkInterfaceList::ENVIRONMENT_VARIABLE);
        }
        KsNetworkInterfaceList::Reset();
    }

    std::optional<std::string> mEnvironment;
};

} // namespace

TEST_F(KsNetworkInterfaceListTest, BroadcastAddressIsAddressOrInverseMask)
{
    const std::vector<Entry> entries = KsNetworkInterfaceList::GetInterfaces();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].GetBroadcastAddress(), Address("127.255.255.255"));
    EXPECT_EQ(entries[1].GetBroadcastAddress(), Address("10.1.2.255"));
    EXPECT_EQ(entries[2].GetBroadcastAddress(), Address("10.9.255.255"));
}

TEST_F(KsNetworkInterfaceListTest, RestrictionByNameFromCodeOrEnvironment)
{
    // Spaces around names and the empty item after the trailing comma are dropped, leaving eth1
    // and lo in the variable's order.
    setenv(KsNetworkInterfaceList::ENVIRONMENT_VARIABLE, " eth1 , lo,", 1);
    EXPECT_EQ(KsNetworkInterfaceList::GetAllowedInterfaces(), (std::vector<std::string>{"eth1", "lo"}));
    // The filtered result keeps the source's order (lo before eth1), not the order of the allow
    // list.
    EXPECT_EQ(Names(KsNetworkInterfaceList::GetInterfaces()), (std::vector<std::string>{"lo", "eth1"}));

    // Code overrides the environment; an empty list allows everything.
    KsNetworkInterfaceList::SetAllowedInterfaces({"eth0"});
    EXPECT_EQ(Names(KsNetworkInterfaceList::GetInterfaces()), (std::vector<std::string>{"eth0"}));
    KsNetworkInterfaceList::SetAllowedInterfaces({});
    EXPECT_EQ(KsNetworkInterfaceList::GetInterfaces().size(), 3u);

    // Reset goes back to the environment.
    KsNetworkInterfaceList::Reset();
    KsNetworkInterfaceList::SetSource(FakeList);
    EXPECT_EQ(Names(KsNetworkInterfaceList::GetInterfaces()), (std::vector<std::string>{"lo", "eth1"}));
}

TEST_F(KsNetworkInterfaceListTest, SystemListHasTheLoopbackAddress)
{
    // A null source selects the system's own interfaces; allowing only lo makes entries[0] the
    // loopback entry, so this test needs a host with lo at 127.0.0.1.
    KsNetworkInterfaceList::SetSource(nullptr);
    KsNetworkInterfaceList::SetAllowedInterfaces({"lo"});
    const std::vector<Entry> entries = KsNetworkInterfaceList::GetInterfaces();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].mAddress, Address("127.0.0.1"));
    EXPECT_TRUE(entries[0].mLoopback);
    EXPECT_EQ(entries[0].GetBroadcastAddress(), Address("127.255.255.255"));
}
