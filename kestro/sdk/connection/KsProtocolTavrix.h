#pragma once

#include "connection/ElementHeader.h"
#include "connection/KsConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroConnection {

// The request/answer element protocol, a protocol layer over an interface
// layer. All wire fields are little-endian.
//
// Request (and pushed message) header, 8 bytes: protocol version (2), request
// code (2), total size of the message (4). Answer header, 16 bytes: protocol
// version (2), answer code (2), total size (4), request code the answer
// belongs to (2), 6 bytes not interpreted. Elements follow the header until
// the total size is reached: an element header (ElementHeaderV1, 8 bytes, for
// versions 0 to 2 or when forced; ElementHeaderV2, 10 bytes, from version 3)
// and count x element size data bytes.
//
// A complete exchange: StartRequest, any number of AddElement, SendRequest,
// ReadAnswer, a check of GetAnswerCode() by the caller (the protocol does
// not turn a non-zero answer code into an exception), then ReadElement or
// ReadElementToProperties until it returns false.
//
// Incoming messages are never trusted: the parser only walks bytes that were
// actually received, an element whose header and data do not fit in what is
// left of the message is refused with TxComException, and the stream readers
// refuse a total size above MAX_MESSAGE_SIZE before allocating anything.
//
// Variants supply the transport: Read, Write and ReadAnswer (and ReadRequest
// where the base one does not fit). The protected helpers ReadStreamAnswer,
// ReadStreamRequest and ReadPacketAnswer implement the two reading styles
// (exact reads from a byte stream; one transfer per message).
//
// Not locked: one exchange at a time. Callers that share a layer between
// threads serialise through KsProtocolTavrixHelper or their own lock.
class KsProtocolTavrix : public KsConnection
{
public:
    static constexpr uint32_t REQUEST_HEADER_SIZE = 8;
    static constexpr uint32_t ANSWER_HEADER_SIZE = 16;
    static constexpr uint32_t INITIAL_BUFFER_SIZE = 19000;
    // The largest message a stream reader accepts (32 MiB).
    static constexpr uint32_t MAX_MESSAGE_SIZE = 32u * 1024u * 1024u;
    static constexpr uint8_t DEFAULT_PROTOCOL_VERSION = 2;

    // Allocates both buffers with INITIAL_BUFFER_SIZE bytes; version 2, V1
    // element headers, not connected.
    KsProtocolTavrix(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    ~KsProtocolTavrix() override;

    // Connects the lower interface, becomes connected, calls QueryDeviceInfo.
    // Without a lower interface: the CheckConnection TxComException.
    void Connect() override;
    // Disconnects the lower interface when connected.
    void Disconnect() override;
    bool IsConnected() const override;

    // Run at the end of Connect; the base does nothing.
    virtual void QueryDeviceInfo();
    // Reads an answer header and makes the answer's elements ready for
    // ReadElement.
    virtual void ReadAnswer() = 0;
    // Reads a message pushed by the sensor (request layout): Read(8), then the
    // header's request code and total size; the elements follow at offset 8
    // within the bytes that Read delivered.
    virtual void ReadRequest();
    // Sends the first aSize bytes of the send buffer; the base does nothing.
    virtual void Write(uint32_t aSize);
    // Receives into the start of the receive buffer and returns the number of
    // bytes placed there (at most the buffer size).
    virtual uint32_t Read(uint32_t aSize) = 0;
    // Reads the next element into the property of the container whose device
    // id is the element id, with the element's count and element size, without
    // edit check and without signals; an element without property (or with
    // id 0, which addresses no property) is skipped. An element the property
    // cannot sensibly hold (values of size 0, a value larger than a message,
    // more than 64 MiB of storage) throws TxComException and leaves the
    // property unchanged; the kind's own refusals pass through. False when no
    // element is left. Null container: std::invalid_argument.
    virtual bool ReadElementToProperties(KestroCore::KsPropertiesContainer* aContainer);

    // TxComException "No communication interface assign for this protocol."
    // without a lower interface, "Device not connected." when not connected.
    void CheckConnection() const;

    // ---- Building and sending a request ----------------------------------

    // Writes the request header (version, code, total size 8) at the start of
    // the send buffer and discards any request in progress.
    void StartRequest(uint16_t aRequestCode);
    // Appends one element: header then aCount values of aElementSize bytes,
    // taken from aData at multiples of aSourceStride (one block copy when the
    // stride equals the element size). The source must hold aCount strides
    // (the last value needs aElementSize bytes). Both buffers grow when the
    // element does not fit. A count that the element header cannot carry
    // (above 65535 with V1 headers) throws std::out_of_range; a request that
    // would exceed 4 GiB throws std::length_error.
    void AddElement(uint16_t aId, uint32_t aCount, uint32_t aElementSize, const void* aData,
                    uint32_t aSourceStride);
    // One element per property of the container whose category shares a bit
    // with the mask, keyed by the property's device id; the properties are
    // only read. Null container: std::invalid_argument.
    void AddElementsFromCategory(KestroCore::KsPropertiesContainer* aContainer, uint32_t aCategoryMask);
    // Write(the size of the request built).
    void SendRequest();
    // Bytes of the request being built, header included.
    uint32_t GetRequestSize() const;

    // ---- Parsing an answer or a pushed message ---------------------------

    // Makes the next element current; false when no element is left. An
    // element whose header or data do not fit in the rest of the message
    // throws TxComException and ends the parsing of this message.
    bool ReadElement();
    // Calls ReadElementToProperties until it returns false.
    void ReadElementsToProperties(KestroCore::KsPropertiesContainer* aContainer);
    // Copies the current element's values to aDestination at multiples of
    // aDestinationStride. aCount must equal the element's count and
    // aElementSize be at least its element size, else TxComException "Unable
    // to push the element in the buffer, count or size do not match.".
    void PushElementDataToBuffer(void* aDestination, uint32_t aCount, uint32_t aElementSize,
                                 uint32_t aDestinationStride);

    uint16_t GetAnswerCode() const;
    // Throws TxComException "<aWhat>, request code: <aRequestCode> wrong
    // answer code: <answer code>" with aErrorCode when the last answer's code
    // is not 0.
    void CheckAnswerCode(const std::string& aWhat, uint16_t aRequestCode, int aErrorCode, bool aFatal = false) const;
    // The code of the request being built or sent, or of the last pushed
    // message read.
    uint16_t GetRequestCode() const;
    uint16_t GetElementId() const;
    uint32_t GetElementCount() const;
    uint32_t GetElementSize() const;
    // The current element's data in the receive buffer (count x element size
    // bytes), valid until the next read.
    const uint8_t* GetElementData() const;

    // ---- Protocol version --------------------------------------------------

    // Stores the version (written into every request header) and selects V1
    // element headers below 3 or when forced, else V2.
    void SetProtocolVersion(uint8_t aVersion);
    uint8_t GetProtocolVersion() const;
    // Sets the force-V1 flag and the version 3, without changing the element
    // header layout in use (the next SetProtocolVersion decides).
    void ForceElementHeaderV1(bool aForce);
    bool IsElementHeaderV1Forced() const;
    // 8 or 10.
    uint32_t GetElementHeaderSize() const;

    // ---- Device identification (variants that can identify the device) ---

    uint16_t GetIdentifiedDeviceType() const;
    const std::string& GetIdentificationText() const;
    const std::string& GetIdentifiedSerialNumber() const;

protected:
    struct AnswerHeader
    {
        uint16_t mVersion = 0;
        uint16_t mAnswerCode = 0;
        uint32_t mTotalSize = 0;
        uint16_t mRequestCode = 0;
    };

    void SetConnected(bool aConnected);
    void SetDeviceIdentification(uint16_t aDeviceType, const std::string& aText, const std::string& aSerialNumber);
    void SetAnswerCode(uint16_t aAnswerCode);
    void SetRequestCode(uint16_t aRequestCode);

    // The 16-byte answer header at aBytes; TxComException when fewer than 16
    // bytes are available.
    static AnswerHeader DecodeAnswerHeader(const uint8_t* aBytes, uint64_t aAvailable);
    // TxComException "Received a different request code than the request,
    // expected: <sent> received: <received>" (decimal).
    [[noreturn]] void ThrowDifferentRequestCode(uint16_t aReceived) const;
    // TxComException when a stream message claims more than MAX_MESSAGE_SIZE.
    static void CheckMessageSize(uint32_t aTotalSize);

    // No element until the next StartParsing.
    void ResetParsing();
    // Elements of aElementBytes bytes (none when 0 or negative) start at
    // aOffset in the receive buffer, which holds received bytes up to
    // aReceivedEnd (clamped to the buffer size).
    void StartParsing(int64_t aElementBytes, uint32_t aOffset, uint64_t aReceivedEnd);

    // Byte-stream answer (TCP style): Read(16) for the header; a wrong echoed
    // request code or an oversized total calls aDiscardInput (to empty the
    // transport) and throws; otherwise the answer code is taken and, when the
    // total is above 16, Read(total - 16) puts the elements at the start of
    // the receive buffer.
    void ReadStreamAnswer(const std::function<void()>& aDiscardInput);
    // Byte-stream pushed message: the base ReadRequest, then Read(element
    // bytes) to the start of the receive buffer. An oversized total calls
    // aDiscardInput and throws.
    void ReadStreamRequest(const std::function<void()>& aDiscardInput);
    // Whole-message answer (USB bulk read, UDP datagram): one Read of up to
    // the buffer size; with aCheckRequestCode a wrong echoed code throws;
    // elements start at offset 16 and are limited to the bytes received.
    void ReadPacketAnswer(bool aCheckRequestCode);

private:
    // Grows both buffers by at least aNeeded bytes when the request would not
    // fit.
    void ReserveRequestBytes(uint64_t aNeeded);
    // Ends the parsing of the current message and throws TxComException.
    [[noreturn]] void RefuseElement(const std::string& aMessage);

    bool mConnected = false;
    bool mForceV1 = false;
    uint16_t mIdentifiedDeviceType = 0;
    std::string mIdentificationText;
    std::string mIdentifiedSerialNumber;
    uint8_t mProtocolVersion = DEFAULT_PROTOCOL_VERSION;
    uint16_t mAnswerCode = 0;
    uint16_t mRequestCode = 0;
    // While building: bytes in the send buffer. While parsing: element bytes
    // of the message not yet parsed.
    int64_t mSizeCounter = 0;
    // While building: where the next element header goes in the send buffer.
    // While parsing: where the next element header is in the receive buffer.
    uint32_t mOffset = 0;
    // While parsing: end of the received bytes in the receive buffer.
    uint64_t mReceivedEnd = 0;
    uint16_t mElementId = 0;
    uint32_t mElementCount = 0;
    uint32_t mElementSize = 0;
    uint32_t mElementDataOffset = 0;
    std::unique_ptr<ElementHeader> mHeaderView;
};

} // namespace KestroConnection
