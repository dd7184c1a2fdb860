// Stand-in for the D2XX library (libftd2xx.so): the three raw byte calls of
// KsMpsseApi.h over the one simulated adapter this file holds. The stand-in
// libMPSSE.so needs this library and drives the same adapter through
// sim_ftdi_adapter; tests reach it the same way, with dlsym in the very file
// the program loaded.

#include "SimFtdiAdapter.h"

#include "connection/KsMpsseApi.h"

#define SIM_FTDI_EXPORT __attribute__((visibility("default")))

extern "C" {

SIM_FTDI_EXPORT KestroSim::SimFtdiAdapter* sim_ftdi_adapter()
{
    // Never destroyed: the library stays loaded for the process.
    static KestroSim::SimFtdiAdapter* adapter = new KestroSim::SimFtdiAdapter();
    return adapter;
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
