#pragma once

#include "device/KsSensorBelun.h"

#include <cstdint>

namespace KestroDevice {

// The Belunex (device type 13) over the register protocol, directly over SPI
// or through a Modbus carrier board attached with SetCarrier. Adds to the
// Belun model the crosstalk settings (0x200000), the pulse frequency
// (0x280008), the temperature scale (0x440000) and the system temperatures
// (0x4C0000, and 0x4C0008 for the predicted one).
//
// SetConfig opens one write-enable bracket around all its plain writes (the
// base's configuration block and compensation bytes, the crosstalk bytes)
// and then marks every configuration property clean, the carrier's included; GetConfig writes the
// configuration back when the LED intensity read had to be replaced by the
// nearest available level.
//
// Each of the four operations throws std::runtime_error "No connection
// associated to the device." without a register-protocol connection, before
// anything is read or written.
class KsSensorBelunex : public virtual KsSensorBelun
{
public:
    static constexpr uint32_t CROSSTALK_ADDRESS = 0x200000;
    static constexpr uint32_t PULSE_PERIOD_ADDRESS = 0x280008;
    static constexpr uint32_t TEMPERATURE_SCALE_ADDRESS = 0x440000;
    static constexpr uint32_t SYSTEM_TEMPERATURE_ADDRESS = 0x4C0000;
    static constexpr uint32_t PREDICTED_TEMPERATURE_ADDRESS = 0x4C0008;
    // The pulse frequency is this clock over the pulse period.
    static constexpr uint32_t PULSE_CLOCK = 100000000;

    KsSensorBelunex(KestroConnection::KsConnection* aConnection, bool aMostDerived = true);
    ~KsSensorBelunex() override;

    void GetConstants() override;
    void GetConfig() override;
    void SetConfig() override;
    void GetStates() override;

protected:
    // When set, GetStates also reads the predicted temperature. Nothing in
    // this model sets it.
    bool mReadPredictedTemperature = false;

private:
    KestroConnection::KsConnectionUniversal& RequireConnection() const;
};

} // namespace KestroDevice
