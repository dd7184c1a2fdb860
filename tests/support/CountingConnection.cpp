/*
 * Wraps the Tavrix Ethernet protocol over a new KsEthernet, so that each ReadAnswer first counts
 * the read for the current request code and sets the connection info's timeout before the base
 * read runs.
 */
#include "CountingConnection.h"

#include "ExchangeTimeouts.h"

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

void CountingConnection::ReadAnswer()
{
    // Counting starts at 1: the first read of a code yields 1, matching the numbering that
    // TimeReadsFrom and ReleaseBeforeRead take.
    const int read = ++mReads[GetRequestCode()];
    uint32_t timeout = KestroTest::ANSWERED_TIMEOUT_MS;
    if (GetRequestCode() == mTimedCode && read >= mFirstTimedRead) {
        timeout = mTimeoutMs;
        // Example: with ReleaseBeforeRead(3, f) and TimeReadsFrom(1), read 3 of the timed code
        // runs f and waits the long time-out, while reads 1, 2 and 4 wait mTimeoutMs. A release
        // below mFirstTimedRead never runs.
        if (mRelease && read == mReleaseRead) {
            mRelease();
            timeout = KestroTest::ANSWERED_TIMEOUT_MS;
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

void CountingConnection::TimeReadsFrom(int aRead)
{
    mFirstTimedRead = aRead;
}

int CountingConnection::Reads(uint16_t aRequestCode) const
{
    const auto found = mReads.find(aRequestCode);
    return found == mReads.end() ? 0 : found->second;
}
