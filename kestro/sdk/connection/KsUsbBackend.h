#pragma once

#include <libusb.h>

#include <cstdint>
#include <sys/types.h>

namespace KestroConnection {

// The libusb calls the USB transport makes, behind one interface so that a
// test can put an in-process bus in place of the library. The signatures
// follow libusb's; the opaque context, device and handle pointers are only
// handed back to the same backend.
class KsUsbBackend
{
public:
    virtual ~KsUsbBackend() = default;

    virtual int Init(libusb_context** aContext) = 0;
    virtual void Exit(libusb_context* aContext) = 0;
    virtual ssize_t GetDeviceList(libusb_context* aContext, libusb_device*** aList) = 0;
    virtual void FreeDeviceList(libusb_device** aList, int aUnrefDevices) = 0;
    virtual int GetDeviceDescriptor(libusb_device* aDevice, libusb_device_descriptor* aDescriptor) = 0;
    virtual uint8_t GetBusNumber(libusb_device* aDevice) = 0;
    virtual uint8_t GetDeviceAddress(libusb_device* aDevice) = 0;
    virtual int Open(libusb_device* aDevice, libusb_device_handle** aHandle) = 0;
    virtual void Close(libusb_device_handle* aHandle) = 0;
    virtual int ClaimInterface(libusb_device_handle* aHandle, int aInterface) = 0;
    virtual int ReleaseInterface(libusb_device_handle* aHandle, int aInterface) = 0;
    virtual int BulkTransfer(libusb_device_handle* aHandle, unsigned char aEndpoint, unsigned char* aData, int aLength,
                             int* aTransferred, unsigned int aTimeout) = 0;
    virtual int ControlTransfer(libusb_device_handle* aHandle, uint8_t aRequestType, uint8_t aRequest, uint16_t aValue,
                                uint16_t aIndex, unsigned char* aData, uint16_t aLength, unsigned int aTimeout) = 0;
};

} // namespace KestroConnection
