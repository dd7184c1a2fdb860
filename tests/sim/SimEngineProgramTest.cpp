// kestro-sim --personality engine: the program streams detections to a host
// that connected to it and ran ConnectRtp.
#include "EchoFrameRecorder.h"
#include "EngineTestSensor.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvKestroEngine.h"

#include "SimProgram.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>


namespace {

using KestroConnection::KsKestroEngine;
using KestroTest::EchoFrameRecorder;
using KestroTest::EngineTestSensor;

// A UDP port that was free a moment ago.
uint16_t FreeUdpPort()
{
    // Port 0 lets the kernel choose a port. getsockname reads the choice back in network order,
    // hence ntohs.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// With --port 0 the program picks its own TCP port and prints it on its first line, where the
// regex captures it.
TEST(SimEngineProgramTest, StreamsDetectionsToTheHostThatConnected)
{
    const uint16_t discoveryPort = FreeUdpPort();
    SimProgram program({"--personality", "engine", "--device-type", "19", "--bind", "127.0.0.1", "--port", "0",
                        "--discovery-port", std::to_string(discoveryPort)});
    const std::string line = program.ReadLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, std::regex("engine sensor on 127\\.0\\.0\\.1 TCP port ([0-9]+)")))
        << line;
    const auto port = static_cast<uint16_t>(std::stoi(match[1].str()));

    KestroTest::ScopedInstantWaits waits;
    // Given the same discovery port the program was started with.
    KestroSim::ScopedLoopbackNetwork loopback(discoveryPort);
    // The detection and waveform ports are class-wide settings. They are set to 0 for this test
    // and put back to their defaults at its end.
    KsKestroEngine::SetDetectionPort(0);
    // The waveform streams of the private engine too.
    KestroConnection::KsPrvKestroEngine::SetWaveformPorts(0, 0, 0);
    {
        EngineTestSensor sensor(EngineTestSensor::NewTcpConnection("127.0.0.1", port));
        EchoFrameRecorder recorder(*sensor.GetResultEchoes());
        sensor.ConnectEngine();
        sensor.Engine().StartStream();
        ASSERT_TRUE(recorder.WaitForFrames(2));
        sensor.Engine().StopStream();
        sensor.Engine().StopKeepAlive();
        // Frames()[1] is the second recorded frame, and it exists because WaitForFrames(2)
        // succeeded.
        const auto frame = recorder.Frames()[1];
        EXPECT_EQ(frame.mEchoes.size(), 256u);
        EXPECT_EQ(frame.mComplete, true);
        // Holds 19, the --device-type the program was started with.
        EXPECT_EQ(sensor.GetProperties()->GetIntegerProperty(0x610018)->ValueLocked(0), 19);
    }
    // Puts back the class-wide defaults, so later tests do not inherit port 0.
    KsKestroEngine::SetDetectionPort(KsKestroEngine::sDefaultDetectionPort);
    KestroConnection::KsPrvKestroEngine::SetWaveformPorts(KestroConnection::KsPrvKestroEngine::sDefaultRawWaveformPort,
                                                         KestroConnection::KsPrvKestroEngine::sDefaultProcessedWaveformPort,
                                                         KestroConnection::KsPrvKestroEngine::sDefaultShortWaveformPort);
}

} // namespace
