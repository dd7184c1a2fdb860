#pragma once

#include "connection/KsProtocolTavrix.h"

#include <cstdint>

namespace KestroTest {

class ReplayStream;

// The request/answer protocol over a ReplayStream, read exactly like the TCP
// variant (a receive time-out when the bytes run out), connected from the
// start; requests go nowhere.
class ReplayStreamProtocol : public KestroConnection::KsProtocolTavrix
{
public:
    explicit ReplayStreamProtocol(ReplayStream* aStream);

    void Connect() override {}
    void ReadAnswer() override;
    void ReadRequest() override;
    uint32_t Read(uint32_t aSize) override;

private:
    ReplayStream* mStream;
};

} // namespace KestroTest
