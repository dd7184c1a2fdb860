#pragma once

#include <string>

namespace KestroConnection {

// Socket error numbers as the rest of the layer sees them. The three errors
// that callers tell apart keep the numbers of the Windows socket layer the
// protocol code was first written against, so that code which recognises
// them (a receive time-out is dropped by the engine streams, a connection
// abort or reset ends retry loops) does not depend on the platform; every
// other error keeps its errno value.
class KsSocketError
{
public:
    static constexpr int CONNECTION_ABORTED = 10053;
    static constexpr int CONNECTION_RESET = 10054;
    // A socket operation ran past its time-out (SO_RCVTIMEO / SO_SNDTIMEO or
    // a connect that did not complete in time).
    static constexpr int TIMED_OUT = 10060;

    // The layer's number for an errno value: EAGAIN, EWOULDBLOCK and
    // ETIMEDOUT give TIMED_OUT; ECONNABORTED gives CONNECTION_ABORTED;
    // ECONNRESET and EPIPE give CONNECTION_RESET; anything else is returned
    // unchanged.
    static int FromErrno(int aErrno);

    // The layer's number, ": " and the system's message for the errno value
    // ("10060: Connection timed out").
    static std::string Text(int aErrno);

    // Text(errno) of the calling thread's last error.
    static std::string LastErrorText();
};

} // namespace KestroConnection
