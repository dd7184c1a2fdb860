#pragma once

#include "BytePipe.h"
#include "PipeProtocol.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace KestroTest {

class TavrixMessage;

// A simulated sensor behind a BytePipe. Every request the client sends is
// read on the sensor side with the protocol's own ReadRequest and answered
// at once into the client's pipe:
// - 0x0002: one element per device id listed in element 0x70 that the peer
//   knows (none for an empty request);
// - 0x0003: the elements are stored as the peer's values;
// - a request code registered with SetCategory: the values of its ids;
// - anything else: an answer without element.
// Answers carry the peer's protocol version and echo the request code;
// elements have V2 headers from version 3 unless V1 is forced.
class SimulatedTavrixPeer
{
public:
    struct Element
    {
        uint16_t mId = 0;
        uint32_t mCount = 0;
        uint32_t mSize = 0;
        std::vector<uint8_t> mData;
    };
    struct Request
    {
        uint16_t mCode = 0;
        uint16_t mVersion = 0;
        std::vector<Element> mElements;
    };

    SimulatedTavrixPeer(BytePipe& aClientPipe, uint8_t aProtocolVersion, bool aForceV1 = false);
    ~SimulatedTavrixPeer();

    SimulatedTavrixPeer(const SimulatedTavrixPeer&) = delete;
    SimulatedTavrixPeer& operator=(const SimulatedTavrixPeer&) = delete;

    void SetValue(uint16_t aId, uint32_t aCount, uint32_t aSize, const void* aData);
    template <typename T>
    void SetValues(uint16_t aId, const std::vector<T>& aValues)
    {
        SetValue(aId, static_cast<uint32_t>(aValues.size()), sizeof(T), aValues.data());
    }
    std::optional<Element> GetValue(uint16_t aId) const;

    // Runs while the answer (code 0) to a request with that code is built,
    // after the default handling, with the peer's lock held: it may add
    // elements to the answer and read the values, but must not call back
    // into the peer.
    using RequestHook = std::function<void(const Request& aRequest, const std::map<uint16_t, Element>& aValues,
                                           TavrixMessage& aAnswer)>;

    void SetCategory(uint16_t aRequestCode, const std::vector<uint16_t>& aIds);
    // Replaces the hook of a request code (an empty function removes it).
    void SetRequestHook(uint16_t aRequestCode, RequestHook aHook);
    // The next request gets one answer per code, in order (elements only with
    // code 0); later requests get the usual single answer with code 0.
    void ScriptAnswerCodes(const std::vector<uint16_t>& aCodes);

    std::vector<Request> GetRequests() const;

private:
    void OnRequest(const std::vector<uint8_t>& aBytes);

    BytePipe& mClientPipe;
    BytePipe mSensorPipe;
    PipeProtocol mSensorProtocol;
    uint16_t mVersion;
    bool mV2;
    mutable std::mutex mMutex;
    std::map<uint16_t, Element> mValues;
    std::map<uint16_t, std::vector<uint16_t>> mCategories;
    std::map<uint16_t, RequestHook> mHooks;
    std::deque<std::vector<uint16_t>> mScripts;
    std::vector<Request> mRequests;
};

} // namespace KestroTest
