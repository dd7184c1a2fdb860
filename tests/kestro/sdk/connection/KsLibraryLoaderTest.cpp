/*
 * Tests for the shared-library loader. Its default search folders are the running program's folder
 * followed by the system library folder. It rejects relative or empty folders and file names that
 * carry a path. It opens the file from the first listed folder that holds it, reports the full
 * path and every path it tried, and never looks in the current working folder, even when that
 * folder holds the file.
 */
#include "connection/KsLibraryLoader.h"

#include "KomodoFakes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

using KestroConnection::KsLibraryLoader;
using KestroTest::KomodoFakes;
using KestroTest::TempDir;

namespace {

TEST(KsLibraryLoader, DefaultFoldersAreTheProgramAndSystemFolders)
{
    // The executable's folder is resolved through /proc/self/exe with canonical(), so the
    // expectation is a real absolute path even if the binary was reached through a symlink.
    const std::string program = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(KsLibraryLoader::ProgramFolder(), program);
#if defined(__x86_64__)
    // The system folder value is only pinned on x86-64; the DefaultFolders order check below runs
    // on every build.
    EXPECT_EQ(KsLibraryLoader::SystemLibraryFolder(), "/usr/lib/x86_64-linux-gnu");
#endif
    EXPECT_EQ(KsLibraryLoader::DefaultFolders(),
              (std::vector<std::string>{program, KsLibraryLoader::SystemLibraryFolder()}));
}

TEST(KsLibraryLoader, RefusesRelativeFoldersAndFileNamesWithFolders)
{
    std::string path;
    std::string tried;
    for (const std::vector<std::string>& folders : std::vector<std::vector<std::string>>{
             {"komodo-fakes/full"}, {""}, {"/usr/lib", "."}, {"./full"}}) {
        EXPECT_THROW(KsLibraryLoader::CheckFolders(folders), std::invalid_argument);
        EXPECT_THROW(KsLibraryLoader::Open("libkomodo.so", folders, path, tried), std::invalid_argument);
    }
    // A file name with a folder part is refused, as is an empty file name.
    EXPECT_THROW(KsLibraryLoader::Open("../libkomodo.so", {"/usr/lib"}, path, tried), std::invalid_argument);
    EXPECT_THROW(KsLibraryLoader::Open("", {"/usr/lib"}, path, tried), std::invalid_argument);
}

TEST(KsLibraryLoader, OpensTheFirstFolderThatHasTheFile)
{
    std::string path;
    std::string tried;
    void* handle = KsLibraryLoader::Open(
        "libkomodo.so", {KomodoFakes::Folder("missing"), KomodoFakes::Folder("full"), KomodoFakes::Folder("without-write")},
        path, tried);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(path, KomodoFakes::Folder("full") + "/libkomodo.so");
    // The tried text lists the missing folder's path, so attempts made before the hit are reported
    // too.
    EXPECT_NE(tried.find(KomodoFakes::Folder("missing") + "/libkomodo.so"), std::string::npos) << tried;
    // Finding a symbol proves the handle is a loaded library; dlclose balances the open.
    EXPECT_NE(dlsym(handle, "c_km_can_write"), nullptr);
    dlclose(handle);
}

TEST(KsLibraryLoader, NeverSearchesTheWorkingFolder)
{
    TempDir folder;
    std::filesystem::copy_file(KomodoFakes::Folder("full") + "/libkomodo.so", folder.File("libkomodo.so"));
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder is switched to one holding a copy of the library and put back straight
    // after Open, before any check runs.
    std::filesystem::current_path(folder.Path());
    std::string path;
    std::string tried;
    void* handle = KsLibraryLoader::Open("libkomodo.so", {KomodoFakes::Folder("missing")}, path, tried);
    std::filesystem::current_path(previous);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(path.empty());
    // The temporary folder must not appear in the tried text at all, so it was never even
    // attempted.
    EXPECT_EQ(tried.find(folder.Path().string()), std::string::npos) << tried;
}

} // namespace
