#pragma once

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsProtocolTavrixEthernet.h"

#include <cstdint>
#include <functional>
#include <map>

// The configuration connection the factory builds, counting the answers it
// reads per request code. Answers to aTimedCode are awaited for aTimeoutMs
// per read, every other answer (the connect's, the exchanges before) as long
// as an answer that comes (ANSWERED_TIMEOUT_MS), so that only the reads under
// test run into their time-outs. With TimeReadsFrom, the reads of aTimedCode
// before a given one are awaited as long as the others too (a request code
// used for several exchanges, only the last of which goes unanswered).
//
// With ReleaseBeforeRead, a peer that holds its answer back lets it go just
// before a given read of aTimedCode, which then waits for it as long as the
// other reads do: that read, and no other, receives the answer, however
// loaded the machine.
class CountingConnection : public KestroConnection::KsProtocolTavrixEthernet
{
public:
    CountingConnection(KestroConnection::KsConnectionInfoEthernet* aInfo, uint16_t aTimedCode, uint32_t aTimeoutMs);

    void ReadAnswer() override;
    int Reads(uint16_t aRequestCode) const;
    // aRelease runs before read number aRead (from 1) of the timed code.
    void ReleaseBeforeRead(int aRead, std::function<void()> aRelease);
    // Only read number aRead (from 1) of the timed code and those after it
    // are awaited for the short time-out.
    void TimeReadsFrom(int aRead);

private:
    KestroConnection::KsConnectionInfoEthernet* mInfo;
    uint16_t mTimedCode;
    uint32_t mTimeoutMs;
    std::map<uint16_t, int> mReads;
    int mFirstTimedRead = 1;
    int mReleaseRead = 0;
    std::function<void()> mRelease;
};
