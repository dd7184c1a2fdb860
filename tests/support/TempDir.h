#pragma once

#include <filesystem>
#include <string>

namespace KestroTest {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return mPath; }
    std::filesystem::path File(const std::string& aName) const { return mPath / aName; }

private:
    std::filesystem::path mPath;
};

} // namespace KestroTest
