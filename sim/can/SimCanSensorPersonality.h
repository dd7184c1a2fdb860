#pragma once

#include "SimCanResponder.h"

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace KestroSim {

// What the simulated CAN sensors share: the detection frame sets they send
// (a header on base Tx id + 1, then echo frames from base Tx id + 2 on),
// served one per request or, while streaming, whenever the bus runs out of
// frames; the answers built from a description at each request; and the
// fault knobs. The models' layouts come from the derived personalities.
class SimCanSensorPersonality : public SimCanResponder
{
public:
    struct Echo {
        uint16_t mDistance = 0;
        uint16_t mAmplitude = 0;
        uint16_t mFlags = 0;
        uint16_t mChannel = 0;
    };

    // One detection frame set; the personality gives it its timestamp.
    struct FrameSet {
        std::vector<Echo> mEchoes;
        uint8_t mLedPower = 50;
    };

    // Fault knobs; every one is off by default.
    struct Faults {
        // Requests answered with a refusal (bytes 2 to 7 = 0xFF).
        std::set<std::pair<uint8_t, uint8_t>> mRefused;
        // Nothing answered and no frame set sent.
        bool mSilent = false;
        // This echo frame of every set is left out (-1: none).
        int mMissingEchoFrame = -1;
        // The header goes out on base Tx id + this offset instead of + 1.
        std::optional<uint16_t> mHeaderOffset;
        // The first echo frame goes out on base Tx id + this offset (0: on
        // the base Tx id itself) instead of + 2.
        std::optional<uint16_t> mFirstEchoOffset;
        // The request is answered (where the model answers it) but no frame
        // set follows.
        bool mAnswerOnly = false;
        // The header announces this count whatever the set holds.
        std::optional<uint8_t> mAnnouncedCount;
        // Every set carries the timestamp of the set before.
        bool mRepeatTimestamp = false;
    };

    SimCanSensorPersonality(Variant aVariant, uint16_t aRxId, uint16_t aBaseTxId);

    Faults& GetFaults();
    // The sets served in turn (from the first again after the last); an
    // empty list serves sets without echoes.
    std::vector<FrameSet>& FrameSets();
    // Timestamp of the next set served, and the step between two sets.
    void SetNextTimestamp(uint32_t aTimestamp, uint32_t aStep = 1);
    uint32_t GetNextTimestamp() const;
    size_t ServedSets() const;

    // Queues the next frame set now (what a request or the stream does);
    // nothing while silent or answering only.
    void QueueNextFrameSet();
    // The frames of a set as they go on the bus (the fault knobs applied),
    // for callers that queue them themselves.
    std::vector<SimCanBus::Frame> FramesOf(const FrameSet& aSet, uint32_t aTimestamp) const;

protected:
    // The header's data bytes and the echo frames' data bytes of a set, in
    // the model's layout.
    virtual std::vector<uint8_t> EncodeHeader(uint8_t aCount, uint8_t aLedPower, uint32_t aTimestamp) const = 0;
    virtual std::vector<std::vector<uint8_t>> EncodeEchoes(const std::vector<Echo>& aEchoes) const = 0;

    // Installs the answer to (aCommand, aSubId), or the refusal the faults
    // ask for, for the base to send.
    void Respond(uint8_t aCommand, uint8_t aSubId, const Payload& aPayload);
    // Sends a frame set while streaming.
    void OnBusIdle() override;

    static void Put16(Payload& aPayload, size_t aByte, uint16_t aValue);
    static void Put32(Payload& aPayload, size_t aByte, uint32_t aValue);
    static uint16_t Get16(const SimCanBus::Frame& aFrame, size_t aByte);
    static uint32_t Get32(const SimCanBus::Frame& aFrame, size_t aByte);
    // Six bytes of aField from slice aIndex on (zero past its end).
    static Payload Slice(const std::vector<uint8_t>& aField, size_t aIndex);
    // A text as a zero-filled field of aSize bytes.
    static std::vector<uint8_t> Field(const std::string& aText, size_t aSize);

private:
    Faults mFaults;
    std::vector<FrameSet> mFrameSets;
    size_t mServed = 0;
    uint32_t mNextTimestamp = 1;
    uint32_t mTimestampStep = 1;
    uint32_t mLastTimestamp = 0;
};

} // namespace KestroSim
