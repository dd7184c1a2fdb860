#pragma once

#include "connection/KsUsbBackend.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace KestroTest {

// An in-process USB bus behind the USB transport's backend seam: fake
// devices with ids, bus number and device address, and no real waiting.
//
// - Open fails with LIBUSB_ERROR_ACCESS while a device is held by another
//   program.
// - The control transfer answers with the device's control handler (by
//   default its identification bytes), cut to a short length when one is set.
// - A bulk OUT transfer is recorded and handed to the device's OUT handler.
// - A bulk IN transfer takes at most one queued message of its endpoint and
//   at most the length asked (the rest of a longer message stays queued);
//   an empty queue times out at once.
// - Faults per call: see ScriptBulkIn and the Fail* operations.
// - A device can leave the bus and come back at another address: its open
//   handles then fail with LIBUSB_ERROR_NO_DEVICE and its queues are emptied.
//
// Thread-safe; handlers run without the bus's lock.
class FakeUsbBus : public KestroConnection::KsUsbBackend
{
public:
    // Returns the number of bytes written to aData (at most aLength) or a
    // negative libusb error.
    using ControlHandler =
        std::function<int(uint8_t aRequestType, uint8_t aRequest, unsigned char* aData, uint16_t aLength)>;
    using OutHandler = std::function<void(uint8_t aEndpoint, const std::vector<uint8_t>& aBytes)>;

    struct BulkFault
    {
        // Result of the transfer (LIBUSB_ERROR_TIMEOUT, _IO, _NO_DEVICE, ...).
        int mResult = 0;
        // Bytes of the queued message delivered before the failure (the rest
        // of that message is lost).
        size_t mPartialBytes = 0;
    };

    struct Transfer
    {
        uint8_t mEndpoint = 0;
        std::vector<uint8_t> mBytes;
        // For IN transfers: the length asked.
        int mAsked = 0;
    };

    FakeUsbBus();
    ~FakeUsbBus() override;

    // Returns the device's index on this bus.
    int AddDevice(uint16_t aVendorId, uint16_t aProductId, uint8_t aBusNumber, uint8_t aDeviceAddress);
    void SetHeldElsewhere(int aDevice, bool aHeld);
    void SetIdentification(int aDevice, const std::vector<uint8_t>& aBytes);
    void SetControlHandler(int aDevice, ControlHandler aHandler);
    void SetOutHandler(int aDevice, OutHandler aHandler);
    // Control answers give at most aBytes bytes (a short answer).
    void SetControlAnswerLimit(int aDevice, size_t aBytes);

    // aEndpoint with the IN bit (0x81, 0x82, ...).
    void QueueIn(int aDevice, uint8_t aEndpoint, std::vector<uint8_t> aBytes);
    size_t PendingIn(int aDevice, uint8_t aEndpoint) const;
    // One fault per coming bulk IN transfer of the device, in order.
    void ScriptBulkIn(int aDevice, const std::vector<BulkFault>& aFaults);
    void FailNextBulkOut(int aDevice, int aResult);
    void FailNextControl(int aDevice, int aResult);
    void FailNextOpen(int aDevice, int aResult);
    void FailNextClaim(int aDevice, int aResult);
    void FailDescriptor(int aDevice, bool aFail);

    // The device leaves the bus and comes back at aNewAddress now.
    void Reenumerate(int aDevice, uint8_t aNewAddress);
    // The same, right after the next bulk IN transfer that delivers data on
    // aEndpoint (the answer to the request that restarts the device).
    void ReenumerateAfterAnswer(int aDevice, uint8_t aEndpoint, uint8_t aNewAddress);
    // The device leaves the bus for good.
    void Unplug(int aDevice);

    uint8_t GetDeviceAddress(int aDevice) const;
    std::vector<Transfer> GetOutTransfers(int aDevice) const;
    std::vector<Transfer> GetInTransfers(int aDevice) const;
    void ClearTransfers(int aDevice);
    // Whether transfers are recorded (on by default; benchmarks turn it off).
    void SetRecording(bool aRecording);
    int GetOpenHandleCount() const;
    int GetClaimedCount() const;
    int GetControlTransferCount(int aDevice) const;

    // ---- KsUsbBackend ----------------------------------------------------
    int Init(libusb_context** aContext) override;
    void Exit(libusb_context* aContext) override;
    ssize_t GetDeviceList(libusb_context* aContext, libusb_device*** aList) override;
    void FreeDeviceList(libusb_device** aList, int aUnrefDevices) override;
    int GetDeviceDescriptor(libusb_device* aDevice, libusb_device_descriptor* aDescriptor) override;
    uint8_t GetBusNumber(libusb_device* aDevice) override;
    uint8_t GetDeviceAddress(libusb_device* aDevice) override;
    int Open(libusb_device* aDevice, libusb_device_handle** aHandle) override;
    void Close(libusb_device_handle* aHandle) override;
    int ClaimInterface(libusb_device_handle* aHandle, int aInterface) override;
    int ReleaseInterface(libusb_device_handle* aHandle, int aInterface) override;
    int BulkTransfer(libusb_device_handle* aHandle, unsigned char aEndpoint, unsigned char* aData, int aLength,
                     int* aTransferred, unsigned int aTimeout) override;
    int ControlTransfer(libusb_device_handle* aHandle, uint8_t aRequestType, uint8_t aRequest, uint16_t aValue,
                        uint16_t aIndex, unsigned char* aData, uint16_t aLength, unsigned int aTimeout) override;

private:
    struct Device;
    struct Handle;

    Device& At(int aDevice) const;
    Device* FromOpaque(libusb_device* aDevice) const;
    // The handle's device while it is still on the bus at the same place.
    Device* Live(libusb_device_handle* aHandle) const;
    void MoveLocked(Device& aDevice, uint8_t aNewAddress);

    mutable std::mutex mMutex;
    std::vector<std::unique_ptr<Device>> mDevices;
    std::set<Handle*> mHandles;
    int mContextToken = 0;
    bool mRecording = true;
};

} // namespace KestroTest
