/*
 * Turns the kestro-sim argument list into an Options value, checks whether a definition file can
 * be opened, and builds the usage text. Parse walks the arguments in order. Each one must be a
 * value-taking option followed by its value, which is checked by ParseNumber or ParseAddress and
 * stored. After the loop, cross-checks reject device types that the chosen personality does not
 * accept. Every error is a std::invalid_argument with a one-line message. A repeated option
 * overwrites the earlier value, except the stream options, which accumulate.
 */
#include "SimCommandLine.h"

#include "SimBelunPersonality.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <stdexcept>
#include <string>

namespace KestroSim {

namespace {

// Decimal only. aMaximum is inclusive and there is no minimum, so callers that need one check it
// themselves. For example, "70000" with a maximum of 65535 throws, and "12abc" stops converting at
// 2 of 5 characters and throws.
uint64_t ParseNumber(const std::string& aOption, const std::string& aText, uint64_t aMaximum)
{
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(aText, &used, 10);
    } catch (const std::exception&) {
        // Empty, non-numeric or overflowing text makes stoull throw. Resetting used to 0 sends
        // that case to the check below, so every bad value gets the same message.
        used = 0;
    }
    // The '-' test is explicit because stoull accepts a leading minus sign and wraps the result
    // instead of failing.
    if (aText.empty() || used != aText.size() || aText[0] == '-' || value > aMaximum) {
        throw std::invalid_argument("Invalid value for " + aOption + ": " + aText);
    }
    return value;
}

// Only a dotted IPv4 address passes inet_pton, so host names such as "localhost" are refused. The
// text is returned as given, not in a normalised form.
std::string ParseAddress(const std::string& aOption, const std::string& aText)
{
    in_addr address{};
    if (inet_pton(AF_INET, aText.c_str(), &address) != 1) {
        throw std::invalid_argument("Invalid IPv4 address for " + aOption + ": " + aText);
    }
    return aText;
}

// Every option that takes a value.
const char* const ValueOptions[] = {"--bind",       "--port",       "--discovery-port", "--definition",
                                    "--interval",   "--stream-udp", "--stream-rtp",     "--personality",
                                    "--device-type", "--data-server", "--slave-address", "--belun"};

// Every recognised option other than --help takes a value, so in Parse this also serves as the
// known-option test.
bool TakesValue(const std::string& aOption)
{
    return std::any_of(std::begin(ValueOptions), std::end(ValueOptions),
                       [&aOption](const char* aKnown) { return aOption == aKnown; });
}

} // namespace

SimCommandLine::Options SimCommandLine::Parse(const std::vector<std::string>& aArguments)
{
    Options options;
    for (size_t i = 0; i < aArguments.size(); ++i) {
        const std::string& option = aArguments[i];
        if (option == "--help" || option == "-h") {
            // The usage is all that is asked for; the rest is not looked at.
            options.mHelp = true;
            return options;
        }
        // A leading dash (rfind at position 0) decides between reporting an unknown option and a
        // stray bare argument.
        if (!TakesValue(option)) {
            throw std::invalid_argument(option.rfind('-', 0) == 0 ? "Unknown option: " + option
                                                                  : "Unknown argument: " + option);
        }
        // The value is taken verbatim, even when it looks like an option: "--definition --port"
        // sets the definition file to "--port". Options before a later --help are parsed first, so
        // "--port x --help" throws instead of showing the usage.
        if (i + 1 >= aArguments.size()) {
            throw std::invalid_argument("Missing value for " + option);
        }
        const std::string& value = aArguments[++i];
        if (option == "--bind") {
            options.mSettings.mBindAddress = ParseAddress(option, value);
        } else if (option == "--port") {
            // Port 0 is accepted here; per the usage text it asks for a free port.
            options.mSettings.mTcpPort = static_cast<uint16_t>(ParseNumber(option, value, 65535));
        } else if (option == "--discovery-port") {
            options.mSettings.mDiscoveryPort = static_cast<uint16_t>(ParseNumber(option, value, 65535));
        } else if (option == "--definition") {
            options.mSettings.mDefinitionFile = value;
        } else if (option == "--interval") {
            // Accepted range is 1 to 3600000 ms. Zero is refused separately because ParseNumber
            // has no lower bound.
            options.mIntervalMs = static_cast<uint32_t>(ParseNumber(option, value, 3600000));
            if (options.mIntervalMs == 0) {
                throw std::invalid_argument("Invalid value for " + option + ": " + value);
            }
        } else if (option == "--stream-udp" || option == "--stream-rtp") {
            const size_t colon = value.rfind(':');
            if (colon == std::string::npos) {
                throw std::invalid_argument("Expected ADDRESS:PORT for " + option + ": " + value);
            }
            Stream stream;
            stream.mKind = option == "--stream-udp" ? SimEthernetSensor::StreamKind::Udp
                                                    : SimEthernetSensor::StreamKind::Rtp;
            stream.mAddress = ParseAddress(option, value.substr(0, colon));
            stream.mPort = static_cast<uint16_t>(ParseNumber(option, value.substr(colon + 1), 65535));
            options.mStreams.push_back(stream);
        } else if (option == "--personality") {
            // Each accepted spelling maps to one Personality; any other value is refused with the
            // full list of names.
            if (value == "ethernet") {
                options.mPersonality = Personality::Ethernet;
            } else if (value == "engine") {
                options.mPersonality = Personality::Engine;
            } else if (value == "fenwo") {
                options.mPersonality = Personality::Fenwo;
            } else if (value == "verot") {
                options.mPersonality = Personality::Verot;
            } else if (value == "wyssa-discrete") {
                options.mPersonality = Personality::WyssaDiscrete;
            } else if (value == "carrier") {
                options.mPersonality = Personality::Carrier;
            } else if (value == "hadrel") {
                options.mPersonality = Personality::Hadrel;
            } else if (value == "belunex-modbus") {
                options.mPersonality = Personality::BelunexModbus;
            } else {
                throw std::invalid_argument("Invalid value for " + option + ": " + value +
                                            " (ethernet, engine, fenwo, verot, wyssa-discrete, carrier, hadrel or belunex-modbus)");
            }
        } else if (option == "--data-server") {
            if (value == "tcp") {
                options.mDataServerTcp = true;
            } else if (value == "udp") {
                options.mDataServerTcp = false;
            } else {
                throw std::invalid_argument("Invalid value for " + option + ": " + value + " (tcp or udp)");
            }
        } else if (option == "--slave-address") {
            // Range 1 to 247: ParseNumber caps the value at 247, and 0 is refused here.
            options.mSlaveAddress = static_cast<uint8_t>(ParseNumber(option, value, 247));
            if (options.mSlaveAddress == 0) {
                throw std::invalid_argument("Invalid value for " + option + ": " + value);
            }
        } else if (option == "--belun") {
            // Refused here, with the description's own reason.
            SimBelunPersonality::ParseDescription(value);
            // Stored only when ParseDescription returns. If it throws, that exception leaves Parse
            // unchanged and mBelunDescription stays empty.
            options.mBelunDescription = value;
        } else if (option == "--device-type") {
            options.mDeviceType = static_cast<uint16_t>(ParseNumber(option, value, 65535));
        } else {
            // Reached only for a name listed in ValueOptions that has no branch above.
            throw std::invalid_argument("Unknown option: " + option);
        }
    }
    // These checks run after the loop, so "--device-type 20 --personality engine" fails just as
    // the reverse order does. The ethernet personality accepts any device type.
    if (options.mPersonality == Personality::Engine && options.mDeviceType && *options.mDeviceType != 19 &&
        *options.mDeviceType != 21) {
        throw std::invalid_argument("Invalid value for --device-type: " + std::to_string(*options.mDeviceType) +
                                    " (an engine sensor is 19 or 21)");
    }
    if (options.mPersonality == Personality::Fenwo && options.mDeviceType) {
        const uint16_t type = *options.mDeviceType;
        if (type != 2 && type != 4 && type != 5 && type != 6 && type != 16) {
            throw std::invalid_argument("Invalid value for --device-type: " + std::to_string(type) +
                                        " (a Fenwo is 2, 4, 5, 6 or 16)");
        }
    }
    // Verot and wyssa-discrete share a single refusal message.
    const bool kestroAuto =
        options.mPersonality == Personality::Verot || options.mPersonality == Personality::WyssaDiscrete;
    if (options.mPersonality == Personality::Hadrel && options.mDeviceType) {
        throw std::invalid_argument("--device-type does not apply to the hadrel personality");
    }
    if (kestroAuto && options.mDeviceType) {
        throw std::invalid_argument("--device-type does not apply to the verot and wyssa-discrete personalities");
    }
    if (options.mPersonality == Personality::Carrier && options.mDeviceType) {
        throw std::invalid_argument("--device-type does not apply to the carrier personality");
    }
    if (options.mPersonality == Personality::BelunexModbus && options.mDeviceType) {
        throw std::invalid_argument("--device-type does not apply to the belunex-modbus personality");
    }
    // Only an explicit --device-type overrides the device type in Settings; otherwise the Settings
    // default is kept.
    if (options.mDeviceType) {
        options.mSettings.mDeviceType = *options.mDeviceType;
    }
    return options;
}

// Opens the file and checks it with fstat rather than only testing its existence. A directory can
// be opened read-only, so it is reported as EISDIR instead of passing. The descriptor is closed on
// every path where open succeeded.
std::string SimCommandLine::DefinitionFileProblem(const std::string& aPath)
{
    int error = 0;
    const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
    } else {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            error = errno;
        } else if (S_ISDIR(status.st_mode)) {
            error = EISDIR;
        }
        ::close(fd);
    }
    if (error == 0) {
        return {};
    }
    char buffer[256];
    return "Cannot open definition file " + aPath + ": " + ::strerror_r(error, buffer, sizeof(buffer));
}

// Fixed text: nothing ties it to ValueOptions or Parse, so a new option must be added here by
// hand.
std::string SimCommandLine::Usage(const std::string& aProgram)
{
    return "Usage: " + aProgram +
           " [options]\n"
           "Simulated Ethernet sensor: answers discovery, serves the request/answer protocol over TCP\n"
           "and can stream UDP answers or RTP messages.\n\n"
           "Options:\n"
           "  --bind ADDRESS              IPv4 address of the sensor (default 127.0.0.1)\n"
           "  --port PORT                 TCP port (default 0: a free port, printed at start)\n"
           "  --discovery-port PORT       UDP discovery port (default 48620)\n"
           "  --definition FILE           JSON property definition (root \"properties\")\n"
           "  --stream-udp ADDRESS:PORT   send the configuration as UDP answers to ADDRESS:PORT\n"
           "  --stream-rtp ADDRESS:PORT   send the configuration as RTP messages to ADDRESS:PORT\n"
           "  --interval MS               period of the streams in milliseconds (default 100)\n"
           "  --personality KIND          ethernet (default); engine: a simulated engine sensor that\n"
           "                              streams RTP detections after request 0x1001; fenwo: a\n"
           "                              simulated Fenwo on ports 48620-48622 of its address;\n"
           "                              verot, wyssa-discrete: a simulated KestroAuto sensor whose\n"
           "                              frames come every --interval milliseconds; hadrel: the\n"
           "                              same for a simulated Hadrel (type 18)\n"
           "  --data-server tcp|udp       data server of verot, wyssa-discrete and hadrel (default\n"
           "                              tcp; udp: RTP-framed for hadrel)\n"
           "  --personality carrier       a Modbus carrier board on a pseudo-terminal (printed at\n"
           "                              start) that tunnels to a simulated Belun (type 13)\n"
           "  --slave-address N           slave address of the carrier (1-247, default 1)\n"
           "  --belun DESCRIPTION         the Belun behind the carrier: \"key=value ...\" with vertical,\n"
           "                              horizontal, reference, max-per-segment, accumulation=MIN-MAX,\n"
           "                              oversampling=MIN-MAX, led-levels=A/B/C, echoes=N (a new\n"
           "                              frame of N echoes every --interval milliseconds)\n"
           "  --personality belunex-modbus  a Belunex seen through its carrier's own Modbus register\n"
           "                              map on a pseudo-terminal (printed at start), a new frame\n"
           "                              every --interval milliseconds; --slave-address as above\n"
           "  --device-type N             device type (engine: 19 Tryvo or 21 demo board, default 21;\n"
           "                              fenwo: 2, 4, 5, 6 or 16, default 2)\n"
           "  --help                      show this text\n";
}

} // namespace KestroSim
