#pragma once

#include "SimEthernetSensor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KestroSim {

// A simulated Fenwo range sensor: a SimEthernetSensor serving a Fenwo
// definition (sim/definitions/fenwo.json by default; property id = device
// id) as its configuration server, plus
// - the data servers on the data port and the auxiliary data port, which
//   push an echo message (code 0x0020, V1 element headers, version 3:
//   timestamp 0x1050, 0x1084 distances, 0x1083 amplitudes, 0x1085 bases,
//   0x1087 channels, 0x1088 flags) to every client at a set interval. The
//   echoes come from the segment count and the echoes per segment;
//   A data server answers an empty 0x0002 (the protocol-version query) with
//   an answer without element and takes other requests without answer;
// - the identification: a UDP socket on the sensor's address and the
//   identification port (with address reuse) that answers each 8-byte
//   request with a 264-byte reply (FPGA version at 50 and 51, 1 at 52,
//   firmware version at 54, software part number at 232).
// Writes of the data mask (0x106E), the reset option (0x1048), the option
// byte (0x1002) and the CRC and code elements of a firmware transfer land in
// the definition's properties; with
// ListenAfterDataMask the data servers accept connections only once a data
// mask has been written.
// A firmware transfer (0x0007) is checked like the sensor does: it must carry
// its image (element 0x0003), the image's CRC-16 in the CRC element and a
// transfer code 1, 2 or 3 in the code element, both with the element ids of
// the device type (0x0802 / 0x0820 when its low byte is 4, else 0x0002 /
// 0x0020); otherwise it is answered with code 1. Accepted images are kept.
// The answer to a request can be held back until the test releases it
// (HoldBackAnswer), as a busy sensor does.
// After each frame's echoes the data servers push, as the written data mask
// asks (0x02, 0x04, 0x08), a states message (0x0002: timestamp 0x1050, then
// the eight state values), raw traces (0x0004: element 0x0003, one 2-byte
// sample per point) and filtered traces (0x0010: 4-byte samples), one trace
// per segment of the trace length 0x1036. The trace constants 0x100B,
// 0x1009, 0x1036 and 0x01A6 are definition properties.
// The calibration commands 0x7003 (with its elements), 0x7004 and 0x7005
// are recorded and answered with scripted answer codes (0 by default);
// HoldBackAnswer applies to them too.
class SimFenwoSensor
{
public:
    static constexpr uint32_t DEVICE_MASK_STATES = 0x02;
    static constexpr uint32_t DEVICE_MASK_RAW_TRACES = 0x04;
    static constexpr uint32_t DEVICE_MASK_FILTERED_TRACES = 0x08;

    // Faults of the next pushed states or trace message, in order.
    enum class PushFault {
        // States: timestamp 0; the previous frame's timestamp; 0x1050 with
        // two values.
        ZeroTimestamp,
        RepeatedTimestamp,
        TwoTimestampValues,
        // Traces: an element size of one trace more than the trace length
        // holds; one trace more than the segments.
        OversizedTrace,
        TooManyTraces
    };

    // One calibration command as received.
    struct CalibrationElement
    {
        uint16_t mId = 0;
        uint32_t mCount = 0;
        uint32_t mSize = 0;
        std::vector<uint8_t> mData;
    };
    struct CalibrationCommand
    {
        uint16_t mCode = 0;
        std::vector<CalibrationElement> mElements;
    };

    struct Settings
    {
        std::string mBindAddress = "127.0.0.1";
        // A port of 0 is a free one; GetSettings() tells it once started.
        uint16_t mConfigurationPort = 48620;
        uint16_t mDataPort = 48621;
        uint16_t mAuxiliaryDataPort = 48622;
        uint16_t mIdentificationPort = 48620;
        // Empty: DefaultDefinitionFile().
        std::string mDefinitionFile;
        // 2, 4, 5, 6 or 16; also the value of 0xE0.
        uint16_t mDeviceType = 2;
        uint32_t mFrameIntervalMs = 50;
        uint16_t mSegments = 16;
        uint16_t mEchoesPerSegment = 1;
        bool mListenAfterDataMask = false;
        bool mDiscovery = false;
        uint16_t mDiscoveryPort = KestroConnection::KsDiscoveryReply::DEFAULT_PORT;
    };

    // One scripted answer to an identification request.
    struct IdentificationReply
    {
        // Nothing sent.
        bool mSilence = false;
        // Empty: the normal reply.
        std::vector<uint8_t> mBytes;
        // 0: the identification port.
        uint16_t mSenderPort = 0;
        // Empty: the sensor's address.
        std::string mSenderAddress;
    };

    static constexpr uint8_t sFpgaVersion[2] = {3, 7};
    static constexpr uint16_t sFirmwareVersion = 0x0215;
    static constexpr const char* sSoftwarePartNumber = "FWO-SW-0215";

    explicit SimFenwoSensor(const Settings& aSettings);
    ~SimFenwoSensor();

    SimFenwoSensor(const SimFenwoSensor&) = delete;
    SimFenwoSensor& operator=(const SimFenwoSensor&) = delete;

    // Errors: std::runtime_error / std::system_error; nothing keeps running.
    void Start();
    void Stop();

    SimEthernetSensor& GetEthernetSensor();
    const std::string& GetAddress() const;
    // Once started, with the ports bound.
    const Settings& GetSettings() const;

    // One accepted firmware transfer.
    struct FirmwareImage
    {
        uint8_t mTransferCode = 0;
        std::vector<uint8_t> mImage;
    };

    void ScriptIdentificationReplies(const std::vector<IdentificationReply>& aReplies);
    // The next answer to aRequestCode leaves only once ReleaseHeldAnswer
    // (or Stop) is called; a release that comes first lets it leave at once.
    // Not applied to an answer that a scripted fault replaces.
    void HoldBackAnswer(uint16_t aRequestCode);
    void ReleaseHeldAnswer(uint16_t aRequestCode);
    std::vector<FirmwareImage> GetFirmwareImages() const;
    void ScriptPushFaults(const std::vector<PushFault>& aFaults);
    // The answer codes of the next commands aRequestCode (0x7003, 0x7004 or
    // 0x7005), in order; later ones answer 0.
    void ScriptCalibrationAnswerCodes(uint16_t aRequestCode, const std::vector<uint16_t>& aCodes);
    std::vector<CalibrationCommand> GetCalibrationCommands() const;
    size_t GetIdentificationRequestCount() const;
    uint64_t GetFramesSent() const;
    bool IsDataListening() const;

    // The normal identification reply and an echo message of this sensor.
    std::vector<uint8_t> BuildIdentificationReply() const;
    static std::vector<uint8_t> BuildEchoMessage(uint32_t aTimestamp, uint32_t aEchoCount,
                                                 uint16_t aEchoesPerSegment);
    // A states message; aTimestampValues values in 0x1050 (all the timestamp).
    static std::vector<uint8_t> BuildStatesMessage(uint32_t aTimestamp, uint32_t aTimestampValues = 1);
    // A trace message of aTraceCount traces of aTraceLength samples (2 bytes
    // raw, 4 bytes filtered); aElementSize, when not 0, replaces the element
    // size (the data follow it). Sample j of trace i: TraceSample.
    static std::vector<uint8_t> BuildTraceMessage(bool aFiltered, uint32_t aTimestamp, uint32_t aTraceCount,
                                                  uint32_t aTraceLength, uint32_t aElementSize = 0);
    static uint32_t TraceSample(bool aFiltered, uint32_t aTimestamp, uint32_t aTrace, uint32_t aSample);
    // The values of the states message, by element id.
    static constexpr uint32_t sStateEchoCount = 12;
    static constexpr uint32_t sStateZoneCounter = 77;

    static std::string DefaultDefinitionFile();

private:
    void IdentificationLoop();
    // Runs in the request hooks (the Ethernet sensor's lock held).
    void CheckFirmwareTransfer(KestroCore::KsPropertiesContainer& aProperties);
    void ApplyHold(uint16_t aRequestCode);
    void DataLoop();
    // The pushed messages that follow a frame's echoes (mMutex held).
    void AppendFrameMessagesLocked(std::vector<std::vector<uint8_t>>& aMessages, uint32_t aTimestamp,
                                   uint32_t aDeviceMask, uint32_t aTraceLength);
    std::optional<std::vector<std::vector<uint8_t>>> CalibrationExchange(SimEthernetSensor::Exchange& aExchange);
    void BindDataSockets();
    void StartListening();
    void CloseAll();

    Settings mSettings;
    SimEthernetSensor mEthernet;
    mutable std::mutex mMutex;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mListening{false};
    int mIdentificationSocket = -1;
    int mDataSockets[2] = {-1, -1};
    struct Client
    {
        int mFd = -1;
        // Pushed messages start after the client's first request (the
        // protocol-version query of its connect), so that they never come
        // before that answer.
        bool mActive = false;
        std::vector<uint8_t> mInput;
    };
    // Reads what the client sent and answers its complete requests; false
    // when the client left.
    bool ServeClient(Client& aClient);

    std::vector<Client> mClients;
    std::deque<IdentificationReply> mScript;
    // Held answers by request code: true once released.
    std::map<uint16_t, bool> mHolds;
    std::condition_variable mHoldCondition;
    std::vector<FirmwareImage> mFirmwareImages;
    std::deque<PushFault> mPushFaults;
    std::map<uint16_t, std::deque<uint16_t>> mCalibrationAnswers;
    std::vector<CalibrationCommand> mCalibrationCommands;
    size_t mIdentificationRequests = 0;
    std::atomic<uint64_t> mFramesSent{0};
    std::thread mIdentificationThread;
    std::thread mDataThread;
};

} // namespace KestroSim
