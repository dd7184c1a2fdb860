/*
 * Builds the echo recorder by giving ResultFrameRecorder a copy function that snapshots the frame
 * at index 1 of the echoes' buffer, together with its per-frame properties and timestamp. The
 * constructor connects and the destructor disconnects, so recording spans the recorder's lifetime.
 */
#include "EchoFrameRecorder.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"

namespace KestroTest {

namespace {

EchoFrame CopyEchoFrame(KestroConnection::KsResultEchoes& aEchoes)
{
    EchoFrame frame;
    auto* buffer = aEchoes.GetBuffer();
    // The read lock is held across every read below, so echoes, properties and timestamp are taken
    // from the same frame.
    auto readLock = buffer->GetReadLock(false);
    const auto valid = aEchoes.GetEchoes(1).ValidRecords();
    frame.mEchoes.assign(valid.begin(), valid.end());
    KestroCore::KsPropertiesContainer& properties = *buffer->GetProperties(1);
    ReadStreamFrameFields(properties, frame);
    frame.mTotal = ReadUnsignedProperty(properties, 0x1794);
    frame.mFrameConfig = ReadUnsignedProperty(properties, 0x700100);
    frame.mTimestamp = aEchoes.GetTimestamp(1);
    // The noise property may be absent or not an integer property. In either case mNoise stays
    // empty.
    if (auto* noise = dynamic_cast<KestroCore::KsIntegerProperty*>(properties.FindProperty(0x1A16))) {
        // The property's lock keeps Count and the element values consistent while the loop reads
        // them.
        auto lock = noise->Lock();
        for (size_t i = 0; i < noise->Count(); ++i) {
            frame.mNoise.push_back(noise->ValueT<uint16_t>(i));
        }
    }
    return frame;
}

} // namespace

EchoFrameRecorder::EchoFrameRecorder(KestroConnection::KsResultEchoes& aEchoes)
    : ResultFrameRecorder(aEchoes, [&aEchoes] { return CopyEchoFrame(aEchoes); })
{
    Connect();
}

EchoFrameRecorder::~EchoFrameRecorder()
{
    Disconnect();
}

} // namespace KestroTest
