#pragma once

// Whole-file reads and writes for the FTP tests' local files.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace KestroTest {

inline std::string ReadFile(const std::filesystem::path& aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& aPath, const std::string& aBytes)
{
    std::ofstream(aPath, std::ios::binary) << aBytes;
}

} // namespace KestroTest
