/*
 * Routes frames for CAN sensors that share one adapter. The master's table gives each interface an
 * Rx id and a block of TX_RANGE send identifiers. RegisterConnection refuses any entry whose
 * identifiers could collide with another's, and DispatchFrame hands each received identifier to
 * the entry whose block holds it. A non-master interface only points at its master, and a master's
 * destructor passes the table to a successor. WriteWithRetry pairs the subclass's Write and Read
 * into a request and answer, retrying on the bus-event exception.
 */
#include "connection/KsInterfaceCan.h"

#include "connection/KsConnectionInfoCan.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace KestroConnection {

using KestroCore::IntToString;

namespace {

// Reads polled after each write, 1 ms apart, before WriteWithRetry gives up with false.
constexpr int READS_PER_WRITE = 1001;
// Writes allowed in all when reads keep failing with the event error; the error after the third
// write is rethrown.
constexpr int WRITES_ON_EVENTS = 3;

std::string Hex(uint32_t aValue)
{
    return IntToString(aValue, 16, false);
}

// Ranges are computed in 32 bits: a base near 0xFFFF does not wrap round.
uint32_t RangeEnd(uint16_t aBase)
{
    // Last identifier of a block. Base 0x100 gives 0x100 + 98 - 1 = 0x161. Base 0xFFF0 gives
    // 0x10051, where 16-bit arithmetic would wrap to 0x51 and make the block look empty.
    return uint32_t(aBase) + KsInterfaceCan::TX_RANGE - 1;
}

bool InRange(uint32_t aId, uint16_t aBase)
{
    return aId >= aBase && aId <= RangeEnd(aBase);
}

// Runs before the base class is built, so a wrong description fails construction and CanInfo can
// static_cast later.
KsConnectionInfoCan* CheckedInfo(KsConnectionInfo* aInfo)
{
    auto* info = dynamic_cast<KsConnectionInfoCan*>(aInfo);
    if (info == nullptr) {
        throw std::invalid_argument("A CAN interface needs a CAN connection description");
    }
    return info;
}

} // namespace

// The base gets no lower interface, because sharing goes through mMaster instead. If
// RegisterConnection throws, this destructor never runs, and no entry was appended.
KsInterfaceCan::KsInterfaceCan(KsConnectionInfo* aInfo, KsConnection* aOther)
    : KsConnection(CheckedInfo(aInfo), nullptr)
    , mMaster(dynamic_cast<KsInterfaceCan*>(aOther))
{
    if (mMaster != nullptr) {
        mMaster->RegisterConnection(this);
    } else {
        RegisterConnection(this);
    }
}

KsInterfaceCan::~KsInterfaceCan()
{
    if (mMaster != nullptr) {
        mMaster->UnregisterConnection(this);
        return;
    }
    UnregisterConnection(this);
    if (mRegistrations.empty()) {
        return;
    }
    // The first remaining entry inherits the table. Its adopted copy lists itself, and
    // AdoptRegistrations clears its mMaster before the others are pointed at it.
    KsInterfaceCan* heir = mRegistrations.front().mInterface;
    heir->AdoptRegistrations(mRegistrations);
    for (const Registration& entry : mRegistrations) {
        if (entry.mInterface != heir) {
            entry.mInterface->mMaster = heir;
        }
    }
    mRegistrations.clear();
}

void KsInterfaceCan::AdoptRegistrations(const std::vector<Registration>& aTable)
{
    mMaster = nullptr;
    mRegistrations = aTable;
}

void KsInterfaceCan::RegisterConnection(KsInterfaceCan* aInterface)
{
    if (mMaster != nullptr) {
        throw std::logic_error("Only the master can register connection");
    }
    if (aInterface == nullptr) {
        throw std::invalid_argument("No CAN interface to register");
    }
    const KsConnectionInfoCan& info = aInterface->CanInfo();
    const uint32_t rx = info.GetRxId();
    const uint16_t tx = info.GetBaseTxId();
    if (InRange(rx, tx)) {
        throw std::logic_error("Connection ids rx and tx (may) overlap");
    }
    for (const Registration& entry : mRegistrations) {
        const uint32_t r = entry.mRxId;
        const uint16_t t = entry.mBaseTxId;
        if (rx == r) {
            throw std::logic_error("Connection Rx id overlap: " + Hex(rx));
        }
        if (InRange(rx, t)) {
            throw std::logic_error("Connection id Rx/Tx overlap: " + Hex(rx) + "overlap " + Hex(t) + " to " +
                                   Hex(RangeEnd(t)));
        }
        if (InRange(r, tx)) {
            throw std::logic_error("Connection id Tx/Rx overlap: " + Hex(r) + "overlap " + Hex(tx) + " to " +
                                   Hex(RangeEnd(tx)));
        }
        // Two blocks of equal length overlap when each starts no later than the other ends. tx
        // 0x100 (to 0x161) and t 0x150 (to 0x1B1) collide, since 0x150 <= 0x161 and 0x100 <=
        // 0x1B1.
        if (uint32_t(t) <= RangeEnd(tx) && uint32_t(tx) <= RangeEnd(t)) {
            throw std::logic_error("Connection Tx id overlap: [" + Hex(tx) + ";" + Hex(RangeEnd(tx)) +
                                   "] overlap [" + Hex(t) + ";" + Hex(RangeEnd(t)) + "]");
        }
    }
    mRegistrations.push_back({aInterface, info.GetRxId(), tx});
}

void KsInterfaceCan::UnregisterConnection(KsInterfaceCan* aInterface)
{
    if (mMaster != nullptr) {
        throw std::logic_error("Only the master can unregister connection");
    }
    std::erase_if(mRegistrations, [aInterface](const Registration& aEntry) { return aEntry.mInterface == aInterface; });
}

KsInterfaceCan* KsInterfaceCan::DispatchFrame(uint32_t aId, const uint8_t* aData, size_t aCount)
{
    if (mMaster != nullptr) {
        throw std::logic_error("Only the master can forward data");
    }
    // Only identifiers up to 0xFFFF are searched, so the cast to uint16_t below loses nothing;
    // larger ones go straight to the throw.
    if (aId <= 0xFFFF) {
        for (const Registration& entry : mRegistrations) {
            if (InRange(aId, entry.mBaseTxId)) {
                KsCanFrame frame;
                frame.mId = static_cast<uint16_t>(aId);
                // Bytes beyond the frame's data array are dropped; a null aData or a zero count
                // copies nothing.
                const size_t count = std::min<size_t>(aCount, sizeof(frame.mData));
                if (aData != nullptr && count > 0) {
                    std::memcpy(frame.mData, aData, count);
                }
                KsInterfaceCan* receiver = entry.mInterface;
                receiver->EmitSignal(NEW_DATA, &frame);
                return receiver;
            }
        }
    }
    throw std::runtime_error("Unexpected id received: " + Hex(aId));
}

bool KsInterfaceCan::IsMaster() const
{
    return mMaster == nullptr;
}

KsInterfaceCan* KsInterfaceCan::GetMaster() const
{
    return mMaster;
}

const std::vector<KsInterfaceCan::Registration>& KsInterfaceCan::GetRegistrations() const
{
    return mRegistrations;
}

bool KsInterfaceCan::IsConnected() const
{
    return mConnected;
}

void KsInterfaceCan::SetConnected(bool aConnected)
{
    mConnected = aConnected;
}

KsConnectionInfoCan& KsInterfaceCan::CanInfo() const
{
    return *static_cast<KsConnectionInfoCan*>(GetConnectionInfo());
}

bool KsInterfaceCan::WriteWithRetry(uint16_t aId, std::span<const uint8_t> aData)
{
    // Counting from 1 lets exactly three writes happen: event errors after writes 1 and 2 start
    // over, and one after write 3 is rethrown. Errors from Write itself are outside the try and
    // always propagate.
    for (int write = 1;; ++write) {
        Write(aId, aData);
        try {
            for (int read = 0; read < READS_PER_WRITE; ++read) {
                // Read(this) dispatches frames meant for other interfaces on the way and is true
                // only for one addressed here.
                if (Read(this)) {
                    return true;
                }
                KestroCore::SleepMilliseconds(1);
            }
            return false;
        } catch (const std::runtime_error& error) {
            if (!IsEventError(error) || write >= WRITES_ON_EVENTS) {
                throw;
            }
        }
    }
}

const std::string& KsInterfaceCan::EventErrorText()
{
    static const std::string text = "Event error";
    return text;
}

// Event errors are told apart by their exact what() text, not by their type.
bool KsInterfaceCan::IsEventError(const std::exception& aError)
{
    return EventErrorText() == aError.what();
}

} // namespace KestroConnection
