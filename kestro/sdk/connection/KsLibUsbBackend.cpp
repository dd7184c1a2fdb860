/*
 * Forwards each KsUsbBackend call straight to the libusb-1.0 function of the same role, with the
 * same arguments, and returns its result unchanged. KsLibUsb reaches libusb only through the
 * installed backend, so this class is where the library is actually called. Results keep libusb's
 * convention: negative values are libusb error codes, which KsLibUsb::CheckResult turns into
 * exceptions.
 */
#include "connection/KsLibUsbBackend.h"

namespace KestroConnection {

int KsLibUsbBackend::Init(libusb_context** aContext)
{
    return libusb_init(aContext);
}

void KsLibUsbBackend::Exit(libusb_context* aContext)
{
    libusb_exit(aContext);
}

// Returns the number of devices or a negative libusb error; a list that was filled must be handed
// back through FreeDeviceList.
ssize_t KsLibUsbBackend::GetDeviceList(libusb_context* aContext, libusb_device*** aList)
{
    return libusb_get_device_list(aContext, aList);
}

// A nonzero aUnrefDevices drops the list's reference to each device; zero keeps the devices alive
// for handles still opened from them.
void KsLibUsbBackend::FreeDeviceList(libusb_device** aList, int aUnrefDevices)
{
    libusb_free_device_list(aList, aUnrefDevices);
}

int KsLibUsbBackend::GetDeviceDescriptor(libusb_device* aDevice, libusb_device_descriptor* aDescriptor)
{
    return libusb_get_device_descriptor(aDevice, aDescriptor);
}

uint8_t KsLibUsbBackend::GetBusNumber(libusb_device* aDevice)
{
    return libusb_get_bus_number(aDevice);
}

uint8_t KsLibUsbBackend::GetDeviceAddress(libusb_device* aDevice)
{
    return libusb_get_device_address(aDevice);
}

int KsLibUsbBackend::Open(libusb_device* aDevice, libusb_device_handle** aHandle)
{
    return libusb_open(aDevice, aHandle);
}

void KsLibUsbBackend::Close(libusb_device_handle* aHandle)
{
    libusb_close(aHandle);
}

int KsLibUsbBackend::ClaimInterface(libusb_device_handle* aHandle, int aInterface)
{
    return libusb_claim_interface(aHandle, aInterface);
}

int KsLibUsbBackend::ReleaseInterface(libusb_device_handle* aHandle, int aInterface)
{
    return libusb_release_interface(aHandle, aInterface);
}

// aTransferred receives the bytes moved even when the call times out, which lets Read return a
// partial buffer after a time-out.
int KsLibUsbBackend::BulkTransfer(libusb_device_handle* aHandle, unsigned char aEndpoint, unsigned char* aData,
                                  int aLength, int* aTransferred, unsigned int aTimeout)
{
    return libusb_bulk_transfer(aHandle, aEndpoint, aData, aLength, aTransferred, aTimeout);
}

// Returns the byte count of the data stage, or a negative libusb error.
int KsLibUsbBackend::ControlTransfer(libusb_device_handle* aHandle, uint8_t aRequestType, uint8_t aRequest,
                                     uint16_t aValue, uint16_t aIndex, unsigned char* aData, uint16_t aLength,
                                     unsigned int aTimeout)
{
    return libusb_control_transfer(aHandle, aRequestType, aRequest, aValue, aIndex, aData, aLength, aTimeout);
}

} // namespace KestroConnection
