#pragma once

#include "core/KsObject.h"
#include "private/KsPrvResultTraces.h"

#include <cstdint>

namespace KestroDevice {
class KsSensor;
}

// Raw traces made up from the echoes, until the board streams its own
// waveforms: for every echo frame, one unsigned trace per channel holding a
// low noise floor and a pulse at the distance of each valid echo of that
// channel, its height taken from the echo's amplitude, the samples the
// sensor's base-point distance (0x1009) apart. Each frame is built and
// published in the thread that published the echoes.
class TxmRawTraces : public KestroCore::KsObject
{
public:
    // Full-scale amplitude of the samples.
    static constexpr unsigned sFullScale = 4096;
    // Samples per trace: 32 m at the simulated board's 0.5 m per sample.
    static constexpr uint32_t sLength = 64;
    static constexpr uint16_t sNoiseFloor = 40;
    static constexpr uint16_t sNoiseSpan = 24;
    static constexpr uint16_t sSmallestPulse = 200;
    // Pulse height per amplitude unit of the echo.
    static constexpr float sPulseGain = 8.0f;

    // Sizes the traces for the sensor's channels (0x1020 x 0x1021) and
    // listens to its echoes. The sensor outlives this object.
    explicit TxmRawTraces(KestroDevice::KsSensor& aSensor);
    ~TxmRawTraces() override;

    TxmRawTraces(const TxmRawTraces&) = delete;
    TxmRawTraces& operator=(const TxmRawTraces&) = delete;

    KestroConnection::KsPrvResultTraces& Traces() { return mTraces; }
    uint32_t ChannelCount() const { return mChannels; }

    // Echoes' NEW_DATA: builds and publishes the frame's traces. Failures
    // stay here: the echoes' publisher never sees them.
    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

private:
    void Publish();
    float Step() const;

    KestroDevice::KsSensor& mSensor;
    KestroConnection::KsPrvResultTraces mTraces;
    uint32_t mChannels = 0;
    // Noise generator state; only the publishing thread touches it.
    uint32_t mNoise = 0x2545F491u;
};
