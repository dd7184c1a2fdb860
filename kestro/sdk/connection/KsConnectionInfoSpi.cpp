/*
 * Implements the SPI description: the channel index is fixed and turned into the decimal address
 * text, while the clock in kHz can be changed later through SetClock.
 */
#include "connection/KsConnectionInfoSpi.h"

namespace KestroConnection {

KsConnectionInfoSpi::KsConnectionInfoSpi(int aType, const std::string& aDisplayName, uint32_t aChannelIndex,
                                         uint32_t aClock)
    : KsConnectionInfo(aType, aDisplayName)
    , mChannelIndex(aChannelIndex)
    , mClock(aClock)
{
    // Channel index 1 gives the address text "1".
    SetAddress(std::to_string(aChannelIndex));
}

KsConnectionInfoSpi::KsConnectionInfoSpi(const KsConnectionInfoSpi& aOther) = default;

KsConnectionInfoSpi::~KsConnectionInfoSpi() = default;

uint32_t KsConnectionInfoSpi::GetChannelIndex() const
{
    return mChannelIndex;
}

uint32_t KsConnectionInfoSpi::GetClock() const
{
    return mClock;
}

void KsConnectionInfoSpi::SetClock(uint32_t aClock)
{
    mClock = aClock;
}

} // namespace KestroConnection
