/*
 * Simulates a Fenwo sensor on top of a SimEthernetSensor configuration server, adding a UDP
 * identification responder and two TCP data ports that push echo, state and trace messages every
 * frame interval. Request hooks on the configuration server start data listening once the data
 * mask is written, check firmware transfers against a CRC16, record calibration commands and can
 * hold an answer back until a test releases it. Start binds every socket and then runs
 * IdentificationLoop and DataLoop on their own threads. Stop wakes held answers, joins both
 * threads and closes everything. Scripts, clients, holds and recorded commands are shared under
 * mMutex.
 */
#include "SimFenwoSensor.h"

#include "SimDiscoveryReplyBuilder.h"
#include "SimSensorProtocol.h"
#include "connection/KsChecksums.h"
#include "core/KsBufferProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace KestroSim {

namespace {

// Element device ids and request codes the hooks and the frame builder look up; sElementImage and
// sElementTraces share a value but are used for the firmware image property and for the element id
// inside trace messages.
constexpr uint16_t sElementDataMask = 0x106E;
constexpr uint16_t sElementImage = 0x0003;
constexpr uint16_t sRequestWrite = 0x0003;
constexpr uint16_t sRequestTransfer = 0x0007;
constexpr uint16_t sRequestSetCalibration = 0x7003;
constexpr uint16_t sRequestWriteCalibration = 0x7004;
constexpr uint16_t sRequestRestoreCalibration = 0x7005;
constexpr uint16_t sElementTraceConstantLength = 0x1036;
constexpr uint16_t sElementTraces = 0x0003;
// Pushed frames carry at most this many samples per trace.
constexpr uint32_t sMaxPushedTraceLength = 4096;

// Writes aValue little-endian over two bytes that must already exist in aBytes; nothing is
// appended.
void Put16(std::vector<uint8_t>& aBytes, size_t aOffset, uint16_t aValue)
{
    aBytes[aOffset] = static_cast<uint8_t>(aValue);
    aBytes[aOffset + 1] = static_cast<uint8_t>(aValue >> 8);
}

// Little-endian over four existing bytes, so 0x12345678 becomes 78 56 34 12 at aOffset.
void Put32(std::vector<uint8_t>& aBytes, size_t aOffset, uint32_t aValue)
{
    for (int i = 0; i < 4; ++i) {
        aBytes[aOffset + i] = static_cast<uint8_t>(aValue >> (8 * i));
    }
}

// Grows aBytes by two little-endian bytes, unlike Put16 which overwrites.
void Append16(std::vector<uint8_t>& aBytes, uint16_t aValue)
{
    aBytes.push_back(static_cast<uint8_t>(aValue));
    aBytes.push_back(static_cast<uint8_t>(aValue >> 8));
}

// Grows aBytes by four little-endian bytes.
void Append32(std::vector<uint8_t>& aBytes, uint32_t aValue)
{
    for (int i = 0; i < 4; ++i) {
        aBytes.push_back(static_cast<uint8_t>(aValue >> (8 * i)));
    }
}

// Only numeric IPv4 text is accepted; inet_pton rejects host names, and that becomes a
// runtime_error.
sockaddr_in Address(const std::string& aAddress, uint16_t aPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    if (inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("Invalid address: " + aAddress);
    }
    return address;
}

// Returns a bound, close-on-exec IPv4 socket of aType; port 0 lets the system pick a port, which
// LocalPort then reads back.
int BoundSocket(int aType, const std::string& aAddress, uint16_t aPort)
{
    const int fd = socket(AF_INET, aType | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    const int on = 1;
    // SO_REUSEADDR lets a restarted simulator bind a port again while old connections on it
    // linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr_in address = Address(aAddress, aPort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // errno is saved before close, which could overwrite it, so the exception reports the bind
        // failure.
        const int error = errno;
        close(fd);
        throw std::system_error(error, std::generic_category(),
                                "bind " + aAddress + ":" + std::to_string(aPort));
    }
    return fd;
}

// Reads back the port the socket is actually bound to, so a requested port 0 is turned into the
// real one.
uint16_t LocalPort(int aFd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(aFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "getsockname");
    }
    return ntohs(address.sin_port);
}

// Sets the descriptor to -1 after closing, so closing twice (for example Stop after a failed
// Start) does nothing the second time.
void CloseFd(int& aFd)
{
    if (aFd >= 0) {
        shutdown(aFd, SHUT_RDWR);
        close(aFd);
        aFd = -1;
    }
}

// Maps the Fenwo settings onto the configuration server: the configuration port becomes its TCP
// port, an empty definition file falls back to the default, and protocol version 2, element header
// v1 and reply layout D are fixed.
SimEthernetSensor::Settings EthernetSettings(const SimFenwoSensor::Settings& aSettings)
{
    SimEthernetSensor::Settings settings;
    settings.mBindAddress = aSettings.mBindAddress;
    settings.mTcpPort = aSettings.mConfigurationPort;
    settings.mDiscovery = aSettings.mDiscovery;
    settings.mDiscoveryPort = aSettings.mDiscoveryPort;
    settings.mDefinitionFile =
        aSettings.mDefinitionFile.empty() ? SimFenwoSensor::DefaultDefinitionFile() : aSettings.mDefinitionFile;
    settings.mDeviceType = aSettings.mDeviceType;
    settings.mProtocolVersion = 2;
    settings.mForceElementHeaderV1 = true;
    settings.mReplyLayout = KestroConnection::KsDiscoveryReply::Layout::D;
    settings.mName = "Kestro simulated Fenwo";
    // The reset option (0x1048) and the transfer's CRC and code elements
    // (0x0002 / 0x0020, or 0x0802 / 0x0820) land in the properties.
    settings.mWriteRequestCodes = {0x0005, 0x0007};
    return settings;
}

} // namespace

// The path comes from the KESTRO_SIM_FENWO_DEFINITION build macro.
std::string SimFenwoSensor::DefaultDefinitionFile()
{
    return KESTRO_SIM_FENWO_DEFINITION;
}

SimFenwoSensor::SimFenwoSensor(const Settings& aSettings)
    : mSettings(aSettings)
    , mEthernet(EthernetSettings(aSettings))
{
    // Write requests: with mListenAfterDataMask the data ports begin listening only after a write
    // that modifies the data mask property, then any hold on the write code is applied.
    mEthernet.SetRequestHook(sRequestWrite, [this](uint16_t aCode, KestroConnection::KsProtocolTavrix&,
                                                   KestroCore::KsPropertiesContainer& aProperties) {
        if (mSettings.mListenAfterDataMask && !mListening) {
            KestroCore::KsProperty* mask = aProperties.FindPropertyByDeviceId(sElementDataMask);
            if (mask != nullptr && mask->IsModified()) {
                StartListening();
            }
        }
        ApplyHold(aCode);
    });
    mEthernet.SetRequestHook(sRequestTransfer, [this](uint16_t aCode, KestroConnection::KsProtocolTavrix&,
                                                      KestroCore::KsPropertiesContainer& aProperties) {
        // The image is checked before the hold, so a refused transfer throws out of the hook
        // without waiting.
        CheckFirmwareTransfer(aProperties);
        ApplyHold(aCode);
    });
    // The three calibration codes go to exchange hooks, which build the whole answer themselves
    // instead of letting the server answer.
    for (uint16_t code : {sRequestSetCalibration, sRequestWriteCalibration, sRequestRestoreCalibration}) {
        mEthernet.SetExchangeHook(0, code, [this](SimEthernetSensor::Exchange& aExchange) {
            return CalibrationExchange(aExchange);
        });
    }
}

// Copies every element of the request into a CalibrationCommand, records it, takes the next
// scripted answer code for this request code (0 when none is scripted) and returns one answer
// message.
std::optional<std::vector<std::vector<uint8_t>>>
SimFenwoSensor::CalibrationExchange(SimEthernetSensor::Exchange& aExchange)
{
    CalibrationCommand command;
    command.mCode = aExchange.mRequestCode;
    SimSensorProtocol& protocol = aExchange.mProtocol;
    while (protocol.ReadElement()) {
        CalibrationElement element;
        element.mId = protocol.GetElementId();
        element.mCount = protocol.GetElementCount();
        element.mSize = protocol.GetElementSize();
        const uint8_t* data = protocol.GetElementData();
        // The product is formed in 64 bits so count times size cannot wrap before the copy length
        // is known.
        element.mData.assign(data, data + uint64_t{element.mCount} * element.mSize);
        command.mElements.push_back(std::move(element));
    }
    uint16_t answerCode = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalibrationCommands.push_back(command);
        // operator[] creates an empty queue for a code never scripted, so such requests are
        // answered with code 0.
        auto& codes = mCalibrationAnswers[command.mCode];
        if (!codes.empty()) {
            answerCode = codes.front();
            codes.pop_front();
        }
    }
    // Called after the lock is released because ApplyHold locks the same non-recursive mMutex
    // itself.
    ApplyHold(command.mCode);
    protocol.StartAnswer(command.mCode);
    return std::vector<std::vector<uint8_t>>{protocol.FinishAnswer(command.mCode, answerCode)};
}

// Faults are queued in order and taken one at a time by AppendFrameMessagesLocked as frames are
// built.
void SimFenwoSensor::ScriptPushFaults(const std::vector<PushFault>& aFaults)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPushFaults.insert(mPushFaults.end(), aFaults.begin(), aFaults.end());
}

// Codes are appended to this request code's queue and used first in, first out, one per
// calibration request.
void SimFenwoSensor::ScriptCalibrationAnswerCodes(uint16_t aRequestCode, const std::vector<uint16_t>& aCodes)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto& codes = mCalibrationAnswers[aRequestCode];
    codes.insert(codes.end(), aCodes.begin(), aCodes.end());
}

// Returns a copy taken under the lock, so the caller never sees the list while an exchange is
// appending to it.
std::vector<SimFenwoSensor::CalibrationCommand> SimFenwoSensor::GetCalibrationCommands() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalibrationCommands;
}

// Stop also handles a sensor that was never started, since it only joins threads when mRunning was
// set.
SimFenwoSensor::~SimFenwoSensor()
{
    Stop();
}

SimEthernetSensor& SimFenwoSensor::GetEthernetSensor()
{
    return mEthernet;
}

const std::string& SimFenwoSensor::GetAddress() const
{
    return mSettings.mBindAddress;
}

const SimFenwoSensor::Settings& SimFenwoSensor::GetSettings() const
{
    return mSettings;
}

// Does nothing if already running; on any failure it closes what was opened, stops the
// configuration server and rethrows, leaving mRunning false.
void SimFenwoSensor::Start()
{
    if (mRunning) {
        return;
    }
    try {
        mEthernet.Start();
        // A transfer's image lands here; the buffer takes each image's size.
        mEthernet.WithProperties([](KestroCore::KsPropertiesContainer& aProperties) {
            aProperties.AddProperty(new KestroCore::KsBufferProperty(KestroCore::KsProperty::CAT_INFO, 0,
                                                                     sElementImage, sElementImage, 0,
                                                                     "Firmware image"),
                                    true);
        });
        mIdentificationSocket = BoundSocket(SOCK_DGRAM, mSettings.mBindAddress, mSettings.mIdentificationPort);
        // The real ports are written back into mSettings so GetSettings reports them even when 0
        // was requested.
        mSettings.mIdentificationPort = LocalPort(mIdentificationSocket);
        mSettings.mConfigurationPort = mEthernet.GetTcpPort();
        BindDataSockets();
        // Without mListenAfterDataMask the data ports listen at once; otherwise the write hook
        // starts them.
        if (!mSettings.mListenAfterDataMask) {
            StartListening();
        }
    } catch (...) {
        CloseAll();
        mEthernet.Stop();
        throw;
    }
    // mRunning is set before the threads start so their loops do not exit on the first check.
    mRunning = true;
    mIdentificationThread = std::thread([this] { IdentificationLoop(); });
    mDataThread = std::thread([this] { DataLoop(); });
}

void SimFenwoSensor::BindDataSockets()
{
    // Bound at once, so that ports given as 0 are known from the start; a
    // connection before the listening starts is refused.
    std::lock_guard<std::mutex> lock(mMutex);
    // The pointers pair data socket 0 with mDataPort and socket 1 with mAuxiliaryDataPort, so each
    // bound port is written back to its own setting.
    uint16_t* ports[2] = {&mSettings.mDataPort, &mSettings.mAuxiliaryDataPort};
    for (int i = 0; i < 2; ++i) {
        mDataSockets[i] = BoundSocket(SOCK_STREAM, mSettings.mBindAddress, *ports[i]);
        *ports[i] = LocalPort(mDataSockets[i]);
    }
}

// Called from Start or from the write hook; a second call returns early, and a failed listen
// throws with mListening still false.
void SimFenwoSensor::StartListening()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mListening) {
        return;
    }
    for (int fd : mDataSockets) {
        // The backlog is 4 pending connections per port.
        if (listen(fd, 4) != 0) {
            throw std::system_error(errno, std::generic_category(), "listen");
        }
    }
    mListening = true;
}

// exchange lets only the caller that saw mRunning true join the threads; a second Stop just closes
// again, which CloseFd makes harmless.
void SimFenwoSensor::Stop()
{
    const bool wasRunning = mRunning.exchange(false);
    {
        // Held answers leave at once.
        std::lock_guard<std::mutex> lock(mMutex);
        // Waiters in ApplyHold re-check their predicate, which now fails on !mRunning, so they
        // return.
        mHoldCondition.notify_all();
    }
    // Threads are joined before CloseAll so neither loop is still polling or sending on the
    // descriptors being closed.
    if (wasRunning) {
        if (mIdentificationThread.joinable()) {
            mIdentificationThread.join();
        }
        if (mDataThread.joinable()) {
            mDataThread.join();
        }
    }
    CloseAll();
    mEthernet.Stop();
}

// Closes the identification socket, both data sockets and every client, and clears mListening so a
// later StartListening would listen again.
void SimFenwoSensor::CloseAll()
{
    std::lock_guard<std::mutex> lock(mMutex);
    CloseFd(mIdentificationSocket);
    for (int& fd : mDataSockets) {
        CloseFd(fd);
    }
    for (Client& client : mClients) {
        CloseFd(client.mFd);
    }
    mClients.clear();
    mListening = false;
}

// Each identification request consumes one scripted reply; once the queue is empty a default
// reply, the built identification reply, is sent.
void SimFenwoSensor::ScriptIdentificationReplies(const std::vector<IdentificationReply>& aReplies)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mScript.insert(mScript.end(), aReplies.begin(), aReplies.end());
}

// Marks the code as held but not released; write and transfer codes already call ApplyHold from
// the constructor hooks, while other codes get a hook that only holds, replacing any hook set
// before for that code.
void SimFenwoSensor::HoldBackAnswer(uint16_t aRequestCode)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mHolds[aRequestCode] = false;
    }
    if (aRequestCode != sRequestWrite && aRequestCode != sRequestTransfer) {
        mEthernet.SetRequestHook(aRequestCode,
                                 [this](uint16_t aCode, KestroConnection::KsProtocolTavrix&,
                                        KestroCore::KsPropertiesContainer&) { ApplyHold(aCode); });
    }
}

// Has no effect on a code that is not held, including one whose hold was already used up by an
// answer.
void SimFenwoSensor::ReleaseHeldAnswer(uint16_t aRequestCode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto hold = mHolds.find(aRequestCode);
    if (hold != mHolds.end()) {
        hold->second = true;
        mHoldCondition.notify_all();
    }
}

// Returns at once for a code not held; otherwise blocks the answering thread until
// ReleaseHeldAnswer or Stop, then erases the entry so one hold delays only one answer.
void SimFenwoSensor::ApplyHold(uint16_t aRequestCode)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (mHolds.find(aRequestCode) == mHolds.end()) {
        return;
    }
    mHoldCondition.wait(lock, [this, aRequestCode] { return !mRunning || mHolds[aRequestCode]; });
    mHolds.erase(aRequestCode);
}

// Accepts a transfer only if the image buffer holds exactly one value, the code element is 1 to 3
// and the CRC element equals TxComputeCRC16 of the image; accepted images are recorded, refused
// ones throw.
void SimFenwoSensor::CheckFirmwareTransfer(KestroCore::KsPropertiesContainer& aProperties)
{
    std::optional<std::vector<uint8_t>> image;
    {
        auto* buffer = dynamic_cast<KestroCore::KsBufferProperty*>(aProperties.FindPropertyByDeviceId(sElementImage));
        if (buffer == nullptr) {
            throw std::runtime_error("No firmware image property");
        }
        auto lock = buffer->Lock();
        // The buffer is emptied whether or not the transfer is accepted, so a refused image is
        // discarded too.
        if (buffer->Count() == 1) {
            image = buffer->ValueVector(0);
        }
        // The next transfer must bring its own image.
        buffer->SetCount(0);
        buffer->Resize(0);
    }
    // Device type 0x0104 has low byte 4 and reads CRC and code from 0x0802 and 0x0820; type 0x0103
    // reads 0x0002 and 0x0020.
    const bool lowByteFour = (mSettings.mDeviceType & 0xFF) == 4;
    // A missing or empty integer property reads as -1, which fails both the code range and any CRC
    // comparison.
    const auto value = [&aProperties](uint16_t aDeviceId) -> int64_t {
        auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
        if (property == nullptr) {
            return -1;
        }
        auto lock = property->Lock();
        return property->Count() > 0 ? property->Value(0) : -1;
    };
    const int64_t crc = value(lowByteFour ? 0x0802 : 0x0002);
    const int64_t code = value(lowByteFour ? 0x0820 : 0x0020);
    if (!image || code < 1 || code > 3 || crc != KestroConnection::TxComputeCRC16(image->data(), image->size())) {
        throw std::runtime_error("Firmware transfer refused");
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mFirmwareImages.push_back(FirmwareImage{static_cast<uint8_t>(code), std::move(*image)});
}

// Returns a copy of every accepted image in the order received.
std::vector<SimFenwoSensor::FirmwareImage> SimFenwoSensor::GetFirmwareImages() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFirmwareImages;
}

// Counts every well-formed request, including those answered with silence.
size_t SimFenwoSensor::GetIdentificationRequestCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mIdentificationRequests;
}

// Counts frame ticks, including ticks when no client was active to receive them.
uint64_t SimFenwoSensor::GetFramesSent() const
{
    return mFramesSent;
}

bool SimFenwoSensor::IsDataListening() const
{
    return mListening;
}

// Starts from the layout D reply and pads it to 264 bytes, then sets FPGA version at 50–51, the
// value 1 at 52, the firmware version at 54 and the software part number from 232; the part number
// must fit in the 32 bytes left.
std::vector<uint8_t> SimFenwoSensor::BuildIdentificationReply() const
{
    SimDiscoveryReplyBuilder::Fields fields;
    fields.mDeviceType = mSettings.mDeviceType;
    fields.mName = "Kestro simulated Fenwo";
    std::vector<uint8_t> reply =
        SimDiscoveryReplyBuilder::Build(KestroConnection::KsDiscoveryReply::Layout::D, fields);
    reply.resize(264, 0);
    reply[50] = sFpgaVersion[0];
    reply[51] = sFpgaVersion[1];
    Put16(reply, 52, 1);
    Put16(reply, 54, sFirmwareVersion);
    // The name ends before the software part number.
    reply[167] = 0;
    reply[231] = 0;
    std::fill(reply.begin() + 232, reply.end(), uint8_t{0});
    const std::string software = sSoftwarePartNumber;
    std::copy(software.begin(), software.end(), reply.begin() + 232);
    return reply;
}

// Header: 16-bit 3, code 0x0020, and the total size patched in last; each element has a 16-bit id,
// a 16-bit count and a 32-bit value size.
std::vector<uint8_t> SimFenwoSensor::BuildEchoMessage(uint32_t aTimestamp, uint32_t aEchoCount,
                                                      uint16_t aEchoesPerSegment)
{
    std::vector<uint8_t> message(8, 0);
    Put16(message, 0, 3);
    Put16(message, 2, 0x0020);
    const auto element = [&message](uint16_t aId, uint32_t aCount, uint32_t aSize) {
        Append16(message, aId);
        Append16(message, static_cast<uint16_t>(aCount));
        Append32(message, aSize);
    };
    element(0x1050, 1, 4);
    Append32(message, aTimestamp);
    element(0x1084, aEchoCount, 4);
    for (uint32_t i = 0; i < aEchoCount; ++i) {
        // With 65536 as one metre, echo i lies at 2 + i % 8 metres, so echo 9 is again at 3 m.
        Append32(message, 65536u * (2 + i % 8)); // 2 m to 9 m
    }
    element(0x1083, aEchoCount, 4);
    for (uint32_t i = 0; i < aEchoCount; ++i) {
        // On the same scale the values repeat 32, 64, 96, 128.
        Append32(message, 2097152u * (1 + i % 4));
    }
    element(0x1085, aEchoCount, 4);
    for (uint32_t i = 0; i < aEchoCount; ++i) {
        Append32(message, 0);
    }
    element(0x1087, aEchoCount, 2);
    // Zero echoes per segment is raised to 1 so the division below cannot be by zero.
    const uint16_t perSegment = std::max<uint16_t>(aEchoesPerSegment, 1);
    for (uint32_t i = 0; i < aEchoCount; ++i) {
        // With 3 echoes per segment the indices run 0,0,0,1,1,1,2,…
        Append16(message, static_cast<uint16_t>(i / perSegment));
    }
    element(0x1088, aEchoCount, 4);
    for (uint32_t i = 0; i < aEchoCount; ++i) {
        Append32(message, 1);
    }
    Put32(message, 4, static_cast<uint32_t>(message.size()));
    return message;
}

// Code 0x0002; the timestamp element repeats aTimestamp aTimestampValues times, which the
// TwoTimestampValues fault uses to send two.
std::vector<uint8_t> SimFenwoSensor::BuildStatesMessage(uint32_t aTimestamp, uint32_t aTimestampValues)
{
    std::vector<uint8_t> message(8, 0);
    Put16(message, 0, 3);
    Put16(message, 2, 0x0002);
    const auto element = [&message](uint16_t aId, uint32_t aCount, uint32_t aSize) {
        Append16(message, aId);
        Append16(message, static_cast<uint16_t>(aCount));
        Append32(message, aSize);
    };
    element(0x1050, aTimestampValues, 4);
    for (uint32_t i = 0; i < aTimestampValues; ++i) {
        Append32(message, aTimestamp);
    }
    element(0x1053, 1, 4);
    Append32(message, sStateEchoCount);
    element(0x1051, 1, 4);
    Append32(message, 65536u * 3 / 2); // 1.5 A
    element(0x1052, 1, 4);
    Append32(message, 65536u * 12); // 12 V
    element(0x1054, 1, 4);
    // Varies per frame: timestamp 205 gives 1005.
    Append32(message, 1000 + aTimestamp % 100);
    element(0x1055, 1, 4);
    const float distance = 4.25f;
    uint32_t distanceBits = 0;
    // memcpy carries the float's bit pattern into the integer without converting the value.
    std::memcpy(&distanceBits, &distance, 4);
    Append32(message, distanceBits);
    // One value eight bytes wide, holding the bytes 1 to 8.
    element(0x1020, 1, 8);
    for (uint8_t i = 1; i <= 8; ++i) {
        message.push_back(i);
    }
    element(0x107D, 1, 1);
    message.push_back(1);
    element(0x1075, 1, 4);
    Append32(message, sStateZoneCounter);
    Put32(message, 4, static_cast<uint32_t>(message.size()));
    return message;
}

// Deterministic so a receiver can recompute every sample: filtered, timestamp 1, trace 2, sample 3
// gives 0x100000 ^ 0x2000 ^ 3 = 0x102003; raw gives 7 + 62 + 3 = 72.
uint32_t SimFenwoSensor::TraceSample(bool aFiltered, uint32_t aTimestamp, uint32_t aTrace, uint32_t aSample)
{
    if (aFiltered) {
        return (aTimestamp << 20) ^ (aTrace << 12) ^ aSample;
    }
    return (aTimestamp * 7 + aTrace * 31 + aSample) & 0xFFFF;
}

// One element holds aTraceCount traces; each trace takes elementSize bytes, which defaults to
// length times 2 (raw, code 0x0004) or times 4 (filtered, code 0x0010).
std::vector<uint8_t> SimFenwoSensor::BuildTraceMessage(bool aFiltered, uint32_t aTimestamp, uint32_t aTraceCount,
                                                       uint32_t aTraceLength, uint32_t aElementSize)
{
    const uint32_t sampleSize = aFiltered ? 4 : 2;
    const uint32_t elementSize = aElementSize != 0 ? aElementSize : aTraceLength * sampleSize;
    std::vector<uint8_t> message(8, 0);
    Put16(message, 0, 3);
    Put16(message, 2, aFiltered ? 0x0010 : 0x0004);
    Append16(message, sElementTraces);
    Append16(message, static_cast<uint16_t>(aTraceCount));
    Append32(message, elementSize);
    message.reserve(message.size() + uint64_t{aTraceCount} * elementSize);
    for (uint32_t trace = 0; trace < aTraceCount; ++trace) {
        const size_t start = message.size();
        for (uint32_t sample = 0; sample < aTraceLength; ++sample) {
            const uint32_t value = TraceSample(aFiltered, aTimestamp, trace, sample);
            if (aFiltered) {
                Append32(message, value);
            } else {
                Append16(message, static_cast<uint16_t>(value));
            }
        }
        // Pads a trace with zeros up to elementSize, or cuts it if elementSize is smaller; a raw
        // length of 100 with size 202 leaves two zero bytes after the samples.
        message.resize(start + elementSize, 0);
    }
    Put32(message, 4, static_cast<uint32_t>(message.size()));
    return message;
}

// Must be called with mMutex held, since it consumes mPushFaults and reads mSettings.
void SimFenwoSensor::AppendFrameMessagesLocked(std::vector<std::vector<uint8_t>>& aMessages, uint32_t aTimestamp,
                                               uint32_t aDeviceMask, uint32_t aTraceLength)
{
    // Takes the front fault only if this message accepts its kind, so faults apply in script
    // order; a front fault that no enabled message accepts stays queued and blocks those behind
    // it.
    const auto nextFault = [this](std::initializer_list<PushFault> aKinds) -> std::optional<PushFault> {
        if (mPushFaults.empty() ||
            std::find(aKinds.begin(), aKinds.end(), mPushFaults.front()) == aKinds.end()) {
            return std::nullopt;
        }
        const PushFault fault = mPushFaults.front();
        mPushFaults.pop_front();
        return fault;
    };
    if ((aDeviceMask & DEVICE_MASK_STATES) != 0) {
        uint32_t timestamp = aTimestamp;
        uint32_t values = 1;
        switch (nextFault({PushFault::ZeroTimestamp, PushFault::RepeatedTimestamp, PushFault::TwoTimestampValues})
                    .value_or(PushFault::OversizedTrace)) {
        case PushFault::ZeroTimestamp: timestamp = 0; break;
        // Resends the previous frame's timestamp; on the first frame (timestamp 1) this is 0.
        case PushFault::RepeatedTimestamp: timestamp = aTimestamp - 1; break;
        case PushFault::TwoTimestampValues: values = 2; break;
        default: break;
        }
        aMessages.push_back(BuildStatesMessage(timestamp, values));
    }
    // Trace lengths above 4096 are capped; length 5000 sends 4096 samples.
    const uint32_t length = std::min(aTraceLength, sMaxPushedTraceLength);
    // Raw traces are built before filtered ones, so they take a matching trace fault first.
    for (const bool filtered : {false, true}) {
        if ((aDeviceMask & (filtered ? DEVICE_MASK_FILTERED_TRACES : DEVICE_MASK_RAW_TRACES)) == 0) {
            continue;
        }
        uint32_t count = mSettings.mSegments;
        uint32_t elementSize = 0;
        switch (nextFault({PushFault::OversizedTrace, PushFault::TooManyTraces}).value_or(PushFault::ZeroTimestamp)) {
        // One sample wider than the samples written, so every trace ends in zero padding.
        case PushFault::OversizedTrace: elementSize = (length + 1) * (filtered ? 4 : 2); break;
        case PushFault::TooManyTraces: count += 1; break;
        default: break;
        }
        aMessages.push_back(BuildTraceMessage(filtered, aTimestamp, count, length, elementSize));
    }
}

// Polls for 20 ms at a time so a cleared mRunning is noticed promptly; only 8-byte datagrams with
// bytes 2–3 equal to 0x11, 0x00 count as requests.
void SimFenwoSensor::IdentificationLoop()
{
    std::vector<uint8_t> buffer(1024);
    while (mRunning) {
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            fd = mIdentificationSocket;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t received = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                          &fromLength);
        if (received != 8 || buffer[2] != 0x11 || buffer[3] != 0) {
            continue;
        }
        IdentificationReply reply;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mIdentificationRequests;
            if (!mScript.empty()) {
                reply = mScript.front();
                mScript.pop_front();
            }
        }
        if (reply.mSilence) {
            continue;
        }
        const std::vector<uint8_t> bytes = reply.mBytes.empty() ? BuildIdentificationReply() : reply.mBytes;
        // With no sender override the reply goes back from the identification socket itself.
        if (reply.mSenderPort == 0 && reply.mSenderAddress.empty()) {
            sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
            continue;
        }
        try {
            const std::string address = reply.mSenderAddress.empty() ? mSettings.mBindAddress : reply.mSenderAddress;
            // Binding a separate socket makes the reply come from another address or port; a
            // failed bind or send just drops that reply.
            int other = BoundSocket(SOCK_DGRAM, address, reply.mSenderPort);
            sendto(other, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
            close(other);
        } catch (const std::exception&) {
        }
    }
}

// Runs under mMutex from DataLoop; drains the socket without blocking, then consumes whole
// messages, returning false when the peer closed, an error occurred or a size is out of range, so
// the caller drops the client.
bool SimFenwoSensor::ServeClient(Client& aClient)
{
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t received = recv(aClient.mFd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (received == 0) {
            return false;
        }
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            return false;
        }
        aClient.mInput.insert(aClient.mInput.end(), chunk, chunk + received);
    }
    while (aClient.mInput.size() >= 8) {
        const uint8_t* header = aClient.mInput.data();
        const uint16_t code = static_cast<uint16_t>(header[2] | (header[3] << 8));
        const uint32_t size = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                              (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
        // The size covers the 8-byte header, so values below 8 or above 1 MiB cannot be a valid
        // message.
        if (size < 8 || size > (1u << 20)) {
            return false;
        }
        if (aClient.mInput.size() < size) {
            break;
        }
        aClient.mInput.erase(aClient.mInput.begin(), aClient.mInput.begin() + size);
        // A client receives pushed frames only after it has sent one complete message.
        aClient.mActive = true;
        // A header-only 0x0002 request gets a 16-byte answer: header 3, size 16, then the request
        // code echoed at offset 8; every other message is discarded.
        if (code == 0x0002 && size == 8) {
            std::vector<uint8_t> answer(16, 0);
            Put16(answer, 0, 3);
            Put32(answer, 4, 16);
            Put16(answer, 8, code);
            if (send(aClient.mFd, answer.data(), answer.size(), MSG_NOSIGNAL) != 16) {
                return false;
            }
        }
    }
    return true;
}

// Each pass accepts new connections, serves clients, and pushes a frame when the deadline has
// passed; the 5 ms poll or sleep keeps mRunning checks and client reads frequent.
void SimFenwoSensor::DataLoop()
{
    uint32_t timestamp = 0;
    auto next = std::chrono::steady_clock::now();
    while (mRunning) {
        std::vector<pollfd> listening;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (int fd : mDataSockets) {
                // Before listening starts the sockets are bound but not polled, so nothing is
                // accepted.
                if (fd >= 0 && mListening) {
                    listening.push_back({fd, POLLIN, 0});
                }
            }
        }
        if (listening.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (poll(listening.data(), listening.size(), 5) > 0) {
            for (const pollfd& p : listening) {
                if ((p.revents & POLLIN) != 0) {
                    // Accepted clients start inactive and get no frames until ServeClient sees a
                    // message from them.
                    const int client = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client >= 0) {
                        std::lock_guard<std::mutex> lock(mMutex);
                        Client added;
                        added.mFd = client;
                        mClients.push_back(std::move(added));
                    }
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (auto it = mClients.begin(); it != mClients.end();) {
                if (!ServeClient(*it)) {
                    CloseFd(it->mFd);
                    it = mClients.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (std::chrono::steady_clock::now() < next) {
            continue;
        }
        // The deadline advances from the previous deadline, not from now, so frames keep a fixed
        // cadence; with a 50 ms interval, a pass at 130 ms sends the 100 ms frame and sets the
        // next deadline to 150 ms.
        next += std::chrono::milliseconds(mSettings.mFrameIntervalMs);
        // The data mask and the trace length as the configuration server
        // holds them (its lock is taken before this sensor's).
        uint32_t deviceMask = 0;
        uint32_t traceLength = 0;
        mEthernet.WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
            const auto value = [&aProperties](uint16_t aDeviceId) -> uint32_t {
                auto* property =
                    dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
                if (property == nullptr) {
                    return 0;
                }
                auto lock = property->Lock();
                return property->Count() > 0 ? static_cast<uint32_t>(property->Value(0)) : 0;
            };
            deviceMask = value(sElementDataMask);
            traceLength = value(sElementTraceConstantLength);
        });
        // Four segments of three echoes give 12 echoes per frame.
        const uint32_t echoes = uint32_t{mSettings.mSegments} * mSettings.mEchoesPerSegment;
        std::vector<std::vector<uint8_t>> messages;
        // Pre-increment makes the first frame timestamp 1.
        messages.push_back(BuildEchoMessage(++timestamp, echoes, mSettings.mEchoesPerSegment));
        // The lock stays held through building and sending until the end of this pass.
        std::lock_guard<std::mutex> lock(mMutex);
        AppendFrameMessagesLocked(messages, timestamp, deviceMask, traceLength);
        for (auto it = mClients.begin(); it != mClients.end();) {
            // Clients that do not read are dropped rather than waited for.
            if (!it->mActive) {
                ++it;
                continue;
            }
            bool sentAll = true;
            for (const std::vector<uint8_t>& message : messages) {
                // MSG_DONTWAIT turns a full socket buffer into a short or failed send; a message
                // sent only in part cannot be finished later, so the client is closed.
                const ssize_t sent = send(it->mFd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent != static_cast<ssize_t>(message.size())) {
                    sentAll = false;
                    break;
                }
            }
            if (!sentAll) {
                CloseFd(it->mFd);
                it = mClients.erase(it);
            } else {
                ++it;
            }
        }
        // Incremented once per tick whether or not any client was active.
        ++mFramesSent;
    }
}

} // namespace KestroSim
