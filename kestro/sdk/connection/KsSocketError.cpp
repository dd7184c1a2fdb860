/*
 * Maps errno values to the layer's socket error numbers and formats them with the system's
 * message.
 */
#include "connection/KsSocketError.h"

#include <cerrno>
#include <system_error>

namespace KestroConnection {

int KsSocketError::FromErrno(int aErrno)
{
    switch (aErrno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Guarded so that platforms where EWOULDBLOCK equals EAGAIN do not get a duplicate case label.
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
        return TIMED_OUT;
    case ECONNABORTED:
        return CONNECTION_ABORTED;
    case ECONNRESET:
    case EPIPE:
        return CONNECTION_RESET;
    default:
        return aErrno;
    }
}

std::string KsSocketError::Text(int aErrno)
{
    // A time-out reported as "resource temporarily unavailable" reads better
    // under its own name.
    const int message = FromErrno(aErrno) == TIMED_OUT ? ETIMEDOUT : aErrno;
    // The number printed is the mapped one: EPIPE, for instance, prints 10054 with the system's
    // text for EPIPE.
    return std::to_string(FromErrno(aErrno)) + ": " + std::system_category().message(message);
}

std::string KsSocketError::LastErrorText()
{
    return Text(errno);
}

} // namespace KestroConnection
