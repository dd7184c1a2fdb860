#pragma once

#include "SimModbusPersonality.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace KestroSim {

// The single-segment sensor (device types 10 and 11) on the Modbus line. Its
// firmware generation (1 to 4) follows from firmware word 0 of the
// description, as the sensor's firmware does:
// - 0x11 Report Slave ID: 56 bytes (72 in generation 4), device type at
//   bytes 52-53, the 16-character serial number at 54-69 in generation 4;
// - 0x43 calibration: 27 bytes and the CRC, or in generation 4 35 bytes of
//   identity and one 16-bit compensation per entry of the description's
//   list, then the CRC;
// - 0x46 (store configuration) and 0x47 (reset): address and function;
// - 0x03 / 0x06: the holding registers present in the generation;
// - 0x04: the measurement window, input registers 19 to 30 (big-endian) of
//   the queued measurements, one per request (the last one again when the
//   queue is empty).
// The service functions of the sensor's private twin:
// - 0x42: one trace, [timestamp (4), 0 (2), length (2), samples (2 each)],
//   the queued traces one per request (the last one again, with its
//   timestamp, when the queue is empty);
// - 0x64 / 0x65: a map of 4-byte registers (little-endian on the wire);
// - 0x44: the 45-byte calibration block is recorded; 0x45 is counted;
// - from generation 3: 0x66 records its argument, 0x67 answers the learn
//   state (two bytes), 0x68 one of six learn traces of 120 words, 0x69 is
//   counted; below generation 3 they are illegal functions.
// Fault knobs: a refused register, a shortened next answer of a function,
// an exception or silence for the next request of a function, the run
// status of the description, a repeated timestamp and a count register
// above 3 (both in the queued measurements). Thread-safe.
class SimModbusOrvoPersonality : public SimModbusPersonality
{
public:
    struct Measurement
    {
        uint32_t mTimestamp = 1;
        uint16_t mLedPower = 75;
        uint16_t mTemperature = 30 * 256;
        uint16_t mPredictedTemperature = 31 * 256;
        uint16_t mCount = 0;
        // Distance (mm) and amplitude of the three echo slots.
        std::array<std::pair<uint16_t, uint16_t>, 3> mEchoes{};
    };

    struct Description
    {
        uint16_t mDeviceType = 11;
        // Word 0 decides the generation (2000: generation 4).
        std::array<uint16_t, 4> mFirmware{2000, 1, 2, 3};
        std::string mSerialNumber = "ORVO0000000SN016";
        std::string mSoftwarePartNumber = "SWP-0000042";
        std::string mPartNumber = "PRT-0000777";
        uint16_t mFpgaVersion = 0x0102;
        uint32_t mDeviceOptions = 0x00000005;
        uint8_t mRunStatus = 0xFF;
        int16_t mTimebaseDelay = 2500;
        std::vector<int16_t> mCompensation{100, -200, 300, -400, 500, -600};
        // Holding registers over the defaults (only present ones are kept).
        std::map<uint16_t, uint16_t> mHolding;
    };

    SimModbusOrvoPersonality();
    explicit SimModbusOrvoPersonality(Description aDescription);
    ~SimModbusOrvoPersonality() override;

    static uint8_t Generation(uint16_t aFirmwareWord0);
    // The registers present in a generation, with their default values.
    static std::map<uint16_t, uint16_t> DefaultRegisters(uint8_t aGeneration);
    uint8_t GetGeneration() const;

    void QueueMeasurement(const Measurement& aMeasurement);
    void SetHoldingRegister(uint16_t aAddress, uint16_t aValue);
    uint16_t GetHoldingRegister(uint16_t aAddress) const;
    // Holding register ranges read (first, count), in order.
    std::vector<std::pair<uint16_t, uint16_t>> GetReads() const;
    std::vector<std::pair<uint16_t, uint16_t>> GetWrites() const;
    void RefuseRegister(uint16_t aAddress);
    void ShortenNextAnswer(uint8_t aFunction, size_t aLength);

    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& aRequest) override;
    // The service functions below (0x42 and 0x44 to 0x69).
    std::optional<size_t> RequestDataLength(uint8_t aFunction) const override;

    // ---- Service functions -------------------------------------------------
    struct Trace
    {
        uint32_t mTimestamp = 1;
        std::vector<uint16_t> mSamples;
        // The length field when it is not the number of samples sent.
        std::optional<uint16_t> mAnnouncedLength;
    };
    void QueueTrace(const Trace& aTrace);
    void SetRegister32(uint16_t aAddress, uint32_t aValue);
    std::optional<uint32_t> GetRegister32(uint16_t aAddress) const;
    // The calibration blocks received with 0x44, oldest first.
    std::vector<std::vector<uint8_t>> GetCalibrationBlocks() const;
    int GetStoreCalibrationCount() const;
    std::vector<uint8_t> GetLearnArguments() const;
    void SetLearnState(uint16_t aState);
    // Word j of learn trace i is aFirst + 120 * i + j.
    void SetLearnTraceBase(uint16_t aFirst);
    int GetWriteLearnTraceCount() const;
    // The next request of aFunction gets an exception answer / no answer.
    void ExceptionOnNext(uint8_t aFunction, uint8_t aCode);
    void SilenceOnNext(uint8_t aFunction);

    static std::vector<uint8_t> TraceAnswer(uint8_t aAddress, const Trace& aTrace);
    static std::vector<uint8_t> RegisterAnswer(uint8_t aAddress, uint32_t aValue);
    static std::vector<uint8_t> LearnStateAnswer(uint8_t aAddress, uint16_t aState);
    static std::vector<uint8_t> LearnTraceAnswer(uint8_t aAddress, uint8_t aIndex, uint16_t aFirst);

    // The answers, without CRC.
    static std::vector<uint8_t> ReportSlaveIdAnswer(uint8_t aAddress, const Description& aDescription);
    static std::vector<uint8_t> CalibrationAnswer(uint8_t aAddress, const Description& aDescription);
    // Input registers aFirst .. aFirst + aCount - 1 of the measurement.
    static std::vector<uint8_t> MeasurementAnswer(uint8_t aAddress, const Measurement& aMeasurement, uint16_t aFirst,
                                                  uint16_t aCount);

private:
    std::optional<std::vector<uint8_t>> Dispatch(const std::vector<uint8_t>& aRequest);
    std::optional<std::vector<uint8_t>> DispatchService(const std::vector<uint8_t>& aRequest);

    mutable std::mutex mMutex;
    Description mDescription;
    uint8_t mGeneration;
    std::map<uint16_t, uint16_t> mHolding;
    std::set<uint16_t> mRefused;
    std::map<uint8_t, size_t> mShortened;
    std::deque<Measurement> mMeasurements;
    std::optional<Measurement> mLast;
    std::vector<std::pair<uint16_t, uint16_t>> mReads;
    std::vector<std::pair<uint16_t, uint16_t>> mWrites;

    std::deque<Trace> mTraces;
    std::optional<Trace> mLastTrace;
    std::map<uint16_t, uint32_t> mRegisters32;
    std::vector<std::vector<uint8_t>> mCalibrationBlocks;
    int mStoreCalibrations = 0;
    std::vector<uint8_t> mLearnArguments;
    uint16_t mLearnState = 0;
    uint16_t mLearnTraceBase = 0;
    int mWriteLearnTraces = 0;
    std::map<uint8_t, uint8_t> mExceptions;
    std::set<uint8_t> mSilenced;
};

} // namespace KestroSim
