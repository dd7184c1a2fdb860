// Fuzzes the firmware package reader with arbitrary file contents.
#include "connection/KsTxbFileReader.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace {

// One scratch file per process, rewritten for each input and removed at exit.
struct ScratchFile
{
    ScratchFile()
        : mPath("/tmp/kestro-txb-fuzz-" + std::to_string(::getpid()) + ".txb")
    {
    }
    ~ScratchFile() { std::remove(mPath.c_str()); }

    std::string mPath;
};

const std::string& ScratchPath()
{
    static const ScratchFile file;
    return file.mPath;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    const bool written = aSize == 0 || std::fwrite(aData, 1, aSize, file) == aSize;
    std::fclose(file);
    if (!written) {
        return 0;
    }
    try {
        const KestroConnection::KsTxbFileReader reader(ScratchPath());
        size_t total = reader.GetDeviceType();
        for (const auto& section : reader.GetSections()) {
            total += section.mData.size();
        }
        // Everything read came out of the file.
        if (total > aSize + 0xFFFF) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
