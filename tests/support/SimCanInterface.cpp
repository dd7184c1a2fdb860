/*
 * Connects a master CAN interface to a simulated bus through a handle opened in Connect, while a
 * non-master interface passes its reads and writes on to its master. A handle of 0 marks the port
 * as closed, and the destructor closes an open master. Read pulls one record from the bus, turns
 * it into a frame and dispatches it, and reports whether the frame went to the given target.
 */
#include "SimCanInterface.h"

#include "connection/KsCanReceivedFrame.h"
#include "connection/KsConnectionInfoCan.h"

#include <stdexcept>
#include <string>

namespace KestroTest {

using KestroConnection::KsCanReceivedFrame;
using KestroConnection::KsInterfaceCan;

SimCanInterface::SimCanInterface(KestroConnection::KsConnectionInfo* aInfo, KestroConnection::KsConnection* aOther,
                                 KestroSim::SimCanBus& aBus)
    : KsInterfaceCan(aInfo, aOther)
    , mBus(aBus)
{
}

SimCanInterface::~SimCanInterface()
{
    // Only a master holds a handle, so a slave's destructor leaves the bus alone, and a closed
    // master has nothing to release.
    if (IsMaster() && mHandle != 0) {
        Disconnect();
    }
}

void SimCanInterface::Connect()
{
    if (!IsMaster()) {
        throw std::logic_error("Only the \"master\" sensor can connect");
    }
    if (mHandle != 0) {
        throw std::runtime_error("Already connected");
    }
    const auto& info = static_cast<const KestroConnection::KsConnectionInfoCan&>(*GetConnectionInfo());
    // A negative result from Open is a status code, which becomes the text of the exception.
    const int handle = mBus.Open(info.GetPort());
    if (handle < 0) {
        throw std::runtime_error(std::string("Unable to connect: ") + mBus.StatusText(handle));
    }
    mHandle = handle;
    mBus.Enable(mHandle);
    SetConnected(true);
}

void SimCanInterface::Disconnect()
{
    if (!IsMaster()) {
        throw std::logic_error("Only the \"master\" sensor can disconnect");
    }
    if (mHandle == 0) {
        return;
    }
    // The port is disabled before it is closed, the reverse of Connect's open-then-enable order.
    mBus.Disable(mHandle);
    mBus.Close(mHandle);
    mHandle = 0;
    SetConnected(false);
}

bool SimCanInterface::Read(KsInterfaceCan* aTarget)
{
    if (!IsMaster()) {
        return GetMaster()->Read(aTarget);
    }
    km_can_read_record record{};
    uint8_t data[8] = {};
    const int result = mBus.Read(mHandle, &record, 8, data);
    // An empty bus is not an error: Read reports false so the caller can poll again.
    if (result == KM_NOTHING_RECEIVED) {
        return false;
    }
    if (result < 0) {
        throw std::runtime_error(std::string("Couldnt read answer: ") + mBus.StatusText(result));
    }
    const KsCanReceivedFrame frame = KsCanReceivedFrame::FromReadRecord(record, data, result);
    // Any bus event on the record is raised as an error before the frame is dispatched.
    if (frame.mEvents != 0) {
        throw std::runtime_error(EventErrorText());
    }
    // A frame with id 0 has nothing to dispatch.
    if (frame.mId == 0) {
        return false;
    }
    // True only when DispatchFrame names aTarget as the receiver of this frame.
    return DispatchFrame(frame.mId, frame.mData, frame.mCount) == aTarget;
}

void SimCanInterface::Write(uint16_t aId, std::span<const uint8_t> aData)
{
    // The length check comes before forwarding, so a slave also refuses oversized data.
    if (aData.size() > 8) {
        throw std::invalid_argument("A CAN frame carries at most 8 data bytes");
    }
    if (!IsMaster()) {
        GetMaster()->Write(aId, aData);
        return;
    }
    const auto& info = static_cast<const KestroConnection::KsConnectionInfoCan&>(*GetConnectionInfo());
    // A StandardFrames setting of 0 selects extended ids, and any nonzero channel maps to bus
    // channel 1.
    const uint32_t flags = info.GetStandardFrames() == 0 ? uint32_t(KM_CAN_FLAG_EXTENDED) : 0u;
    const uint32_t channel = info.GetChannel() == 0 ? 0u : 1u;
    const int result = mBus.Write(mHandle, channel, flags, aId, int(aData.size()), aData.data());
    if (result != 0) {
        throw std::runtime_error(std::string("Cant write to sensor: ") + mBus.StatusText(result));
    }
}

KestroSim::SimCanBus& SimCanInterface::Bus() const
{
    return mBus;
}

} // namespace KestroTest
