#pragma once

#include "connection/KsConnection.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KestroTest {

// A peer's bytes held in memory and handed out in order, again from the
// start after each Rewind; always connected. With ReplayStreamProtocol it
// stands in for a data server's TCP stream without a socket.
class ReplayStream : public KestroConnection::KsConnection
{
public:
    explicit ReplayStream(std::vector<uint8_t> aBytes);

    void Connect() override {}
    void Disconnect() override {}
    bool IsConnected() const override { return true; }

    // Up to aMax of the remaining bytes.
    size_t Take(uint8_t* aDestination, size_t aMax);
    void Rewind() { mPosition = 0; }
    void Drop() { mPosition = mBytes.size(); }
    const std::vector<uint8_t>& Bytes() const { return mBytes; }
    // For patching values (a frame timestamp) between two replays.
    std::vector<uint8_t>& MutableBytes() { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
    size_t mPosition = 0;
};

} // namespace KestroTest
