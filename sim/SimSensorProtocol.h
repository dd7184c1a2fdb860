#pragma once

#include "connection/KsProtocolTavrix.h"

#include <cstdint>
#include <vector>

namespace KestroSim {

class SimStreamEnd;

// The sensor side of the request/answer protocol: reads the requests that a
// client sends (the protocol's own request reader, elements parsed with the
// sensor's element header layout) and builds answers with the protocol's
// element writer, behind a 16-byte answer header.
class SimSensorProtocol : public KestroConnection::KsProtocolTavrix
{
public:
    // aEnd: the connection (not owned). aVersion: the sensor's protocol
    // version (element headers V2 from 3, unless aForceV1).
    SimSensorProtocol(SimStreamEnd* aEnd, uint8_t aVersion, bool aForceV1);
    ~SimSensorProtocol() override;

    // Exactly aSize bytes into the receive buffer (grown when needed).
    uint32_t Read(uint32_t aSize) override;
    void Write(uint32_t aSize) override;
    // The sensor reads requests only: std::logic_error.
    void ReadAnswer() override;
    // The request header, then its elements.
    void ReadRequest() override;

    // Starts an answer; elements are then added with AddElement or
    // AddElementsFromCategory.
    void StartAnswer(uint16_t aRequestCode);
    // The answer's bytes: version, aAnswerCode, total size, aEchoedCode, six
    // zero bytes, then the elements added since StartAnswer.
    std::vector<uint8_t> FinishAnswer(uint16_t aEchoedCode, uint16_t aAnswerCode) const;

    // Sends bytes as they are.
    void SendBytes(const std::vector<uint8_t>& aBytes, size_t aOffset, size_t aLength);

private:
    SimStreamEnd* mEnd;
};

} // namespace KestroSim
