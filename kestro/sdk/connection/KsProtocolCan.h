#pragma once

#include "connection/KsCanFrame.h"
#include "connection/KsConnection.h"

#include <cstdint>
#include <deque>

namespace KestroConnection {

class KsInterfaceCan;

// The command/answer protocol of one sensor over 8-byte CAN frames. Requests
// go out on the sensor's Rx id; the frames the interface hands over land in
// an answer queue or a stream queue (detections the sensor sends on its own).
//
// Two variants: Zarn sensors answer on base Tx id + 1 with the command's
// bit 7 set; Belunex sensors answer on the base Tx id with the command as it
// was sent.
class KsProtocolCan : public KsConnection
{
public:
    // Commands switching the detection stream, by variant.
    static constexpr uint8_t ZARN_STREAM_ON = 5;
    static constexpr uint8_t ZARN_STREAM_OFF = 3;
    static constexpr uint8_t BELUNEX_STREAM_ON = 3;
    static constexpr uint8_t BELUNEX_STREAM_OFF = 1;

    // aInterface must be a KsInterfaceCan (std::invalid_argument otherwise).
    // aZarn selects the variant. Streaming is switched off at once when the
    // interface is already connected.
    KsProtocolCan(KsConnectionInfo* aInfo, KsConnection* aInterface, bool aZarn);
    // Disconnects the interface when it is the master.
    ~KsProtocolCan() override;

    // Frames from the interface (NEW_DATA); anything else throws
    // std::logic_error "Unhandled signal".
    void Callback(KestroCore::KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    // Connects the interface, then switches streaming off.
    void Connect() override;
    void Disconnect() override;

    // Switches the sensor's detection stream (see the class constants); the
    // Belunex variant waits for an answer, five attempts at most.
    void SetStreamingDetections(bool aOn, uint8_t aParameter);
    bool IsStreaming() const;

    // Sends the command, the sub-id and six zero bytes and returns the
    // checked answer.
    KsCanFrame QueryCommand(uint8_t aCommand, uint8_t aSubId);
    // Sends the request's 8 data bytes and returns the checked answer: it
    // must echo the command (Zarn: with bit 7 set) and the sub-id (byte 1).
    // Answers still queued from earlier requests are dropped first.
    KsCanFrame Query(const KsCanFrame& aRequest);

    // The oldest queued answer or the empty frame. An answer whose bytes 2 to
    // 7 are all 0xFF is the sensor's refusal: it is removed and throws
    // std::runtime_error "Sensor failed to process command:0x..".
    KsCanFrame PopAnswer();
    // The oldest queued streamed frame or the empty frame.
    KsCanFrame PopStreamedFrame();
    // True when the queue holds a frame, after one read if it was empty.
    bool HasStreamedFrame();
    bool HasAnswer();
    // One read attempt of the interface.
    bool ReadOnce();

    // The 8 data bytes on the Rx id, then reads until a frame for this
    // sensor arrives (KsInterfaceCan::WriteWithRetry).
    bool WriteFrame(const KsCanFrame& aFrame);
    // The 8 data bytes on the Rx id, without waiting.
    void WriteFrameNoAnswer(const KsCanFrame& aFrame);

    bool IsZarn() const;
    KsInterfaceCan* GetCanInterface() const;

private:
    KsInterfaceCan* mCan;
    std::deque<KsCanFrame> mAnswers;
    std::deque<KsCanFrame> mStream;
    bool mZarn;
    bool mStreaming = false;
};

} // namespace KestroConnection
