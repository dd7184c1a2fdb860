// kestro-sim: runs one simulated Ethernet sensor until SIGINT or SIGTERM.
#include "SimCommandLine.h"
#include "SimEthernetSensor.h"

#include "core/KsProperty.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "kestro-sim";
    KestroSim::SimCommandLine::Options options;
    try {
        options = KestroSim::SimCommandLine::Parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n" << KestroSim::SimCommandLine::Usage(program);
        return 2;
    }
    if (options.mHelp) {
        std::cout << KestroSim::SimCommandLine::Usage(program);
        return 0;
    }

    // The sensor's threads inherit the blocked signals; the main thread
    // waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    KestroSim::SimEthernetSensor sensor(options.mSettings);
    try {
        sensor.Start();
        for (const auto& stream : options.mStreams) {
            sensor.StartStream(stream.mKind, stream.mAddress, stream.mPort, options.mIntervalMs, 0x7006,
                               KestroCore::KsProperty::CAT_CONFIGURATION);
        }
    } catch (const std::exception& error) {
        std::cerr << "kestro-sim: " << error.what() << "\n";
        return 1;
    }
    std::cout << "kestro-sim: sensor on " << sensor.GetAddress() << " TCP port " << sensor.GetTcpPort()
              << ", discovery port " << sensor.GetDiscoveryPort() << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    sensor.Stop();
    std::cout << "kestro-sim: stopped" << std::endl;
    return 0;
}
