/*
 * Implements the base connection description: the display name and type number are fixed at
 * construction, while the address text starts empty and each transport subclass fills it through
 * SetAddress.
 */
#include "connection/KsConnectionInfo.h"

namespace KestroConnection {

KsConnectionInfo::KsConnectionInfo(int aType, const std::string& aDisplayName)
    : mDisplayName(aDisplayName)
    , mType(aType)
{
}

KsConnectionInfo::KsConnectionInfo(const KsConnectionInfo& aOther) = default;

KsConnectionInfo::~KsConnectionInfo() = default;

const std::string& KsConnectionInfo::GetDisplayName() const
{
    return mDisplayName;
}

const std::string& KsConnectionInfo::GetAddress() const
{
    return mAddress;
}

void KsConnectionInfo::SetAddress(const std::string& aAddress)
{
    mAddress = aAddress;
}

int KsConnectionInfo::GetType() const
{
    return mType;
}

} // namespace KestroConnection
