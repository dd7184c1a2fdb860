/*
 * Declares the backend whose every override calls the matching libusb-1.0 function directly; it
 * keeps no state of its own, so one instance can serve the whole process.
 */
#pragma once

#include "connection/KsUsbBackend.h"

namespace KestroConnection {

// The backend that calls libusb-1.0 itself.
class KsLibUsbBackend : public KsUsbBackend
{
public:
    int Init(libusb_context** aContext) override;
    void Exit(libusb_context* aContext) override;
    // libusb's ssize_t result is kept so that a device count and a negative error travel in one
    // value.
    ssize_t GetDeviceList(libusb_context* aContext, libusb_device*** aList) override;
    void FreeDeviceList(libusb_device** aList, int aUnrefDevices) override;
    int GetDeviceDescriptor(libusb_device* aDevice, libusb_device_descriptor* aDescriptor) override;
    uint8_t GetBusNumber(libusb_device* aDevice) override;
    uint8_t GetDeviceAddress(libusb_device* aDevice) override;
    // Can fail for a single device, for example with LIBUSB_ERROR_ACCESS when there are no access
    // rights.
    int Open(libusb_device* aDevice, libusb_device_handle** aHandle) override;
    void Close(libusb_device_handle* aHandle) override;
    int ClaimInterface(libusb_device_handle* aHandle, int aInterface) override;
    int ReleaseInterface(libusb_device_handle* aHandle, int aInterface) override;
    int BulkTransfer(libusb_device_handle* aHandle, unsigned char aEndpoint, unsigned char* aData, int aLength,
                     int* aTransferred, unsigned int aTimeout) override;
    int ControlTransfer(libusb_device_handle* aHandle, uint8_t aRequestType, uint8_t aRequest, uint16_t aValue,
                        uint16_t aIndex, unsigned char* aData, uint16_t aLength, unsigned int aTimeout) override;
};

} // namespace KestroConnection
