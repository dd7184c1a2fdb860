// Fuzzes what a Zarn sensor sends over USB, through an in-process USB
// backend with one device:
// - first byte even: the rest is a sequence of pushed messages, each a
//   16-bit little-endian length and that many bytes, delivered one per bulk
//   transfer on endpoint 2 to a Zarn whose constants are set, through
//   GetData (echoes and states, coordinates, swap);
// - first byte odd: the rest (cut or zero-padded to 232 bytes) is the
//   identification record, read when the stack connects and by the
//   identification step of GetConstants.
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsLibUsb.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "connection/KsUsbBackend.h"
#include "core/KsIntegerProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsWaitHooks.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorZarn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

namespace {

using namespace KestroConnection;

// One device at bus 1, address 1. Every request on endpoint 1 gets an answer
// without element that echoes its code; endpoint 2 delivers the queued
// messages, one per transfer.
class OneDeviceBackend : public KsUsbBackend
{
public:
    // The identification record that every control transfer returns. It is rebuilt at 232 bytes
    // for each input.
    std::vector<uint8_t> mIdentification;
    // Holds the answers queued by writes on endpoint 0x01. Reads on endpoint 0x81 take them back
    // in order.
    std::deque<std::vector<uint8_t>> mCommandAnswers;
    // Holds the pushed messages taken from the input. A bulk read on any endpoint other than 0x01
    // or 0x81 takes the front message.
    std::deque<std::vector<uint8_t>> mPushed;

    // Every handle the backend gives out (context, device, device handle) is the address of
    // mToken, so all of them compare equal and none needs freeing.
    int Init(libusb_context** aContext) override
    {
        *aContext = reinterpret_cast<libusb_context*>(&mToken);
        return 0;
    }
    void Exit(libusb_context*) override {}
    // The list holds one device and ends with a null entry; the returned count leaves that
    // terminator out.
    ssize_t GetDeviceList(libusb_context*, libusb_device*** aList) override
    {
        auto* list = new libusb_device*[2];
        list[0] = reinterpret_cast<libusb_device*>(&mToken);
        list[1] = nullptr;
        *aList = list;
        return 1;
    }
    void FreeDeviceList(libusb_device** aList, int) override { delete[] aList; }
    // The vendor and product are the same as those given to the connection info in the fuzz entry
    // point.
    int GetDeviceDescriptor(libusb_device*, libusb_device_descriptor* aDescriptor) override
    {
        *aDescriptor = {};
        aDescriptor->idVendor = 0x2C47;
        aDescriptor->idProduct = 0x0301;
        return 0;
    }
    uint8_t GetBusNumber(libusb_device*) override { return 1; }
    uint8_t GetDeviceAddress(libusb_device*) override { return 1; }
    int Open(libusb_device*, libusb_device_handle** aHandle) override
    {
        *aHandle = reinterpret_cast<libusb_device_handle*>(&mToken);
        return 0;
    }
    void Close(libusb_device_handle*) override {}
    int ClaimInterface(libusb_device_handle*, int) override { return 0; }
    int ReleaseInterface(libusb_device_handle*, int) override { return 0; }
    int BulkTransfer(libusb_device_handle*, unsigned char aEndpoint, unsigned char* aData, int aLength,
                     int* aTransferred, unsigned int) override
    {
        *aTransferred = 0;
        // A write on endpoint 0x01 always succeeds. It queues a 16-byte answer and reports the
        // whole request as sent.
        if (aEndpoint == 0x01) {
            std::vector<uint8_t> answer(16, 0);
            answer[0] = 2;
            answer[4] = 16;
            // If a request is shorter than 4 bytes, the echoed code in its answer stays zero.
            if (aLength >= 4) {
                // Bytes 2 and 3 of the request are echoed into bytes 8 and 9 of the answer.
                answer[8] = aData[2];
                answer[9] = aData[3];
            }
            mCommandAnswers.push_back(answer);
            *aTransferred = aLength;
            return 0;
        }
        std::deque<std::vector<uint8_t>>& queue = aEndpoint == 0x81 ? mCommandAnswers : mPushed;
        // When the queue is empty, the read reports a time-out, as an idle device would.
        if (queue.empty()) {
            return LIBUSB_ERROR_TIMEOUT;
        }
        // A message longer than the read buffer is cut to aLength, and its tail is lost because
        // the whole message is popped. A negative aLength copies nothing.
        const size_t count = std::min(queue.front().size(), static_cast<size_t>(std::max(aLength, 0)));
        if (count > 0) {
            std::memcpy(aData, queue.front().data(), count);
        }
        *aTransferred = static_cast<int>(count);
        queue.pop_front();
        return 0;
    }
    // Every control transfer returns the start of the identification record, whatever its request,
    // up to aLength bytes.
    int ControlTransfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char* aData,
                        uint16_t aLength, unsigned int) override
    {
        const size_t count = std::min<size_t>(aLength, mIdentification.size());
        std::memcpy(aData, mIdentification.data(), count);
        return static_cast<int>(count);
    }

private:
    // Only the address of this field is used, as the opaque handle value.
    int mToken = 0;
};

// Given as both wait hooks; it returns without waiting.
void NoWait(uint32_t) {}

// Sets index 0 of the integer property with id aId while holding the property's lock. The
// looked-up pointer is used as returned, so the id must be in aProperties.
void SetInteger(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId, int64_t aValue)
{
    auto* property = aProperties.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->ForceValue(0, aValue);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    // The first byte selects the mode, so an empty input has nothing to run.
    if (aSize == 0) {
        return 0;
    }
    // The backend and the wait hooks are installed once, on the first input. Later inputs reuse
    // the backend and only reset its queues and record.
    static OneDeviceBackend* backend = [] {
        auto* installed = new OneDeviceBackend;
        KsLibUsb::SetBackend(installed);
        KestroCore::KsWaitHooks::Set(&NoWait, &NoWait);
        return installed;
    }();
    // The queues are cleared so that no answer or message from an earlier input reaches this one.
    backend->mCommandAnswers.clear();
    backend->mPushed.clear();
    backend->mIdentification.assign(232, 0);
    // In odd mode, the input overwrites this byte only when at least 17 bytes follow the mode
    // byte.
    backend->mIdentification[16] = 9;

    const bool identification = (aData[0] & 1) != 0;
    const uint8_t* rest = aData + 1;
    const size_t restSize = aSize - 1;
    if (identification) {
        // A shorter rest leaves the tail of the default record in place; bytes beyond 232 are
        // ignored.
        std::memcpy(backend->mIdentification.data(), rest, std::min<size_t>(restSize, 232));
    } else {
        size_t position = 0;
        // Example: a rest of 05 00 AA BB reads length 5, but only 2 bytes are left, so a single
        // 2-byte message is queued. A lone trailing byte is dropped, and a length of 0 queues an
        // empty message.
        while (restSize - position >= 2) {
            const size_t length = rest[position] | (rest[position + 1] << 8);
            position += 2;
            const size_t taken = std::min(length, restSize - position);
            backend->mPushed.emplace_back(rest + position, rest + position + taken);
            position += taken;
        }
    }

    // The vendor, product, bus and address are the same as those the backend reports for its
    // single device.
    auto* info = new KsConnectionInfoUsb(CONNECTION_USB, "fuzz", 0x2C47, 0x0301, 1, 1, "",
                                         KsConnectionInfoUsb::IdentificationRecord{}, 0);
    auto* usb = new KsLibUsb(info, nullptr);
    auto* protocol = new KsProtocolTavrixUSB(info, usb);
    KestroDevice::KsSensorZarn zarn(protocol);
    try {
        zarn.Connect();
        // In identification mode the run ends after GetConstants. Any exception from Connect or
        // GetConstants also ends it.
        if (identification) {
            zarn.GetConstants();
            return 0;
        }
        using Ids = KestroCore::KsPropertyIds;
        KestroCore::KsPropertiesContainer& properties = *zarn.GetProperties();
        // The values GetData works with are forced here, not read through GetConstants.
        SetInteger(properties, Ids::ID_DISTANCE_SCALE, 100);
        SetInteger(properties, Ids::ID_AMPLITUDE_SCALE, 64);
        SetInteger(properties, Ids::ID_HORIZONTAL_SEGMENTS, 16);
        // The echo provider is initialised with the same 100 and 64 as the two scales above.
        zarn.GetResultEchoes()->Init(100, 64, KestroDevice::KsSensorZarn::MAX_DETECTIONS);
        zarn.SetDataMask(3);
    } catch (const std::exception&) {
        return 0;
    }
    // A refused message is still used up, because the backend pops each message before the stack
    // parses it. The loop stops once every queued message has been taken by a bulk read.
    while (!backend->mPushed.empty()) {
        try {
            zarn.GetData();
        } catch (const std::exception&) {
            // Refused messages are the expected outcome of most inputs.
        }
    }
    return 0;
}
