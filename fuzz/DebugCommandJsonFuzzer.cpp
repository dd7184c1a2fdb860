// Fuzzes the reader of the debug dock's JSON command files. A file is taken
// whole or refused with std::runtime_error; what was taken must come back
// unchanged from a write and a second read.
#include "ui/views/DebugCommandFile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(aData), static_cast<qsizetype>(aSize));
    DebugCommandFile::Lists lists;
    try {
        lists = DebugCommandFile::FromJson(bytes);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const QByteArray written = DebugCommandFile::ToJson(lists);
    const DebugCommandFile::Lists again = DebugCommandFile::FromJson(written);
    if (!(again == lists)) {
        std::abort();
    }
    if (DebugCommandFile::ToJson(again) != written) {
        std::abort();
    }
    return 0;
}
