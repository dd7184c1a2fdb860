#pragma once

#include "connection/KsConnection.h"
#include "connection/KsConnectionInfo.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace KestroTest {

// A connection layer without a transport, over a description of a chosen
// connection type that it owns: Connect and Disconnect only count and flip a
// flag (mConnectFailure, when set, runs instead of connecting and may
// throw), and the device type is whatever the test sets. It has no lower
// interface. Its description dies with it, also when a device took it (owns
// flag set).
class FakeConnection : public KestroConnection::KsConnection
{
public:
    // aConnectionType < 0: no description at all.
    explicit FakeConnection(int aConnectionType, uint16_t aDeviceType = 0);
    ~FakeConnection() override;

    void Connect() override;
    void Disconnect() override;
    bool IsConnected() const override;

    int mConnectCalls = 0;
    bool mConnected = false;
    std::function<void()> mConnectFailure;
    // Device type to report after Connect (0: keep the current one).
    uint16_t mDeviceTypeAfterConnect = 0;

private:
    std::unique_ptr<KestroConnection::KsConnectionInfo> mOwnedInfo;
};

} // namespace KestroTest
