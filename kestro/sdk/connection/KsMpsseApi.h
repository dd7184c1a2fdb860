#pragma once

// The C interface of the FTDI adapter libraries as this program uses them:
// the SPI layer of libMPSSE.so and the raw byte calls of libftd2xx.so. The
// libraries are opened at run time (MSSELib); these declarations give the
// entry points' types, and the stand-in libraries of the tests compile
// against them, so that a change of a signature fails their build.
//
// Every entry point returns a status; 0 is success, any other value a
// failure whose number the callers report in decimal.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KsMpsseHandle;
typedef uint32_t KsMpsseStatus;

// Transfer options of SPI_Read, SPI_Write and SPI_ReadWrite.
enum {
    KS_MPSSE_SIZE_IN_BYTES = 0x00,
    KS_MPSSE_SIZE_IN_BITS = 0x01,
    KS_MPSSE_CHIP_SELECT_AT_START = 0x02, // assert chip select before the transfer
    KS_MPSSE_CHIP_RELEASE_AT_END = 0x04   // release chip select after the transfer
};

// Channel options of SPI_InitChannel: the SPI mode in the two low bits, and
// chip select active low.
enum {
    KS_MPSSE_MODE_MASK = 0x03,
    KS_MPSSE_CHIP_SELECT_ACTIVE_LOW = 0x20
};

// What SPI_GetChannelInfo reports of a channel. Description and serial
// number are text of at most the field size; they need not end with a zero
// byte when they fill their field.
typedef struct KsMpsseChannelInfo {
    uint32_t flags;
    uint32_t type;
    uint32_t id;
    uint32_t locationId;
    char serialNumber[16];
    char description[64];
    KsMpsseHandle handle;
} KsMpsseChannelInfo;

// A channel configuration for SPI_InitChannel.
typedef struct KsMpsseChannelConfig {
    uint32_t clockRate;   // SPI clock in Hz
    uint8_t latencyTimer; // ms
    uint32_t options;     // SPI mode and chip-select options
    uint32_t pins;        // initial and final pin states
    uint16_t reserved;
} KsMpsseChannelConfig;

// libMPSSE.so
KsMpsseStatus SPI_GetNumChannels(uint32_t* channelCount);
KsMpsseStatus SPI_GetChannelInfo(uint32_t index, KsMpsseChannelInfo* info);
KsMpsseStatus SPI_OpenChannel(uint32_t index, KsMpsseHandle* handle);
KsMpsseStatus SPI_InitChannel(KsMpsseHandle handle, KsMpsseChannelConfig* config);
KsMpsseStatus SPI_CloseChannel(KsMpsseHandle handle);
KsMpsseStatus SPI_Read(KsMpsseHandle handle, uint8_t* buffer, uint32_t sizeToTransfer, uint32_t* sizeTransferred,
                       uint32_t options);
KsMpsseStatus SPI_Write(KsMpsseHandle handle, uint8_t* buffer, uint32_t sizeToTransfer, uint32_t* sizeTransferred,
                        uint32_t options);
// Full duplex: outBuffer is sent while inBuffer receives as many bytes.
KsMpsseStatus SPI_ReadWrite(KsMpsseHandle handle, uint8_t* inBuffer, uint8_t* outBuffer, uint32_t sizeToTransfer,
                            uint32_t* sizeTransferred, uint32_t options);
// state 1 asserts chip select, 0 releases it.
KsMpsseStatus SPI_ToggleCS(KsMpsseHandle handle, int state);
// The upper GPIO byte: its pin levels, and its direction and output levels.
KsMpsseStatus FT_ReadGPIO(KsMpsseHandle handle, uint8_t* value);
KsMpsseStatus FT_WriteGPIO(KsMpsseHandle handle, uint8_t direction, uint8_t value);

// libftd2xx.so
KsMpsseStatus FT_Read(KsMpsseHandle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned);
KsMpsseStatus FT_Write(KsMpsseHandle handle, void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten);
KsMpsseStatus FT_GetQueueStatus(KsMpsseHandle handle, uint32_t* bytesWaiting);

#ifdef __cplusplus
} // extern "C"
#endif
