#pragma once

#include "SimRegisterDevice.h"

#include "connection/KsMpsseApi.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KestroSim {

// A simulated FTDI adapter in MPSSE mode behind the fourteen entry points of
// KsMpsseApi.h: the stand-in libraries libftd2xx.so and libMPSSE.so both
// drive the one adapter that libftd2xx.so holds (sim_ftdi_adapter).
//
// Each channel has a description, a serial number, the two GPIO bytes and
// a SimRegisterDevice on its SPI lines: chip select frames its
// transactions. The lower GPIO byte is set and read with the MPSSE
// commands 0x80 and 0x81 written through FT_Write (answers wait for FT_Read,
// FT_GetQueueStatus counts them); pin 4 of the register protocol (bit 7 of
// the lower byte), the device's reset line, resets the device when it is
// driven low and then high again.
//
// It logs every call with its arguments, the bytes written and its result,
// and a status can be set per entry point (the function's name) to make it
// fail. Not locked: one thread drives it.
class SimFtdiAdapter
{
public:
    // Statuses of the simulated library.
    static constexpr KsMpsseStatus STATUS_OK = 0;
    static constexpr KsMpsseStatus STATUS_INVALID_HANDLE = 1;
    static constexpr KsMpsseStatus STATUS_DEVICE_NOT_FOUND = 2;
    static constexpr KsMpsseStatus STATUS_DEVICE_NOT_OPENED = 3;
    static constexpr KsMpsseStatus STATUS_INVALID_PARAMETER = 6;

    static constexpr uint8_t RESET_LINE = 0x80;

    struct Channel {
        std::string mDescription;
        std::string mSerialNumber;
        std::shared_ptr<SimRegisterDevice> mDevice;
        bool mOpen = false;
        KsMpsseHandle mHandle = nullptr;
        KsMpsseChannelConfig mConfig {};
        int mInitCount = 0;
        uint8_t mLowValue = 0;
        uint8_t mLowDirection = 0;
        uint8_t mHighValue = 0;
        uint8_t mHighDirection = 0;
        // Levels of the input pins (read where the direction bit is 0).
        uint8_t mLowInputs = 0x04;
        uint8_t mHighInputs = 0x00;
        bool mResetHeld = false;
        std::deque<uint8_t> mQueue;
    };

    struct Call {
        std::string mFunction;
        std::vector<int64_t> mArguments;
        std::vector<uint8_t> mBytes;
        KsMpsseStatus mResult = 0;
    };

    // One channel ("Sim Register Adapter A", "SIM0001A") with a device of
    // type 13.
    SimFtdiAdapter();

    // Back to the state after construction.
    void Reset();
    // Replaces the channels (closed, each with a new device of type 13).
    void SetChannels(const std::vector<std::pair<std::string, std::string>>& aDescriptionsAndSerials);
    size_t GetChannelCount() const { return mChannels.size(); }
    Channel& GetChannel(size_t aIndex) { return mChannels.at(aIndex); }
    SimRegisterDevice& GetDevice(size_t aIndex) { return *mChannels.at(aIndex).mDevice; }

    // aFunction (an entry point's name) returns aStatus until cleared with 0.
    void SetStatus(const std::string& aFunction, KsMpsseStatus aStatus);
    // A status for the number of channels besides the count itself.
    void SetChannelCountOverride(int64_t aCount) { mCountOverride = aCount; }

    const std::vector<Call>& GetCalls() const { return mCalls; }
    std::vector<Call> GetCalls(const std::string& aFunction) const;
    void ClearCalls() { mCalls.clear(); }
    // Calls are logged unless switched off (long benchmark runs).
    void SetLogging(bool aLogging) { mLogging = aLogging; }

    // The entry points.
    KsMpsseStatus GetNumChannels(uint32_t* aCount);
    KsMpsseStatus GetChannelInfo(uint32_t aIndex, KsMpsseChannelInfo* aInfo);
    KsMpsseStatus OpenChannel(uint32_t aIndex, KsMpsseHandle* aHandle);
    KsMpsseStatus InitChannel(KsMpsseHandle aHandle, KsMpsseChannelConfig* aConfig);
    KsMpsseStatus CloseChannel(KsMpsseHandle aHandle);
    KsMpsseStatus SpiRead(KsMpsseHandle aHandle, uint8_t* aBuffer, uint32_t aSize, uint32_t* aTransferred,
                          uint32_t aOptions);
    KsMpsseStatus SpiWrite(KsMpsseHandle aHandle, const uint8_t* aBuffer, uint32_t aSize, uint32_t* aTransferred,
                           uint32_t aOptions);
    KsMpsseStatus SpiReadWrite(KsMpsseHandle aHandle, uint8_t* aIn, const uint8_t* aOut, uint32_t aSize,
                               uint32_t* aTransferred, uint32_t aOptions);
    KsMpsseStatus ToggleCS(KsMpsseHandle aHandle, int aState);
    KsMpsseStatus ReadGPIO(KsMpsseHandle aHandle, uint8_t* aValue);
    KsMpsseStatus WriteGPIO(KsMpsseHandle aHandle, uint8_t aDirection, uint8_t aValue);
    KsMpsseStatus FtRead(KsMpsseHandle aHandle, void* aBuffer, uint32_t aCount, uint32_t* aReturned);
    KsMpsseStatus FtWrite(KsMpsseHandle aHandle, const void* aBuffer, uint32_t aCount, uint32_t* aWritten);
    KsMpsseStatus FtGetQueueStatus(KsMpsseHandle aHandle, uint32_t* aWaiting);

private:
    Channel* Find(KsMpsseHandle aHandle);
    // The status set for aFunction (0 when none); logs the call.
    KsMpsseStatus Begin(const std::string& aFunction, std::vector<int64_t> aArguments,
                        std::vector<uint8_t> aBytes = {});
    KsMpsseStatus Finish(KsMpsseStatus aResult);
    // Begin, then aBody on the open channel of aHandle (its status is the
    // call's), or the status set for the function, or STATUS_INVALID_HANDLE.
    template <typename Body>
    KsMpsseStatus OnChannel(const std::string& aFunction, std::vector<int64_t> aArguments,
                            std::vector<uint8_t> aBytes, KsMpsseHandle aHandle, Body aBody);
    // One SPI transfer of aSize (bytes or bits, as the options say): chip
    // select and release as the options ask, aExchange(i) per byte.
    template <typename Exchange>
    static KsMpsseStatus Transfer(Channel& aChannel, uint32_t aSize, uint32_t aOptions, uint32_t* aTransferred,
                                  Exchange aExchange);
    // What the pins read: driven outputs, inputs elsewhere.
    static uint8_t PinLevels(uint8_t aValue, uint8_t aDirection, uint8_t aInputs);
    void SetLow(Channel& aChannel, uint8_t aValue, uint8_t aDirection);

    std::vector<Channel> mChannels;
    std::map<std::string, KsMpsseStatus> mStatus;
    std::vector<Call> mCalls;
    bool mLogging = true;
    int64_t mCountOverride = -1;
    uintptr_t mNextHandle = 0x5100;
};

} // namespace KestroSim
