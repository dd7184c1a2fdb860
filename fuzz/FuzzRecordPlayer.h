// Drives the private record player over a record file of any content: the
// sensor type is read, the player built, the record read to its end, and a
// few moves and backward steps made. The sensor type read, the moves and the
// backward steps parse lines again, so only a small input gets them: a large
// one is read through once, each line parsed once (one line of a million
// nested objects costs more than the whole run of a small input). The end
// of the record is the only std::out_of_range that ReadNext may throw.
// Positions: ReadNext never moves backward (a step over a property change may
// stay, the end of the record keeps the lines it consumed before it), a move
// to p ends at p or later, and no position is below -1. The record's time
// stamp, once known, never changes.
// Every value a step announces is read at once, as a label bound to the
// property reads it.
#pragma once

#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultStates.h"
#include "record/KsPrvRecordPlayer.h"

#include "FuzzScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

namespace KestroFuzz {

namespace RecordPlayerDetail {

inline constexpr int sMaxSteps = 4096;
// The largest input whose lines are parsed more than once.
inline constexpr size_t sReReadLimit = 16 * 1024;

inline void CheckEnd(const std::out_of_range& aError)
{
    if (std::strcmp(aError.what(), "End of file reached") != 0) {
        // A failure taken for the end of the record.
        std::abort();
    }
}

inline void Check(bool aHolds)
{
    if (!aHolds) {
        std::abort();
    }
}

// The record's time stamp: known once it is not 0, and then fixed.
class TimestampCheck
{
public:
    void Check(const KestroRecord::KsRecordPlayer& aPlayer)
    {
        const uint32_t timestamp = aPlayer.GetRecordTimestamp();
        RecordPlayerDetail::Check(mTimestamp == 0 || timestamp == mTimestamp);
        mTimestamp = timestamp;
    }

private:
    uint32_t mTimestamp = 0;
};

// Reads each value that a container relays as changed, outside the
// property's lock, as a bound label does.
class AnnouncedValues : public KestroCore::KsObject
{
public:
    void Callback(KestroCore::KsObject*, SIGNALS aSignal, void* aExtraData) override
    {
        if (aSignal != VALUE_CHANGED || aExtraData == nullptr) {
            return;
        }
        auto* property = static_cast<KestroCore::KsProperty*>(aExtraData);
        try {
            if (property->Count() != 0) {
                (void)property->GetStringValueLocked(0);
            }
        } catch (const std::exception&) {
        }
    }
};

// One ReadNext; false at the end of the record or on a refused step.
inline bool Step(KestroRecord::KsRecordPlayer& aPlayer)
{
    const int32_t before = aPlayer.GetCurrentPosition();
    Check(before >= -1);
    try {
        aPlayer.ReadNext();
        Check(aPlayer.GetCurrentPosition() >= before);
        return true;
    } catch (const std::out_of_range& error) {
        CheckEnd(error);
        Check(aPlayer.GetCurrentPosition() >= before);
    } catch (const std::exception&) {
    }
    return false;
}

template <typename F>
void Try(F&& aCall)
{
    try {
        aCall();
    } catch (const std::exception&) {
    }
}

} // namespace RecordPlayerDetail

inline int DriveRecordPlayer(FuzzScratchFile& aFile, const uint8_t* aData, size_t aSize)
{
    if (!aFile.Write(aData, aSize)) {
        return 0;
    }
    const bool reRead = aSize <= RecordPlayerDetail::sReReadLimit;
    if (reRead) {
        RecordPlayerDetail::Try([&] { KestroRecord::KsPrvRecordPlayer::GetRecordSensorTypeId(aFile.Path()); });
    }
    std::unique_ptr<KestroRecord::KsPrvRecordPlayer> player;
    try {
        player = std::make_unique<KestroRecord::KsPrvRecordPlayer>(aFile.Path());
    } catch (const std::exception&) {
        return 0;
    }
    RecordPlayerDetail::AnnouncedValues announced;
    player->GetProperties()->ConnectSignal(&announced, KestroCore::KsObject::VALUE_CHANGED);
    player->GetResultStates()->GetProperties().ConnectSignal(&announced, KestroCore::KsObject::VALUE_CHANGED);
    RecordPlayerDetail::TimestampCheck timestamp;
    timestamp.Check(*player);
    int steps = 0;
    while (steps < RecordPlayerDetail::sMaxSteps && RecordPlayerDetail::Step(*player)) {
        timestamp.Check(*player);
        ++steps;
    }
    timestamp.Check(*player);
    if (!reRead) {
        return 0;
    }
    const uint32_t size = player->GetRecordSize();
    for (uint32_t position : {size, size / 2, 0u, size + 1}) {
        RecordPlayerDetail::Try([&] {
            player->MoveTo(position);
            RecordPlayerDetail::Check(int64_t{player->GetCurrentPosition()} >= int64_t{position});
        });
        timestamp.Check(*player);
        RecordPlayerDetail::Try([&] { player->ReadPrevious(); });
        timestamp.Check(*player);
        RecordPlayerDetail::Step(*player);
        timestamp.Check(*player);
    }
    RecordPlayerDetail::Try([&] { player->GetTraceProvider(0); });
    return 0;
}

} // namespace KestroFuzz
