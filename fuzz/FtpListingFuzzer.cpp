// Fuzzes the reading of an MLSD folder listing received from a server.
#include "connection/FtpListingParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    using KestroConnection::FtpListingParser;
    const auto entries = FtpListingParser::Parse(reinterpret_cast<const char*>(aData), aSize);
    for (const auto& entry : entries) {
        // Every name read is a plain file name of the listed folder.
        if (!FtpListingParser::IsPlainFileName(entry.mName) || entry.mSize < 0 || entry.mName.size() > aSize) {
            std::abort();
        }
    }
    return 0;
}
