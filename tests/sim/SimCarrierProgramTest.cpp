// kestro-sim --personality carrier: a Belun model reaches the simulated
// sensor through the carrier board on the program's pseudo-terminal, as the
// host would over a serial port.
#include "ScopedInstantWaits.h"
#include "SimCommandLine.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "core/KsEnumProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsCarrierEnhancedModbus.h"
#include "device/KsSensorBelun.h"
#include "device/KsSensorBelunexModbus.h"

#include "SimProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>


namespace {

using KestroDevice::KsCarrierEnhancedModbus;
using KestroDevice::KsSensorBelun;

// Starts kestro-sim as a carrier board with slave address 3 and a described Belun. The first
// output line gives the pseudo-terminal path. A KsSensorBelun with a KsCarrierEnhancedModbus
// carrier then reads through it and checks the identities, LED levels and echo count against the
// --belun description.
TEST(SimCarrierProgramTest, BelunBehindTheCarrierOnThePseudoTerminal)
{
    // The led-levels 10/40/90 come back below as the LED intensity enum keys, and echoes=5 comes
    // back as the echo count of segment 1.
    SimProgram program({"--personality", "carrier", "--slave-address", "3", "--interval", "20", "--belun",
                            "horizontal=16 max-per-segment=7 led-levels=10/40/90 echoes=5"});
    // ReadLine returns an empty string if the program ends without output, which fails the regex
    // and prints the line. match[1] captures the /dev/pts path that the connection opens.
    const std::string line = program.ReadLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, std::regex("carrier board with a Belun on (/dev/pts/[0-9]+), slave "
                                                          "address 3")))
        << line;

    KestroTest::ScopedInstantWaits waits;
    // The not-ready counters belong to the class, not to the sensor. They are reset before this
    // sensor and again after its scope, so other tests do not share this run's counts.
    KsSensorBelun::ResetNotReadyCounters();
    // The last argument, 3, matches the --slave-address given to the program.
    auto* info = new KestroConnection::KsConnectionInfoModbus(match[1].str(), "belun", 115200, 0, 8, 1, 3);
    auto* serial = new KestroConnection::KsLibModbusSerial(info);
    // The same tunnel is handed to the sensor and to its carrier, so both speak over the one
    // serial link.
    auto* tunnel = new KestroConnection::KsConnectionUniversalModbus(info, serial);
    {
        KsSensorBelun sensor(tunnel);
        // The carrier is attached before Connect and GetConstants, which then also read the
        // carrier's part number.
        sensor.SetCarrier(new KsCarrierEnhancedModbus(tunnel));
        tunnel->Connect();
        sensor.GetConstants();
        sensor.GetConfig();
        KestroCore::KsPropertiesContainer& p = *sensor.GetProperties();
        EXPECT_EQ(p.GetTextProperty(KsSensorBelun::ID_PART_NUMBER)->GetStringValue(0), "PN-BELUN");
        EXPECT_EQ(p.GetTextProperty(KsCarrierEnhancedModbus::ID_PART_NUMBER)->GetStringValue(0), "CB-1000");
        std::vector<uint64_t> levels;
        // Collects the enum keys of the LED intensity property, which must equal the led-levels of
        // the description, in order.
        for (const auto& pair : p.GetEnumProperty(KsSensorBelun::ID_LED_INTENSITY)->GetEnumPairs()) {
            levels.push_back(pair.first);
        }
        EXPECT_EQ(levels, (std::vector<uint64_t>{10, 40, 90}));
        ASSERT_TRUE(sensor.GetEchoes());
        EXPECT_EQ(sensor.GetResultEchoes()->GetEchoCount(1), 5u);
    }
    KsSensorBelun::ResetNotReadyCounters();
    // Stop sends SIGTERM and expects exit code 0. The stopped line is still on the pipe afterwards
    // for ReadLine.
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(program.ReadLine(), "kestro-sim: stopped\n");
}

// kestro-sim --personality belunex-modbus: the model of the carrier's own
// register map reads everything and a frame over the pseudo-terminal.
TEST(SimCarrierProgramTest, BelunexThroughTheCarriersRegisterMap)
{
    // There is no --belun here, and slave address 5 matches the last argument of the connection
    // info.
    SimProgram program({"--personality", "belunex-modbus", "--slave-address", "5", "--interval", "20"});
    const std::string line = program.ReadLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        line, match, std::regex("Belunex over the carrier's Modbus map on (/dev/pts/[0-9]+), slave address 5")))
        << line;

    KestroTest::ScopedInstantWaits waits;
    auto* info = new KestroConnection::KsConnectionInfoModbus(match[1].str(), "belunex", 115200, 0, 8, 1, 5);
    {
        // The sensor takes the serial link directly, with no tunnel and no separate carrier
        // object.
        KestroDevice::KsSensorBelunexModbus sensor(new KestroConnection::KsLibModbusSerial(info));
        sensor.Connect();
        sensor.GetConstants();
        sensor.GetConfig();
        KestroCore::KsPropertiesContainer& p = *sensor.GetProperties();
        EXPECT_EQ(p.GetTextProperty(KestroDevice::KsSensorBelunexModbus::ID_CARRIER_PART_NUMBER)->GetStringValue(0),
                  "CB-1000");
        // RefusedOptions shows that --device-type is refused for this personality, so 13 comes
        // from the program without being requested.
        EXPECT_EQ(sensor.GetTransport()->GetDeviceType(), 13);
        ASSERT_TRUE(sensor.GetEchoes());
        // Eight echoes in segment 1, with no description setting them.
        EXPECT_EQ(sensor.GetResultEchoes()->GetEchoCount(1), 8u);
        // Writes back the configuration read by GetConfig. No expectation follows, so this only
        // has to complete without an exception.
        sensor.SetConfig();
    }
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(program.ReadLine(), "kestro-sim: stopped\n");
}

// Each refused argument list must throw std::invalid_argument with exactly the given text. A Parse
// that returns counts as a failure.
TEST(SimCarrierProgramTest, RefusedOptions)
{
    using KestroSim::SimCommandLine;
    // Slave addresses 0 and 248 are both refused, while 9 is accepted at the end of the test.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{"--slave-address", "0"}, "Invalid value for --slave-address: 0"},
        {{"--slave-address", "248"}, "Invalid value for --slave-address: 248"},
        {{"--belun", "horizontal"}, "Expected KEY=VALUE in Belun description: horizontal"},
        {{"--belun", "colour=red"}, "Unknown key in Belun description: colour=red"},
        {{"--belun", "accumulation=4"}, "Expected MIN-MAX in Belun description: accumulation=4"},
        {{"--belun", "led-levels=1/2/x"}, "Invalid value in Belun description: led-levels=1/2/x"},
        {{"--personality", "carrier", "--device-type", "13"},
         "--device-type does not apply to the carrier personality"},
        {{"--personality", "belunex-modbus", "--device-type", "13"},
         "--device-type does not apply to the belunex-modbus personality"},
    };
    for (const auto& [arguments, text] : refusals) {
        // Tags any failure in this iteration with the expected text, so the failing row can be
        // identified.
        SCOPED_TRACE(text);
        try {
            SimCommandLine::Parse(arguments);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), text);
        }
    }
    // The Belun description is stored as given, commas included.
    const SimCommandLine::Options options =
        SimCommandLine::Parse({"--personality", "carrier", "--belun", "vertical=2,horizontal=4", "--slave-address", "9"});
    EXPECT_EQ(options.mPersonality, SimCommandLine::Personality::Carrier);
    EXPECT_EQ(options.mSlaveAddress, 9);
    EXPECT_EQ(options.mBelunDescription, "vertical=2,horizontal=4");
}

} // namespace
