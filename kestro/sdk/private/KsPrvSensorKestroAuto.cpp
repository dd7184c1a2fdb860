/*
 * Provides the family's private service layer: memory reads and writes over the configuration
 * channel, calibration and constant commands, the data range, and reception of raw and filtered
 * traces over the data channel. Memory operations and Intel HEX dumps clear the ready flag for
 * their whole duration through ReadyRestore, and hold the exchange lock while a request and its
 * answer are handled. Trace kinds are requested one per RequestNextData call, after the base
 * sensor's kinds. Each answer goes through ProcessTraces, which fills buffer 0 of a trace result
 * across one or more messages, counts traces in mTraceCounter, and swaps the result when the last
 * element marks the frame complete. GetConstants must size the trace results before the first
 * non-empty trace answer.
 */
#include "private/KsPrvSensorKestroAuto.h"

#include "connection/KsProtocolTavrix.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/TxComException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsPropertyIds.h"
#include "private/KsMemoryAccessHeader.h"
#include "private/KsMemoryReadCheck.h"

#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace KestroDevice {

using KestroConnection::KsPrvResultTraces;
using KestroConnection::KsProtocolTavrix;
using KestroConnection::TraceList;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroException::TxComException;

namespace {

constexpr uint16_t REQUEST_SET_CONSTANTS = 0x7001;
constexpr uint16_t REQUEST_SET_CALIBRATION = 0x7003;
constexpr uint16_t REQUEST_WRITE_CALIBRATION = 0x7004;
constexpr uint16_t REQUEST_RESTORE_CALIBRATION = 0x7005;
constexpr uint16_t REQUEST_7010 = 0x7010;
// WriteCalib sends with 5 retries, while RestoreCalib and SendCommand7010 pass 0.
constexpr int WRITE_CALIBRATION_RETRIES = 5;

// ProcessTraces treats this answer code as an empty answer, not as an error.
constexpr uint16_t ANSWER_NO_DATA = 14;

// ELEMENT_SAMPLES is also the data element of memory requests and answers.
constexpr uint16_t ELEMENT_SAMPLES = 0x0003;
constexpr uint16_t ELEMENT_LAST = 0x0004;
constexpr uint16_t ELEMENT_TRACE_LENGTH = 0x01A3;
constexpr uint16_t ELEMENT_TIMESTAMP = 0x1050;
constexpr uint16_t ELEMENT_RANGE = 0x2501;

constexpr uint32_t ID_DATA_RANGE = 0x9B;
constexpr uint32_t ID_MAX_TRACE_LENGTH = 0x100E;

// A timestamp that went back by more than this wrapped around.
constexpr uint32_t TIMESTAMP_WRAP_MARGIN = 0x3FFFFFFF;

// The unique_ptr deletes the property only if AddProperty throws. After that the pointer is
// released and returned.
template <typename P, typename... A>
P* Add(KsPropertiesContainer& aContainer, A&&... aArgs)
{
    auto property = std::make_unique<P>(std::forward<A>(aArgs)...);
    aContainer.AddProperty(property.get(), false);
    return property.release();
}

// Uppercase digits, padded to at least four. Examples: 0x3 gives "0x0003", 0x1A3 gives "0x01A3",
// and 0x12345 gives "0x12345", which is not cut.
std::string Hex(uint32_t aValue)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[aValue & 0xF]);
        aValue >>= 4;
    } while (aValue != 0 || text.size() < 4);
    return "0x" + text;
}

// Value aIndex of the current element (little-endian, at most 8 bytes
// each); std::runtime_error when the element does not hold it.
uint64_t ElementValue(const KsProtocolTavrix& aData, uint32_t aIndex)
{
    const uint32_t size = aData.GetElementSize();
    // The value must exist, and its size must be 1 to 8 bytes so that it fits in a uint64_t.
    if (aData.GetElementCount() <= aIndex || size == 0 || size > 8) {
        throw std::runtime_error("Trace answer element " + Hex(aData.GetElementId()) + " holds " +
                                 std::to_string(aData.GetElementCount()) + " value(s) of " + std::to_string(size) +
                                 " byte(s), value " + std::to_string(aIndex) + " needed");
    }
    const uint8_t* bytes = aData.GetElementData() + static_cast<size_t>(aIndex) * size;
    uint64_t value = 0;
    // Bytes are read from the highest address down. Example: size 2 with bytes 0x34 0x12 gives
    // 0x12 and then 0x1234.
    for (uint32_t i = size; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

uint16_t Unsigned16(KsPropertiesContainer& aContainer, uint32_t aId)
{
    KsIntegerProperty* property = aContainer.GetIntegerProperty(aId);
    auto lock = property->Lock();
    return property->ValueT<uint16_t>(0);
}

} // namespace

// Clears the ready flag and puts back what it was on every way out, so that
// an operation made of others (an Intel HEX image of many writes) keeps it
// cleared until its own end.
class KsPrvSensorKestroAuto::ReadyRestore
{
public:
    // Records the ready flag and then clears it. When nested, the inner instance records false and
    // restores false, so only the outermost one restores the original value.
    explicit ReadyRestore(KsPrvSensorKestroAuto& aSensor)
        : mSensor(aSensor)
        , mWasReady(aSensor.IsReady())
    {
        mSensor.SetReady(false);
    }
    ~ReadyRestore() { mSensor.SetReady(mWasReady); }
    ReadyRestore(const ReadyRestore&) = delete;
    ReadyRestore& operator=(const ReadyRestore&) = delete;

private:
    KsPrvSensorKestroAuto& mSensor;
    bool mWasReady;
};

KsPrvSensorKestroAuto::KsPrvSensorKestroAuto(KestroConnection::KsConnection* aConnection,
                                             bool aConstructVirtualBase)
    : KsSensorKestroAuto(aConstructVirtualBase ? aConnection : nullptr)
{
    CreateProperties();
}

KsPrvSensorKestroAuto::~KsPrvSensorKestroAuto() = default;

// 0x9B is the data range that SetDataRange sends, and 0x100E is the trace storage length that
// SizeTraceResult reads.
void KsPrvSensorKestroAuto::CreateProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    Add<KsIntegerProperty>(c, KsProperty::CAT_CONFIGURATION, 1, ID_DATA_RANGE, ELEMENT_RANGE, 4, "", false);
    Add<KsIntegerProperty>(c, KsProperty::CAT_CONSTANT, 2, ID_MAX_TRACE_LENGTH, 0x1037, 2, "", false);
    Add<KsBitFieldProperty>(c, KsProperty::CAT_CONFIGURATION, 1, 0x1709, 0x2712, 4, "Enable filtered trace");
}

// Number of traces copied into the frame being received. It is 0 between frames and after an empty
// answer.
uint32_t KsPrvSensorKestroAuto::GetTraceCounter() const
{
    return mTraceCounter;
}

// ---- Private interface ------------------------------------------------------------

uint16_t KsPrvSensorKestroAuto::GetTraces(int /*aTraceType*/)
{
    return 0;
}

void KsPrvSensorKestroAuto::SendMemoryRequest(uint16_t aRequestCode, uint64_t aAddress, uint32_t aSize,
                                              uint8_t aMemoryType, uint8_t aEndFlag, uint16_t aSegment,
                                              const uint8_t* aData)
{
    // Sends the encoded header element, and a data element of aSize bytes when aData is given,
    // then blocks in ReadAnswer. Callers hold the exchange lock and check the answer code
    // themselves.
    KsProtocolTavrix& protocol = Configuration();
    KsMemoryAccessHeader header;
    header.mAddress = aAddress;
    header.mSize = aSize;
    header.mMemoryType = aMemoryType;
    header.mEndFlag = aEndFlag;
    header.mSegment = aSegment;
    uint8_t bytes[KsMemoryAccessHeader::sSize];
    header.Encode(bytes);
    protocol.StartRequest(aRequestCode);
    protocol.AddElement(KsMemoryAccessHeader::sElementId, 1, KsMemoryAccessHeader::sSize, bytes,
                        KsMemoryAccessHeader::sSize);
    if (aData != nullptr) {
        protocol.AddElement(ELEMENT_SAMPLES, 1, aSize, aData, aSize);
    }
    protocol.SendRequest();
    protocol.ReadAnswer();
}

void KsPrvSensorKestroAuto::WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize,
                                        const uint8_t* aData, uint16_t aSegment, uint8_t aEndFlag)
{
    // A null aData is accepted only with size 0. It is replaced by a one-byte static, so the data
    // element is still sent, with size 0.
    if (aData == nullptr && aSize != 0) {
        throw std::invalid_argument("aData argument from WriteMemory is null. ");
    }
    static const uint8_t nothing = 0;
    // ReadyRestore is constructed before the lock is taken, so it is destroyed after the lock is
    // released. The ready flag comes back only after the exchange is over.
    ReadyRestore ready(*this);
    const auto exchange = LockExchanges();
    SendMemoryRequest(KsMemoryAccessHeader::sWriteRequest, aAddress, aSize, aMemoryType, aEndFlag, aSegment,
                      aData != nullptr ? aData : &nothing);
    const uint16_t code = Configuration().GetAnswerCode();
    // Any nonzero answer code throws. The write passes 2 and the reads pass 1 as the second
    // TxComException argument.
    if (code != 0) {
        throw TxComException("Write memory error, request code: " +
                                 std::to_string(KsMemoryAccessHeader::sWriteRequest) +
                                 " wrong answer code: " + std::to_string(code),
                             2, false);
    }
}

void KsPrvSensorKestroAuto::ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer,
                                       uint16_t aSegment, uint8_t aEndFlag)
{
    if (aBuffer == nullptr && aSize != 0) {
        throw std::invalid_argument("aBuffer argument from ReadMemory is null. ");
    }
    ReadyRestore ready(*this);
    const auto exchange = LockExchanges();
    SendMemoryRequest(KsMemoryAccessHeader::sReadRequest, aAddress, aSize, aMemoryType, aEndFlag, aSegment,
                      nullptr);
    KsProtocolTavrix& protocol = Configuration();
    const uint16_t code = protocol.GetAnswerCode();
    if (code != 0) {
        throw TxComException("Read memory error, request code: " +
                                 std::to_string(KsMemoryAccessHeader::sReadRequest) +
                                 " wrong answer code: " + std::to_string(code),
                             1, false);
    }
    // Every data element is checked before anything is copied.
    std::vector<const uint8_t*> blocks;
    // Only ELEMENT_SAMPLES elements count, and the shortest one decides the check. With no data
    // element, the check is given 0 bytes.
    uint64_t shortest = std::numeric_limits<uint64_t>::max();
    while (protocol.ReadElement()) {
        if (protocol.GetElementId() != ELEMENT_SAMPLES) {
            continue;
        }
        const uint64_t bytes = uint64_t{protocol.GetElementCount()} * protocol.GetElementSize();
        shortest = std::min(shortest, bytes);
        blocks.push_back(protocol.GetElementData());
    }
    KsMemoryReadCheck::RequireBytes(KsMemoryAccessHeader::sReadRequest, blocks.empty() ? 0 : shortest, aSize);
    // Each block's first aSize bytes go to the start of aBuffer. With several blocks, aBuffer ends
    // up holding the bytes of the last one.
    for (const uint8_t* block : blocks) {
        if (aSize != 0) {
            std::memcpy(aBuffer, block, aSize);
        }
    }
}

// Reads Intel HEX memory with end flag 0, asking for aBufferSize bytes. Each data element must fit
// in aBuffer and is copied to its start. The optional aCount and aUnitSize receive the values of
// the last element that was read.
void KsPrvSensorKestroAuto::ReadMemory(uint16_t aSegment, uint8_t* aBuffer, uint32_t aBufferSize,
                                       uint32_t aAddress, uint32_t* aUnitSize, uint32_t* aCount)
{
    if (aBuffer == nullptr) {
        throw std::invalid_argument("aOutputBuffer argument from ReadMemory is null. ");
    }
    ReadyRestore ready(*this);
    const auto exchange = LockExchanges();
    SendMemoryRequest(KsMemoryAccessHeader::sReadRequest, aAddress, aBufferSize, sIntelHexMemoryType, 0, aSegment,
                      nullptr);
    KsProtocolTavrix& protocol = Configuration();
    const uint16_t code = protocol.GetAnswerCode();
    if (code != 0) {
        throw TxComException("Read memory error, request code: " +
                                 std::to_string(KsMemoryAccessHeader::sReadRequest) +
                                 " wrong answer code: " + std::to_string(code),
                             1, false);
    }
    while (protocol.ReadElement()) {
        if (protocol.GetElementId() != ELEMENT_SAMPLES) {
            continue;
        }
        const uint32_t count = protocol.GetElementCount();
        const uint32_t unitSize = protocol.GetElementSize();
        const uint64_t bytes = uint64_t{count} * unitSize;
        // The product is computed in 64 bits, so a large count times the unit size cannot wrap
        // before the comparison.
        if (bytes > aBufferSize) {
            throw std::invalid_argument("Buffer size smaller than the received element size");
        }
        if (bytes != 0) {
            std::memcpy(aBuffer, protocol.GetElementData(), static_cast<size_t>(bytes));
        }
        if (aCount != nullptr) {
            *aCount = count;
        }
        if (aUnitSize != nullptr) {
            *aUnitSize = unitSize;
        }
    }
}

// The ready flag stays cleared across every read and write the dump performs, because the inner
// ReadyRestore instances restore false.
bool KsPrvSensorKestroAuto::DumpIntelHex(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                                         bool aVerify, bool aMarkLastBlocks)
{
    ReadyRestore ready(*this);
    return KsPrvSensor::DumpIntelHex(aPath, aProgress, aVerify, aMarkLastBlocks);
}

bool KsPrvSensorKestroAuto::DumpIntelHexStream(std::istream& aStream, KestroCore::KsIntegerProperty* aProgress,
                                               bool aVerify, bool aMarkLastBlocks)
{
    ReadyRestore ready(*this);
    return KsPrvSensor::DumpIntelHexStream(aStream, aProgress, aVerify, aMarkLastBlocks);
}

void KsPrvSensorKestroAuto::SetCalib()
{
    // Sends every property in the calibration category with request 0x7003.
    SetCategoryProperties(KsProperty::CAT_CALIBRATION, REQUEST_SET_CALIBRATION);
}

void KsPrvSensorKestroAuto::WriteCalib()
{
    SendCommand(REQUEST_WRITE_CALIBRATION, WRITE_CALIBRATION_RETRIES);
}

void KsPrvSensorKestroAuto::RestoreCalib()
{
    SendCommand(REQUEST_RESTORE_CALIBRATION, 0);
}

uint32_t KsPrvSensorKestroAuto::ToDeviceDataMask(uint32_t aMask)
{
    return KsPrvSensor::ToDeviceDataMask(aMask);
}

// ---- Further service operations ------------------------------------------------------

void KsPrvSensorKestroAuto::SetConstants()
{
    // Sends every property in the constant category with request 0x7001.
    SetCategoryProperties(KsProperty::CAT_CONSTANT, REQUEST_SET_CONSTANTS);
}

void KsPrvSensorKestroAuto::SendCommand7010()
{
    SendCommand(REQUEST_7010, 0);
}

void KsPrvSensorKestroAuto::SetDataRange(uint32_t aFirst, uint32_t aCount)
{
    // The range is grown to two values when it holds fewer, and set as value 0 = first and value 1
    // = count. Only element 0x2501 is then sent.
    KsIntegerProperty* range = GetProperties()->GetIntegerProperty(ID_DATA_RANGE);
    {
        auto lock = range->Lock();
        if (range->Count() < 2) {
            range->SetCount(2);
        }
        range->SetValueUnsigned(0, aFirst);
        range->SetValueUnsigned(1, aCount);
        range->SetClean();
    }
    SetProperties(GetProperties(), {ELEMENT_RANGE}, 5);
}

// ---- Sizing -----------------------------------------------------------------------------

void KsPrvSensorKestroAuto::SizeTraceResult(KsPrvResultTraces& aTraces)
{
    KsPropertiesContainer& c = *GetProperties();
    const uint32_t vertical = Unsigned16(c, KsPropertyIds::ID_VERTICAL_SEGMENTS);
    const uint32_t horizontal = Unsigned16(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
    const uint32_t length = Unsigned16(c, ID_MAX_TRACE_LENGTH);
    aTraces.Init(vertical * horizontal, length);
    aTraces.SetTraceCount(0);
    aTraces.SetTraceLength(0);
}

void KsPrvSensorKestroAuto::SizeTraceResults()
{
    SizeTraceResult(*KsPrvSensor::GetResultTraces(TRACE_RAW));
    SizeTraceResult(*KsPrvSensor::GetResultTraces(TRACE_FILTERED));
}

void KsPrvSensorKestroAuto::GetConstants()
{
    // Only sizes the raw and filtered results. Before this runs, a non-empty trace answer throws.
    SizeTraceResults();
}

// ---- Data -------------------------------------------------------------------------------

bool KsPrvSensorKestroAuto::RequestNextData(uint32_t& aPending)
{
    // The base sensor's kinds are requested first, then raw before filtered. Each bit is cleared
    // as its request is sent.
    if (KsSensorKestroAuto::RequestNextData(aPending)) {
        return true;
    }
    uint16_t code = 0;
    if ((aPending & PRV_DATA_RAW_TRACES) != 0) {
        code = sRequestRawTraces;
        aPending &= ~uint32_t{PRV_DATA_RAW_TRACES};
    } else if ((aPending & PRV_DATA_FILTERED_TRACES) != 0) {
        code = sRequestFilteredTraces;
        aPending &= ~uint32_t{PRV_DATA_FILTERED_TRACES};
    } else {
        return false;
    }
    KsProtocolTavrix& data = Data();
    data.StartRequest(code);
    data.SendRequest();
    return true;
}

bool KsPrvSensorKestroAuto::ProcessDataAnswer(uint16_t aRequestCode)
{
    // The base sensor's answers are decoded first. The two trace codes are handled only when the
    // base does not take the answer.
    if (KsSensorKestroAuto::ProcessDataAnswer(aRequestCode)) {
        return true;
    }
    switch (aRequestCode) {
    case sRequestRawTraces: return ProcessTraces(TRACE_RAW);
    case sRequestFilteredTraces: return ProcessTraces(TRACE_FILTERED);
    default: return false;
    }
}

bool KsPrvSensorKestroAuto::ProcessTraces(int aTraceType)
{
    KsProtocolTavrix& data = Data();
    // Virtual, so derived classes can route further trace types here.
    KsPrvResultTraces* traces = GetResultTraces(aTraceType);
    if (traces == nullptr) {
        throw std::out_of_range("No trace result of type " + std::to_string(aTraceType));
    }
    const uint16_t answerCode = data.GetAnswerCode();
    if (answerCode != 0 && answerCode != ANSWER_NO_DATA) {
        throw TxComException("Error processing traces - Answer code(" + std::to_string(answerCode) + ")", answerCode,
                             false);
    }
    // An empty answer ends the frame: the counter is reset, the count is set to 0, the answer is
    // marked complete, and false is returned. The buffer is not swapped.
    if (answerCode == ANSWER_NO_DATA || !data.ReadElement()) {
        mTraceCounter = 0;
        traces->SetTraceCount(0);
        SetAnswerComplete(true);
        return false;
    }
    if (!traces->IsInitialised()) {
        throw std::runtime_error("Trace answer before the trace results are sized");
    }

    TraceList& list = *traces->GetBuffer(0);
    // Only the first message of a frame clears the received flags. Continuation messages keep the
    // flags set by earlier messages.
    if (mTraceCounter == 0) {
        traces->ClearReceivedFlags(0);
    }
    uint64_t last = 0;
    bool skip = false;
    uint64_t first = 0;
    uint64_t count = 0;
    do {
        const uint16_t id = data.GetElementId();
        // After a missed packet, every element up to ELEMENT_LAST is ignored. In a do-while,
        // continue jumps to the ReadElement condition.
        if (skip && id != ELEMENT_LAST) {
            continue;
        }
        switch (id) {
        case ELEMENT_TRACE_LENGTH: {
            const uint64_t length = ElementValue(data, 0);
            // Lengths above 32 bits are clamped to UINT32_MAX.
            traces->SetTraceLength(static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)));
            break;
        }
        case ELEMENT_RANGE: {
            const uint64_t newFirst = ElementValue(data, 0);
            const uint64_t newCount = ElementValue(data, 1);
            // A continuation message adds its count to the ones already held. Example: with 128
            // slots and a count of 128 already, the counter and count are reset and an overflow is
            // thrown. A lower first index moves the start down.
            if (mTraceCounter > 0) {
                if (list.mTraceCount == list.mTraces.size()) {
                    mTraceCounter = 0;
                    traces->SetTraceCount(0);
                    SetAnswerComplete(true);
                    throw TxComException("Error processing traces - Buffer Overflow", answerCode, false);
                }
                const uint64_t total = uint64_t{list.mTraceCount} + newCount;
                traces->SetTraceCount(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
                if (newFirst < list.mFirstChannelIndex) {
                    traces->SetFirstChannelIndex(static_cast<uint32_t>(newFirst), 0);
                }
            } else {
                traces->SetTraceCount(static_cast<uint32_t>(std::min<uint64_t>(newCount, UINT32_MAX)));
                traces->SetFirstChannelIndex(static_cast<uint32_t>(std::min<uint64_t>(newFirst, UINT32_MAX)), 0);
            }
            first = newFirst;
            count = newCount;
            break;
        }
        case ELEMENT_TIMESTAMP: {
            const auto timestamp = static_cast<uint32_t>(ElementValue(data, 0));
            const uint32_t current = traces->GetTimestamp(0);
            // The first message sets the timestamp. Later messages over TCP accept any timestamp.
            // Over UDP, example with current = 1000: 1000 passes silently, 1005 replaces it with a
            // warning, and 995 is treated as a missed packet, which starts skipping.
            if (mTraceCounter == 0) {
                traces->SetTimestamp(timestamp);
            } else if (IsDataServerTcp() ||
                       (timestamp >= current && static_cast<uint32_t>(timestamp + TIMESTAMP_WRAP_MARGIN) >= current)) {
                if (timestamp != current) {
                    traces->SetTimestamp(timestamp);
                    std::cerr << "Warning: timestamp changed in the middle of a traces transmission process"
                              << "(expected " << current << " got " << timestamp << ")." << std::endl;
                    std::cerr << "It may means that some traces may arise from different acquisitions" << std::endl;
                    std::cerr << "It is probably caused by a firmware error" << std::endl;
                }
            } else {
                std::cerr << "Warning: missed an UDP packet, the previous trace block is incomplete" << std::endl;
                skip = true;
            }
            break;
        }
        case ELEMENT_SAMPLES: {
            // With no range, or an empty range, the samples element is ignored.
            if (count == 0) {
                break;
            }
            const uint64_t slots = list.mTraces.size();
            // first is checked before slots - first is computed, so the subtraction cannot wrap.
            if (first > slots || count > slots - first) {
                throw std::out_of_range("Trace answer range " + std::to_string(first) + " + " +
                                        std::to_string(count) + " beyond the " + std::to_string(slots) +
                                        " trace slots");
            }
            const uint64_t length = list.mTraceLength;
            // Each sample takes 2 bytes. Example: length 256 and count 4 need 2048 bytes.
            const uint64_t sampleBytes = length * 2;
            const uint64_t needed = count * sampleBytes;
            const uint64_t held = uint64_t{data.GetElementCount()} * data.GetElementSize();
            if (held < needed) {
                throw std::runtime_error("Trace answer element 0x0003 holds " + std::to_string(held) +
                                         " bytes, the range needs " + std::to_string(needed));
            }
            // Every slot holds at least the current trace length (the trace
            // result keeps it so).
            const uint8_t* source = data.GetElementData();
            // Slot i takes the bytes at offset (i - first) × sampleBytes and is marked as
            // received.
            for (uint64_t i = first; i < first + count; ++i) {
                KestroConnection::Trace& trace = list.mTraces[i];
                trace.mReceived = true;
                if (sampleBytes != 0) {
                    std::memcpy(trace.mSamples.data(), source + (i - first) * sampleBytes, sampleBytes);
                }
            }
            mTraceCounter += static_cast<uint32_t>(count);
            break;
        }
        case ELEMENT_LAST:
            last = ElementValue(data, 0);
            // A nonzero value marks the answer complete and, after the loop, publishes the frame.
            SetAnswerComplete(last != 0);
            break;
        default: break;
        }
    } while (data.ReadElement());

    // A skipped block returns false without swapping or resetting the counter.
    if (skip) {
        return false;
    }
    if (last != 0) {
        // The counter is reset before the swap, so the next message starts a new frame and clears
        // the received flags again.
        mTraceCounter = 0;
        traces->GetResultBuffer()->Swap();
    }
    return true;
}

} // namespace KestroDevice
