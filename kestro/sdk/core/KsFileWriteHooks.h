#pragma once

#include <cstddef>
#include <sys/types.h>

namespace KestroCore {

// The file writes of the record and document writers (the typed-document
// writer, the record recorders) go through these hooks: write, pwrite and
// ftruncate on an open file descriptor, and unlink of a file that the writer
// gives up (a record that did not take its header), with the system calls'
// results and errno. By default they are the system calls; tests install
// functions that refuse bytes, or the removal, to the files under test only
// (a full disk, a failing cut-back, a file that cannot go) and leave every
// other file of the process alone.
class KsFileWriteHooks
{
public:
    using WriteFunction = ssize_t (*)(int aFile, const void* aData, size_t aLength);
    using PWriteFunction = ssize_t (*)(int aFile, const void* aData, size_t aLength, off_t aOffset);
    using TruncateFunction = int (*)(int aFile, off_t aLength);
    using RemoveFunction = int (*)(const char* aPath);

    // Installs the functions; a null pointer restores the system call.
    static void Set(WriteFunction aWrite, PWriteFunction aPWrite, TruncateFunction aTruncate,
                    RemoveFunction aRemove = nullptr);
    static void Reset();

    static ssize_t Write(int aFile, const void* aData, size_t aLength);
    static ssize_t PWrite(int aFile, const void* aData, size_t aLength, off_t aOffset);
    static int Truncate(int aFile, off_t aLength);
    // unlink: 0, or -1 with errno.
    static int Remove(const char* aPath);
};

} // namespace KestroCore
