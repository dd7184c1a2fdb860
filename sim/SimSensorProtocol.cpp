/*
 * Adapts the protocol class to the sensor side of one SimStreamEnd. Reads and writes go straight
 * to the stream end, and reading a request uses the base class's stream-request reader. An answer
 * is built with the base class's request writer and then rewritten by FinishAnswer behind an
 * answer header.
 */
#include "SimSensorProtocol.h"

#include "SimStreamEnd.h"

#include <stdexcept>

namespace KestroSim {

SimSensorProtocol::SimSensorProtocol(SimStreamEnd* aEnd, uint8_t aVersion, bool aForceV1)
    : KsProtocolTavrix(nullptr, aEnd)
    , mEnd(aEnd)
{
    if (aForceV1) {
        ForceElementHeaderV1(true);
    }
    SetProtocolVersion(aVersion);
    SetConnected(true);
}

SimSensorProtocol::~SimSensorProtocol() = default;

uint32_t SimSensorProtocol::Read(uint32_t aSize)
{
    // The receive buffer only grows, and only when a request needs more room than it has.
    // ReceiveExactly either fills all aSize bytes or throws, so the result is always aSize.
    if (aSize > GetBufferSize()) {
        ResizeInternalBuffers(aSize);
    }
    mEnd->ReceiveExactly(GetReceiveBuffer(), aSize);
    return aSize;
}

void SimSensorProtocol::Write(uint32_t aSize)
{
    mEnd->SendAll(GetSendBuffer(), aSize);
}

void SimSensorProtocol::ReadAnswer()
{
    throw std::logic_error("The sensor side reads requests, not answers.");
}

void SimSensorProtocol::ReadRequest()
{
    ReadStreamRequest(nullptr);
}

void SimSensorProtocol::StartAnswer(uint16_t aRequestCode)
{
    // StartRequest opens a request in the send buffer, so elements added afterwards sit behind a
    // request header that FinishAnswer drops.
    StartRequest(aRequestCode);
}

std::vector<uint8_t> SimSensorProtocol::FinishAnswer(uint16_t aEchoedCode, uint16_t aAnswerCode) const
{
    const uint32_t requestSize = GetRequestSize();
    // The element bytes are the request size minus its header; with REQUEST_HEADER_SIZE + 24 bytes
    // built, total is ANSWER_HEADER_SIZE + 24. Every field is little-endian, and the header bytes
    // after byte 9 stay zero.
    const uint32_t elementBytes = requestSize - REQUEST_HEADER_SIZE;
    const uint32_t total = ANSWER_HEADER_SIZE + elementBytes;
    std::vector<uint8_t> bytes(ANSWER_HEADER_SIZE, 0);
    const uint16_t version = GetProtocolVersion();
    bytes[0] = static_cast<uint8_t>(version);
    bytes[1] = static_cast<uint8_t>(version >> 8);
    bytes[2] = static_cast<uint8_t>(aAnswerCode);
    bytes[3] = static_cast<uint8_t>(aAnswerCode >> 8);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    }
    bytes[8] = static_cast<uint8_t>(aEchoedCode);
    bytes[9] = static_cast<uint8_t>(aEchoedCode >> 8);
    const uint8_t* elements = GetSendBuffer() + REQUEST_HEADER_SIZE;
    bytes.insert(bytes.end(), elements, elements + elementBytes);
    return bytes;
}

void SimSensorProtocol::SendBytes(const std::vector<uint8_t>& aBytes, size_t aOffset, size_t aLength)
{
    // aOffset + aLength must lie within aBytes.
    mEnd->SendAll(aBytes.data() + aOffset, aLength);
}

} // namespace KestroSim
