/*
 * Wraps one socket descriptor as a connection. Reads wait with poll on the socket and, when given,
 * on a stop eventfd, so a blocked read ends with an exception once the stop event becomes
 * readable. Writes loop until every byte has gone out. Disconnect only shuts the socket down,
 * while the destructor closes it. A negative socket marks an end that only builds messages, and
 * such an end reports itself connected.
 */
#include "SimStreamEnd.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KestroSim {

SimStreamEnd::SimStreamEnd(int aSocket, int aStopEvent)
    : KsConnection(nullptr, nullptr)
    , mSocket(aSocket)
    , mStopEvent(aStopEvent)
    , mOpen(aSocket >= 0)
{
}

SimStreamEnd::~SimStreamEnd()
{
    if (mSocket >= 0) {
        ::close(mSocket);
    }
}

void SimStreamEnd::Connect()
{
}

void SimStreamEnd::Disconnect()
{
    // Shutting down rather than closing keeps the descriptor valid until the destructor.
    if (mSocket >= 0 && mOpen) {
        ::shutdown(mSocket, SHUT_RDWR);
    }
    mOpen = false;
}

bool SimStreamEnd::IsConnected() const
{
    // A message-building end counts as connected.
    return mOpen || mSocket < 0;
}

void SimStreamEnd::ReceiveExactly(uint8_t* aBuffer, size_t aLength)
{
    size_t received = 0;
    while (received < aLength) {
        // The stop event is polled only when present, and the -1 timeout waits without limit. The
        // stop check comes before recv, so a stop wins even when data is also waiting.
        pollfd entries[2] = {{mSocket, POLLIN, 0}, {mStopEvent, POLLIN, 0}};
        const int ready = ::poll(entries, mStopEvent >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::system_category(), "poll");
        }
        if (mStopEvent >= 0 && (entries[1].revents & POLLIN) != 0) {
            throw std::runtime_error("The simulated sensor stops.");
        }
        const ssize_t result = ::recv(mSocket, aBuffer + received, aLength - received, 0);
        // Zero means the peer shut down in order; EINTR and EAGAIN go back to poll.
        if (result == 0) {
            throw std::runtime_error("The client closed the connection.");
        }
        if (result < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw std::system_error(errno, std::system_category(), "recv");
        }
        received += static_cast<size_t>(result);
    }
}

void SimStreamEnd::SendAll(const uint8_t* aData, size_t aLength)
{
    size_t sent = 0;
    while (sent < aLength) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error (a system_error) instead of
        // SIGPIPE. Partial sends advance the offset and retry the rest.
        const ssize_t result = ::send(mSocket, aData + sent, aLength - sent, MSG_NOSIGNAL);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::system_category(), "send");
        }
        sent += static_cast<size_t>(result);
    }
}

} // namespace KestroSim
