#pragma once

#include "SimEthernetSensor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KestroSim {

// The options of the kestro-sim program:
//   --bind ADDRESS         IPv4 address of the sensor (127.0.0.1)
//   --port PORT            TCP port (0: a free port)
//   --discovery-port PORT  discovery port (48620)
//   --definition FILE      JSON property definition
//   --stream-udp ADDRESS:PORT, --stream-rtp ADDRESS:PORT
//                          send the configuration as UDP answers / RTP
//                          messages to that address
//   --interval MS          period of the streams (100)
//   --help
class SimCommandLine
{
public:
    struct Stream
    {
        SimEthernetSensor::StreamKind mKind;
        std::string mAddress;
        uint16_t mPort;
    };

    struct Options
    {
        SimEthernetSensor::Settings mSettings;
        std::vector<Stream> mStreams;
        uint32_t mIntervalMs = 100;
        bool mHelp = false;
    };

    // std::invalid_argument with a one-line text for an unknown option, a
    // missing or bad value.
    static Options Parse(const std::vector<std::string>& aArguments);
    static std::string Usage(const std::string& aProgram);
};

} // namespace KestroSim
