/*
 * Adapts the request/answer protocol to a BytePipe and chooses per mode how incoming bytes are
 * read: stream mode reads exact sizes and empties the pipe's input when a header is refused,
 * packet mode takes one message per read into the whole buffer.
 */
#include "PipeProtocol.h"

namespace KestroTest {

PipeProtocol::PipeProtocol(KestroConnection::KsConnectionInfo* aInfo, BytePipe* aPipe, Mode aMode)
    : KsProtocolTavrix(aInfo, aPipe)
    , mPipe(aPipe)
    , mMode(aMode)
{
}

PipeProtocol::~PipeProtocol() = default;

void PipeProtocol::ReadAnswer()
{
    if (mMode == Mode::Stream) {
        ReadStreamAnswer([this] { mPipe->FlushReceive(); });
    } else {
        ReadPacketAnswer(true);
    }
}

void PipeProtocol::ReadRequest()
{
    if (mMode == Mode::Stream) {
        ReadStreamRequest([this] { mPipe->FlushReceive(); });
    } else {
        KsProtocolTavrix::ReadRequest();
    }
}

void PipeProtocol::Write(uint32_t aSize)
{
    mPipe->Send(GetSendBuffer(), aSize);
}

uint32_t PipeProtocol::Read(uint32_t aSize)
{
    if (mMode == Mode::Stream) {
        // The receive buffer grows first so a large element fits in one exact read.
        if (aSize > GetBufferSize()) {
            ResizeInternalBuffers(aSize);
        }
        return mPipe->Receive(GetReceiveBuffer(), aSize);
    }
    return mPipe->ReceivePacket(GetReceiveBuffer(), GetBufferSize());
}

BytePipe* PipeProtocol::GetPipe() const
{
    return mPipe;
}

int PipeProtocol::GetQueryDeviceInfoCalls() const
{
    return mQueryDeviceInfoCalls;
}

void PipeProtocol::QueryDeviceInfo()
{
    // Only counts, so tests can check how often device info was asked for without any exchange.
    ++mQueryDeviceInfoCalls;
}

} // namespace KestroTest
