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
// The answer to a request can be held back for a number of the client's read
// time-outs (HoldBackAnswer), as a busy sensor does.
class SimFenwoSensor
{
public:
    struct Settings
    {
        std::string mBindAddress = "127.0.0.1";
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
    const Settings& GetSettings() const;

    // One accepted firmware transfer.
    struct FirmwareImage
    {
        uint8_t mTransferCode = 0;
        std::vector<uint8_t> mImage;
    };

    void ScriptIdentificationReplies(const std::vector<IdentificationReply>& aReplies);
    // The next answer to aRequestCode leaves only after aReadTimeouts of the
    // client's read time-outs of aReadTimeoutMs (and half of one more), so
    // that the client's read number aReadTimeouts + 1 receives it, or an
    // earlier one when the client is slower. Not applied to an answer that a
    // scripted fault replaces.
    void HoldBackAnswer(uint16_t aRequestCode, uint32_t aReadTimeouts, uint32_t aReadTimeoutMs);
    std::vector<FirmwareImage> GetFirmwareImages() const;
    size_t GetIdentificationRequestCount() const;
    uint64_t GetFramesSent() const;
    bool IsDataListening() const;

    // The normal identification reply and an echo message of this sensor.
    std::vector<uint8_t> BuildIdentificationReply() const;
    static std::vector<uint8_t> BuildEchoMessage(uint32_t aTimestamp, uint32_t aEchoCount,
                                                 uint16_t aEchoesPerSegment);

    static std::string DefaultDefinitionFile();

private:
    void IdentificationLoop();
    // Runs in the request hooks (the Ethernet sensor's lock held).
    void CheckFirmwareTransfer(KestroCore::KsPropertiesContainer& aProperties);
    void ApplyHold(uint16_t aRequestCode);
    void DataLoop();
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
    std::map<uint16_t, std::chrono::microseconds> mHolds;
    std::condition_variable mHoldCondition;
    std::vector<FirmwareImage> mFirmwareImages;
    size_t mIdentificationRequests = 0;
    std::atomic<uint64_t> mFramesSent{0};
    std::thread mIdentificationThread;
    std::thread mDataThread;
};

} // namespace KestroSim
