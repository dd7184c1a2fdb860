#include "core/KsFileWriteHooks.h"

#include <unistd.h>

#include <atomic>

namespace KestroCore {

namespace {

std::atomic<KsFileWriteHooks::WriteFunction> sWrite{nullptr};
std::atomic<KsFileWriteHooks::PWriteFunction> sPWrite{nullptr};
std::atomic<KsFileWriteHooks::TruncateFunction> sTruncate{nullptr};

} // namespace

void KsFileWriteHooks::Set(WriteFunction aWrite, PWriteFunction aPWrite, TruncateFunction aTruncate)
{
    sWrite.store(aWrite);
    sPWrite.store(aPWrite);
    sTruncate.store(aTruncate);
}

void KsFileWriteHooks::Reset()
{
    Set(nullptr, nullptr, nullptr);
}

ssize_t KsFileWriteHooks::Write(int aFile, const void* aData, size_t aLength)
{
    if (auto hook = sWrite.load())
        return hook(aFile, aData, aLength);
    return ::write(aFile, aData, aLength);
}

ssize_t KsFileWriteHooks::PWrite(int aFile, const void* aData, size_t aLength, off_t aOffset)
{
    if (auto hook = sPWrite.load())
        return hook(aFile, aData, aLength, aOffset);
    return ::pwrite(aFile, aData, aLength, aOffset);
}

int KsFileWriteHooks::Truncate(int aFile, off_t aLength)
{
    if (auto hook = sTruncate.load())
        return hook(aFile, aLength);
    return ::ftruncate(aFile, aLength);
}

} // namespace KestroCore
