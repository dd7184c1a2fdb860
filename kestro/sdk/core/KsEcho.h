#pragma once

#include <cstdint>

namespace KestroConnection {

// One echo (detection) of a result frame. New records are all zero.
struct KsEcho
{
    // Raw distance; divided by the echoes' distance scale it gives metres.
    int32_t mDistance = 0;
    // Raw amplitude; divided by the amplitude scale.
    uint32_t mAmplitude = 0;
    // Raw value in amplitude units (divided by the amplitude scale when
    // read); 0 when the sensor supplies none.
    uint32_t mBase = 0;
    // Vertical index times horizontal channel count plus horizontal index.
    uint16_t mChannelIndex = 0;
    // Detection flags.
    uint32_t mFlags = 0;
    // Time of the echo where the source supplies one; 0 otherwise.
    uint64_t mTimestamp = 0;
    // Cartesian coordinates computed by the sensor.
    float mX = 0.0f;
    float mY = 0.0f;
    float mZ = 0.0f;
};

} // namespace KestroConnection
