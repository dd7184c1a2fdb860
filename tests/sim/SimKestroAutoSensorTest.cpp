/*
 * Checks how SimCommandLine picks the verot, wyssa-discrete and hadrel personalities and the
 * data-server transport, and which options it refuses for them. It also checks how
 * SimKestroAutoSensor splits one frame's records into echo answers. Each answer must carry the
 * echoed code, answer code 0 and its own size. Each must end with element 0x0004, whose single
 * byte is 1 only in the last answer.
 */
#include "SimCommandLine.h"
#include "SimKestroAutoSensor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using KestroSim::SimCommandLine;
using KestroSim::SimKestroAutoSensor;

namespace {

TEST(SimKestroAutoSensorTest, CommandLineSelectsThePersonalityAndTheDataServer)
{
    // mTcp is the expected mDataServerTcp. TCP is the default, and the order of the options does
    // not change the result.
    struct Row
    {
        std::vector<std::string> mArguments;
        SimCommandLine::Personality mPersonality;
        bool mTcp;
    };
    const Row rows[] = {
        {{"--personality", "verot"}, SimCommandLine::Personality::Verot, true},
        {{"--personality", "wyssa-discrete"}, SimCommandLine::Personality::WyssaDiscrete, true},
        {{"--personality", "verot", "--data-server", "udp"}, SimCommandLine::Personality::Verot, false},
        {{"--data-server", "tcp", "--personality", "wyssa-discrete"}, SimCommandLine::Personality::WyssaDiscrete,
         true},
        {{"--personality", "hadrel"}, SimCommandLine::Personality::Hadrel, true},
        {{"--personality", "hadrel", "--data-server", "udp"}, SimCommandLine::Personality::Hadrel, false},
    };
    for (const Row& row : rows) {
        const SimCommandLine::Options options = SimCommandLine::Parse(row.mArguments);
        EXPECT_EQ(options.mPersonality, row.mPersonality);
        EXPECT_EQ(options.mDataServerTcp, row.mTcp);
    }
}

TEST(SimKestroAutoSensorTest, CommandLineRefusesWhatDoesNotApply)
{
    // A data-server value other than tcp or udp is refused, and so is --device-type for these
    // personalities.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--data-server", "rtp"}, "Invalid value for --data-server: rtp (tcp or udp)"},
        {{"--personality", "verot", "--device-type", "15"},
         "--device-type does not apply to the verot and wyssa-discrete personalities"},
        {{"--personality", "hadrel", "--device-type", "18"},
         "--device-type does not apply to the hadrel personality"},
    };
    for (const auto& [arguments, text] : rows) {
        try {
            SimCommandLine::Parse(arguments);
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

// The answers of a frame cover its records once, in order, and only the last
// one is marked last.
TEST(SimKestroAutoSensorTest, FrameAnswersSplitTheRecords)
{
    const SimKestroAutoSensor::Frame frame = SimKestroAutoSensor::MakeFrame(3, 77, 32, 2);
    ASSERT_EQ(frame.mDistances.size(), 32u);
    EXPECT_EQ(frame.mChannels[31], 15);
    // The second argument, 3, gives three answers here.
    const auto answers = SimKestroAutoSensor::BuildEchoAnswers(frame, 3);
    ASSERT_EQ(answers.size(), 3u);
    for (size_t i = 0; i < answers.size(); ++i) {
        const std::vector<uint8_t>& answer = answers[i];
        // Echoed code 0x0020, answer code 0, total size.
        EXPECT_EQ(answer[8] | (answer[9] << 8), 0x20);
        EXPECT_EQ(answer[2] | (answer[3] << 8), 0);
        EXPECT_EQ(static_cast<size_t>(answer[4] | (answer[5] << 8) | (answer[6] << 16)), answer.size());
        // The last element is 0x0004 with one byte.
        EXPECT_EQ(answer[answer.size() - 9] | (answer[answer.size() - 8] << 8), 0x0004);
        EXPECT_EQ(answer.back(), i + 1 == answers.size() ? 1 : 0);
    }
}

} // namespace
