#pragma once

#include <cstdint>
#include <string>

namespace KestroTest {

// A file size limit standing for a full disk, confined to the files under
// test: while alive, the writes that go through KestroCore::KsFileWriteHooks
// (the record and document writers) to the file at aPath, or to any file
// inside the folder aPath, may make it at most aBytes long. As with the
// system's file size limit, a write that would pass the limit writes what
// fits, and one that starts at the limit fails with EFBIG; as on a full
// disk, cutting a file back and rewriting bytes it holds always work, also
// for a file that a writer made longer than the limit before the limit
// came. Every other file of the process, and every write that does not go
// through the hooks, is left alone. One at a time.
class ScopedFileWriteLimit
{
public:
    ScopedFileWriteLimit(const std::string& aPath, uint64_t aBytes);
    ~ScopedFileWriteLimit();
    ScopedFileWriteLimit(const ScopedFileWriteLimit&) = delete;
    ScopedFileWriteLimit& operator=(const ScopedFileWriteLimit&) = delete;

    // From now on the limited files also refuse to be cut back (ftruncate),
    // or to have bytes rewritten in place (pwrite), with aError as the
    // reason (a failing device); 0 allows it again.
    void RefuseTruncate(int aError);
    void RefuseRewrite(int aError);
    // From now on the limited files refuse to be removed (unlink through
    // the hooks), with aError as the reason; 0 allows it again.
    void RefuseRemove(int aError);
    // Writes refused with EFBIG so far.
    static int RefusedWrites();
};

} // namespace KestroTest
