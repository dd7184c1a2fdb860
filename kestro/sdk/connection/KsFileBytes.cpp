/*
 * Reads a whole file into memory in binary mode. The stream opens at its end so that tellg gives
 * the size, then it is rewound and read in one call.
 */
#include "connection/KsFileBytes.h"

#include "connection/TxException.h"

#include <filesystem>
#include <fstream>

namespace KestroConnection {

std::vector<uint8_t> TxReadFileBytes(const std::string& aPath)
{
    // A folder opens as a stream on this platform but holds no file bytes.
    std::error_code error;
    std::ifstream file;
    // The error_code overload never throws here; a path it cannot check is treated as a file and
    // tried.
    if (!std::filesystem::is_directory(aPath, error)) {
        file.open(aPath, std::ios::binary | std::ios::ate);
    }
    if (!file.is_open()) {
        throw KestroException::TxException("File " + aPath + " not found.");
    }
    const std::streamoff size = file.tellg();
    if (size < 0) {
        throw KestroException::TxException("Unable to read file " + aPath);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw KestroException::TxException("Unable to read file " + aPath);
    }
    return bytes;
}

} // namespace KestroConnection
