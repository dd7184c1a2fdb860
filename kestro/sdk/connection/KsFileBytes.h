#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KestroConnection {

// The whole file (empty for an empty file). A file that cannot be opened (or
// a folder) throws KestroException::TxException "File <path> not found."; a
// size that cannot be told or a failed read throws "Unable to read file
// <path>".
std::vector<uint8_t> TxReadFileBytes(const std::string& aPath);

} // namespace KestroConnection
