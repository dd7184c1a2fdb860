/*
 * Creates a fresh, uniquely named folder with mkdtemp, which fills in XXXXXX in place, and deletes
 * it recursively on destruction, ignoring any error.
 */
#include "TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace KestroTest {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    mPath = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

} // namespace KestroTest
