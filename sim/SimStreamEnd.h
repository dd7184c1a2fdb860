#pragma once

#include "connection/KsConnection.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace KestroSim {

// The simulated sensor's end of one accepted TCP connection, as the lower
// interface of its SimSensorProtocol. Owns the socket. Every wait also
// watches the sensor's stop event, so that stopping the sensor ends a
// session that waits for a request.
class SimStreamEnd : public KestroConnection::KsConnection
{
public:
    // aSocket: a connected TCP socket (taken over), or -1 for an end that
    // only builds messages. aStopEvent: an eventfd that becomes readable
    // when the sensor stops (-1: none).
    SimStreamEnd(int aSocket, int aStopEvent);
    ~SimStreamEnd() override;

    // Already connected when built.
    void Connect() override;
    // Shuts the connection down (the peer sees it closed).
    void Disconnect() override;
    bool IsConnected() const override;

    // Exactly aLength bytes; std::runtime_error when the peer closes, the
    // sensor stops or the socket fails.
    void ReceiveExactly(uint8_t* aBuffer, size_t aLength);
    // All aLength bytes; std::runtime_error on failure.
    void SendAll(const uint8_t* aData, size_t aLength);

private:
    int mSocket;
    int mStopEvent;
    std::atomic<bool> mOpen;
};

} // namespace KestroSim
