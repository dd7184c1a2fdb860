/*
 * Simulates a Kestro sensor of one of three models by wrapping a SimEthernetSensor that serves the
 * model's definition on the configuration port, and adds a second listening port for data
 * requests. Start reads the geometry from the definition, forces the data port and data protocol
 * properties and starts a frame thread that raises a frame counter at a set interval. Each frame
 * can push echo, state and trace answers by UDP (RTP for Hadrel) to the client that last wrote a
 * data mask. Exchange hooks record writes, commands, firmware transfers and memory accesses and
 * answer them with scripted codes. All shared state sits under mMutex, always taken after the
 * Ethernet sensor's property lock.
 */
#include "SimKestroAutoSensor.h"

#include "SimSensorProtocol.h"
#include "SimStreamEnd.h"

#include "connection/KsChecksums.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "private/KsMemoryAccessHeader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace KestroSim {

using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

namespace {

// Request codes whose exchanges the hooks below take over from the Ethernet sensor's default
// handling.
constexpr uint16_t sRequestRead = 0x0002;
constexpr uint16_t sRequestWrite = 0x0003;
constexpr uint16_t sRequestReset = 0x0005;
constexpr uint16_t sRequestTransfer = 0x0007;
constexpr uint16_t sRequestEchoes = 0x0020;
constexpr uint16_t sRequestRestart = 0x7011;
constexpr uint16_t sRequestStatus = 0x0008;
// Answer code that the data-listener hooks send when the client already fetched that kind of data
// for the current frame.
constexpr uint16_t sAnswerNoData = 14;

// Element ids of a firmware transfer; the block element also carries trace samples in trace
// answers and memory bytes in memory accesses.
constexpr uint16_t sElementCrc = 0x0002;
constexpr uint16_t sElementBlock = 0x0003;
constexpr uint16_t sElementLast = 0x0004;
// Which of these a 0x0007 request carries decides the transfer step: start, data block or end.
constexpr uint16_t sElementTransferStart = 0x01A7;
constexpr uint16_t sElementTransferEnd = 0x01A8;
constexpr uint16_t sElementImageSize = 0x01A9;
constexpr uint16_t sElementBlockLength = 0x01AA;
constexpr uint16_t sElementTimestamp = 0x1050;
constexpr uint16_t sElementDataMask = 0x106E;
// Range element: a pair {first, count} in echo and trace answers; a write that carries it is
// recorded and answered from the script.
constexpr uint16_t sElementRange = 0x2501;

// Definition properties read at Start; horizontal times vertical times echoes per channel gives
// the number of echo records per frame.
constexpr uint16_t sDeviceIdHorizontal = 0x2001;
constexpr uint16_t sDeviceIdVertical = 0x2002;
constexpr uint16_t sDeviceIdEchoesPerChannel = 0x1D6;
// Forced at Start: the port in use, and 1 for a TCP data server or 0 for UDP pushes.
// PushCurrentFrame sends nothing while the protocol value is 1.
constexpr uint16_t sDeviceIdDataPort = 0x2502;
constexpr uint16_t sDeviceIdDataProtocol = 0x2503;
// Read through TraceLengthOf, which caps it at 4096 and falls back to sDefaultTraceLength when the
// definition lacks it.
constexpr uint16_t sDeviceIdMaxTraceLength = 0x1037;
constexpr uint32_t sDefaultTraceLength = 64;

// Trace request codes; only Hadrel serves the last two (see TraceCodes).
constexpr uint16_t sRequestRawTraces = 0x0004;
constexpr uint16_t sRequestFilteredTraces = 0x0010;
constexpr uint16_t sRequestTracesType2 = 0x0080;
constexpr uint16_t sRequestTracesType3 = 0x0100;
constexpr uint16_t sElementTraceLength = 0x01A3;
// Element decoded by KsMemoryAccessHeader into memory type, address and size for the 0x700E and
// 0x700F hooks.
constexpr uint16_t sElementMemoryHeader = 0x1035;
constexpr uint16_t sRequestReadMemory = 0x700E;
constexpr uint16_t sRequestWriteMemory = 0x700F;

// Device mask bits of the data pushes.
constexpr uint32_t sDeviceMaskStates = 0x02;
// Bit of the written data mask that turns on echo pushes.
constexpr uint32_t sDeviceMaskEchoes = 0x10;

// The state properties a state answer carries when the definition has them.
const std::vector<uint16_t> sStateDeviceIds = {0x1011, 0x104A, 0x2710, 0x2719, 0x2720, 0x2721};
// Used by StateElements in place of sStateDeviceIds for Hadrel; ids the definition lacks are
// skipped.
const std::vector<uint16_t> sHadrelStateDeviceIds = {0x1011, 0x104A, 0x1012, 0x2720, 0x10A6};
// Angle tables that Start empties for Hadrel unless mPerChannelAngles is set.
constexpr uint16_t sDeviceIdAzimuths = 0x2580;
constexpr uint16_t sDeviceIdElevations = 0x2581;

// Device type given to the Ethernet sensor for each model; a value outside the enum falls back to
// the Verot type.
uint16_t DeviceTypeOf(SimKestroAutoSensor::Model aModel)
{
    switch (aModel) {
    case SimKestroAutoSensor::Model::Verot: return 17;
    case SimKestroAutoSensor::Model::WyssaDiscrete: return 15;
    case SimKestroAutoSensor::Model::Hadrel: return 18;
    }
    return 17;
}

// Name the Ethernet sensor reports, with a generic one for a value outside the enum.
const char* NameOf(SimKestroAutoSensor::Model aModel)
{
    switch (aModel) {
    case SimKestroAutoSensor::Model::Verot: return "Kestro simulated Verot";
    case SimKestroAutoSensor::Model::WyssaDiscrete: return "Kestro simulated WyssaDiscrete";
    case SimKestroAutoSensor::Model::Hadrel: return "Kestro simulated Hadrel";
    }
    return "Kestro simulated sensor";
}

// Copies the values' bytes in host order. An empty input gives an empty result without calling
// memcpy on a possibly null data pointer.
template <typename T>
std::vector<uint8_t> BytesOf(const std::vector<T>& aValues)
{
    std::vector<uint8_t> bytes(aValues.size() * sizeof(T));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), aValues.data(), bytes.size());
    }
    return bytes;
}

using Messages = std::vector<std::vector<uint8_t>>;

// Settings of the configuration server: protocol version 3 with normal element headers and
// discovery reply layout C. The data listener added in Start forces V1 headers instead.
SimEthernetSensor::Settings EthernetSettings(const SimKestroAutoSensor::Settings& aSettings)
{
    SimEthernetSensor::Settings settings;
    settings.mBindAddress = aSettings.mBindAddress;
    settings.mTcpPort = aSettings.mConfigurationPort;
    settings.mDiscovery = aSettings.mDiscovery;
    settings.mDiscoveryPort = aSettings.mDiscoveryPort;
    settings.mDefinitionFile = aSettings.mDefinitionFile.empty()
                                   ? SimKestroAutoSensor::DefaultDefinitionFile(aSettings.mModel)
                                   : aSettings.mDefinitionFile;
    settings.mDeviceType = DeviceTypeOf(aSettings.mModel);
    settings.mProtocolVersion = 3;
    settings.mForceElementHeaderV1 = false;
    settings.mReplyLayout = KestroConnection::KsDiscoveryReply::Layout::C;
    settings.mName = NameOf(aSettings.mModel);
    return settings;
}

// A message builder without connection.
struct Builder
{
    SimStreamEnd mEnd{-1, -1};
    SimSensorProtocol mProtocol{&mEnd, 3, true};
};

// Returns value 0 of an integer property found by device id, reading it under the property's lock.
// A missing, non-integer or empty property gives aDefault; for example, a definition without
// 0x2001 yields a horizontal count of 1.
uint64_t IntegerValue(KsPropertiesContainer& aProperties, uint16_t aDeviceId, uint64_t aDefault)
{
    auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
    if (property == nullptr) {
        return aDefault;
    }
    auto lock = property->Lock();
    if (property->Count() == 0) {
        return aDefault;
    }
    return static_cast<uint64_t>(property->Value(0));
}

// Overwrites value 0 under the property's lock and marks the property clean. It throws when the
// property is missing or not an integer; Start's catch then stops the Ethernet sensor.
void ForceInteger(KsPropertiesContainer& aProperties, uint16_t aDeviceId, int64_t aValue)
{
    auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
    if (property == nullptr) {
        throw std::runtime_error("The definition has no integer property " + std::to_string(aDeviceId));
    }
    auto lock = property->Lock();
    property->ForceValue(0, aValue);
    property->SetClean();
}

// Reads up to the first 8 bytes as a little-endian number, so {0x34, 0x12} gives 0x1234; bytes
// after the eighth are ignored and an empty vector gives 0.
uint64_t Load(const std::vector<uint8_t>& aBytes)
{
    uint64_t value = 0;
    for (size_t i = std::min<size_t>(aBytes.size(), 8); i > 0; --i) {
        value = (value << 8) | aBytes[i - 1];
    }
    return value;
}

// A UDP port that was free a moment ago on every address.
uint16_t FreeUdpPort()
{
    // The socket is closed before returning, so another process may take the port before the
    // simulator uses it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one it
    // chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "bind");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Every element of the request: (id, bytes).
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> ReadElements(SimSensorProtocol& aProtocol)
{
    // Each element's byte length is its count times its element size; reading stops at the first
    // element ReadElement cannot deliver.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> elements;
    while (aProtocol.ReadElement()) {
        const uint8_t* data = aProtocol.GetElementData();
        const size_t size = static_cast<size_t>(aProtocol.GetElementCount()) * aProtocol.GetElementSize();
        elements.emplace_back(aProtocol.GetElementId(), std::vector<uint8_t>(data, data + size));
    }
    return elements;
}

} // namespace

// Paths come from the KESTRO_SIM_* build definitions; a value outside the enum gets the Verot
// definition.
std::string SimKestroAutoSensor::DefaultDefinitionFile(Model aModel)
{
    switch (aModel) {
    case Model::Verot: return KESTRO_SIM_VEROT_DEFINITION;
    case Model::WyssaDiscrete: return KESTRO_SIM_WYSSA_DISCRETE_DEFINITION;
    case Model::Hadrel: return KESTRO_SIM_HADREL_DEFINITION;
    }
    return KESTRO_SIM_VEROT_DEFINITION;
}

SimKestroAutoSensor::SimKestroAutoSensor(const Settings& aSettings)
    : mSettings(aSettings)
    , mEthernet(EthernetSettings(aSettings))
{
    // Zero answers per frame is raised to 1 so that the echo split below always has at least one
    // answer.
    if (mSettings.mAnswersPerFrame == 0) {
        mSettings.mAnswersPerFrame = 1;
    }
    // Only the configuration-port hooks can be installed now; the data-listener hooks wait until
    // Start has added the listener.
    InstallHooks();
}

SimKestroAutoSensor::~SimKestroAutoSensor()
{
    Stop();
}

SimEthernetSensor& SimKestroAutoSensor::GetEthernetSensor()
{
    return mEthernet;
}

const std::string& SimKestroAutoSensor::GetAddress() const
{
    return mSettings.mBindAddress;
}

uint16_t SimKestroAutoSensor::GetConfigurationPort() const
{
    return mEthernet.GetTcpPort();
}

uint16_t SimKestroAutoSensor::GetDataPort() const
{
    return mDataPort;
}

uint16_t SimKestroAutoSensor::GetDeviceType() const
{
    return mEthernet.GetSettings().mDeviceType;
}

const SimKestroAutoSensor::Settings& SimKestroAutoSensor::GetSettings() const
{
    return mSettings;
}

void SimKestroAutoSensor::Start()
{
    // A second Start while running does nothing.
    if (mRunning) {
        return;
    }
    // The data port the definition asks for, before the sockets are bound.
    uint16_t definedPort = 0;
    {
        // The definition is loaded into a separate container because the listener port must be
        // known before mEthernet.Start binds its sockets.
        KsPropertiesContainer definition;
        definition.LoadPropertiesFromJson(mEthernet.GetSettings().mDefinitionFile, false);
        definedPort = static_cast<uint16_t>(IntegerValue(definition, sDeviceIdDataPort, 0));
    }
    // The data listener is added once per object, so a later Start reuses it. InstallHooks runs
    // again so that the data-listener hooks are registered now that mDataListener is set.
    if (mDataListener == 0) {
        SimEthernetSensor::ListenerSettings listener;
        // In UDP mode the listener still exists but takes a free port; only TCP mode uses the
        // definition's port, where 0 also means a free one.
        listener.mPort = mSettings.mDataServerTcp ? definedPort : 0;
        listener.mProtocolVersion = 3;
        listener.mForceElementHeaderV1 = true;
        mDataListener = mEthernet.AddListeningPort(listener);
        InstallHooks();
    }
    mEthernet.Start();
    try {
        // TCP mode reports the listener's bound port. UDP mode uses the definition's port, or a
        // fresh free UDP port when the definition gives 0.
        mDataPort = mSettings.mDataServerTcp ? mEthernet.GetListeningPort(mDataListener)
                                             : (definedPort != 0 ? definedPort : FreeUdpPort());
        uint64_t horizontal = 0;
        uint64_t vertical = 0;
        uint64_t perChannel = 0;
        // Runs under the Ethernet sensor's property lock, which is why mMutex is only taken after
        // it returns.
        mEthernet.WithProperties([&](KsPropertiesContainer& aProperties) {
            ForceInteger(aProperties, sDeviceIdDataPort, mDataPort);
            ForceInteger(aProperties, sDeviceIdDataProtocol, mSettings.mDataServerTcp ? 1 : 0);
            horizontal = IntegerValue(aProperties, sDeviceIdHorizontal, 1);
            vertical = IntegerValue(aProperties, sDeviceIdVertical, 1);
            perChannel = IntegerValue(aProperties, sDeviceIdEchoesPerChannel, 1);
            // Hadrel without per-channel angles gets both angle tables emptied and marked clean.
            if (IsHadrel() && !mSettings.mPerChannelAngles) {
                for (uint16_t id : {sDeviceIdAzimuths, sDeviceIdElevations}) {
                    if (KsProperty* table = aProperties.FindPropertyByDeviceId(id)) {
                        auto tableLock = table->Lock();
                        table->SetCount(0);
                        table->SetClean();
                    }
                }
            }
        });
        // For example, 32 horizontal, 4 vertical and 2 per channel give 256 records; 0 and
        // anything above 65535 * 255 stop Start.
        const uint64_t records = horizontal * vertical * perChannel;
        if (records == 0 || records > 65535 * 255) {
            throw std::runtime_error("Unusable geometry in the definition: " + std::to_string(records) + " records");
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mRecords = static_cast<uint32_t>(records);
        // Both are kept at least 1, so the echo split in MakeFrame and the trace plans always have
        // a nonzero divisor and at least one trace.
        mEchoesPerChannel = static_cast<uint16_t>(std::max<uint64_t>(perChannel, 1));
        mChannels = static_cast<uint32_t>(std::max<uint64_t>(horizontal * vertical, 1));
    } catch (...) {
        // Any failure after mEthernet.Start stops it again before rethrowing, so nothing keeps
        // running.
        mEthernet.Stop();
        throw;
    }
    // mRunning is set only after every step succeeded. With a zero interval no thread starts, and
    // frames advance only through AdvanceFrame.
    mRunning = true;
    if (mSettings.mFrameIntervalMs > 0) {
        mFrameThread = std::thread([this] { FrameLoop(); });
    }
}

void SimKestroAutoSensor::Stop()
{
    {
        // mRunning is cleared under mMutex so that FrameLoop cannot check it and then miss the
        // notify in its wait.
        std::lock_guard<std::mutex> lock(mMutex);
        mRunning = false;
    }
    mWake.notify_all();
    // The frame thread is joined before the Ethernet sensor stops, so no push races with the
    // closing sockets. Stop can also run when Start never ran, as the destructor does.
    if (mFrameThread.joinable()) {
        mFrameThread.join();
    }
    mEthernet.Stop();
}

void SimKestroAutoSensor::FrameLoop()
{
    std::unique_lock<std::mutex> lock(mMutex);
    while (mRunning) {
        // Wakes after one interval or when Stop notifies; a spurious wake only produces an earlier
        // frame.
        mWake.wait_for(lock, std::chrono::milliseconds(mSettings.mFrameIntervalMs));
        if (!mRunning) {
            break;
        }
        // mMutex is released around AdvanceFrame because PushCurrentFrame takes the property lock
        // first; holding mMutex here would reverse that order.
        lock.unlock();
        AdvanceFrame();
        lock.lock();
    }
}

void SimKestroAutoSensor::AdvanceFrame()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The frame number is raised before the push, so the pushed data and every later poll
        // belong to the new frame.
        ++mFrameNumber;
    }
    PushCurrentFrame();
}

uint64_t SimKestroAutoSensor::GetFrameNumber() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrameNumber;
}

uint32_t SimKestroAutoSensor::GetFrameTimestamp() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Truncated to 32 bits; a JumpBack fault lowers mTimestampBase by 0x10000 for all later
    // frames.
    return static_cast<uint32_t>(mTimestampBase + mFrameNumber);
}

void SimKestroAutoSensor::ScriptDataFaults(const std::vector<DataFault>& aFaults)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Replaces any faults still queued; each queued fault is used up by the next echo, state or
    // push that takes it.
    mFaults.assign(aFaults.begin(), aFaults.end());
}

void SimKestroAutoSensor::ScriptBlockLength(uint32_t aBlockLength)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Returned in the 0x01AA element of the answer to a transfer start.
    mBlockLength = aBlockLength;
    mBlockLengthScripted = true;
}

void SimKestroAutoSensor::ScriptStatusAnswerCode(uint16_t aCode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // A nonzero code makes the Hadrel status hook answer without elements.
    mStatusAnswerCode = aCode;
}

bool SimKestroAutoSensor::IsHadrel() const
{
    return mSettings.mModel == Model::Hadrel;
}

std::vector<SimKestroAutoSensor::RecordedRequest> SimKestroAutoSensor::GetRecordedRequests() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecorded;
}

std::vector<std::vector<uint8_t>> SimKestroAutoSensor::GetFirmwareImages() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mImages;
}

std::vector<uint16_t> SimKestroAutoSensor::GetDataRequestCodes() const
{
    // Empty until Start has added the data listener.
    if (mDataListener == 0) {
        return {};
    }
    return mEthernet.GetRequestCodes(mDataListener);
}

void SimKestroAutoSensor::ScriptTraceFaults(const std::vector<TraceFault>& aFaults)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mTraceFaults.assign(aFaults.begin(), aFaults.end());
}

void SimKestroAutoSensor::ScriptMemoryAnswerCode(uint16_t aCode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMemoryAnswerCode = aCode;
}

void SimKestroAutoSensor::ScriptMemoryData(MemoryData aData)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMemoryData = aData;
}

void SimKestroAutoSensor::ScriptAnswerCode(uint16_t aRequestCode, uint16_t aAnswerCode, uint32_t aCopies,
                                           bool aThenDone)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Replaces any earlier script for this code. The entry is never removed, so every later
    // request with this code gets the same answers.
    mAnswerCodes[aRequestCode] = ScriptedAnswer{aAnswerCode, aCopies, aThenDone};
}

// Called with mMutex held. Unscripted codes get one answer with code 0. For example, code 5 with 2
// copies and aThenDone gives answers 5, 5, 0; zero copies always end with a 0 answer, so the list
// is never empty.
Messages SimKestroAutoSensor::ScriptedAnswers(uint16_t aRequestCode)
{
    const auto found = mAnswerCodes.find(aRequestCode);
    if (found == mAnswerCodes.end()) {
        return {BuildEmptyAnswer(aRequestCode, 0)};
    }
    Messages answers;
    for (uint32_t i = 0; i < found->second.mCopies; ++i) {
        answers.push_back(BuildEmptyAnswer(aRequestCode, found->second.mCode));
    }
    if (found->second.mThenDone || answers.empty()) {
        answers.push_back(BuildEmptyAnswer(aRequestCode, 0));
    }
    return answers;
}

void SimKestroAutoSensor::SetMemory(uint8_t aMemoryType, uint64_t aAddress, const std::vector<uint8_t>& aBytes)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Memory is a sparse byte map per memory type, shared with the 0x700E and 0x700F hooks.
    std::map<uint64_t, uint8_t>& memory = mMemory[aMemoryType];
    for (size_t i = 0; i < aBytes.size(); ++i) {
        memory[aAddress + i] = aBytes[i];
    }
}

std::vector<uint8_t> SimKestroAutoSensor::GetMemory(uint8_t aMemoryType, uint64_t aAddress, size_t aSize) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Bytes never written read as 0xFF, the same as in the memory-read hook.
    std::vector<uint8_t> bytes(aSize, 0xFF);
    const auto type = mMemory.find(aMemoryType);
    if (type == mMemory.end()) {
        return bytes;
    }
    for (size_t i = 0; i < aSize; ++i) {
        const auto found = type->second.find(aAddress + i);
        if (found != type->second.end()) {
            bytes[i] = found->second;
        }
    }
    return bytes;
}

uint32_t SimKestroAutoSensor::GetTraceLength()
{
    uint32_t length = sDefaultTraceLength;
    mEthernet.WithProperties([&](KsPropertiesContainer& aProperties) { length = TraceLengthOf(aProperties); });
    return length;
}

uint32_t SimKestroAutoSensor::TraceLengthOf(KsPropertiesContainer& aProperties)
{
    // Example: a definition value of 10000 gives 4096, and a missing property gives 64.
    return static_cast<uint32_t>(std::min<uint64_t>(
        IntegerValue(aProperties, sDeviceIdMaxTraceLength, sDefaultTraceLength), 4096));
}

uint32_t SimKestroAutoSensor::GetTraceCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mChannels;
}

bool SimKestroAutoSensor::HasSignedTraces() const
{
    // Every model except Verot sends signed trace samples.
    return mSettings.mModel != Model::Verot;
}

std::vector<uint16_t> SimKestroAutoSensor::TraceCodes() const
{
    if (IsHadrel()) {
        return {sRequestRawTraces, sRequestFilteredTraces, sRequestTracesType2, sRequestTracesType3};
    }
    return {sRequestRawTraces, sRequestFilteredTraces};
}

// ---- Message builders ----------------------------------------------------------

uint16_t SimKestroAutoSensor::TraceSample(bool aSigned, uint32_t aChannel, uint32_t aIndex)
{
    // For example, channel 2 and index 5 give 256 + 5 - 16384 = -16123 in signed form. Unsigned,
    // they give 2 * 256 + 5 = 517, truncated to 16 bits for channels above 255.
    if (aSigned) {
        const int32_t value = static_cast<int32_t>((aChannel % 256) * 128 + aIndex % 128) - 16384;
        return static_cast<uint16_t>(static_cast<int16_t>(value));
    }
    return static_cast<uint16_t>(aChannel * 256 + aIndex % 256);
}

std::vector<uint8_t> SimKestroAutoSensor::BuildTraceAnswer(uint16_t aCode, uint32_t aTimestamp, uint32_t aFirst,
                                                           uint32_t aCount, uint32_t aLength, uint8_t aLast,
                                                           bool aSigned, uint32_t aShortBy)
{
    // Samples are laid out trace by trace: sample i of trace t sits at t * aLength + i, and trace
    // t is numbered aFirst + t.
    std::vector<uint16_t> samples(static_cast<size_t>(aCount) * aLength);
    for (uint32_t t = 0; t < aCount; ++t) {
        for (uint32_t i = 0; i < aLength; ++i) {
            samples[static_cast<size_t>(t) * aLength + i] = TraceSample(aSigned, aFirst + t, i);
        }
    }
    // aShortBy counts bytes, so aShortBy / 2 samples are dropped from the element's count. For
    // example, 2 traces of 64 samples with aShortBy 128 give 128 - 64 = 64 units.
    const size_t units = samples.size() - std::min<size_t>(samples.size(), aShortBy / 2);
    const uint32_t range[2] = {aFirst, aCount};
    Builder builder;
    SimSensorProtocol& p = builder.mProtocol;
    p.StartAnswer(aCode);
    // Element order: trace length, range {aFirst, aCount}, timestamp, samples, last flag; the
    // answer itself always has code 0.
    p.AddElement(sElementTraceLength, 1, 4, &aLength, 4);
    p.AddElement(sElementRange, 2, 4, range, 4);
    p.AddElement(sElementTimestamp, 1, 4, &aTimestamp, 4);
    p.AddElement(sElementBlock, static_cast<uint32_t>(units), 2, samples.data(), 2);
    p.AddElement(sElementLast, 1, 1, &aLast, 1);
    return p.FinishAnswer(aCode, 0);
}

std::vector<std::vector<uint8_t>> SimKestroAutoSensor::BuildTraceAnswers(uint16_t aCode, uint32_t aTimestamp,
                                                                         uint32_t aTraces, uint32_t aLength,
                                                                         uint32_t aPerAnswer, bool aSigned)
{
    // Example: 10 traces with 4 per answer give ranges (0,4), (4,4) and (8,2), and only the third
    // has the last flag set.
    const uint32_t perAnswer = std::max<uint32_t>(aPerAnswer, 1);
    Messages messages;
    for (uint32_t first = 0; first < aTraces; first += perAnswer) {
        const uint32_t count = std::min(perAnswer, aTraces - first);
        const uint8_t last = first + count >= aTraces ? 1 : 0;
        messages.push_back(BuildTraceAnswer(aCode, aTimestamp, first, count, aLength, last, aSigned));
    }
    return messages;
}

// Record i gets channel i / perChannel, flag 1 + i % perChannel, amplitude 256 * (100 + i % 50),
// and time timestamp * 1000 + i. Its distance is 65536 * (2 + i % perChannel) + (frame % 64) *
// 256. Example: perChannel 2, i = 3, frame 5 give channel 1, flag 2, amplitude 26368 and distance
// 197888.
SimKestroAutoSensor::Frame SimKestroAutoSensor::MakeFrame(uint64_t aNumber, uint32_t aTimestamp, uint32_t aRecords,
                                                          uint16_t aEchoesPerChannel)
{
    Frame frame;
    frame.mTimestamp = aTimestamp;
    const uint16_t perChannel = std::max<uint16_t>(aEchoesPerChannel, 1);
    for (uint32_t i = 0; i < aRecords; ++i) {
        frame.mChannels.push_back(static_cast<uint16_t>(i / perChannel));
        frame.mFlags.push_back(1u + (i % perChannel));
        frame.mAmplitudes.push_back(256u * (100u + (i % 50u)));
        frame.mDistances.push_back(static_cast<int32_t>(65536u * (2u + i % perChannel) + (aNumber % 64u) * 256u));
        frame.mTimes.push_back(uint64_t{aTimestamp} * 1000u + i);
    }
    return frame;
}

std::vector<std::vector<uint8_t>> SimKestroAutoSensor::BuildEchoAnswers(const Frame& aFrame, uint32_t aAnswers,
                                                                         const std::vector<Element>& aLastExtras)
{
    const uint32_t total = static_cast<uint32_t>(aFrame.mDistances.size());
    const uint32_t answers = std::max<uint32_t>(aAnswers, 1);
    // The records are split by rounding up. For example, 10 records in 3 answers give ranges
    // (0,4), (4,4) and (8,2).
    const uint32_t perAnswer = (total + answers - 1) / answers;
    Messages messages;
    Builder builder;
    SimSensorProtocol& p = builder.mProtocol;
    for (uint32_t a = 0; a < answers; ++a) {
        // When there are more answers than records, begin stays at total, so later answers carry
        // count 0. With 2 records in 3 answers the ranges are (0,1), (1,1) and (2,0).
        const uint32_t begin = std::min(total, a * perAnswer);
        const uint32_t count = std::min(total - begin, perAnswer);
        const uint32_t range[2] = {aFrame.mFirst + begin, count};
        const uint8_t last = a + 1 == answers ? 1 : 0;
        p.StartAnswer(sRequestEchoes);
        p.AddElement(sElementTimestamp, 1, 4, &aFrame.mTimestamp, 4);
        p.AddElement(sElementRange, 2, 4, range, 4);
        // An answer with no records has only the timestamp, range and last elements.
        if (count > 0) {
            p.AddElement(0x2700, count, 2, aFrame.mChannels.data() + begin, 2);
            p.AddElement(0x2701, count, 4, aFrame.mFlags.data() + begin, 4);
            p.AddElement(0x2702, count, 4, aFrame.mAmplitudes.data() + begin, 4);
            p.AddElement(0x2703, count, 4, aFrame.mDistances.data() + begin, 4);
            p.AddElement(0x2704, count, 8, aFrame.mTimes.data() + begin, 8);
        }
        // The extra elements, such as the Hadrel frame elements, go only into the last answer of
        // the frame, just before its last flag.
        if (last != 0) {
            for (const Element& element : aLastExtras) {
                p.AddElement(element.mId, element.mCount, element.mSize, element.mBytes.data(), element.mSize);
            }
        }
        p.AddElement(sElementLast, 1, 1, &last, 1);
        messages.push_back(p.FinishAnswer(sRequestEchoes, 0));
    }
    return messages;
}

std::vector<SimKestroAutoSensor::Element>
SimKestroAutoSensor::HadrelFrameElements(uint64_t aNumber, uint32_t aTimestamp, uint32_t aChannels)
{
    std::vector<uint32_t> noise(aChannels);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < aChannels; ++i) {
        // Example: 2 channels in frame 0 give noise values 100 and 107, and the 0x2722 element
        // then carries their integer mean, 103.
        noise[i] = static_cast<uint32_t>(100 + (i * 7 + aNumber) % 50);
        sum += noise[i];
    }
    const std::vector<uint64_t> frameId = {aNumber};
    const std::vector<uint32_t> average = {static_cast<uint32_t>(aChannels > 0 ? sum / aChannels : 0)};
    const std::vector<uint64_t> time = {uint64_t{aTimestamp} * 1000u};
    return {Element{0x1092, 1, 8, BytesOf(frameId)}, Element{0x2716, aChannels, 4, BytesOf(noise)},
            Element{0x2722, 1, 4, BytesOf(average)}, Element{0x2721, 1, 8, BytesOf(time)}};
}

std::vector<uint8_t> SimKestroAutoSensor::BuildStateAnswer(uint32_t aTimestamp, const std::vector<Element>& aElements)
{
    Builder builder;
    SimSensorProtocol& p = builder.mProtocol;
    p.StartAnswer(sRequestRead);
    // The timestamp element comes first, then each given element with its own count and size.
    p.AddElement(sElementTimestamp, 1, 4, &aTimestamp, 4);
    for (const Element& element : aElements) {
        p.AddElement(element.mId, element.mCount, element.mSize, element.mBytes.data(), element.mSize);
    }
    return p.FinishAnswer(sRequestRead, 0);
}

std::vector<uint8_t> SimKestroAutoSensor::BuildEmptyAnswer(uint16_t aCode, uint16_t aAnswerCode)
{
    Builder builder;
    builder.mProtocol.StartAnswer(aCode);
    return builder.mProtocol.FinishAnswer(aCode, aAnswerCode);
}

// Copies the raw storage of each listed property under its lock. Properties that are missing, have
// stride 0 or hold no values are left out. The caller must hold the Ethernet sensor's property
// access.
std::vector<SimKestroAutoSensor::Element> SimKestroAutoSensor::StateElements(KsPropertiesContainer& aProperties) const
{
    std::vector<Element> elements;
    for (uint16_t id : IsHadrel() ? sHadrelStateDeviceIds : sStateDeviceIds) {
        KsProperty* property = aProperties.FindPropertyByDeviceId(id);
        if (property == nullptr) {
            continue;
        }
        auto lock = property->Lock();
        const size_t stride = property->Stride();
        if (stride == 0 || property->Count() == 0) {
            continue;
        }
        Element element{id, static_cast<uint32_t>(property->Count()), static_cast<uint32_t>(stride),
                        property->GetStorage()};
        elements.push_back(std::move(element));
    }
    return elements;
}

// Called with mMutex held. The front fault is taken whatever its kind, so a queued fault that
// echoes do not use is still spent here.
Messages SimKestroAutoSensor::CurrentEchoAnswers(uint32_t aAnswers)
{
    std::optional<DataFault> fault;
    if (!mFaults.empty()) {
        fault = mFaults.front();
        mFaults.pop_front();
    }
    if (fault && fault->mKind == DataFault::Kind::AnswerCode) {
        // An AnswerCode fault replaces the whole frame with one empty echo answer carrying the
        // fault's value.
        return {BuildEmptyAnswer(sRequestEchoes, fault->mValue)};
    }
    if (fault && fault->mKind == DataFault::Kind::JumpBack) {
        // The base stays lowered for every later frame, states and traces included.
        mTimestampBase -= 0x10000;
    }
    uint32_t timestamp = static_cast<uint32_t>(mTimestampBase + mFrameNumber);
    if (fault && fault->mKind == DataFault::Kind::RepeatOlderTimestamp) {
        // Only this frame's echoes carry the older timestamp; the base is left as it was.
        timestamp -= 1;
    }
    Frame frame = MakeFrame(mFrameNumber, timestamp, mRecords, mEchoesPerChannel);
    if (fault && fault->mKind == DataFault::Kind::RangeBeyondGeometry) {
        // The range then starts at the record count, just past the last record.
        frame.mFirst = mRecords;
    }
    std::vector<Element> extras;
    if (IsHadrel()) {
        extras = HadrelFrameElements(mFrameNumber, timestamp, mChannels);
    }
    Messages answers = BuildEchoAnswers(frame, aAnswers, extras);
    // The answer with the last flag is dropped, so the frame never ends.
    if (fault && fault->mKind == DataFault::Kind::DropLastAnswer && !answers.empty()) {
        answers.pop_back();
    }
    return answers;
}

std::vector<uint8_t> SimKestroAutoSensor::CurrentStateAnswer(KsPropertiesContainer& aProperties)
{
    // Only an AnswerCode fault at the front is taken; any other kind stays queued for the echoes.
    if (!mFaults.empty() && mFaults.front().mKind == DataFault::Kind::AnswerCode) {
        const uint16_t code = mFaults.front().mValue;
        mFaults.pop_front();
        return BuildEmptyAnswer(sRequestRead, code);
    }
    return BuildStateAnswer(static_cast<uint32_t>(mTimestampBase + mFrameNumber), StateElements(aProperties));
}

Messages SimKestroAutoSensor::CurrentTraceAnswers(uint16_t aCode, uint32_t aTraceLength)
{
    // Trace faults have their own queue, and each call uses up at most one.
    std::optional<TraceFault> fault;
    if (!mTraceFaults.empty()) {
        fault = mTraceFaults.front();
        mTraceFaults.pop_front();
    }
    if (fault && fault->mKind == TraceFault::Kind::AnswerCode) {
        return {BuildEmptyAnswer(aCode, static_cast<uint16_t>(fault->mValue))};
    }
    struct Answer
    {
        uint32_t mFirst;
        uint32_t mCount;
        uint32_t mTimestamp;
        uint8_t mLast;
        uint32_t mShortBy;
    };
    const uint32_t timestamp = static_cast<uint32_t>(mTimestampBase + mFrameNumber);
    const uint32_t perAnswer = std::max<uint32_t>(mSettings.mTracesPerAnswer, 1);
    std::vector<Answer> plan;
    // One planned answer per mTracesPerAnswer channels; only the answer reaching mChannels is
    // marked last.
    for (uint32_t first = 0; first < mChannels; first += perAnswer) {
        const uint32_t count = std::min(perAnswer, mChannels - first);
        plan.push_back(Answer{first, count, timestamp, static_cast<uint8_t>(first + count >= mChannels), 0});
    }
    if (fault) {
        switch (fault->mKind) {
        case TraceFault::Kind::ChangedTimestamp:
            // Only the second answer's timestamp changes, so with a single answer the fault has no
            // effect.
            if (plan.size() > 1) {
                plan[1].mTimestamp += 1;
            }
            break;
        case TraceFault::Kind::EarlierTimestamp:
            if (plan.size() > 1) {
                plan[1].mTimestamp -= 1;
            }
            break;
        case TraceFault::Kind::LoseAnswer:
            // Removes the answer at index mValue, clamped to the last one. For example, 3 answers
            // with mValue 7 lose the third, so no answer carries the last flag.
            plan.erase(plan.begin() + std::min<size_t>(fault->mValue, plan.size() - 1));
            break;
        case TraceFault::Kind::TooManyTraces: {
            // The first answer is repeated at the end and takes over the last flag, so one more
            // answer than the channels need arrives.
            plan.back().mLast = 0;
            Answer again = plan.front();
            again.mLast = 1;
            plan.push_back(again);
            break;
        }
        case TraceFault::Kind::RangeBeyondSlots: plan.front().mFirst = mChannels; break;
        case TraceFault::Kind::ShortElement:
            // The count is halved here because BuildTraceAnswer takes bytes. For example, 4 traces
            // of 64 samples give 256 samples, of which 128 are sent.
            plan.front().mShortBy = plan.front().mCount * aTraceLength;
            break;
        case TraceFault::Kind::AnswerCode: break;
        }
    }
    Messages messages;
    for (const Answer& answer : plan) {
        messages.push_back(BuildTraceAnswer(aCode, answer.mTimestamp, answer.mFirst, answer.mCount, aTraceLength,
                                            answer.mLast, HasSignedTraces(), answer.mShortBy));
    }
    return messages;
}

void SimKestroAutoSensor::PushCurrentFrame()
{
    // The sensor's lock comes before this object's: the state properties are
    // read first.
    std::vector<Element> states;
    // A missing protocol property counts as 1, and then nothing is pushed.
    uint32_t protocol = 1;
    uint32_t traceLength = sDefaultTraceLength;
    mEthernet.WithProperties([&](KsPropertiesContainer& aProperties) {
        states = StateElements(aProperties);
        traceLength = TraceLengthOf(aProperties);
        protocol = static_cast<uint32_t>(IntegerValue(aProperties, sDeviceIdDataProtocol, 1));
    });
    Messages messages;
    std::string address;
    // Hadrel: the packets of the first message that are not sent.
    std::set<size_t> lost;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Nothing is sent when stopped, in TCP mode, or before any client has written a data mask.
        if (!mRunning || protocol == 1 || mPushAddress.empty()) {
            return;
        }
        address = mPushAddress;
        // LosePacket is taken only for Hadrel and only from the front of the queue; its value is a
        // packet index within the first message sent.
        if (IsHadrel() && !mFaults.empty() && mFaults.front().mKind == DataFault::Kind::LosePacket) {
            lost.insert(mFaults.front().mValue);
            mFaults.pop_front();
        }
        if ((mPushMask & sDeviceMaskEchoes) != 0) {
            // Hadrel always sends the frame's echoes as one message, which the RTP sender splits
            // into chunks.
            messages = CurrentEchoAnswers(IsHadrel() ? 1 : mSettings.mAnswersPerFrame);
        }
        if ((mPushMask & sDeviceMaskStates) != 0) {
            // The echo answers above may already have used up the front fault, so this checks the
            // queue again.
            if (!mFaults.empty() && mFaults.front().mKind == DataFault::Kind::AnswerCode) {
                messages.push_back(BuildEmptyAnswer(sRequestRead, mFaults.front().mValue));
                mFaults.pop_front();
            } else {
                messages.push_back(BuildStateAnswer(static_cast<uint32_t>(mTimestampBase + mFrameNumber), states));
            }
        }
        // The trace sets, as the device mask asks: 0x04 raw, 0x08 filtered,
        // 0x80 and 0x100 the Hadrel's further kinds.
        const std::pair<uint32_t, uint16_t> traceKinds[] = {{0x04, sRequestRawTraces},
                                                            {0x08, sRequestFilteredTraces},
                                                            {0x80, sRequestTracesType2},
                                                            {0x100, sRequestTracesType3}};
        const std::vector<uint16_t> codes = TraceCodes();
        for (const auto& [bit, code] : traceKinds) {
            // A mask bit for a kind that this model does not serve is ignored.
            if ((mPushMask & bit) != 0 && std::find(codes.begin(), codes.end(), code) != codes.end()) {
                for (std::vector<uint8_t>& answer : CurrentTraceAnswers(code, traceLength)) {
                    messages.push_back(std::move(answer));
                }
            }
        }
    }
    // Sending happens after mMutex is released, using the address and messages copied under the
    // lock.
    for (const std::vector<uint8_t>& message : messages) {
        try {
            if (IsHadrel()) {
                SimEthernetSensor::RtpOptions options;
                options.mChunkSize = mSettings.mRtpChunkSize;
                // The lost packets apply only to the first message; clearing the moved-from set
                // leaves the later messages intact.
                options.mLostPackets = std::move(lost);
                lost.clear();
                mEthernet.SendRtpMessage(address, mDataPort, message, options);
            } else {
                mEthernet.SendUdpDatagram(address, mDataPort, message);
            }
        } catch (const std::exception&) {
            // Nobody listening yet.
        }
    }
}

// ---- Hooks -------------------------------------------------------------------------

void SimKestroAutoSensor::InstallHooks()
{
    using Exchange = SimEthernetSensor::Exchange;

    // Writes; the data-mask writer receives the UDP pushes.
    mEthernet.SetExchangeHook(0, sRequestWrite, [this](Exchange& aExchange) -> std::optional<Messages> {
        std::optional<uint32_t> mask;
        RecordedRequest request;
        request.mCode = sRequestWrite;
        bool range = false;
        // Each element is both stored into the definition's properties and kept as raw bytes for
        // the record.
        while (aExchange.mProtocol.ReadElementToProperties(&aExchange.mProperties)) {
            SimSensorProtocol& p = aExchange.mProtocol;
            const uint8_t* data = p.GetElementData();
            const size_t size = static_cast<size_t>(p.GetElementCount()) * p.GetElementSize();
            request.mElements.emplace_back(p.GetElementId(), std::vector<uint8_t>(data, data + size));
            range = range || p.GetElementId() == sElementRange;
            if (p.GetElementId() == sElementDataMask) {
                // The element id doubles as the device id here, so the mask is read back from the
                // property the write has just updated.
                mask = static_cast<uint32_t>(IntegerValue(aExchange.mProperties, sElementDataMask, 0));
            }
        }
        std::lock_guard<std::mutex> lock(mMutex);
        // The client that last wrote a data mask becomes the push target, and its mask replaces
        // the previous one.
        if (mask) {
            mPushAddress = aExchange.mClientAddress;
            mPushMask = *mask;
        }
        // Only writes that carry a range element are recorded and answered from the script; all
        // others get code 0.
        if (range) {
            mRecorded.push_back(std::move(request));
            return ScriptedAnswers(sRequestWrite);
        }
        return Messages{BuildEmptyAnswer(sRequestWrite, 0)};
    });

    // Reset and restart requests are recorded with their elements and always answered with code 0.
    const auto record = [this](Exchange& aExchange) -> std::optional<Messages> {
        RecordedRequest request;
        request.mCode = aExchange.mRequestCode;
        request.mElements = ReadElements(aExchange.mProtocol);
        std::lock_guard<std::mutex> lock(mMutex);
        mRecorded.push_back(std::move(request));
        return Messages{BuildEmptyAnswer(aExchange.mRequestCode, 0)};
    };
    mEthernet.SetExchangeHook(0, sRequestReset, record);
    mEthernet.SetExchangeHook(0, sRequestRestart, record);
    InstallServiceHooks();

    if (IsHadrel()) {
        // The answer is built on the exchange's own protocol. A nonzero scripted status code is
        // sent with no state elements.
        mEthernet.SetExchangeHook(0, sRequestStatus, [this](Exchange& aExchange) -> std::optional<Messages> {
            std::vector<Element> states = StateElements(aExchange.mProperties);
            uint16_t code = 0;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                code = mStatusAnswerCode;
            }
            SimSensorProtocol& answer = aExchange.mProtocol;
            answer.StartAnswer(sRequestStatus);
            if (code == 0) {
                for (const Element& element : states) {
                    answer.AddElement(element.mId, element.mCount, element.mSize, element.mBytes.data(),
                                      element.mSize);
                }
            }
            return Messages{answer.FinishAnswer(sRequestStatus, code)};
        });
    }

    // Every transfer request is recorded. A request without start, block or end element is
    // answered with code 0 and leaves the transfer as it was.
    mEthernet.SetExchangeHook(0, sRequestTransfer, [this](Exchange& aExchange) -> std::optional<Messages> {
        RecordedRequest request;
        request.mCode = sRequestTransfer;
        request.mElements = ReadElements(aExchange.mProtocol);
        const auto find = [&request](uint16_t aId) -> const std::vector<uint8_t>* {
            for (const auto& element : request.mElements) {
                if (element.first == aId) {
                    return &element.second;
                }
            }
            return nullptr;
        };
        std::lock_guard<std::mutex> lock(mMutex);
        uint16_t answerCode = 0;
        std::optional<uint32_t> blockLength;
        // A start discards any unfinished transfer and takes the CRC and image size from its
        // elements. Its answer reports the scripted block length.
        if (find(sElementTransferStart) != nullptr) {
            mTransfer = Transfer{};
            mTransfer.mActive = true;
            if (const auto* crc = find(sElementCrc)) {
                mTransfer.mCrc = static_cast<uint16_t>(Load(*crc));
            }
            if (const auto* size = find(sElementImageSize)) {
                mTransfer.mSize = static_cast<uint32_t>(Load(*size));
            }
            blockLength = mBlockLength;
        } else if (const auto* block = find(sElementBlock)) {
            if (mTransfer.mActive) {
                mTransfer.mImage.insert(mTransfer.mImage.end(), block->begin(), block->end());
            } else {
                // A block outside a started transfer is answered with code 1 and is not kept.
                answerCode = 1;
            }
        } else if (find(sElementTransferEnd) != nullptr) {
            const std::vector<uint8_t>& image = mTransfer.mImage;
            // For example, with size 4 announced and two 2-byte blocks received, the image is
            // accepted only if its CRC-16 also matches the announced CRC.
            const bool complete = mTransfer.mActive && image.size() == mTransfer.mSize &&
                                  KestroConnection::TxComputeCRC16(image.data(), image.size()) == mTransfer.mCrc;
            if (complete) {
                mImages.push_back(image);
            } else {
                answerCode = 1;
            }
            // The transfer ends whether the image was accepted or not, so the next block needs a
            // new start.
            mTransfer = Transfer{};
        }
        mRecorded.push_back(std::move(request));
        SimSensorProtocol& answer = aExchange.mProtocol;
        answer.StartAnswer(sRequestTransfer);
        if (blockLength) {
            const uint32_t value = *blockLength;
            answer.AddElement(sElementBlockLength, 1, 4, &value, 4);
        }
        return Messages{answer.FinishAnswer(sRequestTransfer, answerCode)};
    });

    // At construction the listener does not exist yet; the call from Start installs the following
    // hooks.
    if (mDataListener == 0) {
        return;
    }
    mEthernet.SetExchangeHook(mDataListener, sRequestEchoes, [this](Exchange& aExchange) -> std::optional<Messages> {
        std::lock_guard<std::mutex> lock(mMutex);
        // Data clients are told apart by address and port, so each connection keeps its own frame
        // bookmarks.
        DataClient& client = mDataClients[{aExchange.mClientAddress, aExchange.mClientPort}];
        client.mQueried = true;
        // One set of echoes per client and frame. For example, after frame 5 has been fetched,
        // further queries get code 14 until the frame number rises.
        if (client.mEchoFrame >= mFrameNumber) {
            return Messages{BuildEmptyAnswer(sRequestEchoes, sAnswerNoData)};
        }
        client.mEchoFrame = mFrameNumber;
        return CurrentEchoAnswers(mSettings.mAnswersPerFrame);
    });
    mEthernet.SetExchangeHook(mDataListener, sRequestRead, [this](Exchange& aExchange) -> std::optional<Messages> {
        std::lock_guard<std::mutex> lock(mMutex);
        DataClient& client = mDataClients[{aExchange.mClientAddress, aExchange.mClientPort}];
        // A read from a client that has not queried anything yet is taken as its protocol-version
        // query; an echo or trace query before it also counts as that first query.
        if (!client.mQueried) {
            // The protocol-version query of the client's connect.
            client.mQueried = true;
            return Messages{BuildEmptyAnswer(sRequestRead, 0)};
        }
        if (client.mStateFrame >= mFrameNumber) {
            return Messages{BuildEmptyAnswer(sRequestRead, sAnswerNoData)};
        }
        client.mStateFrame = mFrameNumber;
        return Messages{CurrentStateAnswer(aExchange.mProperties)};
    });
    for (const uint16_t code : TraceCodes()) {
        mEthernet.SetExchangeHook(mDataListener, code, [this, code](Exchange& aExchange) -> std::optional<Messages> {
            // The trace length is read from the already locked properties before mMutex is taken,
            // keeping the lock order.
            const uint32_t traceLength = TraceLengthOf(aExchange.mProperties);
            std::lock_guard<std::mutex> lock(mMutex);
            DataClient& client = mDataClients[{aExchange.mClientAddress, aExchange.mClientPort}];
            client.mQueried = true;
            // Each trace code keeps its own frame bookmark, so raw and filtered traces of one
            // frame can both be fetched once.
            uint64_t& had = client.mTraceFrames[code];
            if (had >= mFrameNumber) {
                return Messages{BuildEmptyAnswer(code, sAnswerNoData)};
            }
            had = mFrameNumber;
            return CurrentTraceAnswers(code, traceLength);
        });
    }
}

void SimKestroAutoSensor::InstallServiceHooks()
{
    using Exchange = SimEthernetSensor::Exchange;
    using KestroDevice::KsMemoryAccessHeader;

    // Commands and category writes: recorded, answered with the scripted code.
    for (const uint16_t code : {uint16_t{0x7001}, uint16_t{0x7003}, uint16_t{0x7004}, uint16_t{0x7005},
                                uint16_t{0x7010}}) {
        // Each of these commands is recorded with its elements and answered through
        // ScriptedAnswers, so code 0 unless a script is set.
        mEthernet.SetExchangeHook(0, code, [this, code](Exchange& aExchange) -> std::optional<Messages> {
            RecordedRequest request;
            request.mCode = code;
            request.mElements = ReadElements(aExchange.mProtocol);
            std::lock_guard<std::mutex> lock(mMutex);
            mRecorded.push_back(std::move(request));
            return ScriptedAnswers(code);
        });
    }

    const auto memory = [this](Exchange& aExchange) -> std::optional<Messages> {
        RecordedRequest request;
        request.mCode = aExchange.mRequestCode;
        request.mElements = ReadElements(aExchange.mProtocol);
        std::optional<KsMemoryAccessHeader> header;
        const std::vector<uint8_t>* data = nullptr;
        for (const auto& element : request.mElements) {
            if (element.first == sElementMemoryHeader) {
                header = KsMemoryAccessHeader::Decode(element.second.data(), element.second.size());
            } else if (element.first == sElementBlock) {
                data = &element.second;
            }
        }
        std::lock_guard<std::mutex> lock(mMutex);
        const uint16_t code = aExchange.mRequestCode;
        Messages answer;
        // No decodable memory header gives code 2. Otherwise a nonzero scripted memory code
        // answers instead of the access.
        if (!header) {
            answer.push_back(BuildEmptyAnswer(code, 2));
        } else if (mMemoryAnswerCode != 0) {
            answer.push_back(BuildEmptyAnswer(code, mMemoryAnswerCode));
        } else if (code == sRequestWriteMemory) {
            if (data != nullptr) {
                std::map<uint64_t, uint8_t>& bytes = mMemory[header->mMemoryType];
                // Bytes beyond the header's size are ignored, and a shorter data element writes
                // only the bytes it carries.
                for (size_t i = 0; i < data->size() && i < header->mSize; ++i) {
                    bytes[header->mAddress + i] = (*data)[i];
                }
            }
            answer.push_back(BuildEmptyAnswer(code, 0));
        } else {
            // A read returns the header's size in bytes, with 0xFF for addresses never written.
            std::vector<uint8_t> bytes(header->mSize, 0xFF);
            const auto type = mMemory.find(header->mMemoryType);
            for (size_t i = 0; type != mMemory.end() && i < bytes.size(); ++i) {
                const auto found = type->second.find(header->mAddress + i);
                if (found != type->second.end()) {
                    bytes[i] = found->second;
                }
            }
            if (mMemoryData == MemoryData::Short) {
                // The Short script halves the data; for example, 10 bytes asked for give 5.
                bytes.resize(bytes.size() / 2);
            }
            SimSensorProtocol& p = aExchange.mProtocol;
            p.StartAnswer(code);
            if (mMemoryData != MemoryData::Missing) {
                p.AddElement(sElementBlock, static_cast<uint32_t>(bytes.size()), 1, bytes.data(), 1);
            }
            answer.push_back(p.FinishAnswer(code, 0));
        }
        // The request is recorded after its answer is built, failed accesses included.
        mRecorded.push_back(std::move(request));
        return answer;
    };
    mEthernet.SetExchangeHook(0, sRequestReadMemory, memory);
    mEthernet.SetExchangeHook(0, sRequestWriteMemory, memory);
}

} // namespace KestroSim
