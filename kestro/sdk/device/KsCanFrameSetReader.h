#pragma once

#include "connection/KsCanFrame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace KestroConnection {
class KsProtocolCan;
struct KsEcho;
} // namespace KestroConnection

namespace KestroDevice {

class KsSensor;

// Fetches the detection frame sets of a CAN sensor into its echoes result.
// A set is a header frame on base Tx id + 1 (d0 echo count, the current LED
// power, d4-d7 timestamp) followed by echo frames on identifiers up to base
// Tx id + 98; each model gives its layout (how a set is requested, where the
// LED power sits, how an echo frame decodes).
//
// Not streaming, frames still queued from an earlier set are stale: they are
// dropped before the request goes out, so that one refused or broken set
// does not spoil the ones after it. The header's count is set through the
// echoes result's checked SetEchoCount before any echo frame is decoded, so
// a count above the records is refused with std::out_of_range.
class KsCanFrameSetReader
{
public:
    // Polls of the stream queue for a whole set, 1 ms after each empty one.
    static constexpr uint32_t POLL_BUDGET = 500;
    static constexpr uint32_t HEADER_OFFSET = 1;
    static constexpr uint32_t FIRST_ECHO_OFFSET = 2;
    static constexpr uint32_t LAST_ECHO_OFFSET = 98;
    // Most stale frames dropped before a request (a sensor that streams
    // against the protocol's flag cannot hold the caller forever).
    static constexpr size_t MAX_DROPPED_FRAMES = 1024;

    // Decodes one echo frame into at most aRoom records from aRecords on and
    // returns how many it decoded (at least one when aRoom is not 0).
    using EchoDecoder =
        std::function<uint32_t(const KestroConnection::KsCanFrame& aFrame, KestroConnection::KsEcho* aRecords,
                               uint32_t aRoom)>;

    struct Layout {
        // The request is answered before the set comes (d0 echoes the
        // request's command); else the set itself answers it.
        bool mAnsweredRequest = false;
        // Echo frames may also come on the base Tx id itself.
        bool mEchoOnBaseId = false;
        // Header byte holding the current LED power.
        size_t mLedPowerByte = 2;
        EchoDecoder mDecode;
    };

    explicit KsCanFrameSetReader(Layout aLayout);

    // One set into aSensor's echoes result: requested with aRequest unless
    // the protocol streams (then an empty stream queue gives false at once).
    // True when the set was published; false when its timestamp is the one
    // published last. Failures: TxTimeoutException "Timeout when fetching
    // echoes" (not fatal) when the request cannot be written or the poll
    // budget is spent; std::runtime_error "Unexpected data, id = 0x.." for a
    // wrong answer, header or echo identifier, "Missing echoes" when the
    // set holds fewer echoes than announced; std::out_of_range for a count
    // above the records. A failed set is not published.
    bool Fetch(KsSensor& aSensor, KestroConnection::KsProtocolCan& aProtocol,
               const KestroConnection::KsCanFrame& aRequest, uint32_t aTxBaseId);

    uint32_t GetLastTimestamp() const;

    // "Unexpected data, id = " and the identifier in base 16.
    static std::string UnexpectedDataText(uint32_t aId);

private:
    static KestroConnection::KsCanFrame WaitForFrame(KestroConnection::KsProtocolCan& aProtocol, uint32_t& aBudget);
    static void DropStaleFrames(KestroConnection::KsProtocolCan& aProtocol);
    bool IsEchoId(uint32_t aId, uint32_t aTxBaseId) const;

    Layout mLayout;
    uint32_t mLastTimestamp = 0;
};

} // namespace KestroDevice
