/*
 * Simulates the update side of a Belun device on top of a SimRegisterDevice. Install sets access
 * hooks that claim three zones (a command word, the staging RAM and an ASIC zone) and chains a
 * command hook for chip erase. The host writes 32-bit little-endian words to the command address;
 * RunLocked runs the command and keeps its answer, and the next read at that address returns it.
 * Blocks are staged in RAM, checked by CRC and copied into a flash vector. The setters force
 * statuses and failures, the getters expose logs, flash and ASIC bytes, and one recursive mutex
 * guards all state.
 */
#include "SimBelunUpdater.h"

#include "SimRegisterDevice.h"

#include "connection/KsChecksums.h"

#include <algorithm>

namespace KestroSim {

namespace {

constexpr uint8_t BLOCK_WRITTEN = 10;
constexpr uint8_t BLOCK_AGAIN = 2;

// CRC-16 by the library's table routine with initial value 0xFFFF, used for staged blocks, the
// FPGA image, the flash and the device info.
uint16_t Crc16(const uint8_t* aData, size_t aLength)
{
    return KestroConnection::TxComputeCRC16Table(0xFFFF, aData, aLength);
}

// Two bytes, low byte first; bits above 16 are dropped.
std::vector<uint8_t> Word16(uint32_t aValue)
{
    return {static_cast<uint8_t>(aValue), static_cast<uint8_t>(aValue >> 8)};
}

} // namespace

SimBelunUpdater::SimBelunUpdater()
    : mStaging(STAGING_SIZE, 0)
    , mAsic(ASIC_SIZE, 0)
{
}

SimBelunUpdater::~SimBelunUpdater() = default;

// The fixed 16-byte answer of command 1; its CRC is the key that command 2 expects before it
// enables read-back.
std::vector<uint8_t> SimBelunUpdater::DeviceInfo()
{
    return {'B', 'L', 'N', 'X', 1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40, 0xA5, 0x5A, 0x00, 0xFF};
}

// The hooks hold this pointer, so the updater must outlive the device's use of them. The command
// hook captures whatever hook is set at this moment, so the personality's Install must come before
// this call for its opcodes to keep working, and a hook set later replaces this one.
void SimBelunUpdater::Install(SimRegisterDevice& aDevice)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mDevice = &aDevice;
    }
    aDevice.SetAccessHooks([this](uint32_t aAddress, uint8_t* aOut, size_t aCount) { return Read(aAddress, aOut, aCount); },
                           [this](uint32_t aAddress, const uint8_t* aData, size_t aCount) {
                               return Write(aAddress, aData, aCount);
                           });
    SimRegisterDevice::CommandHook previous = aDevice.GetCommandHook();
    SimRegisterDevice* device = &aDevice;
    aDevice.SetCommandHook([this, previous, device](uint8_t aOpcode, uint32_t aAddress,
                                                    const std::vector<uint8_t>& aData) -> uint16_t {
        if (aOpcode != OP_CHIP_ERASE) {
            return previous ? previous(aOpcode, aAddress, aData) : SimRegisterDevice::ERROR_COMMAND_NOT_FOUND;
        }
        // While writing is disabled, the flash and the erase count stay unchanged.
        if (!device->IsWriteEnabled()) {
            return SimRegisterDevice::ERROR_WRITE_DISABLED;
        }
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        // An erased flash is empty, so FlashCrc then sees only 0xFF padding.
        mFlash.clear();
        ++mEraseCount;
        return SimRegisterDevice::ERROR_NONE;
    });
}

// Answers only reads that lie wholly within one zone; a read that straddles a zone edge or misses
// every zone returns false.
bool SimBelunUpdater::Read(uint32_t aAddress, uint8_t* aOut, size_t aCount)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (aAddress == COMMAND_ADDRESS) {
        // Zero-filled first, so a 4-byte read of a 2-byte CRC answer gives CRC low, CRC high, 0,
        // 0.
        std::fill_n(aOut, aCount, 0);
        std::copy_n(mAnswer.begin(), std::min(aCount, mAnswer.size()), aOut);
        return true;
    }
    // The end address is computed in 64 bits, so an address near the top cannot wrap past the
    // limit.
    if (aAddress >= STAGING_ADDRESS && uint64_t{aAddress} + aCount <= uint64_t{STAGING_ADDRESS} + STAGING_SIZE) {
        // The staging RAM doubles as the raw trace zone: while no update
        // runs, reads there are the device memory's (the trace sets).
        if (!mSession && !mFpgaSession && !mReadBack) {
            return false;
        }
        // During an update without read-back enabled by command 2, staging reads give 0xFF.
        if (!mReadBack) {
            std::fill_n(aOut, aCount, 0xFF);
            return true;
        }
        std::copy_n(mStaging.begin() + (aAddress - STAGING_ADDRESS), aCount, aOut);
        // Each of the next mMismatches non-empty reads has its first byte inverted.
        if (mMismatches > 0 && aCount > 0) {
            --mMismatches;
            aOut[0] = static_cast<uint8_t>(~aOut[0]);
        }
        return true;
    }
    if (aAddress >= ASIC_ADDRESS && uint64_t{aAddress} + aCount <= uint64_t{ASIC_ADDRESS} + ASIC_SIZE) {
        std::copy_n(mAsic.begin() + (aAddress - ASIC_ADDRESS), aCount, aOut);
        return true;
    }
    return false;
}

// Claims writes in the same three zones as Read and returns nullopt for any other address.
std::optional<uint16_t> SimBelunUpdater::Write(uint32_t aAddress, const uint8_t* aData, size_t aCount)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (aAddress == COMMAND_ADDRESS) {
        // Accepts only whole 32-bit words, at least one; the bytes 07 00 00 00 form code 7.
        if (aCount < 4 || aCount % 4 != 0) {
            return SimRegisterDevice::ERROR_EXECUTION;
        }
        std::vector<uint32_t> words(aCount / 4);
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = uint32_t{aData[4 * i]} | (uint32_t{aData[4 * i + 1]} << 8) |
                       (uint32_t{aData[4 * i + 2]} << 16) | (uint32_t{aData[4 * i + 3]} << 24);
        }
        RunLocked(words);
        return SimRegisterDevice::ERROR_NONE;
    }
    if (aAddress >= STAGING_ADDRESS && uint64_t{aAddress} + aCount <= uint64_t{STAGING_ADDRESS} + STAGING_SIZE) {
        std::copy_n(aData, aCount, mStaging.begin() + (aAddress - STAGING_ADDRESS));
        if (mLogging) {
            mStaged.push_back({aAddress, static_cast<uint32_t>(aCount)});
        }
        // The count grows even with logging off. mOnStaged gets the zero-based index of this write
        // and runs under the lock, which the recursive mutex lets it take again from the same
        // thread.
        ++mStagedCount;
        if (mOnStaged) {
            mOnStaged(mStagedCount - 1);
        }
        return SimRegisterDevice::ERROR_NONE;
    }
    if (aAddress >= ASIC_ADDRESS && uint64_t{aAddress} + aCount <= uint64_t{ASIC_ADDRESS} + ASIC_SIZE) {
        std::copy_n(aData, aCount, mAsic.begin() + (aAddress - ASIC_ADDRESS));
        return SimRegisterDevice::ERROR_NONE;
    }
    return std::nullopt;
}

// Called with the lock held and with at least one word. The first word picks the command and the
// rest are arguments; argument(i) reads 0 past the end, so a code 8 sent without a CRC word is
// checked against 0.
void SimBelunUpdater::RunLocked(const std::vector<uint32_t>& aWords)
{
    if (mLogging) {
        Command command;
        command.mCode = aWords[0];
        command.mArguments.assign(aWords.begin() + 1, aWords.end());
        mCommands.push_back(command);
    }
    const auto argument = [&](size_t aIndex) { return aIndex + 1 < aWords.size() ? aWords[aIndex + 1] : 0u; };
    // Cleared first, so commands without an answer read back as zeros.
    mAnswer.clear();
    switch (aWords[0]) {
    case 0: {
        // FlashCrc locks the mutex again here, which works only because the mutex is recursive.
        const uint16_t crc = mTrustedCrc ? *mTrustedCrc : FlashCrc(argument(0));
        mAnswer = Word16(mWrongCrc ? static_cast<uint16_t>(~crc) : crc);
        break;
    }
    case 1: mAnswer = DeviceInfo(); break;
    case 2: {
        const std::vector<uint8_t> info = DeviceInfo();
        // Any other argument turns read-back off again.
        mReadBack = argument(0) == Crc16(info.data(), info.size());
        break;
    }
    case 4:
        if (argument(0) == 1) {
            uint8_t status = mFpgaOpenStatus;
            // Opening while an FPGA session is open answers 4 and keeps the first session's size
            // and CRC.
            if (status == 0 && mFpgaSession) {
                status = 4;
            }
            if (status == 0) {
                mFpgaSession = true;
                // Only the low 16 bits of argument 3 are kept.
                mFpgaSize = argument(1) + argument(2);
                mFpgaCrc = static_cast<uint16_t>(argument(3));
            }
            mAnswer = {status};
        } else {
            mAnswer = {mFpgaUpdateStatus};
        }
        break;
    case 5:
        if (mNeverReady && mDevice != nullptr) {
            mDevice->SetNeverReady(true);
        }
        break;
    case 6: {
        uint8_t status = static_cast<uint8_t>(mFpgaProgramStatus);
        // A negative program status means the status is computed: 10 if the CRC of the first
        // mFpgaSize staged bytes (at most STAGING_SIZE) equals the CRC given at the open, else 2.
        // The FPGA session ends either way.
        if (mFpgaProgramStatus < 0) {
            const uint32_t size = std::min<uint32_t>(mFpgaSize, STAGING_SIZE);
            status = Crc16(mStaging.data(), size) == mFpgaCrc ? 10 : 2;
        }
        mFpgaSession = false;
        mAnswer = {status};
        break;
    }
    case 7:
        // A nonzero start status leaves no session, so every unforced block answers BLOCK_AGAIN.
        mSession = mStartStatus == 0;
        mAnswer = {mStartStatus};
        break;
    case 8: {
        const uint32_t offset = argument(0);
        const uint32_t length = std::min<uint32_t>(argument(1), STAGING_SIZE);
        // Forced statuses take precedence, are counted down once per block and write nothing.
        if (mForcedBlockCount > 0) {
            --mForcedBlockCount;
            mBlockStatus = mForcedBlockStatus;
        } else if (!mSession || (!mTrustedCrc && Crc16(mStaging.data(), length) != argument(2))) {
            mBlockStatus = BLOCK_AGAIN;
        } else if (mTrustedCrc) {
            // Nothing reads the flash back: the device CRC is given.
            mBlockStatus = BLOCK_WRITTEN;
        } else {
            // Offset 0x1000 with length 256 on an empty flash grows it to 0x1100 bytes of 0xFF,
            // then copies the block in at 0x1000.
            if (mFlash.size() < uint64_t{offset} + length) {
                mFlash.resize(uint64_t{offset} + length, 0xFF);
            }
            std::copy_n(mStaging.begin(), length, mFlash.begin() + offset);
            mBlockStatus = BLOCK_WRITTEN;
        }
        break;
    }
    // Reports the status left by the last code 8.
    case 9: mAnswer = {mBlockStatus}; break;
    case 10:
        mSession = false;
        mAnswer = {mCloseStatus};
        break;
    default: break;
    }
}

// The next aCount code 8 commands answer aStatus, whatever the session or CRC.
void SimBelunUpdater::SetBlockStatus(uint8_t aStatus, int aCount)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mForcedBlockStatus = aStatus;
    mForcedBlockCount = aCount;
}

void SimBelunUpdater::SetWrongDeviceCrc(bool aWrong)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mWrongCrc = aWrong;
}

void SimBelunUpdater::SetTrustedImageCrc(std::optional<uint16_t> aCrc)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mTrustedCrc = aCrc;
}

void SimBelunUpdater::SetLogging(bool aLogging)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mLogging = aLogging;
}

void SimBelunUpdater::SetReadBackMismatches(int aCount)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mMismatches = aCount;
}

void SimBelunUpdater::SetStartStatus(uint8_t aStatus)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mStartStatus = aStatus;
}

void SimBelunUpdater::SetCloseStatus(uint8_t aStatus)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mCloseStatus = aStatus;
}

void SimBelunUpdater::SetFpgaOpenStatus(uint8_t aStatus)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mFpgaOpenStatus = aStatus;
}

void SimBelunUpdater::SetFpgaUpdateStatus(uint8_t aStatus)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mFpgaUpdateStatus = aStatus;
}

void SimBelunUpdater::SetFpgaProgramStatus(int aStatus)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mFpgaProgramStatus = aStatus;
}

void SimBelunUpdater::SetNeverReadyAfterProgramming(bool aNever)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mNeverReady = aNever;
}

void SimBelunUpdater::SetOnStagedBlock(std::function<void(uint32_t)> aCall)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mOnStaged = std::move(aCall);
}

std::vector<SimBelunUpdater::Command> SimBelunUpdater::GetCommands() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mCommands;
}

std::vector<uint32_t> SimBelunUpdater::GetCommandCodes() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<uint32_t> codes;
    for (const Command& command : mCommands) {
        codes.push_back(command.mCode);
    }
    return codes;
}

std::vector<SimBelunUpdater::StagedBlock> SimBelunUpdater::GetStagedBlocks() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mStaged;
}

std::vector<uint8_t> SimBelunUpdater::GetFlash() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mFlash;
}

// Returns at most the zone's size.
std::vector<uint8_t> SimBelunUpdater::GetAsicZone(size_t aCount) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return std::vector<uint8_t>(mAsic.begin(), mAsic.begin() + std::min(aCount, mAsic.size()));
}

// Pads or cuts the flash to aSize with 0xFF: a 3-byte flash and aSize 5 give the CRC of those 3
// bytes followed by FF FF.
uint16_t SimBelunUpdater::FlashCrc(uint32_t aSize) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<uint8_t> bytes(aSize, 0xFF);
    std::copy_n(mFlash.begin(), std::min<size_t>(aSize, mFlash.size()), bytes.begin());
    return Crc16(bytes.data(), bytes.size());
}

int SimBelunUpdater::GetEraseCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mEraseCount;
}

} // namespace KestroSim
