#pragma once

#include "connection/KsKomodoApi.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace KestroSim {

class SimCanResponder;

// A simulated Komodo adapter with its CAN bus, behind the same twelve
// operations as the adapter library (KsKomodoApi.h): the stand-in library
// libkomodo.so and the in-process test interface both drive one of these.
//
// It keeps the adapter ports and their state, the frames waiting to be read,
// the responders (simulated sensors) attached by identifier, a log of every
// call with its arguments and result, and fault knobs. No thread and no
// clock: a delayed answer waits for a number of read calls.
class SimCanBus
{
public:
    // Status codes of the simulated library.
    enum Status : int {
        STATUS_OK = 0,
        STATUS_LIBRARY_MISSING = KM_LIBRARY_MISSING,
        STATUS_PORT_NOT_FOUND = -2,
        STATUS_PORT_BUSY = -3,
        STATUS_BAD_HANDLE = -4,
        STATUS_NOT_ENABLED = -5,
        STATUS_BUS_ERROR = -6,
        STATUS_NOTHING_RECEIVED = KM_NOTHING_RECEIVED
    };

    struct PortState {
        uint16_t mNumber = 0;
        int mHandle = 0;            // 0 while closed
        uint32_t mFeatures = 0;     // features acquired
        uint32_t mBitRate[2] = {};  // bit/s per channel
        bool mPower[2] = {};
        bool mEnabled = false;
        uint32_t mTimeoutMs = 0xFFFFFFFF;
    };

    // A frame on the bus.
    struct Frame {
        uint32_t mId = 0;
        bool mExtended = false;
        uint8_t mLength = 0;        // as reported; may exceed 8 as a fault
        uint8_t mData[8] = {};
        uint8_t mChannel = 0;
        uint32_t mEvents = 0;
        int mDelayReads = 0;        // read calls that find nothing before it
    };

    // One library call: its name, arguments and result.
    struct Call {
        std::string mFunction;
        std::vector<int64_t> mArguments;
        int64_t mResult = 0;
    };

    // Fault knobs; every one is off by default.
    struct Faults {
        int mOpenStatus = 0;                 // c_km_open returns this when negative
        std::optional<int> mAcquireResult;   // c_km_acquire returns this mask
        std::optional<int> mBitRateResult;   // c_km_can_bitrate returns this rate
        int mTimeoutStatus = 0;              // c_km_timeout fails when negative
        int mEnableStatus = 0;               // c_km_enable fails when negative
        int mReadStatus = 0;                 // c_km_can_read fails when negative ...
        int mReadFailures = 0;               // ... this many times
        int mEventReads = 0;                 // the next n reads report events
        uint32_t mEventBits = 0x10;          // the events they report
        int mWriteStatus = 0;                // c_km_can_write fails when not 0 ...
        int mWriteFailures = 0;              // ... this many times
        std::optional<int> mFindDevicesResult;     // c_km_find_devices with a null array
        std::optional<int> mFindDevicesSecondResult; // ... and with an array
        bool mNullStatusText = false;        // c_km_status_string returns null
    };

    SimCanBus();
    ~SimCanBus();
    SimCanBus(const SimCanBus&) = delete;
    SimCanBus& operator=(const SimCanBus&) = delete;

    // Back to one closed port 0, no frames, no responders, no faults, empty
    // log, logging on.
    void Reset();

    // The adapter ports found by c_km_find_devices, all closed.
    void SetPorts(const std::vector<uint16_t>& aPorts);
    const std::vector<PortState>& Ports() const;
    // The port of a number, or null.
    const PortState* Port(uint16_t aNumber) const;

    Faults& GetFaults();

    // Frames waiting for the adapter, read in order.
    void QueueFrame(const Frame& aFrame);
    // Shorthand: a standard frame of 8 bytes.
    void QueueFrame(uint32_t aId, const std::vector<uint8_t>& aData, int aDelayReads = 0);
    size_t PendingFrames() const;
    // A frame delivered by every read without being used up (for speed
    // measurements); nullopt ends it.
    void SetEndlessFrame(const std::optional<Frame>& aFrame);

    // Frames written by the program, in order.
    const std::vector<Frame>& WrittenFrames() const;

    // Responders receive every frame written on their Rx id, and a call
    // whenever a read finds no frame waiting. The bus does not own them; a
    // responder detaches itself when destroyed.
    void Attach(SimCanResponder* aResponder);
    void Detach(SimCanResponder* aResponder);

    // The call log; logging can be switched off for long runs.
    const std::vector<Call>& Log() const;
    void ClearLog();
    void SetLogging(bool aOn);
    // Names of the logged calls, in order, optionally without reads.
    std::vector<std::string> CallNames(bool aWithReads = true) const;
    size_t CountCalls(const std::string& aFunction) const;

    // The twelve operations of the adapter library.
    int Open(int aPort);
    int Close(int aHandle);
    int Acquire(int aHandle, uint32_t aFeatures);
    int SetBitRate(int aHandle, uint32_t aChannel, uint32_t aBitRate);
    int SetTimeout(int aHandle, uint32_t aTimeoutMs);
    int SetTargetPower(int aHandle, uint32_t aChannel, uint32_t aPower);
    int Enable(int aHandle);
    int Disable(int aHandle);
    int Read(int aHandle, km_can_read_record* aRecord, int aMaxBytes, uint8_t* aData);
    int Write(int aHandle, uint32_t aChannel, uint32_t aFlags, uint32_t aId, int aLength, const uint8_t* aData);
    int FindDevices(int aPortCount, uint16_t* aPorts);
    const char* StatusText(int aStatus);

private:
    PortState* ByHandle(int aHandle);
    void Record(const char* aFunction, std::vector<int64_t> aArguments, int64_t aResult);

    std::vector<PortState> mPorts;
    std::deque<Frame> mPending;
    std::optional<Frame> mEndless;
    std::vector<Frame> mWritten;
    std::vector<SimCanResponder*> mResponders;
    std::vector<Call> mLog;
    Faults mFaults;
    bool mLogging = true;
    int mNextHandle = 1;
};

} // namespace KestroSim
