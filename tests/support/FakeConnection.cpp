#include "FakeConnection.h"

namespace KestroTest {

namespace {

KestroConnection::KsConnectionInfo* MakeInfo(int aConnectionType)
{
    return aConnectionType < 0 ? nullptr : new KestroConnection::KsConnectionInfo(aConnectionType, "fake");
}

} // namespace

FakeConnection::FakeConnection(int aConnectionType, uint16_t aDeviceType)
    : KsConnection(MakeInfo(aConnectionType), nullptr)
    , mOwnedInfo(GetConnectionInfo())
{
    SetDeviceType(aDeviceType);
}

FakeConnection::~FakeConnection()
{
    // A device that took the connection set the owns flag: the base then
    // destroys the description.
    if (IsOwner()) {
        mOwnedInfo.release();
    }
}

void FakeConnection::Connect()
{
    ++mConnectCalls;
    if (mConnectFailure) {
        mConnectFailure();
    }
    mConnected = true;
    if (mDeviceTypeAfterConnect != 0) {
        SetDeviceType(mDeviceTypeAfterConnect);
    }
}

void FakeConnection::Disconnect()
{
    mConnected = false;
}

bool FakeConnection::IsConnected() const
{
    return mConnected;
}

} // namespace KestroTest
