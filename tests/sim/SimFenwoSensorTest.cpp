#include "SimCommandLine.h"
#include "SimFenwoSensor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using KestroSim::SimCommandLine;
using KestroSim::SimFenwoSensor;

namespace {

TEST(SimFenwoCommandLineTest, PersonalityAndDeviceType)
{
    const auto fenwo = SimCommandLine::Parse({"--personality", "fenwo", "--bind", "127.0.0.2"});
    EXPECT_EQ(fenwo.mPersonality, SimCommandLine::Personality::Fenwo);
    EXPECT_EQ(fenwo.mSettings.mBindAddress, "127.0.0.2");
    EXPECT_FALSE(fenwo.mDeviceType.has_value());
    for (uint16_t type : {2, 4, 5, 6, 16}) {
        EXPECT_EQ(SimCommandLine::Parse({"--personality", "fenwo", "--device-type", std::to_string(type)}).mDeviceType,
                  type);
    }
    try {
        SimCommandLine::Parse({"--personality", "fenwo", "--device-type", "3"});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Invalid value for --device-type: 3 (a Fenwo is 2, 4, 5, 6 or 16)");
    }
}

TEST(SimFenwoSensorTest, EchoMessageLayout)
{
    const std::vector<uint8_t> message = SimFenwoSensor::BuildEchoMessage(7, 3, 1);
    ASSERT_GE(message.size(), 8u);
    EXPECT_EQ(message[0], 3);
    EXPECT_EQ(message[2], 0x20);
    const uint32_t total = message[4] | (message[5] << 8) | (message[6] << 16) | (message[7] << 24);
    EXPECT_EQ(total, message.size());
    // Header, timestamp element, five value elements of three echoes.
    EXPECT_EQ(message.size(), 8u + (8 + 4) + 4 * (8 + 12) + (8 + 6));
}

} // namespace
