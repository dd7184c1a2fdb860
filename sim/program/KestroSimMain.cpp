// kestro-sim: runs one simulated Ethernet sensor until SIGINT or SIGTERM.
#include "SimBelunPersonality.h"
#include "SimCommandLine.h"
#include "SimEngineSensor.h"
#include "SimFenwoSensor.h"
#include "SimKestroAutoSensor.h"
#include "SimEthernetSensor.h"
#include "SimModbusBelunexPersonality.h"
#include "SimModbusCarrierPersonality.h"
#include "SimModbusSlave.h"
#include "SimRegisterDevice.h"

#include "core/KsProperty.h"

#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

// The carrier personality: a Modbus line on a pseudo-terminal with a carrier
// board that tunnels to a simulated Belun, until a stop signal. With echoes
// in the description a new detection frame every interval.
int RunCarrier(const KestroSim::SimCommandLine::Options& aOptions, const sigset_t& aStopSignals)
{
    // The slave is declared outside the try so it can be used after it. The device is shared
    // between the carrier personality and PutFrame below.
    std::unique_ptr<KestroSim::SimModbusSlave> slave;
    auto device = std::make_shared<KestroSim::SimRegisterDevice>(13);
    uint16_t echoes = 0;
    try {
        // ParseDescription also sets echoes through the pointer. Zero leaves the loop below
        // waiting only for a stop signal. A bad description or a slave that fails to start lands
        // in the catch and exits with status 1.
        KestroSim::SimBelunPersonality(KestroSim::SimBelunPersonality::ParseDescription(aOptions.mBelunDescription,
                                                                                          &echoes))
            .Install(*device);
        slave = std::make_unique<KestroSim::SimModbusSlave>();
        slave->SetPersonality(aOptions.mSlaveAddress, std::make_shared<KestroSim::SimModbusCarrierPersonality>(
                                                          KestroSim::SimModbusCarrierPersonality::Description{},
                                                          device));
    } catch (const std::exception& error) {
        std::cerr << "kestro-sim: " << error.what() << "\n";
        return 1;
    }
    std::cout << "kestro-sim: carrier board with a Belun on " << slave->GetPortName() << ", slave address "
              << static_cast<int>(aOptions.mSlaveAddress) << std::endl;
    uint32_t timestamp = 0;
    timespec interval{};
    // Splits the millisecond interval into the timespec fields: 1500 ms gives 1 s and 500000000
    // ns.
    interval.tv_sec = aOptions.mIntervalMs / 1000;
    interval.tv_nsec = static_cast<long>(aOptions.mIntervalMs % 1000) * 1000000L;
    for (;;) {
        if (echoes > 0) {
            KestroSim::SimBelunPersonality::PutFrame(*device, ++timestamp, echoes);
            // sigtimedwait returns the signal number once SIGINT or SIGTERM is pending and -1 when
            // the interval runs out. A timeout therefore loops on to the next frame with the next
            // timestamp.
            if (sigtimedwait(&aStopSignals, nullptr, &interval) > 0) {
                break;
            }
        } else {
            int signal = 0;
            // With no echoes there is nothing to refresh, so the thread just blocks until a stop
            // signal.
            sigwait(&aStopSignals, &signal);
            break;
        }
    }
    slave->Stop();
    std::cout << "kestro-sim: stopped" << std::endl;
    return 0;
}

// The belunex-modbus personality: a Belunex behind its carrier's own Modbus
// register map on a pseudo-terminal, a new detection frame every interval,
// until a stop signal.
int RunBelunexModbus(const KestroSim::SimCommandLine::Options& aOptions, const sigset_t& aStopSignals)
{
    std::unique_ptr<KestroSim::SimModbusSlave> slave;
    auto personality = std::make_shared<KestroSim::SimModbusBelunexPersonality>();
    try {
        slave = std::make_unique<KestroSim::SimModbusSlave>();
        slave->SetPersonality(aOptions.mSlaveAddress, personality);
    } catch (const std::exception& error) {
        std::cerr << "kestro-sim: " << error.what() << "\n";
        return 1;
    }
    std::cout << "kestro-sim: Belunex over the carrier's Modbus map on " << slave->GetPortName()
              << ", slave address " << static_cast<int>(aOptions.mSlaveAddress) << std::endl;
    timespec interval{};
    interval.tv_sec = aOptions.mIntervalMs / 1000;
    interval.tv_nsec = static_cast<long>(aOptions.mIntervalMs % 1000) * 1000000L;
    // Timestamps start at 1 and go up by one per interval.
    for (uint32_t timestamp = 1;; ++timestamp) {
        KestroSim::SimModbusBelunexPersonality::Frame frame;
        frame.mTimestamp = timestamp;
        for (uint8_t segment = 0; segment < 8; ++segment) {
            // Eight records per frame, one per segment. The first value is 2000 + 100 × segment +
            // timestamp % 50, so timestamp 7 on segment 3 gives 2307, and each value repeats every
            // 50 frames.
            frame.mRecords.push_back({static_cast<uint16_t>(2000 + 100 * segment + timestamp % 50), 3200, 0, segment});
        }
        // A fresh frame replaces the previous one on each interval while the slave keeps serving
        // requests.
        personality->SetFrame(frame);
        if (sigtimedwait(&aStopSignals, nullptr, &interval) > 0) {
            break;
        }
    }
    slave->Stop();
    std::cout << "kestro-sim: stopped" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // argv[0] is absent when argc is 0, so a default name keeps the usage text and the definition
    // lookups below working.
    const std::string program = argc > 0 ? argv[0] : "kestro-sim";
    KestroSim::SimCommandLine::Options options;
    try {
        // Parses only the arguments after the program name. A parse error prints the message with
        // the usage and exits with 2, unlike the runtime failures that exit with 1.
        options = KestroSim::SimCommandLine::Parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n" << KestroSim::SimCommandLine::Usage(program);
        return 2;
    }
    if (options.mHelp) {
        std::cout << KestroSim::SimCommandLine::Usage(program);
        return 0;
    }
    if (!options.mSettings.mDefinitionFile.empty()) {
        // An explicit definition file is checked up front, so a bad path stops the program before
        // any sensor starts.
        const std::string problem = KestroSim::SimCommandLine::DefinitionFileProblem(options.mSettings.mDefinitionFile);
        if (!problem.empty()) {
            std::cerr << "kestro-sim: " << problem << "\n";
            return 1;
        }
    }

    // The sensor's threads inherit the blocked signals; the main thread
    // waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must happen before RunCarrier, RunBelunexModbus or any sensor starts threads. A thread that
    // left these signals unblocked could take SIGINT with its default action and end the process
    // without the Stop calls below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (options.mPersonality == KestroSim::SimCommandLine::Personality::Carrier) {
        return RunCarrier(options, stopSignals);
    }
    if (options.mPersonality == KestroSim::SimCommandLine::Personality::BelunexModbus) {
        return RunBelunexModbus(options, stopSignals);
    }

    // After a successful try, exactly one of these owners is filled by the chosen personality.
    // sensor points at its Ethernet side, and that same owner is stopped after the signal.
    std::unique_ptr<KestroSim::SimEngineSensor> engine;
    std::unique_ptr<KestroSim::SimFenwoSensor> fenwo;
    std::unique_ptr<KestroSim::SimKestroAutoSensor> kestroAuto;
    std::unique_ptr<KestroSim::SimEthernetSensor> ethernet;
    KestroSim::SimEthernetSensor* sensor = nullptr;
    try {
        if (options.mPersonality == KestroSim::SimCommandLine::Personality::Engine) {
            KestroSim::SimEngineSensor::Settings settings;
            settings.mBindAddress = options.mSettings.mBindAddress;
            settings.mTcpPort = options.mSettings.mTcpPort;
            settings.mDiscoveryPort = options.mSettings.mDiscoveryPort;
            settings.mDefinitionFile = options.mSettings.mDefinitionFile;
            // Only when no file was given: a definition named after the personality next to the
            // executable. If argv[0] has no directory, the name is looked up in the current
            // directory. The error_code overload of exists reports a failure as false instead of
            // throwing.
            if (settings.mDefinitionFile.empty()) {
                // The definition installed beside the program, else the one
                // of the source tree.
                const std::filesystem::path beside =
                    std::filesystem::path(program).parent_path() / "kestro-sim-engine.json";
                std::error_code error;
                if (std::filesystem::exists(beside, error)) {
                    settings.mDefinitionFile = beside.string();
                }
            }
            // Without a device type option, the engine reports 21, and Fenwo below reports 2.
            settings.mDeviceType = options.mDeviceType.value_or(21);
            engine = std::make_unique<KestroSim::SimEngineSensor>(settings);
            engine->Start();
            sensor = &engine->GetEthernetSensor();
        } else if (options.mPersonality == KestroSim::SimCommandLine::Personality::Fenwo) {
            KestroSim::SimFenwoSensor::Settings settings;
            settings.mBindAddress = options.mSettings.mBindAddress;
            settings.mDefinitionFile = options.mSettings.mDefinitionFile;
            if (settings.mDefinitionFile.empty()) {
                const std::filesystem::path beside =
                    std::filesystem::path(program).parent_path() / "kestro-sim-fenwo.json";
                std::error_code error;
                if (std::filesystem::exists(beside, error)) {
                    settings.mDefinitionFile = beside.string();
                }
            }
            settings.mDeviceType = options.mDeviceType.value_or(2);
            fenwo = std::make_unique<KestroSim::SimFenwoSensor>(settings);
            fenwo->Start();
            sensor = &fenwo->GetEthernetSensor();
        } else if (options.mPersonality == KestroSim::SimCommandLine::Personality::Verot ||
                   options.mPersonality == KestroSim::SimCommandLine::Personality::WyssaDiscrete ||
                   options.mPersonality == KestroSim::SimCommandLine::Personality::Hadrel) {
            KestroSim::SimKestroAutoSensor::Settings settings;
            // Verot and Hadrel map to their own models, and the third personality of this branch
            // falls back to WyssaDiscrete.
            settings.mModel = options.mPersonality == KestroSim::SimCommandLine::Personality::Verot
                                  ? KestroSim::SimKestroAutoSensor::Model::Verot
                              : options.mPersonality == KestroSim::SimCommandLine::Personality::Hadrel
                                  ? KestroSim::SimKestroAutoSensor::Model::Hadrel
                                  : KestroSim::SimKestroAutoSensor::Model::WyssaDiscrete;
            settings.mBindAddress = options.mSettings.mBindAddress;
            settings.mConfigurationPort = options.mSettings.mTcpPort;
            settings.mDiscoveryPort = options.mSettings.mDiscoveryPort;
            settings.mDefinitionFile = options.mSettings.mDefinitionFile;
            if (settings.mDefinitionFile.empty()) {
                const std::filesystem::path beside =
                    std::filesystem::path(program).parent_path() /
                    (settings.mModel == KestroSim::SimKestroAutoSensor::Model::Verot ? "kestro-sim-verot.json"
                     : settings.mModel == KestroSim::SimKestroAutoSensor::Model::Hadrel
                         ? "kestro-sim-hadrel.json"
                         : "kestro-sim-wyssa-discrete.json");
                std::error_code error;
                if (std::filesystem::exists(beside, error)) {
                    settings.mDefinitionFile = beside.string();
                }
            }
            // Only this kind of sensor takes the data server choice and the frame interval from
            // the options here.
            settings.mDataServerTcp = options.mDataServerTcp;
            settings.mFrameIntervalMs = options.mIntervalMs;
            kestroAuto = std::make_unique<KestroSim::SimKestroAutoSensor>(settings);
            kestroAuto->Start();
            sensor = &kestroAuto->GetEthernetSensor();
        } else {
            // Any other personality runs the plain Ethernet sensor directly from the parsed
            // settings.
            ethernet = std::make_unique<KestroSim::SimEthernetSensor>(options.mSettings);
            ethernet->Start();
            sensor = ethernet.get();
        }
        for (const auto& stream : options.mStreams) {
            // Each stream given on the command line starts on whichever sensor was built, at the
            // one shared interval. A start that throws lands in the catch and exits with 1.
            sensor->StartStream(stream.mKind, stream.mAddress, stream.mPort, options.mIntervalMs, 0x7006,
                                KestroCore::KsProperty::CAT_CONFIGURATION);
        }
    } catch (const std::exception& error) {
        std::cerr << "kestro-sim: " << error.what() << "\n";
        return 1;
    }
    // The label comes from the first non-null owner, so a plain Ethernet sensor prints just
    // "sensor".
    std::cout << "kestro-sim: "
              << (engine ? "engine sensor" : fenwo ? "Fenwo sensor" : kestroAuto ? "KestroAuto sensor" : "sensor")
              << " on " << sensor->GetAddress() << " TCP port " << sensor->GetTcpPort() << ", discovery port "
              << sensor->GetDiscoveryPort();
    if (kestroAuto) {
        std::cout << ", data port " << kestroAuto->GetDataPort() << " ("
                  << (kestroAuto->GetSettings().mDataServerTcp ? "TCP" : "UDP") << ")";
    }
    std::cout << std::endl;

    int signal = 0;
    // Blocks until SIGINT or SIGTERM. Since both are blocked in every thread, they arrive here
    // instead of ending the process.
    sigwait(&stopSignals, &signal);
    // Stops the one sensor that was started, whose owner is the only non-null one.
    if (engine) {
        engine->Stop();
    } else if (fenwo) {
        fenwo->Stop();
    } else if (kestroAuto) {
        kestroAuto->Stop();
    } else {
        ethernet->Stop();
    }
    std::cout << "kestro-sim: stopped" << std::endl;
    return 0;
}
