/*
 * Adds three RTP waveform streams (raw, processed, short), sensor memory access and short-waveform
 * capture to the base engine client. The constructor checks that the sensor is private, adds the
 * port and "Algo enable" properties, and gives the raw and filtered providers buffer streamers.
 * BuildFrameConfig stops and destroys the frame builders, sizes the providers from the sensor's
 * channel and acquisition properties, and creates new builders. ConnectRtp then gives each builder
 * a connected receiver on the process-wide port and writes back the bound port. StartStream starts
 * receiving, so the usual order is BuildFrameConfig, ConnectRtp, StartStream. ReadMemory and
 * WriteMemory run one request/answer exchange each on the locked protocol.
 */
#include "private/KsPrvKestroEngine.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/KsProtocolTavrixHelper.h"
#include "connection/TxComException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/EmitReceiveError.h"
#include "device/KsBufferStreamer.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsSensor.h"
#include "private/KsMemoryAccessHeader.h"
#include "private/KsMemoryReadCheck.h"
#include "private/KsPrvKeShortWaveformFrameBuilder.h"
#include "private/KsPrvKeWaveformFrameBuilder.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"
#include "private/KsPrvShortWaveformRecorder.h"
#include "private/TraceList.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace KestroConnection {

using KestroCore::KsBitFieldProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroDevice::KsMemoryAccessHeader;
using KestroDevice::KsMemoryReadCheck;
using KestroDevice::KsPrvSensor;

namespace {

// Process-wide local ports shared by every engine, atomic so SetWaveformPorts and a ConnectRtp on
// another thread do not race on a value.
std::atomic<uint16_t> sRawPort{KsPrvKestroEngine::sDefaultRawWaveformPort};
std::atomic<uint16_t> sProcessedPort{KsPrvKestroEngine::sDefaultProcessedWaveformPort};
std::atomic<uint16_t> sShortPort{KsPrvKestroEngine::sDefaultShortWaveformPort};

// The sensor's private interface with its raw and filtered providers;
// std::invalid_argument otherwise. Runs before the base engine touches the
// sensor.
KestroDevice::KsSensor* RequirePrivateSensor(KestroDevice::KsSensor* aSensor)
{
    auto* privateSensor = dynamic_cast<KsPrvSensor*>(aSensor);
    if (privateSensor == nullptr) {
        throw std::invalid_argument("Private engine: the sensor has no private interface.");
    }
    // Both providers are checked here because the constructor and BuildFrameConfig dereference
    // them without a null test.
    if (privateSensor->GetResultTraces(KsPrvSensor::TRACE_RAW) == nullptr ||
        privateSensor->GetResultTraces(KsPrvSensor::TRACE_FILTERED) == nullptr) {
        throw std::invalid_argument("Private engine: the sensor has no raw or filtered trace provider.");
    }
    return aSensor;
}

// A reference dynamic_cast throws std::bad_cast instead of returning null; callers rely on the
// constructor's RequirePrivateSensor check.
KsPrvSensor& PrivateOf(KestroDevice::KsSensor* aSensor)
{
    return dynamic_cast<KsPrvSensor&>(*aSensor);
}

// Element 0 of an integer property, read through the locked accessor.
uint32_t ValueU32(KsPropertiesContainer& aProperties, uint32_t aId)
{
    return aProperties.GetIntegerProperty(aId)->ValueTLocked<uint32_t>(0);
}

// A sensor (or a recording of one) that never reported the monitored
// optical tile monitors tile 0.
uint32_t MonitoredTile(KsPropertiesContainer& aProperties)
{
    KsIntegerProperty* tile = aProperties.GetIntegerProperty(KsKestroEngine::sMonitoredTileId);
    // The lock spans both Count and ValueT, so the emptiness test and the read see the same
    // values.
    auto lock = tile->Lock();
    return tile->Count() == 0 ? 0 : tile->ValueT<uint32_t>(0);
}

// Writes element 0 under the property's lock; used to publish the UDP port a connection actually
// bound.
void SetPortValue(KsPropertiesContainer& aProperties, uint32_t aId, uint16_t aPort)
{
    KsIntegerProperty* property = aProperties.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetValue(0, aPort);
}

// True when the builder has a connected receiver to start.
bool HasStream(const KsPrvKeWaveformFrameBuilder* aBuilder)
{
    // A builder whose stream was left unset-up, or never connected, has no connected receiver and
    // is skipped by StartStream.
    return aBuilder != nullptr && aBuilder->GetConnection() != nullptr && aBuilder->GetConnection()->IsConnected();
}

void StopReceiving(KsPrvKeWaveformFrameBuilder* aBuilder)
{
    // A builder without a connection never received, so there is no thread to stop.
    if (aBuilder != nullptr && aBuilder->GetConnection() != nullptr) {
        aBuilder->StopReceive();
    }
}

KsProtocolTavrix& LockedProtocolOf(const KsProtocolTavrixHelper::LockedProtocol& aLocked)
{
    // The locked handle can carry no protocol; that case becomes a TxComException with error code
    // 0 rather than a null dereference.
    if (aLocked.mProtocol == nullptr) {
        throw KestroException::TxComException("No communication interface assign for this protocol.", 0, false);
    }
    return *aLocked.mProtocol;
}

} // namespace

// Each port is stored separately; ConnectRtp reads them, so a change takes effect at the next
// connect of any engine.
void KsPrvKestroEngine::SetWaveformPorts(uint16_t aRaw, uint16_t aProcessed, uint16_t aShort)
{
    sRawPort.store(aRaw);
    sProcessedPort.store(aProcessed);
    sShortPort.store(aShort);
}

uint16_t KsPrvKestroEngine::GetRawWaveformPort()
{
    return sRawPort.load();
}

uint16_t KsPrvKestroEngine::GetProcessedWaveformPort()
{
    return sProcessedPort.load();
}

uint16_t KsPrvKestroEngine::GetShortWaveformPort()
{
    return sShortPort.load();
}

KsPrvKestroEngine::KsPrvKestroEngine(KestroDevice::KsSensor* aSensor)
    : KsKestroEngine(RequirePrivateSensor(aSensor))
{
    KsPropertiesContainer& properties = *aSensor->GetProperties();
    const uint32_t configuration = KsProperty::CAT_CONFIGURATION;
    const uint32_t editable = KsProperty::F_DEVICE | KsProperty::F_EDITABLE;
    // The pointer is released only after AddProperty returns, so if AddProperty throws, the
    // unique_ptr still deletes the property.
    auto add = [&properties](std::unique_ptr<KsProperty> aProperty) {
        properties.AddProperty(aProperty.get());
        aProperty.release();
    };
    add(std::make_unique<KsIntegerProperty>(configuration, editable, sRawWaveformPortId, 0x8402, 4,
                                            "UDP receiver raw waveforms port", false));
    add(std::make_unique<KsIntegerProperty>(configuration, editable, sProcessedWaveformPortId, 0x8403, 4,
                                            "UDP receiver processed waveforms port", false));
    add(std::make_unique<KsIntegerProperty>(configuration, editable, sShortWaveformPortId, 0x8404, 4,
                                            "UDP receiver short waveforms port", false));
    add(std::make_unique<KsBitFieldProperty>(configuration, editable, sAlgoEnableId, 0x2601, 4, "Algo enable"));

    // Held by shared_ptr so copies returned by GetShortWaveformTraces can outlive the engine.
    mShortWaveformTraces = std::make_shared<KsPrvResultTraces>();
    KsPrvSensor& privateSensor = PrivateOf(aSensor);
    privateSensor.GetResultTraces(KsPrvSensor::TRACE_RAW)->SetBuffer(std::make_unique<KsBufferStreamer<TraceList>>());
    privateSensor.GetResultTraces(KsPrvSensor::TRACE_FILTERED)
        ->SetBuffer(std::make_unique<KsBufferStreamer<TraceList>>());
}

KsPrvKestroEngine::~KsPrvKestroEngine()
{
    // The short builder's receive thread writes the short-waveform provider
    // through a plain pointer: the builders (and their threads) end before
    // this engine lets the provider go.
    DestroyBuilders();
    mShortWaveformTraces.reset();
}

void KsPrvKestroEngine::DestroyBuilders()
{
    // The receive threads end first: a builder's destructor lets its
    // connection go through the connection member, which the packet
    // handlers still read while the thread runs.
    StopReceiving(mShortWaveformBuilder.get());
    StopReceiving(mProcessedWaveformBuilder.get());
    StopReceiving(mRawWaveformBuilder.get());
    // Reset only after all three threads have stopped, in the same short, processed, raw order.
    mShortWaveformBuilder.reset();
    mProcessedWaveformBuilder.reset();
    mRawWaveformBuilder.reset();
}

KsPrvKestroEngine& KsPrvKestroEngine::RequirePrivate(KsKestroEngine* aEngine)
{
    // dynamic_cast of a null pointer yields null, so a null engine takes the same throw path.
    auto* engine = dynamic_cast<KsPrvKestroEngine*>(aEngine);
    if (engine == nullptr) {
        throw std::logic_error("Engine is not a private engine");
    }
    return *engine;
}

// ---- Streams ------------------------------------------------------------------------------

void KsPrvKestroEngine::StartStream()
{
    // The braced list needs one element type, hence the short builder is cast to its
    // waveform-builder base.
    KsKestroEngine::StartStream();
    for (KsPrvKeWaveformFrameBuilder* builder :
         {mProcessedWaveformBuilder.get(), mRawWaveformBuilder.get(),
          static_cast<KsPrvKeWaveformFrameBuilder*>(mShortWaveformBuilder.get())}) {
        if (HasStream(builder)) {
            builder->StartReceive();
        }
    }
}

void KsPrvKestroEngine::StopStream()
{
    // Waveform streams stop before the base stream, the reverse of StartStream.
    StopReceiving(mShortWaveformBuilder.get());
    StopReceiving(mProcessedWaveformBuilder.get());
    StopReceiving(mRawWaveformBuilder.get());
    KsKestroEngine::StopStream();
}

void KsPrvKestroEngine::ResetRtpStatistics()
{
    KsKestroEngine::ResetRtpStatistics();
    for (KsPrvKeWaveformFrameBuilder* builder :
         {mRawWaveformBuilder.get(), mProcessedWaveformBuilder.get(),
          static_cast<KsPrvKeWaveformFrameBuilder*>(mShortWaveformBuilder.get())}) {
        // Builders are null before the first BuildFrameConfig.
        if (builder != nullptr) {
            builder->ResetRtpStatistics();
        }
    }
}

void KsPrvKestroEngine::ConnectRtp()
{
    // When the last build left the raw and processed streams unset-up, their entries carry a null
    // builder and the loop skips them; the short stream is connected whenever its builder exists.
    KsKestroEngine::ConnectRtp();
    KsPropertiesContainer& properties = *GetSensor()->GetProperties();
    const struct
    {
        KsPrvKeWaveformFrameBuilder* mBuilder;
        uint16_t mPort;
        uint32_t mPropertyId;
    } streams[] = {
        {WaveformStreamsSetUp() ? mRawWaveformBuilder.get() : nullptr, GetRawWaveformPort(), sRawWaveformPortId},
        {WaveformStreamsSetUp() ? mProcessedWaveformBuilder.get() : nullptr, GetProcessedWaveformPort(),
         sProcessedWaveformPortId},
        {mShortWaveformBuilder.get(), GetShortWaveformPort(), sShortWaveformPortId},
    };
    for (const auto& stream : streams) {
        if (stream.mBuilder == nullptr) {
            continue;
        }
        // A previous stream's thread ends before its connection is replaced.
        StopReceiving(stream.mBuilder);
        // Port 0 in the process-wide setting asks for a free port; the bound one is read back
        // below.
        stream.mBuilder->SetConnection(CreateRtpConnection(stream.mPort));
        stream.mBuilder->ConnectStream();
    }
    // Ports are published only after every stream connected, so a throw from a later connect
    // leaves all three properties unchanged; a configured 0 becomes the port the system chose,
    // e.g. 0 then 49152.
    for (const auto& stream : streams) {
        if (stream.mBuilder != nullptr) {
            SetPortValue(properties, stream.mPropertyId, stream.mBuilder->GetConnection()->GetLocalUDPPort());
        }
    }
    // Pushes the updated port properties to the sensor.
    GetSensor()->SetConfig();
}

void KsPrvKestroEngine::DisconnectRtp()
{
    KsKestroEngine::DisconnectRtp();
    for (KsPrvKeWaveformFrameBuilder* builder :
         {mRawWaveformBuilder.get(), mProcessedWaveformBuilder.get(),
          static_cast<KsPrvKeWaveformFrameBuilder*>(mShortWaveformBuilder.get())}) {
        if (builder != nullptr) {
            // Builders stay after disconnecting; a later ConnectRtp gives them new connections.
            builder->Disconnect();
        }
    }
}

// ---- Frame configuration ------------------------------------------------------------------

void KsPrvKestroEngine::BuildFrameConfig()
{
    // The short stream writes the echo records that the base build re-sizes,
    // and every stream its provider: they stop first. The builders stay when
    // the base build fails (a later StartStream resumes them).
    StopReceiving(mShortWaveformBuilder.get());
    StopReceiving(mProcessedWaveformBuilder.get());
    StopReceiving(mRawWaveformBuilder.get());
    // If the base build throws, the builders remain stopped with their old connections and the
    // providers keep their sizes.
    KsKestroEngine::BuildFrameConfig();
    // Limits follow the new frame configuration before the monitored tile is read below.
    UpdateMonitoredTileLimits();

    KestroDevice::KsSensor* sensor = GetSensor();
    KsPropertiesContainer& properties = *sensor->GetProperties();
    KsPrvSensor& privateSensor = PrivateOf(sensor);
    KsPrvResultTraces* raw = privateSensor.GetResultTraces(KsPrvSensor::TRACE_RAW);
    KsPrvResultTraces* filtered = privateSensor.GetResultTraces(KsPrvSensor::TRACE_FILTERED);

    const uint32_t vertical = ValueU32(properties, sVerticalChannelsId);
    const uint32_t horizontal = ValueU32(properties, sHorizontalChannelsId);
    const uint32_t frameConfig = ValueU32(properties, KsFrameConfigManager::sCurrentFrameConfigId);
    const uint32_t tile = MonitoredTile(properties);
    // The base build refused more channels than a 16-bit channel index
    // addresses.
    const uint32_t traceCount = horizontal * vertical;
    std::shared_ptr<KsFrameConfigManager> manager = GetFrameConfigManager();
    const uint64_t oversampling = manager->GetAcquisitionOversampling(frameConfig, tile, 0);
    const uint64_t basePoints = manager->GetAcquisitionBasePoint(frameConfig, tile, 0);
    // Uses acquisition 0 of the current frame configuration and monitored tile; e.g. 4
    // oversamplings x 1000 base points give 4000 samples per trace.
    const uint64_t traceLength = oversampling * basePoints;
    // No waveform packet carries a longer waveform: the raw and processed
    // streams of such a configuration are not set up (their providers are
    // not sized for it), while echoes and short waveforms go on.
    const bool waveformStreams = traceLength <= KsPrvKeWaveformFrameBuilder::sMaxWaveformLength;
    const uint16_t shortLength = properties.GetIntegerProperty(sShortWaveformLengthId)->ValueTLocked<uint16_t>(0);

    // The old builders' receive threads write these providers: they end
    // before anything is re-sized.
    DestroyBuilders();

    if (waveformStreams) {
        raw->Init(traceCount, static_cast<uint32_t>(traceLength));
        filtered->Init(traceCount, static_cast<uint32_t>(traceLength));
    }
    // The short provider is sized on every build, whatever the waveform length.
    mShortWaveformTraces->Init(traceCount, shortLength);

    // Raw and processed builders are created even when their streams are not set up; ConnectRtp
    // leaves them without a connection.
    mProcessedWaveformBuilder = std::make_unique<KsPrvKeWaveformFrameBuilder>(filtered, manager, sProcessedPayloadType);
    mRawWaveformBuilder = std::make_unique<KsPrvKeWaveformFrameBuilder>(raw, manager, sRawPayloadType);
    mShortWaveformBuilder =
        std::make_unique<KsPrvKeShortWaveformFrameBuilder>(sensor, this, manager, sShortPayloadType);

    // Said once for as long as the builds leave the streams unset-up for
    // the same length.
    const uint64_t unsetUpLength = waveformStreams ? 0 : traceLength;
    if (unsetUpLength != 0 && unsetUpLength != mUnsetUpWaveformLength) {
        EmitReceiveError(std::make_exception_ptr(std::length_error(
                             "Engine: waveforms of " + std::to_string(traceLength) + " samples (" +
                             std::to_string(oversampling) + " oversamplings x " + std::to_string(basePoints) +
                             " base points) are longer than the " +
                             std::to_string(KsPrvKeWaveformFrameBuilder::sMaxWaveformLength) +
                             " samples a waveform packet can carry: the raw and processed waveform streams are "
                             "not set up.")),
                         raw);
    }
    mUnsetUpWaveformLength = unsetUpLength;

    // A path chosen before this build, or for earlier builders, is handed to each new short
    // builder.
    if (!mShortWaveformRecordPath.empty()) {
        try {
            mShortWaveformBuilder->SetRecordPath(mShortWaveformRecordPath);
        } catch (const std::exception&) {
            // The capture folder went away since it was chosen: the
            // connection goes on without capture, and the observers of the
            // short waveforms hear why.
            EmitReceiveError(std::current_exception(), mShortWaveformTraces.get());
        }
    }

    // Only the first build adds the result properties and marks the raw and filtered samples
    // signed; the flag keeps later builds from doing it again.
    if (!mResultPropertiesAdded) {
        raw->SetSigned(true);
        filtered->SetSigned(true);
        mProcessedWaveformBuilder->AddResultProperties();
        mRawWaveformBuilder->AddResultProperties();
        mShortWaveformBuilder->AddResultProperties();
        mResultPropertiesAdded = true;
    }
}

void KsPrvKestroEngine::SetCurrentFrameConfig(uint32_t aIndex)
{
    KsKestroEngine::SetCurrentFrameConfig(aIndex);
    UpdateMonitoredTileLimits();
}

void KsPrvKestroEngine::UpdateMonitoredTileLimits()
{
    KsPropertiesContainer& properties = *GetSensor()->GetProperties();
    const uint32_t frameConfig = ValueU32(properties, KsFrameConfigManager::sCurrentFrameConfigId);
    const uint32_t quantity = GetFrameConfigManager()->GetOpticalTileQuantity(frameConfig);
    KsIntegerProperty* tile = properties.GetIntegerProperty(sMonitoredTileId);
    auto lock = tile->Lock();
    // max keeps the upper limit at least 0: 0 or 1 tile gives 0..0, 4 tiles give 0..3.
    tile->SetLimits(0, static_cast<int64_t>(std::max<uint32_t>(quantity, 1)) - 1);
}

// ---- Memory -------------------------------------------------------------------------------

void KsPrvKestroEngine::ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aData,
                                   uint16_t aSegment, uint8_t aEndFlag)
{
    // The local shared_ptr keeps the helper alive for the whole exchange.
    std::shared_ptr<KsProtocolTavrixHelper> helper = GetProtocolHelper();
    if (!helper) {
        throw std::logic_error("Engine: no protocol helper set.");
    }
    KsMemoryAccessHeader header;
    header.mAddress = aAddress;
    header.mSize = aSize;
    header.mMemoryType = aMemoryType;
    header.mEndFlag = aEndFlag;
    header.mSegment = aSegment;
    uint8_t headerBytes[KsMemoryAccessHeader::sSize];
    // The header travels as one element of count 1 and size sSize.
    header.Encode(headerBytes);

    // The lock held by locked lasts to the end of the method, so request, answer and element walk
    // are not interleaved with other callers.
    KsProtocolTavrixHelper::LockedProtocol locked = helper->GetLockedProtocol();
    KsProtocolTavrix& protocol = LockedProtocolOf(locked);
    protocol.StartRequest(sRequestReadMemory);
    protocol.AddElement(KsMemoryAccessHeader::sElementId, 1, KsMemoryAccessHeader::sSize, headerBytes,
                        KsMemoryAccessHeader::sSize);
    protocol.SendRequest();
    protocol.ReadAnswer();
    protocol.CheckAnswerCode("Read memory error", sRequestReadMemory, 1);

    // The whole answer is walked before anything is copied; the last data
    // element counts.
    const uint8_t* data = nullptr;
    uint64_t received = 0;
    while (protocol.ReadElement()) {
        if (protocol.GetElementId() == sMemoryDataElementId) {
            data = protocol.GetElementData();
            // Count is widened before multiplying so the byte total does not wrap; e.g. 256
            // elements of 4 bytes give 1024.
            received = uint64_t{protocol.GetElementCount()} * protocol.GetElementSize();
        }
    }
    // Example: asking 1024 bytes and receiving 512, or no data element (0), throws before the
    // copy.
    KsMemoryReadCheck::RequireBytes(sRequestReadMemory, received, aSize);
    // With aSize 0 no copy is made, so a null data pointer is never read.
    if (aSize != 0) {
        // Only the requested bytes are copied; a longer data element's extra bytes are ignored.
        std::memcpy(aData, data, aSize);
    }
}

void KsPrvKestroEngine::WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                                    uint16_t aSegment, uint8_t aEndFlag)
{
    std::shared_ptr<KsProtocolTavrixHelper> helper = GetProtocolHelper();
    if (!helper) {
        throw std::logic_error("Engine: no protocol helper set.");
    }
    KsMemoryAccessHeader header;
    header.mAddress = aAddress;
    header.mSize = aSize;
    header.mMemoryType = aMemoryType;
    header.mEndFlag = aEndFlag;
    header.mSegment = aSegment;
    uint8_t headerBytes[KsMemoryAccessHeader::sSize];
    header.Encode(headerBytes);

    KsProtocolTavrixHelper::LockedProtocol locked = helper->GetLockedProtocol();
    KsProtocolTavrix& protocol = LockedProtocolOf(locked);
    protocol.StartRequest(sRequestWriteMemory);
    protocol.AddElement(KsMemoryAccessHeader::sElementId, 1, KsMemoryAccessHeader::sSize, headerBytes,
                        KsMemoryAccessHeader::sSize);
    // The data goes as a single element of aSize bytes after the header element.
    protocol.AddElement(sMemoryDataElementId, 1, aSize, aData, aSize);
    protocol.SendRequest();
    protocol.ReadAnswer();
    // A write answer carries no data to walk; only its code is checked, with error code 2.
    protocol.CheckAnswerCode("Write memory error", sRequestWriteMemory, 2);
}

// ---- Short waveforms ----------------------------------------------------------------------

std::shared_ptr<KsPrvResultTraces> KsPrvKestroEngine::GetShortWaveformTraces() const
{
    // A copy of the shared pointer, so the caller shares ownership of the provider.
    return mShortWaveformTraces;
}

void KsPrvKestroEngine::SetShortWaveformRecordPath(const std::string& aPath)
{
    // The recorder's own check, now: a folder that does not exist is
    // refused here rather than by the next connection.
    KsPrvShortWaveformRecorder probe;
    probe.SetPath(aPath);
    // If the current builder refuses the path, its throw also leaves the stored path unchanged.
    if (mShortWaveformBuilder) {
        mShortWaveformBuilder->SetRecordPath(aPath);
    }
    mShortWaveformRecordPath = aPath;
}

KsPrvKeShortWaveformFrameBuilder& KsPrvKestroEngine::RequireShortBuilder() const
{
    // The short builder is null until the first BuildFrameConfig.
    if (!mShortWaveformBuilder) {
        throw std::runtime_error("Short waveform builder not initialized");
    }
    return *mShortWaveformBuilder;
}

void KsPrvKestroEngine::StartShortWaveformRecording()
{
    RequireShortBuilder().StartRecording();
}

void KsPrvKestroEngine::StopShortWaveformRecording()
{
    RequireShortBuilder().StopRecording();
}

} // namespace KestroConnection
