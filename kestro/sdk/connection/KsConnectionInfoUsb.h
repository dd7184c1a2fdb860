#pragma once

#include "connection/KsConnectionInfo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace KestroConnection {

// A USB device (connection type 5), identified by vendor and product id, bus
// number and device address. The address text is the device address in
// decimal. The identification record is the device's 232-byte answer to the
// identification request, copied whole; its layout belongs to the USB
// transport.
class KsConnectionInfoUsb : public KsConnectionInfo
{
public:
    static constexpr size_t IDENTIFICATION_RECORD_SIZE = 232;
    using IdentificationRecord = std::array<uint8_t, IDENTIFICATION_RECORD_SIZE>;

    // aInUse: the listing could not open the device; the record is then empty
    // (zeros) and the serial number a placeholder.
    KsConnectionInfoUsb(int aType, const std::string& aDisplayName, uint16_t aVendorId, uint16_t aProductId,
                        uint8_t aBusNumber, uint8_t aDeviceAddress, const std::string& aSerialNumber,
                        const IdentificationRecord& aIdentificationRecord, uint8_t aInUse);
    ~KsConnectionInfoUsb() override;

    KsConnectionInfoUsb(const KsConnectionInfoUsb& aOther);

    uint16_t GetVendorId() const;
    uint16_t GetProductId() const;
    uint8_t GetBusNumber() const;
    uint8_t GetDeviceAddress() const;
    const std::string& GetSerialNumber() const;
    uint8_t GetInUse() const;
    // A copy of the whole record.
    IdentificationRecord GetIdentificationRecord() const;
    // Replaces the record, for example by the one read when the device was
    // opened again (the listing's copy may be empty or stale).
    void SetIdentificationRecord(const IdentificationRecord& aRecord);

    // The listing's display name: "USB vendor ID: 0x.. product ID: 0x..
    // Serial Number: ..".
    static std::string MakeDisplayName(uint16_t aVendorId, uint16_t aProductId, const std::string& aSerialNumber);

private:
    uint16_t mVendorId;
    uint16_t mProductId;
    uint8_t mBusNumber;
    uint8_t mDeviceAddress;
    std::string mSerialNumber;
    uint8_t mInUse;
    IdentificationRecord mIdentificationRecord;
};

} // namespace KestroConnection
