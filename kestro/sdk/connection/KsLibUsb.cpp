/*
 * Connects to a USB device through libusb, with every libusb call going through a KsUsbBackend
 * that tests can replace process-wide. Listing opens its own short-lived context and filters
 * devices by vendor and product. For each match it reads an identification record over a control
 * transfer to learn the serial number, and returns descriptions that the caller owns. Connect uses
 * one context shared across the process: it finds the described device by bus number and address,
 * or, when the device has moved, lists again by vendor, product and serial and requires exactly
 * one match; it then opens the device and claims interface 0. Read, Write and ControlTransfer use
 * that claimed handle, and CheckResult turns negative libusb results into the SDK's exceptions.
 */
#include "connection/KsLibUsb.h"

#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsLibUsbBackend.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace KestroConnection {

using KestroException::TxComException;
using KestroException::TxNotConnectedException;
using KestroException::TxTimeoutException;

namespace {

// Null selects the real backend; the pointer is atomic, so SetBackend and Backend may run on
// different threads without a data race.
std::atomic<KsUsbBackend*> sBackend{nullptr};

KsLibUsbBackend& RealBackend()
{
    // Created on first use and kept until the process ends; its address also identifies it in
    // GetContext.
    static KsLibUsbBackend backend;
    return backend;
}

std::string Hex(uint16_t aValue)
{
    return KestroCore::IntToString(aValue, 16, false);
}

// Frees a device list and, for a listing, its own context.
class DeviceList
{
public:
    DeviceList(KsUsbBackend& aBackend, libusb_context* aContext)
        : mBackend(aBackend)
    {
        // A negative count is a libusb error code and becomes the exception's code; because the
        // constructor then throws, the destructor never runs for it.
        const ssize_t count = mBackend.GetDeviceList(aContext, &mList);
        if (count < 0) {
            mList = nullptr;
            throw TxComException("Get Device Error", static_cast<int>(count), false);
        }
        mCount = static_cast<size_t>(count);
    }
    ~DeviceList()
    {
        if (mList != nullptr) {
            mBackend.FreeDeviceList(mList, 1);
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    size_t Size() const { return mCount; }
    libusb_device* operator[](size_t aIndex) const { return mList[aIndex]; }

private:
    KsUsbBackend& mBackend;
    libusb_device** mList = nullptr;
    size_t mCount = 0;
};

class ListingContext
{
public:
    explicit ListingContext(KsUsbBackend& aBackend)
        : mBackend(aBackend)
    {
        // Init failure throws before any context exists, so the destructor's Exit runs only for a
        // context that was actually made.
        if (mBackend.Init(&mContext) < 0) {
            throw TxComException("USB Init Error", 0, false);
        }
    }
    ~ListingContext() { mBackend.Exit(mContext); }
    ListingContext(const ListingContext&) = delete;
    ListingContext& operator=(const ListingContext&) = delete;

    libusb_context* Get() const { return mContext; }

private:
    KsUsbBackend& mBackend;
    libusb_context* mContext = nullptr;
};

// The zero-terminated text of a record field, never read past the field.
std::string FieldText(const KsConnectionInfoUsb::IdentificationRecord& aRecord, size_t aBegin, size_t aEnd)
{
    // When the range holds no zero byte, the whole range becomes the text; e.g. bytes 'A', 'B', 0
    // at the start of the range give "AB".
    const auto first = aRecord.begin() + static_cast<std::ptrdiff_t>(aBegin);
    const auto last = aRecord.begin() + static_cast<std::ptrdiff_t>(aEnd);
    return std::string(first, std::find(first, last, uint8_t{0}));
}

// The identification request on an open handle; throws as CheckResult.
KsConnectionInfoUsb::IdentificationRecord ReadIdentification(KsUsbBackend& aBackend, libusb_device_handle* aHandle)
{
    unsigned char buffer[KsLibUsb::CONTROL_BUFFER_SIZE] = {};
    const int result = aBackend.ControlTransfer(aHandle, KsLibUsb::IDENTIFICATION_REQUEST_TYPE,
                                                KsLibUsb::IDENTIFICATION_REQUEST, 0, 0, buffer,
                                                KsLibUsb::CONTROL_TRANSFER_SIZE, KsLibUsb::IDENTIFICATION_TIMEOUT_MS);
    // The buffer starts zeroed, and CheckResult runs before the copy, so a failing request throws
    // and only a successful one fills the record.
    KsLibUsb::CheckResult(result);
    KsConnectionInfoUsb::IdentificationRecord record{};
    std::memcpy(record.data(), buffer, record.size());
    return record;
}

} // namespace

KsLibUsb::KsLibUsb(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : KsInterfaceUsb(aInfo, aLowerInterface)
{
}

KsLibUsb::~KsLibUsb()
{
    Disconnect();
}

void KsLibUsb::SetBackend(KsUsbBackend* aBackend)
{
    // Storing null switches back to the real backend.
    sBackend.store(aBackend);
}

KsUsbBackend& KsLibUsb::Backend()
{
    KsUsbBackend* backend = sBackend.load();
    return backend != nullptr ? *backend : RealBackend();
}

libusb_context* KsLibUsb::GetContext()
{
    KsUsbBackend& backend = Backend();
    if (&backend != &RealBackend()) {
        // A test backend hands out its own context (it is never passed to
        // the library).
        libusb_context* context = nullptr;
        if (backend.Init(&context) < 0) {
            throw TxComException("USB Init Error", 0, false);
        }
        return context;
    }
    static std::once_flag once;
    static libusb_context* context = nullptr;
    static int result = 0;
    // call_once runs Init once per process and keeps its result, so a failed init is never retried
    // and every later call throws the same code; a successful context is shared and never exited.
    std::call_once(once, [] { result = RealBackend().Init(&context); });
    if (result < 0) {
        throw TxComException("USB Init Error", result, false);
    }
    return context;
}

void KsLibUsb::CheckResult(int aResult)
{
    if (aResult >= 0) {
        return;
    }
    // libusb_error_name gives the constant's name, e.g. LIBUSB_ERROR_TIMEOUT (-7) becomes the
    // TxTimeoutException text "LibUsb error: LIBUSB_ERROR_TIMEOUT(-7)".
    const std::string name = libusb_error_name(aResult);
    // Appended piece by piece: GCC 12 sees a false overlap in the inlined
    // "(" + std::string&& (-Wrestrict).
    std::string number(1, '(');
    number += std::to_string(aResult);
    number += ')';
    if (aResult == LIBUSB_ERROR_TIMEOUT) {
        throw TxTimeoutException("LibUsb error: " + name + number, false);
    }
    // Only an I/O error is thrown with true, the flag the fatal failures use elsewhere; every
    // other code is thrown as not fatal.
    if (aResult == LIBUSB_ERROR_IO) {
        throw TxComException("LibUsb connection error: " + name + number, aResult, true);
    }
    throw TxComException("LibUsb error: " + name + number, aResult, false);
}

std::vector<KsConnectionInfo*> KsLibUsb::GetDeviceList(uint16_t aVendorId, uint16_t aProductId,
                                                       const std::string& aSerialNumber)
{
    KsUsbBackend& backend = Backend();
    // Declared before the list, so the list is freed before its context exits.
    ListingContext context(backend);
    DeviceList list(backend, context.Get());

    std::vector<std::unique_ptr<KsConnectionInfo>> found;
    int inUseCount = 0;
    for (size_t i = 0; i < list.Size(); ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor{};
        const int described = backend.GetDeviceDescriptor(device, &descriptor);
        if (described < 0) {
            throw TxComException("Failed to get device descriptor", described, false);
        }

        // With both IDs 0, no device is opened and serial stays empty, so a nonempty aSerialNumber
        // then matches nothing. With only one of the two IDs 0, every device is skipped.
        const bool everyDevice = aVendorId == 0 && aProductId == 0;
        std::string serial;
        uint8_t inUse = 0;
        KsConnectionInfoUsb::IdentificationRecord record{};
        if (!everyDevice) {
            if (aVendorId == 0 || aProductId == 0 || descriptor.idVendor != aVendorId ||
                descriptor.idProduct != aProductId) {
                continue;
            }
            libusb_device_handle* handle = nullptr;
            if (backend.Open(device, &handle) == 0 && handle != nullptr) {
                try {
                    record = ReadIdentification(backend, handle);
                } catch (const TxComException&) {
                    backend.Close(handle);
                    continue;
                }
                backend.Close(handle);
                // The serial is taken from bytes 104 up to 200 of the record and ends early at a
                // zero byte.
                serial = FieldText(record, 104, 200);
            } else {
                serial = "????" + std::to_string(inUseCount++);
                inUse = 1;
            }
        }
        if (!aSerialNumber.empty() && serial != aSerialNumber) {
            continue;
        }

        std::string name = KsConnectionInfoUsb::MakeDisplayName(descriptor.idVendor, descriptor.idProduct, serial);
        // Devices without a serial, which means every device when both IDs are 0, are named by
        // their hexadecimal IDs instead.
        if (serial.empty()) {
            name = "USB vendor ID: " + Hex(descriptor.idVendor) + " product ID: " + Hex(descriptor.idProduct);
        }
        found.push_back(std::make_unique<KsConnectionInfoUsb>(
            CONNECTION_USB, name, descriptor.idVendor, descriptor.idProduct, backend.GetBusNumber(device),
            backend.GetDeviceAddress(device), serial, record, inUse));
    }

    // Ownership passes to the caller only once the loop has finished; if a descriptor read throws,
    // the unique_ptrs free everything collected so far.
    std::vector<KsConnectionInfo*> result;
    result.reserve(found.size());
    for (auto& info : found) {
        result.push_back(info.release());
    }
    return result;
}

void KsLibUsb::OpenAndClaim(libusb_device* aDevice)
{
    KsUsbBackend& backend = Backend();
    const KsConnectionInfoUsb& info = GetUsbInfo();
    libusb_device_handle* handle = nullptr;
    // An Open error skips the claim; claimed records what must be undone, so a failed claim only
    // closes the handle.
    int result = backend.Open(aDevice, &handle);
    bool claimed = false;
    if (result >= 0) {
        result = backend.ClaimInterface(handle, 0);
        claimed = result >= 0;
    }
    if (result < 0) {
        if (handle != nullptr) {
            if (claimed) {
                backend.ReleaseInterface(handle, 0);
            }
            backend.Close(handle);
        }
        TxComException error("Error to connect USB device, Vendor ID: " + Hex(info.GetVendorId()) +
                                 " Product ID: " + Hex(info.GetProductId()),
                             result, false);
        // The exception's code is the failing libusb result, and its context is that error's name.
        error.SetContext(libusb_error_name(result));
        throw error;
    }
    // mHandle is set only after both steps succeed, so a failure leaves the layer disconnected.
    mHandle = handle;
}

void KsLibUsb::Connect()
{
    Disconnect();
    KsUsbBackend& backend = Backend();
    const KsConnectionInfoUsb& info = GetUsbInfo();
    // The list comes from the shared context and lives until Connect returns, so its device
    // pointers stay usable for both passes.
    DeviceList list(backend, GetContext());
    if (list.Size() == 0) {
        throw TxComException("No USB device found.", 0, false);
    }

    // First pass: the device at the stored bus number and address is taken without checking its
    // identity.
    for (size_t i = 0; i < list.Size(); ++i) {
        if (backend.GetBusNumber(list[i]) == info.GetBusNumber() &&
            backend.GetDeviceAddress(list[i]) == info.GetDeviceAddress()) {
            OpenAndClaim(list[i]);
            return;
        }
    }

    // The device left its place (unplugged, reset): find it again by
    // identity.
    const std::string vendor = std::to_string(info.GetVendorId());
    const std::string product = std::to_string(info.GetProductId());
    const std::string& serial = info.GetSerialNumber();
    std::vector<std::unique_ptr<KsConnectionInfo>> matches;
    // GetDeviceList lists in its own context and opens each vendor and product match to read its
    // serial; the descriptions it returns are owned here by unique_ptrs.
    for (KsConnectionInfo* match : GetDeviceList(info.GetVendorId(), info.GetProductId(), serial)) {
        matches.emplace_back(match);
    }
    // The IDs in these messages are decimal, e.g. vendor 0x1234 shows as 4660, unlike the
    // hexadecimal text that OpenAndClaim uses.
    if (matches.empty()) {
        throw TxComException("Reconnection failed, no device found with vendor ID: " + vendor + ", product ID: " +
                                 product + " and serial number: " + serial,
                             0, false);
    }
    if (matches.size() > 1) {
        throw TxComException("Reconnection failed, more than one device found with vendor ID: " + vendor +
                                 ", product ID: " + product + " and serial number: " + serial,
                             0, false);
    }
    const auto& match = static_cast<const KsConnectionInfoUsb&>(*matches.front());
    // The single match is looked up in the first list, so a device that appeared only after that
    // list was taken is not found here and ends in the final throw.
    for (size_t i = 0; i < list.Size(); ++i) {
        if (backend.GetBusNumber(list[i]) == match.GetBusNumber() &&
            backend.GetDeviceAddress(list[i]) == match.GetDeviceAddress()) {
            OpenAndClaim(list[i]);
            return;
        }
    }
    throw TxComException("Reconnection failed, no device found with vendor ID: " + vendor + " product ID: " +
                             product + ", serial number: " + serial +
                             ", bus number: " + std::to_string(info.GetBusNumber()) +
                             " and device address: " + std::to_string(info.GetDeviceAddress()),
                         0, false);
}

void KsLibUsb::Disconnect()
{
    if (mHandle == nullptr) {
        return;
    }
    KsUsbBackend& backend = Backend();
    // Interface 0 is released before the handle is closed; the early return above makes repeated
    // calls, such as the one from the destructor, do nothing.
    backend.ReleaseInterface(mHandle, 0);
    backend.Close(mHandle);
    mHandle = nullptr;
}

bool KsLibUsb::IsConnected() const
{
    return mHandle != nullptr;
}

void KsLibUsb::CheckOpen() const
{
    if (mHandle == nullptr) {
        throw TxNotConnectedException("USB device not connected.", true);
    }
}

uint32_t KsLibUsb::BulkRead(uint8_t aEndpoint, uint8_t* aBuffer, uint32_t aSize, bool aTimeoutIsEnd)
{
    int transferred = 0;
    // 0x80 sets the IN direction bit, e.g. endpoint 0x01 is read as 0x81; the wait is limited by
    // mReadTimeoutMs.
    const int result = Backend().BulkTransfer(mHandle, static_cast<unsigned char>(aEndpoint | 0x80), aBuffer,
                                              static_cast<int>(aSize), &transferred, mReadTimeoutMs);
    // transferred is clamped to 0..aSize before it is used as a byte count.
    const uint32_t received = static_cast<uint32_t>(std::clamp<int>(transferred, 0, static_cast<int>(aSize)));
    // A time-out that brought data returns the data. A time-out with no data throws
    // TxTimeoutException, unless aTimeoutIsEnd marks the time-out as the normal end of a message,
    // in which case 0 is returned.
    if (result == LIBUSB_ERROR_TIMEOUT) {
        if (received == 0 && !aTimeoutIsEnd) {
            CheckResult(result);
        }
        return received;
    }
    CheckResult(result);
    return received;
}

uint32_t KsLibUsb::Read(uint8_t aEndpoint, uint8_t* aBuffer, uint32_t aSize)
{
    CheckOpen();
    if (aBuffer == nullptr || aSize == 0) {
        throw std::invalid_argument("No receive buffer");
    }
    const uint32_t first = BulkRead(aEndpoint, aBuffer, std::min(aSize, MAX_BULK_READ), false);
    // A second transfer starts only when the first one came back full and the buffer has room
    // left; its size is capped at INT_MAX because the transfer length is an int.
    if (aSize > MAX_BULK_READ && first == MAX_BULK_READ) {
        // A message of exactly MAX_BULK_READ bytes ends with a time-out here.
        const uint32_t second =
            BulkRead(aEndpoint, aBuffer + MAX_BULK_READ, std::min<uint32_t>(aSize - MAX_BULK_READ, INT_MAX), true);
        return first + second;
    }
    // A buffer no larger than MAX_BULK_READ that came back full may have cut the message short, so
    // the read is refused instead of returned.
    if (first == aSize) {
        throw std::runtime_error("Receive buffer is too small");
    }
    return first;
}

void KsLibUsb::Write(uint8_t aEndpoint, const uint8_t* aData, uint32_t aLength)
{
    CheckOpen();
    // The backend takes the length as an int, so larger writes are refused before the cast.
    if (aLength > static_cast<uint32_t>(INT_MAX)) {
        throw std::invalid_argument("USB write too large: " + std::to_string(aLength) + " bytes");
    }
    int transferred = 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer
    // only reads it.
    const int result = Backend().BulkTransfer(mHandle, aEndpoint, const_cast<uint8_t*>(aData),
                                              static_cast<int>(aLength), &transferred, mWriteTimeoutMs);
    CheckResult(result);
}

void KsLibUsb::ControlTransfer(uint8_t aRequestType, uint8_t aRequest, uint8_t* aDestination, uint32_t aLength,
                               uint32_t aTimeoutMs)
{
    CheckOpen();
    unsigned char buffer[CONTROL_BUFFER_SIZE] = {};
    // The request always asks for CONTROL_TRANSFER_SIZE bytes with value and index 0, whatever
    // aLength is. aLength only limits the copy, which is capped at CONTROL_BUFFER_SIZE, and a null
    // aDestination discards the data.
    const int result =
        Backend().ControlTransfer(mHandle, aRequestType, aRequest, 0, 0, buffer, CONTROL_TRANSFER_SIZE, aTimeoutMs);
    CheckResult(result);
    if (aDestination != nullptr) {
        std::memcpy(aDestination, buffer, std::min(aLength, CONTROL_BUFFER_SIZE));
    }
}

} // namespace KestroConnection
