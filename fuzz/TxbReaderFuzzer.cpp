// Fuzzes the firmware package reader with arbitrary file contents.
#include "connection/KsTxbFileReader.h"

#include "FuzzScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static KestroFuzz::FuzzScratchFile file(".txb");
    if (!file.Write(aData, aSize)) {
        return 0;
    }
    try {
        const KestroConnection::KsTxbFileReader reader(file.Path());
        size_t total = 0;
        for (const auto& section : reader.GetSections()) {
            total += section.mData.size();
        }
        // Every section's bytes came out of the file: together they are
        // never more than the file holds.
        if (total > aSize) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
