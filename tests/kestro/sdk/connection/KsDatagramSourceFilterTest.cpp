#include "connection/KsDatagramSourceFilter.h"

#include <gtest/gtest.h>

#include "connection/TxComException.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

using KestroConnection::KsDatagramSourceFilter;

namespace {

uint32_t Address(const char* aText)
{
    in_addr address{};
    inet_pton(AF_INET, aText, &address);
    return address.s_addr;
}

// Names of the tests' own: the machine's resolver (its /etc/hosts, its DNS)
// is never asked. Remembers what it was asked.
struct TableResolver
{
    std::map<std::string, std::string> mNames{{"sensor.test", "127.0.0.1"}};
    std::vector<std::string> mAsked;

    KsDatagramSourceFilter::Resolver Function()
    {
        return [this](const std::string& aName) -> std::optional<uint32_t> {
            mAsked.push_back(aName);
            const auto found = mNames.find(aName);
            if (found == mNames.end())
                return std::nullopt;
            return Address(found->second.c_str());
        };
    }
};

// The sender given as text and as the number a socket reports must be judged
// alike.
TEST(KsDatagramSourceFilterTest, AcceptsOnlyTheSensorInBothForms)
{
    struct Case
    {
        const char* mSensor;
        uint16_t mSensorPort;
        const char* mFrom;
        uint16_t mFromPort;
        bool mAccepted;
    };
    const Case cases[] = {
        {"127.0.0.1", 0, "127.0.0.1", 5000, true},  {"127.0.0.1", 0, "127.0.0.2", 5000, false},
        {"127.0.0.1", 5000, "127.0.0.1", 5000, true}, {"127.0.0.1", 5000, "127.0.0.1", 5001, false},
        {"sensor.test", 0, "127.0.0.1", 1, true},   {"10.1.2.3", 0, "3.2.1.10", 1, false},
    };
    TableResolver names;
    for (const Case& c : cases) {
        KsDatagramSourceFilter filter(names.Function());
        filter.SetSensor(c.mSensor, c.mSensorPort);
        EXPECT_EQ(filter.Accepts(std::string(c.mFrom), c.mFromPort), c.mAccepted) << c.mSensor << " " << c.mFrom;
        EXPECT_EQ(filter.Accepts(Address(c.mFrom), c.mFromPort), c.mAccepted) << c.mSensor << " " << c.mFrom;
    }
}

// Dotted text is taken as it stands; only names go to the resolver, and a
// name it does not know (or an empty text) is refused with the text.
TEST(KsDatagramSourceFilterTest, OnlyNamesGoToTheResolver)
{
    TableResolver names;
    KsDatagramSourceFilter filter(names.Function());
    filter.SetSensor("127.0.0.5", 0);
    EXPECT_TRUE(names.mAsked.empty());
    filter.SetSensor("sensor.test", 7);
    EXPECT_EQ(filter.GetAddress(), "127.0.0.1");
    EXPECT_EQ(filter.GetPort(), 7);
    EXPECT_EQ(names.mAsked, std::vector<std::string>{"sensor.test"});

    for (const std::string text : {"unknown.test", ""}) {
        try {
            filter.SetSensor(text, 0);
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const KestroException::TxComException& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid sensor address: " + text);
        }
    }
    EXPECT_EQ(names.mAsked.size(), 2u);
    // A refused text leaves the sensor set before.
    EXPECT_EQ(filter.GetAddress(), "127.0.0.1");
}

TEST(KsDatagramSourceFilterTest, AcceptsNothingBeforeASensorIsSet)
{
    KsDatagramSourceFilter filter;
    EXPECT_FALSE(filter.Accepts(std::string("0.0.0.0"), 0));
    EXPECT_FALSE(filter.Accepts(uint32_t{0}, 0));
}

} // namespace
