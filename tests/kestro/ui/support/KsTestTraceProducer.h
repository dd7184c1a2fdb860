#pragma once

#include "core/KsBuffer.h"
#include "private/KsPrvResultTraces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

// Publishes chosen trace frames into a trace result the way a sensor does: a
// std::thread fills the set side and swaps, so the new-data signal is emitted
// outside the GUI thread and reaches the views queued. Publish returns once
// the swap is done; the views see the frame after the test lets the event
// loop run.
//
//   KsTestTraceProducer producer(*sensor->GetResultTraces(0), 4, 256);
//   producer.Publish({{Ramp(256)}, {Flat(256, 10)}, {{}, false}});
class KsTestTraceProducer
{
public:
    // One channel's trace of a frame; a trace not received keeps whatever
    // samples the side held.
    struct sTrace
    {
        std::vector<uint16_t> mSamples;
        bool mReceived = true;
    };

    // Sizes the result for aMaxTraces traces of aMaxLength samples unless it
    // is large enough already.
    KsTestTraceProducer(KestroConnection::KsPrvResultTraces& aTraces, uint32_t aMaxTraces, uint32_t aMaxLength)
        : mTraces(aTraces)
    {
        if (!mTraces.IsInitialised() || mTraces.GetBuffer(1)->mMaxTraceCount < aMaxTraces
            || mTraces.GetBuffer(1)->mMaxTraceLength < aMaxLength)
            mTraces.Init(aMaxTraces, aMaxLength);
    }

    KsTestTraceProducer(const KsTestTraceProducer&) = delete;
    KsTestTraceProducer& operator=(const KsTestTraceProducer&) = delete;

    // One frame: trace i is channel i; the trace length is the longest trace
    // given (aLength when set, for example 0). Exceptions of the producer
    // thread are rethrown here.
    void Publish(const std::vector<sTrace>& aFrame, int64_t aLength = -1)
    {
        std::exception_ptr failure;
        std::thread producer([&] {
            try {
                Fill(aFrame, aLength);
                mTraces.GetResultBuffer()->Swap();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        producer.join();
        if (failure)
            std::rethrow_exception(failure);
    }

    KestroConnection::KsPrvResultTraces& Traces() { return mTraces; }

    static std::vector<uint16_t> Flat(size_t aCount, uint16_t aValue) { return std::vector<uint16_t>(aCount, aValue); }
    // aCount samples from aFirst to aLast (inclusive), evenly spread; signed
    // values are stored as their 16-bit pattern.
    static std::vector<uint16_t> Ramp(size_t aCount, int aFirst, int aLast)
    {
        std::vector<uint16_t> samples(aCount);
        for (size_t k = 0; k < aCount; ++k) {
            const double t = aCount > 1 ? static_cast<double>(k) / static_cast<double>(aCount - 1) : 0.0;
            const auto value = static_cast<int>(std::lround(aFirst + (aLast - aFirst) * t));
            samples[k] = static_cast<uint16_t>(static_cast<int16_t>(value));
        }
        return samples;
    }

private:
    void Fill(const std::vector<sTrace>& aFrame, int64_t aLength)
    {
        KestroConnection::TraceList* list = mTraces.GetBuffer(0);
        mTraces.ClearReceivedFlags(0);
        size_t length = 0;
        for (const sTrace& trace : aFrame)
            length = std::max(length, trace.mSamples.size());
        if (aLength >= 0)
            length = static_cast<size_t>(aLength);
        mTraces.SetTraceCount(static_cast<uint32_t>(aFrame.size()));
        mTraces.SetTraceLength(static_cast<uint32_t>(length));
        for (size_t i = 0; i < aFrame.size(); ++i) {
            KestroConnection::Trace& target = list->mTraces[i];
            target.mChannelIndex = static_cast<uint16_t>(i);
            if (!aFrame[i].mReceived)
                continue;
            std::copy_n(aFrame[i].mSamples.begin(), std::min(aFrame[i].mSamples.size(), length),
                        target.mSamples.begin());
            target.mReceived = true;
        }
    }

    KestroConnection::KsPrvResultTraces& mTraces;
};
