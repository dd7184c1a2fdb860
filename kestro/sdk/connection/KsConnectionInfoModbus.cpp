/*
 * Implements the Modbus RTU description: the port name becomes the display name and the address
 * text, and the serial line settings and slave address are kept with virtual getters and setters
 * so they can change after construction. Port name and description have no setters.
 */
#include "connection/KsConnectionInfoModbus.h"

namespace KestroConnection {

// The type is fixed to CONNECTION_MODBUS (2); the other transports take the type number from the
// caller.
KsConnectionInfoModbus::KsConnectionInfoModbus(const std::string& aPortName, const std::string& aDescription,
                                               uint32_t aBaudRate, uint32_t aParity, uint8_t aDataBits,
                                               uint8_t aStopBits, uint8_t aAddress)
    : KsConnectionInfo(CONNECTION_MODBUS, aPortName)
    , mPortName(aPortName)
    , mDescription(aDescription)
    , mBaudRate(aBaudRate)
    , mParity(aParity)
    , mDataBits(aDataBits)
    , mStopBits(aStopBits)
    , mAddress(aAddress)
{
    SetAddress(aPortName);
}

KsConnectionInfoModbus::KsConnectionInfoModbus(const KsConnectionInfoModbus& aOther) = default;

KsConnectionInfoModbus::~KsConnectionInfoModbus() = default;

// Returns by value, so the caller's string stays valid after the description is deleted, at the
// cost of a copy per call.
std::string KsConnectionInfoModbus::GetPortName() const
{
    return mPortName;
}

// Also a copy; the description is not derived from the port name and may be empty.
std::string KsConnectionInfoModbus::GetDescription() const
{
    return mDescription;
}

uint32_t KsConnectionInfoModbus::GetBaudRate() const
{
    return mBaudRate;
}

void KsConnectionInfoModbus::SetBaudRate(uint32_t aBaudRate)
{
    mBaudRate = aBaudRate;
}

uint32_t KsConnectionInfoModbus::GetParity() const
{
    return mParity;
}

void KsConnectionInfoModbus::SetParity(uint32_t aParity)
{
    mParity = aParity;
}

uint8_t KsConnectionInfoModbus::GetDataBits() const
{
    return mDataBits;
}

void KsConnectionInfoModbus::SetDataBits(uint8_t aDataBits)
{
    mDataBits = aDataBits;
}

uint8_t KsConnectionInfoModbus::GetStopBits() const
{
    return mStopBits;
}

void KsConnectionInfoModbus::SetStopBits(uint8_t aStopBits)
{
    mStopBits = aStopBits;
}

uint8_t KsConnectionInfoModbus::GetSlaveAddress() const
{
    return mAddress;
}

void KsConnectionInfoModbus::SetSlaveAddress(uint8_t aAddress)
{
    mAddress = aAddress;
}

} // namespace KestroConnection
