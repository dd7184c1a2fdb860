#pragma once

#include <csignal>
#include <sys/resource.h>

// Lowers the process's file size limit (RLIMIT_FSIZE) while alive; SIGXFSZ
// is ignored meanwhile, so a write beyond the limit fails with EFBIG instead
// of ending the process. Keep the scope short: it holds for every file.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t aBytes)
    {
        getrlimit(RLIMIT_FSIZE, &mSaved);
        mPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = mSaved;
        limit.rlim_cur = aBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mPreviousHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit mSaved{};
    void (*mPreviousHandler)(int) = SIG_DFL;
};
