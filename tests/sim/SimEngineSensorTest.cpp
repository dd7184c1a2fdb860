/*
 * Drives SimEngineSensor inside the test process, bound to loopback with discovery off. It checks
 * the frame layouts taken from the definition, the device type served as property 0xE0, a Start
 * that fails on a missing definition file, and the raw and processed waveforms built by
 * EchoWaveform. Start is where the definition is read, so each sensor test calls it before looking
 * at layouts or properties. The last test checks how SimCommandLine parses the engine personality
 * and its device type.
 */
#include "SimCommandLine.h"
#include "SimEngineSensor.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KestroSim::SimCommandLine;
using KestroSim::SimEngineSensor;

// The default type 21 is one of the two an engine accepts, 19 or 21.
SimEngineSensor::Settings LoopbackSettings(uint16_t aDeviceType = 21)
{
    SimEngineSensor::Settings settings;
    settings.mBindAddress = "127.0.0.1";
    settings.mDiscovery = false;
    settings.mDeviceType = aDeviceType;
    return settings;
}

// The frames' layout is read from the definition's frame configuration.
TEST(SimEngineSensorTest, LayoutsComeFromTheDefinition)
{
    // Three layouts exist. Index 3 throws std::out_of_range. After Start, no stream is running and
    // frame configuration 0 is selected.
    SimEngineSensor sensor(LoopbackSettings());
    sensor.Start();
    EXPECT_EQ(sensor.GetLayout(0).mTileSegments, (std::vector<uint16_t>{64, 64, 64, 64}));
    EXPECT_EQ(sensor.GetLayout(1).mTileSegments, (std::vector<uint16_t>{32, 32}));
    EXPECT_EQ(sensor.GetLayout(1).mFrameConfig, 1u);
    EXPECT_EQ(sensor.GetLayout(2).mTileSegments, (std::vector<uint16_t>{32, 32, 32}));
    EXPECT_THROW(sensor.GetLayout(3), std::out_of_range);
    EXPECT_FALSE(sensor.IsStreaming());
    EXPECT_EQ(sensor.GetFrameConfig(), 0u);
}

TEST(SimEngineSensorTest, DeviceTypeIsServedAsProperty0xE0)
{
    for (uint16_t type : {uint16_t{19}, uint16_t{21}}) {
        SimEngineSensor sensor(LoopbackSettings(type));
        sensor.Start();
        int64_t served = 0;
        // An ASSERT_NE inside the lambda returns only from the lambda. served then stays 0, and
        // the check after it fails.
        sensor.GetEthernetSensor().WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
            auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(0xE0));
            ASSERT_NE(property, nullptr);
            served = property->ValueLocked(0);
        });
        EXPECT_EQ(served, type);
    }
}

TEST(SimEngineSensorTest, AMissingDefinitionFailsTheStart)
{
    SimEngineSensor::Settings settings = LoopbackSettings();
    settings.mDefinitionFile = "/nonexistent/engine.json";
    SimEngineSensor sensor(settings);
    EXPECT_THROW(sensor.Start(), std::exception);
}

// A raw or processed waveform looks like a range sensor's: a pulse where the
// detection frame puts the echo (sample = distance / base-point distance),
// sPulseGain times its amplitude high; a low noise floor elsewhere on the raw
// stream, nothing on the processed one.
TEST(SimEngineSensorTest, WaveformsHoldAPulseAtTheEchoDistance)
{
    // mPeak is where the largest sample must be: distance in metres over the base point, rounded
    // to the nearest sample. For example, 1600 mm at 0.5 gives 3.2 and the peak at 3, and 3000 mm
    // at 0.25 gives 12.
    struct Case
    {
        int32_t mDistanceMm;
        float mBasePoint;
        uint32_t mAmplitude;
        size_t mPeak;
    };
    const Case cases[] = {{1000, 0.5f, 100, 2}, {1600, 0.5f, 160, 3}, {12500, 0.5f, 120, 25},
                          {3000, 0.25f, 101, 12}, {62000, 1.0f, 300, 62}};
    constexpr uint32_t length = 64;
    for (const Case& c : cases) {
        KestroSim::SimRtpDetectionSender::Detection detection;
        detection.mDistance = c.mDistanceMm;
        detection.mAmplitude = c.mAmplitude;
        for (const auto stream : {SimEngineSensor::WaveformStream::Raw, SimEngineSensor::WaveformStream::Processed}) {
            const std::vector<uint16_t> samples =
                SimEngineSensor::EchoWaveform(stream, detection, c.mBasePoint, length, 7);
            ASSERT_EQ(samples.size(), length);
            const auto peak = std::max_element(samples.begin(), samples.end());
            EXPECT_EQ(static_cast<size_t>(peak - samples.begin()), c.mPeak) << c.mDistanceMm;
            const double centre = c.mDistanceMm / 1000.0 / c.mBasePoint;
            // Only a centre that falls on a whole sample must peak at exactly amplitude times
            // sPulseGain. For 1600 mm at 0.5 the centre 3.2 lies between samples, so only its
            // position is checked.
            if (centre == std::floor(centre))
                EXPECT_EQ(*peak, c.mAmplitude * SimEngineSensor::sPulseGain) << c.mDistanceMm;
            const uint16_t floor = stream == SimEngineSensor::WaveformStream::Raw ? SimEngineSensor::sRawNoiseFloor : 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                // More than five samples from the centre, the raw stream stays at or below
                // sRawNoiseFloor and the processed stream at 0.
                if (std::abs(static_cast<double>(i) - centre) > 5.0)
                    EXPECT_LE(samples[i], floor) << c.mDistanceMm << " sample " << i;
            }
        }
    }
}

TEST(SimEngineCommandLineTest, PersonalityAndDeviceType)
{
    const auto engine = SimCommandLine::Parse({"--personality", "engine"});
    EXPECT_EQ(engine.mPersonality, SimCommandLine::Personality::Engine);
    // Without --device-type the option stays empty, and an empty argument list selects the
    // ethernet personality.
    EXPECT_FALSE(engine.mDeviceType.has_value());
    const auto tryvo = SimCommandLine::Parse({"--personality", "engine", "--device-type", "19"});
    EXPECT_EQ(tryvo.mDeviceType, 19);
    EXPECT_EQ(SimCommandLine::Parse({}).mPersonality, SimCommandLine::Personality::Ethernet);

    struct Refusal
    {
        std::vector<std::string> mArguments;
        std::string mText;
    };
    // The personality refusal lists every accepted name, and the engine device-type refusal names
    // the allowed 19 and 21.
    const Refusal refusals[] = {
        {{"--personality", "belun"},
         "Invalid value for --personality: belun (ethernet, engine, fenwo, verot, wyssa-discrete, carrier, "
         "hadrel or belunex-modbus)"},
        {{"--personality", "engine", "--device-type", "20"},
         "Invalid value for --device-type: 20 (an engine sensor is 19 or 21)"},
        {{"--device-type", "x"}, "Invalid value for --device-type: x"},
    };
    for (const Refusal& refusal : refusals) {
        try {
            SimCommandLine::Parse(refusal.mArguments);
            ADD_FAILURE() << refusal.mText;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), refusal.mText);
        }
    }
}

} // namespace
