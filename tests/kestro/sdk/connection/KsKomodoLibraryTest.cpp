/*
 * Tests the lookup of the CAN adapter library libkomodo.so and the device listing built on it.
 * KsKomodoLibrary searches a list of absolute folders, fixed through SetSearchFolders, and keeps a
 * library for the rest of the process once all its functions resolve. The load-failure tests
 * therefore skip when a library is already loaded. FolderRestorer puts the folder list back after
 * each test. The device-list rows load the full fake library and steer its simulated bus to get
 * counts, errors and port lists.
 */
#include "connection/KsCanKomodo.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsKomodoLibrary.h"
#include "connection/KsLibraryLoader.h"

#include "ExceptionText.h"
#include "KomodoFakes.h"
#include "ScopedInstantWaits.h"
#include "SimCanBus.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace KestroConnection;
using KestroSim::SimCanBus;
using KestroTest::KomodoFakes;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;
using KestroTest::TempDir;

namespace {

bool StartsWith(const std::string& aText, const std::string& aStart)
{
    // rfind starting at position 0 can only match at the very start, so this is a prefix test.
    return aText.rfind(aStart, 0) == 0;
}

// A loaded library stays for the process; the load failures need a process
// that has loaded none (CTest runs every test in its own).
#define REQUIRE_NOTHING_LOADED()                                                                                \
    if (KsKomodoLibrary::IsLoaded()) {                                                                          \
        GTEST_SKIP() << "an adapter library is loaded in this process already";                              \
    }

struct FolderRestorer {
    // Copies the folders in force when the test starts; the destructor puts them back even when an
    // assertion ends the test early.
    std::vector<std::string> folders = KsKomodoLibrary::GetSearchFolders();
    ~FolderRestorer() { KsKomodoLibrary::SetSearchFolders(folders); }
};

TEST(KsKomodoLibrary, SearchesTheDefaultFoldersOnly)
{
    // Holds only while every earlier test in the process has restored the folders it changed.
    EXPECT_EQ(KsKomodoLibrary::GetSearchFolders(), KsLibraryLoader::DefaultFolders());
}

TEST(KsKomodoLibrary, RelativeFolderIsRefused)
{
    FolderRestorer restore;
    KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("missing")});
    // A single relative entry refuses the whole list and keeps the previous one.
    EXPECT_THROW(KsKomodoLibrary::SetSearchFolders({"/usr/lib", "komodo-fakes/full"}), std::invalid_argument);
    EXPECT_EQ(KsKomodoLibrary::GetSearchFolders(), std::vector<std::string>{KomodoFakes::Folder("missing")});
}

TEST(KsKomodoLibrary, MissingLibraryGivesAClearError)
{
    REQUIRE_NOTHING_LOADED();
    FolderRestorer restore;
    ScopedInstantWaits waits;
    KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("missing"), KomodoFakes::Folder("missing") + "/inner"});
    const std::string error = MessageOf([] { KsKomodoLibrary::Functions(); });
    EXPECT_TRUE(StartsWith(error, "Couldnt load CAN-komodo library")) << error;
    // The error names each path tried, <folder>/libkomodo.so, in every search folder.
    EXPECT_NE(error.find(KomodoFakes::Folder("missing") + "/libkomodo.so"), std::string::npos) << error;
    EXPECT_NE(error.find(KomodoFakes::Folder("missing") + "/inner/libkomodo.so"), std::string::npos) << error;
    // GetDeviceList and Connect report the same load error text.
    EXPECT_EQ(MessageOf([] { KsCanKomodo::GetDeviceList(); }), error);

    KsConnectionInfoCan info(CONNECTION_CAN, "CAN 0", 0, 0, 1000, 0x750, 0x740, 1);
    KsCanKomodo adapter(&info, nullptr);
    EXPECT_EQ(MessageOf([&] { adapter.Connect(); }), error);
    EXPECT_EQ(adapter.GetHandle(), 0);
    EXPECT_FALSE(adapter.IsConnected());
    // No wait went through ScopedInstantWaits, so a failed load does not retry after a delay.
    EXPECT_EQ(ScopedInstantWaits::Calls(), 0u);
    EXPECT_FALSE(KsKomodoLibrary::IsLoaded());
}

TEST(KsKomodoLibrary, LibraryWithoutAFunctionIsClosedAgain)
{
    REQUIRE_NOTHING_LOADED();
    FolderRestorer restore;
    // The "full" folder comes second, yet the load still fails. A library found without
    // c_km_can_write ends the search, and the error names that function.
    KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("without-write"), KomodoFakes::Folder("full")});
    const std::string error = MessageOf([] { KsCanKomodo::GetDeviceList(); });
    EXPECT_TRUE(StartsWith(error, "Couldnt load CAN-komodo library")) << error;
    EXPECT_NE(error.find("c_km_can_write"), std::string::npos) << error;
    EXPECT_FALSE(KsKomodoLibrary::IsLoaded());
    // Asking again with the same folders gives the same text.
    EXPECT_EQ(MessageOf([] { KsKomodoLibrary::Functions(); }), error);
}

TEST(KsKomodoLibrary, LibraryInTheWorkingFolderOnlyIsNotLoaded)
{
    REQUIRE_NOTHING_LOADED();
    FolderRestorer restore;
    TempDir folder;
    std::filesystem::copy_file(KomodoFakes::Folder("full") + "/libkomodo.so", folder.File("libkomodo.so"));
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder holds a complete library, but only the search folders are used, so the
    // load still fails.
    std::filesystem::current_path(folder.Path());
    KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("missing")});
    const std::string error = MessageOf([] { KsKomodoLibrary::Functions(); });
    // The working folder is put back before the checks.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(StartsWith(error, "Couldnt load CAN-komodo library")) << error;
    EXPECT_FALSE(KsKomodoLibrary::IsLoaded());
}

TEST(KsKomodoLibrary, FailedLoadIsTriedAgain)
{
    REQUIRE_NOTHING_LOADED();
    FolderRestorer restore;
    KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("missing")});
    EXPECT_NE(MessageOf([] { KsKomodoLibrary::Functions(); }), "");
    // A failed load is not remembered: the next call searches the new folder list and succeeds.
    KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("missing"), KomodoFakes::Folder("full")});
    EXPECT_EQ(MessageOf([] { KsKomodoLibrary::Functions(); }), "");
    EXPECT_TRUE(KsKomodoLibrary::IsLoaded());
    EXPECT_EQ(KsKomodoLibrary::LoadedPath(), KomodoFakes::Folder("full") + "/libkomodo.so");
    // Loaded for good: the folders no longer matter.
    KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("missing")});
    EXPECT_EQ(MessageOf([] { KsKomodoLibrary::Functions(); }), "");
}

struct DeviceListCase {
    const char* name;
    std::vector<uint16_t> ports;
    std::optional<int> count;
    std::optional<int> secondCount;
    std::vector<uint16_t> listed;
    std::string error;
};

class KsKomodoDeviceList : public testing::TestWithParam<DeviceListCase>
{
};

TEST_P(KsKomodoDeviceList, ListsOneDescriptionPerPort)
{
    const DeviceListCase& row = GetParam();
    FolderRestorer restore;
    KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("full")});
    // The load error is ignored here; the path check below decides whether the rows can run.
    MessageOf([] { KsKomodoLibrary::Functions(); });
    if (KsKomodoLibrary::LoadedPath() != KomodoFakes::Folder("full") + "/libkomodo.so") {
        GTEST_SKIP() << "another adapter library is loaded in this process";
    }
    SimCanBus* bus = KomodoFakes::LoadedBus();
    ASSERT_NE(bus, nullptr);
    // Reset clears the faults and ports left by earlier rows on the shared fake bus.
    bus->Reset();
    bus->SetPorts(row.ports);
    // An empty optional leaves the fake's own count in place. A value replaces the result of the
    // first or second device search.
    bus->GetFaults().mFindDevicesResult = row.count;
    bus->GetFaults().mFindDevicesSecondResult = row.secondCount;

    std::vector<KsConnectionInfo*> list;
    EXPECT_EQ(MessageOf([&] { list = KsCanKomodo::GetDeviceList(); }), row.error);
    // GetDeviceList returns raw pointers the caller owns; they are wrapped so each row frees them.
    std::vector<std::unique_ptr<KsConnectionInfo>> owned(list.begin(), list.end());
    ASSERT_EQ(owned.size(), row.listed.size());
    for (size_t i = 0; i < owned.size(); ++i) {
        auto* info = dynamic_cast<KsConnectionInfoCan*>(owned[i].get());
        ASSERT_NE(info, nullptr);
        const std::string name = "CAN " + std::to_string(row.listed[i]);
        EXPECT_EQ(info->GetType(), CONNECTION_CAN);
        EXPECT_EQ(info->GetDisplayName(), name);
        EXPECT_EQ(info->GetDescription(), name);
        EXPECT_EQ(info->GetAddress(), std::to_string(row.listed[i]));
        EXPECT_EQ(info->GetPort(), row.listed[i]);
        EXPECT_EQ(info->GetChannel(), 0);
        EXPECT_EQ(info->GetBitRate(), 1000);
        // Each listed port gets the default ids 0x750 and 0x740, bit rate 1000, channel 0 and
        // standard frames.
        EXPECT_EQ(info->GetBaseTxId(), 0x750);
        EXPECT_EQ(info->GetRxId(), 0x740);
        EXPECT_EQ(info->GetStandardFrames(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KsKomodoDeviceList,
    testing::Values(DeviceListCase{"NoPort", {}, std::nullopt, std::nullopt, {}, ""},
                    DeviceListCase{"TwoPorts", {3, 7}, std::nullopt, std::nullopt, {3, 7}, ""},
                    DeviceListCase{"DriverMissing", {3}, -1, std::nullopt, {}, "Couldnt load CAN-komodo library"},
                    DeviceListCase{"SearchFails", {3}, -6, std::nullopt, {}, "Couldnt get CAN-komodo devices: bus error"},
                    // A port added between the two calls is not listed.
                    DeviceListCase{"SecondCountLarger", {1, 2, 3}, 2, 3, {1, 2}, ""},
                    DeviceListCase{"SecondCountSmaller", {1, 2, 3}, 3, 1, {1}, ""}),
    [](const testing::TestParamInfo<DeviceListCase>& aInfo) { return std::string(aInfo.param.name); });

} // namespace
