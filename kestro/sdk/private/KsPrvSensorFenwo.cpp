/*
 * Adds private trace constants and state properties to the Fenwo, reads those constants over the
 * configuration connection and sizes the raw and filtered trace results from them. Pushed messages
 * on the data connection arrive through ProcessDataAnswer. A trace message fills the waiting frame
 * of a trace result. That frame is swapped forward with a timestamp by the next states message, or
 * by the trace message itself when echoes are not in the data mask. GetConstants has to run before
 * pushed traces are accepted, because unsized results make ProcessTraces throw. In auxiliary data
 * server mode no trace constants are read and no calibration request is sent.
 */
#include "private/KsPrvSensorFenwo.h"

#include "connection/KsProtocolTavrix.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultStates.h"
#include "device/KsPropertyIds.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KestroDevice {

using KestroConnection::KsPrvResultTraces;
using KestroConnection::KsProtocolTavrix;
using KestroConnection::KsProtocolTavrixEthernet;
using KestroConnection::TraceList;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroException::TxComException;

namespace {

constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t F_READ_ONLY = 2;
constexpr uint16_t REQUEST_GET = 0x0002;
constexpr uint16_t ELEMENT_ID_LIST = 0x0070;
// Device ids of the trace point distance, trace start distance, trace length and sample maximum,
// the same ids the properties below are given; GetConstants asks for exactly these.
const uint16_t sTraceConstantIds[] = {0x100B, 0x1009, 0x1036, 0x01A6};

// Creates a property and hands it to the container; the pointer is released only after AddProperty
// returns, so if AddProperty throws, the unique_ptr deletes the property instead of leaking it.
template <typename P, typename... A>
void Add(KsPropertiesContainer& aContainer, A&&... aArgs)
{
    auto property = std::make_unique<P>(std::forward<A>(aArgs)...);
    aContainer.AddProperty(property.get(), false);
    property.release();
}

// The first value of an integer property under its lock, or 0 when it holds none, so segment
// counts that were never read give 0 channels.
uint64_t UnsignedValue(KsPropertiesContainer& aContainer, uint32_t aId)
{
    KestroCore::KsIntegerProperty* property = aContainer.GetIntegerProperty(aId);
    auto lock = property->Lock();
    return property->Count() == 0 ? 0 : static_cast<uint64_t>(property->Value(0));
}

// Every refusal of a pushed trace element throws std::runtime_error with this prefix and the
// reason.
[[noreturn]] void RefuseTraces(const std::string& aReason)
{
    throw std::runtime_error("Trace element 0x0003 refused: " + aReason);
}

} // namespace

KsPrvSensorFenwo::KsPrvSensorFenwo(KestroConnection::KsConnection* aConnection, bool aAuxiliaryDataServerMode)
    : KsSensorFenwo(aConnection, aAuxiliaryDataServerMode)
    , KsPrvSensor()
{
    // Dereferences the property and result-states containers, so both have to exist once the bases
    // are built.
    InitPrivateProperties();
}

KsPrvSensorFenwo::~KsPrvSensorFenwo() = default;

void KsPrvSensorFenwo::InitPrivateProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    using KestroCore::KsBoolProperty;
    using KestroCore::KsBufferProperty;
    using KestroCore::KsFloatProperty;
    using KestroCore::KsIntegerProperty;
    // The four trace constants, filled by GetConstants and read by SizeTraceResults.
    Add<KsIntegerProperty>(c, INFO, F_READ_ONLY, ID_NUMBER_SAMPLE_MAX, 0x01A6, 2, "Number sample max", false);
    Add<KsIntegerProperty>(c, INFO, F_READ_ONLY, ID_TRACE_LENGTH, 0x1036, 2, "Trace length", false);
    Add<KsFloatProperty>(c, INFO, F_READ_ONLY, ID_TRACE_POINT_DISTANCE, 0x100B, 4, 0, 3,
                         "Distance between two points in the trace (ID_BASE_SAMPLE_DISTANCE*oversampling)");
    Add<KsFloatProperty>(c, INFO, F_READ_ONLY, ID_TRACE_START_DISTANCE, 0x1009, 4, 65536, 2,
                         "Distance between trace start and actual 0");

    // Eight state properties, filled from each new pushed states message by ProcessStates.
    KsPropertiesContainer& s = GetResultStates()->GetProperties();
    Add<KsIntegerProperty>(s, INFO, F_READ_ONLY, ID_STATE_ECHO_COUNT, 0x1053, 4, "Number of echoes (states)", false);
    Add<KsFloatProperty>(s, INFO, F_READ_ONLY, ID_STATE_SOURCE_CURRENT, 0x1051, 4, 65536, 2,
                         "Source board current value in Amperes");
    Add<KsFloatProperty>(s, INFO, F_READ_ONLY, ID_STATE_SOURCE_VOLTAGE, 0x1052, 4, 65536, 2,
                         "Source board voltage value in Volts");
    Add<KsIntegerProperty>(s, INFO, F_READ_ONLY, ID_STATE_ECHO_AMPLITUDE, 0x1054, 4, "Echoes amplitude in count",
                           false);
    Add<KsFloatProperty>(s, INFO, F_READ_ONLY, ID_STATE_ECHO_DISTANCE, 0x1055, 4, 0, 2, "Echoes distance");
    Add<KsBufferProperty>(s, INFO, F_READ_ONLY, ID_STATE_POSITION, 0x1020, 8, "Sensor position");
    Add<KsBoolProperty>(s, INFO, F_READ_ONLY, ID_STATE_ZONE_STATUS, 0x107D, "Status of each detection zone");
    Add<KsIntegerProperty>(s, INFO, F_READ_ONLY, ID_STATE_ZONE_COUNTER, 0x1075, 4, "Zone detection counter value",
                           false);
}

// ---- Constants -----------------------------------------------------------------

void KsPrvSensorFenwo::GetConstants()
{
    // The public constants come first; in auxiliary data server mode the trace results stay
    // unsized, so pushed trace messages are refused and PublishTraces does nothing.
    KsSensorFenwo::GetConstants();
    if (IsAuxiliaryDataServerMode()) {
        return;
    }
    KsProtocolTavrixEthernet* configuration = GetConfigurationConnection();
    if (configuration == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    KsPropertiesContainer& c = *GetProperties();
    // One GET request with a list element of the four 2-byte ids; the answer's elements are read
    // into the sensor's properties.
    configuration->StartRequest(REQUEST_GET);
    configuration->AddElement(ELEMENT_ID_LIST, static_cast<uint32_t>(std::size(sTraceConstantIds)), 2,
                              sTraceConstantIds, 2);
    configuration->SendRequest();
    configuration->ReadAnswer();
    configuration->ReadElementsToProperties(&c);
    // Sizing follows the read so that it sees the new channel counts and lengths.
    SizeTraceResults();
}

void KsPrvSensorFenwo::SizeTraceResults()
{
    KsPropertiesContainer& c = *GetProperties();
    // The product is cut to 16 bits: 8 vertical by 4 horizontal segments gives 32 channels, while
    // 256 by 256 gives 65536, stored as 0.
    const uint32_t channels = static_cast<uint16_t>(UnsignedValue(c, KsPropertyIds::ID_VERTICAL_SEGMENTS) *
                                                    UnsignedValue(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS));
    const uint32_t maximumLength = static_cast<uint32_t>(UnsignedValue(c, ID_NUMBER_SAMPLE_MAX));
    const uint32_t length = static_cast<uint32_t>(UnsignedValue(c, ID_TRACE_LENGTH));

    KsPrvResultTraces& raw = *GetResultTraces(TRACE_RAW);
    KsPrvResultTraces& filtered = *GetResultTraces(TRACE_FILTERED);
    // Both results get the same channel count and maximum length; only the filtered one is set to
    // 4-byte samples here.
    raw.Init(channels, maximumLength);
    // The sample size can only be chosen before the first sizing; a second
    // read of the constants keeps the 4-byte samples it set.
    if (!filtered.IsInitialised()) {
        filtered.SetSampleSize(4);
    }
    filtered.Init(channels, maximumLength);
    // The length is set, the result buffers swapped, and the length set again, so that the buffers
    // on both sides of the swap carry it.
    for (KsPrvResultTraces* traces : {&raw, &filtered}) {
        traces->SetTraceLength(length, true);
    }
    for (KsPrvResultTraces* traces : {&raw, &filtered}) {
        traces->GetResultBuffer()->Swap();
    }
    for (KsPrvResultTraces* traces : {&raw, &filtered}) {
        traces->SetTraceLength(length, true);
    }
}

void KsPrvSensorFenwo::UpdateConstants()
{
    KsSensorFenwo::UpdateConstants();
    // After the public update, an empty sample maximum is forced to DEFAULT_NUMBER_SAMPLE_MAX, so
    // a later SizeTraceResults does not read 0 as the maximum length.
    KestroCore::KsIntegerProperty* maximum = GetProperties()->GetIntegerProperty(ID_NUMBER_SAMPLE_MAX);
    auto lock = maximum->Lock();
    if (maximum->Count() == 0) {
        maximum->ForceValue(0, DEFAULT_NUMBER_SAMPLE_MAX);
    }
}

// ---- Pushed data -----------------------------------------------------------------

bool KsPrvSensorFenwo::ProcessDataAnswer(uint16_t aCode)
{
    // Codes the public Fenwo handles never reach the private ones; an unknown code gives false.
    if (KsSensorFenwo::ProcessDataAnswer(aCode)) {
        return true;
    }
    switch (aCode) {
    case PUSHED_STATES: return ProcessStates();
    case PUSHED_RAW_TRACES: return ProcessTraces(TRACE_RAW);
    case PUSHED_FILTERED_TRACES: return ProcessTraces(TRACE_FILTERED);
    default: return false;
    }
}

bool KsPrvSensorFenwo::ProcessStates()
{
    KsProtocolTavrix* data = GetDataConnection();
    if (data == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    // A states message must open with a timestamp element; otherwise nothing is read into the
    // states.
    if (!data->ReadElement() || data->GetElementId() != ELEMENT_TIMESTAMP) {
        return false;
    }
    uint32_t timestamp = 0;
    data->PushElementDataToBuffer(&timestamp, 1, sizeof(timestamp), sizeof(timestamp));
    KestroConnection::KsResultStates& states = *GetResultStates();
    // A zero timestamp or a repeat of the current one counts as no new states: the rest of the
    // message is left unread here and no traces are published.
    if (timestamp == 0 || timestamp == states.GetTimestamp()) {
        return false;
    }
    states.SetTimestamp(timestamp);
    data->ReadElementsToProperties(&states.GetProperties());
    states.EmitSignal(KestroCore::KsObject::NEW_DATA, nullptr);

    // Traces are published only for the types the data mask asks for, each with the states'
    // timestamp.
    const uint32_t mask = GetDataMask();
    if ((mask & PRV_DATA_RAW_TRACES) != 0) {
        PublishTraces(TRACE_RAW, timestamp);
    }
    if ((mask & PRV_DATA_FILTERED_TRACES) != 0) {
        PublishTraces(TRACE_FILTERED, timestamp);
    }
    return true;
}

void KsPrvSensorFenwo::PublishTraces(int aTraceType, uint32_t aTimestamp)
{
    KsPrvResultTraces& traces = *GetResultTraces(aTraceType);
    // Results that were never sized hold no frame to publish.
    if (!traces.IsInitialised()) {
        return;
    }
    // Stamps the waiting frame with the states' timestamp and swaps it forward.
    traces.SetTimestamp(aTimestamp);
    traces.GetResultBuffer()->Swap();
}

bool KsPrvSensorFenwo::ProcessTraces(int aTraceType)
{
    KsProtocolTavrix* data = GetDataConnection();
    if (data == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    KsPrvResultTraces& traces = *GetResultTraces(aTraceType);
    // Unsized results are refused before anything is read, as there is no frame to fill.
    if (!traces.IsInitialised()) {
        RefuseTraces("the trace results are not sized");
    }
    KsPropertiesContainer& c = *GetProperties();
    const uint64_t channels =
        UnsignedValue(c, KsPropertyIds::ID_VERTICAL_SEGMENTS) * UnsignedValue(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS);

    // The received flags are cleared once the first trace element has passed
    // its checks, so that a refused message leaves the waiting frame whole.
    bool cleared = false;
    while (data->ReadElement()) {
        if (data->GetElementId() != ELEMENT_TRACES) {
            continue;
        }
        const uint32_t count = data->GetElementCount();
        const uint32_t size = data->GetElementSize();
        TraceList& list = *traces.GetBuffer(0);
        // Storage is the bytes one trace of the frame holds: a length of 1000 with 4-byte samples
        // gives 4000, so an element of 4000-byte traces passes and one of 4004 is refused, as is a
        // count above vertical times horizontal segments.
        const uint64_t storage = uint64_t{list.mTraceLength} * traces.GetSampleSize();
        if (count > channels) {
            RefuseTraces(std::to_string(count) + " traces for " + std::to_string(channels) + " channels");
        }
        if (size > storage) {
            RefuseTraces("traces of " + std::to_string(size) + " bytes, a trace holds " + std::to_string(storage));
        }
        if (!cleared) {
            traces.ClearReceivedFlags(0);
            cleared = true;
        }
        traces.SetTraceCount(count, true);
        const uint8_t* bytes = data->GetElementData();
        for (uint32_t i = 0; i < count; ++i) {
            KestroConnection::Trace& trace = list.mTraces[i];
            // The storage of every trace holds at least the frame's length.
            if (uint64_t{trace.mSamples.size()} * sizeof(uint16_t) < size) {
                RefuseTraces("trace " + std::to_string(i) + " storage too small");
            }
            trace.mReceived = true;
            trace.mChannelIndex = static_cast<uint16_t>(i);
            if (size > 0) {
                // Trace i is taken from the element data at i times size bytes; a size of 0 marks
                // the trace received with no samples copied.
                std::memcpy(trace.mSamples.data(), bytes + uint64_t{i} * size, size);
            }
        }
    }
    // A message without trace elements still clears the received flags, leaving a frame with
    // nothing received.
    if (!cleared) {
        traces.ClearReceivedFlags(0);
    }
    // With echoes in the data mask the frame waits for the next states message, which publishes it
    // through PublishTraces when the trace type's mask bit is set.
    if ((GetDataMask() & PRV_DATA_ECHOES) != 0) {
        return true;
    }
    // Otherwise the frame is published at once, stamped one more than GetTimestamp(1), so 41 gives
    // 42, and false is returned.
    traces.SetTimestamp(traces.GetTimestamp(1) + 1);
    traces.GetResultBuffer()->Swap();
    return false;
}

// ---- Memory --------------------------------------------------------------------

uint16_t KsPrvSensorFenwo::GetTraces(int /*aTraceType*/)
{
    return 0;
}

void KsPrvSensorFenwo::WriteMemory(uint8_t, uint64_t, uint32_t, const uint8_t*, uint16_t, uint8_t)
{
    throw std::logic_error("Not implemented");
}

void KsPrvSensorFenwo::ReadMemory(uint8_t, uint64_t, uint32_t, uint8_t*, uint16_t, uint8_t)
{
    throw std::logic_error("Not implemented");
}

// Data masks of this class are converted by the KsPrvSensor rule.
uint32_t KsPrvSensorFenwo::ToDeviceDataMask(uint32_t aMask)
{
    return KsPrvSensor::ToDeviceDataMask(aMask);
}

// ---- Calibration -------------------------------------------------------------------

void KsPrvSensorFenwo::SetCalib()
{
    // In auxiliary data server mode nothing is sent and no property is marked clean.
    if (IsAuxiliaryDataServerMode()) {
        return;
    }
    KsProtocolTavrixEthernet* configuration = GetConfigurationConnection();
    if (configuration == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    // One request carrying an element for each modified calibration property; with none modified
    // the request goes out with no elements.
    configuration->StartRequest(REQUEST_SET_CALIBRATION);
    std::vector<KsProperty*> modified;
    for (KsProperty* property : GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CALIBRATION)) {
        auto lock = property->Lock();
        if (!property->IsModified()) {
            continue;
        }
        const std::vector<uint8_t> storage = property->GetStorage();
        const size_t stride = property->Stride();
        // Values are the storage bytes over the stride, so 24 bytes at stride 4 give 6; a stride
        // of 0 gives a count of 0.
        const uint32_t count = stride == 0 ? 0 : static_cast<uint32_t>(storage.size() / stride);
        configuration->AddElement(static_cast<uint16_t>(property->GetDeviceId()), count,
                                  property->UnitSizeUnlocked(), storage.data(), static_cast<uint32_t>(stride));
        modified.push_back(property);
    }
    configuration->SendRequest();
    // The answer is read up to SET_CALIBRATION_READS times, each TxComException before the last
    // one swallowed; the last failure becomes a TxComException "SetCalib timeout.".
    for (int read = 1;; ++read) {
        try {
            configuration->ReadAnswer();
            break;
        } catch (const TxComException&) {
            if (read >= SET_CALIBRATION_READS) {
                throw TxComException("SetCalib timeout.", 0, false);
            }
        }
    }
    configuration->CheckAnswerCode("Get category properties", REQUEST_SET_CALIBRATION, 2);
    // Properties are marked clean only after the answer code passes, so a failed request leaves
    // them modified and the next SetCalib sends them again.
    for (KsProperty* property : modified) {
        auto lock = property->Lock();
        property->SetClean();
    }
}

void KsPrvSensorFenwo::SendCalibrationCommand(uint16_t aRequestCode)
{
    if (IsAuxiliaryDataServerMode()) {
        return;
    }
    // Outside auxiliary data server mode the command goes out as a request of that code and its
    // answer code is checked; no property changes here.
    SendRequest(aRequestCode, 0);
    GetConfigurationConnection()->CheckAnswerCode("Send command", aRequestCode, 0);
}

void KsPrvSensorFenwo::WriteCalib()
{
    SendCalibrationCommand(REQUEST_WRITE_CALIBRATION);
}

void KsPrvSensorFenwo::RestoreCalib()
{
    SendCalibrationCommand(REQUEST_RESTORE_CALIBRATION);
}

} // namespace KestroDevice
