/*
 * Implements the private service functions of the Modbus Orvo sensor with raw frames on a serial
 * Modbus transport. Exchange sends the slave address, the function code and a payload, then reads
 * the confirmation into a Frame, and the little-endian helpers decode it. Decoders run inside
 * Checked, which flushes the transport when a TxComException escapes, so a short answer leaves no
 * bytes behind for the next exchange. Raw traces fill the one-trace raw result and are published
 * by swapping its buffer. Registers are 4-byte values at 16-bit addresses, and the calibration
 * block is packed from properties. The learning functions need firmware generation 3 and SetCalib
 * needs generation 4.
 */
#include "private/KsPrvSensorOrvoModbus.h"

#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvResultTraces.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace KestroDevice {

using KestroConnection::KsLibModbusSerial;
using KestroConnection::KsPrvResultTraces;
using KestroConnection::TraceList;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroCore::KsTextProperty;
using KestroException::TxComException;

namespace {

constexpr int CRC_LENGTH = 2;
// Smallest answers, CRC included: a register value ends at byte 5, a trace
// header at byte 9 (with one more byte as the sensor has always required),
// a learn trace at byte 239.
constexpr int REGISTER_ANSWER_LENGTH = 6 + CRC_LENGTH;
// Trace answer layout: timestamp at bytes 2..5, trace length at bytes 8..9 and samples from byte
// 10 (TRACE_SAMPLES_OFFSET), two bytes each.
constexpr int TRACE_ANSWER_LENGTH = 18;
constexpr int TRACE_SAMPLES_OFFSET = 10;
// 120 two-byte words plus the CRC give 242 bytes.
constexpr int LEARN_TRACE_ANSWER_LENGTH = 2 * 120 + CRC_LENGTH;
// Field widths in the calibration block: the part number fills bytes 2..12 and the serial number
// fills bytes 13..28, so the device options can start at byte 29.
constexpr size_t PART_NUMBER_LENGTH = 11;
constexpr size_t SERIAL_NUMBER_LENGTH = 16;

// Little-endian: byte 0 is the low byte, so {0x34, 0x12} gives 0x1234.
uint16_t Load16(const uint8_t* aBytes)
{
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

uint32_t Load32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

// Inverse of Load16: 0x1234 is stored as 0x34, 0x12.
void Store16(uint8_t* aBytes, uint16_t aValue)
{
    aBytes[0] = static_cast<uint8_t>(aValue & 0xFF);
    aBytes[1] = static_cast<uint8_t>(aValue >> 8);
}

// "Received size too small" below 3 bytes, "Not enough data received" below
// aNeeded (both count the CRC).
void RequireLength(int aLength, int aNeeded)
{
    if (aLength < 3) {
        throw TxComException("Received size too small: " + std::to_string(aLength), 0, false);
    }
    if (aLength < aNeeded) {
        throw TxComException("Not enough data received, size: " + std::to_string(aLength), 0, false);
    }
}

// The text of a property, at most aField characters (empty without value).
void PutText(uint8_t* aBytes, size_t aField, const KsTextProperty& aProperty)
{
    // The lock is held across both the count check and the read of the value.
    auto lock = aProperty.Lock();
    if (aProperty.Count() == 0) {
        return;
    }
    const std::string text = aProperty.GetStringValue(0);
    // A longer text is cut at aField bytes with no terminator. A shorter one leaves the rest of
    // the field untouched, which is zero in a fresh calibration block.
    std::memcpy(aBytes, text.data(), std::min(text.size(), aField));
}

// Restores the answer time-out of a transport when it leaves its scope.
class ScopedResponseTimeout
{
public:
    // Reads the current time-out before setting the new one, so that the destructor can restore
    // it.
    ScopedResponseTimeout(KsLibModbusSerial& aTransport, uint32_t aSeconds, uint32_t aMicroseconds)
        : mTransport(aTransport)
    {
        mTransport.GetResponseTimeout(mSeconds, mMicroseconds);
        mTransport.SetResponseTimeout(aSeconds, aMicroseconds);
    }
    ~ScopedResponseTimeout()
    {
        // A destructor must not throw, so a failed restore is swallowed.
        try {
            mTransport.SetResponseTimeout(mSeconds, mMicroseconds);
        } catch (const std::exception&) {
            // The remembered value came from the transport itself.
        }
    }
    ScopedResponseTimeout(const ScopedResponseTimeout&) = delete;
    ScopedResponseTimeout& operator=(const ScopedResponseTimeout&) = delete;

private:
    KsLibModbusSerial& mTransport;
    uint32_t mSeconds = 0;
    uint32_t mMicroseconds = 0;
};

} // namespace

// The public base receives the connection only when this class constructs the virtual bases;
// otherwise it gets nullptr.
KsPrvSensorOrvoModbus::KsPrvSensorOrvoModbus(KestroConnection::KsConnection* aConnection,
                                             bool aConstructVirtualBases)
    : KsSensorOrvoModbus(aConstructVirtualBases ? aConnection : nullptr)
    , KsPrvSensor()
{
    AddPrivateProperties();
}

KsPrvSensorOrvoModbus::~KsPrvSensorOrvoModbus() = default;

void KsPrvSensorOrvoModbus::AddPrivateProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    const uint32_t constant = KsProperty::CAT_CONSTANT;
    const uint32_t device = KsProperty::F_DEVICE;
    // Constants with fixed values, forced and then marked clean so that they do not count as
    // modified.
    auto distance = std::make_unique<KsFloatProperty>(constant, device, ID_SAMPLE_DISTANCE, 0, 4, 0, 2,
                                                      "Distance between trace point before oversampling");
    auto offset = std::make_unique<KsFloatProperty>(constant, device, ID_TRACE_START_OFFSET, 0, 4, 0, 2,
                                                    "Distance between trace start and actual 0");
    auto scale = std::make_unique<KsIntegerProperty>(constant, device, ID_TRACE_AMPLITUDE_SCALE, 0, 2,
                                                     "Amplitude scale", false);
    distance->ForceValue(0, 3.409091f);
    distance->SetClean();
    offset->ForceValue(0, 2.8f);
    offset->SetClean();
    scale->ForceValueUnsigned(0, 256);
    scale->SetClean();
    c.AddProperty(distance.get(), false);
    // Release happens only after AddProperty returns. If AddProperty throws, the unique_ptr still
    // frees the property; once it succeeds, the container holds it.
    distance.release();
    c.AddProperty(offset.get(), false);
    offset.release();
    c.AddProperty(scale.get(), false);
    scale.release();
}

// ---- Exchanges ----------------------------------------------------------------

int KsPrvSensorOrvoModbus::Exchange(uint8_t aFunction, const uint8_t* aData, size_t aDataSize, Frame& aFrame,
                                    bool aWait)
{
    KsLibModbusSerial& transport = Transport();
    // Sized for the largest payload, the calibration block, plus the address and function bytes. A
    // longer payload is refused before anything is sent.
    std::array<uint8_t, 2 + CALIBRATION_BLOCK_SIZE> request{};
    if (aDataSize > request.size() - 2) {
        throw std::length_error("Request too long for function " + std::to_string(aFunction));
    }
    request[0] = SlaveAddress();
    request[1] = aFunction;
    if (aDataSize > 0) {
        std::memcpy(request.data() + 2, aData, aDataSize);
    }
    transport.SendRawRequest(request.data(), static_cast<int>(2 + aDataSize));
    // Cleared first so that bytes beyond a short answer read as zero.
    aFrame.fill(0);
    const int length = transport.ReceiveRawConfirmation(aFrame.data(), 0);
    // aWait adds a pause of EXCHANGE_WAIT_MICROSECONDS after the answer has been read.
    if (aWait) {
        KestroCore::WaitMicroseconds(EXCHANGE_WAIT_MICROSECONDS);
    }
    // A negative length becomes 0 and a length beyond the frame becomes the frame size, so
    // decoders never index past the frame; RequireLength then rejects anything below its minimum.
    return std::clamp<int>(length, 0, static_cast<int>(aFrame.size()));
}

template <typename F>
auto KsPrvSensorOrvoModbus::Checked(F&& aCheck) -> decltype(aCheck())
{
    try {
        // Only a TxComException flushes the transport, and it is rethrown unchanged; other
        // exceptions pass straight through.
        return aCheck();
    } catch (const TxComException&) {
        Transport().Flush();
        throw;
    }
}

void KsPrvSensorOrvoModbus::RequireGeneration(uint8_t aGeneration, const char* aText) const
{
    // A firmware generation below aGeneration throws std::logic_error with aText before anything
    // is sent.
    if (GetFirmwareGeneration() < aGeneration) {
        throw std::logic_error(aText);
    }
}

// ---- Traces -------------------------------------------------------------------

uint16_t KsPrvSensorOrvoModbus::GetTraces(int /*aTraceType*/)
{
    Frame frame{};
    const int length = Exchange(FC_TRACE, nullptr, 0, frame, true);
    // 1 when a new trace was stored, 0 when the answer repeats the last timestamp.
    return Checked([&] { return StoreTraceAnswer(frame.data(), length); });
}

uint16_t KsPrvSensorOrvoModbus::StoreTraceAnswer(const uint8_t* aFrame, int aLength)
{
    RequireLength(aLength, TRACE_ANSWER_LENGTH);
    const uint16_t traceLength = Load16(aFrame + 8);
    // The samples must end before the CRC. With traceLength 4, bytes 10..17 are needed, so 18 >
    // aLength - 2 holds for any aLength below 20, and those lengths are refused.
    if (TRACE_SAMPLES_OFFSET + 2 * int{traceLength} > aLength - CRC_LENGTH) {
        throw TxComException("Not enough data received, size: " + std::to_string(aLength), 0, false);
    }
    KsPrvResultTraces& traces = *GetResultTraces(TRACE_RAW);
    const uint32_t timestamp = Load32(aFrame + 2);
    // A timestamp equal to what GetTimestamp(1) reports counts as a repeat: nothing is written and
    // the result is 0.
    if (timestamp == traces.GetTimestamp(1)) {
        return 0;
    }
    // The result is rebuilt in order: received flags cleared, one trace, the new timestamp and
    // length, then the samples into trace 0 of buffer 0. Only after that does Swap publish the
    // result.
    traces.ClearReceivedFlags(0);
    traces.SetTraceCount(1, true);
    traces.SetTimestamp(timestamp);
    traces.SetTraceLength(traceLength, true);
    TraceList& list = *traces.GetBuffer(0);
    KestroConnection::Trace& trace = list.mTraces[0];
    if (traceLength > 0) {
        // Raw bytes, two per sample, in the byte order of the frame.
        std::memcpy(trace.mSamples.data(), aFrame + TRACE_SAMPLES_OFFSET, size_t{traceLength} * 2);
    }
    trace.mReceived = true;
    traces.GetResultBuffer()->Swap();
    return 1;
}

void KsPrvSensorOrvoModbus::GetConstants()
{
    KsSensorOrvoModbus::GetConstants();
    // Sizes the raw trace result after the public constants have been read.
    GetResultTraces(TRACE_RAW)->Init(1, 0);
}

bool KsPrvSensorOrvoModbus::GetDataByMask(uint32_t aMask)
{
    const bool data = KsSensorOrvoModbus::GetDataByMask(aMask);
    bool trace = false;
    // Traces are asked for even when the base read found nothing, and the result is true when
    // either of the two produced data.
    if ((aMask & PRV_DATA_RAW_TRACES) != 0) {
        trace = GetTraces(TRACE_RAW) != 0;
    }
    return data || trace;
}

// ---- Registers ----------------------------------------------------------------

void KsPrvSensorOrvoModbus::CheckRegisterArguments(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize,
                                                   bool aWrite)
{
    const std::string what = aWrite ? "write memory" : "read memory";
    // Only the register memory type, exactly 4 bytes and addresses up to 0xFFFF are accepted;
    // address 0x10000, for example, throws std::invalid_argument.
    if (aMemoryType != REGISTER_MEMORY_TYPE) {
        throw std::invalid_argument("Invalid memory type for " + what);
    }
    if (aSize != 4) {
        throw std::invalid_argument("Invalid length for " + what);
    }
    if (aAddress > 0xFFFF) {
        throw std::invalid_argument("Invalid address for " + what);
    }
}

uint32_t KsPrvSensorOrvoModbus::DecodeRegisterAnswer(const uint8_t* aFrame, int aLength)
{
    RequireLength(aLength, REGISTER_ANSWER_LENGTH);
    return Load32(aFrame + 2);
}

void KsPrvSensorOrvoModbus::ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer,
                                       uint16_t /*aSegment*/, uint8_t /*aEndFlag*/)
{
    CheckRegisterArguments(aMemoryType, aAddress, aSize, false);
    uint8_t address[2];
    Store16(address, static_cast<uint16_t>(aAddress));
    Frame frame{};
    const int length = Exchange(FC_READ_REGISTER, address, sizeof(address), frame, true);
    // Only the length is checked here, and the decoded value is dropped; the four value bytes
    // (answer bytes 2..5) are copied raw below.
    Checked([&] { return DecodeRegisterAnswer(frame.data(), length); });
    std::memcpy(aBuffer, frame.data() + 2, 4);
}

void KsPrvSensorOrvoModbus::WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize,
                                        const uint8_t* aData, uint16_t /*aSegment*/, uint8_t /*aEndFlag*/)
{
    CheckRegisterArguments(aMemoryType, aAddress, aSize, true);
    // Payload: the 2-byte little-endian address followed by the 4 data bytes.
    uint8_t request[6];
    Store16(request, static_cast<uint16_t>(aAddress));
    std::memcpy(request + 2, aData, 4);
    Frame frame{};
    Exchange(FC_WRITE_REGISTER, request, sizeof(request), frame, true);
}

// ---- Calibration ----------------------------------------------------------------

std::array<uint8_t, KsPrvSensorOrvoModbus::CALIBRATION_BLOCK_SIZE> KsPrvSensorOrvoModbus::CalibrationBlock() const
{
    // GetProperties is not const, hence the const_cast; building the block changes no property.
    KsPropertiesContainer& c = *const_cast<KsPrvSensorOrvoModbus*>(this)->GetProperties();
    // Zero-filled, so fields without a value go out as zeros.
    std::array<uint8_t, CALIBRATION_BLOCK_SIZE> block{};
    {
        const KsFloatProperty* compensation = c.GetFloatProperty(ID_COMPENSATION);
        auto lock = compensation->Lock();
        const size_t count = compensation->Count();
        // Compensations start at byte 33, two bytes each. More than MAX_COMPENSATIONS values throw
        // std::length_error before anything is sent.
        if (count > MAX_COMPENSATIONS) {
            throw std::length_error("Compensation (0x132) holds " + std::to_string(count) +
                                    " values; the calibration block takes at most " +
                                    std::to_string(MAX_COMPENSATIONS));
        }
        for (size_t i = 0; i < count; ++i) {
            // RawValue is cut to 16 bits; index 2, for example, lands in bytes 37..38.
            Store16(block.data() + 33 + 2 * i, static_cast<uint16_t>(compensation->RawValue(i)));
        }
    }
    {
        const KsFloatProperty* delay = c.GetFloatProperty(ID_TIMEBASE_DELAY);
        auto lock = delay->Lock();
        if (delay->Count() > 0) {
            Store16(block.data(), static_cast<uint16_t>(delay->RawValue(0)));
        }
    }
    PutText(block.data() + 2, PART_NUMBER_LENGTH, *c.GetTextProperty(KsPropertyIds::ID_PART_NUMBER));
    PutText(block.data() + 13, SERIAL_NUMBER_LENGTH, *c.GetTextProperty(KsPropertyIds::ID_SERIAL_NUMBER));
    {
        const KsBitFieldProperty* options = c.GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS);
        auto lock = options->Lock();
        if (options->Count() > 0) {
            const uint32_t value = options->Value(0);
            // The 32-bit options are split into two little-endian halves: the low half goes to
            // bytes 29..30 and the high half to bytes 31..32.
            Store16(block.data() + 29, static_cast<uint16_t>(value & 0xFFFF));
            Store16(block.data() + 31, static_cast<uint16_t>(value >> 16));
        }
    }
    return block;
}

void KsPrvSensorOrvoModbus::SetCalib()
{
    RequireGeneration(4, "SetCalib not supported for old firmware");
    const std::array<uint8_t, CALIBRATION_BLOCK_SIZE> block = CalibrationBlock();
    Frame frame{};
    Exchange(FC_SEND_CALIBRATION, block.data(), block.size(), frame, true);
    KsPropertiesContainer& c = *GetProperties();
    // After the send, the five properties packed into the block are marked clean, each under its
    // own lock.
    for (uint32_t id : {ID_TIMEBASE_DELAY, uint32_t{KsPropertyIds::ID_PART_NUMBER},
                        uint32_t{KsPropertyIds::ID_SERIAL_NUMBER}, uint32_t{KsPropertyIds::ID_DEVICE_OPTIONS},
                        ID_COMPENSATION}) {
        c.GetProperty(id)->SetCleanLocked();
    }
}

void KsPrvSensorOrvoModbus::WriteCalib()
{
    Frame frame{};
    // aWait is false, so there is no pause after the answer.
    Exchange(FC_STORE_CALIBRATION, nullptr, 0, frame, false);
}

// ---- Learning -------------------------------------------------------------------

uint16_t KsPrvSensorOrvoModbus::DecodeLearnState(const uint8_t* aFrame, int aLength)
{
    // Only the 3-byte minimum is required, and the state is taken from the first two bytes.
    RequireLength(aLength, 3);
    return Load16(aFrame);
}

void KsPrvSensorOrvoModbus::DecodeLearnTrace(const uint8_t* aFrame, int aLength, uint16_t* aWords)
{
    RequireLength(aLength, LEARN_TRACE_ANSWER_LENGTH);
    // LEARN_TRACE_LENGTH words are read, starting at byte 0 of the answer.
    for (size_t i = 0; i < LEARN_TRACE_LENGTH; ++i) {
        aWords[i] = Load16(aFrame + 2 * i);
    }
}

void KsPrvSensorOrvoModbus::Learn(uint8_t aArgument)
{
    RequireGeneration(3, "Learn not supported for old firmware");
    Frame frame{};
    Exchange(FC_LEARN, &aArgument, 1, frame, false);
}

uint16_t KsPrvSensorOrvoModbus::LearnState()
{
    RequireGeneration(3, "LearnState not supported for old firmware");
    Frame frame{};
    const int length = Exchange(FC_LEARN_STATE, nullptr, 0, frame, false);
    return Checked([&] { return DecodeLearnState(frame.data(), length); });
}

std::vector<uint16_t> KsPrvSensorOrvoModbus::GetLearnTraces()
{
    RequireGeneration(3, "LearnState not supported for old firmware");
    // LEARN_TRACE_COUNT blocks of LEARN_TRACE_LENGTH words; trace k starts at offset k *
    // LEARN_TRACE_LENGTH.
    std::vector<uint16_t> values(LEARN_TRACE_COUNT * LEARN_TRACE_LENGTH);
    for (uint8_t index = 0; index < LEARN_TRACE_COUNT; ++index) {
        Frame frame{};
        // Each trace is asked for by its one-byte index. A failed decode flushes the transport and
        // ends the loop with the exception.
        const int length = Exchange(FC_LEARN_TRACE, &index, 1, frame, false);
        Checked([&] { DecodeLearnTrace(frame.data(), length, values.data() + index * LEARN_TRACE_LENGTH); });
    }
    return values;
}

void KsPrvSensorOrvoModbus::WriteLearnTrace()
{
    RequireGeneration(3, "WriteLearnTrace not supported for old firmware");
    KsLibModbusSerial& transport = Transport();
    // LEARN_TRACE_TIMEOUT_SECONDS applies to this exchange only; the former time-out comes back
    // when the function leaves, also when an exception is thrown.
    const ScopedResponseTimeout timeout(transport, LEARN_TRACE_TIMEOUT_SECONDS, 0);
    Frame frame{};
    Exchange(FC_WRITE_LEARN_TRACE, nullptr, 0, frame, false);
}

} // namespace KestroDevice
