#pragma once

#include "connection/KsConnectionInfoCan.h"
#include "connection/KsProtocolCan.h"

#include "ScopedInstantWaits.h"
#include "SimCanBus.h"
#include "SimCanInterface.h"
#include "SimCanResponder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KestroTest {

// A CAN sensor model over SimCanInterface with its simulated peer P on one
// in-process bus, everything under ScopedInstantWaits: the interface is
// connected, the protocol (of the peer's variant, owning the interface and
// the description) is handed to the model S, which owns it.
template <typename S, typename P>
struct CanSensorOnBus {
    static constexpr uint16_t RX = 0x740;
    static constexpr uint16_t BASE = 0x750;

    explicit CanSensorOnBus(uint16_t aDeviceType)
    {
        bus.Attach(&peer);
        auto* info = new KestroConnection::KsConnectionInfoCan(KestroConnection::CONNECTION_CAN, "CAN 0", 0, 0, 1000,
                                                               BASE, RX, 1);
        auto* can = new SimCanInterface(info, nullptr, bus);
        can->Connect();
        protocol = new KestroConnection::KsProtocolCan(
            info, can, peer.GetVariant() == KestroSim::SimCanResponder::Variant::Zarn);
        protocol->SetOwner(true);
        protocol->SetDeviceType(aDeviceType);
        sensor = std::make_unique<S>(protocol);
    }

    // The frames written from index aFirst on, as data bytes.
    std::vector<std::vector<uint8_t>> WrittenSince(size_t aFirst) const
    {
        std::vector<std::vector<uint8_t>> frames;
        const auto& written = bus.WrittenFrames();
        for (size_t i = aFirst; i < written.size(); ++i) {
            frames.emplace_back(written[i].mData, written[i].mData + written[i].mLength);
        }
        return frames;
    }

    ScopedInstantWaits waits;
    KestroSim::SimCanBus bus;
    P peer{RX, BASE};
    KestroConnection::KsProtocolCan* protocol = nullptr;
    std::unique_ptr<S> sensor;
};

} // namespace KestroTest
