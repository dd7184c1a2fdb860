#pragma once

#include "device/KsCarrierEnhancedModbus.h"

#include <cstddef>
#include <cstdint>

namespace KestroDevice {

// The carrier board of a private Belunex: writes the carrier's identity
// (part number, serial number, options) with function 0x45, sub-function
// 0x83, which the carrier accepts only with the CRC-16/MODBUS of the 68
// identity bytes it currently holds.
class KsPrvCarrierEnhancedModbus : public KsCarrierEnhancedModbus
{
public:
    static constexpr uint8_t SUB_WRITE_IDENTITY = 0x83;
    static constexpr size_t IDENTITY_BYTES = 68;
    static constexpr size_t IDENTITY_TEXT_SIZE = 32;
    static constexpr int IDENTITY_WRITE_LENGTH = 73;

    explicit KsPrvCarrierEnhancedModbus(KestroConnection::KsConnection* aConnection);
    ~KsPrvCarrierEnhancedModbus() override;

    // Reads the identity (sub-function 3, 73 bytes), then writes part
    // number, serial number (each at most 31 characters and a zero) and
    // options behind the CRC of the 68 bytes read, and receives the 5-byte
    // confirmation.
    void WriteCarrierInfo();
};

} // namespace KestroDevice
