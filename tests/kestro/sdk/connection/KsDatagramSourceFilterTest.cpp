#include "connection/KsDatagramSourceFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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
        {"localhost", 0, "127.0.0.1", 1, true},     {"10.1.2.3", 0, "3.2.1.10", 1, false},
    };
    for (const Case& c : cases) {
        KsDatagramSourceFilter filter;
        filter.SetSensor(c.mSensor, c.mSensorPort);
        EXPECT_EQ(filter.Accepts(std::string(c.mFrom), c.mFromPort), c.mAccepted) << c.mSensor << " " << c.mFrom;
        EXPECT_EQ(filter.Accepts(Address(c.mFrom), c.mFromPort), c.mAccepted) << c.mSensor << " " << c.mFrom;
    }
}

TEST(KsDatagramSourceFilterTest, AcceptsNothingBeforeASensorIsSet)
{
    KsDatagramSourceFilter filter;
    EXPECT_FALSE(filter.Accepts(std::string("0.0.0.0"), 0));
    EXPECT_FALSE(filter.Accepts(uint32_t{0}, 0));
}

} // namespace
