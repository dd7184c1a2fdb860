/*
 * Builds SPI stacks through the factory with fake adapter libraries bound. It checks that the
 * register protocol comes back over an FTDI layer, unconnected, keeping the passed device type,
 * with no channel opened. A second case points the library search at an empty folder and checks
 * that the load failure surfaces with nothing left allocated.
 */
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionUniversalSpi.h"
#include "connection/KsSpiFTDI.h"
#include "connection/MSSELib.h"
#include "connection/TxException.h"

#include "ExceptionText.h"
#include "MpsseFakes.h"
#include "SimFtdiAdapter.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>

using namespace KestroConnection;
using KestroTest::MessageOf;
using KestroTest::MpsseFakes;
using KestroTest::TempDir;

namespace {

TEST(FactorySpi, BuildsTheRegisterProtocolOverTheAdapterNotConnected)
{
    // Returns null when another library pair is already bound, since binding is process-wide.
    KestroSim::SimFtdiAdapter* adapter = MpsseFakes::UseComplete();
    if (adapter == nullptr)
        GTEST_SKIP() << "another adapter library pair is bound in this process";
    const std::pair<uint16_t, uint16_t> cases[] = {{0, 0}, {7, 7}, {13, 13}};
    for (const auto& [passed, expected] : cases) {
        SCOPED_TRACE(passed);
        auto info = std::make_unique<KsConnectionInfoSpi>(CONNECTION_SPI, "spi", 0);
        std::unique_ptr<KsConnection> top(KsConnectionFactory::CreateConnection(info.get(), nullptr, passed));
        auto* protocol = dynamic_cast<KsConnectionUniversalSpi*>(top.get());
        ASSERT_NE(protocol, nullptr);
        // The top does not own its lower layer here, so the test takes it. Top is reset first,
        // before lower is destroyed.
        std::unique_ptr<KsConnection> lower(protocol->GetLowerInterface());
        EXPECT_NE(dynamic_cast<KsSpiFTDI*>(lower.get()), nullptr);
        EXPECT_EQ(protocol->GetSpi(), lower.get());
        EXPECT_EQ(protocol->GetConnectionInfo(), info.get());
        EXPECT_EQ(lower->GetConnectionInfo(), info.get());
        EXPECT_FALSE(protocol->IsConnected());
        EXPECT_EQ(protocol->GetDeviceType(), expected);
        top.reset();
    }
    // Nothing was opened.
    EXPECT_TRUE(adapter->GetCalls("SPI_OpenChannel").empty());
}

TEST(FactorySpi, AMissingAdapterLibraryLeavesNothingAllocated)
{
    if (MSSELib::IsLoaded())
        GTEST_SKIP() << "the adapter libraries are bound in this process already";
    const std::vector<std::string> previous = MSSELib::GetSearchFolders();
    TempDir empty;
    MSSELib::SetSearchFolders({empty.Path().string()});
    KsConnectionInfoSpi info(CONNECTION_SPI, "spi", 0);
    try {
        KsConnectionFactory::CreateConnection(&info, nullptr, 13);
        ADD_FAILURE() << "no exception";
    } catch (const KestroException::TxException& error) {
        // rfind at position 0 only checks that the text starts with this prefix.
        EXPECT_EQ(std::string(error.what()).rfind("Failed loading libMPSSE.so. ", 0), 0u) << error.what();
    }
    // Restored by hand, which works because no fatal assertion stands between this line and the
    // change above.
    MSSELib::SetSearchFolders(previous);
    // A leak of the interface layer would fail the sanitizer's check.
}

} // namespace
