#pragma once

#include "connection/FtpReplyReader.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace KestroConnection {

class FtpEngine;

// One connection of an FTP session: the control connection or the data
// connection of one transfer. Owns its socket and its 1024-byte line buffer.
//
// Every wait for the socket (connect, receive, send, accept) is bounded: on a
// data connection by the idle time-out when one is set (the idle callback
// decides whether to go on waiting), otherwise by the engine's wait limit. A
// wait also ends as soon as the engine's abort flag is set.
class FtpHandle
{
public:
    enum eDirection {
        DIRECTION_CONTROL = 0,
        DIRECTION_READ = 1,
        DIRECTION_WRITE = 2
    };
    enum eConnectionMode {
        MODE_PASSIVE = 1,
        MODE_ACTIVE = 2
    };
    // Progress and idle callbacks: (bytes transferred so far, user data);
    // 0 ends the transfer (progress) or the wait (idle).
    using Callback = int (*)(int64_t aBytes, void* aUserData);

    static constexpr size_t BUFFER_SIZE = 1024;

    enum class eWait {
        READY,
        TIMED_OUT,
        ABORTED,
        FAILED
    };

    FtpHandle(eDirection aDirection, const std::atomic<bool>* aAbort);
    ~FtpHandle();
    FtpHandle(const FtpHandle&) = delete;
    FtpHandle& operator=(const FtpHandle&) = delete;

    // Back to a fresh control handle: socket closed, passive mode, no
    // time-out, no callbacks, counters 0.
    void Reset();

    bool IsOpen() const { return mSocket >= 0; }
    void Close();

    // Waits for aEvents (POLLIN / POLLOUT) on the socket.
    eWait Wait(short aEvents);

    // Reads one reply on a control connection into the response text; false
    // (with the reason as response text) when the connection fails, closes,
    // times out or the wait is aborted.
    bool ReadReply();

    // Sends all bytes; false with the reason as response text.
    bool SendAll(const char* aData, size_t aLength);

    // Data connections: receives at most aLength bytes; 0 at the end of the
    // data, -1 on failure (reason in aError). Counts the bytes and calls the
    // progress callback.
    ssize_t Receive(char* aBuffer, size_t aLength, std::string& aError);
    // Sends all bytes and counts them like Receive; false on failure.
    bool Send(const char* aData, size_t aLength, std::string& aError);

    const std::string& Response() const { return mResponse; }
    void SetResponse(const std::string& aText) { mResponse = aText; }

private:
    friend class FtpEngine;

    int WaitMilliseconds() const;
    // false when the progress callback asks to stop.
    bool Count(size_t aBytes);

    int mSocket = -1;
    std::vector<char> mBuffer;
    size_t mReadPosition = 0;
    size_t mReadCount = 0;
    eDirection mDirection;
    eConnectionMode mMode = MODE_PASSIVE;
    std::chrono::milliseconds mIdleTimeout{0};
    Callback mIdleCallback = nullptr;
    Callback mProgressCallback = nullptr;
    int64_t mProgressInterval = 0;
    int64_t mTransferred = 0;
    int64_t mSinceCallback = 0;
    void* mUserData = nullptr;
    int64_t mOffset = 0;
    // The control handle of a data handle.
    FtpHandle* mControl = nullptr;
    std::string mResponse;

    const std::atomic<bool>* mAbort;
    FtpReplyReader mReader;
    // Control connection: receives every chunk read.
    std::function<void(const char*, size_t)> mReceiveLog;
    // Control connection: both ends of the connection.
    sockaddr_in mPeerAddress{};
    sockaddr_in mLocalAddress{};
    // A data transfer of this control connection is running.
    bool mBusy = false;
    // Progress callback asked to stop.
    bool mStopped = false;
};

} // namespace KestroConnection
