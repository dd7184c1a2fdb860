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
//   --personality KIND     "ethernet" (default), "engine": a simulated
//                          engine sensor (SimEngineSensor) streaming
//                          detections after request 0x1001, or "fenwo": a
//                          simulated Fenwo (SimFenwoSensor) on the fixed
//                          Fenwo ports of its address
//   --personality verot | wyssa-discrete | hadrel
//                          a simulated KestroAuto sensor
//                          (SimKestroAutoSensor, device type 17, 15 or 18)
//   --data-server tcp|udp  its data server (default tcp)
//   --personality carrier  a Modbus carrier board on a pseudo-terminal
//                          (SimModbusCarrierPersonality) tunnelling to a
//                          simulated Belun (SimBelunPersonality)
//   --slave-address N      its slave address (1-247, default 1)
//   --belun DESCRIPTION    the Belun's description ("key=value ...", see
//                          SimBelunPersonality::ParseDescription); with
//                          echoes=N a new frame every --interval ms
//   --personality belunex-modbus
//                          a Belunex seen through its carrier's own Modbus
//                          register map on a pseudo-terminal
//                          (SimModbusBelunexPersonality), a new frame every
//                          --interval ms; --slave-address as for carrier
//   --device-type N        device type (engine: 19 or 21, default 21;
//                          fenwo: 2, 4, 5, 6 or 16, default 2)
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

    enum class Personality { Ethernet, Engine, Fenwo, Verot, WyssaDiscrete, Carrier, Hadrel, BelunexModbus };

    struct Options
    {
        Personality mPersonality = Personality::Ethernet;
        // Set by --device-type; otherwise the personality's default.
        std::optional<uint16_t> mDeviceType;
        SimEthernetSensor::Settings mSettings;
        std::vector<Stream> mStreams;
        uint32_t mIntervalMs = 100;
        // verot, wyssa-discrete and hadrel: the data server's transport.
        bool mDataServerTcp = true;
        // carrier: the slave address and the Belun behind it.
        uint8_t mSlaveAddress = 1;
        std::string mBelunDescription;
        bool mHelp = false;
    };

    // std::invalid_argument with a one-line text for an unknown option, a
    // missing or bad value. "--help" ends the parsing: only mHelp is set.
    static Options Parse(const std::vector<std::string>& aArguments);
    // Why a definition file cannot be read ("Cannot open definition file
    // <path>: <system's reason>"); empty when it opens.
    static std::string DefinitionFileProblem(const std::string& aPath);
    static std::string Usage(const std::string& aProgram);
};

} // namespace KestroSim
