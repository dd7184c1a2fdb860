#pragma once

#include "connection/KsInterfaceCan.h"

#include "SimCanBus.h"

namespace KestroTest {

// An in-process CAN interface whose reads and writes go straight to a
// SimCanBus, without the adapter library: for the registration, dispatch and
// protocol tests and for fast tests of the CAN sensor models. Reads convert
// and dispatch frames exactly as the Komodo interface does.
class SimCanInterface : public KestroConnection::KsInterfaceCan
{
public:
    SimCanInterface(KestroConnection::KsConnectionInfo* aInfo, KestroConnection::KsConnection* aOther,
                    KestroSim::SimCanBus& aBus);
    ~SimCanInterface() override;

    // Master only (std::logic_error otherwise): opens and enables the port
    // of the description; Disconnect closes it.
    void Connect() override;
    void Disconnect() override;

    bool Read(KestroConnection::KsInterfaceCan* aTarget) override;
    void Write(uint16_t aId, std::span<const uint8_t> aData) override;

    KestroSim::SimCanBus& Bus() const;

private:
    KestroSim::SimCanBus& mBus;
    int mHandle = 0;
};

} // namespace KestroTest
