/*
 * Reads the protocol from a ReplayStream in exact sizes and drops the rest of the stream when a
 * header is refused.
 */
#include "ReplayStreamProtocol.h"

#include "ReplayStream.h"
#include "connection/TxTimeoutException.h"

namespace KestroTest {

ReplayStreamProtocol::ReplayStreamProtocol(ReplayStream* aStream)
    : KsProtocolTavrix(nullptr, aStream)
    , mStream(aStream)
{
    SetConnected(true);
}

void ReplayStreamProtocol::ReadAnswer()
{
    ReadStreamAnswer([this] { mStream->Drop(); });
}

void ReplayStreamProtocol::ReadRequest()
{
    ReadStreamRequest([this] { mStream->Drop(); });
}

uint32_t ReplayStreamProtocol::Read(uint32_t aSize)
{
    if (aSize > GetBufferSize()) {
        ResizeInternalBuffers(aSize);
    }
    // A short take means the replay ran out, which is reported as a receive time-out, as a socket
    // read would be.
    if (mStream->Take(GetReceiveBuffer(), aSize) < aSize) {
        throw KestroException::TxTimeoutException("Receive time-out", false);
    }
    return aSize;
}

} // namespace KestroTest
