#pragma once

#include "ScopedInstantWaits.h"
#include "SimBelunPersonality.h"
#include "SimRegisterDevice.h"
#include "SimUniversalConnection.h"

#include "core/KsPropertiesContainer.h"
#include "core/KsIntegerProperty.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace KestroTest {

// A sensor of the Belun family over an in-process register device that holds
// a simulated Belun image: instant waits, the device, its connection (owned
// by the sensor) and the sensor, with the device's log cleared. aPrepare
// installs more on the device (an updater, say) before the connection opens.
template <typename Sensor>
struct BelunBench
{
    using Image = KestroSim::SimBelunPersonality::Description;

    explicit BelunBench(const Image& aImage = {},
                        uint32_t aTransaction = SimUniversalConnection::SPI_TRANSACTION,
                        const std::function<void(KestroSim::SimRegisterDevice&)>& aPrepare = {})
    {
        KestroSim::SimBelunPersonality(aImage).Install(*device);
        if (aPrepare) {
            aPrepare(*device);
        }
        connection = new SimUniversalConnection(device, aTransaction);
        connection->Connect();
        sensor = std::make_unique<Sensor>(connection);
        device->ClearTransactions();
    }

    KestroCore::KsPropertiesContainer& P() { return *sensor->GetProperties(); }
    uint64_t Int(uint32_t aId) { return P().GetIntegerProperty(aId)->template ValueT<uint64_t>(0); }
    // Opcodes sent, status reads left out, oldest first.
    std::vector<uint8_t> Opcodes() const
    {
        std::vector<uint8_t> list;
        for (const auto& t : device->GetTransactions()) {
            list.push_back(t.mOpcode);
        }
        return list;
    }
    // The data of the writes at aAddress, oldest first.
    std::vector<std::vector<uint8_t>> WritesAt(uint32_t aAddress) const
    {
        std::vector<std::vector<uint8_t>> writes;
        for (const auto& t : device->GetTransactions(KestroSim::SimRegisterDevice::OP_WRITE)) {
            if (t.mAddress == aAddress) {
                writes.push_back(t.mData);
            }
        }
        return writes;
    }

    ScopedInstantWaits waits;
    std::shared_ptr<KestroSim::SimRegisterDevice> device = std::make_shared<KestroSim::SimRegisterDevice>();
    SimUniversalConnection* connection = nullptr; // owned by the sensor
    std::unique_ptr<Sensor> sensor;
};

} // namespace KestroTest
