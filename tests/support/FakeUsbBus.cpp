/*
 * Simulates a USB bus behind libusb-style backend calls: tests add devices by index and script
 * their answers, queued IN data, one-shot failures, re-enumeration and unplugging, while the code
 * under test sees only opaque libusb_device and libusb_device_handle pointers that are really this
 * bus's Device and Handle objects. Methods that touch device state take mMutex and check each
 * opaque pointer against mDevices or mHandles before using it. A handle records the device
 * generation at Open; Unplug or re-enumeration bumps the generation, so later calls on that handle
 * return LIBUSB_ERROR_NO_DEVICE while Close still works. Control and OUT handlers are copied under
 * the lock and called after it is released.
 */
#include "FakeUsbBus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace KestroTest {

struct FakeUsbBus::Device
{
    uint16_t mVendorId = 0;
    uint16_t mProductId = 0;
    uint8_t mBusNumber = 0;
    uint8_t mAddress = 0;
    bool mPresent = true;
    // While set, Open fails with LIBUSB_ERROR_ACCESS.
    bool mHeld = false;
    bool mFailDescriptor = false;
    // Changes each time the device leaves the bus; handles of an older
    // generation are dead.
    int mGeneration = 0;
    // Answer to control transfers when no control handler is set.
    std::vector<uint8_t> mIdentification;
    ControlHandler mControlHandler;
    OutHandler mOutHandler;
    // SIZE_MAX trims nothing; a smaller value caps every control answer.
    size_t mControlLimit = SIZE_MAX;
    // One FIFO of whole messages per IN endpoint; a read shorter than a message leaves the rest of
    // it at the front.
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> mInQueues;
    // Each IN transfer, on any endpoint, takes the front fault before looking at the queue.
    std::deque<BulkFault> mInFaults;
    // One-shot failure codes: 0 means none; otherwise the next matching call returns the code and
    // resets it to 0.
    int mOutFailure = 0;
    int mControlFailure = 0;
    int mOpenFailure = 0;
    int mClaimFailure = 0;
    // Set by ReenumerateAfterAnswer; the next IN read that delivers bytes on mMoveEndpoint moves
    // the device to mMoveAddress.
    bool mMovePending = false;
    uint8_t mMoveEndpoint = 0;
    uint8_t mMoveAddress = 0;
    // Filled only while recording is on.
    std::vector<Transfer> mOut;
    std::vector<Transfer> mIn;
    // Counts every control transfer on a live handle, failed ones included.
    int mControlCount = 0;
};

struct FakeUsbBus::Handle
{
    Device* mDevice = nullptr;
    // Device generation at Open; a later mismatch marks the handle dead.
    int mGeneration = 0;
    bool mClaimed = false;
};

FakeUsbBus::FakeUsbBus() = default;

FakeUsbBus::~FakeUsbBus()
{
    // Handles still open when the bus is destroyed are freed here; devices go with their
    // unique_ptrs.
    for (Handle* handle : mHandles) {
        delete handle;
    }
}

FakeUsbBus::Device& FakeUsbBus::At(int aDevice) const
{
    // A negative or past-the-end index throws std::out_of_range.
    if (aDevice < 0 || static_cast<size_t>(aDevice) >= mDevices.size()) {
        throw std::out_of_range("No such fake USB device");
    }
    return *mDevices[static_cast<size_t>(aDevice)];
}

FakeUsbBus::Device* FakeUsbBus::FromOpaque(libusb_device* aDevice) const
{
    // Only a pointer equal to one of this bus's devices is accepted, found by linear search;
    // unplugged devices stay in mDevices and still resolve.
    auto* device = reinterpret_cast<Device*>(aDevice);
    for (const auto& known : mDevices) {
        if (known.get() == device) {
            return device;
        }
    }
    throw std::logic_error("Unknown fake USB device");
}

FakeUsbBus::Device* FakeUsbBus::Live(libusb_device_handle* aHandle) const
{
    auto* handle = reinterpret_cast<Handle*>(aHandle);
    // A closed or foreign handle throws; a handle whose device is gone or has moved yields null.
    if (mHandles.count(handle) == 0) {
        throw std::logic_error("Unknown fake USB handle");
    }
    if (!handle->mDevice->mPresent || handle->mGeneration != handle->mDevice->mGeneration) {
        return nullptr;
    }
    return handle->mDevice;
}

int FakeUsbBus::AddDevice(uint16_t aVendorId, uint16_t aProductId, uint8_t aBusNumber, uint8_t aDeviceAddress)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto device = std::make_unique<Device>();
    device->mVendorId = aVendorId;
    device->mProductId = aProductId;
    device->mBusNumber = aBusNumber;
    device->mAddress = aDeviceAddress;
    mDevices.push_back(std::move(device));
    // Indexes start at 0 and never shift, since devices are never removed.
    return static_cast<int>(mDevices.size() - 1);
}

void FakeUsbBus::SetHeldElsewhere(int aDevice, bool aHeld)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mHeld = aHeld;
}

void FakeUsbBus::SetIdentification(int aDevice, const std::vector<uint8_t>& aBytes)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mIdentification = aBytes;
}

void FakeUsbBus::SetControlHandler(int aDevice, ControlHandler aHandler)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mControlHandler = std::move(aHandler);
}

void FakeUsbBus::SetOutHandler(int aDevice, OutHandler aHandler)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mOutHandler = std::move(aHandler);
}

void FakeUsbBus::SetControlAnswerLimit(int aDevice, size_t aBytes)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mControlLimit = aBytes;
}

void FakeUsbBus::QueueIn(int aDevice, uint8_t aEndpoint, std::vector<uint8_t> aBytes)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mInQueues[aEndpoint].push_back(std::move(aBytes));
}

size_t FakeUsbBus::PendingIn(int aDevice, uint8_t aEndpoint) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    const Device& device = At(aDevice);
    const auto queue = device.mInQueues.find(aEndpoint);
    return queue == device.mInQueues.end() ? 0 : queue->second.size();
}

void FakeUsbBus::ScriptBulkIn(int aDevice, const std::vector<BulkFault>& aFaults)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Device& device = At(aDevice);
    // Faults are appended, so successive calls extend a single script.
    device.mInFaults.insert(device.mInFaults.end(), aFaults.begin(), aFaults.end());
}

void FakeUsbBus::FailNextBulkOut(int aDevice, int aResult)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Overwrites any earlier failure that was not yet used.
    At(aDevice).mOutFailure = aResult;
}

void FakeUsbBus::FailNextControl(int aDevice, int aResult)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mControlFailure = aResult;
}

void FakeUsbBus::FailNextOpen(int aDevice, int aResult)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mOpenFailure = aResult;
}

void FakeUsbBus::FailNextClaim(int aDevice, int aResult)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mClaimFailure = aResult;
}

void FakeUsbBus::FailDescriptor(int aDevice, bool aFail)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mFailDescriptor = aFail;
}

// The caller holds mMutex. The new generation kills every open handle; queued IN data is dropped
// and any pending move is cancelled.
void FakeUsbBus::MoveLocked(Device& aDevice, uint8_t aNewAddress)
{
    aDevice.mAddress = aNewAddress;
    ++aDevice.mGeneration;
    aDevice.mInQueues.clear();
    aDevice.mMovePending = false;
}

void FakeUsbBus::Reenumerate(int aDevice, uint8_t aNewAddress)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The device stays present at its new address, but handles opened before are dead and must be
    // reopened from a new device list.
    MoveLocked(At(aDevice), aNewAddress);
}

void FakeUsbBus::ReenumerateAfterAnswer(int aDevice, uint8_t aEndpoint, uint8_t aNewAddress)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Device& device = At(aDevice);
    device.mMovePending = true;
    device.mMoveEndpoint = aEndpoint;
    device.mMoveAddress = aNewAddress;
}

void FakeUsbBus::Unplug(int aDevice)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Device& device = At(aDevice);
    // The device drops out of GetDeviceList but still resolves through FromOpaque.
    device.mPresent = false;
    ++device.mGeneration;
    device.mInQueues.clear();
}

uint8_t FakeUsbBus::GetDeviceAddress(int aDevice) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return At(aDevice).mAddress;
}

std::vector<FakeUsbBus::Transfer> FakeUsbBus::GetOutTransfers(int aDevice) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return At(aDevice).mOut;
}

std::vector<FakeUsbBus::Transfer> FakeUsbBus::GetInTransfers(int aDevice) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return At(aDevice).mIn;
}

void FakeUsbBus::ClearTransfers(int aDevice)
{
    std::lock_guard<std::mutex> lock(mMutex);
    At(aDevice).mOut.clear();
    At(aDevice).mIn.clear();
}

void FakeUsbBus::SetRecording(bool aRecording)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRecording = aRecording;
}

int FakeUsbBus::GetOpenHandleCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(mHandles.size());
}

int FakeUsbBus::GetClaimedCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(std::count_if(mHandles.begin(), mHandles.end(), [](Handle* h) { return h->mClaimed; }));
}

int FakeUsbBus::GetControlTransferCount(int aDevice) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return At(aDevice).mControlCount;
}

// ---- Backend -----------------------------------------------------------------

int FakeUsbBus::Init(libusb_context** aContext)
{
    *aContext = reinterpret_cast<libusb_context*>(&mContextToken);
    return 0;
}

// Init hands out the address of mContextToken as the context, so there is nothing for Exit to
// free.
void FakeUsbBus::Exit(libusb_context* /*aContext*/)
{
}

ssize_t FakeUsbBus::GetDeviceList(libusb_context* /*aContext*/, libusb_device*** aList)
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<libusb_device*> present;
    for (const auto& device : mDevices) {
        if (device->mPresent) {
            present.push_back(reinterpret_cast<libusb_device*>(device.get()));
        }
    }
    // Null-terminated: with three devices and the second unplugged, the list is {d0, d2, nullptr}
    // and the result is 2.
    auto* list = new libusb_device*[present.size() + 1];
    std::copy(present.begin(), present.end(), list);
    list[present.size()] = nullptr;
    *aList = list;
    return static_cast<ssize_t>(present.size());
}

void FakeUsbBus::FreeDeviceList(libusb_device** aList, int /*aUnrefDevices*/)
{
    // Devices belong to the bus, so aUnrefDevices is ignored and only the array is freed.
    delete[] aList;
}

int FakeUsbBus::GetDeviceDescriptor(libusb_device* aDevice, libusb_device_descriptor* aDescriptor)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Device* device = FromOpaque(aDevice);
    if (device->mFailDescriptor) {
        return LIBUSB_ERROR_IO;
    }
    *aDescriptor = {};
    // The descriptor was zeroed first; only the vendor and product ids are set.
    aDescriptor->idVendor = device->mVendorId;
    aDescriptor->idProduct = device->mProductId;
    return 0;
}

uint8_t FakeUsbBus::GetBusNumber(libusb_device* aDevice)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return FromOpaque(aDevice)->mBusNumber;
}

uint8_t FakeUsbBus::GetDeviceAddress(libusb_device* aDevice)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return FromOpaque(aDevice)->mAddress;
}

int FakeUsbBus::Open(libusb_device* aDevice, libusb_device_handle** aHandle)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Device* device = FromOpaque(aDevice);
    // The held check comes first, so an armed open failure stays for a later Open once the device
    // is released.
    if (device->mHeld) {
        return LIBUSB_ERROR_ACCESS;
    }
    if (device->mOpenFailure != 0) {
        return std::exchange(device->mOpenFailure, 0);
    }
    // The new handle starts unclaimed, tied to the current generation.
    auto* handle = new Handle{device, device->mGeneration, false};
    mHandles.insert(handle);
    *aHandle = reinterpret_cast<libusb_device_handle*>(handle);
    return 0;
}

void FakeUsbBus::Close(libusb_device_handle* aHandle)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto* handle = reinterpret_cast<Handle*>(aHandle);
    // No liveness check: dead handles close normally, while a handle closed twice throws.
    if (mHandles.erase(handle) == 0) {
        throw std::logic_error("Fake USB handle closed twice");
    }
    delete handle;
}

int FakeUsbBus::ClaimInterface(libusb_device_handle* aHandle, int /*aInterface*/)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Device* device = Live(aHandle);
    if (device == nullptr) {
        // A dead handle fails without consuming the armed claim failure.
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (device->mClaimFailure != 0) {
        return std::exchange(device->mClaimFailure, 0);
    }
    reinterpret_cast<Handle*>(aHandle)->mClaimed = true;
    return 0;
}

int FakeUsbBus::ReleaseInterface(libusb_device_handle* aHandle, int /*aInterface*/)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto* handle = reinterpret_cast<Handle*>(aHandle);
    const bool live = Live(aHandle) != nullptr;
    // The claim flag is cleared even on a dead handle, so GetClaimedCount drops while the caller
    // is told LIBUSB_ERROR_NO_DEVICE.
    handle->mClaimed = false;
    return live ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int FakeUsbBus::BulkTransfer(libusb_device_handle* aHandle, unsigned char aEndpoint, unsigned char* aData,
                             int aLength, int* aTransferred, unsigned int /*aTimeout*/)
{
    *aTransferred = 0;
    OutHandler outHandler;
    std::vector<uint8_t> sent;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        Device* device = Live(aHandle);
        if (device == nullptr) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        // Bit 0x80 of the endpoint address marks an IN transfer.
        if ((aEndpoint & 0x80) != 0) {
            if (mRecording) {
                // The record is added with empty bytes before the outcome is known; only a
                // successful read fills them, so faults and timeouts leave empty entries.
                device->mIn.push_back({aEndpoint, {}, aLength});
            }
            auto& queue = device->mInQueues[aEndpoint];
            if (!device->mInFaults.empty()) {
                const BulkFault fault = device->mInFaults.front();
                device->mInFaults.pop_front();
                // Example: a 4-byte partial fault on a 10-byte message with aLength 64 copies 4
                // bytes, drops the whole message and returns the fault's result.
                if (fault.mPartialBytes > 0 && !queue.empty()) {
                    const size_t count =
                        std::min({fault.mPartialBytes, queue.front().size(), static_cast<size_t>(aLength)});
                    if (count > 0) {
                        std::memcpy(aData, queue.front().data(), count);
                    }
                    *aTransferred = static_cast<int>(count);
                    queue.pop_front();
                }
                return fault.mResult;
            }
            if (queue.empty()) {
                // An empty queue times out at once; aTimeout is ignored.
                return LIBUSB_ERROR_TIMEOUT;
            }
            std::vector<uint8_t>& message = queue.front();
            // Example: a 100-byte message read with aLength 64 delivers 64 bytes and leaves the
            // other 36 at the front for the next read.
            const size_t count = std::min(message.size(), static_cast<size_t>(std::max(aLength, 0)));
            if (count > 0) {
                std::memcpy(aData, message.data(), count);
            }
            *aTransferred = static_cast<int>(count);
            if (mRecording) {
                device->mIn.back().mBytes.assign(message.begin(),
                                                 message.begin() + static_cast<std::ptrdiff_t>(count));
            }
            if (count == message.size()) {
                queue.pop_front();
            } else {
                message.erase(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(count));
            }
            // The move happens after this read succeeds, so this call returns 0 and the next one
            // on the same handle gets LIBUSB_ERROR_NO_DEVICE.
            if (device->mMovePending && device->mMoveEndpoint == aEndpoint && count > 0) {
                MoveLocked(*device, device->mMoveAddress);
            }
            return 0;
        }
        if (device->mOutFailure != 0) {
            // An armed OUT failure returns before recording and before the handler runs.
            return std::exchange(device->mOutFailure, 0);
        }
        sent.assign(aData, aData + std::max(aLength, 0));
        if (mRecording) {
            device->mOut.push_back({aEndpoint, sent, aLength});
        }
        // The handler is copied so it can run after the lock is released; it can then call bus
        // methods such as QueueIn, which lock the non-recursive mMutex.
        outHandler = device->mOutHandler;
    }
    *aTransferred = static_cast<int>(sent.size());
    if (outHandler) {
        outHandler(aEndpoint, sent);
    }
    return 0;
}

int FakeUsbBus::ControlTransfer(libusb_device_handle* aHandle, uint8_t aRequestType, uint8_t aRequest,
                                uint16_t /*aValue*/, uint16_t /*aIndex*/, unsigned char* aData, uint16_t aLength,
                                unsigned int /*aTimeout*/)
{
    ControlHandler handler;
    size_t limit = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        Device* device = Live(aHandle);
        if (device == nullptr) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        // Counted before the failure check, so failed transfers count too.
        ++device->mControlCount;
        if (device->mControlFailure != 0) {
            return std::exchange(device->mControlFailure, 0);
        }
        // Example: an identification of 18 bytes, a limit of 8 and aLength 64 give an 8-byte
        // answer.
        limit = std::min<size_t>(device->mControlLimit, aLength);
        handler = device->mControlHandler;
        if (!handler) {
            const size_t count = std::min(limit, device->mIdentification.size());
            if (count > 0) {
                std::memcpy(aData, device->mIdentification.data(), count);
            }
            return static_cast<int>(count);
        }
    }
    // The handler gets the trimmed length, and its return value is the transfer's result.
    return handler(aRequestType, aRequest, aData, static_cast<uint16_t>(limit));
}

} // namespace KestroTest
