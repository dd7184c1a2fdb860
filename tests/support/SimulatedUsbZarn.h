#pragma once

#include "BytePipe.h"
#include "FakeUsbBus.h"
#include "PipeProtocol.h"
#include "SimFpgaTarget.h"
#include "SimulatedTavrixPeer.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KestroTest {

// A Zarn sensor on a FakeUsbBus:
// - the identification record (device type, versions, checksum, serial
//   number, part numbers) answers the vendor control request;
// - endpoint 1 is served by a SimulatedTavrixPeer with the values of the
//   definition sim/definitions/zarn.json (device id = property id):
//   0x7000 / 0x7002 / 0x7006 answer the constant / calibration /
//   configuration values, request 1 the firmware element list (0x80),
//   0x1003 one entry of the LED power table (0x10AF), 0x1005 the maximum
//   range (0x10AE) of a base point count, 0x1006 the computed values;
//   0x0005 and 0x7011 answer, then the device leaves the bus and comes back
//   at the next device address;
// - endpoint 2 carries what the test pushes (PushEchoes, PushStates);
// - request 7 is the loader's, kept out of the peer (GetTransferRequests):
//   a start (0x01A7) for target 1 or 3 is answered with the block length
//   0x01AA (or 0 or no element, see SetLoaderBlockLength), data blocks
//   (0x0003) are collected, the end (0x01A8) gets no answer: the image is
//   checked against the CRC-16 of the start's element 0x0002 and the size
//   0x01A9, and the device comes back at the next address, with the new
//   firmware version in its identification record when the image was
//   accepted. Target 2 requests are answered; those carrying element 3 are
//   transactions of the FPGA behind the sensor (GetFpga).
// - device type 8 adds the Cirra's requests: the rate list 0x10AD (answered
//   to 0x0002 and, computed from the three settings, to 0x1001), 0x1000
//   storing the target refresh rate 0x10AC, the zone configuration
//   0x8000.. in the configuration answer, 0x8000 starting a teach whose
//   status element 0x8009 (one byte per zone) follows a script per zone, and
//   0x8001.
// - the service requests of the private twin: 0x700E answers element 3 from
//   a byte map (by memory type and address; bytes never written read 0xFF),
//   with a scripted shape of the next answer (short, missing, a decoy
//   element 3 before the real one); 0x700F writes into the map; 0x7001 and
//   0x7003 to 0x7005 are answered (answer codes scripted with the peer's
//   ScriptAnswerCodes); 0x0003 with 0x10BA is stored and read back like any
//   value.
// - PushFrame pushes a frame: echoes, then (when the data mask 0x10CB holds
//   0x04 or 0x08) a trace message, code 4 when 0x10BA is 0 and 16 otherwise,
//   with the trace length 0x1A3 and element 3 holding one value per trace,
//   then the states. The next trace message can be replaced by scripted
//   bytes.
class SimulatedUsbZarn
{
public:
    static constexpr uint16_t VENDOR_ID = 0x2C47;
    static constexpr uint16_t PRODUCT_ID = 0x0301;

    struct Echo
    {
        int32_t mDistance = 0;
        uint32_t mAmplitude = 0;
        uint32_t mBase = 0;
        uint16_t mChannel = 0;
        uint32_t mFlags = 0;
    };

    SimulatedUsbZarn(FakeUsbBus& aBus, uint8_t aBusNumber = 1, uint8_t aDeviceAddress = 5,
                     const std::string& aSerialNumber = "ZRN-0001", uint16_t aDeviceType = 9);
    ~SimulatedUsbZarn();

    SimulatedUsbZarn(const SimulatedUsbZarn&) = delete;
    SimulatedUsbZarn& operator=(const SimulatedUsbZarn&) = delete;

    int GetDeviceIndex() const;
    FakeUsbBus& GetBus() const;
    SimulatedTavrixPeer& GetPeer();
    std::vector<SimulatedTavrixPeer::Request> GetRequests() const;
    std::vector<uint16_t> GetRequestCodes() const;

    void SetIdentification(const std::vector<uint8_t>& aRecord);
    // Replaces the firmware element list of request 1 (device ids).
    void SetFirmwareElements(const std::vector<uint16_t>& aDeviceIds);

    // Pushed messages on endpoint 2.
    void PushEchoes(const std::vector<Echo>& aEchoes);
    void PushStates(uint32_t aTimestamp, float aTemperature = 21.5f);
    void PushRaw(const std::vector<uint8_t>& aMessage);
    static std::vector<uint8_t> EchoesMessage(const std::vector<Echo>& aEchoes);
    static std::vector<uint8_t> StatesMessage(uint32_t aTimestamp, float aTemperature);

    // ---- Loader -------------------------------------------------------------
    // The block length answered to a start; nullopt: no 0x01AA element.
    void SetLoaderBlockLength(std::optional<uint32_t> aLength);
    // The firmware version (record bytes 22-23) after an accepted image.
    void SetVersionAfterUpdate(uint16_t aVersion);
    std::vector<SimulatedTavrixPeer::Request> GetTransferRequests() const;
    // The data blocks received since the last start.
    std::vector<uint8_t> GetLoadedImage() const;
    // Whether the last end request found the image complete and its CRC right.
    bool WasImageAccepted() const;
    int GetUpdateCount() const;
    SimFpgaTarget& GetFpga();

    // ---- Cirra (device type 8) --------------------------------------------
    // Raw rate list answered to 0x0002 (until a 0x1001 replaces it).
    void SetRateList(const std::vector<uint32_t>& aRaw);
    // The list 0x1001 answers for (accumulation, oversampling, base points).
    using RateFunction = std::function<std::vector<uint32_t>(uint32_t, uint32_t, uint32_t)>;
    void SetRateFunction(RateFunction aFunction);
    // The statuses a zone reports, one per poll (the last one repeats).
    void ScriptTeachStatus(uint8_t aZone, const std::vector<uint8_t>& aStatuses);
    // Bytes in the status element 0x8009 (one per zone).
    void SetZoneCount(size_t aCount);
    uint32_t GetTargetRefreshRate() const;

    // ---- Service requests and traces ------------------------------------
    enum class MemoryAnswer
    {
        Normal,
        // One byte fewer than asked.
        Short,
        // No element 3.
        Missing,
        // An element 3 of 0xEE bytes before the real one.
        Decoy
    };
    // The shape of the next 0x700E answer.
    void ScriptMemoryAnswer(MemoryAnswer aShape);
    void SetMemory(uint8_t aType, uint64_t aAddress, const std::vector<uint8_t>& aBytes);
    std::vector<uint8_t> GetMemory(uint8_t aType, uint64_t aAddress, size_t aSize) const;
    size_t GetMemoryWriteCount() const;

    // Traces per message and samples per trace of the trace messages.
    void SetTraceShape(uint32_t aTraceCount, uint32_t aTraceLength);
    // Echoes, the trace message when the data mask asks for traces, states.
    void PushFrame(const std::vector<Echo>& aEchoes, uint32_t aTimestamp);
    // Replaces the next trace message that PushFrame sends.
    void ScriptNextTraceMessage(const std::vector<uint8_t>& aMessage);
    // Sample j of trace i: (aSeed + 1000 * i + j) & 0xFFFF.
    static std::vector<uint8_t> TracesMessage(uint16_t aCode, uint32_t aTraceCount, uint32_t aTraceLength,
                                              uint32_t aSeed);
    static uint16_t TraceSample(uint32_t aSeed, uint32_t aTrace, uint32_t aSample);

    // The record layout of a Zarn.
    static std::vector<uint8_t> MakeIdentification(uint16_t aDeviceType, const std::string& aSerialNumber,
                                                   const std::string& aSoftwarePart,
                                                   const std::string& aHardwarePart);

private:
    void OnOut(uint8_t aEndpoint, const std::vector<uint8_t>& aBytes);
    void OnTransfer(const std::vector<uint8_t>& aBytes);
    void InstallCirra();
    void InstallService();

    FakeUsbBus& mBus;
    int mDevice;
    BytePipe mPipe;
    std::unique_ptr<SimulatedTavrixPeer> mPeer;
    bool mRestartPending = false;

    mutable std::mutex mLoaderMutex;
    std::vector<uint8_t> mIdentification;
    BytePipe mLoaderPipe;
    PipeProtocol mLoaderParser{nullptr, &mLoaderPipe, PipeProtocol::Mode::Stream};
    std::vector<SimulatedTavrixPeer::Request> mTransferRequests;
    std::optional<uint32_t> mBlockLength = 1024;
    std::optional<uint16_t> mVersionAfterUpdate;
    std::vector<uint8_t> mImage;
    uint16_t mExpectedCrc = 0;
    uint32_t mExpectedSize = 0;
    bool mAccepted = false;
    int mUpdates = 0;
    SimFpgaTarget mFpga;

    mutable std::mutex mCirraMutex;
    std::vector<uint32_t> mRates;
    RateFunction mRateFunction;
    std::map<uint8_t, std::deque<uint8_t>> mTeachScripts;
    size_t mZoneCount = 4;
    uint32_t mTargetRate = 0;

    mutable std::mutex mServiceMutex;
    std::map<std::pair<uint8_t, uint64_t>, uint8_t> mMemory;
    std::deque<MemoryAnswer> mMemoryAnswers;
    size_t mMemoryWrites = 0;
    uint32_t mTraceCount = 16;
    uint32_t mTraceLength = 8;
    std::optional<std::vector<uint8_t>> mNextTraceMessage;
};

} // namespace KestroTest
