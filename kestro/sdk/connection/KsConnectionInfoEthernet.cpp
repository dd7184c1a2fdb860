/*
 * Implements the Ethernet description: the constructor stores the IP text, port, transport, state
 * code and time-out and copies the IP text into the base address. The fields set after
 * construction (multicast group, device type, receive buffer size, the discovery reply words) keep
 * their in-class defaults until their setters run. Of the constructor's own fields only the
 * time-out has a setter.
 */
#include "connection/KsConnectionInfoEthernet.h"

namespace KestroConnection {

// With the header's defaults, a description built from address, port and description alone is type
// 4, TCP, state code 0, a 1000 ms time-out and an empty display name.
KsConnectionInfoEthernet::KsConnectionInfoEthernet(const std::string& aIpAddress, uint32_t aPort,
                                                   const std::string& aDescription, int aType,
                                                   uint32_t aTransport, uint32_t aStateCode, uint32_t aTimeout,
                                                   const std::string& aDisplayName)
    : KsConnectionInfo(aType, aDisplayName)
    , mIpAddress(aIpAddress)
    , mPort(aPort)
    , mDescription(aDescription)
    , mTimeout(aTimeout)
    , mStateCode(aStateCode)
    , mTransport(aTransport)
{
    // The base address text is a separate copy, so a later SetAddress changes it but not
    // mIpAddress, and GetAddress and GetIpAddress can then differ.
    SetAddress(aIpAddress);
}

KsConnectionInfoEthernet::KsConnectionInfoEthernet(const KsConnectionInfoEthernet& aOther) = default;

KsConnectionInfoEthernet::~KsConnectionInfoEthernet() = default;

const std::string& KsConnectionInfoEthernet::GetIpAddress() const
{
    return mIpAddress;
}

uint32_t KsConnectionInfoEthernet::GetPort() const
{
    return mPort;
}

const std::string& KsConnectionInfoEthernet::GetDescription() const
{
    return mDescription;
}

uint32_t KsConnectionInfoEthernet::GetTimeout() const
{
    return mTimeout;
}

void KsConnectionInfoEthernet::SetTimeout(uint32_t aTimeout)
{
    mTimeout = aTimeout;
}

uint32_t KsConnectionInfoEthernet::GetStateCode() const
{
    return mStateCode;
}

uint32_t KsConnectionInfoEthernet::GetTransport() const
{
    return mTransport;
}

const std::string& KsConnectionInfoEthernet::GetMulticastGroup() const
{
    return mMulticastGroup;
}

void KsConnectionInfoEthernet::SetMulticastGroup(const std::string& aGroup)
{
    mMulticastGroup = aGroup;
}

uint16_t KsConnectionInfoEthernet::GetDeviceType() const
{
    return mDeviceType;
}

void KsConnectionInfoEthernet::SetDeviceType(uint16_t aDeviceType)
{
    mDeviceType = aDeviceType;
}

// Starts at DEFAULT_RECEIVE_BUFFER_SIZE (100000 bytes), not 0, so an unset description still asks
// for that buffer.
uint32_t KsConnectionInfoEthernet::GetReceiveBufferSize() const
{
    return mReceiveBufferSize;
}

void KsConnectionInfoEthernet::SetReceiveBufferSize(uint32_t aSize)
{
    mReceiveBufferSize = aSize;
}

uint16_t KsConnectionInfoEthernet::GetReplyVersion() const
{
    return mReplyVersion;
}

void KsConnectionInfoEthernet::SetReplyVersion(uint16_t aVersion)
{
    mReplyVersion = aVersion;
}

uint16_t KsConnectionInfoEthernet::GetReplyWord() const
{
    return mReplyWord;
}

void KsConnectionInfoEthernet::SetReplyWord(uint16_t aWord)
{
    mReplyWord = aWord;
}

} // namespace KestroConnection
