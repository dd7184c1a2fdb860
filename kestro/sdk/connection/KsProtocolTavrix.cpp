/*
 * Builds requests in the send buffer and walks the elements of received messages in the receive
 * buffer. StartRequest writes the request header, each AddElement appends an element header and
 * its values, and SendRequest hands the total size to Write. The Read methods decode a header and
 * call StartParsing to set the parse cursor, after which ReadElement steps element by element.
 * mSizeCounter, mOffset and mRequestCode are shared by both directions, so one request and its
 * answer must be handled in turn. The element header layout (V1 or V2) follows the protocol
 * version.
 */
#include "connection/KsProtocolTavrix.h"

#include "connection/ElementHeaderV1.h"
#include "connection/ElementHeaderV2.h"
#include "connection/TxComException.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsPropertyQuietScope.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace KestroConnection {

using KestroException::TxComException;

namespace {

// Thrown as std::invalid_argument by both methods that take a container, before anything is read
// or written.
constexpr const char* sNullContainer =
    "The properties container is null, please provide a valid KsPropertiesContainer.";

// The most storage one element of an answer may give a property. Values are
// widened into the property's stride (1-byte values into 8-byte integers, a
// text of n characters into n slots), so this is larger than a message, but
// it keeps a small answer from making a property allocate gigabytes.
constexpr uint64_t sMaxStoredBytes = 2ull * KsProtocolTavrix::MAX_MESSAGE_SIZE;

// Little-endian, whatever the host order: bytes {0x34, 0x12} give 0x1234.
uint16_t Load16(const uint8_t* aBytes)
{
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

// Little-endian as well; every integer in a message header is read through Load16 or Load32.
uint32_t Load32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

// Inverse of Load16: 0x1234 is stored as 0x34 then 0x12.
void Store16(uint8_t* aBytes, uint16_t aValue)
{
    aBytes[0] = static_cast<uint8_t>(aValue);
    aBytes[1] = static_cast<uint8_t>(aValue >> 8);
}

void Store32(uint8_t* aBytes, uint32_t aValue)
{
    aBytes[0] = static_cast<uint8_t>(aValue);
    aBytes[1] = static_cast<uint8_t>(aValue >> 8);
    aBytes[2] = static_cast<uint8_t>(aValue >> 16);
    aBytes[3] = static_cast<uint8_t>(aValue >> 24);
}

// Copies aCount values of aSize bytes from aSource (values aSourceStride
// apart) to aDestination (values aDestinationStride apart).
void CopyValues(uint8_t* aDestination, uint32_t aDestinationStride, const uint8_t* aSource,
                uint32_t aSourceStride, uint32_t aCount, uint32_t aSize)
{
    // With nothing to copy, memcpy is never reached, even when a pointer is null for an empty
    // element.
    if (aCount == 0 || aSize == 0) {
        return;
    }
    // Packed on both sides: one block copy. For example, 3 values of 4 bytes with strides 4 become
    // one 12-byte memcpy.
    if (aSourceStride == aSize && aDestinationStride == aSize) {
        std::memcpy(aDestination, aSource, static_cast<size_t>(aCount) * aSize);
        return;
    }
    // One loop per usual width, so that the copy of each value compiles to a
    // single move (memcpy with a constant size).
    const auto copy = [&](auto aWidth) {
        constexpr size_t width = decltype(aWidth)::value;
        for (size_t i = 0; i < aCount; ++i) {
            std::memcpy(aDestination + i * aDestinationStride, aSource + i * aSourceStride, width);
        }
    };
    // Only aSize bytes of each value are written, so the destination bytes between values (stride
    // minus size) keep their old contents.
    switch (aSize) {
    case 1:
        copy(std::integral_constant<size_t, 1>{});
        break;
    case 2:
        copy(std::integral_constant<size_t, 2>{});
        break;
    case 4:
        copy(std::integral_constant<size_t, 4>{});
        break;
    case 8:
        copy(std::integral_constant<size_t, 8>{});
        break;
    default:
        for (size_t i = 0; i < aCount; ++i) {
            std::memcpy(aDestination + i * aDestinationStride, aSource + i * aSourceStride, aSize);
        }
        break;
    }
}

// Base-16 text of ids for the error messages.
std::string Hex(uint64_t aValue)
{
    return KestroCore::IntToString(aValue, 16, false);
}

} // namespace

// Starts with V1 element headers until SetProtocolVersion chooses otherwise.
KsProtocolTavrix::KsProtocolTavrix(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : KsConnection(aInfo, aLowerInterface)
    , mHeaderView(std::make_unique<ElementHeaderV1>())
{
    ResizeInternalBuffers(INITIAL_BUFFER_SIZE);
}

KsProtocolTavrix::~KsProtocolTavrix() = default;

// ---- Connection ------------------------------------------------------------

void KsProtocolTavrix::Connect()
{
    KsConnection* lower = GetLowerInterface();
    if (lower == nullptr) {
        throw TxComException("No communication interface assign for this protocol.", 0, false);
    }
    // The lower interface connects first, and a failure there leaves mConnected false.
    lower->Connect();
    // Set before QueryDeviceInfo, because every method that goes through CheckConnection would
    // throw otherwise.
    mConnected = true;
    QueryDeviceInfo();
}

void KsProtocolTavrix::Disconnect()
{
    KsConnection* lower = GetLowerInterface();
    // Only when connected, so a second Disconnect does nothing.
    if (lower != nullptr && mConnected) {
        lower->Disconnect();
        mConnected = false;
    }
}

bool KsProtocolTavrix::IsConnected() const
{
    return mConnected;
}

void KsProtocolTavrix::QueryDeviceInfo()
{
}

void KsProtocolTavrix::Write(uint32_t /*aSize*/)
{
}

// The precondition of every request and parse step: a lower interface and a successful Connect.
void KsProtocolTavrix::CheckConnection() const
{
    if (GetLowerInterface() == nullptr) {
        throw TxComException("No communication interface assign for this protocol.", 0, false);
    }
    if (!mConnected) {
        throw TxComException("Device not connected.", 0, false);
    }
}

void KsProtocolTavrix::SetConnected(bool aConnected)
{
    mConnected = aConnected;
}

// ---- Building a request ----------------------------------------------------

void KsProtocolTavrix::StartRequest(uint16_t aRequestCode)
{
    CheckConnection();
    uint8_t* send = GetSendBuffer();
    // Request header: version in bytes 0 and 1, request code in 2 and 3, total size in 4 to 7. The
    // size starts as the bare header and grows with each AddElement.
    Store16(send, mProtocolVersion);
    Store16(send + 2, aRequestCode);
    Store32(send + 4, REQUEST_HEADER_SIZE);
    mSizeCounter = REQUEST_HEADER_SIZE;
    mOffset = REQUEST_HEADER_SIZE;
    // Kept so that the answer's echoed request code can be checked against it.
    mRequestCode = aRequestCode;
}

void KsProtocolTavrix::ReserveRequestBytes(uint64_t aNeeded)
{
    // 64-bit sum, so a request that would pass 4 GiB throws std::length_error instead of wrapping.
    const uint64_t required = static_cast<uint64_t>(mSizeCounter) + aNeeded;
    if (required > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("The request is too large: " + std::to_string(required) + " bytes.");
    }
    if (GetBufferSize() < required) {
        // Grows by aNeeded on top of the current buffer. Example: buffer 1024, counter 1000,
        // needed 100 gives a required 1100, and the buffer grows to 1124.
        const uint64_t grown = std::min<uint64_t>(static_cast<uint64_t>(GetBufferSize()) + aNeeded,
                                                  std::numeric_limits<uint32_t>::max());
        ResizeInternalBuffers(static_cast<uint32_t>(grown));
    }
}

void KsProtocolTavrix::AddElement(uint16_t aId, uint32_t aCount, uint32_t aElementSize, const void* aData,
                                  uint32_t aSourceStride)
{
    CheckConnection();
    // The largest count depends on the current element header layout.
    if (aCount > mHeaderView->GetMaxCount()) {
        throw std::out_of_range("Element count " + std::to_string(aCount) +
                                " does not fit the element header, id: " + Hex(aId));
    }
    const uint32_t headerSize = mHeaderView->GetHeaderSize();
    // Computed in 64 bits, so a count of 0x10000 with a size of 0x10000 cannot wrap before
    // ReserveRequestBytes checks it.
    const uint64_t dataBytes = static_cast<uint64_t>(aCount) * aElementSize;
    const uint64_t needed = headerSize + dataBytes;
    ReserveRequestBytes(needed);

    uint8_t* send = GetSendBuffer();
    // The header view writes in place at the cursor, after the reserve, because a resize may move
    // the send buffer.
    mHeaderView->SetBuffer(send + mOffset);
    mHeaderView->SetId(aId);
    mHeaderView->SetCount(aCount);
    mHeaderView->SetElementSize(aElementSize);
    mSizeCounter += static_cast<int64_t>(needed);
    mOffset += headerSize;

    // Source values may sit further apart than their size (for example 2-byte units in an 8-byte
    // stride) and are packed aElementSize apart in the message.
    CopyValues(send + mOffset, aElementSize, static_cast<const uint8_t*>(aData), aSourceStride, aCount,
               aElementSize);
    mOffset += static_cast<uint32_t>(dataBytes);
    // The total size field is rewritten after every element, so the header is correct whenever the
    // request is sent.
    Store32(send + 4, static_cast<uint32_t>(mSizeCounter));
}

void KsProtocolTavrix::AddElementsFromCategory(KestroCore::KsPropertiesContainer* aContainer, uint32_t aCategoryMask)
{
    if (aContainer == nullptr) {
        throw std::invalid_argument(sNullContainer);
    }
    for (KestroCore::KsProperty* property : aContainer->FindPropertiesByCategories(aCategoryMask)) {
        auto lock = property->Lock();
        // Copied while the property is locked, so the count and the bytes come from one consistent
        // state.
        const std::vector<uint8_t> storage = property->GetStorage();
        const size_t stride = property->Stride();
        // Example: 24 bytes of storage with stride 8 gives 3 values. A stride of 0 gives an
        // element with no values.
        const size_t count = stride == 0 ? 0 : storage.size() / stride;
        AddElement(static_cast<uint16_t>(property->GetDeviceId()), static_cast<uint32_t>(count),
                   property->UnitSizeUnlocked(), storage.data(), static_cast<uint32_t>(stride));
    }
}

void KsProtocolTavrix::SendRequest()
{
    CheckConnection();
    // The size counts the header and all elements.
    Write(static_cast<uint32_t>(mSizeCounter));
}

uint32_t KsProtocolTavrix::GetRequestSize() const
{
    // Read back from the header field, so it matches what StartRequest and AddElement stored.
    return Load32(GetSendBuffer() + 4);
}

// ---- Reading messages ------------------------------------------------------

void KsProtocolTavrix::ResetParsing()
{
    // All cursors are zeroed, so a failed read leaves no element to parse.
    StartParsing(0, 0, 0);
}

// aElementBytes is what the header says is still to come; a negative value from a malformed size
// simply ends parsing. mReceivedEnd is clamped to the buffer, so element checks cannot look past
// it even if Read reports more.
void KsProtocolTavrix::StartParsing(int64_t aElementBytes, uint32_t aOffset, uint64_t aReceivedEnd)
{
    mSizeCounter = aElementBytes;
    mOffset = aOffset;
    mReceivedEnd = std::min<uint64_t>(aReceivedEnd, GetBufferSize());
    mElementId = 0;
    mElementCount = 0;
    mElementSize = 0;
    mElementDataOffset = aOffset;
}

KsProtocolTavrix::AnswerHeader KsProtocolTavrix::DecodeAnswerHeader(const uint8_t* aBytes, uint64_t aAvailable)
{
    // Answer header: version, answer code, total size, and the echoed request code in bytes 8 and
    // 9.
    if (aAvailable < ANSWER_HEADER_SIZE) {
        throw TxComException("Answer header is incomplete, received: " + std::to_string(aAvailable) + " bytes", 0,
                             false);
    }
    AnswerHeader header;
    header.mVersion = Load16(aBytes);
    header.mAnswerCode = Load16(aBytes + 2);
    header.mTotalSize = Load32(aBytes + 4);
    header.mRequestCode = Load16(aBytes + 8);
    return header;
}

void KsProtocolTavrix::ThrowDifferentRequestCode(uint16_t aReceived) const
{
    throw TxComException("Received a different request code than the request, expected: " +
                             std::to_string(mRequestCode) + " received: " + std::to_string(aReceived),
                         0, false);
}

void KsProtocolTavrix::CheckMessageSize(uint32_t aTotalSize)
{
    // Exactly MAX_MESSAGE_SIZE is still accepted.
    if (aTotalSize > MAX_MESSAGE_SIZE) {
        throw TxComException("Message too large: " + std::to_string(aTotalSize) +
                                 " bytes, maximum: " + std::to_string(MAX_MESSAGE_SIZE),
                             0, false);
    }
}

void KsProtocolTavrix::ReadRequest()
{
    CheckConnection();
    ResetParsing();
    // Clamped so that a Read count above the buffer size cannot be trusted later. The version
    // field of a request is not used.
    const uint32_t received = std::min(Read(REQUEST_HEADER_SIZE), GetBufferSize());
    if (received < REQUEST_HEADER_SIZE) {
        throw TxComException("Request header is incomplete, received: " + std::to_string(received) + " bytes", 0,
                             false);
    }
    const uint8_t* receive = GetReceiveBuffer();
    mRequestCode = Load16(receive + 2);
    const uint32_t total = Load32(receive + 4);
    // A total smaller than the header makes the counter negative, and ReadElement then reports no
    // elements.
    StartParsing(static_cast<int64_t>(total) - REQUEST_HEADER_SIZE, REQUEST_HEADER_SIZE, received);
}

void KsProtocolTavrix::ReadStreamRequest(const std::function<void()>& aDiscardInput)
{
    // Qualified call, so the base header read runs even if a derived class overrides ReadRequest.
    KsProtocolTavrix::ReadRequest();
    const int64_t elementBytes = mSizeCounter;
    if (elementBytes <= 0) {
        return;
    }
    const uint64_t total = static_cast<uint64_t>(elementBytes) + REQUEST_HEADER_SIZE;
    // Parsing is reset and the caller drains the rest of the input before CheckMessageSize throws,
    // which it always does here because the total exceeds the limit.
    if (total > MAX_MESSAGE_SIZE) {
        ResetParsing();
        if (aDiscardInput) {
            aDiscardInput();
        }
        CheckMessageSize(static_cast<uint32_t>(total));
    }
    const uint32_t received = Read(static_cast<uint32_t>(elementBytes));
    // Offset 0: the element bytes are parsed from the start of the receive buffer, where this
    // second read leaves them.
    StartParsing(elementBytes, 0, received);
}

void KsProtocolTavrix::ReadStreamAnswer(const std::function<void()>& aDiscardInput)
{
    CheckConnection();
    ResetParsing();
    const uint32_t received = std::min(Read(ANSWER_HEADER_SIZE), GetBufferSize());
    const AnswerHeader header = DecodeAnswerHeader(GetReceiveBuffer(), received);
    // On a mismatch the input is drained first, so the next read starts at a fresh message.
    if (header.mRequestCode != mRequestCode) {
        if (aDiscardInput) {
            aDiscardInput();
        }
        ThrowDifferentRequestCode(header.mRequestCode);
    }
    if (header.mTotalSize > MAX_MESSAGE_SIZE) {
        if (aDiscardInput) {
            aDiscardInput();
        }
        CheckMessageSize(header.mTotalSize);
    }
    mAnswerCode = header.mAnswerCode;
    // A total of at most the header size means no elements, and no second read is made.
    const int64_t elementBytes = static_cast<int64_t>(header.mTotalSize) - ANSWER_HEADER_SIZE;
    uint32_t elementsReceived = 0;
    if (elementBytes > 0) {
        elementsReceived = Read(static_cast<uint32_t>(elementBytes));
    }
    StartParsing(elementBytes, 0, elementsReceived);
}

void KsProtocolTavrix::ReadPacketAnswer(bool aCheckRequestCode)
{
    CheckConnection();
    ResetParsing();
    // The whole message is taken in one read of up to the buffer size, and the elements follow the
    // header in the same buffer.
    const uint32_t received = std::min(Read(GetBufferSize()), GetBufferSize());
    const AnswerHeader header = DecodeAnswerHeader(GetReceiveBuffer(), received);
    if (aCheckRequestCode && header.mRequestCode != mRequestCode) {
        ThrowDifferentRequestCode(header.mRequestCode);
    }
    if (!aCheckRequestCode) {
        // When unchecked, the answer's own code is adopted, so GetRequestCode reports what was
        // received.
        mRequestCode = header.mRequestCode;
    }
    mAnswerCode = header.mAnswerCode;
    StartParsing(static_cast<int64_t>(header.mTotalSize) - ANSWER_HEADER_SIZE, ANSWER_HEADER_SIZE, received);
}

void KsProtocolTavrix::RefuseElement(const std::string& aMessage)
{
    // Nothing more of this message is parsed.
    mSizeCounter = 0;
    throw TxComException(aMessage, 0, false);
}

bool KsProtocolTavrix::ReadElement()
{
    CheckConnection();
    if (mSizeCounter <= 0) {
        return false;
    }
    const uint32_t headerSize = mHeaderView->GetHeaderSize();
    // Bytes left is the smaller of what the header claims and what was actually received past the
    // cursor. Example: 100 claimed and 60 received gives 60.
    const uint64_t received = mReceivedEnd > mOffset ? mReceivedEnd - mOffset : 0;
    const uint64_t left = std::min<uint64_t>(static_cast<uint64_t>(mSizeCounter), received);
    if (left < headerSize) {
        RefuseElement("Element header past the end of the message, offset: " + std::to_string(mOffset) +
                      " bytes left: " + std::to_string(left));
    }

    mHeaderView->SetBuffer(GetReceiveBuffer() + mOffset);
    const uint32_t elementSize = mHeaderView->GetElementSize();
    const uint16_t id = mHeaderView->GetId();
    const uint32_t count = mHeaderView->GetCount();
    const uint64_t dataBytes = static_cast<uint64_t>(count) * elementSize;
    // left is at least headerSize here, so the subtraction cannot wrap.
    if (dataBytes > left - headerSize) {
        RefuseElement("Element data past the end of the message, id: " + Hex(id) + " count: " +
                      std::to_string(count) + " element size: " + std::to_string(elementSize) +
                      " bytes left: " + std::to_string(left - headerSize));
    }

    mElementId = id;
    mElementCount = count;
    mElementSize = elementSize;
    mElementDataOffset = mOffset + headerSize;
    // Within the received bytes, so within the 32-bit buffer size.
    mOffset = static_cast<uint32_t>(mOffset + headerSize + dataBytes);
    mSizeCounter -= static_cast<int64_t>(headerSize + dataBytes);
    return true;
}

bool KsProtocolTavrix::ReadElementToProperties(KestroCore::KsPropertiesContainer* aContainer)
{
    if (aContainer == nullptr) {
        throw std::invalid_argument(sNullContainer);
    }
    if (!ReadElement()) {
        return false;
    }
    // Device id 0 marks a property that the device does not address.
    KestroCore::KsProperty* property =
        mElementId == 0 ? nullptr : aContainer->FindPropertyByDeviceId(mElementId);
    // An unknown id is skipped but still returns true, so ReadElementsToProperties goes on with
    // the next element.
    if (property == nullptr) {
        return true;
    }

    auto lock = property->Lock();
    // Values without bytes, a value larger than any message, or more storage
    // than an answer can justify: refused before the property changes.
    const uint64_t storedBytes =
        static_cast<uint64_t>(mElementCount) * std::max<uint64_t>(property->Stride(), mElementSize);
    if ((mElementCount > 0 && mElementSize == 0) || mElementSize > MAX_MESSAGE_SIZE ||
        storedBytes > sMaxStoredBytes) {
        throw TxComException("Element cannot be stored in its property, id: " + Hex(mElementId) + " count: " +
                                 std::to_string(mElementCount) + " element size: " + std::to_string(mElementSize),
                             0, false);
    }
    // The raw storage takes the element's count itself, once the kind has
    // accepted the values, so a refused element leaves the property as it was.
    KestroCore::KsPropertyQuietScope quiet(*property);
    property->ForceRawStorage(GetReceiveBuffer() + mElementDataOffset, mElementCount, mElementSize);
    return true;
}

void KsProtocolTavrix::ReadElementsToProperties(KestroCore::KsPropertiesContainer* aContainer)
{
    // Ends after the last element. An exception from a refused element stops the loop with the
    // property unchanged.
    while (ReadElementToProperties(aContainer)) {
    }
}

void KsProtocolTavrix::PushElementDataToBuffer(void* aDestination, uint32_t aCount, uint32_t aElementSize,
                                               uint32_t aDestinationStride)
{
    CheckConnection();
    // The count must match exactly. The destination value may be wider than the element, and its
    // extra bytes are left as they were.
    if (aCount != mElementCount || aElementSize < mElementSize) {
        throw TxComException("Unable to push the element in the buffer, count or size do not match.", 0, false);
    }
    // Reads from the element that the last successful ReadElement selected.
    CopyValues(static_cast<uint8_t*>(aDestination), aDestinationStride, GetReceiveBuffer() + mElementDataOffset,
               mElementSize, mElementCount, mElementSize);
}

uint16_t KsProtocolTavrix::GetAnswerCode() const
{
    return mAnswerCode;
}

void KsProtocolTavrix::CheckAnswerCode(const std::string& aWhat, uint16_t aRequestCode, int aErrorCode,
                                       bool aFatal) const
{
    // Any nonzero answer code is a failure. The message names both codes, and the caller picks the
    // error code and whether it is fatal.
    if (mAnswerCode != 0) {
        throw KestroException::TxComException(aWhat + ", request code: " + std::to_string(aRequestCode) +
                                                  " wrong answer code: " + std::to_string(mAnswerCode),
                                              aErrorCode, aFatal);
    }
}

uint16_t KsProtocolTavrix::GetRequestCode() const
{
    return mRequestCode;
}

uint16_t KsProtocolTavrix::GetElementId() const
{
    return mElementId;
}

uint32_t KsProtocolTavrix::GetElementCount() const
{
    return mElementCount;
}

uint32_t KsProtocolTavrix::GetElementSize() const
{
    return mElementSize;
}

const uint8_t* KsProtocolTavrix::GetElementData() const
{
    return GetReceiveBuffer() + mElementDataOffset;
}

void KsProtocolTavrix::SetAnswerCode(uint16_t aAnswerCode)
{
    mAnswerCode = aAnswerCode;
}

void KsProtocolTavrix::SetRequestCode(uint16_t aRequestCode)
{
    mRequestCode = aRequestCode;
}

// ---- Version and identification -------------------------------------------

void KsProtocolTavrix::SetProtocolVersion(uint8_t aVersion)
{
    mProtocolVersion = aVersion;
    // Versions below 3, or a forced V1, use V1 headers. The header size changes with the view, so
    // switch only between messages.
    if (aVersion < 3 || mForceV1) {
        mHeaderView = std::make_unique<ElementHeaderV1>();
    } else {
        mHeaderView = std::make_unique<ElementHeaderV2>();
    }
}

uint8_t KsProtocolTavrix::GetProtocolVersion() const
{
    return mProtocolVersion;
}

void KsProtocolTavrix::ForceElementHeaderV1(bool aForce)
{
    mForceV1 = aForce;
    // The header view is not replaced here; the forcing takes effect at the next
    // SetProtocolVersion.
    mProtocolVersion = 3;
}

bool KsProtocolTavrix::IsElementHeaderV1Forced() const
{
    return mForceV1;
}

uint32_t KsProtocolTavrix::GetElementHeaderSize() const
{
    return mHeaderView->GetHeaderSize();
}

uint16_t KsProtocolTavrix::GetIdentifiedDeviceType() const
{
    return mIdentifiedDeviceType;
}

const std::string& KsProtocolTavrix::GetIdentificationText() const
{
    return mIdentificationText;
}

const std::string& KsProtocolTavrix::GetIdentifiedSerialNumber() const
{
    return mIdentifiedSerialNumber;
}

void KsProtocolTavrix::SetDeviceIdentification(uint16_t aDeviceType, const std::string& aText,
                                               const std::string& aSerialNumber)
{
    mIdentifiedDeviceType = aDeviceType;
    mIdentificationText = aText;
    mIdentifiedSerialNumber = aSerialNumber;
}

} // namespace KestroConnection
