#pragma once

#include <array>
#include <cstdint>

namespace KestroDevice {

// The 16-bit number that identifies a sensor model in connections, records,
// configuration files and the user interface's sensor-type registry. Some
// models answer to several numbers (hardware generations); those carry the
// number in their name.
enum KsDeviceType : uint16_t
{
    eFenwo2 = 2,
    eFenwo4 = 4,
    eFenwo5 = 5,
    eFenwo6 = 6,
    eZarn7 = 7,
    eCirra = 8,
    eZarn9 = 9,
    eOrvoModbus10 = 10,
    eOrvoModbus11 = 11,
    eBelunex = 13,
    eZarn14 = 14,
    eWyssaDiscrete = 15,
    eFenwo16 = 16,
    eVerot = 17,
    eHadrel = 18,
    eTryvo = 19,
    eZarn20 = 20,
    eKestroEngineDemo = 21,
};

// The numbers of the models that answer to several.
inline constexpr std::array<uint16_t, 5> KsFenwoDeviceTypes {eFenwo2, eFenwo4, eFenwo5, eFenwo6, eFenwo16};
inline constexpr std::array<uint16_t, 4> KsZarnDeviceTypes {eZarn7, eZarn9, eZarn14, eZarn20};
inline constexpr std::array<uint16_t, 2> KsOrvoModbusDeviceTypes {eOrvoModbus10, eOrvoModbus11};

} // namespace KestroDevice
