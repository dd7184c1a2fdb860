/*
 * Wraps one socket, either the control connection or a data connection, with a fixed receive
 * buffer and the optional callbacks that go with it. Every wait goes through Wait, which is
 * bounded by the engine's wait limit or a data connection's idle time-out and is cut into short
 * polls so that the abort flag passed to the constructor is seen soon. On the control side,
 * ReadReply feeds buffered bytes to the reply reader and SendAll writes whole command lines; each
 * failure closes the socket and leaves a message in mResponse. On the data side, Receive and Send
 * try non-blocking calls first and wait only when the socket would block, and Count adds up the
 * bytes and calls the progress callback.
 */
#include "connection/FtpHandle.h"

#include "connection/FtpEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KestroConnection {

namespace {

// Waits are cut into slices so that an abort is seen soon.
constexpr int SLICE_MILLISECONDS = 50;

// Gives the same newline-ended form as the fixed messages: the prefix, then ": ", then strerror's
// text, then "\n".
std::string ErrnoText(const char* aWhat, int aError)
{
    return std::string(aWhat) + ": " + std::strerror(aError) + "\n";
}

} // namespace

// aAbort may be null; Wait then has no abort to check.
FtpHandle::FtpHandle(eDirection aDirection, const std::atomic<bool>* aAbort)
    : mBuffer(BUFFER_SIZE)
    , mDirection(aDirection)
    , mAbort(aAbort)
{
}

FtpHandle::~FtpHandle()
{
    Close();
}

// Closes the socket first, then returns every setting to its control-direction, passive default
// with no callbacks, so the handle can be used for a new connection.
void FtpHandle::Reset()
{
    Close();
    mReadPosition = 0;
    mReadCount = 0;
    mDirection = DIRECTION_CONTROL;
    mMode = MODE_PASSIVE;
    mIdleTimeout = std::chrono::milliseconds(0);
    mIdleCallback = nullptr;
    mProgressCallback = nullptr;
    mProgressInterval = 0;
    mTransferred = 0;
    mSinceCallback = 0;
    mUserData = nullptr;
    mOffset = 0;
    mControl = nullptr;
    mResponse.clear();
    mReader.Reset();
    mBusy = false;
    mStopped = false;
}

// Unread buffered bytes are dropped together with the socket. A second call only clears the
// counters again.
void FtpHandle::Close()
{
    if (mSocket >= 0) {
        ::close(mSocket);
        mSocket = -1;
    }
    mReadPosition = 0;
    mReadCount = 0;
    mBusy = false;
}

// Example: with an idle time-out of 5000 ms, a data handle waits 5000 ms, while a control handle
// waits WaitLimit(), which is 30000 ms unless changed.
int FtpHandle::WaitMilliseconds() const
{
    // The idle time-out is the data connections'; the control connection
    // always waits at most the engine's limit.
    if (mIdleTimeout.count() > 0 && mDirection != DIRECTION_CONTROL) {
        return static_cast<int>(mIdleTimeout.count());
    }
    return static_cast<int>(FtpEngine::WaitLimit().count());
}

FtpHandle::eWait FtpHandle::Wait(short aEvents)
{
    if (mSocket < 0) {
        return eWait::FAILED;
    }
    // Each pass of the outer loop is a full wait window; it runs again only when the idle callback
    // asks for it.
    for (;;) {
        int left = WaitMilliseconds();
        do {
            if (mAbort != nullptr && mAbort->load()) {
                return eWait::ABORTED;
            }
            pollfd entry{mSocket, aEvents, 0};
            // Example: with 120 ms left, the slices are 50, 50 and 20 ms, and the abort flag is
            // checked before each one. max(…, 0) keeps a zero or negative limit from reaching poll
            // as an endless wait. A slice cut short by EINTR is still counted as spent.
            const int slice = std::min(left, SLICE_MILLISECONDS);
            const int ready = ::poll(&entry, 1, std::max(slice, 0));
            if (ready > 0) {
                return eWait::READY;
            }
            if (ready < 0 && errno != EINTR) {
                return eWait::FAILED;
            }
            left -= slice;
        } while (left > 0);
        // Timed out: an idle callback may ask to wait once more.
        if (mDirection != DIRECTION_CONTROL && mIdleTimeout.count() > 0 && mIdleCallback != nullptr &&
            mIdleCallback(mTransferred, mUserData) != 0) {
            // The repeated wait starts again with the full window.
            continue;
        }
        return eWait::TIMED_OUT;
    }
}

bool FtpHandle::ReadReply()
{
    // Only the reader's state is cleared here. Bytes that arrived after the previous reply are
    // still in mBuffer and are fed in first.
    mReader.Reset();
    for (;;) {
        if (mReadPosition < mReadCount) {
            // Feed returns how many bytes it used, so bytes that follow a complete reply stay
            // buffered for the next call.
            mReadPosition += mReader.Feed(mBuffer.data() + mReadPosition, mReadCount - mReadPosition);
            if (mReader.Complete()) {
                mResponse = mReader.Text();
                return true;
            }
            continue;
        }
        // A reply that did not come may still come later and would be taken
        // for the answer to the next command: the session ends here.
        const eWait waited = Wait(POLLIN);
        if (waited == eWait::TIMED_OUT) {
            mResponse = "Control socket read failed: timed out waiting for the server\n";
            Close();
            return false;
        }
        if (waited == eWait::ABORTED) {
            mResponse = "Control socket read failed: aborted\n";
            Close();
            return false;
        }
        if (waited == eWait::FAILED) {
            mResponse = ErrnoText("Control socket read failed", errno);
            Close();
            return false;
        }
        // A blocking recv is fine here because poll has just reported the socket readable.
        // Overwriting mBuffer is also fine, since every earlier byte has already been fed.
        const ssize_t received = ::recv(mSocket, mBuffer.data(), mBuffer.size(), 0);
        if (received == 0) {
            mResponse = "Control socket read failed: connection closed by the server\n";
            Close();
            return false;
        }
        if (received < 0) {
            // The buffer is empty at this point, so the loop goes back to Wait.
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            mResponse = ErrnoText("Control socket read failed", errno);
            Close();
            return false;
        }
        mReadPosition = 0;
        mReadCount = static_cast<size_t>(received);
        // The log sees each raw chunk as it arrived, not whole replies.
        if (mReceiveLog) {
            mReceiveLog(mBuffer.data(), mReadCount);
        }
    }
}

bool FtpHandle::SendAll(const char* aData, size_t aLength)
{
    // Unlike Send, this waits for writability before every attempt.
    size_t sent = 0;
    while (sent < aLength) {
        const eWait waited = Wait(POLLOUT);
        if (waited != eWait::READY) {
            mResponse = waited == eWait::TIMED_OUT ? "Control socket write failed: timed out\n"
                        : waited == eWait::ABORTED ? "Control socket write failed: aborted\n"
                                                   : ErrnoText("Control socket write failed", errno);
            Close();
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t result = ::send(mSocket, aData + sent, aLength - sent, MSG_NOSIGNAL);
        if (result < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            mResponse = ErrnoText("Control socket write failed", errno);
            Close();
            return false;
        }
        sent += static_cast<size_t>(result);
    }
    return true;
}

bool FtpHandle::Count(size_t aBytes)
{
    mTransferred += static_cast<int64_t>(aBytes);
    if (mProgressInterval > 0 && mProgressCallback != nullptr) {
        mSinceCallback += static_cast<int64_t>(aBytes);
        // The callback runs only once more than the interval has built up. Example: with an
        // interval of 4096, a first 4096-byte chunk gives 4096, which is not greater, so nothing
        // runs; the second chunk gives 8192 and the callback fires.
        if (mSinceCallback > mProgressInterval) {
            mSinceCallback = 0;
            if (mProgressCallback(mTransferred, mUserData) == 0) {
                mStopped = true;
                return false;
            }
        }
    }
    return true;
}

// Returns 0 at the end of the stream and -1 with aError set on failure. When the progress callback
// stops the transfer, the byte count is still returned; aError and mStopped are what show the
// stop.
ssize_t FtpHandle::Receive(char* aBuffer, size_t aLength, std::string& aError)
{
    // Data that has arrived is taken at once; the bounded wait only runs when
    // there is none.
    bool wait = false;
    for (;;) {
        if (wait) {
            const eWait waited = Wait(POLLIN);
            if (waited == eWait::ABORTED) {
                aError = "Transfer aborted\n";
                return -1;
            }
            if (waited == eWait::TIMED_OUT) {
                aError = "Data connection timed out\n";
                return -1;
            }
            if (waited == eWait::FAILED) {
                aError = ErrnoText("Data socket read failed", errno);
                return -1;
            }
        }
        // MSG_DONTWAIT keeps this call from blocking whatever the socket's own mode is.
        const ssize_t received = ::recv(mSocket, aBuffer, aLength, MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait = true;
                continue;
            }
            aError = ErrnoText("Data socket read failed", errno);
            return -1;
        }
        if (received > 0 && !Count(static_cast<size_t>(received))) {
            aError = "Transfer stopped by the progress callback\n";
        }
        return received;
    }
}

bool FtpHandle::Send(const char* aData, size_t aLength, std::string& aError)
{
    size_t sent = 0;
    bool wait = false;
    while (sent < aLength) {
        if (wait) {
            const eWait waited = Wait(POLLOUT);
            if (waited == eWait::ABORTED) {
                aError = "Transfer aborted\n";
                return false;
            }
            if (waited == eWait::TIMED_OUT) {
                aError = "Data connection timed out\n";
                return false;
            }
            if (waited == eWait::FAILED) {
                aError = ErrnoText("Data socket write failed", errno);
                return false;
            }
        }
        const ssize_t result = ::send(mSocket, aData + sent, aLength - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait = true;
                continue;
            }
            aError = ErrnoText("Data socket write failed", errno);
            return false;
        }
        sent += static_cast<size_t>(result);
        // Waiting is needed only after a partial write; a full write ends the loop.
        wait = sent < aLength;
    }
    // Bytes are counted once for the whole buffer. When the callback stops the transfer, true is
    // still returned with aError set.
    if (!Count(aLength)) {
        aError = "Transfer stopped by the progress callback\n";
    }
    return true;
}

} // namespace KestroConnection
