/*
 * Implements the USB description: the constructor keeps the ids, bus number, device address,
 * serial number, in-use flag and a full copy of the 232-byte identification record, and sets the
 * address text from the device address. Only the record can be replaced later; MakeDisplayName
 * builds the listing's text from the ids and serial number.
 */
#include "connection/KsConnectionInfoUsb.h"

#include "core/KsUtils.h"

namespace KestroConnection {

KsConnectionInfoUsb::KsConnectionInfoUsb(int aType, const std::string& aDisplayName, uint16_t aVendorId,
                                         uint16_t aProductId, uint8_t aBusNumber, uint8_t aDeviceAddress,
                                         const std::string& aSerialNumber,
                                         const IdentificationRecord& aIdentificationRecord, uint8_t aInUse)
    : KsConnectionInfo(aType, aDisplayName)
    , mVendorId(aVendorId)
    , mProductId(aProductId)
    , mBusNumber(aBusNumber)
    , mDeviceAddress(aDeviceAddress)
    , mSerialNumber(aSerialNumber)
    , mInUse(aInUse)
    , mIdentificationRecord(aIdentificationRecord)
{
    // Device address 7 gives "7"; the bus number is not part of it, so devices on different buses
    // can share one address text.
    SetAddress(std::to_string(aDeviceAddress));
}

KsConnectionInfoUsb::KsConnectionInfoUsb(const KsConnectionInfoUsb& aOther) = default;

KsConnectionInfoUsb::~KsConnectionInfoUsb() = default;

uint16_t KsConnectionInfoUsb::GetVendorId() const
{
    return mVendorId;
}

uint16_t KsConnectionInfoUsb::GetProductId() const
{
    return mProductId;
}

uint8_t KsConnectionInfoUsb::GetBusNumber() const
{
    return mBusNumber;
}

uint8_t KsConnectionInfoUsb::GetDeviceAddress() const
{
    return mDeviceAddress;
}

const std::string& KsConnectionInfoUsb::GetSerialNumber() const
{
    return mSerialNumber;
}

uint8_t KsConnectionInfoUsb::GetInUse() const
{
    return mInUse;
}

// The std::array is returned by value, a 232-byte copy per call.
KsConnectionInfoUsb::IdentificationRecord KsConnectionInfoUsb::GetIdentificationRecord() const
{
    return mIdentificationRecord;
}

void KsConnectionInfoUsb::SetIdentificationRecord(const IdentificationRecord& aRecord)
{
    mIdentificationRecord = aRecord;
}

std::string KsConnectionInfoUsb::MakeDisplayName(uint16_t aVendorId, uint16_t aProductId,
                                                 const std::string& aSerialNumber)
{
    // Both ids go through KestroCore::IntToString in base 16; the serial number is appended as
    // given, so an empty one leaves the text ending in "Serial Number: ".
    return "USB vendor ID: " + KestroCore::IntToString(aVendorId, 16, false) +
           " product ID: " + KestroCore::IntToString(aProductId, 16, false) + " Serial Number: " + aSerialNumber;
}

} // namespace KestroConnection
