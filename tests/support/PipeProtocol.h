#pragma once

#include "BytePipe.h"

#include "connection/KsProtocolTavrix.h"

#include <cstdint>

namespace KestroTest {

// The request/answer protocol over a BytePipe, so that exchanges run without
// sockets. Stream mode reads like the TCP variant (exact reads, elements of
// an answer read after its header, the input emptied before a refused
// header throws); packet mode reads like the USB variant (one chunk per
// message, echoed request code checked).
class PipeProtocol : public KestroConnection::KsProtocolTavrix
{
public:
    enum class Mode { Stream, Packet };

    PipeProtocol(KestroConnection::KsConnectionInfo* aInfo, BytePipe* aPipe, Mode aMode = Mode::Stream);
    ~PipeProtocol() override;

    void ReadAnswer() override;
    void ReadRequest() override;
    void Write(uint32_t aSize) override;
    uint32_t Read(uint32_t aSize) override;

    // Counts its calls.
    void QueryDeviceInfo() override;

    BytePipe* GetPipe() const;
    int GetQueryDeviceInfoCalls() const;

private:
    BytePipe* mPipe;
    Mode mMode;
    int mQueryDeviceInfoCalls = 0;
};

} // namespace KestroTest
