/*
 * Gives the Zarn its service functions over the Tavrix USB protocol: memory reads and writes,
 * sending, storing and restoring the calibration, sending the constants and choosing the trace
 * type. Each is one request on the command channel followed by its answer. GetData reads one
 * pushed message from the data channel and dispatches it by request code. Trace messages are
 * written into the raw or the filtered provider, chosen by the trace-type property. That provider
 * is published with the states' timestamp only when later states are processed and the data mask
 * has the raw-traces bit.
 */
#include "private/KsPrvSensorZarn.h"

#include "connection/KsProtocolTavrix.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "connection/TxNotConnectedException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultStates.h"
#include "private/KsMemoryAccessHeader.h"
#include "private/KsMemoryReadCheck.h"
#include "private/KsPrvResultTraces.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace KestroDevice {

using KestroConnection::KsPrvResultTraces;
using KestroConnection::KsProtocolTavrix;
using KestroConnection::KsProtocolTavrixUSB;
using KestroConnection::TraceList;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

namespace {

constexpr uint16_t REQUEST_SET = 0x0003;
constexpr uint32_t DEV = KsProperty::F_DEVICE;
constexpr uint32_t EDIT = KsProperty::F_EDITABLE | KsProperty::F_DEVICE;

// Reads four bytes as a little-endian 32-bit value, so 0x10 0x00 0x00 0x00 gives 16. ReadTraces
// calls it only on elements checked to hold one 4-byte value.
uint32_t Load32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

template <typename P>
void Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    aContainer.AddProperty(aProperty.get(), false);
    aProperty.release();
}

// Encodes a memory access header into a buffer of exactly sSize bytes, which both memory requests
// send as their descriptor element.
std::vector<uint8_t> Descriptor(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize)
{
    KsMemoryAccessHeader header;
    header.mAddress = aAddress;
    header.mSize = aSize;
    header.mMemoryType = aMemoryType;
    std::vector<uint8_t> bytes(KsMemoryAccessHeader::sSize);
    header.Encode(bytes.data());
    return bytes;
}

} // namespace

// The connection reaches KsSensorZarn only when this class is the most derived one; otherwise
// nullptr is passed.
KsPrvSensorZarn::KsPrvSensorZarn(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase)
    : KsSensorZarn(aConstructVirtualBase ? aConnection : nullptr)
{
    AddPrivateProperties();
}

KsPrvSensorZarn::~KsPrvSensorZarn() = default;

void KsPrvSensorZarn::AddPrivateProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    const uint32_t info = KsProperty::CAT_INFO;
    const uint32_t conf = KsProperty::CAT_CONFIGURATION;
    const uint32_t calib = KsProperty::CAT_CALIBRATION;
    Add(c, std::make_unique<KsIntegerProperty>(info, DEV, ID_RAW_TRACE_AMPLITUDE_SCALE, 0x1005, 4,
                                               "Amplitude scale of raw traces", false));
    // SelectedTraces reads this property: value 0 picks the raw provider, while any other value or
    // no value picks the filtered one.
    Add(c, std::make_unique<KsIntegerProperty>(conf, EDIT, ID_TRACE_TYPE, DEVICE_ID_TRACE_TYPE, 1, "", false));
    Add(c, std::make_unique<KsIntegerProperty>(calib, EDIT, ID_CALIBRATION_DD, 0x10C6, 2, "", false));
    Add(c, std::make_unique<KsIntegerProperty>(calib, EDIT, ID_CALIBRATION_DE, 0x10C7, 2, "", false));
    Add(c, std::make_unique<KsIntegerProperty>(calib, EDIT, ID_CALIBRATION_DF, 0x10C8, 1, "", false));
    Add(c, std::make_unique<KsBitFieldProperty>(conf, EDIT, ID_TEST_MODE, 0x10C5, 2, "Test mode"));
}

// Every private request takes its protocol from here first, so with no command protocol it throws
// before anything is sent.
KsProtocolTavrixUSB& KsPrvSensorZarn::PrivateCommand() const
{
    KsProtocolTavrixUSB* command = GetCommandProtocol();
    if (command == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    return *command;
}

KsProtocolTavrixUSB& KsPrvSensorZarn::PrivateData() const
{
    KsProtocolTavrixUSB* data = GetDataProtocol();
    if (data == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    return *data;
}

// ---- Memory -------------------------------------------------------------------

uint16_t KsPrvSensorZarn::GetTraces(int /*aTraceType*/)
{
    return 0;
}

// The segment and end flag are not used, and the whole range goes in one request.
void KsPrvSensorZarn::ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer,
                                 uint16_t /*aSegment*/, uint8_t /*aEndFlag*/)
{
    KsProtocolTavrixUSB& command = PrivateCommand();
    const std::vector<uint8_t> descriptor = Descriptor(aMemoryType, aAddress, aSize);
    command.StartRequest(KsMemoryAccessHeader::sReadRequest);
    command.AddElement(KsMemoryAccessHeader::sElementId, 1, KsMemoryAccessHeader::sSize, descriptor.data(),
                       KsMemoryAccessHeader::sSize);
    command.SendRequest();
    command.ReadAnswer();
    command.CheckAnswerCode("Read memory error", KsMemoryAccessHeader::sReadRequest, 1);
    // The last element 3 wins; it must hold every byte asked for.
    const uint8_t* data = nullptr;
    uint64_t received = 0;
    while (command.ReadElement()) {
        if (command.GetElementId() == ELEMENT_MEMORY_DATA) {
            data = command.GetElementData();
            // Widened to 64 bits before multiplying so count times size cannot wrap: 0x10000
            // elements of 0x10000 bytes give 2^32, not 0.
            received = uint64_t{command.GetElementCount()} * command.GetElementSize();
        }
    }
    KsMemoryReadCheck::RequireBytes(KsMemoryAccessHeader::sReadRequest, received, aSize);
    // With aSize 0 no copy is made, so data may stay null when no ELEMENT_MEMORY_DATA arrived;
    // memcpy must not get a null pointer even for zero bytes.
    if (aSize > 0) {
        std::memcpy(aBuffer, data, aSize);
    }
}

void KsPrvSensorZarn::WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                                  uint16_t /*aSegment*/, uint8_t /*aEndFlag*/)
{
    KsProtocolTavrixUSB& command = PrivateCommand();
    const std::vector<uint8_t> descriptor = Descriptor(aMemoryType, aAddress, aSize);
    command.StartRequest(KsMemoryAccessHeader::sWriteRequest);
    command.AddElement(KsMemoryAccessHeader::sElementId, 1, KsMemoryAccessHeader::sSize, descriptor.data(),
                       KsMemoryAccessHeader::sSize);
    // The descriptor element comes first, then the aSize data bytes as ELEMENT_MEMORY_DATA.
    command.AddElement(ELEMENT_MEMORY_DATA, 1, aSize, aData, aSize);
    command.SendRequest();
    command.ReadAnswer();
    command.CheckAnswerCode("Write memory error", KsMemoryAccessHeader::sWriteRequest, 2);
}

// ---- Calibration and setup -----------------------------------------------------

void KsPrvSensorZarn::SetCalib()
{
    // Sends only the calibration properties marked modified; when none is, the request still goes
    // out with no elements.
    KsProtocolTavrixUSB& command = PrivateCommand();
    std::vector<KsProperty*> sent;
    command.StartRequest(REQUEST_SET_CALIBRATION);
    for (KsProperty* property : GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CALIBRATION)) {
        auto lock = property->Lock();
        if (!property->IsModified()) {
            continue;
        }
        // Storage and stride are read under the property's lock. The count is the storage size
        // over the stride, so 8 bytes at stride 2 give 4 values, and stride 0 gives 0 without
        // dividing.
        const std::vector<uint8_t> storage = property->GetStorage();
        const size_t stride = property->Stride();
        const uint32_t count = stride == 0 ? 0 : static_cast<uint32_t>(storage.size() / stride);
        command.AddElement(static_cast<uint16_t>(property->GetDeviceId()), count, property->UnitSizeUnlocked(),
                           storage.data(), static_cast<uint32_t>(stride));
        // Remembered so that only the properties actually sent are cleaned afterwards.
        sent.push_back(property);
    }
    command.SendRequest();
    command.ReadAnswer();
    // If the answer check throws, nothing is cleaned and the properties stay modified for the next
    // call.
    command.CheckAnswerCode("Set calibration error", REQUEST_SET_CALIBRATION, 2);
    for (KsProperty* property : sent) {
        // The lock is taken again because each one was released at the end of its loop pass,
        // before the exchange.
        auto lock = property->Lock();
        if (property->IsModified()) {
            property->SetClean();
        }
    }
}

// Sends a request with no elements; WriteCalib and RestoreCalib differ only in the code they pass.
void KsPrvSensorZarn::CommandRequest(uint16_t aCode)
{
    KsProtocolTavrixUSB& command = PrivateCommand();
    command.StartRequest(aCode);
    command.SendRequest();
    command.ReadAnswer();
    command.CheckAnswerCode("Send command", aCode, 0);
}

void KsPrvSensorZarn::WriteCalib()
{
    CommandRequest(REQUEST_WRITE_CALIBRATION);
}

void KsPrvSensorZarn::RestoreCalib()
{
    CommandRequest(REQUEST_RESTORE_CALIBRATION);
}

void KsPrvSensorZarn::SetConstants()
{
    KsProtocolTavrixUSB& command = PrivateCommand();
    command.StartRequest(REQUEST_SET_CONSTANTS);
    command.AddElementsFromCategory(GetProperties(), KsProperty::CAT_CONSTANT);
    command.SendRequest();
    command.ReadAnswer();
}

void KsPrvSensorZarn::SelectTraceType(uint8_t aType)
{
    KsProtocolTavrixUSB& command = PrivateCommand();
    command.StartRequest(REQUEST_SET);
    command.AddElement(DEVICE_ID_TRACE_TYPE, 1, 1, &aType, 1);
    command.SendRequest();
    command.ReadAnswer();
    // The type is read back from the device so the property holds the value the device took. It is
    // then marked clean so it is not sent back as a change.
    RequestProperties(GetProperties(), {DEVICE_ID_TRACE_TYPE});
    KsProperty* property = GetProperties()->GetProperty(ID_TRACE_TYPE);
    property->SetCleanLocked();
}

uint32_t KsPrvSensorZarn::ToDeviceDataMask(uint32_t aMask)
{
    return KsPrvSensor::ToDeviceDataMask(aMask);
}

// ---- Constants and data ---------------------------------------------------------

void KsPrvSensorZarn::InitTraceProviders()
{
    // Both providers get TRACE_COUNT traces of length 0; the length comes later in trace messages.
    GetResultTraces(TRACE_RAW)->Init(TRACE_COUNT, 0);
    GetResultTraces(TRACE_FILTERED)->Init(TRACE_COUNT, 0);
}

void KsPrvSensorZarn::GetConstants()
{
    // The public constants are read first, then both trace providers are reset.
    KsSensorZarn::GetConstants();
    InitTraceProviders();
}

KsPrvResultTraces& KsPrvSensorZarn::SelectedTraces()
{
    const KsIntegerProperty* type = GetProperties()->GetIntegerProperty(ID_TRACE_TYPE);
    bool raw = false;
    {
        auto lock = type->Lock();
        // Raw only when the property holds a value and that value is 0; a value of 1, or no value,
        // selects the filtered provider.
        raw = type->Count() > 0 && type->Value(0) == 0;
    }
    return *GetResultTraces(raw ? TRACE_RAW : TRACE_FILTERED);
}

bool KsPrvSensorZarn::GetData()
{
    KsProtocolTavrixUSB& data = PrivateData();
    // When the states bit is missing, the mask is replaced rather than extended: a mask of only
    // raw traces becomes states plus echoes.
    if (GetDataMask() == 0 || (GetDataMask() & DATA_MASK_STATES) == 0) {
        SetDataMask(DATA_MASK_STATES | DATA_MASK_ECHOES);
    }
    try {
        data.ReadRequest();
    } catch (const KestroException::TxTimeoutException&) {
        // Nothing read in this call: the header still held is the previous
        // message's.
        return false;
    }
    // Only states can report true; traces are stored here and published when the next states
    // arrive.
    switch (data.GetRequestCode()) {
    case 0x20: ProcessEchoes(); return false;
    case 0x0002: return ProcessStates();
    case PUSHED_TRACES:
    case PUSHED_TRACES_ALTERNATE: ReadTraces(data); return false;
    default: return false;
    }
}

bool KsPrvSensorZarn::ProcessStates()
{
    // States the base did not process publish no traces.
    if (!KsSensorZarn::ProcessStates()) {
        return false;
    }
    if ((GetDataMask() & PRV_DATA_RAW_TRACES) != 0) {
        KsPrvResultTraces& traces = SelectedTraces();
        // The traces take the states' timestamp, then the result buffer is swapped.
        traces.SetTimestamp(GetResultStates()->GetTimestamp());
        traces.GetResultBuffer()->Swap();
    }
    return true;
}

// Stores one pushed trace message in buffer 0 of the provider chosen by the trace-type property.
void KsPrvSensorZarn::ReadTraces(KsProtocolTavrix& aMessage)
{
    KsPrvResultTraces& traces = SelectedTraces();
    const uint32_t sampleSize = traces.GetSampleSize();
    TraceList& frame = *traces.GetBuffer(0);

    // Check every element before anything is resized: the trace length and
    // count come from the wire.
    mTraceElements.clear();
    bool body = false;
    // A trace length must come with the traces it sizes, so that the storage
    // it forces is backed by bytes of this message.
    bool lengthWithoutTraces = false;
    // Starts from the stored length, so a traces element with no length element before it is
    // checked against the current length.
    uint64_t length = frame.mTraceLength;
    while (aMessage.ReadElement()) {
        body = true;
        TraceElement element{aMessage.GetElementId(), aMessage.GetElementCount(), aMessage.GetElementSize(),
                             aMessage.GetElementData()};
        if (element.mId == ELEMENT_TRACE_LENGTH) {
            if (element.mCount != 1 || element.mSize != 4) {
                throw std::runtime_error("Trace length element must hold one 4-byte value, received count: " +
                                         std::to_string(element.mCount) +
                                         " size: " + std::to_string(element.mSize));
            }
            length = Load32(element.mData);
            lengthWithoutTraces = true;
        } else if (element.mId == ELEMENT_TRACES) {
            // With a length of 100 and 2-byte samples the size must be 200; an element with count
            // 0 passes whatever its size.
            if (element.mCount > 0 && (element.mSize == 0 || element.mSize != length * sampleSize)) {
                throw std::runtime_error("Trace size does not match the trace length, size: " +
                                         std::to_string(element.mSize) + " length: " + std::to_string(length) +
                                         " sample size: " + std::to_string(sampleSize));
            }
            // A traces element with count 0 does not satisfy a pending length.
            if (element.mCount > 0) {
                lengthWithoutTraces = false;
            }
        } else {
            // Other elements are skipped but still count as body.
            continue;
        }
        mTraceElements.push_back(element);
    }
    if (lengthWithoutTraces) {
        throw std::runtime_error("Trace length received without traces: " + std::to_string(length));
    }

    // The received flags of buffer 0 are cleared before any trace is stored.
    traces.ClearReceivedFlags(0);
    if (!body) {
        // A message with no elements at all empties the list; one with only other elements leaves
        // the trace count as it was.
        traces.SetTraceCount(0, true);
        return;
    }
    for (const TraceElement& element : mTraceElements) {
        if (element.mId == ELEMENT_TRACE_LENGTH) {
            // Elements are applied in message order, so a length resizes the traces that follow
            // it.
            traces.SetTraceLength(Load32(element.mData), true);
            continue;
        }
        traces.SetTraceCount(element.mCount, true);
        TraceList& list = *traces.GetBuffer(0);
        // Bytes per trace come from the stored length: length 100 and 2-byte samples give 200, so
        // trace i is copied from offset i*200.
        const size_t bytes = size_t{list.mTraceLength} * sampleSize;
        for (uint32_t i = 0; i < list.mTraceCount; ++i) {
            KestroConnection::Trace& trace = list.mTraces[i];
            trace.mReceived = true;
            // The channel index is the trace's position within its element.
            trace.mChannelIndex = static_cast<uint16_t>(i);
            // With length 0 nothing is copied.
            if (bytes > 0) {
                std::memcpy(trace.mSamples.data(), element.mData + i * bytes, bytes);
            }
        }
    }
}

} // namespace KestroDevice
