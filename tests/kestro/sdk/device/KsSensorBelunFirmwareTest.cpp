// Software updates of the Belun family over the register protocol, against
// the update side of the simulated sensor (SimBelunUpdater).
#include "device/KsSensorBelunex.h"

#include "connection/KsChecksums.h"
#include "connection/KsIntelHex.h"
#include "connection/TxComException.h"
#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsPropertyIds.h"

#include "BelunBench.h"
#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "SimBelunPersonality.h"
#include "SimBelunUpdater.h"
#include "SimRegisterDevice.h"
#include "SimUniversalConnection.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KestroCore::KsBoolProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroDevice::KsFirmwareData;
using KestroDevice::KsSensorBelun;
using KestroDevice::KsSensorBelunex;
using KestroSim::SimBelunUpdater;
using KestroSim::SimRegisterDevice;
using KestroTest::ExpectError;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;
using KestroTest::SimUniversalConnection;
using Bytes = std::vector<uint8_t>;
using Codes = std::vector<uint32_t>;

Bytes Image(size_t aSize, uint8_t aSeed)
{
    Bytes image(aSize);
    for (size_t i = 0; i < aSize; ++i) {
        // Example: Image(3, 3) = {3, 16, 29}. Adding i >> 7 shifts the pattern every 128 bytes, so
        // two 4096-byte blocks of one image are not identical.
        image[i] = static_cast<uint8_t>(aSeed + i * 13 + (i >> 7));
    }
    return image;
}

// A firmware package (.txb) for a device type with the given sections.
Bytes Package(uint16_t aDeviceType, const std::vector<std::pair<uint32_t, Bytes>>& aSections)
{
    Bytes raw;
    // Words are written least significant byte first.
    const auto u32 = [&raw](uint32_t aValue) {
        for (int shift = 0; shift < 32; shift += 8) {
            raw.push_back(static_cast<uint8_t>(aValue >> shift));
        }
    };
    // Each section adds a 16-byte header of four words (id, 1, size, 0) plus its bytes. One
    // 100-byte section gives 18 + 116 = 134.
    uint32_t content = 18;
    for (const auto& section : aSections) {
        content += 16 + static_cast<uint32_t>(section.second.size());
    }
    for (uint32_t word : {0x43218765u, 5u, 0x100000u, content, 1u, 3u, 0x100001u, 2u, 1u, 0u}) {
        u32(word);
    }
    // The device type goes in as two bytes, low byte first, after the ten header words.
    // LoadFirmwareFile compares it with the sensor's device type.
    raw.push_back(static_cast<uint8_t>(aDeviceType));
    raw.push_back(static_cast<uint8_t>(aDeviceType >> 8));
    for (const auto& [id, bytes] : aSections) {
        u32(id);
        u32(1);
        u32(static_cast<uint32_t>(bytes.size()));
        u32(0);
        raw.insert(raw.end(), bytes.begin(), bytes.end());
    }
    return raw;
}

// Intel HEX text of aBytes from aFirst, 16 bytes a record.
Bytes HexText(uint16_t aFirst, const Bytes& aBytes)
{
    std::string text;
    char line[64];
    for (size_t at = 0; at < aBytes.size(); at += 16) {
        const size_t n = std::min<size_t>(16, aBytes.size() - at);
        const uint16_t address = static_cast<uint16_t>(aFirst + at);
        // This is the Intel HEX checksum: the byte count, both address bytes, record type 0 and
        // every data byte are summed modulo 256, then the sum is negated. The address is cast to
        // 16 bits, so it wraps past 0xFFFF.
        uint8_t sum = static_cast<uint8_t>(n + (address >> 8) + (address & 0xFF));
        std::snprintf(line, sizeof(line), ":%02X%04X00", static_cast<unsigned>(n), address);
        text += line;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof(line), "%02X", aBytes[at + i]);
            text += line;
            sum = static_cast<uint8_t>(sum + aBytes[at + i]);
        }
        std::snprintf(line, sizeof(line), "%02X\n", static_cast<unsigned>(static_cast<uint8_t>(-sum)));
        text += line;
    }
    // The end-of-file record closes the text. On its own it is the empty patch refused in
    // AsicPatch.
    text += ":00000001FF\n";
    return Bytes(text.begin(), text.end());
}

// Every value the progress takes; optionally sets the cancel property when
// it reaches a threshold.
class ProgressWatcher : public KsObject
{
public:
    // The watcher subscribes on construction and unsubscribes in its destructor, so it must not
    // outlive the property it watches.
    explicit ProgressWatcher(KsIntegerProperty& aProgress)
        : mProgress(aProgress)
    {
        aProgress.ConnectSignal(this, VALUE_CHANGED);
    }
    ~ProgressWatcher() override { mProgress.DisconnectSignal(this, VALUE_CHANGED); }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == VALUE_CHANGED) {
            // Each change notification appends the value it finds, so the list shows every step in
            // order.
            values.push_back(mProgress.ValueLocked(0));
        }
    }
    std::vector<int64_t> values;

private:
    KsIntegerProperty& mProgress;
};

// Built before the bench, which installs the updater on its device.
struct UpdaterHolder
{
    SimBelunUpdater updater;
};

// UpdaterHolder is listed first among the bases, so `updater` is constructed before BelunBench,
// whose constructor calls the lambda that installs it on the device.
struct Bench : UpdaterHolder, KestroTest::BelunBench<KsSensorBelunex>
{
    explicit Bench(uint32_t aTransaction = SimUniversalConnection::SPI_TRANSACTION)
        : BelunBench({}, aTransaction, [this](SimRegisterDevice& aDevice) { updater.Install(aDevice); })
    {
        {
            auto lock = progress.Lock();
            // Starting at -1 turns the sensor's first report of 0 into a change that a watcher
            // records.
            progress.ForceValue(0, -1);
        }
        cancel.ForceValueLocked(0, false);
    }
    void Firmware(const Bytes& aImage)
    {
        // Type 0 is the main firmware. The image goes in the data slot and the algorithm slot
        // stays empty.
        KsFirmwareData data{aImage, {}};
        sensor->UpdateFirmware(0, data, &progress, &cancel);
    }
    void Fpga(const Bytes& aAlgorithm, const Bytes& aData)
    {
        // For type 1 the data image comes first and the algorithm second.
        KsFirmwareData data{aData, aAlgorithm};
        sensor->UpdateFirmware(1, data, &progress, &cancel);
    }

    KsIntegerProperty progress{0, 0, 0x7001, 0, 4, "Progress", true};
    KsBoolProperty cancel{0, 0, 0x7002, 0, "Cancel"};
};

// The (offset, length) of the commits (command 8).
std::vector<std::pair<uint32_t, uint32_t>> Commits(const SimBelunUpdater& aUpdater)
{
    std::vector<std::pair<uint32_t, uint32_t>> commits;
    for (const auto& command : aUpdater.GetCommands()) {
        if (command.mCode == 8) {
            // Arguments 0 and 1 of each command 8 are the offset and length. at() throws if a
            // command carries fewer arguments.
            commits.emplace_back(command.mArguments.at(0), command.mArguments.at(1));
        }
    }
    return commits;
}

std::vector<std::pair<uint32_t, uint32_t>> Staged(const SimBelunUpdater& aUpdater)
{
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    // One (address, length) pair is returned for each block the updater staged, including rewrites
    // of the same block.
    for (const auto& block : aUpdater.GetStagedBlocks()) {
        blocks.emplace_back(block.mAddress, block.mLength);
    }
    return blocks;
}

TEST(BelunFirmware, MainFirmware)
{
    struct Case
    {
        const char* name;
        std::function<void(Bench&)> check;
    };
    const Case cases[] = {
        {"10,000 bytes in three blocks, progress 33, 66, 100, then the sensor's CRC and a reset",
         [](Bench& b) {
             const Bytes image = Image(10000, 3);
             ProgressWatcher watcher(b.progress);
             b.Firmware(image);
             EXPECT_EQ(Commits(b.updater),
                       (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4096}, {4096, 4096}, {8192, 1808}}));
             EXPECT_EQ(watcher.values, (std::vector<int64_t>{0, 33, 66, 100}));
             EXPECT_EQ(b.updater.GetFlash(), image);
             EXPECT_EQ(b.updater.GetEraseCount(), 1);
             EXPECT_EQ(b.updater.GetCommandCodes(), (Codes{1, 7, 8, 9, 8, 9, 8, 9, 10, 0}));
             EXPECT_EQ(b.connection->GetResets(), (std::vector<uint8_t>{1, 0}));
             EXPECT_FALSE(b.device->IsWriteEnabled());
             EXPECT_GE(b.connection->GetBufferSize(), KsSensorBelun::FIRMWARE_BUFFER_SIZE);
         }},
        {"status 2 four times, then 10", [](Bench& b) {
             b.updater.SetBlockStatus(2, 4);
             b.Firmware(Image(100, 1));
             // Four rejections and one acceptance of the same block make five commits. A fifth
             // rejection fails the update.
             EXPECT_EQ(Commits(b.updater).size(), 5u);
             EXPECT_EQ(b.updater.GetFlash(), Image(100, 1));
         }},
        {"status 2 five times", [](Bench& b) {
             b.updater.SetBlockStatus(2, 5);
             ExpectError<std::runtime_error>([&] { b.Firmware(Image(100, 1)); }, "Verify error on firmware update.");
             EXPECT_FALSE(b.device->IsWriteEnabled());
             // On failure only the first reset happens. The final reset of a successful update is
             // missing from the list.
             EXPECT_EQ(b.connection->GetResets(), (std::vector<uint8_t>{1}));
         }},
        {"status 11 ends in CR LF", [](Bench& b) {
             b.updater.SetBlockStatus(11, 1);
             // The expected text includes the trailing CR LF, because ExpectError compares the
             // whole message.
             ExpectError<std::runtime_error>([&] { b.Firmware(Image(100, 1)); },
                                             "RAM block to Flash writting error.\r\n");
         }},
        {"status 13", [](Bench& b) {
             b.updater.SetBlockStatus(13, 1);
             ExpectError<std::runtime_error>([&] { b.Firmware(Image(100, 1)); },
                                             "Oversize to RAM available dimension.");
         }},
        {"another block status", [](Bench& b) {
             b.updater.SetBlockStatus(7, 1);
             ExpectError<std::runtime_error>([&] { b.Firmware(Image(100, 1)); }, "Unkown update status.");
         }},
        {"start statuses", [](Bench& b) {
             // One bench is reused across all four statuses. Each failure must disable writing, so
             // the next attempt starts from the same state.
             for (const auto& [status, text] : std::vector<std::pair<uint8_t, std::string>>{
                      {3, "Update session is already opened."},
                      {4, "Update session is already opened."},
                      {12, "Out of memory for RAM block."},
                      {1, "Start firmware update failed with unknown error."}}) {
                 b.updater.SetStartStatus(status);
                 ExpectError<std::runtime_error>([&] { b.Firmware(Image(100, 1)); }, text);
                 EXPECT_FALSE(b.device->IsWriteEnabled());
             }
         }},
        {"close status", [](Bench& b) {
             b.updater.SetCloseStatus(1);
             ExpectError<std::runtime_error>([&] { b.Firmware(Image(100, 1)); }, "Close firmware update failed.");
         }},
        {"a wrong device CRC: write disabled, no reset", [](Bench& b) {
             b.updater.SetWrongDeviceCrc(true);
             const Bytes image = Image(5000, 9);
             // The expected CRC is the bitwise complement of the CRC-16 seeded with 0xFFFF over
             // the whole image, printed as a decimal number.
             const uint16_t crc = static_cast<uint16_t>(~KestroConnection::TxComputeCRC16Table(0xFFFF, image.data(),
                                                                                                image.size()));
             ExpectError<std::runtime_error>([&] { b.Firmware(image); },
                                             "Bad CRC error on firmware update, CRC: " + std::to_string(crc));
             EXPECT_FALSE(b.device->IsWriteEnabled());
             EXPECT_EQ(b.connection->GetResets(), (std::vector<uint8_t>{1}));
         }},
        {"cancelled at the second block: returns, write disabled, no reset", [](Bench& b) {
             // Cancel is set while the second block is staged. That block still commits and
             // reports 66, and the update then returns without throwing before the third block.
             b.updater.SetOnStagedBlock([&](uint32_t aIndex) {
                 if (aIndex == 1) {
                     b.cancel.ForceValueLocked(0, true);
                 }
             });
             b.Firmware(Image(10000, 2));
             EXPECT_EQ(Commits(b.updater).size(), 2u);
             EXPECT_FALSE(b.device->IsWriteEnabled());
             EXPECT_EQ(b.connection->GetResets(), (std::vector<uint8_t>{1}));
             EXPECT_EQ(b.progress.Value(0), 66);
         }},
        {"cancelled before anything is erased", [](Bench& b) {
             // Cancel already set before the call means no command and no erase at all.
             b.cancel.ForceValueLocked(0, true);
             b.Firmware(Image(10000, 2));
             EXPECT_EQ(b.updater.GetCommandCodes(), Codes{});
             EXPECT_EQ(b.updater.GetEraseCount(), 0);
             EXPECT_FALSE(b.device->IsWriteEnabled());
         }},
        {"an empty image is refused before anything is sent", [](Bench& b) {
             // The empty image is refused with std::logic_error before any opcode goes out on the
             // bus.
             ExpectError<std::logic_error>([&] { b.Firmware({}); }, "Missing firmware data");
             EXPECT_EQ(b.Opcodes(), std::vector<uint8_t>{});
         }},
        {"an invalid type", [](Bench& b) {
             KsFirmwareData data{Image(10, 1), Image(10, 2)};
             // Firmware type 3 is invalid and is rejected before the null progress and cancel
             // pointers could be used.
             ExpectError<std::logic_error>([&] { b.sensor->UpdateFirmware(3, data, nullptr, nullptr); },
                                           "Invalid firmware type");
             EXPECT_EQ(b.Opcodes(), std::vector<uint8_t>{});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        c.check(bench);
    }
}

TEST(BelunFirmware, ChipErase)
{
    Bench b;
    // EraseChip fails with the write-enable error and no chip-erase opcode is sent.
    // EraseChipAndReset then erases once and issues a single reset with 0.
    ExpectError<std::runtime_error>([&] { b.sensor->EraseChip(0); }, "Error to erease chip (write enable).");
    for (const auto& t : b.device->GetTransactions()) {
        EXPECT_NE(t.mOpcode, SimBelunUpdater::OP_CHIP_ERASE);
    }
    EXPECT_EQ(b.updater.GetEraseCount(), 0);
    b.sensor->EraseChipAndReset();
    EXPECT_EQ(b.updater.GetEraseCount(), 1);
    EXPECT_EQ(b.connection->GetResets(), (std::vector<uint8_t>{0}));
}

TEST(BelunFirmware, Fpga)
{
    struct Case
    {
        const char* name;
        uint32_t transaction;
        std::function<void(Bench&)> check;
    };
    const Bytes algorithm = Image(1000, 5);
    const Bytes data = Image(600, 7);
    const Case cases[] = {
        {"over SPI: 512 and 488 bytes, then 512 and 88, each read back", SimUniversalConnection::SPI_TRANSACTION,
         [&](Bench& b) {
             ProgressWatcher watcher(b.progress);
             testing::internal::CaptureStdout();
             b.Fpga(algorithm, data);
             EXPECT_EQ(testing::internal::GetCapturedStdout(), "Resetting the sensor...\n");
             EXPECT_EQ(Staged(b.updater), (std::vector<std::pair<uint32_t, uint32_t>>{
                                              {0x800000, 512}, {0x800200, 488}, {0x8003E8, 512}, {0x8005E8, 88}}));
             EXPECT_EQ(watcher.values, (std::vector<int64_t>{0, 25, 50, 75, 100}));
             EXPECT_EQ(b.updater.GetCommandCodes(), (Codes{1, 4, 2, 2, 2, 2, 5, 6, 4}));
             EXPECT_EQ(b.connection->GetResets(), (std::vector<uint8_t>{1, 1}));
         }},
        {"through the tunnel: blocks of 247", SimUniversalConnection::TUNNEL_TRANSACTION,
         [&](Bench& b) {
             b.Fpga(algorithm, data);
             const auto blocks = Staged(b.updater);
             // Through the tunnel, 1000 = 4 x 247 + 12 gives five algorithm blocks, the last at
             // 0x800000 + 988 with 12 bytes. 600 = 2 x 247 + 106 gives three data blocks.
             ASSERT_EQ(blocks.size(), 5u + 3u);
             EXPECT_EQ(blocks[0], (std::pair<uint32_t, uint32_t>{0x800000, 247}));
             EXPECT_EQ(blocks[4], (std::pair<uint32_t, uint32_t>{0x800000 + 4 * 247, 12}));
             EXPECT_EQ(blocks[5], (std::pair<uint32_t, uint32_t>{0x8003E8, 247}));
         }},
        {"three read-back mismatches, then equal", SimUniversalConnection::SPI_TRANSACTION,
         [&](Bench& b) {
             b.updater.SetReadBackMismatches(3);
             testing::internal::CaptureStdout();
             b.Fpga(algorithm, data);
             EXPECT_EQ(testing::internal::GetCapturedStdout(),
                       "Verify error on algo, retry to write the block\n"
                       "Verify error on algo, retry to write the block\n"
                       "Verify error on algo, retry to write the block\n"
                       "Resetting the sensor...\n");
             // Three mismatches each cause a rewrite, so 4 + 3 blocks are staged: the four normal
             // ones plus three repeats.
             EXPECT_EQ(Staged(b.updater).size(), 4u + 3u);
         }},
        {"a fourth mismatch fails", SimUniversalConnection::SPI_TRANSACTION,
         [&](Bench& b) {
             b.updater.SetReadBackMismatches(4);
             testing::internal::CaptureStdout();
             ExpectError<std::runtime_error>([&] { b.Fpga(algorithm, data); }, "Verify error on algo update.");
             testing::internal::GetCapturedStdout();
         }},
        {"a data block mismatching four times", SimUniversalConnection::SPI_TRANSACTION,
         [&](Bench& b) {
             // Staged index 2 is the first data block, so the algorithm passes. The captured
             // output must begin with the data retry line, which shows the algorithm blocks
             // printed nothing.
             b.updater.SetOnStagedBlock([&](uint32_t aIndex) {
                 if (aIndex == 2) {
                     b.updater.SetReadBackMismatches(4);
                 }
             });
             testing::internal::CaptureStdout();
             ExpectError<std::runtime_error>([&] { b.Fpga(algorithm, data); }, "Verify error on data update.");
             EXPECT_EQ(testing::internal::GetCapturedStdout().find("Verify error on data, retry"), 0u);
         }},
        {"a read-back that keeps failing: four more writes, then its error", SimUniversalConnection::SPI_TRANSACTION,
         [&](Bench& b) {
             // Reads at 0x800000 fail every time, so the first block is written once plus four
             // more times (five staged). The read error itself then propagates as TxComException.
             b.connection->FailReadsAt(0x800000, -1);
             EXPECT_THROW(b.Fpga(algorithm, data), KestroException::TxComException);
             EXPECT_EQ(Staged(b.updater).size(), 5u);
         }},
        {"never ready after programming (virtual clock)", SimUniversalConnection::SPI_TRANSACTION,
         [&](Bench& b) {
             b.updater.SetNeverReadyAfterProgramming(true);
             const uint64_t before = ScopedInstantWaits::ElapsedMicroseconds();
             ExpectError<KestroException::TxComException>([&] { b.Fpga(algorithm, data); }, "Device not ready");
             // The readiness wait lasts at least 60,000,000 microseconds (60 seconds) on the
             // virtual clock, without the test sleeping in real time.
             EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds() - before, 60000000u);
         }},
        {"cancelled after the first block: no reset, no programming", SimUniversalConnection::SPI_TRANSACTION,
         [&](Bench& b) {
             b.updater.SetOnStagedBlock([&](uint32_t) { b.cancel.ForceValueLocked(0, true); });
             b.Fpga(algorithm, data);
             // Cancelling after the first staged block stops the update with one block staged.
             // Only the first reset is made and nothing is programmed.
             EXPECT_EQ(Staged(b.updater).size(), 1u);
             EXPECT_EQ(b.connection->GetResets(), (std::vector<uint8_t>{1}));
         }},
        {"an empty algorithm", SimUniversalConnection::SPI_TRANSACTION,
         [&](Bench& b) {
             ExpectError<std::logic_error>([&] { b.Fpga({}, data); }, "Missing firmware data");
             EXPECT_EQ(b.Opcodes(), std::vector<uint8_t>{});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.transaction);
        c.check(bench);
    }
}

TEST(BelunFirmware, FpgaStatuses)
{
    const Bytes algorithm = Image(100, 5);
    const Bytes data = Image(60, 7);
    struct Row
    {
        std::function<void(SimBelunUpdater&)> knob;
        std::string text;
    };
    const std::vector<Row> rows = {
        {[](SimBelunUpdater& u) { u.SetFpgaOpenStatus(3); }, "FPGA update type is unsupported."},
        {[](SimBelunUpdater& u) { u.SetFpgaOpenStatus(4); }, "Update session is already opened."},
        {[](SimBelunUpdater& u) { u.SetFpgaOpenStatus(9); }, "Incorrect status: 9"},
        {[](SimBelunUpdater& u) { u.SetFpgaUpdateStatus(5); }, "FPGA update status error: 5"},
        {[](SimBelunUpdater& u) { u.SetFpgaProgramStatus(2); }, "Bad CRC-16."},
        {[](SimBelunUpdater& u) { u.SetFpgaProgramStatus(11); }, "Verify failed."},
        {[](SimBelunUpdater& u) { u.SetFpgaProgramStatus(12); }, "Algo file not found."},
        {[](SimBelunUpdater& u) { u.SetFpgaProgramStatus(13); }, "Data file not found."},
        {[](SimBelunUpdater& u) { u.SetFpgaProgramStatus(14); }, "Wrong version."},
        {[](SimBelunUpdater& u) { u.SetFpgaProgramStatus(15); }, "Algo file error."},
        {[](SimBelunUpdater& u) { u.SetFpgaProgramStatus(16); }, "Data file error."},
        {[](SimBelunUpdater& u) { u.SetFpgaProgramStatus(17); }, "Device out of memory."},
        {[](SimBelunUpdater& u) { u.SetFpgaProgramStatus(99); }, "Incorect status: 99"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Bench b;
        row.knob(b.updater);
        // The texts are compared exactly, so each must match the sensor's message letter for
        // letter, including spelling.
        ExpectError<std::runtime_error>([&] { b.Fpga(algorithm, data); }, row.text);
    }
}

TEST(BelunFirmware, AsicPatch)
{
    struct Case
    {
        const char* name;
        std::function<void(Bench&)> check;
    };
    const Case cases[] = {
        {"0x1000-0x12FF: header {768, 0x1000}, two blocks, progress 0, 50, 100", [](Bench& b) {
             const Bytes patch = Image(768, 4);
             KsFirmwareData data{HexText(0x1000, patch), {}};
             ProgressWatcher watcher(b.progress);
             b.sensor->UpdateFirmware(2, data, &b.progress, nullptr);
             // The header is the patch length and first address, each as 16 bits low byte first:
             // 768 = 0x0300 gives 00 03, and 0x1000 gives 00 10.
             EXPECT_EQ(b.updater.GetAsicZone(4), (Bytes{0x00, 0x03, 0x00, 0x10}));
             std::vector<uint32_t> writes;
             for (const auto& t : b.device->GetTransactions(SimRegisterDevice::OP_WRITE)) {
                 writes.push_back(t.mAddress);
             }
             // After the header write at 0xA80000 come two 512-byte blocks at 0xA80004 and
             // 0xA80004 + 0x200. The second carries the last 256 bytes, padded with 256 zeros.
             EXPECT_EQ(writes, (std::vector<uint32_t>{0xA80000, 0xA80004, 0xA80204}));
             const Bytes zone = b.updater.GetAsicZone(4 + 1024);
             EXPECT_EQ(Bytes(zone.begin() + 4, zone.begin() + 4 + 768), patch);
             EXPECT_EQ(Bytes(zone.begin() + 4 + 768, zone.end()), Bytes(256, 0));
             EXPECT_EQ(watcher.values, (std::vector<int64_t>{0, 50, 100}));
         }},
        {"a patch text without data is refused before anything is sent", [](Bench& b) {
             const std::string text = ":00000001FF\n";
             KsFirmwareData data{Bytes(text.begin(), text.end()), {}};
             ExpectError<std::logic_error>([&] { b.sensor->UpdateFirmware(2, data, nullptr, nullptr); },
                                           "The ASIC patch holds no data.");
             EXPECT_EQ(b.device->GetTransactions(SimRegisterDevice::OP_WRITE).size(), 0u);
         }},
        {"a patch of all 65,536 addresses is refused", [](Bench& b) {
             KestroConnection::TxIntelHexImage image;
             // 0xFFFF - 0 + 1 = 65,536 addresses is one more than the limit, so the patch is
             // refused before any write.
             image.mLowestAddress = 0;
             image.mHighestAddress = 0xFFFF;
             ExpectError<std::logic_error>([&] { b.sensor->WriteAsicPatch(image, nullptr); },
                                           "The ASIC patch is larger than 65535 bytes.");
             EXPECT_EQ(b.device->GetTransactions(SimRegisterDevice::OP_WRITE).size(), 0u);
         }},
        {"a block at the top of the image sends zeros beyond its end", [](Bench& b) {
             const Bytes patch = Image(16, 8);
             KsFirmwareData data{HexText(0xFFF0, patch), {}};
             b.sensor->UpdateFirmware(2, data, nullptr, nullptr);
             const Bytes zone = b.updater.GetAsicZone(4 + 512);
             // Sixteen bytes at 0xFFF0 fill a single 512-byte block: the header {16, 0, 0xF0,
             // 0xFF}, then the data, then 496 zeros.
             EXPECT_EQ(Bytes(zone.begin(), zone.begin() + 4), (Bytes{16, 0, 0xF0, 0xFF}));
             EXPECT_EQ(Bytes(zone.begin() + 4, zone.begin() + 20), patch);
             EXPECT_EQ(Bytes(zone.begin() + 20, zone.end()), Bytes(496, 0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        c.check(bench);
    }
}

TEST(BelunFirmware, Packages)
{
    KestroTest::TempDir dir;
    // The helper writes the bytes as a binary file in the temporary directory and returns its path
    // for LoadFirmwareFile.
    const auto write = [&](const Bytes& aBytes, const std::string& aName) {
        const auto path = dir.File(aName);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
        return path.string();
    };
    // The device type is forced to 13 so the packages built for type 13 are accepted, while the
    // type-7 package below is not.
    const auto setType = [](Bench& b) {
        auto* type = b.sensor->GetProperties()->GetIntegerProperty(KestroCore::KsPropertyIds::ID_DEVICE_TYPE);
        auto lock = type->Lock();
        type->ForceValue(0, 13);
    };
    {
        SCOPED_TRACE("the main firmware wins over the ASIC patch");
        Bench b;
        setType(b);
        // A package with both the patch section and the main image flashes only the main image.
        // The ASIC zone header stays all zeros.
        const std::string path = write(Package(13, {{0x100007, HexText(0, Image(10, 1))}, {0x100005, Image(5000, 2)}}),
                                       "main.txb");
        b.sensor->LoadFirmwareFile(path, &b.progress, nullptr);
        EXPECT_EQ(b.updater.GetFlash(), Image(5000, 2));
        EXPECT_EQ(b.updater.GetAsicZone(4), Bytes(4, 0));
    }
    {
        SCOPED_TRACE("both FPGA passes, the first one first");
        Bench b;
        setType(b);
        const std::string path = write(Package(13, {{0x100002, Image(30, 1)},
                                                    {0x100003, Image(20, 2)},
                                                    {0x100008, Image(40, 3)},
                                                    {0x100009, Image(50, 4)}}),
                                       "fpga.txb");
        testing::internal::CaptureStdout();
        b.sensor->LoadFirmwareFile(path, nullptr, nullptr);
        testing::internal::GetCapturedStdout();
        std::vector<std::vector<uint32_t>> opens;
        for (const auto& command : b.updater.GetCommands()) {
            // Argument 1 of each command 4 with first argument 1 is paired with argument 2 to show
            // which two sections one FPGA pass carries. The section pair 0x100008/0x100009 (40 and
            // 50 bytes) opens before 0x100002/0x100003.
            if (command.mCode == 4 && command.mArguments.at(0) == 1) {
                opens.push_back({command.mArguments.at(1), command.mArguments.at(2)});
            }
        }
        EXPECT_EQ(opens, (std::vector<std::vector<uint32_t>>{{40, 50}, {30, 20}}));
    }
    const struct
    {
        const char* name;
        Bytes package;
        std::string text;
    } refusals[] = {
        {"no complete FPGA set", Package(13, {{0x100002, Image(3, 1)}, {0x100003, Image(3, 1)}, {0x100008, Image(3, 1)}}),
         "No data in txb file"},
        {"another device type", Package(7, {{0x100005, Image(100, 1)}}), "Provided file is not for this device"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        Bench b;
        setType(b);
        ExpectError<std::logic_error>([&] { b.sensor->LoadFirmwareFile(write(r.package, "refused.txb"), nullptr, nullptr); },
                                      r.text);
        // Both refusals happen while the package is read, before any command or register opcode is
        // sent.
        EXPECT_EQ(b.updater.GetCommandCodes(), Codes{});
        EXPECT_EQ(b.Opcodes(), std::vector<uint8_t>{});
    }
}

} // namespace
