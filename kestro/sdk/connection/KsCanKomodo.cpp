/*
 * Drives a Komodo CAN adapter through the function table of KsKomodoLibrary. Connect, run only by
 * the master, opens and configures the adapter and records the table in mApi and the handle in
 * mHandle. Disconnect clears mHandle before releasing the adapter. Read and Write of a non-master
 * interface forward to the master, and Read hands each received frame to DispatchFrame, which
 * picks the receiving interface.
 */
#include "connection/KsCanKomodo.h"

#include "connection/KsCanReceivedFrame.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsKomodoLibrary.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <stdexcept>

namespace KestroConnection {

namespace {

constexpr uint32_t SETTLE_MS = 750;
constexpr int DRAIN_READS = 11;
// Eleven reads with a pause before each but the first give ten pauses, about 500 ms per start.
constexpr uint32_t DRAIN_STEP_MS = 50;
constexpr int DRAIN_STARTS_ON_EVENTS = 3;
constexpr size_t MAX_DATA = 8;

} // namespace

KsCanKomodo::KsCanKomodo(KsConnectionInfo* aInfo, KsConnection* aMaster)
    : KsInterfaceCan(aInfo, aMaster)
{
}

KsCanKomodo::~KsCanKomodo()
{
    // Exceptions must not leave a destructor, so any from Disconnect are swallowed.
    if (IsMaster() && mHandle != 0) {
        try {
            Disconnect();
        } catch (...) {
            // Nothing to report to while being destroyed.
        }
    }
}

uint32_t KsCanKomodo::Channel() const
{
    // Any non-zero channel in the description selects adapter channel 1.
    return CanInfo().GetChannel() == 0 ? 0u : 1u;
}

int KsCanKomodo::GetHandle() const
{
    return mHandle;
}

void KsCanKomodo::Connect()
{
    if (!IsMaster()) {
        throw std::logic_error("Only the \"master\" sensor can connect");
    }
    if (mHandle != 0) {
        throw std::runtime_error("Already connected");
    }
    const KsKomodoFunctions& api = KsKomodoLibrary::Functions();
    mApi = &api;
    const KsConnectionInfoCan& info = CanInfo();
    const uint32_t channel = Channel();

    // A negative result is a status code, turned into text for the message.
    const int handle = api.open(info.GetPort());
    if (handle < 0) {
        throw std::runtime_error("Unable to connect: " + api.StatusText(handle));
    }
    mHandle = handle;

    try {
        const uint32_t features = channel == 0 ? KM_FEATURES_CHANNEL_0 : KM_FEATURES_CHANNEL_1;
        // acquire returns the features it obtained; anything other than exactly the requested set
        // fails.
        if (api.acquire(mHandle, features) != int(features)) {
            throw std::runtime_error("Komodo configuration failed");
        }
        // The description holds kbit/s: 1000 becomes 1000000, and the adapter must report exactly
        // that rate.
        const uint32_t requested = uint32_t(info.GetBitRate()) * 1000u;
        const int actual = api.canBitrate(mHandle, channel, requested);
        if (actual < 0 || uint32_t(actual) != requested) {
            throw std::runtime_error("Cant set baudrate. Requested: " + std::to_string(requested) +
                                     "actual: " + std::to_string(actual));
        }
        if (api.timeout(mHandle, 0) < 0) {
            throw std::runtime_error("Cant timeout");
        }
        api.canTargetPower(mHandle, channel, 1);
        if (api.enable(mHandle) < 0) {
            throw std::runtime_error("Cant enable komodo");
        }
        KestroCore::SleepMilliseconds(SETTLE_MS);
        SetConnected(true);
        DrainInput();
    } catch (...) {
        // mHandle is set by now, so Disconnect releases the adapter before the original exception
        // is rethrown.
        Disconnect();
        throw;
    }
}

void KsCanKomodo::Disconnect()
{
    if (!IsMaster()) {
        throw std::logic_error("Only the \"master\" sensor can disconnect");
    }
    if (mHandle == 0) {
        return;
    }
    const int handle = mHandle;
    // The handle is cleared first, so a second Disconnect does nothing. mApi is set here, since
    // only Connect makes mHandle non-zero.
    mHandle = 0;
    SetConnected(false);
    mApi->disable(handle);
    mApi->canTargetPower(handle, Channel(), 0);
    mApi->close(handle);
}

void KsCanKomodo::DrainInput()
{
    for (int start = 1;; ++start) {
        try {
            for (int read = 0; read < DRAIN_READS; ++read) {
                if (read > 0) {
                    KestroCore::SleepMilliseconds(DRAIN_STEP_MS);
                }
                if (Read(this)) {
                    return;
                }
            }
            return;
        } catch (const std::runtime_error& error) {
            // Only errors that IsEventError accepts start the reads again, and only after starts 1
            // and 2; an event error on the third start, or any other error, propagates.
            if (!IsEventError(error) || start >= DRAIN_STARTS_ON_EVENTS) {
                throw;
            }
        }
    }
}

bool KsCanKomodo::Read(KsInterfaceCan* aTarget)
{
    if (!IsMaster()) {
        return GetMaster()->Read(aTarget);
    }
    const KsKomodoFunctions& api = mApi != nullptr ? *mApi : KsKomodoLibrary::Functions();
    km_can_read_record record{};
    uint8_t data[MAX_DATA] = {};
    const int result = api.canRead(mHandle, &record, int(MAX_DATA), data);
    if (result == KM_NOTHING_RECEIVED) {
        return false;
    }
    if (result < 0) {
        throw std::runtime_error("Couldnt read answer: " + api.StatusText(result));
    }
    const KsCanReceivedFrame frame = KsCanReceivedFrame::FromReadRecord(record, data, result);
    // Any event reported with the record becomes an error, even when it came with a frame.
    if (frame.mEvents != 0) {
        throw std::runtime_error(EventErrorText());
    }
    if (frame.mId == 0) {
        return false;
    }
    // Frames for other interfaces are still dispatched; the result is true only when the frame
    // went to aTarget.
    return DispatchFrame(frame.mId, frame.mData, frame.mCount) == aTarget;
}

void KsCanKomodo::Write(uint16_t aId, std::span<const uint8_t> aData)
{
    // Checked before forwarding, so a non-master rejects oversized data too.
    if (aData.size() > MAX_DATA) {
        throw std::invalid_argument("A CAN frame carries at most 8 data bytes, not " + std::to_string(aData.size()));
    }
    if (!IsMaster()) {
        GetMaster()->Write(aId, aData);
        return;
    }
    const KsKomodoFunctions& api = mApi != nullptr ? *mApi : KsKomodoLibrary::Functions();
    const uint32_t flags = CanInfo().GetStandardFrames() == 0 ? uint32_t(KM_CAN_FLAG_EXTENDED) : 0u;
    const int result = api.canWrite(mHandle, Channel(), flags, aId, int(aData.size()), aData.data());
    if (result != 0) {
        throw std::runtime_error("Cant write to sensor: " + api.StatusText(result));
    }
}

std::vector<KsConnectionInfo*> KsCanKomodo::GetDeviceList()
{
    const KsKomodoFunctions& api = KsKomodoLibrary::Functions();
    // The first call, with no buffer, only returns the number of ports; KM_LIBRARY_MISSING marks a
    // library that could not be loaded.
    const int count = api.findDevices(0, nullptr);
    if (count == KM_LIBRARY_MISSING) {
        throw std::runtime_error(KsKomodoLibrary::LOAD_ERROR);
    }
    if (count < 0) {
        throw std::runtime_error("Couldnt get CAN-komodo devices: " + api.StatusText(count));
    }
    std::vector<KsConnectionInfo*> result;
    if (count == 0) {
        return result;
    }
    std::vector<uint16_t> ports(size_t(count), 0);
    const int found = api.findDevices(count, ports.data());
    if (found < 0) {
        throw std::runtime_error("Couldnt get CAN-komodo devices: " + api.StatusText(found));
    }
    // The number found may differ from the count of the first call, so at most count ports are
    // read from the buffer.
    const int listed = std::min(found, count);
    result.reserve(size_t(listed));
    try {
        for (int i = 0; i < listed; ++i) {
            const std::string name = "CAN " + std::to_string(ports[size_t(i)]);
            result.push_back(new KsConnectionInfoCan(CONNECTION_CAN, name, ports[size_t(i)], 0, 1000, 0x750, 0x740, 1));
        }
    } catch (...) {
        for (KsConnectionInfo* info : result) {
            delete info;
        }
        throw;
    }
    return result;
}

} // namespace KestroConnection
