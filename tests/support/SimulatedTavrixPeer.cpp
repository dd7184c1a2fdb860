/*
 * Acts as the sensor end of a byte pipe: each request the client sends is parsed with the
 * protocol's own parser, recorded, and answered from a table of element values. Request 2 reads
 * the ids listed in element 0x70, request 3 stores the request's elements, and other codes answer
 * the ids of a registered category. Scripted answer-code lists and per-code hooks shape the
 * answers. All state sits under one mutex, which stays held while hooks run.
 */
#include "SimulatedTavrixPeer.h"

#include "TavrixMessage.h"

#include <cstring>

namespace KestroTest {

SimulatedTavrixPeer::SimulatedTavrixPeer(BytePipe& aClientPipe, uint8_t aProtocolVersion, bool aForceV1)
    : mClientPipe(aClientPipe)
    , mSensorProtocol(nullptr, &mSensorPipe)
    , mVersion(aProtocolVersion)
    , mV2(!aForceV1 && aProtocolVersion >= 3)
{
    // Forcing the version 1 element header also turns v2 answers off, whatever the protocol
    // version.
    if (aForceV1) {
        mSensorProtocol.ForceElementHeaderV1(true);
    }
    mSensorProtocol.SetProtocolVersion(aProtocolVersion);
    mSensorProtocol.Connect();
    // Requests are handled inside the client's send; the destructor removes this handler before
    // the members it uses are destroyed.
    mClientPipe.SetPeer([this](const std::vector<uint8_t>& aBytes) { OnRequest(aBytes); });
}

SimulatedTavrixPeer::~SimulatedTavrixPeer()
{
    mClientPipe.SetPeer(nullptr);
}

void SimulatedTavrixPeer::SetValue(uint16_t aId, uint32_t aCount, uint32_t aSize, const void* aData)
{
    Element element;
    element.mId = aId;
    element.mCount = aCount;
    element.mSize = aSize;
    // The value holds aCount * aSize bytes; when either is zero, aData is not read.
    element.mData.resize(static_cast<size_t>(aCount) * aSize);
    if (!element.mData.empty()) {
        std::memcpy(element.mData.data(), aData, element.mData.size());
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mValues[aId] = std::move(element);
}

std::optional<SimulatedTavrixPeer::Element> SimulatedTavrixPeer::GetValue(uint16_t aId) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mValues.find(aId);
    if (found == mValues.end()) {
        return std::nullopt;
    }
    return found->second;
}

void SimulatedTavrixPeer::SetCategory(uint16_t aRequestCode, const std::vector<uint16_t>& aIds)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCategories[aRequestCode] = aIds;
}

void SimulatedTavrixPeer::ScriptAnswerCodes(const std::vector<uint16_t>& aCodes)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mScripts.push_back(aCodes);
}

void SimulatedTavrixPeer::SetRequestHook(uint16_t aRequestCode, RequestHook aHook)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // An empty hook removes the hook registered for that code.
    if (aHook) {
        mHooks[aRequestCode] = std::move(aHook);
    } else {
        mHooks.erase(aRequestCode);
    }
}

std::vector<SimulatedTavrixPeer::Request> SimulatedTavrixPeer::GetRequests() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

void SimulatedTavrixPeer::OnRequest(const std::vector<uint8_t>& aBytes)
{
    std::lock_guard<std::mutex> lock(mMutex);

    // The sensor side reads the request with the protocol's own parser.
    mSensorPipe.Queue(aBytes);
    mSensorProtocol.ReadRequest();
    Request request;
    request.mCode = mSensorProtocol.GetRequestCode();
    // The version comes from the first two bytes of the raw request, or 0 when the request is
    // shorter.
    request.mVersion = aBytes.size() >= 2 ? TavrixMessage::Get16(aBytes.data()) : 0;
    while (mSensorProtocol.ReadElement()) {
        Element element;
        element.mId = mSensorProtocol.GetElementId();
        element.mCount = mSensorProtocol.GetElementCount();
        element.mSize = mSensorProtocol.GetElementSize();
        const uint8_t* data = mSensorProtocol.GetElementData();
        element.mData.assign(data, data + static_cast<size_t>(element.mCount) * element.mSize);
        request.mElements.push_back(std::move(element));
    }
    mRequests.push_back(request);

    std::vector<const Element*> answerElements;
    // Ids missing from the table are skipped, so the answer carries only known values, in the
    // order they were requested.
    if (request.mCode == 0x0002) {
        for (const Element& element : request.mElements) {
            // Only element 0x70 with 2-byte items lists ids to read, one id per item.
            if (element.mId != 0x70 || element.mSize != 2) {
                continue;
            }
            for (uint32_t i = 0; i < element.mCount; ++i) {
                const auto found = mValues.find(TavrixMessage::Get16(element.mData.data() + 2 * i));
                if (found != mValues.end()) {
                    answerElements.push_back(&found->second);
                }
            }
        }
    } else if (request.mCode == 0x0003) {
        for (const Element& element : request.mElements) {
            // A write stores each element whole and overwrites any earlier value; its answer
            // carries no element.
            mValues[element.mId] = element;
        }
    } else if (const auto category = mCategories.find(request.mCode); category != mCategories.end()) {
        for (uint16_t id : category->second) {
            const auto found = mValues.find(id);
            if (found != mValues.end()) {
                answerElements.push_back(&found->second);
            }
        }
    }

    // Without a script, one answer with code 0 is sent. Each script yields one answer per code,
    // and scripts are used in the order they were added: {5, 0} sends an answer with code 5 and no
    // elements, then a normal one.
    std::vector<uint16_t> codes{0};
    if (!mScripts.empty()) {
        codes = mScripts.front();
        mScripts.pop_front();
    }
    for (uint16_t code : codes) {
        TavrixMessage answer = TavrixMessage::Answer(request.mCode, code, mV2, mVersion);
        // Elements and the hook go only into answers with code 0.
        if (code == 0) {
            for (const Element* element : answerElements) {
                answer.Element(element->mId, element->mCount, element->mSize, element->mData.data());
            }
            // The hook sees the request and the whole value table and can add to the answer before
            // it is queued.
            if (const auto hook = mHooks.find(request.mCode); hook != mHooks.end()) {
                hook->second(request, mValues, answer);
            }
        }
        // Each answer is queued on the client's pipe while the lock is still held.
        mClientPipe.Queue(answer.Bytes());
    }
}

} // namespace KestroTest
