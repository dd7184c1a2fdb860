#pragma once

#include "connection/FtpEngine.h"

#include <chrono>

namespace KestroTest {

// While alive, every wait of the FTP engines for a server ends after
// aLimit instead of 30 s.
class ScopedFtpWaitLimit
{
public:
    explicit ScopedFtpWaitLimit(std::chrono::milliseconds aLimit)
        : mPrevious(KestroConnection::FtpEngine::WaitLimit())
    {
        KestroConnection::FtpEngine::SetWaitLimit(aLimit);
    }
    ~ScopedFtpWaitLimit() { KestroConnection::FtpEngine::SetWaitLimit(mPrevious); }
    ScopedFtpWaitLimit(const ScopedFtpWaitLimit&) = delete;
    ScopedFtpWaitLimit& operator=(const ScopedFtpWaitLimit&) = delete;

private:
    std::chrono::milliseconds mPrevious;
};

} // namespace KestroTest
