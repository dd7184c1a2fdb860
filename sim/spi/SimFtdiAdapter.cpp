/*
 * Simulates an FTDI MPSSE adapter for SPI tests as a list of channels, each with its own
 * SimRegisterDevice, reached through SPI-style and raw FT-style entry points. Every entry point
 * calls Begin, which logs the call and may return a failure set by SetStatus, and then Finish,
 * which stores the result in that log entry. OnChannel adds the handle lookup, so bodies only ever
 * see open channels. SPI transfers clock bytes through the device's Exchange under the chip-select
 * options. FtWrite turns a few pin commands into per-channel pin state and a reply queue, which
 * FtRead drains and FtGetQueueStatus measures.
 */
#include "SimFtdiAdapter.h"

#include <algorithm>
#include <cstring>

namespace KestroSim {

namespace {

uint32_t ByteCount(uint32_t aSize, uint32_t aOptions)
{
    // With the size given in bits, partial bytes round up: 13 bits move 2 bytes.
    return (aOptions & KS_MPSSE_SIZE_IN_BITS) != 0 ? (aSize + 7) / 8 : aSize;
}

} // namespace

SimFtdiAdapter::SimFtdiAdapter()
{
    Reset();
}

void SimFtdiAdapter::Reset()
{
    mStatus.clear();
    mCalls.clear();
    mLogging = true;
    // A negative override makes GetNumChannels report the real channel count.
    mCountOverride = -1;
    SetChannels({{"Sim Register Adapter A", "SIM0001A"}});
}

void SimFtdiAdapter::SetChannels(const std::vector<std::pair<std::string, std::string>>& aDescriptionsAndSerials)
{
    // Replaces every channel with a closed one on a fresh device, so existing handles stop
    // resolving and the old device state is lost.
    mChannels.clear();
    for (const auto& [description, serial] : aDescriptionsAndSerials) {
        Channel channel;
        channel.mDescription = description;
        channel.mSerialNumber = serial;
        channel.mDevice = std::make_shared<SimRegisterDevice>(13);
        mChannels.push_back(std::move(channel));
    }
}

void SimFtdiAdapter::SetStatus(const std::string& aFunction, KsMpsseStatus aStatus)
{
    // A zero status drops the override and the function runs normally again. Any other value makes
    // the function fail with that status before doing any work.
    if (aStatus == 0)
        mStatus.erase(aFunction);
    else
        mStatus[aFunction] = aStatus;
}

std::vector<SimFtdiAdapter::Call> SimFtdiAdapter::GetCalls(const std::string& aFunction) const
{
    std::vector<Call> calls;
    for (const Call& call : mCalls) {
        if (call.mFunction == aFunction)
            calls.push_back(call);
    }
    return calls;
}

SimFtdiAdapter::Channel* SimFtdiAdapter::Find(KsMpsseHandle aHandle)
{
    for (Channel& channel : mChannels) {
        // Only open channels match, and a null handle never matches, even though closed channels
        // hold a null handle.
        if (channel.mOpen && channel.mHandle == aHandle && aHandle != nullptr)
            return &channel;
    }
    return nullptr;
}

KsMpsseStatus SimFtdiAdapter::Begin(const std::string& aFunction, std::vector<int64_t> aArguments,
                                    std::vector<uint8_t> aBytes)
{
    // The call is logged with result 0 before any work, so it is recorded even when a later step
    // fails. With logging off nothing is recorded, and Finish has no entry to update.
    if (mLogging)
        mCalls.push_back(Call {aFunction, std::move(aArguments), std::move(aBytes), 0});
    const auto it = mStatus.find(aFunction);
    return it == mStatus.end() ? STATUS_OK : it->second;
}

KsMpsseStatus SimFtdiAdapter::Finish(KsMpsseStatus aResult)
{
    // Updates the newest log entry, which is the one Begin just added, because each entry point
    // pairs one Begin with one Finish.
    if (mLogging && !mCalls.empty())
        mCalls.back().mResult = aResult;
    return aResult;
}

template <typename Body>
KsMpsseStatus SimFtdiAdapter::OnChannel(const std::string& aFunction, std::vector<int64_t> aArguments,
                                        std::vector<uint8_t> aBytes, KsMpsseHandle aHandle, Body aBody)
{
    // An injected status wins over the handle check: a function set to fail fails even with an
    // invalid handle, and the handle is never looked up.
    const KsMpsseStatus status = Begin(aFunction, std::move(aArguments), std::move(aBytes));
    if (status != STATUS_OK)
        return Finish(status);
    Channel* channel = Find(aHandle);
    if (channel == nullptr)
        return Finish(STATUS_INVALID_HANDLE);
    return Finish(aBody(*channel));
}

template <typename Exchange>
KsMpsseStatus SimFtdiAdapter::Transfer(Channel& aChannel, uint32_t aSize, uint32_t aOptions, uint32_t* aTransferred,
                                       Exchange aExchange)
{
    SimRegisterDevice& device = *aChannel.mDevice;
    // Chip select at start selects only a device that is not already selected, so a transaction
    // split over several calls keeps one selection. Release at end always deselects.
    if ((aOptions & KS_MPSSE_CHIP_SELECT_AT_START) != 0 && !device.IsSelected())
        device.Select();
    const uint32_t count = ByteCount(aSize, aOptions);
    for (uint32_t i = 0; i < count; ++i)
        aExchange(device, i);
    if ((aOptions & KS_MPSSE_CHIP_RELEASE_AT_END) != 0)
        device.Deselect();
    // Reports aSize in the caller's unit, bits or bytes, not the number of bytes moved: 12 bits
    // exchange 2 bytes and report 12.
    if (aTransferred != nullptr)
        *aTransferred = aSize;
    return STATUS_OK;
}

uint8_t SimFtdiAdapter::PinLevels(uint8_t aValue, uint8_t aDirection, uint8_t aInputs)
{
    // Output pins read back the driven value, and input pins read the inputs. For example, value
    // 0xF0, direction 0x0F and inputs 0xAA give 0x00 | 0xA0 = 0xA0.
    return static_cast<uint8_t>((aValue & aDirection) | (aInputs & ~aDirection));
}

KsMpsseStatus SimFtdiAdapter::GetNumChannels(uint32_t* aCount)
{
    const KsMpsseStatus status = Begin("SPI_GetNumChannels", {});
    if (status != STATUS_OK)
        return Finish(status);
    if (aCount == nullptr)
        return Finish(STATUS_INVALID_PARAMETER);
    *aCount = mCountOverride >= 0 ? static_cast<uint32_t>(mCountOverride) : static_cast<uint32_t>(mChannels.size());
    return Finish(STATUS_OK);
}

KsMpsseStatus SimFtdiAdapter::GetChannelInfo(uint32_t aIndex, KsMpsseChannelInfo* aInfo)
{
    const KsMpsseStatus status = Begin("SPI_GetChannelInfo", {aIndex});
    if (status != STATUS_OK)
        return Finish(status);
    if (aInfo == nullptr)
        return Finish(STATUS_INVALID_PARAMETER);
    if (aIndex >= mChannels.size())
        return Finish(STATUS_DEVICE_NOT_FOUND);
    const Channel& channel = mChannels[aIndex];
    // Zeroed first so that shorter texts end with a zero and fields left unset read as zero.
    std::memset(aInfo, 0, sizeof(*aInfo));
    aInfo->id = 0x04036014;
    aInfo->locationId = 0x100 + aIndex;
    // A text that fills its field has no terminating zero.
    std::memcpy(aInfo->description, channel.mDescription.data(),
                std::min(channel.mDescription.size(), sizeof(aInfo->description)));
    std::memcpy(aInfo->serialNumber, channel.mSerialNumber.data(),
                std::min(channel.mSerialNumber.size(), sizeof(aInfo->serialNumber)));
    // A closed channel reports no handle.
    aInfo->handle = channel.mOpen ? channel.mHandle : nullptr;
    return Finish(STATUS_OK);
}

KsMpsseStatus SimFtdiAdapter::OpenChannel(uint32_t aIndex, KsMpsseHandle* aHandle)
{
    const KsMpsseStatus status = Begin("SPI_OpenChannel", {aIndex});
    if (status != STATUS_OK)
        return Finish(status);
    if (aHandle == nullptr)
        return Finish(STATUS_INVALID_PARAMETER);
    if (aIndex >= mChannels.size())
        return Finish(STATUS_DEVICE_NOT_FOUND);
    Channel& channel = mChannels[aIndex];
    // Opening a channel that is already open fails until it is closed.
    if (channel.mOpen)
        return Finish(STATUS_DEVICE_NOT_OPENED);
    channel.mOpen = true;
    channel.mHandle = reinterpret_cast<KsMpsseHandle>(mNextHandle++);
    // Drops replies queued before the channel was last closed, so a new handle never reads old
    // bytes.
    channel.mQueue.clear();
    *aHandle = channel.mHandle;
    return Finish(STATUS_OK);
}

KsMpsseStatus SimFtdiAdapter::InitChannel(KsMpsseHandle aHandle, KsMpsseChannelConfig* aConfig)
{
    // Copied before the call so the log gets the configuration, or zeros when none was passed. The
    // body then rejects the null pointer, after the injected status and the handle have been
    // checked.
    const KsMpsseChannelConfig config = aConfig != nullptr ? *aConfig : KsMpsseChannelConfig {};
    return OnChannel("SPI_InitChannel", {config.clockRate, config.latencyTimer, config.options, config.pins}, {},
                     aHandle, [&](Channel& aChannel) {
                         if (aConfig == nullptr)
                             return STATUS_INVALID_PARAMETER;
                         aChannel.mConfig = config;
                         // Counts initializations of this channel. Opening the channel again does
                         // not reset the count.
                         ++aChannel.mInitCount;
                         return STATUS_OK;
                     });
}

KsMpsseStatus SimFtdiAdapter::CloseChannel(KsMpsseHandle aHandle)
{
    return OnChannel("SPI_CloseChannel", {}, {}, aHandle, [](Channel& aChannel) {
        // Deselecting ends any transaction the device had open, and the null handle makes Find
        // skip this channel.
        aChannel.mDevice->Deselect();
        aChannel.mOpen = false;
        aChannel.mHandle = nullptr;
        return STATUS_OK;
    });
}

KsMpsseStatus SimFtdiAdapter::SpiRead(KsMpsseHandle aHandle, uint8_t* aBuffer, uint32_t aSize,
                                      uint32_t* aTransferred, uint32_t aOptions)
{
    return OnChannel("SPI_Read", {aSize, aOptions}, {}, aHandle, [&](Channel& aChannel) {
        return Transfer(aChannel, aSize, aOptions, aTransferred,
                        [&](SimRegisterDevice& aDevice, uint32_t i) { aBuffer[i] = aDevice.Exchange(0x00); });
    });
}

KsMpsseStatus SimFtdiAdapter::SpiWrite(KsMpsseHandle aHandle, const uint8_t* aBuffer, uint32_t aSize,
                                       uint32_t* aTransferred, uint32_t aOptions)
{
    const uint32_t count = ByteCount(aSize, aOptions);
    return OnChannel("SPI_Write", {aSize, aOptions},
                     mLogging ? std::vector<uint8_t>(aBuffer, aBuffer + count) : std::vector<uint8_t>(), aHandle,
                     [&](Channel& aChannel) {
                         return Transfer(aChannel, aSize, aOptions, aTransferred,
                                         [&](SimRegisterDevice& aDevice, uint32_t i) { aDevice.Exchange(aBuffer[i]); });
                     });
}

KsMpsseStatus SimFtdiAdapter::SpiReadWrite(KsMpsseHandle aHandle, uint8_t* aIn, const uint8_t* aOut,
                                           uint32_t aSize, uint32_t* aTransferred, uint32_t aOptions)
{
    const uint32_t count = ByteCount(aSize, aOptions);
    return OnChannel("SPI_ReadWrite", {aSize, aOptions},
                     mLogging ? std::vector<uint8_t>(aOut, aOut + count) : std::vector<uint8_t>(), aHandle,
                     [&](Channel& aChannel) {
                         return Transfer(aChannel, aSize, aOptions, aTransferred,
                                         [&](SimRegisterDevice& aDevice, uint32_t i) {
                                             aIn[i] = aDevice.Exchange(aOut[i]);
                                         });
                     });
}

KsMpsseStatus SimFtdiAdapter::ToggleCS(KsMpsseHandle aHandle, int aState)
{
    return OnChannel("SPI_ToggleCS", {aState}, {}, aHandle, [&](Channel& aChannel) {
        if (aState != 0) {
            // Select is called only on an unselected device, the same rule Transfer uses for chip
            // select at start.
            if (!aChannel.mDevice->IsSelected())
                aChannel.mDevice->Select();
        } else {
            aChannel.mDevice->Deselect();
        }
        return STATUS_OK;
    });
}

KsMpsseStatus SimFtdiAdapter::ReadGPIO(KsMpsseHandle aHandle, uint8_t* aValue)
{
    return OnChannel("FT_ReadGPIO", {}, {}, aHandle, [&](Channel& aChannel) {
        *aValue = PinLevels(aChannel.mHighValue, aChannel.mHighDirection, aChannel.mHighInputs);
        return STATUS_OK;
    });
}

KsMpsseStatus SimFtdiAdapter::WriteGPIO(KsMpsseHandle aHandle, uint8_t aDirection, uint8_t aValue)
{
    return OnChannel("FT_WriteGPIO", {aDirection, aValue}, {}, aHandle, [&](Channel& aChannel) {
        aChannel.mHighDirection = aDirection;
        aChannel.mHighValue = aValue;
        return STATUS_OK;
    });
}

void SimFtdiAdapter::SetLow(Channel& aChannel, uint8_t aValue, uint8_t aDirection)
{
    aChannel.mLowValue = aValue;
    aChannel.mLowDirection = aDirection;
    // The reset line acts only while it is an output. Driving it low holds reset. The first high
    // after that releases the hold and resets the device once, so further highs do nothing.
    if ((aDirection & RESET_LINE) == 0)
        return;
    if ((aValue & RESET_LINE) == 0) {
        aChannel.mResetHeld = true;
    } else if (aChannel.mResetHeld) {
        aChannel.mResetHeld = false;
        aChannel.mDevice->PowerOnReset();
    }
}

KsMpsseStatus SimFtdiAdapter::FtWrite(KsMpsseHandle aHandle, const void* aBuffer, uint32_t aCount,
                                      uint32_t* aWritten)
{
    const auto* bytes = static_cast<const uint8_t*>(aBuffer);
    return OnChannel("FT_Write", {aCount}, std::vector<uint8_t>(bytes, bytes + aCount), aHandle, [&](Channel& aChannel) {
        uint32_t i = 0;
        while (i < aCount) {
            const uint8_t command = bytes[i];
            // 0x80 and 0x82 take value and then direction for the low and high pin byte. Without
            // both argument bytes the command falls to the last branch and is answered as unknown.
            if ((command == 0x80 || command == 0x82) && i + 2 < aCount) {
                if (command == 0x80) {
                    SetLow(aChannel, bytes[i + 1], bytes[i + 2]);
                } else {
                    aChannel.mHighValue = bytes[i + 1];
                    aChannel.mHighDirection = bytes[i + 2];
                }
                i += 3;
            } else if (command == 0x81) {
                // 0x81 and 0x83 queue the current low or high pin levels for FtRead.
                aChannel.mQueue.push_back(PinLevels(aChannel.mLowValue, aChannel.mLowDirection, aChannel.mLowInputs));
                ++i;
            } else if (command == 0x83) {
                aChannel.mQueue.push_back(
                    PinLevels(aChannel.mHighValue, aChannel.mHighDirection, aChannel.mHighInputs));
                ++i;
            } else {
                // An MPSSE engine answers a command it does not know with 0xFA
                // and the command.
                aChannel.mQueue.push_back(0xFA);
                aChannel.mQueue.push_back(command);
                ++i;
            }
        }
        // The whole buffer counts as written, whatever commands it held.
        if (aWritten != nullptr)
            *aWritten = aCount;
        return STATUS_OK;
    });
}

KsMpsseStatus SimFtdiAdapter::FtRead(KsMpsseHandle aHandle, void* aBuffer, uint32_t aCount, uint32_t* aReturned)
{
    return OnChannel("FT_Read", {aCount}, {}, aHandle, [&](Channel& aChannel) {
        auto* bytes = static_cast<uint8_t*>(aBuffer);
        uint32_t count = 0;
        // Returns at most aCount bytes, and fewer or none when the queue runs dry. It never waits.
        while (count < aCount && !aChannel.mQueue.empty()) {
            bytes[count++] = aChannel.mQueue.front();
            aChannel.mQueue.pop_front();
        }
        if (aReturned != nullptr)
            *aReturned = count;
        return STATUS_OK;
    });
}

KsMpsseStatus SimFtdiAdapter::FtGetQueueStatus(KsMpsseHandle aHandle, uint32_t* aWaiting)
{
    return OnChannel("FT_GetQueueStatus", {}, {}, aHandle, [&](Channel& aChannel) {
        *aWaiting = static_cast<uint32_t>(aChannel.mQueue.size());
        return STATUS_OK;
    });
}

} // namespace KestroSim
