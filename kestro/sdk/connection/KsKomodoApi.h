#pragma once

// The C interface of the Komodo CAN adapter library (libkomodo.so), as this
// program uses it. The library is opened at run time (KsKomodoLibrary); these
// declarations give the entry points' types, and a stand-in library compiles
// against them so that a change of a signature fails its build.
//
// Conventions of every entry point: a negative result is a failure whose
// text c_km_status_string gives.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results with a fixed meaning.
enum {
    KM_LIBRARY_MISSING = -1,  // c_km_find_devices: the adapter's own driver is missing
    KM_NOTHING_RECEIVED = -101 // c_km_can_read: no frame waiting
};

// Channel features asked for with c_km_acquire.
enum {
    KM_FEATURES_CHANNEL_0 = 0x38,
    KM_FEATURES_CHANNEL_1 = 0x1C0
};

// Flags of c_km_can_write.
enum {
    KM_CAN_FLAG_EXTENDED = 0x01, // 29-bit identifier
    KM_CAN_FLAG_REMOTE = 0x02    // remote request (never sent here)
};

// What c_km_can_read reports beside the data bytes.
typedef struct km_can_read_record {
    uint32_t id;       // identifier, 11 or 29 bits
    uint8_t extended;  // 1 for a 29-bit identifier
    uint8_t length;    // data length of the frame as received
    uint8_t channel;   // 0 or 1
    uint8_t reserved;
    uint32_t events;   // bus events since the last read; 0 when none
} km_can_read_record;

// Opens the adapter on a port; returns its handle (> 0).
int c_km_open(int port);
// Closes a handle; returns 0.
int c_km_close(int handle);
// Acquires channel features; returns the mask acquired.
int c_km_acquire(int handle, uint32_t features);
// Sets a channel's bit rate in bit/s; returns the rate set.
int c_km_can_bitrate(int handle, uint32_t channel, uint32_t bitrate);
// Sets the read time-out in ms (0: reads return at once); returns 0.
int c_km_timeout(int handle, uint32_t timeout_ms);
// Switches the target power of a channel (1 on, 0 off).
int c_km_can_target_power(int handle, uint32_t channel, uint32_t power);
// Enables and disables the adapter; return 0.
int c_km_enable(int handle);
int c_km_disable(int handle);
// Reads one frame; up to max_bytes data bytes land in data. Returns the
// number of data bytes stored, or KM_NOTHING_RECEIVED.
int c_km_can_read(int handle, km_can_read_record* record, int max_bytes, uint8_t* data);
// Sends one data frame; returns 0.
int c_km_can_write(int handle, uint32_t channel, uint32_t flags, uint32_t id, int length, const uint8_t* data);
// With a null array: the number of ports. Otherwise stores at most
// port_count port numbers and returns the number of ports found.
int c_km_find_devices(int port_count, uint16_t* ports);
// Text of a status; may be null.
const char* c_km_status_string(int status);

#ifdef __cplusplus
} // extern "C"
#endif
