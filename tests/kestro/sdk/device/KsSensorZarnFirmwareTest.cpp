/*
 * Tests USB Zarn firmware loading against a simulated Zarn on a fake USB bus. Helpers build a
 * package file byte by byte, a deterministic test image, and an FPGA programming algorithm with
 * its matching data stream. Each fixture test starts with a sensor bound to the simulated device,
 * progress at -1 and cancel at false. The test calls LoadFirmwareFile or UpdateFirmware, then
 * sorts the transfer requests the simulation recorded into start, data, end and FPGA kinds by the
 * elements they carry. It checks that sequence, block sizes, reported progress, the simulated
 * memory and the connection state. Cases that need an untouched device take one from Another.
 */
#include "device/KsSensorZarn.h"

#include "ExceptionText.h"
#include "FakeUsbBus.h"
#include "FpgaAlgorithmBuilder.h"
#include "ScopedInstantWaits.h"
#include "ScopedUsbBackend.h"
#include "SimFpgaTarget.h"
#include "SimulatedUsbZarn.h"
#include "TavrixMessage.h"
#include "TempDir.h"
#include "connection/KsChecksums.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "connection/TxComException.h"
#include "connection/TxException.h"
#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsDeviceFactory.h"
#include "device/KsPropertyIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfoUsb;
using KestroCore::KsBoolProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsDeviceFactory;
using KestroDevice::KsFirmwareData;
using KestroDevice::KsSensorZarn;
using KestroTest::FakeUsbBus;
using KestroTest::FpgaAlgorithmBuilder;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;
using KestroTest::ScopedUsbBackend;
using KestroTest::SimFpgaTarget;
using KestroTest::SimulatedTavrixPeer;
using KestroTest::SimulatedUsbZarn;
using KestroTest::TavrixMessage;

using Bytes = std::vector<uint8_t>;
using Body = FpgaAlgorithmBuilder&;

namespace {

// Section ids written as the first word of a package section; ID_FIRMWARE carries the processor
// image, and the other two carry FpgaPayload's algorithm and data stream.
constexpr uint32_t ID_FIRMWARE = 0x100005;
constexpr uint32_t ID_ALGORITHM = 0x100002;
constexpr uint32_t ID_FPGA_DATA = 0x100003;

// A firmware package (.txb) for a device type with the given sections.
Bytes Package(uint16_t aDeviceType, const std::vector<std::pair<uint32_t, Bytes>>& aSections)
{
    // Every word is appended little-endian. The content word is 18 plus, for each section, 16
    // header bytes and its payload; one 300-byte firmware section gives 18 + 16 + 300 = 334.
    Bytes raw;
    // Appends the low byte first, so 0x100005 becomes 05 00 10 00.
    const auto u32 = [&raw](uint32_t aValue) {
        for (int shift = 0; shift < 32; shift += 8) {
            raw.push_back(static_cast<uint8_t>(aValue >> shift));
        }
    };
    uint32_t content = 18;
    for (const auto& section : aSections) {
        content += 16 + static_cast<uint32_t>(section.second.size());
    }
    u32(0x43218765);
    u32(5);
    u32(0x100000);
    u32(content);
    u32(1);
    u32(3);
    u32(0x100001);
    u32(2);
    u32(1);
    u32(0);
    // The device type is the only 16-bit field, also low byte first; 9 is the type the fixture's
    // Zarn accepts in these tests and 8 is refused.
    raw.push_back(static_cast<uint8_t>(aDeviceType));
    raw.push_back(static_cast<uint8_t>(aDeviceType >> 8));
    // Each section is four words (id, 1, payload size, 0) followed by its payload bytes, in the
    // order given, so tests can check that section order does not matter.
    for (const auto& [id, bytes] : aSections) {
        u32(id);
        u32(1);
        u32(static_cast<uint32_t>(bytes.size()));
        u32(0);
        raw.insert(raw.end(), bytes.begin(), bytes.end());
    }
    return raw;
}

// Bytes wrap modulo 256 and depend on the seed, so images built with different seeds differ; seed
// 1 gives 1, 14, 27, … and byte 128 is (1 + 1664 + 1) mod 256 = 130.
Bytes Image(size_t aSize, uint8_t aSeed)
{
    Bytes image(aSize);
    for (size_t i = 0; i < aSize; ++i) {
        image[i] = static_cast<uint8_t>(aSeed + i * 13 + (i >> 7));
    }
    return image;
}

// An FPGA program: read the id, erase and wait while busy, program the data
// stream in 58-byte transfers, read back and compare.
Bytes FpgaAlgorithm(size_t aImageSize)
{
    // Sizes given to SendData and Receive are in bits, hence chunk * 8. A 130-byte image gives two
    // 58-byte blocks and one 14-byte block of 112 bits.
    constexpr size_t chunk = 58;
    FpgaAlgorithmBuilder b;
    b.Header();
    // The received id must equal these four bytes, which are the ones SimFpgaTarget answers with.
    b.SendBytes(8, {SimFpgaTarget::CMD_READ_ID}).Receive(32).Compare({0x0A, 0x1B, 0x2C, 0x3D}).EndBlock();
    b.SendBytes(8, {SimFpgaTarget::CMD_ERASE}).EndBlock();
    // Polls status after a wait until bit 0 masks to zero, with 10 as the bound handed to Retry.
    b.Retry(10, [](Body r) {
        r.Wait(2).SendBytes(8, {SimFpgaTarget::CMD_STATUS}).Receive(8).Mask({0x01}).Compare({0x00}).EndBlock();
    });
    b.Repeat(aImageSize / chunk,
             [](Body r) { r.SendBytes(8, {SimFpgaTarget::CMD_PROGRAM}).SendData(chunk * 8).EndBlock(); });
    if (aImageSize % chunk != 0) {
        b.SendBytes(8, {SimFpgaTarget::CMD_PROGRAM}).SendData((aImageSize % chunk) * 8).EndBlock();
    }
    // Restarts the data stream so the read-back blocks compare against the same frames that were
    // programmed, from the first byte.
    b.ResetData();
    b.SendBytes(8, {SimFpgaTarget::CMD_RESET_ADDRESS}).EndBlock();
    b.Repeat(aImageSize / chunk,
             [](Body r) { r.SendBytes(8, {SimFpgaTarget::CMD_READ}).Receive(chunk * 8).Data4().EndBlock(); });
    // The partial last block mirrors the one on the programming side, so reads cover exactly
    // aImageSize bytes.
    if (aImageSize % chunk != 0) {
        b.SendBytes(8, {SimFpgaTarget::CMD_READ}).Receive((aImageSize % chunk) * 8).Data4().EndBlock();
    }
    b.Exit();
    return b.Bytes();
}

// The data is framed in 58-byte pieces to match FpgaAlgorithm's chunk; if the two sizes differed,
// the program's transfers would not line up with the frames.
KsFirmwareData FpgaPayload(const Bytes& aImage)
{
    KsFirmwareData data;
    data.mData = FpgaAlgorithmBuilder::SingleData(true, FpgaAlgorithmBuilder::Frames(aImage, 58));
    data.mAlgorithmData = FpgaAlgorithm(aImage.size());
    return data;
}

// Every value a property takes; optionally sets a cancel flag once the value
// reaches a threshold.
class ProgressWatcher : public KsObject
{
public:
    // Connects to VALUE_CHANGED here and disconnects in the destructor, so a watcher must not
    // outlive the property it watches. When aCancel is null, nothing is ever cancelled.
    explicit ProgressWatcher(KsIntegerProperty& aProgress, KsBoolProperty* aCancel = nullptr, int64_t aCancelAt = 0)
        : mProgress(aProgress)
        , mCancel(aCancel)
        , mCancelAt(aCancelAt)
    {
        aProgress.ConnectSignal(this, VALUE_CHANGED);
    }
    ~ProgressWatcher() override { mProgress.DisconnectSignal(this, VALUE_CHANGED); }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal != VALUE_CHANGED) {
            return;
        }
        // Values are appended in notification order, so tests can compare the whole progress
        // sequence.
        const int64_t value = mProgress.ValueLocked(0);
        values.push_back(value);
        // Sets the flag from inside the progress notification, so it turns true while the update
        // is still running. Each later notification at or above the threshold sets it again.
        if (mCancel != nullptr && value >= mCancelAt) {
            mCancel->ForceValueLocked(0, true);
        }
    }
    std::vector<int64_t> values;

private:
    KsIntegerProperty& mProgress;
    KsBoolProperty* mCancel;
    int64_t mCancelAt;
};

// Builds a USB connection description with the simulated vendor and product ids and the given
// address and serial. The dynamic_cast yields null if the factory built another device class, and
// GetConstants is called only on a real KsSensorZarn.
std::unique_ptr<KsSensorZarn> MakeZarn(uint8_t aAddress, const std::string& aSerial)
{
    auto* info = new KsConnectionInfoUsb(KestroConnection::CONNECTION_USB, "zarn", SimulatedUsbZarn::VENDOR_ID,
                                         SimulatedUsbZarn::PRODUCT_ID, 1, aAddress, aSerial,
                                         KsConnectionInfoUsb::IdentificationRecord{}, 1);
    auto* stack = KsConnectionFactory::CreateConnection(info, nullptr, 0);
    std::unique_ptr<KsSensorZarn> zarn(dynamic_cast<KsSensorZarn*>(KsDeviceFactory::CreateDevice(stack)));
    if (zarn) {
        zarn->GetConstants();
    }
    return zarn;
}

// Returns the first element with that id, or null; callers that dereference it directly rely on
// the request carrying the element.
const SimulatedTavrixPeer::Element* ElementOf(const SimulatedTavrixPeer::Request& aRequest, uint16_t aId)
{
    for (const auto& element : aRequest.mElements) {
        if (element.mId == aId) {
            return &element;
        }
    }
    return nullptr;
}

enum class Kind { Start, Data, End, Fpga, Other };

// Order matters: a request carrying 0x01A7 is Start and one carrying 0x01A8 is End, whatever else
// it holds. A request with payload 0x0003 is Fpga only when its 0x0020 element is exactly {2};
// target {1} or no target gives Data.
Kind KindOf(const SimulatedTavrixPeer::Request& aRequest)
{
    if (ElementOf(aRequest, 0x01A7) != nullptr) {
        return Kind::Start;
    }
    if (ElementOf(aRequest, 0x01A8) != nullptr) {
        return Kind::End;
    }
    const auto* target = ElementOf(aRequest, 0x0020);
    if (ElementOf(aRequest, 0x0003) != nullptr) {
        return target != nullptr && target->mData == Bytes{2} ? Kind::Fpga : Kind::Data;
    }
    return Kind::Other;
}

class KsSensorZarnFirmwareTest : public ::testing::Test
{
protected:
    // Progress starts at -1, below the 0–100 values the tests expect, and both properties are set
    // under the progress lock or their own locked call.
    void SetUp() override
    {
        mZarn = MakeZarn(5, "ZRN-0001");
        ASSERT_NE(mZarn, nullptr);
        auto lock = mProgress.Lock();
        mProgress.ForceValue(0, -1);
        mCancel.ForceValueLocked(0, false);
    }

    // std::ofstream truncates, so writing the same name again replaces the previous package.
    std::string Write(const Bytes& aBytes, const std::string& aName = "package.txb")
    {
        const auto path = mDir.File(aName);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
        return path.string();
    }

    // Reads only the fixture's own simulated device; devices from Another keep their own request
    // lists.
    std::vector<Kind> Kinds() const
    {
        std::vector<Kind> kinds;
        for (const auto& request : mSim.GetTransferRequests()) {
            kinds.push_back(KindOf(request));
        }
        return kinds;
    }

    // A further simulated Zarn on the bus, at an address and with a serial
    // number of its own (devices that left stay on the bus).
    std::pair<std::unique_ptr<SimulatedUsbZarn>, std::unique_ptr<KsSensorZarn>> Another()
    {
        // The n-th call uses address 20 + 4n and serial "ZRN-1" + (100 + n): n = 0 gives 20 and
        // "ZRN-1100", n = 1 gives 24 and "ZRN-1101". Neither collides with the fixture's address 5
        // or with each other.
        const uint8_t address = static_cast<uint8_t>(20 + 4 * mAnother);
        const std::string serial = "ZRN-1" + std::to_string(100 + mAnother);
        ++mAnother;
        auto sim = std::make_unique<SimulatedUsbZarn>(mBus, 1, address, serial);
        auto zarn = MakeZarn(address, serial);
        return {std::move(sim), std::move(zarn)};
    }

    // One size per Data request; 2500 bytes in 1024-byte blocks give 1024, 1024 and 452.
    std::vector<size_t> DataSizes() const
    {
        std::vector<size_t> sizes;
        for (const auto& request : mSim.GetTransferRequests()) {
            if (KindOf(request) == Kind::Data) {
                sizes.push_back(ElementOf(request, 0x0003)->mData.size());
            }
        }
        return sizes;
    }

    // Declaration order matters: the bus exists before mInstalled and mSim take it by reference,
    // and members are destroyed in reverse, so mZarn goes before the simulation and the bus.
    ScopedInstantWaits mWaits;
    FakeUsbBus mBus;
    ScopedUsbBackend mInstalled{mBus};
    SimulatedUsbZarn mSim{mBus};
    KestroTest::TempDir mDir;
    std::unique_ptr<KsSensorZarn> mZarn;
    // Counter behind Another's addresses and serials; it only grows within a test.
    int mAnother = 0;
    KsIntegerProperty mProgress{KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 1, 0, 4, "progress", true};
    KsBoolProperty mCancel{KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 2, 0, "cancel"};
};

// Each case runs on its own device from Another, so requests left by earlier cases do not mix in.
// An empty expected message marks the one case that must succeed.
TEST_F(KsSensorZarnFirmwareTest, LoadFirmwareFileChoosesTheSections)
{
    const Bytes firmware = Image(300, 1);
    const Bytes fpgaImage = Image(130, 7);
    const KsFirmwareData fpga = FpgaPayload(fpgaImage);
    const struct
    {
        std::string name;
        Bytes package;
        std::string error;
        std::vector<Kind> kinds; // empty: nothing sent
    } cases[] = {
        {"another device type", Package(8, {{ID_FIRMWARE, firmware}}), "Provided file is not for this device", {}},
        {"no section", Package(9, {}), "No data to send to the sensor", {}},
        {"only other sections", Package(9, {{0x100009, firmware}}), "No data to send to the sensor", {}},
        {"FPGA algorithm only", Package(9, {{ID_ALGORITHM, fpga.mAlgorithmData}}), "Missing FPGA data", {}},
        {"FPGA data only", Package(9, {{ID_FPGA_DATA, fpga.mData}}), "Missing FPGA Algo data", {}},
        {"firmware and FPGA: firmware only",
         Package(9, {{ID_ALGORITHM, fpga.mAlgorithmData}, {ID_FIRMWARE, firmware}, {ID_FPGA_DATA, fpga.mData}}),
         "",
         {Kind::Start, Kind::Data, Kind::End}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Named members, not a structured binding: clang 14 lets no lambda
        // capture one.
        auto another = Another();
        std::unique_ptr<SimulatedUsbZarn>& simulated = another.first;
        std::unique_ptr<KsSensorZarn>& zarn = another.second;
        SimulatedUsbZarn& sim = *simulated;
        ASSERT_NE(zarn, nullptr);
        // Taken before the call so an error case can prove that not a single OUT transfer left the
        // host.
        const size_t outBefore = mBus.GetOutTransfers(sim.GetDeviceIndex()).size();
        EXPECT_EQ(MessageOf([&] { zarn->LoadFirmwareFile(Write(c.package), &mProgress, &mCancel); }), c.error);
        std::vector<Kind> kinds;
        for (const auto& request : sim.GetTransferRequests()) {
            kinds.push_back(KindOf(request));
        }
        EXPECT_EQ(kinds, c.kinds);
        if (c.kinds.empty()) {
            EXPECT_EQ(mBus.GetOutTransfers(sim.GetDeviceIndex()).size(), outBefore);
        } else {
            // The package also holds both FPGA sections, yet only the processor image goes out and
            // the FPGA sees zero transactions.
            EXPECT_EQ(sim.GetLoadedImage(), firmware);
            EXPECT_TRUE(sim.WasImageAccepted());
            EXPECT_EQ(sim.GetFpga().GetTransactionCount(), 0u);
        }
    }
}

// A package holding only the two FPGA sections, in either order, programs the FPGA; a null cancel
// pointer is accepted, and progress ends at 100.
TEST_F(KsSensorZarnFirmwareTest, LoadFirmwareFileWithFpgaSectionsProgramsTheFpga)
{
    const Bytes fpgaImage = Image(200, 3);
    const KsFirmwareData fpga = FpgaPayload(fpgaImage);
    mZarn->LoadFirmwareFile(Write(Package(9, {{ID_FPGA_DATA, fpga.mData}, {ID_ALGORITHM, fpga.mAlgorithmData}})),
                            &mProgress, nullptr);
    EXPECT_EQ(mSim.GetFpga().GetMemory(), fpgaImage);
    EXPECT_EQ(mProgress.ValueLocked(0), 100);
}

// Type 0 sends 2500 bytes as one Start, three Data blocks and an End. Progress 40 and 81 are 1024
// and 2048 of 2500 as truncated percentages, and no value is recorded after the third block.
TEST_F(KsSensorZarnFirmwareTest, ProcessorImageInBlocks)
{
    const Bytes image = Image(2500, 9);
    mSim.SetLoaderBlockLength(1024);
    mSim.SetVersionAfterUpdate(0x0301);
    const size_t peerBefore = mSim.GetRequests().size();
    ProgressWatcher watcher(mProgress);
    KsFirmwareData data;
    data.mData = image;
    mZarn->UpdateFirmware(0, data, &mProgress, &mCancel);

    // Reset into the loader with option byte 3, then the waits.
    const auto peer = mSim.GetRequests();
    ASSERT_EQ(peer.size(), peerBefore + 1);
    EXPECT_EQ(peer.back().mCode, 0x0005);
    EXPECT_EQ(peer.back().mElements.at(0).mData, Bytes{3});
    // The waits before the transfer add up to at least 4.5 s of simulated time.
    EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds(), 4500000u);

    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::Start, Kind::Data, Kind::Data, Kind::Data, Kind::End}));
    EXPECT_EQ(DataSizes(), (std::vector<size_t>{1024, 1024, 452}));
    EXPECT_EQ(watcher.values, (std::vector<int64_t>{0, 40, 81}));
    const auto requests = mSim.GetTransferRequests();
    const auto* crc = ElementOf(requests[0], 0x0002);
    ASSERT_NE(crc, nullptr);
    // The Start request carries the CRC-16 of the whole image and, in 0x01A9, its length 2500.
    // Every request is tagged with target {1}.
    EXPECT_EQ(TavrixMessage::Get16(crc->mData.data()), KestroConnection::TxComputeCRC16(image.data(), image.size()));
    EXPECT_EQ(ElementOf(requests[0], 0x0020)->mData, Bytes{1});
    EXPECT_EQ(TavrixMessage::Get32(ElementOf(requests[0], 0x01A9)->mData.data()), 2500u);
    for (const auto& request : requests) {
        EXPECT_EQ(ElementOf(request, 0x0020)->mData, Bytes{1});
    }
    EXPECT_TRUE(mSim.WasImageAccepted());
    EXPECT_EQ(mSim.GetLoadedImage(), image);

    // The loader came back elsewhere (reset), then again with the new firmware.
    EXPECT_EQ(mBus.GetDeviceAddress(mSim.GetDeviceIndex()), 7);
    // After the reset the device enumerates at address 7 and the old connection is closed;
    // reconnecting and rereading constants shows the version set with SetVersionAfterUpdate.
    EXPECT_FALSE(mZarn->GetCommandProtocol()->IsConnected());
    mZarn->Connect();
    mZarn->GetConstants();
    EXPECT_EQ(mZarn->GetProperties()->GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION)->ValueLocked(0), 0x0301);
}

// Type 0 uses target 1 and reset option 3; type 3 uses target 3 and option 1. A block length of 0,
// or none at all, fails right after Start. Cancelling before the call gives Start then End.
// Cancelling once progress reaches 40 still lets two Data blocks out before the End.
TEST_F(KsSensorZarnFirmwareTest, ProcessorTransferCases)
{
    const Bytes image = Image(2500, 5);
    const struct
    {
        std::string name;
        int type;
        std::optional<uint32_t> blockLength;
        bool cancelFirst;
        int64_t cancelAt; // 0: no cancel from the watcher
        std::string error;
        std::vector<Kind> kinds;
        uint8_t target;
        uint8_t option;
    } cases[] = {
        {"second image", 3, 1024, false, 0, "",
         {Kind::Start, Kind::Data, Kind::Data, Kind::Data, Kind::End}, 3, 1},
        {"one block", 0, 4096, false, 0, "", {Kind::Start, Kind::Data, Kind::End}, 1, 3},
        {"block length 0", 0, 0, false, 0, "Transfert block length invalid(0).", {Kind::Start}, 1, 3},
        {"no block length", 3, std::nullopt, false, 0, "Transfert block length invalid(0).", {Kind::Start}, 3, 1},
        {"cancelled before", 0, 1024, true, 0, "", {Kind::Start, Kind::End}, 1, 3},
        {"cancelled during", 0, 1024, false, 40, "", {Kind::Start, Kind::Data, Kind::Data, Kind::End}, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Named members, not a structured binding: clang 14 lets no lambda
        // capture one.
        auto another = Another();
        std::unique_ptr<SimulatedUsbZarn>& simulated = another.first;
        std::unique_ptr<KsSensorZarn>& zarn = another.second;
        SimulatedUsbZarn& sim = *simulated;
        sim.SetLoaderBlockLength(c.blockLength);
        ASSERT_NE(zarn, nullptr);
        mCancel.ForceValueLocked(0, c.cancelFirst);
        ProgressWatcher watcher(mProgress, c.cancelAt > 0 ? &mCancel : nullptr, c.cancelAt);
        KsFirmwareData data;
        data.mData = image;
        if (c.error.empty()) {
            zarn->UpdateFirmware(c.type, data, &mProgress, &mCancel);
        } else {
            KestroTest::ExpectError<KestroException::TxException>(
                [&] { zarn->UpdateFirmware(c.type, data, &mProgress, &mCancel); }, c.error);
        }
        // The reset into the loader is the last peer request even when the transfer fails, so it
        // happens before any transfer.
        const auto reset = sim.GetRequests().back();
        EXPECT_EQ(reset.mCode, 0x0005);
        EXPECT_EQ(reset.mElements.at(0).mData, Bytes{c.option});
        std::vector<Kind> kinds;
        for (const auto& request : sim.GetTransferRequests()) {
            kinds.push_back(KindOf(request));
            EXPECT_EQ(ElementOf(request, 0x0020)->mData, Bytes{c.target});
        }
        EXPECT_EQ(kinds, c.kinds);
        // On success the device resets, so the command connection is closed.
        if (c.error.empty()) {
            EXPECT_FALSE(zarn->GetCommandProtocol()->IsConnected());
        }
    }
}

// Only types 0, 1 and 3 appear in the other tests; 2, 4, 5 and -1 are refused before any OUT
// transfer.
TEST_F(KsSensorZarnFirmwareTest, UnsupportedTypeSendsNothing)
{
    const size_t before = mBus.GetOutTransfers(mSim.GetDeviceIndex()).size();
    KsFirmwareData data;
    data.mData = Image(10, 1);
    for (const int type : {2, 4, 5, -1}) {
        SCOPED_TRACE(type);
        KestroTest::ExpectError<std::invalid_argument>([&] { mZarn->UpdateFirmware(type, data, nullptr, nullptr); },
                                                       "Firmware type not support for this sensor.");
    }
    EXPECT_EQ(mBus.GetOutTransfers(mSim.GetDeviceIndex()).size(), before);
}

// Type 1 waits at least 1.7 s of simulated time and makes exactly one Fpga request per target
// transaction, all tagged {2}. Progress starts at 5, never decreases and ends at 100. Unlike a
// processor update, the connection stays open and GetConfig still works.
TEST_F(KsSensorZarnFirmwareTest, FpgaUpdateEndToEnd)
{
    const Bytes image = Image(400, 11);
    KsFirmwareData data = FpgaPayload(image);
    ProgressWatcher watcher(mProgress);
    const uint64_t waited = ScopedInstantWaits::ElapsedMicroseconds();
    mZarn->UpdateFirmware(1, data, &mProgress, nullptr);
    EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds() - waited, 1700000u);
    EXPECT_EQ(mSim.GetFpga().GetMemory(), image);
    const auto kinds = Kinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), Kind::Start);
    EXPECT_EQ(kinds.back(), Kind::End);
    EXPECT_EQ(static_cast<size_t>(std::count(kinds.begin(), kinds.end(), Kind::Fpga)),
              mSim.GetFpga().GetTransactionCount());
    for (const auto& request : mSim.GetTransferRequests()) {
        EXPECT_EQ(ElementOf(request, 0x0020)->mData, Bytes{2});
    }
    ASSERT_FALSE(watcher.values.empty());
    EXPECT_EQ(watcher.values.front(), 5);
    EXPECT_EQ(watcher.values.back(), 100);
    EXPECT_TRUE(std::is_sorted(watcher.values.begin(), watcher.values.end()));
    // The connection is kept.
    EXPECT_TRUE(mZarn->GetCommandProtocol()->IsConnected());
    EXPECT_NO_THROW(mZarn->GetConfig());
}

// A refused header, a read-back mismatch and an empty data stream all end in the same
// TxComException. The last request sent is still End, and the connection stays open.
TEST_F(KsSensorZarnFirmwareTest, FailedFpgaProgrammingStillEndsTheTransfer)
{
    const Bytes image = Image(120, 2);
    const struct
    {
        std::string name;
        std::function<void(KsFirmwareData&)> change;
    } cases[] = {
        {"header refused", [](KsFirmwareData& d) { d.mAlgorithmData[0] = 0x55; }},
        {"read-back differs", [](KsFirmwareData&) {}},
        {"no data stream", [](KsFirmwareData& d) { d.mData.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Named members, not a structured binding: clang 14 lets no lambda
        // capture one.
        auto another = Another();
        std::unique_ptr<SimulatedUsbZarn>& simulated = another.first;
        std::unique_ptr<KsSensorZarn>& zarn = another.second;
        SimulatedUsbZarn& sim = *simulated;
        ASSERT_NE(zarn, nullptr);
        KsFirmwareData data = FpgaPayload(image);
        c.change(data);
        if (c.name == "read-back differs") {
            // Makes the FPGA's read-back differ from what was programmed, so the compare blocks
            // fail.
            sim.GetFpga().CorruptReadBack(17);
        }
        KestroTest::ExpectError<KestroException::TxComException>(
            [&] { zarn->UpdateFirmware(1, data, nullptr, nullptr); }, "FPGA Update process failed (SSPIEmbed)");
        const auto requests = sim.GetTransferRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(KindOf(requests.back()), Kind::End);
        EXPECT_TRUE(zarn->GetCommandProtocol()->IsConnected());
    }
}

// Two sensors update their FPGAs from two threads. Each hook records which device saw a
// transaction, under a mutex because the hooks run on different threads. Exactly one switch in the
// recorded order means one device's transactions all came before the other's, so the two
// programmings did not interleave.
TEST_F(KsSensorZarnFirmwareTest, TwoFpgaUpdatesRunOneAfterTheOther)
{
    // Named members, not a structured binding: clang 14 lets no lambda
    // capture one.
    auto another = Another();
    std::unique_ptr<SimulatedUsbZarn>& simulated = another.first;
    std::unique_ptr<KsSensorZarn>& other = another.second;
    SimulatedUsbZarn& second = *simulated;
    ASSERT_NE(other, nullptr);
    std::mutex orderMutex;
    std::vector<int> order;
    mSim.GetFpga().SetTransactionHook([&](const SimFpgaTarget::Transaction&) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(1);
    });
    second.GetFpga().SetTransactionHook([&](const SimFpgaTarget::Transaction&) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(2);
    });
    const Bytes firstImage = Image(600, 21);
    const Bytes secondImage = Image(600, 99);
    KsFirmwareData firstData = FpgaPayload(firstImage);
    KsFirmwareData secondData = FpgaPayload(secondImage);
    // A separate progress property keeps the two updates' values apart.
    KsIntegerProperty otherProgress{KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 3, 0, 4, "progress", true};
    std::string firstError;
    std::string secondError;
    std::thread a([&] { firstError = MessageOf([&] { mZarn->UpdateFirmware(1, firstData, &mProgress, nullptr); }); });
    std::thread b(
        [&] { secondError = MessageOf([&] { other->UpdateFirmware(1, secondData, &otherProgress, nullptr); }); });
    a.join();
    b.join();
    EXPECT_EQ(firstError, "");
    EXPECT_EQ(secondError, "");
    EXPECT_EQ(mSim.GetFpga().GetMemory(), firstImage);
    EXPECT_EQ(second.GetFpga().GetMemory(), secondImage);
    // All transactions of one programming come before all of the other's.
    size_t switches = 0;
    for (size_t i = 1; i < order.size(); ++i) {
        switches += order[i] != order[i - 1] ? 1 : 0;
    }
    EXPECT_EQ(switches, 1u);
    EXPECT_EQ(mProgress.ValueLocked(0), 100);
    EXPECT_EQ(otherProgress.ValueLocked(0), 100);
}

} // namespace
