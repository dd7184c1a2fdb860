#include "CountingConnection.h"

#include "connection/KsEthernet.h"

CountingConnection::CountingConnection(KestroConnection::KsConnectionInfoEthernet* aInfo, uint16_t aTimedCode,
                                       uint32_t aTimeoutMs)
    : KsProtocolTavrixEthernet(aInfo, new KestroConnection::KsEthernet(aInfo))
    , mInfo(aInfo)
    , mTimedCode(aTimedCode)
    , mTimeoutMs(aTimeoutMs)
{
}

void CountingConnection::ReadAnswer()
{
    ++mReads[GetRequestCode()];
    mInfo->SetTimeout(GetRequestCode() == mTimedCode ? mTimeoutMs : 1000);
    KsProtocolTavrixEthernet::ReadAnswer();
}

int CountingConnection::Reads(uint16_t aRequestCode) const
{
    const auto found = mReads.find(aRequestCode);
    return found == mReads.end() ? 0 : found->second;
}
