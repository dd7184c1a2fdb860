#pragma once

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsProtocolTavrixEthernet.h"

#include <cstdint>
#include <map>

// The configuration connection the factory builds, counting the answers it
// reads per request code. Answers to aTimedCode are awaited for aTimeoutMs
// per read, every other answer (the connect's, the exchanges before) for
// 1000 ms, so that only the reads under test run into their time-outs.
class CountingConnection : public KestroConnection::KsProtocolTavrixEthernet
{
public:
    CountingConnection(KestroConnection::KsConnectionInfoEthernet* aInfo, uint16_t aTimedCode, uint32_t aTimeoutMs);

    void ReadAnswer() override;
    int Reads(uint16_t aRequestCode) const;

private:
    KestroConnection::KsConnectionInfoEthernet* mInfo;
    uint16_t mTimedCode;
    uint32_t mTimeoutMs;
    std::map<uint16_t, int> mReads;
};
