#pragma once

#include "device/KsSensorOrvoModbus.h"
#include "private/KsPrvSensor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KestroDevice {

// The service twin of the single-segment Modbus sensor (device types 10 and
// 11). Through maker-specific functions sent as raw RTU frames (address,
// function, data; the transport adds the CRC) it adds one waveform trace
// read on demand (0x42), 4-byte register access (0x64 read, 0x65 write;
// memory type 4 only), sending (0x44, a 45-byte block) and storing (0x45) the
// calibration, and the learning functions (0x66 to 0x69), which need
// firmware generation 3 (sending the calibration needs 4).
//
// Answers are read until the line goes silent; their length n counts the
// CRC. The answer checks are functions over bytes: an answer shorter than
// its content needs (data ending before the CRC) is refused, after the line
// is flushed, with TxComException "Received size too small: <n>" (n < 3) or
// "Not enough data received, size: <n>".
//
// The learn state and the learn traces are read from the answer's first
// byte on, as the sensor's service tools have always read them: the learn
// state holds the slave address (low byte) and the function code (high
// byte), and each learn trace starts with those two bytes.
//
// The public data-mask conversion stays: through KsSensor it is the public
// one, through KsPrvSensor the private one. Built without a serial Modbus
// interface every exchange throws TxNotConnectedException "Modbus device not
// connected.".
class KsPrvSensorOrvoModbus : public virtual KsSensorOrvoModbus, public virtual KsPrvSensor
{
public:
    static constexpr uint8_t FC_TRACE = 0x42;
    static constexpr uint8_t FC_SEND_CALIBRATION = 0x44;
    static constexpr uint8_t FC_STORE_CALIBRATION = 0x45;
    static constexpr uint8_t FC_READ_REGISTER = 0x64;
    static constexpr uint8_t FC_WRITE_REGISTER = 0x65;
    static constexpr uint8_t FC_LEARN = 0x66;
    static constexpr uint8_t FC_LEARN_STATE = 0x67;
    static constexpr uint8_t FC_LEARN_TRACE = 0x68;
    static constexpr uint8_t FC_WRITE_LEARN_TRACE = 0x69;

    static constexpr uint32_t ID_SAMPLE_DISTANCE = 0xE0;
    static constexpr uint32_t ID_TRACE_START_OFFSET = 0x1006;
    static constexpr uint32_t ID_TRACE_AMPLITUDE_SCALE = 0x1002;

    static constexpr uint8_t REGISTER_MEMORY_TYPE = 4;
    static constexpr size_t CALIBRATION_BLOCK_SIZE = 45;
    static constexpr size_t MAX_COMPENSATIONS = 6;
    static constexpr size_t LEARN_TRACE_COUNT = 6;
    static constexpr size_t LEARN_TRACE_LENGTH = 120;
    static constexpr uint32_t LEARN_TRACE_TIMEOUT_SECONDS = 4;
    // Answers are received into a buffer of this size.
    static constexpr size_t ANSWER_BUFFER_SIZE = 256;

    explicit KsPrvSensorOrvoModbus(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBases = true);
    ~KsPrvSensorOrvoModbus() override;

    // ---- KsPrvSensor --------------------------------------------------------

    // Function 0x42 into the raw provider (the type is not used): 1 when a
    // trace with a new timestamp was published, 0 for the timestamp
    // published last.
    uint16_t GetTraces(int aTraceType) override;
    // Function 0x65 with the 16-bit address and four data bytes. Memory type
    // 4, size 4 and addresses up to 0xFFFF only (std::invalid_argument,
    // checked in that order before anything is sent).
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                     uint16_t aSegment, uint8_t aEndFlag) override;
    // Function 0x64: the four value bytes of the answer into aBuffer.
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                    uint8_t aEndFlag) override;
    // Function 0x44 with the calibration block; the five properties it holds
    // are clean afterwards. Generation below 4: std::logic_error. More than
    // six compensation values: std::length_error before anything is sent.
    void SetCalib() override;
    // Function 0x45 (the answer's length is not used).
    void WriteCalib() override;

    // ---- KsSensor -----------------------------------------------------------

    // The public constants, then the raw provider sized to one trace.
    void GetConstants() override;
    // The public reading, then a trace when the mask has the raw-traces bit;
    // true when either stored something new.
    bool GetDataByMask(uint32_t aMask) override;

    // ---- Learning (generation 3 and above) ------------------------------

    void Learn(uint8_t aArgument);
    uint16_t LearnState();
    // Six traces of 120 values, one request each.
    std::vector<uint16_t> GetLearnTraces();
    // Function 0x69 with a 4-second answer time-out; the previous time-out
    // is restored on every exit.
    void WriteLearnTrace();

    // ---- Answer checks over bytes (n counts the CRC) --------------------

    // The calibration block of function 0x44 from the properties.
    std::array<uint8_t, CALIBRATION_BLOCK_SIZE> CalibrationBlock() const;
    // A trace answer: checks, then (new timestamp) publishes the trace in
    // the raw provider and returns 1; 0 for the timestamp published last.
    uint16_t StoreTraceAnswer(const uint8_t* aFrame, int aLength);
    // Bytes 2-5 of a register answer.
    static uint32_t DecodeRegisterAnswer(const uint8_t* aFrame, int aLength);
    // Bytes 0-1 of the answer, first byte low.
    static uint16_t DecodeLearnState(const uint8_t* aFrame, int aLength);
    // Words 0 to 119 of the answer from its first byte into aWords.
    static void DecodeLearnTrace(const uint8_t* aFrame, int aLength, uint16_t* aWords);

private:
    using Frame = std::array<uint8_t, ANSWER_BUFFER_SIZE>;

    void AddPrivateProperties();
    // Sends [address, aFunction, aData...], receives into aFrame, waits 2 ms
    // when asked; the received length, CRC included.
    int Exchange(uint8_t aFunction, const uint8_t* aData, size_t aDataSize, Frame& aFrame, bool aWait);
    // Runs an answer check; a refused answer flushes the line first.
    template <typename F>
    auto Checked(F&& aCheck) -> decltype(aCheck());
    void RequireGeneration(uint8_t aGeneration, const char* aText) const;
    static void CheckRegisterArguments(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, bool aWrite);
};

} // namespace KestroDevice
