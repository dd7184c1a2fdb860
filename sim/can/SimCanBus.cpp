/*
 * Simulates the adapter library's calls against in-memory ports, a queue of frames waiting to be
 * read and a list of attached responders, and logs each call with its arguments and result. Open
 * hands out handles that every other port call resolves through ByHandle, and a port must be
 * opened and enabled before Read and Write succeed. Write keeps the frame and passes it to each
 * responder whose Rx id matches; responders answer by queueing frames that later Read calls return
 * in order. When a read finds nothing queued, responders first get OnBusIdle so that streaming
 * sensors can refill the queue. Settings in mFaults override results, and the read and write
 * failure counters are used up one per failing call.
 */
#include "SimCanBus.h"

#include "SimCanResponder.h"

#include <algorithm>
#include <cstring>

namespace KestroSim {

SimCanBus::SimCanBus()
{
    // Reset leaves one closed port numbered 0, and handle numbering starting at 1.
    Reset();
}

SimCanBus::~SimCanBus()
{
    // Clears each responder's back-pointer so that a responder destroyed later does not call
    // Detach on this destroyed bus.
    for (SimCanResponder* responder : mResponders) {
        responder->mBus = nullptr;
    }
}

void SimCanBus::Reset()
{
    // Responders are unlinked, not destroyed; the bus does not own them.
    for (SimCanResponder* responder : mResponders) {
        responder->mBus = nullptr;
    }
    mResponders.clear();
    mPorts.clear();
    mPorts.push_back(PortState{});
    mPending.clear();
    mEndless.reset();
    mWritten.clear();
    mLog.clear();
    mFaults = Faults();
    mLogging = true;
    // Handles start at 1 because a handle of 0 marks a closed port, and ByHandle rejects 0 and
    // below.
    mNextHandle = 1;
}

// Replaces every port and its state, but mNextHandle keeps counting. With duplicate numbers, Open
// and Port only ever find the first.
void SimCanBus::SetPorts(const std::vector<uint16_t>& aPorts)
{
    mPorts.clear();
    for (uint16_t number : aPorts) {
        PortState port;
        port.mNumber = number;
        mPorts.push_back(port);
    }
}

const std::vector<SimCanBus::PortState>& SimCanBus::Ports() const
{
    return mPorts;
}

const SimCanBus::PortState* SimCanBus::Port(uint16_t aNumber) const
{
    for (const PortState& port : mPorts) {
        if (port.mNumber == aNumber) {
            return &port;
        }
    }
    return nullptr;
}

SimCanBus::Faults& SimCanBus::GetFaults()
{
    return mFaults;
}

void SimCanBus::QueueFrame(const Frame& aFrame)
{
    mPending.push_back(aFrame);
}

void SimCanBus::QueueFrame(uint32_t aId, const std::vector<uint8_t>& aData, int aDelayReads)
{
    Frame frame;
    frame.mId = aId;
    // Identifiers above 0x7FF do not fit an 11-bit standard identifier, so 0x800 is marked
    // extended and 0x7FF is not.
    frame.mExtended = aId > 0x7FF;
    // More than 8 bytes are cut to 8. Fewer set the length to their count and leave the remaining
    // data bytes zero: 3 bytes give length 3.
    frame.mLength = static_cast<uint8_t>(std::min<size_t>(aData.size(), 8));
    std::copy_n(aData.begin(), frame.mLength, frame.mData);
    frame.mDelayReads = aDelayReads;
    mPending.push_back(frame);
}

size_t SimCanBus::PendingFrames() const
{
    return mPending.size();
}

void SimCanBus::SetEndlessFrame(const std::optional<Frame>& aFrame)
{
    mEndless = aFrame;
}

const std::vector<SimCanBus::Frame>& SimCanBus::WrittenFrames() const
{
    return mWritten;
}

void SimCanBus::Attach(SimCanResponder* aResponder)
{
    // Attaching a responder that sits on another bus moves it, so it is never linked to two buses.
    if (aResponder->mBus != nullptr && aResponder->mBus != this) {
        aResponder->mBus->Detach(aResponder);
    }
    // Attaching twice to this bus does not list the responder twice.
    if (std::find(mResponders.begin(), mResponders.end(), aResponder) == mResponders.end()) {
        mResponders.push_back(aResponder);
    }
    aResponder->mBus = this;
}

void SimCanBus::Detach(SimCanResponder* aResponder)
{
    std::erase(mResponders, aResponder);
    // The back-pointer is only cleared when it points here, so a Detach on the wrong bus leaves
    // the responder linked to its own bus.
    if (aResponder->mBus == this) {
        aResponder->mBus = nullptr;
    }
}

const std::vector<SimCanBus::Call>& SimCanBus::Log() const
{
    return mLog;
}

void SimCanBus::ClearLog()
{
    mLog.clear();
}

void SimCanBus::SetLogging(bool aOn)
{
    mLogging = aOn;
}

std::vector<std::string> SimCanBus::CallNames(bool aWithReads) const
{
    std::vector<std::string> names;
    for (const Call& call : mLog) {
        // Leaving out reads keeps long polling loops from burying the sequence of setup calls.
        if (aWithReads || call.mFunction != "c_km_can_read") {
            names.push_back(call.mFunction);
        }
    }
    return names;
}

size_t SimCanBus::CountCalls(const std::string& aFunction) const
{
    return size_t(std::count_if(mLog.begin(), mLog.end(),
                                [&aFunction](const Call& aCall) { return aCall.mFunction == aFunction; }));
}

void SimCanBus::Record(const char* aFunction, std::vector<int64_t> aArguments, int64_t aResult)
{
    if (mLogging) {
        mLog.push_back(Call{aFunction, std::move(aArguments), aResult});
    }
}

SimCanBus::PortState* SimCanBus::ByHandle(int aHandle)
{
    // Closed ports hold handle 0, so rejecting 0 and below first means a closed port never
    // matches.
    if (aHandle <= 0) {
        return nullptr;
    }
    for (PortState& port : mPorts) {
        if (port.mHandle == aHandle) {
            return &port;
        }
    }
    return nullptr;
}

int SimCanBus::Open(int aPort)
{
    int result = STATUS_PORT_NOT_FOUND;
    // A negative mOpenStatus fails every open before any port is searched; zero or positive values
    // have no effect.
    if (mFaults.mOpenStatus < 0) {
        result = mFaults.mOpenStatus;
    } else {
        for (PortState& port : mPorts) {
            if (int(port.mNumber) == aPort) {
                // An open port keeps its handle, and a second Open of it fails as busy.
                if (port.mHandle != 0) {
                    result = STATUS_PORT_BUSY;
                } else {
                    // Reopening wipes features, bit rates, power, enabled flag and timeout.
                    // Handles are never reused: open port 0 gives 1, close, open again gives 2,
                    // and handle 1 then reads as bad.
                    port = PortState{};
                    port.mNumber = uint16_t(aPort);
                    port.mHandle = mNextHandle++;
                    result = port.mHandle;
                }
                break;
            }
        }
    }
    Record("c_km_open", {aPort}, result);
    return result;
}

int SimCanBus::Close(int aHandle)
{
    PortState* port = ByHandle(aHandle);
    int result = STATUS_BAD_HANDLE;
    if (port != nullptr) {
        // Closing resets the port to its defaults but keeps its number, so it can be opened again.
        const uint16_t number = port->mNumber;
        *port = PortState{};
        port->mNumber = number;
        result = STATUS_OK;
    }
    Record("c_km_close", {aHandle}, result);
    return result;
}

int SimCanBus::Acquire(int aHandle, uint32_t aFeatures)
{
    PortState* port = ByHandle(aHandle);
    int result = STATUS_BAD_HANDLE;
    if (port != nullptr) {
        // A non-negative result is ORed into the port's features, so acquiring 1 and then 4 leaves
        // 5. A negative result is returned without changing them.
        result = mFaults.mAcquireResult ? *mFaults.mAcquireResult : int(aFeatures);
        if (result >= 0) {
            port->mFeatures |= uint32_t(result);
        }
    }
    Record("c_km_acquire", {aHandle, aFeatures}, result);
    return result;
}

int SimCanBus::SetBitRate(int aHandle, uint32_t aChannel, uint32_t aBitRate)
{
    PortState* port = ByHandle(aHandle);
    int result = STATUS_BAD_HANDLE;
    // A channel of 2 or more also returns bad handle. Only a positive result is stored, so an
    // override of 0 is returned but leaves the rate unchanged.
    if (port != nullptr && aChannel < 2) {
        result = mFaults.mBitRateResult ? *mFaults.mBitRateResult : int(aBitRate);
        if (result > 0) {
            port->mBitRate[aChannel] = uint32_t(result);
        }
    }
    Record("c_km_can_bitrate", {aHandle, aChannel, aBitRate}, result);
    return result;
}

int SimCanBus::SetTimeout(int aHandle, uint32_t aTimeoutMs)
{
    PortState* port = ByHandle(aHandle);
    // Either a bad handle, a negative timeout fault, or 0; only 0 stores the timeout.
    int result = port == nullptr ? int(STATUS_BAD_HANDLE) : mFaults.mTimeoutStatus < 0 ? mFaults.mTimeoutStatus : 0;
    if (result == STATUS_OK) {
        port->mTimeoutMs = aTimeoutMs;
    }
    Record("c_km_timeout", {aHandle, aTimeoutMs}, result);
    return result;
}

int SimCanBus::SetTargetPower(int aHandle, uint32_t aChannel, uint32_t aPower)
{
    PortState* port = ByHandle(aHandle);
    int result = STATUS_BAD_HANDLE;
    if (port != nullptr && aChannel < 2) {
        // Any nonzero power value switches the channel on.
        port->mPower[aChannel] = aPower != 0;
        result = STATUS_OK;
    }
    Record("c_km_can_target_power", {aHandle, aChannel, aPower}, result);
    return result;
}

int SimCanBus::Enable(int aHandle)
{
    PortState* port = ByHandle(aHandle);
    int result = port == nullptr ? int(STATUS_BAD_HANDLE) : mFaults.mEnableStatus < 0 ? mFaults.mEnableStatus : 0;
    if (result == STATUS_OK) {
        port->mEnabled = true;
    }
    Record("c_km_enable", {aHandle}, result);
    return result;
}

int SimCanBus::Disable(int aHandle)
{
    PortState* port = ByHandle(aHandle);
    int result = STATUS_BAD_HANDLE;
    if (port != nullptr) {
        port->mEnabled = false;
        result = STATUS_OK;
    }
    Record("c_km_disable", {aHandle}, result);
    return result;
}

int SimCanBus::Read(int aHandle, km_can_read_record* aRecord, int aMaxBytes, uint8_t* aData)
{
    int result = STATUS_NOTHING_RECEIVED;
    PortState* port = ByHandle(aHandle);
    // The read fault is checked before the handle, so it fails even a bad handle or a disabled
    // port. Each such read uses up one failure; a non-negative mReadStatus turns the fault off
    // without using any.
    if (mFaults.mReadFailures > 0 && mFaults.mReadStatus < 0) {
        --mFaults.mReadFailures;
        result = mFaults.mReadStatus;
    } else if (port == nullptr) {
        result = STATUS_BAD_HANDLE;
    } else if (!port->mEnabled) {
        result = STATUS_NOT_ENABLED;
    } else if (mFaults.mEventReads > 0) {
        --mFaults.mEventReads;
        *aRecord = km_can_read_record{};
        aRecord->events = mFaults.mEventBits;
        result = 0;
    } else {
        std::optional<Frame> frame;
        // Responders are only polled when nothing at all is queued. A queued frame that is still
        // held back by its delay does not trigger OnBusIdle.
        if (!mEndless && mPending.empty()) {
            // Sensors that stream on their own queue their next frames now.
            const std::vector<SimCanResponder*> responders = mResponders;
            for (SimCanResponder* responder : responders) {
                responder->OnBusIdle();
            }
        }
        // The endless frame wins over the queue and is never used up; queued frames wait until it
        // is cleared.
        if (mEndless) {
            frame = mEndless;
        } else if (!mPending.empty()) {
            // Only the front frame's delay counts down, and frames behind it wait as well. With a
            // delay of 2, two reads return nothing received and the third returns the frame.
            if (mPending.front().mDelayReads > 0) {
                --mPending.front().mDelayReads;
            } else {
                frame = mPending.front();
                mPending.pop_front();
            }
        }
        if (frame) {
            *aRecord = km_can_read_record{};
            aRecord->id = frame->mId;
            aRecord->extended = frame->mExtended ? 1 : 0;
            aRecord->length = frame->mLength;
            aRecord->channel = frame->mChannel;
            aRecord->events = frame->mEvents;
            // The bytes stored are the smaller of the length and 8, capped at aMaxBytes (a
            // negative cap counts as 0). A frame of length 8 read with aMaxBytes 4 copies 4 bytes
            // and returns 4, while the record still reports length 8.
            const int stored = std::clamp(std::min<int>(frame->mLength, 8), 0, std::max(aMaxBytes, 0));
            if (aData != nullptr && stored > 0) {
                std::memcpy(aData, frame->mData, size_t(stored));
            }
            // A zero-length frame returns 0, the same result as an event read.
            result = stored;
        }
    }
    if (mLogging) {
        Record("c_km_can_read", {aHandle, aMaxBytes}, result);
    }
    return result;
}

int SimCanBus::Write(int aHandle, uint32_t aChannel, uint32_t aFlags, uint32_t aId, int aLength,
                     const uint8_t* aData)
{
    PortState* port = ByHandle(aHandle);
    int result = STATUS_OK;
    // Any nonzero write status counts here, positive ones included, and it is checked before the
    // handle.
    if (mFaults.mWriteFailures > 0 && mFaults.mWriteStatus != 0) {
        --mFaults.mWriteFailures;
        result = mFaults.mWriteStatus;
    } else if (port == nullptr) {
        result = STATUS_BAD_HANDLE;
    } else if (!port->mEnabled) {
        result = STATUS_NOT_ENABLED;
    } else if (aLength < 0 || aLength > 8 || aChannel > 1) {
        result = STATUS_BUS_ERROR;
    }
    // Failed writes are logged too, but they never reach mWritten or the responders.
    Record("c_km_can_write", {aHandle, aChannel, aFlags, aId, aLength}, result);
    if (result != STATUS_OK) {
        return result;
    }
    Frame frame;
    frame.mId = aId;
    frame.mExtended = (aFlags & KM_CAN_FLAG_EXTENDED) != 0;
    frame.mLength = uint8_t(aLength);
    frame.mChannel = uint8_t(aChannel);
    // Data bytes past aLength stay zero.
    if (aData != nullptr && aLength > 0) {
        std::memcpy(frame.mData, aData, size_t(aLength));
    }
    mWritten.push_back(frame);
    // A copy: a responder may attach or detach others while answering.
    const std::vector<SimCanResponder*> responders = mResponders;
    for (SimCanResponder* responder : responders) {
        // Matching compares identifiers only; the extended flag and the channel are ignored.
        if (responder->GetRxId() == aId) {
            responder->OnRequest(frame);
        }
    }
    return result;
}

int SimCanBus::FindDevices(int aPortCount, uint16_t* aPorts)
{
    // The first call passes a null array and gets the port count. The second call fills up to
    // aPortCount numbers and still returns the full count: with 3 ports and aPortCount 2, two
    // numbers are stored and 3 is returned.
    int result = int(mPorts.size());
    if (aPorts == nullptr) {
        if (mFaults.mFindDevicesResult) {
            result = *mFaults.mFindDevicesResult;
        }
    } else {
        if (mFaults.mFindDevicesSecondResult) {
            result = *mFaults.mFindDevicesSecondResult;
        }
        const int stored = std::min<int>(std::max(aPortCount, 0), int(mPorts.size()));
        for (int i = 0; i < stored; ++i) {
            aPorts[i] = mPorts[size_t(i)].mNumber;
        }
    }
    // The log records whether an array was given (1) or not (0), not the pointer itself.
    Record("c_km_find_devices", {aPortCount, aPorts == nullptr ? 0 : 1}, result);
    return result;
}

const char* SimCanBus::StatusText(int aStatus)
{
    // When this fault is set, every status code returns null, known codes included.
    if (mFaults.mNullStatusText) {
        return nullptr;
    }
    switch (aStatus) {
    case STATUS_OK:
        return "ok";
    case STATUS_LIBRARY_MISSING:
        return "driver missing";
    case STATUS_PORT_NOT_FOUND:
        return "port not found";
    case STATUS_PORT_BUSY:
        return "port busy";
    case STATUS_BAD_HANDLE:
        return "bad handle";
    case STATUS_NOT_ENABLED:
        return "adapter not enabled";
    case STATUS_BUS_ERROR:
        return "bus error";
    case STATUS_NOTHING_RECEIVED:
        return "nothing received";
    default:
        return "unknown status";
    }
}

} // namespace KestroSim
