#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KestroConnection {

// The whole file; empty when it does not open (or is a folder). A size that
// cannot be told or a failed read throws KestroException::TxException
// "Unable to read file <path>".
std::vector<uint8_t> TxReadFileBytes(const std::string& aPath);

} // namespace KestroConnection
