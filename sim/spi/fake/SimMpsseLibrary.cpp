// Stand-in for the MPSSE library (libMPSSE.so): the eleven SPI and upper
// GPIO entry points of KsMpsseApi.h over the simulated adapter of the
// stand-in libftd2xx.so, which this library needs. Built with
// SIM_MPSSE_WITHOUT_TOGGLE_CS, SPI_ToggleCS is left out.

#include "SimFtdiAdapter.h"

#include "connection/KsMpsseApi.h"

// Gives each entry point default visibility, so it stays exported from the shared library whatever
// visibility the build uses by default.
#define SIM_MPSSE_EXPORT __attribute__((visibility("default")))

extern "C" {

// Exported by the stand-in libftd2xx.so.
KestroSim::SimFtdiAdapter* sim_ftdi_adapter();

SIM_MPSSE_EXPORT KsMpsseStatus SPI_GetNumChannels(uint32_t* channelCount)
{
    return sim_ftdi_adapter()->GetNumChannels(channelCount);
}

SIM_MPSSE_EXPORT KsMpsseStatus SPI_GetChannelInfo(uint32_t index, KsMpsseChannelInfo* info)
{
    return sim_ftdi_adapter()->GetChannelInfo(index, info);
}

// The handle filled in here is the one that the init, close, transfer, chip-select and GPIO calls
// below take.
SIM_MPSSE_EXPORT KsMpsseStatus SPI_OpenChannel(uint32_t index, KsMpsseHandle* handle)
{
    return sim_ftdi_adapter()->OpenChannel(index, handle);
}

SIM_MPSSE_EXPORT KsMpsseStatus SPI_InitChannel(KsMpsseHandle handle, KsMpsseChannelConfig* config)
{
    return sim_ftdi_adapter()->InitChannel(handle, config);
}

SIM_MPSSE_EXPORT KsMpsseStatus SPI_CloseChannel(KsMpsseHandle handle)
{
    return sim_ftdi_adapter()->CloseChannel(handle);
}

// options is passed through untouched; the adapter alone decides how to interpret it.
SIM_MPSSE_EXPORT KsMpsseStatus SPI_Read(KsMpsseHandle handle, uint8_t* buffer, uint32_t sizeToTransfer,
                                        uint32_t* sizeTransferred, uint32_t options)
{
    return sim_ftdi_adapter()->SpiRead(handle, buffer, sizeToTransfer, sizeTransferred, options);
}

SIM_MPSSE_EXPORT KsMpsseStatus SPI_Write(KsMpsseHandle handle, uint8_t* buffer, uint32_t sizeToTransfer,
                                         uint32_t* sizeTransferred, uint32_t options)
{
    return sim_ftdi_adapter()->SpiWrite(handle, buffer, sizeToTransfer, sizeTransferred, options);
}

SIM_MPSSE_EXPORT KsMpsseStatus SPI_ReadWrite(KsMpsseHandle handle, uint8_t* inBuffer, uint8_t* outBuffer,
                                             uint32_t sizeToTransfer, uint32_t* sizeTransferred, uint32_t options)
{
    return sim_ftdi_adapter()->SpiReadWrite(handle, inBuffer, outBuffer, sizeToTransfer, sizeTransferred, options);
}

#ifndef SIM_MPSSE_WITHOUT_TOGGLE_CS
// With SIM_MPSSE_WITHOUT_TOGGLE_CS defined, the library exports no SPI_ToggleCS symbol at all.
SIM_MPSSE_EXPORT KsMpsseStatus SPI_ToggleCS(KsMpsseHandle handle, int state)
{
    return sim_ftdi_adapter()->ToggleCS(handle, state);
}
#endif

SIM_MPSSE_EXPORT KsMpsseStatus FT_ReadGPIO(KsMpsseHandle handle, uint8_t* value)
{
    return sim_ftdi_adapter()->ReadGPIO(handle, value);
}

SIM_MPSSE_EXPORT KsMpsseStatus FT_WriteGPIO(KsMpsseHandle handle, uint8_t direction, uint8_t value)
{
    return sim_ftdi_adapter()->WriteGPIO(handle, direction, value);
}

} // extern "C"
