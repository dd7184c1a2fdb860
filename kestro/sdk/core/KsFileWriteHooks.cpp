/*
 * Routes each file operation through a process-wide function pointer when one is installed, and
 * otherwise to the matching system call (write, pwrite, ftruncate or unlink). The four pointers
 * are separate atomics, so Set stores them one at a time and a call running alongside it may see a
 * mix of old and new hooks. Each call loads its pointer once and calls that copy, so a hook reset
 * right after the load still runs once.
 */
#include "core/KsFileWriteHooks.h"

#include <unistd.h>

#include <atomic>

namespace KestroCore {

namespace {

// Null means no hook is installed; the atomics let one thread install or reset hooks while others
// write, without a data race on the pointer.
std::atomic<KsFileWriteHooks::WriteFunction> sWrite{nullptr};
std::atomic<KsFileWriteHooks::PWriteFunction> sPWrite{nullptr};
std::atomic<KsFileWriteHooks::TruncateFunction> sTruncate{nullptr};
std::atomic<KsFileWriteHooks::RemoveFunction> sRemove{nullptr};

} // namespace

void KsFileWriteHooks::Set(WriteFunction aWrite, PWriteFunction aPWrite, TruncateFunction aTruncate,
                           RemoveFunction aRemove)
{
    sWrite.store(aWrite);
    sPWrite.store(aPWrite);
    sTruncate.store(aTruncate);
    sRemove.store(aRemove);
}

void KsFileWriteHooks::Reset()
{
    Set(nullptr, nullptr, nullptr, nullptr);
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

int KsFileWriteHooks::Remove(const char* aPath)
{
    if (auto hook = sRemove.load())
        return hook(aPath);
    return ::unlink(aPath);
}

} // namespace KestroCore
