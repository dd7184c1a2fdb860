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
//
// Traces: each frame has a trace set per trace kind (0x0004 raw, 0x0010
// filtered; the Hadrel also 0x0080 and 0x0100) of h x v traces of the
// maximum trace length (0x1037) samples, whose values tell
// channel and index (TraceSample; signed for WyssaDiscrete and Hadrel). A set
// goes in answers of Settings::mTracesPerAnswer traces, each with 0x01A3
// (length), 0x2501 (first, count), 0x1050 (the frame timestamp), 0x0003 (the
// samples) and 0x0004 (1 on the last). Over TCP each request code gets the
// set of the current frame (code 14 when the client already had it); over
// UDP the sets go with each frame as the device mask asks (0x04, 0x08, 0x80,
// 0x100), RTP-framed for the Hadrel. ScriptTraceFaults spoils the next sets.
//
// Memory: 0x700E reads and 0x700F writes a byte map per memory type
// (unwritten bytes read 0xFF), with scripted answer code and data element.
// 0x7001, 0x7003, 0x7004, 0x7005, 0x7010 and the writes (0x0003) that carry
// 0x2501 are recorded, with scripted answer codes (ScriptAnswerCode).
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
        // Traces per trace answer.
        uint32_t mTracesPerAnswer = 64;
    };

    // A scripted fault of the next trace set; each applies once, in order.
    struct TraceFault
    {
        enum class Kind {
            // The second answer carries the timestamp + 1.
            ChangedTimestamp,
            // The second answer carries the timestamp - 1.
            EarlierTimestamp,
            // Answer mValue of the set is not sent.
            LoseAnswer,
            // The set's last answer is not marked last and is followed by a
            // repetition of its first answer, marked last.
            TooManyTraces,
            // The first answer's range starts at the number of trace slots.
            RangeBeyondSlots,
            // The first answer's samples are half of what its range needs.
            ShortElement,
            // The set is one answer with code mValue and no element.
            AnswerCode
        };
        Kind mKind = Kind::ChangedTimestamp;
        uint32_t mValue = 0;
    };

    // What a memory read answer carries.
    enum class MemoryData { Whole, Short, Missing };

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

    void ScriptTraceFaults(const std::vector<TraceFault>& aFaults);
    // The answer code of the following memory reads and writes (0: done).
    void ScriptMemoryAnswerCode(uint16_t aCode);
    void ScriptMemoryData(MemoryData aData);
    // The answers to the following requests aRequestCode (0x7001, 0x7003,
    // 0x7004, 0x7005, 0x7010, or 0x0003 carrying 0x2501): aCopies answers
    // with aAnswerCode, then, with aThenDone, one with code 0 (a client that
    // reads again after a refusal finds them waiting).
    void ScriptAnswerCode(uint16_t aRequestCode, uint16_t aAnswerCode, uint32_t aCopies = 1, bool aThenDone = false);
    void SetMemory(uint8_t aMemoryType, uint64_t aAddress, const std::vector<uint8_t>& aBytes);
    // 0xFF where nothing was written.
    std::vector<uint8_t> GetMemory(uint8_t aMemoryType, uint64_t aAddress, size_t aSize) const;
    // Samples per trace: the value of 0x1037 (at most 4096), read for each
    // set.
    uint32_t GetTraceLength();
    uint32_t GetTraceCount() const;
    bool HasSignedTraces() const;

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

    // Sample aIndex of the trace of aChannel: channel x 256 + index
    // (unsigned), or channel x 128 + index mod 128 - 16384 (signed).
    static uint16_t TraceSample(bool aSigned, uint32_t aChannel, uint32_t aIndex);
    // One trace answer (echoed aCode): 0x01A3, 0x2501, 0x1050, 0x0003 (the
    // samples of aCount traces from aFirst, aShortBy bytes fewer), 0x0004.
    static std::vector<uint8_t> BuildTraceAnswer(uint16_t aCode, uint32_t aTimestamp, uint32_t aFirst,
                                                 uint32_t aCount, uint32_t aLength, uint8_t aLast, bool aSigned,
                                                 uint32_t aShortBy = 0);
    // The answers of a whole set of aTraces traces, aPerAnswer per answer.
    static std::vector<std::vector<uint8_t>> BuildTraceAnswers(uint16_t aCode, uint32_t aTimestamp,
                                                               uint32_t aTraces, uint32_t aLength,
                                                               uint32_t aPerAnswer, bool aSigned);

private:
    struct DataClient
    {
        uint64_t mEchoFrame = 0;
        uint64_t mStateFrame = 0;
        bool mQueried = false;
        // Per trace request code, the frame whose set the client had.
        std::map<uint16_t, uint64_t> mTraceFrames;
    };

    void InstallHooks();
    void FrameLoop();
    // The answers of the current frame with the scripted faults applied
    // (mMutex held).
    std::vector<std::vector<uint8_t>> CurrentEchoAnswers(uint32_t aAnswers);
    std::vector<uint8_t> CurrentStateAnswer(KestroCore::KsPropertiesContainer& aProperties);
    std::vector<Element> StateElements(KestroCore::KsPropertiesContainer& aProperties) const;
    void PushCurrentFrame();
    // The trace set of the current frame with the scripted faults applied
    // (mMutex held).
    std::vector<std::vector<uint8_t>> CurrentTraceAnswers(uint16_t aCode, uint32_t aTraceLength);
    static uint32_t TraceLengthOf(KestroCore::KsPropertiesContainer& aProperties);
    std::vector<uint16_t> TraceCodes() const;
    void InstallServiceHooks();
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
    std::deque<TraceFault> mTraceFaults;
    uint16_t mMemoryAnswerCode = 0;
    MemoryData mMemoryData = MemoryData::Whole;
    std::map<uint8_t, std::map<uint64_t, uint8_t>> mMemory;
    struct ScriptedAnswer
    {
        uint16_t mCode = 0;
        uint32_t mCopies = 1;
        bool mThenDone = false;
    };
    std::map<uint16_t, ScriptedAnswer> mAnswerCodes;
    // The answers to aRequestCode as scripted (mMutex held).
    std::vector<std::vector<uint8_t>> ScriptedAnswers(uint16_t aRequestCode);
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
