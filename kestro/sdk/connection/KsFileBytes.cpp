#include "connection/KsFileBytes.h"

#include "connection/TxException.h"

#include <filesystem>
#include <fstream>

namespace KestroConnection {

std::vector<uint8_t> TxReadFileBytes(const std::string& aPath)
{
    std::error_code error;
    if (std::filesystem::is_directory(aPath, error)) {
        return {};
    }
    std::ifstream file(aPath, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        return {};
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
