/*
 * Records trace frames for tests. The constructor hands ResultFrameRecorder a callback that copies
 * buffer 1 of the provider into a TraceFrame, then connects at once. The destructor disconnects,
 * and the callback keeps a reference, so the provider must outlive the recorder.
 */
#include "TraceFrameRecorder.h"

#include "core/KsPropertiesContainer.h"
#include "private/KsPrvResultTraces.h"

#include <algorithm>

namespace KestroTest {

namespace {

TraceFrame CopyTraceFrame(KestroConnection::KsPrvResultTraces& aTraces)
{
    TraceFrame frame;
    auto* buffer = aTraces.GetResultBuffer();
    // The lock lives until the function returns, so the traces, the per-frame properties and the
    // timestamp are all read under it.
    auto readLock = buffer->GetReadLock(false);
    const KestroConnection::TraceList& list = *aTraces.GetBuffer(1);
    for (uint32_t i = 0; i < list.mTraceCount; ++i) {
        const auto& source = list.mTraces[i];
        TraceFrame::Trace trace;
        // Each trace is cut to the list's trace length, or to its stored samples if there are
        // fewer. A length of 256 over 300 stored samples copies 256.
        const size_t length = std::min<size_t>(list.mTraceLength, source.mSamples.size());
        trace.mSamples.assign(source.mSamples.begin(), source.mSamples.begin() + static_cast<std::ptrdiff_t>(length));
        trace.mChannel = source.mChannelIndex;
        trace.mReceived = source.mReceived;
        frame.mTraces.push_back(std::move(trace));
    }
    ReadStreamFrameFields(*buffer->GetProperties(1), frame);
    frame.mTimestamp = aTraces.GetTimestamp(1);
    return frame;
}

} // namespace

TraceFrameRecorder::TraceFrameRecorder(KestroConnection::KsPrvResultTraces& aTraces)
    : ResultFrameRecorder(aTraces, [&aTraces] { return CopyTraceFrame(aTraces); })
{
    Connect();
}

TraceFrameRecorder::~TraceFrameRecorder()
{
    Disconnect();
}

} // namespace KestroTest
