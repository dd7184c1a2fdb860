/*
 * Turns each echo frame of the sensor into made-up raw traces. The constructor sizes mTraces from
 * the channel counts and subscribes to NEW_DATA. Each Callback then runs Publish. Publish first
 * copies the valid echoes into pulses under the echo buffer's read lock. It then fills every
 * channel with noise plus those pulses, outside the lock, and swaps the result buffer.
 */
#include "TxmRawTraces.h"

#include "core/KsBuffer.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kHorizontalId = 0x1020;
constexpr uint32_t kVerticalId = 0x1021;
constexpr uint32_t kStepId = 0x1009;
// Pulse shape: a Gaussian of this width (samples), cut beyond kPulseReach.
constexpr float kPulseSigma = 1.5f;
constexpr int kPulseReach = 5;

// Gives 0 when the property is missing, not an integer property, empty or not positive, and caps
// the value at 65536 (70000 gives 65536).
uint32_t Count(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId)
{
    auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindProperty(aId));
    if (property == nullptr)
        return 0;
    auto lock = property->Lock();
    if (property->Count() == 0)
        return 0;
    const int64_t value = property->Value(0);
    return value > 0 ? static_cast<uint32_t>(std::min<int64_t>(value, 65536)) : 0;
}

struct Pulse
{
    uint32_t mChannel;
    float mCentre;
    float mHeight;
};

} // namespace

TxmRawTraces::TxmRawTraces(KestroDevice::KsSensor& aSensor)
    : mSensor(aSensor)
{
    KestroCore::KsPropertiesContainer& properties = *mSensor.GetProperties();
    const uint32_t horizontal = Count(properties, kHorizontalId);
    // A sensor without the vertical count still gets one row, so 8 horizontal channels make 8
    // traces; no horizontal count makes 0, and Callback then ignores every frame.
    const uint32_t vertical = std::max<uint32_t>(Count(properties, kVerticalId), 1);
    mChannels = horizontal * vertical;
    if (mChannels > 0)
        mTraces.Init(mChannels, sLength);
    mSensor.GetResultEchoes()->ConnectSignal(this, NEW_DATA);
}

TxmRawTraces::~TxmRawTraces()
{
    // Waits for a frame being built, before the traces go.
    mSensor.GetResultEchoes()->DisconnectSignal(this, NEW_DATA);
}

float TxmRawTraces::Step() const
{
    auto* step = dynamic_cast<KestroCore::KsFloatProperty*>(mSensor.GetProperties()->FindProperty(kStepId));
    if (step == nullptr)
        return 0.0f;
    auto lock = step->Lock();
    return step->Count() > 0 ? step->Value(0) : 0.0f;
}

void TxmRawTraces::Callback(KsObject*, SIGNALS aSignal, void*)
{
    if (aSignal != NEW_DATA || mChannels == 0)
        return;
    try {
        Publish();
    } catch (const std::exception&) {
        // A frame that cannot be made is skipped; the next echoes try again.
    }
}

void TxmRawTraces::Publish()
{
    const float step = Step();
    std::vector<Pulse> pulses;
    uint32_t timestamp = 0;
    KestroConnection::KsResultEchoes* echoes = mSensor.GetResultEchoes();
    {
        auto lock = echoes->GetBuffer()->GetReadLock(false);
        const auto records = echoes->GetEchoes(1).ValidRecords();
        for (size_t j = 0; j < records.size(); ++j) {
            const KestroConnection::KsEcho& echo = records[j];
            // Skips echoes with flag bit 0 clear, echoes beyond the traces' channels, and every
            // echo when the step is zero, negative or NaN, since the centre divides by it.
            if ((echo.mFlags & 1u) == 0 || echo.mChannelIndex >= mChannels || !(step > 0.0f))
                continue;
            // The upper bound of 4096 - 40 - 24 - 1 = 4031 keeps a peak on the highest noise (63)
            // below 4095; amplitude 10 gives 80, raised to 200.
            const float height = std::clamp(echoes->GetEchoAmplitude(j) * sPulseGain, static_cast<float>(sSmallestPulse),
                                            static_cast<float>(sFullScale - sNoiseFloor - sNoiseSpan - 1));
            // The centre in samples: distance 5.0 with step 0.5 gives sample 10.
            pulses.push_back({echo.mChannelIndex, echoes->GetEchoDistance(j) / step, height});
        }
        // Read under the same lock as the echoes, so the traces carry that frame's time stamp.
        timestamp = echoes->GetTimestamp(1);
    }

    KestroConnection::TraceList* list = mTraces.GetBuffer(0);
    mTraces.ClearReceivedFlags(0);
    mTraces.SetTraceCount(mChannels);
    mTraces.SetTraceLength(sLength);
    mTraces.SetTimestamp(timestamp);
    std::vector<float> samples(sLength);
    for (uint32_t channel = 0; channel < mChannels; ++channel) {
        for (float& sample : samples) {
            // Linear congruential step; bits 16 and up, modulo 24, give noise from 40 to 63.
            mNoise = mNoise * 1664525u + 1013904223u;
            sample = static_cast<float>(sNoiseFloor + (mNoise >> 16) % sNoiseSpan);
        }
        for (const Pulse& pulse : pulses) {
            if (pulse.mChannel != channel)
                continue;
            const int centre = static_cast<int>(std::lround(pulse.mCentre));
            // Adds at most 11 samples around the rounded centre, clipped to 0..63; a centre below
            // -5 or above 68 adds nothing.
            for (int k = std::max(centre - kPulseReach, 0); k <= centre + kPulseReach && k < static_cast<int>(sLength);
                 ++k) {
                const float offset = (static_cast<float>(k) - pulse.mCentre) / kPulseSigma;
                samples[static_cast<size_t>(k)] += pulse.mHeight * std::exp(-0.5f * offset * offset);
            }
        }
        KestroConnection::Trace& trace = list->mTraces[channel];
        trace.mChannelIndex = static_cast<uint16_t>(channel);
        for (uint32_t k = 0; k < sLength; ++k)
            trace.mSamples[k] = static_cast<uint16_t>(std::min(samples[k], static_cast<float>(sFullScale - 1)));
        trace.mReceived = true;
    }
    mTraces.GetResultBuffer()->Swap();
}
