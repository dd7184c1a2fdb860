/*
 * Checks how MSSELib binds libMPSSE.so and libftd2xx.so from a list of absolute search folders,
 * using the fake library folders from MpsseFakes. Each case saves the folder list with
 * FolderRestorer, sets its own folders, starts the load through MSSELib::Instance and then
 * compares either the loaded paths or the exception text that MessageOf collects. A successful
 * binding lasts for the rest of the process, so every case that loads skips itself when something
 * is bound already. A failed load binds nothing, and the next call to Instance, GetDeviceList or a
 * KsSpiFTDI constructor tries again.
 */
#include "connection/KsConnectionInfo.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsLibraryLoader.h"
#include "connection/KsSpiFTDI.h"
#include "connection/MSSELib.h"
#include "connection/TxException.h"

#include "ExceptionText.h"
#include "MpsseFakes.h"
#include "SimFtdiAdapter.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace KestroConnection;
using KestroTest::MessageOf;
using KestroTest::MpsseFakes;
using KestroTest::TempDir;

namespace {

// A bound pair stays for the process; every case needs a process that has
// bound none (CTest runs every test in its own).
#define REQUIRE_NOTHING_LOADED()                                                                                \
    if (MSSELib::IsLoaded()) {                                                                                  \
        GTEST_SKIP() << "the adapter libraries are bound in this process already";                            \
    }

// Copies the folder list on construction and writes it back when the scope ends. A case that
// changes the folders, even one stopped by a failed assertion, therefore leaves the original list
// for whatever runs next in the process.
struct FolderRestorer {
    std::vector<std::string> folders = MSSELib::GetSearchFolders();
    ~FolderRestorer() { MSSELib::SetSearchFolders(folders); }
};

// Middle part of each not-found message: the file name comes before it, and the paths tried follow
// it, joined by "; " in folder order, as the neither-file case spells out.
const std::string WHERE =
    ". Please check if the file exists in the program folder or the system library folder. Tried: ";

// True when the file is mapped into this process.
bool IsMapped(const std::string& aPath)
{
    // RTLD_NOLOAD only looks up a library that is already mapped and never maps one; a hit adds a
    // reference, which the dlclose below releases.
    void* handle = dlopen(aPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

TEST(MSSELib, SearchesTheDefaultFoldersOnly)
{
    // With nothing set, the search list is exactly the loader's default folders.
    EXPECT_EQ(MSSELib::GetSearchFolders(), KsLibraryLoader::DefaultFolders());
}

TEST(MSSELib, RelativeFolderIsRefused)
{
    FolderRestorer restore;
    MSSELib::SetSearchFolders({MpsseFakes::Folder("complete")});
    // A single relative or empty entry rejects the whole list with invalid_argument, and the list
    // set just before stays in force, as the last check shows.
    EXPECT_THROW(MSSELib::SetSearchFolders({"/usr/lib", "mpsse-fakes/complete"}), std::invalid_argument);
    EXPECT_THROW(MSSELib::SetSearchFolders({""}), std::invalid_argument);
    EXPECT_EQ(MSSELib::GetSearchFolders(), std::vector<std::string> {MpsseFakes::Folder("complete")});
}

// One row per folder variant; each runs in a process of its own.
struct LoadCase {
    const char* name;
    std::vector<std::string> variants;
    // The whole text, or its start when the paths tried follow.
    std::string error;
    // True: the message must equal error in full; false: it only has to start with error, because
    // the tried paths follow.
    bool exact;
    // The folders each file is bound from when the load succeeds.
    std::string mpsseFrom = "";
    std::string d2xxFrom = "";
};

class MSSELibLoad : public testing::TestWithParam<LoadCase>
{
};

TEST_P(MSSELibLoad, BindsOrNamesTheFileAtFault)
{
    REQUIRE_NOTHING_LOADED();
    const LoadCase& row = GetParam();
    FolderRestorer restore;
    std::vector<std::string> folders;
    for (const std::string& variant : row.variants)
        folders.push_back(MpsseFakes::Folder(variant));
    MSSELib::SetSearchFolders(folders);

    // MessageOf gives an empty string when the call throws nothing, which is what the success
    // branch expects.
    const std::string error = MessageOf([] { MSSELib::Instance(); });
    if (row.error.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_TRUE(MSSELib::IsLoaded());
        EXPECT_EQ(MSSELib::LoadedMpssePath(), MpsseFakes::Folder(row.mpsseFrom) + "/libMPSSE.so");
        EXPECT_EQ(MSSELib::LoadedD2xxPath(), MpsseFakes::Folder(row.d2xxFrom) + "/libftd2xx.so");
        ASSERT_NE(MpsseFakes::LoadedAdapter(), nullptr);
        return;
    }
    if (row.exact)
        EXPECT_EQ(error, row.error);
    else
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    EXPECT_FALSE(MSSELib::IsLoaded());
    // The next use tries again, with the same result.
    EXPECT_EQ(MessageOf([] { KsSpiFTDI::GetDeviceList(); }), error);
    KsConnectionInfoSpi info(CONNECTION_SPI, "spi", 0);
    EXPECT_EQ(MessageOf([&] { KsSpiFTDI spi(&info, nullptr); }), error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MSSELibLoad,
    testing::Values(
        LoadCase {"Complete", {"complete"}, "", true, "complete", "complete"},
        // Each file comes from the first folder that has it.
        LoadCase {"EachFileFromTheFirstFolderWithIt", {"without-mpsse", "complete"}, "", true, "complete",
                  "without-mpsse"},
        LoadCase {"WithoutFtd2xx", {"without-ftd2xx"},
                  "Failed loading libftd2xx.so" + WHERE + MpsseFakes::Folder("without-ftd2xx") + "/libftd2xx.so",
                  false},
        LoadCase {"WithoutMpsse", {"without-mpsse"},
                  "Failed loading libMPSSE.so" + WHERE + MpsseFakes::Folder("without-mpsse") + "/libMPSSE.so",
                  false},
        LoadCase {"MissingFunction", {"missing-function"},
                  "Function KestroConnection::MSSELib::MSSELib not found in the dynamic library.",
                  true}),
    [](const testing::TestParamInfo<LoadCase>& aInfo) { return std::string(aInfo.param.name); });

TEST(MSSELib, NeitherFileNamesTheMpsseLibraryWithEveryPathTried)
{
    REQUIRE_NOTHING_LOADED();
    FolderRestorer restore;
    TempDir empty;
    const std::string folder = empty.Path().string();
    // An empty folder, then a path that does not exist; both are tried in order and both appear in
    // the message.
    MSSELib::SetSearchFolders({folder, MpsseFakes::Folder("without-ftd2xx") + "/inner"});
    EXPECT_EQ(MessageOf([] { MSSELib::Instance(); }),
              "Failed loading libMPSSE.so" + WHERE + folder + "/libMPSSE.so; " +
                  MpsseFakes::Folder("without-ftd2xx") + "/inner/libMPSSE.so");
}

TEST(MSSELib, PairInTheWorkingFolderOnlyIsNotLoaded)
{
    REQUIRE_NOTHING_LOADED();
    FolderRestorer restore;
    TempDir working;
    TempDir empty;
    // The pair exists only in the current directory and the one search folder is empty, so the
    // load could only succeed by looking in the working folder.
    for (const char* file : {"libftd2xx.so", "libMPSSE.so"})
        std::filesystem::copy_file(MpsseFakes::Folder("complete") + "/" + file, working.File(file));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(working.Path());
    MSSELib::SetSearchFolders({empty.Path().string()});
    const std::string error = MessageOf([] { MSSELib::Instance(); });
    std::filesystem::current_path(previous);
    EXPECT_EQ(error.rfind("Failed loading libMPSSE.so", 0), 0u) << error;
    EXPECT_FALSE(MSSELib::IsLoaded());
    // Neither copy may even be mapped, which is stricter than the IsLoaded check.
    EXPECT_FALSE(IsMapped(working.File("libftd2xx.so").string()));
    EXPECT_FALSE(IsMapped(working.File("libMPSSE.so").string()));
}

TEST(MSSELib, FailedLoadIsTriedAgainWithAGoodFolder)
{
    REQUIRE_NOTHING_LOADED();
    FolderRestorer restore;
    MSSELib::SetSearchFolders({MpsseFakes::Folder("missing-function")});
    EXPECT_NE(MessageOf([] { MSSELib::Instance(); }), "");
    // The retry uses the new list: without-ftd2xx supplies libMPSSE.so and complete supplies
    // libftd2xx.so.
    MSSELib::SetSearchFolders({MpsseFakes::Folder("without-ftd2xx"), MpsseFakes::Folder("complete")});
    EXPECT_EQ(MessageOf([] { MSSELib::Instance(); }), "");
    EXPECT_EQ(MSSELib::LoadedD2xxPath(), MpsseFakes::Folder("complete") + "/libftd2xx.so");
    EXPECT_EQ(MSSELib::LoadedMpssePath(), MpsseFakes::Folder("without-ftd2xx") + "/libMPSSE.so");
    // Bound for good: the folders no longer matter.
    MSSELib::SetSearchFolders({MpsseFakes::Folder("without-mpsse")});
    std::vector<KsConnectionInfo*> list;
    EXPECT_EQ(MessageOf([&] { list = KsSpiFTDI::GetDeviceList(); }), "");
    // GetDeviceList hands back raw pointers; moving them into unique_ptr deletes them at the end
    // of the case. The fake pair reports one device.
    std::vector<std::unique_ptr<KsConnectionInfo>> owned(list.begin(), list.end());
    EXPECT_EQ(owned.size(), 1u);
}

TEST(MSSELib, ThreadsThatListAtOnceShareOneBinding)
{
    REQUIRE_NOTHING_LOADED();
    FolderRestorer restore;
    MSSELib::SetSearchFolders({MpsseFakes::Folder("complete")});
    std::array<MSSELib*, 8> seen {};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &MSSELib::Instance(); });
    for (std::thread& thread : threads)
        thread.join();
    for (MSSELib* instance : seen)
        EXPECT_EQ(instance, seen[0]);
}

TEST(MSSELib, ProgramBesideThePairListsItsChannelWithoutAnySetting)
{
    // The program path is quoted for the shell, and stderr is folded into the pipe so any error
    // text lands in output and is printed by the failing checks.
    FILE* pipe = popen(("'" + MpsseFakes::ListingProgram() + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 256> buffer {};
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        output += buffer.data();
    // pclose returns the child's wait status; 0 means it exited normally with code 0.
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // The program sets no folder, so this single line shows that the default folders find the pair
    // beside it.
    EXPECT_EQ(output, "FTDI : Sim Register Adapter A : SIM0001A\n");
}

} // namespace
