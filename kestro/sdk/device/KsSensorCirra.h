#pragma once

#include "device/KsSensorZarn.h"

#include <cstdint>

namespace KestroDevice {

// The Cirra (device type 8) over USB: a Zarn that watches detection zones and
// drives electrical outputs from them. It adds the zone configuration, the
// teaching of a zone by the sensor, the panel settings, and the measurement
// rates that the current acquisition settings allow, with a target refresh
// rate chosen from them. Everything else is the Zarn's.
//
// The Zarn part is a virtual base, so that a class that also derives from
// another Zarn class holds one Zarn part; such a class passes false as the
// most-derived flag and builds the Zarn part itself.
class KsSensorCirra : public virtual KsSensorZarn
{
public:
    static constexpr uint32_t ID_TARGET_REFRESH_RATE = 0x300000;
    static constexpr uint32_t ID_USEFUL_RANGE = 0x300001;
    // Teaching: at most this many status polls, this far apart.
    static constexpr int TEACH_POLLS = 50;
    static constexpr uint32_t TEACH_POLL_MS = 100;

    KsSensorCirra(KestroConnection::KsConnection* aConnection, bool aMostDerived = true);
    ~KsSensorCirra() override;

    // The rate list (0x10AD), then the Zarn's constants.
    void GetConstants() override;
    // Scales the distances by the distance scale, the Zarn's derivations, and
    // the target refresh rate's choices from the rate list (an empty list
    // keeps the previous choices).
    void UpdateConstants() override;
    // The Zarn's configuration, then the rates it allows; the target refresh
    // rate is then clean.
    void GetConfig() override;

    // Request 0x1001 with the current accumulation, oversampling and base
    // point count: the sensor answers the rates available for them.
    void ReadMeasurementRates();
    // aRate must be one of the target refresh rate's values (raw, as the
    // device stores it), else std::invalid_argument; request 0x1000.
    void SetTargetRefreshRate(uint32_t aRate);
    // Starts teaching a zone and polls its status every 100 ms: taught (3)
    // reads the configuration again and returns; anything else but "in
    // progress" (2), a status element without a byte for the zone, or 50
    // polls in progress throw std::runtime_error.
    void Teach(uint8_t aZone, uint16_t aParameter);
    // Request 0x8001 for the zone, then the configuration again.
    void SendZoneCommand(uint8_t aZone);

private:
    void AddCirraProperties();
    KestroConnection::KsProtocolTavrixUSB& CommandChannel() const;
};

} // namespace KestroDevice
