// Fuzzes the Intel HEX buffer reader, the record parser and the byte swap.
#include "connection/KsIntelHex.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize > INT_MAX) {
        return 0;
    }
    try {
        auto image = KestroConnection::TxReadIntelHexBuffer(aData, static_cast<int>(aSize));
        KestroConnection::TxSwapIntelHexImageBytes(*image);
    } catch (const std::exception&) {
    }
    const std::string line(reinterpret_cast<const char*>(aData), aSize);
    KestroConnection::TxIntelHexRecord record;
    KestroConnection::TxParseIntelHexRecord(line.c_str(), record);
    return 0;
}
