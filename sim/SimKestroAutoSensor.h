#pragma once

#include "SimEthernetSensor.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace KestroSim {

// A simulated sensor of the KestroAuto family (Verot, device type 17,
// WyssaDiscrete, device type 15, or Hadrel, device type 18): a
// SimEthernetSensor serving the model's definition (sim/definitions/
// verot.json, wyssa-discrete.json or hadrel.json; property id = device id)
// as its configuration server (version 3, V2 element headers, discovery
// reply layout C), with exchange hooks for
// - 0x0003: writes land in the properties; a write of the data mask (0x106E)
//   also makes the writer the receiver of the UDP data pushes;
// - 0x0005 and 0x7011: recorded with their elements (GetRecordedRequests);
// - 0x0007: a whole firmware transfer. The start request (0x01A7) is answered
//   with the scripted block length (0x01AA, 1024 unless scripted); the blocks
//   (0x0003) are collected; the end request (0x01A8) checks the size
//   (0x01A9) and the CRC-16/MODBUS (0x0002) and answers code 1 on a
//   mismatch; a complete image is recorded (GetFirmwareImages);
// - Hadrel only, 0x0008: the state properties (0x1011, 0x104A, 0x1012,
//   0x2720, 0x10A6), or the scripted answer code without element
//   (ScriptStatusAnswerCode).
//
// Data server, on the "Data port" (0x2502; a free port chosen at Start when
// the definition says 0, written back into 0x2502). "Data server protocol"
// (0x2503) is set at Start from Settings::mDataServerTcp (1 TCP, 0 UDP).
// - Over TCP: a second listening port with V1 element headers. 0x0020 gets
//   the answers of the current frame (code 14 without element when the
//   client already had it); each answer holds 0x1050 (frame timestamp), a
//   0x2501 range, the per-echo elements 0x2700-0x2704 and 0x0004 (1 on the
//   last answer). An empty 0x0002 gets one state answer (0x1050 first, then
//   the state properties; code 14 when not new), except the first request
//   of a connection, which is the client's protocol-version query and gets
//   an answer without element.
// - Over UDP: each new frame is pushed, as the last data mask asks (0x10
//   echoes, 0x02 states), as datagrams from the sensor's address to the
//   data-mask writer's address on the data port.
//
// - Hadrel over UDP: each frame is one message (the answer layout with
//   0x1050, 0x2501, 0x2700-0x2704, 0x0004 = 1, then 0x1092 frame number,
//   0x2716 noise per channel, 0x2722 average noise and 0x2721 time in
//   microseconds), and so is each state message; both are cut into RTP
//   packets (payload type 0x40, Settings::mRtpChunkSize bytes of payload
//   each) sent to the data-mask writer (the configuration client) on the
//   data port. Over TCP its echo answers carry the same four elements in
//   the last answer of a frame.
//
// Frames come from the geometry h (0x2001) x v (0x2002) x e (0x1D6), split
// into Settings::mAnswersPerFrame answers (every channel of every zone has
// echoes). A frame interval of 0 makes new frames only on AdvanceFrame.
class SimKestroAutoSensor
{
public:
    enum class Model { Verot, WyssaDiscrete, Hadrel };

    struct Settings
    {
        Model mModel = Model::Verot;
        std::string mBindAddress = "127.0.0.1";
        // 0: a free port.
        uint16_t mConfigurationPort = 0;
        bool mDiscovery = true;
        uint16_t mDiscoveryPort = KestroConnection::KsDiscoveryReply::DEFAULT_PORT;
        // Empty: the model's definition.
        std::string mDefinitionFile;
        bool mDataServerTcp = true;
        uint32_t mFrameIntervalMs = 0;
        uint32_t mAnswersPerFrame = 3;
        // Hadrel: bytes of message per RTP packet.
        size_t mRtpChunkSize = 1400;
        // Hadrel: false empties the per-channel angle tables (0x2580,
        // 0x2581) at Start, so that the host computes the angles.
        bool mPerChannelAngles = true;
    };

    // A scripted fault of the data server; each applies once, in order.
    struct DataFault
    {
        enum class Kind {
            // The next frame goes without its last answer.
            DropLastAnswer,
            // The next frame carries the timestamp of the frame before.
            RepeatOlderTimestamp,
            // The sensor's frame count goes back by more than 0x7FFF from
            // the next frame on.
            JumpBack,
            // The next data answer (echoes or states) has answer code mValue
            // and no element.
            AnswerCode,
            // The next frame's first answer carries a range that starts at
            // the number of records.
            RangeBeyondGeometry,
            // Hadrel: packet mValue of the next RTP message is not sent.
            LosePacket
        };
        Kind mKind = Kind::DropLastAnswer;
        uint16_t mValue = 0;
    };

    // One frame of echoes, as the data server sends it.
    struct Frame
    {
        uint32_t mTimestamp = 0;
        uint32_t mFirst = 0;
        // The echoes' fields.
        std::vector<uint16_t> mChannels;
        std::vector<uint32_t> mFlags;
        std::vector<uint32_t> mAmplitudes;
        std::vector<int32_t> mDistances;
        std::vector<uint64_t> mTimes;
    };

    // A request of the configuration server with its elements (id, bytes).
    struct RecordedRequest
    {
        uint16_t mCode = 0;
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> mElements;
    };

    explicit SimKestroAutoSensor(const Settings& aSettings);
    ~SimKestroAutoSensor();

    SimKestroAutoSensor(const SimKestroAutoSensor&) = delete;
    SimKestroAutoSensor& operator=(const SimKestroAutoSensor&) = delete;

    // Errors: std::runtime_error / std::system_error; nothing keeps running.
    void Start();
    void Stop();

    SimEthernetSensor& GetEthernetSensor();
    const std::string& GetAddress() const;
    uint16_t GetConfigurationPort() const;
    uint16_t GetDataPort() const;
    uint16_t GetDeviceType() const;
    const Settings& GetSettings() const;

    // Makes the next frame current (and pushes it over UDP).
    void AdvanceFrame();
    uint64_t GetFrameNumber() const;
    // Timestamp of the current frame.
    uint32_t GetFrameTimestamp() const;

    void ScriptDataFaults(const std::vector<DataFault>& aFaults);
    void ScriptBlockLength(uint32_t aBlockLength);
    // Hadrel: the answer code of the following status answers (0: the
    // states).
    void ScriptStatusAnswerCode(uint16_t aCode);

    std::vector<RecordedRequest> GetRecordedRequests() const;
    std::vector<std::vector<uint8_t>> GetFirmwareImages() const;
    // Request codes of the data server, in order.
    std::vector<uint16_t> GetDataRequestCodes() const;

    // The frame of a given number and timestamp in a geometry of aRecords
    // records (every record one echo).
    static Frame MakeFrame(uint64_t aNumber, uint32_t aTimestamp, uint32_t aRecords, uint16_t aEchoesPerChannel);
    // An element of a message: id, count, unit size, bytes.
    struct Element
    {
        uint16_t mId;
        uint32_t mCount;
        uint32_t mSize;
        std::vector<uint8_t> mBytes;
    };
    // The echo answers of a frame, split into aAnswers (V1 element headers,
    // echoed code 0x0020); aLastExtras go into the last answer, before
    // 0x0004.
    static std::vector<std::vector<uint8_t>> BuildEchoAnswers(const Frame& aFrame, uint32_t aAnswers,
                                                              const std::vector<Element>& aLastExtras = {});
    // The Hadrel elements of frame aNumber: 0x1092, 0x2716 (aChannels
    // values), 0x2722, 0x2721.
    static std::vector<Element> HadrelFrameElements(uint64_t aNumber, uint32_t aTimestamp, uint32_t aChannels);
    // A state answer (echoed code 0x0002): 0x1050, then the given elements.
    static std::vector<uint8_t> BuildStateAnswer(uint32_t aTimestamp, const std::vector<Element>& aElements);
    // An answer without element (echoed aCode, answer code aAnswerCode).
    static std::vector<uint8_t> BuildEmptyAnswer(uint16_t aCode, uint16_t aAnswerCode);

    static std::string DefaultDefinitionFile(Model aModel);

private:
    struct DataClient
    {
        uint64_t mEchoFrame = 0;
        uint64_t mStateFrame = 0;
        bool mQueried = false;
    };

    void InstallHooks();
    void FrameLoop();
    // The answers of the current frame with the scripted faults applied
    // (mMutex held).
    std::vector<std::vector<uint8_t>> CurrentEchoAnswers(uint32_t aAnswers);
    std::vector<uint8_t> CurrentStateAnswer(KestroCore::KsPropertiesContainer& aProperties);
    std::vector<Element> StateElements(KestroCore::KsPropertiesContainer& aProperties) const;
    void PushCurrentFrame();
    bool IsHadrel() const;

    Settings mSettings;
    SimEthernetSensor mEthernet;
    size_t mDataListener = 0;
    uint16_t mDataPort = 0;
    uint32_t mRecords = 0;
    uint16_t mEchoesPerChannel = 1;
    uint32_t mChannels = 1;
    uint16_t mStatusAnswerCode = 0;

    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::atomic<bool> mRunning{false};
    uint64_t mFrameNumber = 1;
    uint32_t mTimestampBase = 0x100000;
    std::deque<DataFault> mFaults;
    std::map<std::pair<std::string, uint16_t>, DataClient> mDataClients;
    uint32_t mBlockLength = 1024;
    bool mBlockLengthScripted = false;
    // The receiver of the UDP pushes and the device mask it asked for.
    std::string mPushAddress;
    uint32_t mPushMask = 0;
    std::vector<RecordedRequest> mRecorded;
    std::vector<std::vector<uint8_t>> mImages;
    struct Transfer
    {
        bool mActive = false;
        uint16_t mCrc = 0;
        uint32_t mSize = 0;
        std::vector<uint8_t> mImage;
    } mTransfer;
    std::thread mFrameThread;
};

} // namespace KestroSim
