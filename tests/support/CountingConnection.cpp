#include "CountingConnection.h"

#include "connection/KsEthernet.h"

#include <utility>

CountingConnection::CountingConnection(KestroConnection::KsConnectionInfoEthernet* aInfo, uint16_t aTimedCode,
                                       uint32_t aTimeoutMs)
    : KsProtocolTavrixEthernet(aInfo, new KestroConnection::KsEthernet(aInfo))
    , mInfo(aInfo)
    , mTimedCode(aTimedCode)
    , mTimeoutMs(aTimeoutMs)
{
}

namespace {

constexpr uint32_t ANSWERED_TIMEOUT_MS = 1000;

} // namespace

void CountingConnection::ReadAnswer()
{
    const int read = ++mReads[GetRequestCode()];
    uint32_t timeout = ANSWERED_TIMEOUT_MS;
    if (GetRequestCode() == mTimedCode) {
        timeout = mTimeoutMs;
        if (mRelease && read == mReleaseRead) {
            mRelease();
            timeout = ANSWERED_TIMEOUT_MS;
        }
    }
    mInfo->SetTimeout(timeout);
    KsProtocolTavrixEthernet::ReadAnswer();
}

void CountingConnection::ReleaseBeforeRead(int aRead, std::function<void()> aRelease)
{
    mReleaseRead = aRead;
    mRelease = std::move(aRelease);
}

int CountingConnection::Reads(uint16_t aRequestCode) const
{
    const auto found = mReads.find(aRequestCode);
    return found == mReads.end() ? 0 : found->second;
}
