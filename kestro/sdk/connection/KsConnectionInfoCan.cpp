/*
 * Implements the CAN description: the constructor stores the adapter port, channel, bit rate,
 * frame identifiers and frame flag, and turns the port into the address text; every other member
 * is a plain getter with no setter.
 */
#include "connection/KsConnectionInfoCan.h"

namespace KestroConnection {

// mDescription is initialised from aDisplayName, so both texts start equal.
KsConnectionInfoCan::KsConnectionInfoCan(int aType, const std::string& aDisplayName, uint16_t aPort,
                                         uint8_t aChannel, uint16_t aBitRate, uint16_t aBaseTxId, uint16_t aRxId,
                                         uint8_t aStandardFrames)
    : KsConnectionInfo(aType, aDisplayName)
    , mDescription(aDisplayName)
    , mPort(aPort)
    , mChannel(aChannel)
    , mBitRate(aBitRate)
    , mBaseTxId(aBaseTxId)
    , mRxId(aRxId)
    , mStandardFrames(aStandardFrames)
{
    // The address text is the port in decimal, so port 3 gives "3"; being called from the
    // constructor, this never reaches an override in a further subclass.
    SetAddress(std::to_string(aPort));
}

KsConnectionInfoCan::KsConnectionInfoCan(const KsConnectionInfoCan& aOther) = default;

KsConnectionInfoCan::~KsConnectionInfoCan() = default;

const std::string& KsConnectionInfoCan::GetDescription() const
{
    return mDescription;
}

uint16_t KsConnectionInfoCan::GetPort() const
{
    return mPort;
}

uint8_t KsConnectionInfoCan::GetChannel() const
{
    return mChannel;
}

uint16_t KsConnectionInfoCan::GetBitRate() const
{
    return mBitRate;
}

uint16_t KsConnectionInfoCan::GetBaseTxId() const
{
    return mBaseTxId;
}

uint16_t KsConnectionInfoCan::GetRxId() const
{
    return mRxId;
}

uint8_t KsConnectionInfoCan::GetStandardFrames() const
{
    return mStandardFrames;
}

} // namespace KestroConnection
