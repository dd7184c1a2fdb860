#pragma once

#include <cstdint>
#include <string>

namespace KestroSim {
class SimFtdiAdapter;
}

namespace KestroTest {

// The stand-in FTDI adapter libraries of the build tree (sim/spi).
class MpsseFakes
{
public:
    // Absolute folders: "complete", "without-ftd2xx", "without-mpsse",
    // "missing-function" and "program" (the complete pair beside
    // sim-list-spi-channels).
    static std::string Folder(const std::string& aVariant);
    // The program that lists the channels through the default search.
    static std::string ListingProgram();

    // The adapter of the libftd2xx.so the program loaded (MSSELib), reached
    // with dlsym in that very file; null when no stand-in is loaded.
    static KestroSim::SimFtdiAdapter* LoadedAdapter();

    // Points the search at the complete pair, binds it and returns its
    // adapter reset to its first state; null when another pair is bound in
    // this process already.
    static KestroSim::SimFtdiAdapter* UseComplete();

    // Through the loaded libftd2xx.so's control function, as a program that
    // only loads the library would: installs a personality ("belun
    // KEY=VALUE ...") on a channel's device. Returns the library's reason
    // when it refuses, empty on success.
    static std::string InstallPersonality(uint32_t aChannel, const std::string& aText);
};

} // namespace KestroTest
