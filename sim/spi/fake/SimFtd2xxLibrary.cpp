// Stand-in for the D2XX library (libftd2xx.so): the three raw byte calls of
// KsMpsseApi.h over the one simulated adapter this file holds. The stand-in
// libMPSSE.so needs this library and drives the same adapter through
// sim_ftdi_adapter; tests reach it the same way, with dlsym in the very file
// the program loaded.
//
// A channel's device gets a sensor personality through
// sim_ftdi_install_personality (text: the kind, then its description, e.g.
// "belun horizontal=16 echoes=3"); the environment variable
// KESTRO_SIM_SPI_PERSONALITY installs one on channel 0 when the library is
// first used, so that a program that loads these libraries finds a sensor
// behind the adapter as it would behind a real one.

#include "SimBelunPersonality.h"
#include "SimFtdiAdapter.h"

#include "connection/KsMpsseApi.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#define SIM_FTDI_EXPORT __attribute__((visibility("default")))

namespace {

// Installs the personality of aText on the device of channel aChannel;
// returns the reason when it cannot.
std::string InstallPersonality(KestroSim::SimFtdiAdapter& aAdapter, uint32_t aChannel, const std::string& aText)
{
    if (aChannel >= aAdapter.GetChannelCount()) {
        return "No channel " + std::to_string(aChannel);
    }
    const size_t kindEnd = aText.find_first_of(" \t");
    const std::string kind = aText.substr(0, kindEnd);
    const std::string description = kindEnd == std::string::npos ? std::string() : aText.substr(kindEnd + 1);
    if (kind != "belun") {
        return "Unknown personality: " + kind + " (belun)";
    }
    try {
        uint16_t echoes = 0;
        const KestroSim::SimBelunPersonality personality(
            KestroSim::SimBelunPersonality::ParseDescription(description, &echoes));
        KestroSim::SimRegisterDevice& device = aAdapter.GetDevice(aChannel);
        personality.Install(device);
        if (echoes > 0) {
            KestroSim::SimBelunPersonality::PutFrame(device, 1, echoes);
        }
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

KestroSim::SimFtdiAdapter* CreateAdapter()
{
    auto* adapter = new KestroSim::SimFtdiAdapter();
    if (const char* text = std::getenv("KESTRO_SIM_SPI_PERSONALITY"); text != nullptr && *text != 0) {
        const std::string problem = InstallPersonality(*adapter, 0, text);
        if (!problem.empty()) {
            std::fprintf(stderr, "Simulated SPI adapter: KESTRO_SIM_SPI_PERSONALITY: %s\n", problem.c_str());
        }
    }
    return adapter;
}

} // namespace

extern "C" {

SIM_FTDI_EXPORT KestroSim::SimFtdiAdapter* sim_ftdi_adapter()
{
    // Never destroyed: the library stays loaded for the process.
    static KestroSim::SimFtdiAdapter* adapter = CreateAdapter();
    return adapter;
}

// Installs a personality ("belun KEY=VALUE ...") on channel aChannel's
// device. Returns 0, or -1 with the reason in aError (at most aErrorSize
// bytes with its terminating zero; aError may be null).
SIM_FTDI_EXPORT int sim_ftdi_install_personality(uint32_t aChannel, const char* aText, char* aError,
                                                 uint32_t aErrorSize)
{
    const std::string problem =
        aText == nullptr ? std::string("No personality") : InstallPersonality(*sim_ftdi_adapter(), aChannel, aText);
    if (problem.empty()) {
        return 0;
    }
    if (aError != nullptr && aErrorSize > 0) {
        std::snprintf(aError, aErrorSize, "%s", problem.c_str());
    }
    return -1;
}

SIM_FTDI_EXPORT KsMpsseStatus FT_Read(KsMpsseHandle handle, void* buffer, uint32_t bytesToRead,
                                      uint32_t* bytesReturned)
{
    return sim_ftdi_adapter()->FtRead(handle, buffer, bytesToRead, bytesReturned);
}

SIM_FTDI_EXPORT KsMpsseStatus FT_Write(KsMpsseHandle handle, void* buffer, uint32_t bytesToWrite,
                                       uint32_t* bytesWritten)
{
    return sim_ftdi_adapter()->FtWrite(handle, buffer, bytesToWrite, bytesWritten);
}

SIM_FTDI_EXPORT KsMpsseStatus FT_GetQueueStatus(KsMpsseHandle handle, uint32_t* bytesWaiting)
{
    return sim_ftdi_adapter()->FtGetQueueStatus(handle, bytesWaiting);
}

} // extern "C"
