#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KestroSim {

class SimRegisterDevice;

// The software-update side of a Belun sensor, installed on a
// SimRegisterDevice next to its register image:
// - the command block at 0xFFFFFF (uint32 code and arguments, little
//   endian; the answer of the last command is read at the same address):
//   0 device CRC over the flash (the argument is the size), 1 the 16-byte
//   device information, 2 read-back enable (when the value is the CRC-16 of
//   the device information), 4 FPGA session open (1, sizes, CRC) or status
//   (0, ...), 5 FPGA programming, 6 its status, 7 firmware session start,
//   8 commit of a staged block (offset, length, CRC) to flash, 9 the block
//   status, 10 session close;
// - the staging RAM at 0x800000 (also the raw trace zone: while no update
//   session is open and read-back is off, reads there are the device
//   memory's), written without write enable and readable
//   once read-back is enabled;
// - the flash, written by committed blocks and erased by opcode 0xC7 with
//   write enable only (other opcodes go on to the hook installed before);
// - the ASIC patch zone at 0xA80000 (header, then the data at 0xA80004).
// Knobs make blocks answer 2 a number of times or 11 or 13, the device CRC
// wrong, read-backs of a block differ, the FPGA statuses chosen, the device
// never ready after programming, and call a function when a staged block
// arrives (to cancel an update at block k). Thread-safe.
class SimBelunUpdater
{
public:
    static constexpr uint32_t COMMAND_ADDRESS = 0xFFFFFF;
    static constexpr uint32_t STAGING_ADDRESS = 0x800000;
    static constexpr uint32_t STAGING_SIZE = 0x200000;
    static constexpr uint32_t ASIC_ADDRESS = 0xA80000;
    static constexpr uint32_t ASIC_SIZE = 0x10004;
    static constexpr uint8_t OP_CHIP_ERASE = 0xC7;

    struct Command {
        uint32_t mCode = 0;
        std::vector<uint32_t> mArguments;
    };
    // A write into the staging RAM.
    struct StagedBlock {
        uint32_t mAddress = 0;
        uint32_t mLength = 0;
    };

    SimBelunUpdater();
    ~SimBelunUpdater();

    // Takes the device's command zone, staging RAM and patch zone; keeps the
    // command hook installed before for other opcodes. The updater must
    // outlive the device's use.
    void Install(SimRegisterDevice& aDevice);

    // Knobs.
    // The next aCount block statuses are aStatus (2, 11, 13 or any).
    void SetBlockStatus(uint8_t aStatus, int aCount);
    void SetWrongDeviceCrc(bool aWrong);
    // Long benchmark runs: commits are taken without checking their block
    // CRC and without keeping the flash, and the device CRC answered is aCrc
    // (nothing: computed from the flash, which is kept).
    void SetTrustedImageCrc(std::optional<uint16_t> aCrc);
    // Long benchmark runs: no log of commands and staged blocks (on by
    // default).
    void SetLogging(bool aLogging);
    // The next aCount read-backs of the staging RAM differ in their first
    // byte.
    void SetReadBackMismatches(int aCount);
    void SetStartStatus(uint8_t aStatus);
    void SetCloseStatus(uint8_t aStatus);
    void SetFpgaOpenStatus(uint8_t aStatus);
    void SetFpgaUpdateStatus(uint8_t aStatus);
    // Status of command 6; by default 10 when the staged images match the
    // session's CRC, else 2.
    void SetFpgaProgramStatus(int aStatus);
    void SetNeverReadyAfterProgramming(bool aNever);
    // Called (outside no lock: under the device's) with the index of every
    // write into the staging RAM, from 0.
    void SetOnStagedBlock(std::function<void(uint32_t aIndex)> aCall);

    // What happened.
    std::vector<Command> GetCommands() const;
    std::vector<uint32_t> GetCommandCodes() const;
    std::vector<StagedBlock> GetStagedBlocks() const;
    std::vector<uint8_t> GetFlash() const;
    std::vector<uint8_t> GetAsicZone(size_t aCount) const;
    // The CRC-16 a correct image of aSize flash bytes gives.
    uint16_t FlashCrc(uint32_t aSize) const;
    int GetEraseCount() const;
    static std::vector<uint8_t> DeviceInfo();

private:
    bool Read(uint32_t aAddress, uint8_t* aOut, size_t aCount);
    std::optional<uint16_t> Write(uint32_t aAddress, const uint8_t* aData, size_t aCount);
    void RunLocked(const std::vector<uint32_t>& aWords);

    mutable std::recursive_mutex mMutex;
    SimRegisterDevice* mDevice = nullptr;
    std::vector<uint8_t> mStaging;
    std::vector<uint8_t> mFlash;
    std::vector<uint8_t> mAsic;
    std::vector<uint8_t> mAnswer;
    std::vector<Command> mCommands;
    bool mLogging = true;
    std::vector<StagedBlock> mStaged;
    uint32_t mStagedCount = 0;
    bool mReadBack = false;
    bool mSession = false;
    bool mFpgaSession = false;
    uint32_t mFpgaSize = 0;
    uint16_t mFpgaCrc = 0;
    uint8_t mBlockStatus = 0;
    uint8_t mForcedBlockStatus = 0;
    int mForcedBlockCount = 0;
    bool mWrongCrc = false;
    std::optional<uint16_t> mTrustedCrc;
    int mMismatches = 0;
    uint8_t mStartStatus = 0;
    uint8_t mCloseStatus = 0;
    uint8_t mFpgaOpenStatus = 0;
    uint8_t mFpgaUpdateStatus = 0;
    int mFpgaProgramStatus = -1;
    bool mNeverReady = false;
    int mEraseCount = 0;
    std::function<void(uint32_t)> mOnStaged;
};

} // namespace KestroSim
