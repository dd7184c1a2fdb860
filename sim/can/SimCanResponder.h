#pragma once

#include "SimCanBus.h"

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace KestroSim {

// A scriptable sensor on a SimCanBus. It receives the frames written on its
// Rx id and answers the (command, sub-id) requests it was given, in the
// convention of its variant:
// - Zarn: the answer on base Tx id + 1, byte 0 = command | 0x80;
// - Belunex: the answer on the base Tx id, byte 0 = the command.
// Byte 1 is the sub-id, bytes 2 to 7 the configured payload. It can refuse a
// request (bytes 2 to 7 = 0xFF), stay silent, delay its answers by a number
// of read calls, record the streaming switches it receives, and send
// streamed frames of its own.
class SimCanResponder
{
public:
    enum class Variant { Zarn, Belunex };
    using Payload = std::array<uint8_t, 6>;

    SimCanResponder(Variant aVariant, uint16_t aRxId, uint16_t aBaseTxId);
    virtual ~SimCanResponder();
    SimCanResponder(const SimCanResponder&) = delete;
    SimCanResponder& operator=(const SimCanResponder&) = delete;

    Variant GetVariant() const;
    uint16_t GetRxId() const;
    uint16_t GetBaseTxId() const;
    // The identifier the answers go out on.
    uint16_t AnswerId() const;

    // Answers (aCommand, aSubId) with aPayload as bytes 2 to 7.
    void SetAnswer(uint8_t aCommand, uint8_t aSubId, const Payload& aPayload);
    // Answers (aCommand, aSubId) with a refusal.
    void Refuse(uint8_t aCommand, uint8_t aSubId);
    // A silent responder answers nothing (it still records what it gets).
    void SetSilent(bool aSilent);
    // Every answer waits for this many read calls of the adapter.
    void SetAnswerDelayReads(int aReads);

    // Streaming switches received: (command, parameter) in order. Zarn: 5 on,
    // 3 off, never answered unless an answer is set; Belunex: 3 on, 1 off,
    // answered with the command and parameter unless silent.
    const std::vector<std::pair<uint8_t, uint8_t>>& StreamingSwitches() const;
    // The streaming state the switches left (off at first).
    bool IsStreaming() const;
    // Every frame received, in order.
    const std::vector<SimCanBus::Frame>& Received() const;

    // Puts a frame on the bus on base Tx id + aOffset.
    void SendStreamedFrame(uint16_t aOffset, const std::vector<uint8_t>& aData, int aDelayReads = 0);

protected:
    // A frame written on the Rx id: recorded, the streaming switches noted,
    // then answered from the table. A sensor personality overrides it to
    // update its table or queue frames first.
    virtual void OnRequest(const SimCanBus::Frame& aFrame);
    // A read of the adapter found no frame waiting; a personality that
    // streams on its own may queue its next frames here.
    virtual void OnBusIdle();

private:
    friend class SimCanBus;
    void Answer(uint8_t aCommand, uint8_t aSubId, const Payload& aPayload);

    Variant mVariant;
    uint16_t mRxId;
    uint16_t mBaseTxId;
    SimCanBus* mBus = nullptr;
    std::map<std::pair<uint8_t, uint8_t>, Payload> mAnswers;
    std::vector<std::pair<uint8_t, uint8_t>> mSwitches;
    std::vector<SimCanBus::Frame> mReceived;
    bool mSilent = false;
    bool mStreaming = false;
    int mDelayReads = 0;
};

} // namespace KestroSim
