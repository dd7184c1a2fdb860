#pragma once

#include "connection/KsInterfaceUsb.h"

#include <libusb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KestroConnection {

class KsUsbBackend;

// The USB interface over libusb-1.0: the device of the description, opened
// with interface 0 claimed, bulk transfers with 1000 ms time-outs and the
// vendor identification request.
//
// Every libusb call goes through the process-wide backend (KsUsbBackend):
// the real library unless a test installed another one with SetBackend.
// Connections share one libusb context for the process (GetContext); each
// listing makes a context of its own.
//
// No lock: the owning sensor serialises the calls.
class KsLibUsb : public KsInterfaceUsb
{
public:
    static constexpr uint32_t READ_TIMEOUT_MS = 1000;
    static constexpr uint32_t WRITE_TIMEOUT_MS = 1000;
    // The most bytes one bulk read asks for.
    static constexpr uint32_t MAX_BULK_READ = 16384;
    // Identification request: vendor, device to host.
    static constexpr uint8_t IDENTIFICATION_REQUEST_TYPE = 0xC0;
    static constexpr uint8_t IDENTIFICATION_REQUEST = 0x20;
    static constexpr uint32_t IDENTIFICATION_TIMEOUT_MS = 1000;
    // Size of the data stage asked for, and of the local buffer it lands in.
    static constexpr uint16_t CONTROL_TRANSFER_SIZE = 500;
    static constexpr uint32_t CONTROL_BUFFER_SIZE = 512;

    KsLibUsb(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    ~KsLibUsb() override;

    // Opens the described device (by position on the bus, else found again
    // by vendor id, product id and serial number) and claims interface 0.
    // No device at all: TxComException "No USB device found."; a failed
    // search again: the "Reconnection failed, ..." texts; an open or claim
    // failure: "Error to connect USB device, Vendor ID: 0x.. Product ID:
    // 0x.." with the libusb error name as context (usually
    // LIBUSB_ERROR_ACCESS: no access rights to the device).
    void Connect() override;
    // Releases interface 0 and closes the device; nothing when closed.
    void Disconnect() override;
    // True while the device is open.
    bool IsConnected() const override;

    // Bulk read of at most MAX_BULK_READ bytes, and a second one for the
    // rest when the buffer is larger and the first read was full. A time-out
    // with nothing received throws TxTimeoutException; a time-out after some
    // bytes returns them; any other failure goes through CheckResult. A read
    // that fills a buffer of MAX_BULK_READ bytes or less throws
    // std::runtime_error "Receive buffer is too small". Closed:
    // TxNotConnectedException "USB device not connected.".
    uint32_t Read(uint8_t aEndpoint, uint8_t* aBuffer, uint32_t aSize) override;
    void Write(uint8_t aEndpoint, const uint8_t* aData, uint32_t aLength) override;
    // Asks for CONTROL_TRANSFER_SIZE bytes into a cleared local buffer, so
    // bytes the device did not send read as zeros; copies min(aLength, 512).
    void ControlTransfer(uint8_t aRequestType, uint8_t aRequest, uint8_t* aDestination, uint32_t aLength,
                         uint32_t aTimeoutMs) override;

    // The USB devices on the bus, as new KsConnectionInfoUsb objects (the
    // caller owns them). Vendor id 0 with product id 0: every device,
    // unidentified; vendor id 0 with a product id, or a product id 0: none;
    // otherwise the devices with both ids, opened and identified (one that
    // cannot be opened is listed as "????<n>" with the in-use flag; one whose
    // identification fails is skipped). A non-empty serial number keeps only
    // that device.
    static std::vector<KsConnectionInfo*> GetDeviceList(uint16_t aVendorId, uint16_t aProductId,
                                                        const std::string& aSerialNumber);
    // Negative libusb results as exceptions: -7 TxTimeoutException, -1 a
    // fatal TxComException with code -1, others a TxComException with the
    // result as code.
    static void CheckResult(int aResult);

    // The process-wide context of the connections, created once.
    static libusb_context* GetContext();

    // Installs a backend for the whole process (null: the real library).
    // Not owned; the caller keeps it alive while installed.
    static void SetBackend(KsUsbBackend* aBackend);
    static KsUsbBackend& Backend();

private:
    void CheckOpen() const;
    // One bulk read; returns the bytes received (see Read).
    uint32_t BulkRead(uint8_t aEndpoint, uint8_t* aBuffer, uint32_t aSize, bool aTimeoutIsEnd);
    // Opens the device and claims interface 0; on failure closes it again and
    // throws the connect error.
    void OpenAndClaim(libusb_device* aDevice);

    libusb_device_handle* mHandle = nullptr;
    uint32_t mReadTimeoutMs = READ_TIMEOUT_MS;
    uint32_t mWriteTimeoutMs = WRITE_TIMEOUT_MS;
};

} // namespace KestroConnection
