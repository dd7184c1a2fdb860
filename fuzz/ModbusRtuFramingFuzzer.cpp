// Fuzzes the Modbus RTU framing with arbitrary bytes from the line, then the
// device-type reading of a Report Slave ID answer over the frame received.
//
// Input layout: byte 0 selects the receive (value mod 6: 0 to 3 the
// rule-based receive with that rule, 4 the sized receive, 5 the receive
// ended by silence); byte 1 is the default data length of the rule-based
// receive, or the expected length of the sized one (plus 256 when bit 7 of
// byte 0 is set); the rest is what the line delivers. The bytes go through a
// socket pair and the receive runs with zero time-outs, so the end of the
// input is silence.
#include "connection/KsLibModbusSerial.h"
#include "connection/KsRtuFraming.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using KestroConnection::KsLibModbusSerial;
using KestroConnection::KsRtuFraming;

constexpr size_t MAX_LINE_BYTES = 4096;

struct Line
{
    Line()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, mEnds) != 0)
            std::abort();
        const int size = 1 << 16;
        ::setsockopt(mEnds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        ::fcntl(mEnds[0], F_SETFL, ::fcntl(mEnds[0], F_GETFL) | O_NONBLOCK);
    }
    void Drain() const
    {
        uint8_t bytes[1024];
        while (::recv(mEnds[0], bytes, sizeof(bytes), MSG_DONTWAIT) > 0) {
        }
    }
    int mEnds[2] = {-1, -1};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static Line line;
    if (aSize < 2 || aSize - 2 > MAX_LINE_BYTES)
        return 0;
    const uint8_t selector = aData[0];
    const int argument = aData[1] + ((selector & 0x80) != 0 ? 256 : 0);
    const uint8_t* bytes = aData + 2;
    const size_t count = aSize - 2;

    size_t written = 0;
    while (written < count) {
        const ssize_t result = ::write(line.mEnds[1], bytes + written, count - written);
        if (result <= 0)
            std::abort();
        written += static_cast<size_t>(result);
    }

    // Exactly one frame's room, so that ASan sees any write past it.
    auto buffer = std::make_unique<uint8_t[]>(KsRtuFraming::MAX_FRAME_LENGTH);
    KsRtuFraming framing(line.mEnds[0], {0, 0}, {0, 0});
    int length = -1;
    switch (selector % 6) {
    case 0:
    case 1:
    case 2:
    case 3:
        length = framing.ReceiveWithRule(buffer.get(), selector % 6, argument);
        break;
    case 4:
        length = framing.ReceiveSized(buffer.get(), argument);
        break;
    default:
        length = framing.ReceiveUntilSilence(buffer.get());
        break;
    }
    if (length > KsRtuFraming::MAX_FRAME_LENGTH)
        std::abort();
    if (length >= 0) {
        // A frame is only ever returned with a CRC that holds.
        if (!KsRtuFraming::CheckCrc(buffer.get(), length))
            std::abort();
        bool flush = false;
        const uint16_t deviceType = KsLibModbusSerial::DeviceTypeOfReportSlaveId(buffer.get(), length, flush);
        if (flush && deviceType != 0)
            std::abort();
    }
    line.Drain();
    return 0;
}
